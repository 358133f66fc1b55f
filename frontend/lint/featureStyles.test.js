import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { sheetRules, sourceClasses, styleCrossings } from "./featureStyles.js";

const src = path.join(import.meta.dirname, "..", "src");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "veltrano-feature-styles-"));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

/** A page source folder holding `files` (path relative to src: text), or a copy of the page's own with them added. */
function tree(files, { copy = false } = {}) {
  const root = fs.mkdtempSync(path.join(scratch, "src-"));
  if (copy) fs.cpSync(src, root, { recursive: true });
  for (const [file, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), text);
  }
  return root;
}

describe("the class names a source writes", () => {
  const cases = [
    ["a plain attribute", '<p className="muted small">', ["muted", "small"]],
    ["a conditional", '<p className={on ? "status on" : "status"}>', ["status", "on"]],
    [
      "a template with its conditions",
      "<div className={`panel side-card${card.active ? ' active' : \"\"}`}>",
      ["panel", "side-card", "active"],
    ],
    ["a value of code only", "<div className={`app-shell ${mode}`}>", ["app-shell"]],
    ["an assignment", 'panel.className = "panel state-panel";', ["panel", "state-panel"]],
    ["text that is not a class", '<p title="a b">{"c d"}</p>', []],
    ["a prop passed on", '<CutWords className="record-title" text={title} />', ["record-title"]],
  ];
  for (const [name, code, classes] of cases)
    it(name, () => assert.deepEqual([...sourceClasses(code)].sort(), [...classes].sort()));
});

describe("the rules of a sheet", () => {
  it("lists each selector of a list with its line, inside at-rules, without comments", () => {
    const css = [
      "/* .not-a-rule { } */",
      ".a,",
      ".b > :is(.c, .d) {",
      "  color: red;",
      "}",
      "@media (max-width: 600px) {",
      "  .e { gap: 0; }",
      "}",
    ].join("\n");
    assert.deepEqual(sheetRules(css), [
      { selector: ".a", line: 2 },
      { selector: ".b > :is(.c, .d)", line: 2 },
      { selector: ".e", line: 7 },
    ]);
  });
});

describe("styles that cross from one part of the page into another", () => {
  const history = {
    "screens/history/HistoryList.tsx": '<ul className="record-list saved-game">',
    "screens/history/history.css": ".record-list {\n  gap: 6px;\n}\n",
  };
  const cases = [
    ["each feature styles its own classes", history, []],
    [
      "a feature writes a class only another feature's sheet styles",
      { ...history, "screens/fixture/FormatStep.tsx": '<ul className="record-list">' },
      [
        'screens/history/history.css:1: ".record-list" styles elements of other parts of the page.',
        'screens/fixture/FormatStep.tsx uses the class "record-list", which only the sheets of screens/history style.',
      ],
    ],
    [
      "the class shared, its rules in screens/shared",
      {
        "screens/history/HistoryList.tsx": '<ul className="record-list">',
        "screens/fixture/FormatStep.tsx": '<ul className="record-list">',
        "screens/shared/forms.css": ".record-list { gap: 6px; }",
      },
      [],
    ],
    [
      "screens/shared writes a class only a feature styles",
      {
        "screens/home/HomeScreen.tsx": '<p className="card-marker">',
        "screens/home/home.css": "/* Home */\n.card-marker { color: blue; }",
        "screens/shared/FixtureSummary.tsx": '<p className="card-marker">',
      },
      [
        'screens/home/home.css:2: ".card-marker" styles elements of other parts of the page.',
        'screens/shared/FixtureSummary.tsx uses the class "card-marker", which only the sheets of screens/home style.',
      ],
    ],
    [
      "a feature styles a shared piece inside its own elements",
      {
        ...history,
        "screens/shared/Scoreboard.tsx": '<div className="scoreboard">',
        "screens/history/history.css": ".saved-game .scoreboard { gap: 0; }\n.app-shell.phone .saved-game { gap: 0; }",
      },
      [],
    ],
    [
      "a feature styles a shared piece wherever it is",
      {
        ...history,
        "screens/shared/Scoreboard.tsx": '<div className="scoreboard">',
        "screens/shared/scoring.css": ".scoreboard { display: grid; }",
        "screens/history/history.css": "@media (max-width: 600px) {\n  .scoreboard { gap: 8px; }\n}",
      },
      ['screens/history/history.css:2: ".scoreboard" styles elements of other parts of the page.'],
    ],
    [
      "a feature styles an element everywhere",
      { "screens/fixture/TeamEditor.tsx": "<textarea />", "screens/fixture/fixture.css": "textarea { width: 100%; }" },
      ['screens/fixture/fixture.css:1: "textarea" styles elements of every part of the page.'],
    ],
  ];
  for (const [name, files, problems] of cases) it(name, () => assert.deepEqual(styleCrossings(tree(files)), problems));

  it("finds none in the page", () => assert.deepEqual(styleCrossings(src), []));

  it("finds a class of another feature's sheet planted in the page", () => {
    const planted = tree(
      { "screens/fixture/Planted.tsx": 'export const Planted = () => <span className="record-kind" />;' },
      { copy: true },
    );
    const problems = styleCrossings(planted);
    assert.ok(
      problems.includes(
        'screens/fixture/Planted.tsx uses the class "record-kind", which only the sheets of screens/history style.',
      ),
      problems.join("\n"),
    );
    assert.ok(
      problems.some((problem) =>
        /^screens\/history\/history\.css:\d+: "\.record-kind" styles elements of other/.test(problem),
      ),
      problems.join("\n"),
    );
    assert.equal(problems.length, 2, problems.join("\n"));
  });
});
