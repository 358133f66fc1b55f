import path from "node:path";
import { describe, it } from "node:test";
import { RuleTester } from "eslint";
import { featureBoundaries } from "./featureBoundaries.js";

RuleTester.describe = describe;
RuleTester.it = it;

const src = path.join(import.meta.dirname, "..", "src");
const at = (file) => path.join(src, file);
const tester = new RuleTester({ languageOptions: { ecmaVersion: "latest", sourceType: "module" } });

const fixture = at("screens/fixture/FixtureWorkspace.tsx");
const shared = at("screens/shared/scoring/ScoreEntry.tsx");
const foreign = (from, to) =>
  `screens/${from} may not import screens/${to}: a feature imports only its own folder and screens/shared.`;

tester.run("feature-boundaries", featureBoundaries, {
  valid: [
    { name: "its own folder", filename: fixture, code: 'import { x } from "./lineup";' },
    { name: "shared code", filename: fixture, code: 'import { x } from "../shared/scoring/Scoreboard";' },
    { name: "the layers below", filename: fixture, code: 'import { x } from "../../session/useSession";' },
    { name: "a package", filename: fixture, code: 'import { x } from "react";' },
    { name: "shared within shared", filename: shared, code: 'import { x } from "../InlineError";' },
    {
      name: "the shell imports features",
      filename: at("shell/App.tsx"),
      code: 'import { x } from "../screens/match/MatchScreen";',
    },
    {
      name: "tests' helpers import anything",
      filename: at("testing/shell.tsx"),
      code: 'import("../screens/fixture/FixtureSetup");',
    },
  ],
  invalid: [
    {
      name: "another feature",
      filename: fixture,
      code: 'import { x } from "../match/MatchScreen";',
      errors: [{ message: foreign("fixture", "match") }],
    },
    {
      name: "a re-export",
      filename: fixture,
      code: 'export { x } from "../setup/draft";',
      errors: [{ message: foreign("fixture", "setup") }],
    },
    {
      name: "everything re-exported",
      filename: fixture,
      code: 'export * from "../setup/draft";',
      errors: [{ message: foreign("fixture", "setup") }],
    },
    {
      name: "a dynamic import",
      filename: fixture,
      code: 'import("../history/HistoryScreen");',
      errors: [{ message: foreign("fixture", "history") }],
    },
    {
      name: "a path through the screens",
      filename: fixture,
      code: 'import { x } from "../../screens/home/HomeScreen";',
      errors: [{ message: foreign("fixture", "home") }],
    },
    {
      name: "a feature from shared",
      filename: shared,
      code: 'import { x } from "../../match/MatchScreen";',
      errors: [{ message: "screens/shared may not import the feature screens/match." }],
    },
    {
      name: "the shell",
      filename: fixture,
      code: 'import { x } from "../../shell/App";',
      errors: [{ message: "screens/fixture may not import the shell, which sits above the screens." }],
    },
  ],
});
