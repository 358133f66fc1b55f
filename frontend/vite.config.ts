import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { transformWithEsbuild, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The scoring server the development server forwards /api to.
const apiTarget = process.env.VELTRANO_API ?? "http://127.0.0.1:3210";

/**
 * The entry starts the session and then imports the screens at once; their
 * chunks are announced in index.html as module preloads, so the browser
 * fetches them beside the entry instead of after it has run. Their style
 * sheets are linked there too, after the entry's own: the first screen is
 * drawn with its styles, as the bundler's loader would have waited for them,
 * and the loader finds them linked already.
 */
function preloadEntryImports(): Plugin {
  return {
    name: "veltrano-preload-entry-imports",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_, { bundle, chunk }) {
        if (bundle === undefined || chunk === undefined) return [];
        const files = new Set<string>();
        const sheets = new Set<string>();
        const visit = (fileName: string) => {
          const found = bundle[fileName];
          if (fileName === chunk.fileName || files.has(fileName) || found?.type !== "chunk") return;
          files.add(fileName);
          found.imports.forEach(visit);
          found.viteMetadata?.importedCss.forEach((sheet) => sheets.add(sheet));
        };
        chunk.dynamicImports.forEach(visit);
        return [
          ...[...sheets].map((fileName) => ({
            tag: "link",
            attrs: { rel: "stylesheet", crossorigin: true, href: `/${fileName}` },
            injectTo: "head" as const,
          })),
          ...[...files].map((fileName) => ({
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${fileName}` },
            injectTo: "head" as const,
          })),
        ];
      },
    },
  };
}

/**
 * The page's first recovery (src/shell/boot.ts) compiled alone into a plain
 * script and written into index.html ahead of the entry module, whose failed
 * load it must be listening for. It is never a file of its own: the first
 * load of a phone can fail for every script file at once. The server and the
 * desktop window allow it by the digest of its text in the built page.
 */
function inlineBoot(): Plugin {
  const file = fileURLToPath(new URL("./src/shell/boot.ts", import.meta.url));
  return {
    name: "veltrano-inline-boot",
    transformIndexHtml: {
      order: "pre",
      async handler() {
        const source = await readFile(file, "utf8");
        const { code } = await transformWithEsbuild(`${source}\nstartBoot(window);\n`, file, {
          loader: "ts",
          format: "iife",
          minify: true,
          // Within reach of every browser that runs the page's modules.
          target: "es2015",
        });
        return [{ tag: "script", children: code.trim(), injectTo: "head" }];
      },
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), inlineBoot(), preloadEntryImports()],
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    proxy: {
      "/api": { target: apiTarget, changeOrigin: false },
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // The page is served with a policy that allows scripts from its own
    // origin and the boot script by its digest only, so nothing else may be
    // inlined into index.html.
    assetsInlineLimit: 0,
    modulePreload: {
      polyfill: false,
      // A chunk loaded on first use is fetched by its import alone. The
      // loader waits for the chunk's style sheet before importing it; the
      // chunk preloaded beside the sheet would be fetched a second time when
      // that first fetch failed, and a screen with a sheet would then hide the
      // failure that one without reports (onFirstUse offers to try again).
      resolveDependencies: (file, deps, { hostType }) =>
        hostType === "js" ? deps.filter((dep) => dep !== file) : deps,
    },
    // React's CommonJS modules run at the chunk's top level rather than inside
    // require wrappers: the browser compiles the top level while the file
    // streams in, whereas a wrapper the size of React DOM would be parsed
    // again, on the page's own thread, when first called.
    commonjsOptions: { strictRequires: false },
    rollupOptions: {
      output: {
        // React in a chunk of its own: the browser compiles it beside the
        // screens' chunk instead of after it.
        manualChunks: (id) => (/[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id) ? "react" : undefined),
        // The server embeds exactly these names; they carry an eight-character
        // content hash so a rebuilt page never mixes old and new modules.
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        hashCharacters: "base64",
      },
    },
  },
  test: {
    environment: "jsdom",
    environmentOptions: { jsdom: { url: "http://127.0.0.1:3210/" } },
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Component tests render whole screens; on a loaded two-core machine one
    // can take several seconds, which is no fault of the page.
    testTimeout: 20000,
    unstubGlobals: true,
  },
});
