import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { COMMA_IN_PATH } from "../compose/post";
import { POST_KINDS, platformName, sitesForKind } from "../data";
import { MAX_BODY_FILE_BYTES } from "../../vrz/bodyFile";
import { NOT_STARTED, RUN_INTERRUPTED } from "../../vrz/runner";
import { QUIT_WHILE_PUBLISHING } from "../history/store";
import { SHIPPED_SKILL_SHA256 } from "../../vrz/skillVersions";

// Runs the built launcher as it is shipped: <D>/cli/vrz.js beside a stand-in
// CLI, with Node and, where the fixture cache holds it, the real Bun.
const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const RESOURCES = path.join(WEB, "../resources");
const SKILL = path.join(RESOURCES, "skill/vantaro/SKILL.md");

// The launcher as the build makes it from web/vrz now.
const built = fs.mkdtempSync(path.join(os.tmpdir(), "vrz-build-"));
const VRZ_JS = path.join(built, "vrz.js");
beforeAll(async () => {
  await build({
    root: WEB,
    configFile: path.join(WEB, "vite.vrz.config.ts"),
    logLevel: "silent",
    build: { outDir: built, emptyOutDir: true },
  });
}, 60_000);
afterAll(() => fs.rmSync(built, { recursive: true, force: true }));

// The Bun build the program provisions, unpacked from the fixture cache the
// test command fills (tests/fixtures/registry keeps the same layout).
function cachedBun(): string | null {
  const cache = process.env.VANTARO_FIXTURE_CACHE || path.join(os.homedir(), ".cache/vantaro-fixtures");
  const platform = process.arch === "arm64" ? "linux-aarch64" : "linux-x64";
  const version = "1.3.14";
  const target = path.join(cache, "unpacked", `${platform}-${version}`, "bun");
  const tgz = path.join(cache, `oven-bun-${platform}-${version}.tgz`);
  if (fs.existsSync(target)) return target;
  if (process.platform !== "linux" || !fs.existsSync(tgz)) return null;
  fs.mkdirSync(path.dirname(target), { recursive: true });
  // Unpacked beside its final name, so that the rename is atomic.
  const tmp = fs.mkdtempSync(`${target}-`);
  try {
    if (spawnSync("tar", ["-xzf", tgz, "-C", tmp, "package/bin/bun"]).status !== 0) return null;
    fs.renameSync(path.join(tmp, "package/bin/bun"), target);
    return target;
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

const bun = cachedBun();
const RUNTIMES: [string, string][] = [["node", process.execPath], ...(bun ? [["bun", bun] as [string, string]] : [])];

// Logs every call; fails douyin; on the site named by STANDIN_HANG starts a
// helper that leaves the process group, ignores SIGTERM and holds stdout,
// then both wait for ever; on the site named by STANDIN_LINGER publishes and
// exits (marking STANDIN_DONE first), leaving such a helper behind; the site named by
// STANDIN_SLOW publishes after 5 s.
const STANDIN = `
const fs = require("node:fs");
const args = process.argv.slice(2);
const e = process.env;
const file = args.indexOf("--file");
fs.appendFileSync(e.STANDIN_LOG, JSON.stringify({
  args,
  pid: process.pid,
  body: file >= 0 ? fs.readFileSync(args[file + 1], "utf8") : null,
  env: [e.PATH.split(require("node:path").delimiter)[0], e.BUN_INSTALL, e.OPENCLI_WINDOW, e.CORVELLE_SITE_SESSION],
}) + "\\n");
if (args[0] === e.STANDIN_HANG) {
  require("node:child_process").spawn(process.execPath, ["-e",
    "process.on('SIGTERM', () => {}); require('node:fs').writeFileSync(process.env.STANDIN_HELPER, String(process.pid)); setInterval(() => {}, 1000);",
  ], { detached: true, stdio: ["ignore", "inherit", "inherit"] });
  setInterval(() => {}, 1000);
} else if (args[0] === e.STANDIN_LINGER) {
  // Publishes, but leaves a helper holding stdout behind, as a browser it started would;
  // STANDIN_DELAY_MS after this process was spawned, when set (counted from the spawn, so
  // that a slow start on a loaded machine does not push the end past a test's time limit).
  // The start time, in clock ticks (100 a second) since boot, is the 22nd field of stat.
  const startTicks = Number(fs.readFileSync("/proc/self/stat", "utf8").split(") ")[1].split(" ")[19]);
  const sinceSpawn = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000 - startTicks * 10;
  setTimeout(() => {
    // With STANDIN_HELPER_PRINTS it keeps printing for two seconds, then marks <helper>.end.
    require("node:child_process").spawn(process.execPath, ["-e",
      "const fs = require('node:fs'); fs.writeFileSync(process.env.STANDIN_HELPER, String(process.pid));" +
      "if (process.env.STANDIN_HELPER_PRINTS) { let n = 0; const t = setInterval(() => { process.stdout.write('tick ');" +
      " if (++n === 40) { clearInterval(t); fs.writeFileSync(process.env.STANDIN_HELPER + '.end', ''); } }, 50); }" +
      " else setInterval(() => {}, 1000);",
    ], { stdio: ["ignore", "inherit", "inherit"] }).unref();
    console.log(JSON.stringify([{ status: "ok", url: "https://example.test/" + args[0] }]));
    // Says it is about to exit, for a test that acts while vrz still drains its pipes.
    if (e.STANDIN_DONE) fs.writeFileSync(e.STANDIN_DONE, "");
    process.exit(0);
  }, e.STANDIN_DELAY_MS ? Math.max(0, Number(e.STANDIN_DELAY_MS) - sinceSpawn) : 0);
} else if (args[0] === e.STANDIN_SLOW) {
  // Takes its time, as a real upload does, then publishes.
  setTimeout(() => console.log(JSON.stringify([{ status: "ok", url: "https://example.test/" + args[0] }])), 5000);
} else if (args[0] === "douyin") {
  process.stderr.write("trace\\nError: Corvelle link lost\\n");
  process.exit(1);
} else {
  console.log("working...");
  console.log(JSON.stringify([{ status: "ok", url: "https://example.test/" + args[0] }]));
}
`;

let runtime = process.execPath;
let root: string;
let D: string;
let home: string;
let log: string;

beforeEach(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), "vrz-test-"));
  D = path.join(root, "data");
  home = path.join(root, "home");
  log = path.join(root, "calls.jsonl");
  fs.mkdirSync(path.join(D, "cli"), { recursive: true });
  fs.mkdirSync(path.join(D, "skill/vantaro"), { recursive: true });
  fs.mkdirSync(home);
  fs.copyFileSync(VRZ_JS, path.join(D, "cli/vrz.js"));
  fs.copyFileSync(SKILL, path.join(D, "skill/vantaro/SKILL.md"));
  const entry = path.join(D, "runtime/prefix/node_modules/@hollisfen/opencli/dist/src/main.js");
  fs.mkdirSync(path.dirname(entry), { recursive: true });
  fs.writeFileSync(entry, STANDIN);
});
afterEach(() => {
  // A launcher that failed to end its CLI leaves no stand-in behind for the next test.
  const helper = path.join(root, "helper.pid");
  const pids = [...calls().map((c) => c.pid), ...(fs.existsSync(helper) ? [Number(fs.readFileSync(helper, "utf8"))] : [])];
  for (const pid of pids.filter((p) => p > 0 && running(p))) process.kill(pid, "SIGKILL");
  // A process killed just now may still be going away: retry a folder it has not left yet.
  fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
});

const vrzEnv = (extra: Record<string, string> = {}) => ({
  PATH: process.env.PATH, HOME: home, USERPROFILE: home, STANDIN_LOG: log, TMPDIR: root, ...extra,
});

function vrz(...args: string[]) {
  // A launcher that blocks fails the case instead of hanging it: blocked in a system call it
  // cannot run its SIGTERM handler, so only SIGKILL ends it.
  const r = spawnSync(runtime, [path.join(D, "cli/vrz.js"), ...args], {
    env: vrzEnv(),
    encoding: "utf8",
    timeout: 20_000,
    killSignal: "SIGKILL",
  });
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

const calls = () =>
  fs.existsSync(log)
    ? fs.readFileSync(log, "utf8").trim().split("\n").map((l) => JSON.parse(l) as { args: string[]; pid: number; body: string | null; env: string[] })
    : [];
const historyLines = () => {
  const file = path.join(D, "history.jsonl");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
};

let written = 0;
function write(dir: string, data: Buffer): string {
  const file = path.join(dir, `file-${written++}`);
  fs.writeFileSync(file, data);
  return file;
}

// A zombie counts as ended: the pid is no process any more.
function running(pid: number): boolean {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

async function until(done: () => boolean, ms = 10_000) {
  const deadline = Date.now() + ms;
  while (!done()) {
    if (Date.now() > deadline) throw new Error("gave up waiting");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// An article to the sites, whose douban run hangs with a helper holding its output.
function publishHangingOnDouban(sites: string, helperPid: string) {
  return spawn(runtime, [path.join(D, "cli/vrz.js"), "publish", "--kind", "article", "--site", sites, "--title", "T", "--body", "B"], {
    env: vrzEnv({ STANDIN_HANG: "douban", STANDIN_HELPER: helperPid }),
    stdio: ["ignore", "pipe", "pipe"],
  });
}

// Each case starts real processes; a loaded machine may need a while.
const SLOW = { timeout: 30_000 };

describe.each(RUNTIMES)("under %s", (_name, exe) => {
  beforeEach(() => {
    runtime = exe;
  });

  describe("vrz install-skill", SLOW, () => {
    it("copies the skill into the assistants whose home folder exists", () => {
      fs.mkdirSync(path.join(home, ".claude"));
      fs.mkdirSync(path.join(home, ".codex/skills/other"), { recursive: true });
      const r = vrz("install-skill");
      expect(r).toMatchObject({ code: 0, stderr: "" });
      expect(r.stdout).toMatch(/^已接入 Claude Code、Codex。\n/);
      for (const dir of [".claude", ".codex"]) {
        expect(fs.readFileSync(path.join(home, dir, "skills/vantaro/SKILL.md"), "utf8")).toBe(fs.readFileSync(SKILL, "utf8"));
      }
      expect(fs.readdirSync(home).sort()).toEqual([".claude", ".codex"]);
    });

    it("fails with a reason when no assistant is found", () => {
      const r = vrz("install-skill");
      expect(r.code).toBe(1);
      expect(r.stdout).toBe("");
      expect(r.stderr).toContain("WorkBuddy、Claude Code、Codex、OpenClaw");
      expect(fs.readdirSync(home)).toEqual([]);
    });

    it("fails when its skill file is missing", () => {
      fs.mkdirSync(path.join(home, ".openclaw"));
      fs.rmSync(path.join(D, "skill"), { recursive: true });
      const r = vrz("install-skill");
      expect(r.code).toBe(1);
      expect(r.stderr).toContain("找不到技能文件");
    });

    // What stood at .codex/skills/vantaro/SKILL.md (or its folder) before the install.
    it.each([
      { before: "a link to the user's file", make: (t: string) => fs.symlinkSync(path.join(root, "mine.md"), t), backup: "link" },
      { before: "a dangling link", make: (t: string) => fs.symlinkSync(path.join(root, "gone.md"), t), backup: "link" },
      { before: "a file the user edited", make: (t: string) => fs.writeFileSync(t, "edited"), backup: "edited" },
      { before: "the shipped file", make: (t: string) => fs.copyFileSync(SKILL, t), backup: null },
      { before: "nothing", make: () => {}, backup: null },
    ])("writes a fresh SKILL.md over $before and keeps what is not shipped", ({ make, backup }) => {
      const dir = path.join(home, ".codex/skills/vantaro");
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(root, "mine.md"), "mine");
      make(path.join(dir, "SKILL.md"));
      const r = vrz("install-skill");
      expect(r).toMatchObject({ code: 0, stderr: "" });

      expect(fs.lstatSync(path.join(dir, "SKILL.md")).isFile()).toBe(true);
      expect(fs.readFileSync(path.join(dir, "SKILL.md"), "utf8")).toBe(fs.readFileSync(SKILL, "utf8"));
      expect(fs.readFileSync(path.join(root, "mine.md"), "utf8")).toBe("mine");
      expect(fs.existsSync(path.join(root, "gone.md"))).toBe(false);
      const kept = fs.readdirSync(dir).filter((n) => n !== "SKILL.md");
      if (backup === null) {
        expect(kept).toEqual([]);
        expect(r.stdout).not.toContain("备份");
        return;
      }
      expect(kept).toEqual([expect.stringMatching(/^SKILL\.md\.bak-\d{8}-\d{6}$/)]);
      const file = path.join(dir, kept[0]);
      if (backup === "link") {
        expect(fs.readlinkSync(file)).toMatch(/(mine|gone)\.md$/);
        expect(r.stdout).toContain(`Codex 原来的 SKILL.md 是个链接，已改名留作备份（它指向的文件没动）：${file}`);
      } else {
        expect(fs.readFileSync(file, "utf8")).toBe(backup);
        expect(r.stdout).toContain(`Codex 原来的 SKILL.md 和 Vantaro 装过的任何一版都不一样，已改名留作备份：${file}`);
      }
    });

    it("writes into a skills folder the user linked elsewhere, and keeps earlier backups", () => {
      const elsewhere = path.join(root, "dotfiles/vantaro");
      fs.mkdirSync(elsewhere, { recursive: true });
      fs.mkdirSync(path.join(home, ".claude/skills"), { recursive: true });
      fs.symlinkSync(elsewhere, path.join(home, ".claude/skills/vantaro"));
      fs.writeFileSync(path.join(elsewhere, "SKILL.md"), "first");
      expect(vrz("install-skill").code).toBe(0);
      fs.writeFileSync(path.join(elsewhere, "SKILL.md"), "second");
      expect(vrz("install-skill").code).toBe(0);

      expect(fs.readFileSync(path.join(elsewhere, "SKILL.md"), "utf8")).toBe(fs.readFileSync(SKILL, "utf8"));
      const kept = fs.readdirSync(elsewhere).filter((n) => n !== "SKILL.md");
      expect(kept.map((n) => fs.readFileSync(path.join(elsewhere, n), "utf8")).sort()).toEqual(["first", "second"]);
    });

    it("leaves a folder named SKILL.md alone and says so", () => {
      const target = path.join(home, ".codex/skills/vantaro/SKILL.md");
      fs.mkdirSync(target, { recursive: true });
      const r = vrz("install-skill");
      expect(r).toMatchObject({ code: 1, stderr: `Codex 没装上：${target} 不是文件，没有动它\n` });
      expect(fs.readdirSync(path.join(home, ".codex/skills/vantaro"))).toEqual(["SKILL.md"]);
    });
  });

  describe("vrz publish", SLOW, () => {
    it("sends to one site after another, maps failures and appends one cli record", () => {
      fs.writeFileSync(path.join(D, "settings.json"), '{"browserForeground": true}');
      const body = "长".repeat(600);
      fs.writeFileSync(path.join(root, "body.md"), body);
      const r = vrz(
        "publish", "--kind", "note", "--site", "xiaohongshu,douyin", "--title", "标题",
        "--body-file", path.join(root, "body.md"), "--image", "/p/1.jpg", "--image", "/p/2.jpg", "--topics", "#职场，效率",
      );
      expect(r.code).toBe(1);
      expect(r.stdout).toBe(
        "[1/2] 小红书：已发布 https://example.test/xiaohongshu\n" +
          "[2/2] 抖音：失败，这个平台没发出去：Error: Vantaro link lost\n" +
          "成功 1/2\n",
      );

      const [xhs, dy] = calls();
      expect(xhs.args.slice(0, 8)).toEqual(["xiaohongshu", "publish", "--title", "标题", "--images", "/p/1.jpg,/p/2.jpg", "--topics", "职场,效率"]);
      expect(xhs.args.slice(8, 10)[0]).toBe("--file");
      expect(xhs.args.slice(10)).toEqual(["-f", "json"]);
      expect(xhs.body).toBe(body);
      expect(fs.existsSync(xhs.args[9])).toBe(false);
      expect(dy.args[0]).toBe("douyin");
      expect(xhs.env).toEqual([path.join(D, "runtime/bin"), path.join(D, "runtime/prefix"), "foreground", "persistent"]);

      const lines = historyLines();
      expect(lines).toHaveLength(1);
      const record = JSON.parse(lines[0]);
      expect(Object.keys(record)).toEqual(["id", "at", "from", "kind", "title", "results"]);
      expect(record).toMatchObject({ from: "cli", kind: "note", title: "标题" });
      expect(record.results).toEqual([
        { site: "xiaohongshu", ok: true, message: "已发布", link: "https://example.test/xiaohongshu" },
        { site: "douyin", ok: false, message: "这个平台没发出去：Error: Vantaro link lost", link: "" },
      ]);
      expect(lines[0]).toBe(JSON.stringify(record));
    });

    it("appends its record on a line of its own and never through a link", () => {
      const file = path.join(D, "history.jsonl");
      const publish = () => vrz("publish", "--kind", "article", "--site", "zhihu", "--title", "T", "--body", "B");
      // A line torn by a crash: the new record must not be glued onto it.
      fs.writeFileSync(file, '{"id":"1","title":"半');
      expect(publish().code).toBe(0);
      const lines = fs.readFileSync(file, "utf8").split("\n");
      expect(lines[0]).toBe('{"id":"1","title":"半');
      expect(JSON.parse(lines[1]).from).toBe("cli");

      const outside = path.join(root, "outside.txt");
      fs.writeFileSync(outside, "mine\n");
      fs.rmSync(file);
      fs.symlinkSync(outside, file);
      const r = publish();
      expect(r.code).toBe(0);
      expect(r.stderr).toContain("写发布记录失败");
      expect(fs.readFileSync(outside, "utf8")).toBe("mine\n");
    });

    it("checks a schedule again just before its site, after earlier sites took their time", () => {
      // Inside the window when vrz starts, under the 2-hour bound once kuaishou is done.
      const schedule = Math.floor(Date.now() / 1000) + 2 * 3600 + 3;
      const r = spawnSync(
        runtime,
        [path.join(D, "cli/vrz.js"), "publish", "--kind", "video", "--site", "kuaishou,douyin", "--title", "T",
          "--video", "/v/a.mp4", "--extra", `douyin.schedule=${schedule}`],
        { env: vrzEnv({ STANDIN_SLOW: "kuaishou" }), encoding: "utf8", timeout: 20_000 },
      );
      expect(r.status).toBe(1);
      expect(r.stdout).toContain("[2/2] 抖音：失败，抖音还需要填：一个 2 小时之后的发布时间");
      expect(calls().map((c) => c.args[0])).toEqual(["kuaishou"]);
    });

    it("refuses a draft on a site that cannot save one and exits 0 when all succeed", () => {
      const ok = vrz("publish", "--kind", "article", "--site", "zhihu", "--title", "T", "--body", "B", "--draft");
      expect(ok).toMatchObject({ code: 0, stdout: "[1/1] 知乎：已存为草稿 https://example.test/zhihu\n成功 1/1\n" });
      expect(calls()[0].args).toEqual(["zhihu", "article", "T", "B", "--draft", "--execute", "-f", "json"]);
      expect(calls()[0].env[2]).toBe("background");

      const refused = vrz("publish", "--kind", "note", "--site", "weibo", "--body", "B", "--draft");
      expect(refused.code).toBe(1);
      expect(refused.stdout).toContain("微博：未发送，这个平台不能存草稿");
      expect(calls()).toHaveLength(1);
      expect(historyLines()).toHaveLength(2);
    });

    it.each([
      [[], "没说要做什么"],
      [["pubish", "--kind", "note"], "不认识的命令：pubish"],
      [["install-skill", "--force"], "install-skill 不带参数：--force"],
    ])("says what was wrong with %j before the usage", (args, wrong) => {
      const r = vrz(...args);
      expect(r.code).toBe(2);
      expect(r.stderr.startsWith(`${wrong}\nVantaro 发布助手`)).toBe(true);
      expect(calls()).toEqual([]);
    });

    it.each([
      [["--kind", "note", "--site", "douyin,weibo"], "抖音还需要填：标题、配图"],
      [["--kind", "video", "--site", "douyin", "--title", "T", "--video", "/v.mp4"], "抖音还需要填：发布时间"],
      [["--kind", "video", "--site", "douyin", "--title", "T", "--video", "/v.mp4", "--extra", "douyin.schedule=100"], "抖音还需要填：一个 2 小时之后的发布时间"],
      [["--kind", "article", "--site", "xiaohongshu", "--title", "T"], "小红书不发长文章，换个平台或换一种内容"],
      [["--kind", "note", "--site", "weibo", "--body", "B", ...Array.from({ length: 10 }, (_, i) => ["--image", `/p/${i}.jpg`]).flat()], "最多 9 张图片，这次给了 10 张"],
      [["--kind", "poem", "--site", "weibo"], "--kind"],
      [["--kind", "note"], "--site"],
      [["--kind", "note", "--site", "myspace"], "不认识的平台：myspace\n--site 要写这些名字：douyin（抖音）、"],
      [["--kind", "article", "--site", "知乎"], "不认识的平台：知乎（知乎 要写成 zhihu）"],
      [["--kind", "video", "--site", "douyin", "--title", "T", "--video", "/v.mp4", "--extra", "douyin.shedule=1"], "不认识的 --extra：douyin.shedule。这次的平台能用的是：douyin.schedule"],
      [["--kind", "article", "--site", "zhihu", "--title", "T", "--body", "B", "--extra", "zhihu.tid=1"], "不认识的 --extra：zhihu.tid。这次的平台发长文章不用 --extra"],
      [["--kind", "note", "--site", "weibo", "--extra", "schedule"], "--extra"],
      [["--kind", "note", "--site", "weibo", "--body", "a", "--body-file", "b"], "--body-file"],
      [["--kind", "note", "--site", "weibo", "--colour", "red"], "--colour"],
      [["--kind", "note", "--site", "weibo", "--body", "B", "--image", "/p/a.jpg", "--image", "/p/b,c.jpg"], `${COMMA_IN_PATH}：/p/b,c.jpg`],
      [["--kind", "video", "--site", "kuaishou", "--title", "T", "--video", "/v/a,b.mp4"], `${COMMA_IN_PATH}：/v/a,b.mp4`],
    ])("sends nothing for %j", (args, message) => {
      const r = vrz("publish", ...args);
      expect(r.code).toBe(2);
      expect(r.stderr).toContain(message);
      expect(calls()).toEqual([]);
      expect(historyLines()).toEqual([]);
    });

    // Each makes the body file in the test's folder and answers its path.
    it.each([
      ["/dev/zero", () => "/dev/zero", "不是普通文件"],
      ["a FIFO without a writer", (dir: string) => (spawnSync("mkfifo", [path.join(dir, "fifo")]), path.join(dir, "fifo")), "不是普通文件"],
      ["a folder", (dir: string) => dir, "不是普通文件"],
      ["a missing file", (dir: string) => path.join(dir, "missing.md"), "读不了正文文件"],
      ["a binary file", (dir: string) => write(dir, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0xff, 0xfe])), "不是 UTF-8 编码的文本"],
      ["a text with NUL", (dir: string) => write(dir, Buffer.from("正文\0正文")), "空字符（NUL）"],
      ["a file over 2 MiB", (dir: string) => write(dir, Buffer.alloc(MAX_BODY_FILE_BYTES + 1, "a")), "正文文件太大"],
    ])("refuses %s as the body file", (_what, make, message) => {
      const r = vrz("publish", "--kind", "note", "--site", "weibo", "--body-file", make(root));
      expect(r.code).toBe(2);
      expect(r.stderr).toContain(message);
      expect(calls()).toEqual([]);
      expect(historyLines()).toEqual([]);
    });

    it("takes a body file of exactly 2 MiB", () => {
      const r = vrz("publish", "--kind", "article", "--site", "zhihu", "--title", "T", "--body-file", write(root, Buffer.alloc(MAX_BODY_FILE_BYTES, "a")));
      expect(r).toMatchObject({ code: 0, stderr: "" });
      expect(calls()[0].body).toHaveLength(MAX_BODY_FILE_BYTES);
    });

    it("answers a run when the CLI ends, though a helper it started still holds its output", () => {
      const helperPid = path.join(root, "helper.pid");
      const r = spawnSync(
        runtime,
        [path.join(D, "cli/vrz.js"), "publish", "--kind", "article", "--site", "zhihu", "--title", "T", "--body", "B"],
        { env: vrzEnv({ STANDIN_LINGER: "zhihu", STANDIN_HELPER: helperPid }), encoding: "utf8", timeout: 20_000 },
      );
      expect(r.status).toBe(0);
      expect(r.stdout).toContain("知乎：已发布 https://example.test/zhihu");
      // Not ended by vrz: it may be the user's browser.
      expect(running(Number(fs.readFileSync(helperPid, "utf8")))).toBe(true);
    });

    it("answers a CLI that ended just before its time limit as it ended, and leaves its helper be", () => {
      const helperPid = path.join(root, "helper.pid");
      // Ends about 300 ms before the limit; the 500 ms drain that follows runs past it.
      const r = spawnSync(
        runtime,
        [path.join(D, "cli/vrz.js"), "publish", "--kind", "article", "--site", "zhihu", "--title", "T", "--body", "B"],
        {
          env: vrzEnv({ STANDIN_LINGER: "zhihu", STANDIN_HELPER: helperPid, STANDIN_DELAY_MS: "2000", VANTARO_CLI_RUN_TIMEOUT_MS: "2300" }),
          encoding: "utf8",
          timeout: 20_000,
        },
      );
      expect(r.stdout).toContain("知乎：已发布 https://example.test/zhihu");
      expect(r.status).toBe(0);
      expect(running(Number(fs.readFileSync(helperPid, "utf8")))).toBe(true);
    });

    it("keeps reading what a helper the CLI left still prints, so that it is not killed by a closed pipe", () => {
      const helperPid = path.join(root, "helper.pid");
      // The second site hangs until its limit: vrz is still running while the helper prints.
      const r = spawnSync(
        runtime,
        [path.join(D, "cli/vrz.js"), "publish", "--kind", "article", "--site", "zhihu,weixin", "--title", "T", "--body", "B"],
        {
          env: vrzEnv({ STANDIN_LINGER: "zhihu", STANDIN_HANG: "weixin", STANDIN_HELPER: helperPid, STANDIN_HELPER_PRINTS: "1", VANTARO_CLI_RUN_TIMEOUT_MS: "4000" }),
          encoding: "utf8",
          timeout: 20_000,
        },
      );
      expect(r.stdout).toContain("知乎：已发布 https://example.test/zhihu");
      expect(fs.existsSync(`${helperPid}.end`)).toBe(true);
    });

    it("fails a run past its time limit as a timeout and leaves none of its processes", async () => {
      const helperPid = path.join(root, "helper.pid");
      const r = spawnSync(
        runtime,
        [path.join(D, "cli/vrz.js"), "publish", "--kind", "article", "--site", "weixin,zhihu", "--title", "T", "--body", "B"],
        {
          env: vrzEnv({ STANDIN_HANG: "weixin", STANDIN_HELPER: helperPid, VANTARO_CLI_RUN_TIMEOUT_MS: "1000" }),
          encoding: "utf8",
          timeout: 20_000,
        },
      );
      expect(r.status).toBe(1);
      expect(r.stdout).toContain(`${platformName("weixin")}：失败，发布超时`);
      expect(r.stdout).toContain("知乎：已发布");
      for (const pid of [calls()[0].pid, Number(fs.readFileSync(helperPid, "utf8"))]) {
        await until(() => !running(pid));
      }
      expect(JSON.parse(historyLines()[0]).results[0]).toMatchObject({ site: "weixin", ok: false });
    });

    it.each([
      ["SIGINT", 130],
      ["SIGTERM", 143],
      ["SIGHUP", 129],
    ] as const)("on %s ends the CLI's whole tree, records the batch so far and exits %i", async (signal, status) => {
      const helperPid = path.join(root, "helper.pid");
      const child = spawn(
        runtime,
        [path.join(D, "cli/vrz.js"), "publish", "--kind", "article", "--site", "zhihu,weixin,douban", "--title", "T", "--body-file", write(root, Buffer.from("长".repeat(600)))],
        { env: vrzEnv({ STANDIN_HANG: "weixin", STANDIN_HELPER: helperPid }), stdio: ["ignore", "pipe", "pipe"] },
      );
      let stdout = "";
      child.stdout.on("data", (b: Buffer) => (stdout += b.toString()));
      const ended = new Promise<number | null>((resolve) => child.on("close", (code) => resolve(code)));
      await until(() => fs.existsSync(helperPid) && fs.readFileSync(helperPid, "utf8") !== "");
      child.kill(signal);
      expect(await ended).toBe(status);

      const [zhihu, weixin, ...rest] = calls();
      expect(rest).toEqual([]);
      for (const pid of [weixin.pid, Number(fs.readFileSync(helperPid, "utf8"))]) {
        await until(() => !running(pid));
      }
      for (const call of [zhihu, weixin]) expect(fs.existsSync(call.args[call.args.indexOf("--file") + 1])).toBe(false);
      expect(fs.readdirSync(root).filter((n) => n.startsWith("vantaro-"))).toEqual([]);

      const lines = historyLines();
      expect(lines).toHaveLength(1);
      expect(JSON.parse(lines[0]).results).toEqual([
        { site: "zhihu", ok: true, message: "已发布", link: "https://example.test/zhihu" },
        { site: "weixin", ok: false, message: RUN_INTERRUPTED, link: "" },
        { site: "douban", ok: false, message: NOT_STARTED, link: "" },
      ]);
      expect(stdout).toContain(`[2/3] ${platformName("weixin")}：失败，${RUN_INTERRUPTED}\n[3/3] ${platformName("douban")}：失败，${NOT_STARTED}\n成功 1/3\n`);
    });

    it("records a site whose CLI ended by itself as published when a signal comes during the drain", async () => {
      const helperPid = path.join(root, "helper.pid");
      const done = path.join(root, "done");
      const child = spawn(
        runtime,
        [path.join(D, "cli/vrz.js"), "publish", "--kind", "article", "--site", "zhihu,douban", "--title", "T", "--body", "B"],
        { env: vrzEnv({ STANDIN_LINGER: "zhihu", STANDIN_HELPER: helperPid, STANDIN_DONE: done }), stdio: ["ignore", "pipe", "pipe"] },
      );
      let stdout = "";
      child.stdout.on("data", (b: Buffer) => (stdout += b.toString()));
      const ended = new Promise<number | null>((resolve) => child.on("close", (code) => resolve(code)));
      await until(() => fs.existsSync(done));
      // The CLI has exited; its helper holds the pipes, so vrz is within its 500 ms drain.
      await new Promise((resolve) => setTimeout(resolve, 150));
      child.kill("SIGTERM");
      expect(await ended).toBe(143);

      expect(calls().map((c) => c.args[0])).toEqual(["zhihu"]);
      expect(JSON.parse(historyLines()[0]).results).toEqual([
        { site: "zhihu", ok: true, message: "已发布", link: "https://example.test/zhihu" },
        { site: "douban", ok: false, message: NOT_STARTED, link: "" },
      ]);
      expect(stdout).toContain("[1/2] 知乎：已发布 https://example.test/zhihu\n");
    });

    it("survives losing its output: ends the CLI under way, records the batch and exits non-zero", async () => {
      const helperPid = path.join(root, "helper.pid");
      const child = publishHangingOnDouban("zhihu,weixin,douban", helperPid);
      let stderr = "";
      child.stderr.on("data", (b: Buffer) => (stderr += b.toString()));
      const ended = new Promise<number | null>((resolve) => child.on("close", (code) => resolve(code)));
      // As `| head -1` does: the first line read, then the reader is gone.
      await new Promise<void>((resolve) => child.stdout.once("data", () => resolve()));
      child.stdout.destroy();
      expect(await ended).toBe(141);
      expect(stderr).toBe("");

      const lines = historyLines();
      expect(lines).toHaveLength(1);
      const results = JSON.parse(lines[0]).results;
      expect(results.slice(0, 2)).toEqual([
        { site: "zhihu", ok: true, message: "已发布", link: "https://example.test/zhihu" },
        { site: "weixin", ok: true, message: "已发布", link: "https://example.test/weixin" },
      ]);
      // The failed write is noticed before the next site starts: douban is never sent.
      expect(results[2]).toEqual({ site: "douban", ok: false, message: NOT_STARTED, link: "" });
      expect(calls().map((c) => c.args[0])).toEqual(["zhihu", "weixin"]);
      const pids = [...calls().map((c) => c.pid), ...(fs.existsSync(helperPid) ? [Number(fs.readFileSync(helperPid, "utf8"))] : [])];
      for (const pid of pids) await until(() => !running(pid));
    });

    it("killed by SIGKILL, takes its CLI run with it and is recorded at its next start", async () => {
      const helperPid = path.join(root, "helper.pid");
      const child = publishHangingOnDouban("zhihu,douban", helperPid);
      const ended = new Promise<NodeJS.Signals | null>((resolve) => child.on("close", (_code, signal) => resolve(signal)));
      await until(() => calls().some((c) => c.args[0] === "douban"));
      child.kill("SIGKILL");
      expect(await ended).toBe("SIGKILL");
      const douban = calls().find((c) => c.args[0] === "douban")!;
      // Its CLI does not go on publishing without it.
      await until(() => !running(douban.pid));
      expect(historyLines()).toEqual([]);
      expect(fs.readdirSync(path.join(D, "batches")).filter((n) => n.endsWith(".json"))).toHaveLength(1);

      // The next vrz, whatever it is asked, records the batch first by what its runs answered.
      expect(vrz("publish", "--kind", "article").code).toBe(2);
      const lines = historyLines();
      expect(lines).toHaveLength(1);
      const record = JSON.parse(lines[0]);
      expect(record).toMatchObject({ from: "cli", title: "T" });
      expect(record.results).toEqual([
        { site: "zhihu", ok: true, message: "已发布", link: "https://example.test/zhihu" },
        { site: "douban", ok: false, message: QUIT_WHILE_PUBLISHING, link: "" },
      ]);
      expect(fs.readdirSync(path.join(D, "batches"))).toEqual([]);
      expect(vrz("publish", "--kind", "article").code).toBe(2);
      expect(historyLines()).toHaveLength(1);
    });
  });
});

// What can stand at the name of one of the data folder's own files instead of the file the
// program wrote: vrz reads none of them, waits on none and writes through none.
const SHAPES: { shape: string; make: (at: string, content: string) => void; forAppend: boolean }[] = [
  { shape: "a FIFO nobody writes to", make: (at) => void spawnSync("mkfifo", [at]), forAppend: true },
  { shape: "a link to /dev/zero", make: (at) => fs.symlinkSync("/dev/zero", at), forAppend: true },
  {
    shape: "a link to a file holding what the program writes",
    make: (at, content) => {
      fs.writeFileSync(path.join(root, "outside"), content);
      fs.symlinkSync(path.join(root, "outside"), at);
    },
    forAppend: true,
  },
  { shape: "a folder", make: (at) => fs.mkdirSync(at), forAppend: true },
  { shape: "a file one byte past 1 MiB", make: (at, content) => fs.writeFileSync(at, content.padEnd(1024 * 1024 + 1, " ")), forAppend: false },
];

const publishOnce = () => vrz("publish", "--kind", "article", "--site", "zhihu", "--title", "T", "--body", "B");

const STATE_FILES = [
  {
    file: "settings.json",
    content: '{"browserForeground": true}',
    append: false,
    check: () => {
      expect(publishOnce().code).toBe(0);
      expect(calls()[0].env[2]).toBe("background");
    },
  },
  {
    file: "skill/vantaro/SKILL.md",
    content: "# shipped skill\n",
    append: false,
    check: () => {
      fs.mkdirSync(path.join(home, ".claude"));
      const r = vrz("install-skill");
      expect(r.code).toBe(1);
      expect(r.stderr).toContain("读不了技能文件：");
      expect(fs.existsSync(path.join(home, ".claude/skills"))).toBe(false);
    },
  },
  {
    file: "history.jsonl",
    content: '{"id":"1"}\n',
    append: true,
    check: () => {
      const r = publishOnce();
      expect(r.code).toBe(0);
      expect(r.stderr).toContain("写发布记录失败：");
    },
  },
];

const STATE_CASES = STATE_FILES.flatMap((f) =>
  SHAPES.filter((s) => !f.append || s.forAppend).map((s) => ({ ...f, ...s })),
);

describe.each(RUNTIMES)("under %s, the data folder's own files", (_name, exe) => {
  beforeEach(() => {
    runtime = exe;
  });

  it.each(STATE_CASES)("$file as $shape is neither read nor written", SLOW, ({ file, content, make, check }) => {
    const at = path.join(D, file);
    fs.rmSync(at, { recursive: true, force: true });
    make(at, content);
    check();
    if (fs.existsSync(path.join(root, "outside"))) expect(fs.readFileSync(path.join(root, "outside"), "utf8")).toBe(content);
  });
});

describe("SKILL.md", () => {
  it("is one of the versions the install knows as shipped", () => {
    const digest = createHash("sha256").update(fs.readFileSync(SKILL)).digest("hex");
    expect(SHIPPED_SKILL_SHA256).toContain(digest);
  });

  it("names every site key the launcher accepts for each kind", () => {
    const text = fs.readFileSync(SKILL, "utf8");
    for (const { key } of POST_KINDS) {
      const row = text.split("\n").find((l) => l.startsWith(`| ${key} `)) ?? "";
      expect(row.match(/`[a-z-]+`/g)?.map((s) => s.slice(1, -1))).toEqual(sitesForKind(key));
    }
  });
});
