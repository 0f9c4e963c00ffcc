import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Layout } from "./layout";
import { SHIPPED_SKILL_SHA256 } from "./skillVersions";
import { readStateFile } from "./stateFile";

// The shipped skill file is a few kilobytes.
const MAX_SKILL_BYTES = 1024 * 1024;

export interface Assistant {
  name: string;
  // Its own folder under the user's home; present means installed.
  home: string;
}

export const ASSISTANTS: readonly Assistant[] = [
  { name: "WorkBuddy", home: ".workbuddy" },
  { name: "Claude Code", home: ".claude" },
  { name: "Codex", home: ".codex" },
  { name: "OpenClaw", home: ".openclaw" },
];

export interface CommandResult {
  code: number;
  stdout: string;
  stderr: string;
}

const names = (list: readonly { name: string }[]) => list.map((a) => a.name).join("、");
const reason = (e: unknown) => (e instanceof Error ? e.message : String(e));

const sha256 = (data: Buffer) => createHash("sha256").update(data).digest("hex");

function lstatOrNull(file: string): fs.Stats | null {
  try {
    return fs.lstatSync(file);
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code === "ENOENT") return null;
    throw e;
  }
}

const pad = (n: number) => String(n).padStart(2, "0");

// A free name beside `file` such as SKILL.md.bak-20260101-093000.
function backupName(file: string, now: Date): string {
  const stamp =
    `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  for (let n = 1; ; n++) {
    const name = `${file}.bak-${stamp}${n > 1 ? `-${n}` : ""}`;
    if (!lstatOrNull(name)) return name;
  }
}

interface Backup {
  file: string;
  wasLink: boolean;
}

// What stands at `target` and is not a skill file Vantaro shipped is moved
// aside (a link as the link itself, its target untouched).
function moveAsideUsersFile(target: string, now: Date): Backup | null {
  const stat = lstatOrNull(target);
  if (!stat) return null;
  const wasLink = stat.isSymbolicLink();
  if (!wasLink && !stat.isFile()) throw new Error(`${target} 不是文件，没有动它`);
  if (!wasLink && SHIPPED_SKILL_SHA256.includes(sha256(fs.readFileSync(target)))) return null;
  const file = backupName(target, now);
  fs.renameSync(target, file);
  return { file, wasLink };
}

// A fresh file beside `target` renamed over it, so that a link at that name
// is replaced, never written through.
function writeSkill(target: string, text: Buffer, now: Date): Backup | null {
  const dir = path.dirname(target);
  fs.mkdirSync(dir, { recursive: true });
  const temp = path.join(dir, `.${path.basename(target)}.${process.pid}-${randomBytes(4).toString("hex")}.tmp`);
  fs.writeFileSync(temp, text, { flag: "wx", mode: 0o644 });
  let backup: Backup | null = null;
  try {
    backup = moveAsideUsersFile(target, now);
    fs.renameSync(temp, target);
    return backup;
  } catch (e) {
    fs.rmSync(temp, { force: true });
    if (backup) throw new Error(`${reason(e)}；原来的 SKILL.md 在 ${backup.file}`);
    throw e;
  }
}

function backupLine(assistant: Assistant, backup: Backup): string {
  const what = backup.wasLink
    ? "原来的 SKILL.md 是个链接，已改名留作备份（它指向的文件没动）"
    : "原来的 SKILL.md 和 Vantaro 装过的任何一版都不一样，已改名留作备份";
  return `${assistant.name} ${what}：${backup.file}`;
}

export function installSkill(layout: Layout, homeDir: string = os.homedir()): CommandResult {
  const skill = readStateFile(layout.skillFile, MAX_SKILL_BYTES);
  if ("missing" in skill) {
    return { code: 1, stdout: "", stderr: `找不到技能文件：${layout.skillFile}` };
  }
  const found = ASSISTANTS.filter((a) => {
    try {
      return fs.statSync(path.join(homeDir, a.home)).isDirectory();
    } catch {
      return false;
    }
  });
  if (found.length === 0) {
    return {
      code: 1,
      stdout: "",
      stderr: `这台电脑上没找到 ${names(ASSISTANTS)} 中的任何一个，装好其中一个后再点「一键接入」。`,
    };
  }

  if ("error" in skill) return { code: 1, stdout: "", stderr: `读不了技能文件：${skill.error}` };
  const text = skill.text;
  const now = new Date();
  const installed: Assistant[] = [];
  const notes: string[] = [];
  const failures: string[] = [];
  for (const a of found) {
    const target = path.join(homeDir, a.home, "skills", "vantaro", "SKILL.md");
    try {
      const backup = writeSkill(target, text, now);
      installed.push(a);
      if (backup) notes.push(backupLine(a, backup));
    } catch (e) {
      failures.push(`${a.name} 没装上：${reason(e)}`);
    }
  }
  if (installed.length === 0) return { code: 1, stdout: "", stderr: failures.join("\n") };
  const lines = [
    `已接入 ${names(installed)}。`,
    ...notes,
    ...failures,
    "重启助手后，对它说「把这条发到小红书和抖音」就能发。",
  ];
  return { code: 0, stdout: lines.join("\n"), stderr: "" };
}
