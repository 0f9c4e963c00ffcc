import { defineConfig } from "vite";

// The launcher shipped beside the program: one CommonJS file that Bun (and
// Node, for tests) runs with nothing installed beside it. The build puts it in
// its own folder (build*/vrz-dist) and ships it from there; it is not kept in the tree.
export default defineConfig({
  publicDir: false,
  ssr: { noExternal: true, target: "node" },
  build: {
    ssr: "vrz/main.ts",
    outDir: "dist-vrz",
    emptyOutDir: true,
    target: "node20",
    minify: false,
    sourcemap: false,
    rolldownOptions: {
      output: {
        format: "cjs",
        entryFileNames: "vrz.js",
        codeSplitting: false,
        // Bun keeps a cache in the user's home folder for every script it runs past 50 KB:
        // minified, vrz stays well below that.
        minify: true,
        postBanner: "// Generated from web/vrz by the build; do not edit by hand.",
      },
    },
  },
});
