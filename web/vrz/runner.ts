import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { CliRunner, RunOutput } from "../src/bridge";
import type { Layout } from "./layout";
import { endProcessTree } from "./processTree";
import { readStateFile } from "./stateFile";

// The site whose run was under way when vrz was stopped: it may have been sent.
export const RUN_INTERRUPTED =
  "vrz 在发布途中被中断，这个平台可能已经收到了内容：再发之前先去平台上看一眼";
// Sites after it: nothing was handed to the platform.
export const NOT_STARTED = "vrz 在发布途中被中断，这个平台还没开始发送";

// A few keys of JSON, as the program bounds it.
const MAX_SETTINGS_BYTES = 1024 * 1024;

function browserForeground(settingsFile: string): boolean {
  const read = readStateFile(settingsFile, MAX_SETTINGS_BYTES);
  if (!("text" in read)) return false;
  try {
    const value: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(read.text));
    return (
      typeof value === "object" &&
      value !== null &&
      (value as Record<string, unknown>).browserForeground === true
    );
  } catch {
    return false;
  }
}

// The same additions the client gives every CLI child process.
export function cliEnv(layout: Layout, base: NodeJS.ProcessEnv = process.env): NodeJS.ProcessEnv {
  const inherited = base.PATH;
  return {
    ...base,
    PATH: inherited === undefined ? layout.binDir : `${layout.binDir}${path.delimiter}${inherited}`,
    BUN_INSTALL: layout.prefixDir,
    OPENCLI_WINDOW: browserForeground(layout.settingsFile) ? "foreground" : "background",
    CORVELLE_SITE_SESSION: "persistent",
  };
}

// How long the pipes are still read after the CLI has ended.
const EXIT_DRAIN_GRACE_MS = 500;
// As long as the program gives a run: enough for a video upload. Tests set a short one.
const RUN_TIME_LIMIT_MS = 30 * 60_000;
function runTimeLimitMs(): number {
  const set = Number(process.env.VANTARO_CLI_RUN_TIMEOUT_MS);
  return Number.isInteger(set) && set > 0 ? set : RUN_TIME_LIMIT_MS;
}

// The status a shell gives a process ended by `signal`.
export function signalStatus(signal: NodeJS.Signals): number {
  const n = os.constants.signals[signal];
  return n ? 128 + n : -1;
}

function exitCode(code: number | null, signal: NodeJS.Signals | null): number {
  if (code !== null) return code;
  return signal ? signalStatus(signal) : -1;
}

export interface ClosableRunner extends CliRunner {
  // Ends the run under way with its whole process tree; it and every later run fail.
  interrupt(): Promise<void>;
  // Removes the body files.
  close(): void;
}

// On Linux the CLI gets SIGKILL when vrz goes, however it goes (a SIGKILL from an assistant's
// time-out included), through util-linux's setpriv; elsewhere, or without it, it runs as is.
function withParentDeathSignal(program: string, args: string[]): [string, string[]] {
  if (process.platform !== "linux") return [program, args];
  const setpriv = ["/usr/bin/setpriv", "/bin/setpriv"].find((p) => fs.existsSync(p));
  return setpriv ? [setpriv, ["--pdeathsig", "KILL", "--", program, ...args]] : [program, args];
}

// Runs the CLI entry with the runtime executing this script (Bun). `beforeRun` is waited for
// before each CLI starts: a stop it brings about starts none.
export function processRunner(layout: Layout, beforeRun: () => Promise<void> = async () => {}): ClosableRunner {
  let tempDir = "";
  let counter = 0;
  let interrupted = false;
  // The run under way: its child, and how to answer it at once when its CLI has already ended.
  let current: { child: ChildProcess; ended: boolean; answerNow: () => void; fail: (e: Error) => void } | null = null;
  return {
    async run(args: readonly string[]): Promise<RunOutput> {
      await beforeRun();
      if (interrupted) throw new Error(NOT_STARTED);
      if (!fs.existsSync(layout.cliEntry)) throw new Error("cvcli 尚未就绪，请先完成运行环境准备");
      return new Promise((resolve, reject) => {
        // A group of its own, so that the CLI and the browser it starts end together.
        const [program, argv] = withParentDeathSignal(process.execPath, [layout.cliEntry, ...args]);
        const child = spawn(program, argv, {
          env: cliEnv(layout),
          stdio: ["ignore", "pipe", "pipe"],
          detached: process.platform !== "win32",
        });
        const out: Buffer[] = [];
        const err: Buffer[] = [];
        child.stdout.on("data", (b: Buffer) => out.push(b));
        child.stderr.on("data", (b: Buffer) => err.push(b));
        let timedOut = false;
        let exit: { code: number | null; signal: NodeJS.Signals | null } | null = null;
        const limit = setTimeout(() => {
          // A CLI that ended by itself and is only being drained is answered as it ended; its
          // group may hold a browser it left, which is not vrz's to end.
          if (exit !== null) return;
          timedOut = true;
          if (child.pid !== undefined) void endProcessTree(child.pid);
        }, runTimeLimitMs());
        let drain: NodeJS.Timeout | undefined;
        let settled = false;
        const run = {
          child,
          // The CLI ended by itself, before any stop: its answer is its own.
          ended: false,
          answerNow: () => letGo(),
          fail: reject,
        };
        current = run;
        const finish = (code: number | null, signal: NodeJS.Signals | null) => {
          if (settled) return;
          settled = true;
          clearTimeout(limit);
          clearTimeout(drain);
          if (current === run) current = null;
          if (interrupted && !run.ended) return reject(new Error(RUN_INTERRUPTED));
          let stderr = new TextDecoder().decode(Buffer.concat(err));
          if (timedOut) {
            const seconds = Math.floor(runTimeLimitMs() / 1000);
            stderr += `${stderr === "" || stderr.endsWith("\n") ? "" : "\n"}opencli_run timed out after ${seconds} s`;
          }
          resolve({
            stdout: new TextDecoder().decode(Buffer.concat(out)),
            stderr,
            code: timedOut ? 124 : exitCode(code, signal),
          });
        };
        // What a helper that inherited the pipes still writes is taken and dropped: closing
        // them would kill it with SIGPIPE, and it may be the user's browser.
        const letGo = () => {
          for (const stream of [child.stdout, child.stderr]) {
            stream.removeAllListeners("data");
            stream.on("data", () => {});
            stream.on("error", () => {});
            // Nor does a pipe it holds keep vrz from ending.
            (stream as unknown as { unref?: () => void }).unref?.();
          }
          child.unref();
          finish(exit?.code ?? null, exit?.signal ?? null);
        };
        child.on("error", (e) => {
          clearTimeout(limit);
          reject(new Error(`failed to launch cvcli: ${e.message}`));
        });
        // The answer comes when the CLI itself has ended: a browser it started may hold the
        // pipes for as long as it lives, so what they hold is read for a moment, then let go.
        child.on("exit", (code, signal) => {
          exit = { code, signal };
          if (!interrupted && !timedOut) run.ended = true;
          drain = setTimeout(letGo, EXIT_DRAIN_GRACE_MS);
        });
        child.on("close", finish);
      });
    },
    async interrupt() {
      interrupted = true;
      const run = current;
      if (!run) return;
      // Ended by itself and only draining: it is answered as it ended, link and all.
      if (run.ended) return run.answerNow();
      const child = run.child;
      if (child.pid !== undefined) await endProcessTree(child.pid);
      // Should a helper outside the tree still hold the pipes, vrz does not wait for it.
      child.stdout?.destroy();
      child.stderr?.destroy();
      child.unref();
      run.fail(new Error(RUN_INTERRUPTED));
    },
    async writeTempText(content: string): Promise<string> {
      if (interrupted) throw new Error(NOT_STARTED);
      // A folder of our own (mode 0700), each file created exclusively.
      if (!tempDir) tempDir = fs.mkdtempSync(path.join(os.tmpdir(), "vantaro-"));
      const file = path.join(tempDir, `body-${Date.now()}-${counter++}.md`);
      fs.writeFileSync(file, content, { encoding: "utf8", flag: "wx", mode: 0o600 });
      return file;
    },
    close() {
      if (tempDir) fs.rmSync(tempDir, { recursive: true, force: true });
    },
  };
}
