import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { CliRunner, RunOutput } from "../src/bridge";
import type { Layout } from "./layout";

function browserForeground(settingsFile: string): boolean {
  try {
    const value: unknown = JSON.parse(fs.readFileSync(settingsFile, "utf8"));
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

function exitCode(code: number | null, signal: NodeJS.Signals | null): number {
  if (code !== null) return code;
  const n = signal ? os.constants.signals[signal] : undefined;
  return n ? 128 + n : -1;
}

export interface ClosableRunner extends CliRunner {
  close(): void;
}

// Runs the CLI entry with the runtime executing this script (Bun).
export function processRunner(layout: Layout): ClosableRunner {
  let tempDir = "";
  let counter = 0;
  return {
    run(args: readonly string[]): Promise<RunOutput> {
      if (!fs.existsSync(layout.cliEntry)) {
        return Promise.reject(new Error("cvcli 尚未就绪，请先完成运行环境准备"));
      }
      return new Promise((resolve, reject) => {
        const child = spawn(process.execPath, [layout.cliEntry, ...args], {
          env: cliEnv(layout),
          stdio: ["ignore", "pipe", "pipe"],
        });
        const out: Buffer[] = [];
        const err: Buffer[] = [];
        child.stdout.on("data", (b: Buffer) => out.push(b));
        child.stderr.on("data", (b: Buffer) => err.push(b));
        child.on("error", (e) => reject(new Error(`failed to launch cvcli: ${e.message}`)));
        child.on("close", (code, signal) =>
          resolve({
            stdout: new TextDecoder().decode(Buffer.concat(out)),
            stderr: new TextDecoder().decode(Buffer.concat(err)),
            code: exitCode(code, signal),
          }),
        );
      });
    },
    async writeTempText(content: string): Promise<string> {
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
