import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Layout } from "./layout";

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

export function installSkill(layout: Layout, homeDir: string = os.homedir()): CommandResult {
  if (!fs.existsSync(layout.skillFile)) {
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

  const installed: Assistant[] = [];
  const failures: string[] = [];
  for (const a of found) {
    const target = path.join(homeDir, a.home, "skills", "vantaro", "SKILL.md");
    try {
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.copyFileSync(layout.skillFile, target);
      installed.push(a);
    } catch (e) {
      failures.push(`${a.name} 没装上：${e instanceof Error ? e.message : String(e)}`);
    }
  }
  if (installed.length === 0) return { code: 1, stdout: "", stderr: failures.join("\n") };
  const lines = [
    `已接入 ${names(installed)}。`,
    ...failures,
    "重启助手后，对它说「把这条发到小红书和抖音」就能发。",
  ];
  return { code: 0, stdout: lines.join("\n"), stderr: "" };
}
