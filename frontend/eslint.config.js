import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";
import { featureBoundaries } from "./lint/featureBoundaries.js";

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    rules: {
      // A leading underscore names a parameter a signature needs but the body does not.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { veltrano: { rules: { "feature-boundaries": featureBoundaries } } },
    rules: { "veltrano/feature-boundaries": "error" },
  },
  {
    files: ["*.{js,ts}", "lint/**/*.js"],
    languageOptions: { globals: globals.node },
  },
  {
    // Node scripts whose callbacks to page.evaluate run in the browser.
    files: ["e2e/**/*.mjs", "bench/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
