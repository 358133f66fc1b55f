import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The scoring server the development server forwards /api to.
const apiTarget = process.env.VELTRANO_API ?? "http://127.0.0.1:3210";

export default defineConfig({
  base: "/",
  plugins: [react()],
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
    // origin only, so nothing may be inlined into index.html.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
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
