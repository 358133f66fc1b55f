import path from "node:path";

const screens = path.join(import.meta.dirname, "..", "src", "screens");

/** The folder of src/screens a file lies in ("match", "shared", …), or null outside the screens. */
function screenFolder(file) {
  const relative = path.relative(screens, file);
  if (relative.startsWith("..") || path.isAbsolute(relative)) return null;
  const parts = relative.split(path.sep);
  return parts.length > 1 ? parts[0] : null;
}

/**
 * Each folder of src/screens is a feature that imports only its own files,
 * screens/shared and the layers below the screens (session, display,
 * records). What two features both need moves into screens/shared, which in
 * turn imports no feature. The shell above them may import any of them, but
 * not their style sheets: a feature's sheet is imported by the feature's own
 * files, so that it comes with the feature's code (what two features style
 * alike lives in screens/shared's sheets).
 */
export const featureBoundaries = {
  meta: {
    type: "problem",
    docs: {
      description: "Forbids imports from one page feature into another, and of a feature's style sheet from outside it",
    },
    schema: [],
  },
  create(context) {
    const from = screenFolder(context.filename);
    const check = (source) => {
      if (source?.type !== "Literal" || typeof source.value !== "string" || !source.value.startsWith(".")) return;
      const target = path.resolve(path.dirname(context.filename), source.value);
      const to = screenFolder(target);
      const shell = path.relative(path.join(screens, "..", "shell"), target);
      if (target.endsWith(".css") && to !== null && to !== "shared" && to !== from) {
        context.report({
          node: source,
          message: `${path.relative(path.join(screens, ".."), target).split(path.sep).join("/")} is screens/${to}'s own style sheet: only its files import it.`,
        });
      } else if (from === null) {
        return;
      } else if (!shell.startsWith("..") && !path.isAbsolute(shell)) {
        context.report({
          node: source,
          message: `screens/${from} may not import the shell, which sits above the screens.`,
        });
      } else if (to !== null && to !== from && to !== "shared") {
        context.report({
          node: source,
          message:
            from === "shared"
              ? `screens/shared may not import the feature screens/${to}.`
              : `screens/${from} may not import screens/${to}: a feature imports only its own folder and screens/shared.`,
        });
      }
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
    };
  },
};
