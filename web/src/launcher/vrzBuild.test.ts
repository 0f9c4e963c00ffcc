import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, expect, it } from "vitest";

// resources/vrz.js is committed and shipped as it is; it must be what web/vrz builds to now.
const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const out = fs.mkdtempSync(path.join(os.tmpdir(), "vrz-build-"));
afterAll(() => fs.rmSync(out, { recursive: true, force: true }));

it("resources/vrz.js is a fresh build of web/vrz", { timeout: 60_000 }, async () => {
  await build({
    root: WEB,
    configFile: path.join(WEB, "vite.vrz.config.ts"),
    logLevel: "silent",
    build: { outDir: out, emptyOutDir: true },
  });
  const committed = fs.readFileSync(path.join(WEB, "../resources/vrz.js"), "utf8");
  const fresh = fs.readFileSync(path.join(out, "vrz.js"), "utf8");
  expect(committed.split("\n")[0]).toMatch(/^\/\/ Generated from web\/vrz/);
  // A plain equality keeps the report short; the fix is `npm run build:vrz`.
  expect(committed === fresh, "resources/vrz.js is stale: run `npm run build:vrz` in web/").toBe(true);
});
