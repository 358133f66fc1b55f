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
 * turn imports no feature. The shell above them may import any of them.
 */
export const featureBoundaries = {
  meta: {
    type: "problem",
    docs: { description: "Forbids imports from one page feature into another" },
    schema: [],
  },
  create(context) {
    const from = screenFolder(context.filename);
    if (from === null) return {};
    const check = (source) => {
      if (source?.type !== "Literal" || typeof source.value !== "string" || !source.value.startsWith(".")) return;
      const target = path.resolve(path.dirname(context.filename), source.value);
      const to = screenFolder(target);
      const shell = path.relative(path.join(screens, "..", "shell"), target);
      if (!shell.startsWith("..") && !path.isAbsolute(shell)) {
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
