/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The native shell embeds exactly three files (index.html, one script, one
// stylesheet), so everything that could split the output is switched off.
export default defineConfig({
  base: "/",
  plugins: [react()],
  publicDir: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: false,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // The registry is a build setting; tests stand in a loopback one.
    env: { VITE_VANTARO_REGISTRY: "http://127.0.0.1:47213" },
  },
});
