import fs from "node:fs";
import path from "node:path";

/**
 * A feature's style sheet comes with the feature's code, so its rules are
 * there for the feature only: a class that two parts of the page use is
 * styled in a sheet of screens/shared (or the shell's). This check reads the
 * sheets and the class names the sources write, and reports
 *   - a file of screens/<feature> or screens/shared that writes a class only
 *     another feature's sheet styles;
 *   - a rule of a feature's sheet that styles other parts' elements: its
 *     selector names another part's class and none of the feature's own
 *     (".saved-game .scoreboard" styles a shared piece inside the feature
 *     and is the feature's to write), or names no class at all.
 */

/** The part of the page `file` (relative to src) belongs to: "shell", "shared", a feature's folder, or null. */
function partOf(file) {
  const parts = file.split("/");
  if (parts[0] === "shell") return "shell";
  if (parts[0] === "screens" && parts.length > 2) return parts[1];
  return null;
}

/** The rules of a style sheet as { selector, line }, one for each selector of a comma list; at-rules are entered, not listed. */
export function sheetRules(css) {
  const rules = [];
  const text = css.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, " "));
  let start = 0;
  const blocks = []; // for each open brace: whether it holds declarations
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === "{") {
      const prelude = text.slice(start, i).trim();
      const declarations = !prelude.startsWith("@");
      if (declarations && !blocks.includes(true)) {
        const line = text.slice(0, start + text.slice(start).search(/\S/)).split("\n").length;
        for (const selector of splitSelectors(prelude)) rules.push({ selector, line });
      }
      blocks.push(declarations);
      start = i + 1;
    } else if (c === "}") {
      if (blocks.pop() === undefined) throw new Error(`unbalanced braces at offset ${i}`);
      start = i + 1;
    } else if (c === ";" && !blocks.includes(true)) {
      start = i + 1; // an at-rule without a block (@import)
    }
  }
  if (blocks.length !== 0) throw new Error("unbalanced braces");
  return rules;
}

/** Splits a selector list at its top-level commas (a comma inside :is(…) or :has(…) stays). */
function splitSelectors(list) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i += 1) {
    if (list[i] === "(") depth += 1;
    else if (list[i] === ")") depth -= 1;
    else if (list[i] === "," && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out.map((selector) => selector.replace(/\s+/g, " "));
}

/** The class names a selector names. */
function selectorClasses(selector) {
  const withoutStrings = selector.replace(/"[^"]*"|'[^']*'/g, "");
  return [...withoutStrings.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]);
}

/**
 * The class names a source writes: the text of the string literals in each
 * `className` attribute or assignment (`className="a b"`,
 * className={`a${on ? " b" : ""}`}, `element.className = "a"`).
 */
export function sourceClasses(source) {
  const found = new Set();
  for (const match of source.matchAll(/\bclassName\s*=\s*/g)) {
    for (const text of literalTexts(source, match.index + match[0].length))
      for (const word of text.split(/\s+/)) if (/^-?[_a-zA-Z][\w-]*$/.test(word)) found.add(word);
  }
  return found;
}

/**
 * The literal texts of the expression starting at `at`: a quoted string, or a
 * braced expression whose strings and template parts are read (a template's
 * `${…}` is code again, and may hold strings of its own).
 */
function literalTexts(source, at) {
  const texts = [];
  const opening = source[at];
  if (opening === '"' || opening === "'") {
    const end = source.indexOf(opening, at + 1);
    return end < 0 ? texts : [source.slice(at + 1, end)];
  }
  if (opening !== "{") return texts;
  // A stack of what each open brace or backtick is: "code" or "template".
  const stack = ["code"];
  let text = null;
  for (let i = at + 1; i < source.length && stack.length > 0; i += 1) {
    const c = source[i];
    const top = stack[stack.length - 1];
    if (top === "template") {
      if (c === "`") {
        texts.push(text);
        text = null;
        stack.pop();
      } else if (c === "$" && source[i + 1] === "{") {
        texts.push(text);
        text = null;
        stack.push("code");
        i += 1;
      } else text += c;
    } else if (c === '"' || c === "'") {
      const end = source.indexOf(c, i + 1);
      if (end < 0) break;
      texts.push(source.slice(i + 1, end));
      i = end;
    } else if (c === "`") {
      stack.push("template");
      text = "";
    } else if (c === "{") stack.push("code");
    else if (c === "}") {
      stack.pop();
      if (stack[stack.length - 1] === "template") text = "";
    }
  }
  return texts;
}

function filesUnder(folder) {
  return fs
    .readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath, entry.name));
}

/** Each place under `src` (the page's source folder) where a feature's styles cross into another part, as a sentence. */
export function styleCrossings(src) {
  const files = filesUnder(src).map((file) => path.relative(src, file).split(path.sep).join("/"));
  const note = (map, name, part) => {
    if (!map.has(name)) map.set(name, new Set());
    map.get(name).add(part);
  };
  // The parts whose sources write each class.
  const writtenBy = new Map();
  const sources = [];
  for (const file of files.filter((f) => /\.tsx?$/.test(f))) {
    const part = partOf(file);
    if (part === null) continue;
    const names = sourceClasses(fs.readFileSync(path.join(src, file), "utf8"));
    sources.push({ file, part, names });
    for (const name of names) note(writtenBy, name, part);
  }
  // A class is another part's when a feature other than `part`, or
  // screens/shared, writes it; a feature's own class is one only it writes
  // (the shell's frame classes aside).
  const foreign = (name, part) => [...(writtenBy.get(name) ?? [])].some((p) => p !== part && p !== "shell");
  const own = (name, part) => writtenBy.get(name)?.has(part) === true && !foreign(name, part);

  // The parts whose sheets style each class. A feature's rule that names one
  // of its own classes (".saved-game .scoreboard") styles the feature's
  // elements and what lies in them, and defines none of the others.
  const styledBy = new Map();
  const problems = [];
  for (const file of files.filter((f) => f.endsWith(".css"))) {
    const part = partOf(file);
    if (part === null) continue;
    const feature = part !== "shell" && part !== "shared";
    for (const { selector, line } of sheetRules(fs.readFileSync(path.join(src, file), "utf8"))) {
      const names = selectorClasses(selector);
      if (feature && names.some((name) => own(name, part))) continue;
      for (const name of names) note(styledBy, name, part);
      if (!feature) continue;
      if (names.length === 0)
        problems.push(`${file}:${line}: "${selector}" styles elements of every part of the page.`);
      else if (names.some((name) => foreign(name, part)))
        problems.push(`${file}:${line}: "${selector}" styles elements of other parts of the page.`);
    }
  }
  for (const { file, part, names } of sources) {
    if (part === "shell") continue;
    for (const name of names) {
      const parts = styledBy.get(name);
      if (parts === undefined || parts.has(part) || parts.has("shared") || parts.has("shell")) continue;
      const owners = [...parts].map((owner) => `screens/${owner}`).join(", ");
      problems.push(`${file} uses the class "${name}", which only the sheets of ${owners} style.`);
    }
  }
  return problems;
}
