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
const sheet = (file, owner) => `${file} is screens/${owner}'s own style sheet: only its files import it.`;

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
    { name: "its own style sheet", filename: fixture, code: 'import "./fixture.css";' },
    { name: "a shared style sheet", filename: fixture, code: 'import "../shared/forms.css";' },
    {
      name: "the shell imports the shared style sheets",
      filename: at("shell/mount.tsx"),
      code: 'import "../screens/shared/scoring/scoring.css";',
    },
    { name: "the shell's own style sheet", filename: at("main.tsx"), code: 'import "./shell/theme.css";' },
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
      name: "another feature's style sheet",
      filename: fixture,
      code: 'import "../history/history.css";',
      errors: [{ message: sheet("screens/history/history.css", "history") }],
    },
    {
      name: "a feature's style sheet from the shell",
      filename: at("shell/App.tsx"),
      code: 'import "../screens/home/home.css";',
      errors: [{ message: sheet("screens/home/home.css", "home") }],
    },
    {
      name: "a feature's style sheet from the entry",
      filename: at("main.tsx"),
      code: 'import "./screens/setup/setup.css";',
      errors: [{ message: sheet("screens/setup/setup.css", "setup") }],
    },
    {
      name: "a feature's style sheet from shared",
      filename: shared,
      code: 'import "../../fixture/fixture.css";',
      errors: [{ message: sheet("screens/fixture/fixture.css", "fixture") }],
    },
    {
      name: "the shell",
      filename: fixture,
      code: 'import { x } from "../../shell/App";',
      errors: [{ message: "screens/fixture may not import the shell, which sits above the screens." }],
    },
  ],
});
