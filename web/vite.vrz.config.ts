import { defineConfig } from "vite";

// The launcher shipped beside the program: one CommonJS file that Bun (and
// Node, for tests) runs with nothing installed beside it.
export default defineConfig({
  publicDir: false,
  ssr: { noExternal: true, target: "node" },
  build: {
    ssr: "vrz/main.ts",
    outDir: "../resources",
    emptyOutDir: false,
    target: "node20",
    minify: false,
    sourcemap: false,
    rolldownOptions: {
      output: {
        format: "cjs",
        entryFileNames: "vrz.js",
        codeSplitting: false,
        banner: "// Generated from web/vrz by `npm run build:vrz` (in web/); do not edit by hand.",
      },
    },
  },
});
