import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build goes to dist/, which the program embeds. The page carries no inline script
// or style element: the content security policy allows scripts only by hash.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // React apart from the page's own code; the views a session may not open are
    // loaded on first use (src/ui/lazyViews.tsx).
    rollupOptions: { output: { manualChunks: { react: ["react", "react-dom", "react-dom/client"] } } },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The suite runs beside the whole C++ test run; a first import that transforms
    // the page's modules can take seconds on a busy two-core machine.
    testTimeout: 30000,
  },
});
