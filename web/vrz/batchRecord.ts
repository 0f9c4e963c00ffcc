// The record of vrz's running batch, kept in the data folder as the program keeps its own (the
// same file and format), so that a vrz killed mid-batch is recorded at the next start of the
// program or of vrz by what its runs answered. The history's lock is the program's: flock(1)
// holds it for vrz, released when vrz goes, however it goes.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import type { RunOutput } from "../src/bridge";
import { FAILED_STATUS } from "../src/publish/outcome";
import { historyLine, type PublishBatch } from "../src/history/record";
import { recoveredRecord, type StoredBatch, type StoredSite } from "../src/history/store";
import type { Layout } from "./layout";
import { processStart } from "./processTree";
import { readStateFile } from "./stateFile";

// Each stream keeps this many characters of its end: the CLI's answer comes last.
export const KEPT_STREAM_CHARS = 256 * 1024;
// Records the program wrote in older versions held whole outputs; its read bound.
const MAX_RECORD_BYTES = 256 * 1024 * 1024;
const RECORD_NAME = /^([A-Za-z0-9_-]{1,64})\.json$/;

export function keptStream(text: string): string {
  if (text.length <= KEPT_STREAM_CHARS) return text;
  let from = text.length - KEPT_STREAM_CHARS;
  // Never half a surrogate pair.
  const unit = text.charCodeAt(from);
  if (unit >= 0xdc00 && unit <= 0xdfff) from += 1;
  // A failure the left-out part reported stays visible to the reading of the run.
  const failed = FAILED_STATUS.test(text.slice(0, from)) ? '，其中有 "status":"failed"' : "";
  return `[前面 ${from} 个字没有留下${failed}]\n${text.slice(from)}`;
}

let staged = 0;
// Staged beside it, then renamed over it: a reader sees the old record or the new one.
function writeAtomic(file: string, text: string): void {
  const tmp = `${file}.${process.pid}.${staged++}.tmp`;
  fs.rmSync(tmp, { force: true });
  fs.writeFileSync(tmp, text, { flag: "wx", mode: 0o600 });
  try {
    fs.renameSync(tmp, file);
  } catch (e) {
    fs.rmSync(tmp, { force: true });
    throw e;
  }
}

const recordFile = (layout: Layout, id: string) => path.join(layout.batchesDir, `${id}.json`);
const clearedFile = (layout: Layout, id: string) => path.join(layout.batchesDir, `${id}.cleared`);

function letGo(layout: Layout, id: string): void {
  fs.rmSync(recordFile(layout, id), { force: true });
  fs.rmSync(clearedFile(layout, id), { force: true });
}

// Runs `work` while this process holds the history's lock.
export function withHistoryLock<T>(layout: Layout, work: () => T): Promise<T> {
  try {
    // flock(1) would follow a link at the name, or wait on a FIFO there.
    const st = fs.lstatSync(layout.historyLock);
    if (!st.isFile()) return Promise.reject(new Error(`拿不到发布记录的锁：${layout.historyLock} 不是普通文件`));
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code !== "ENOENT") return Promise.reject(e);
  }
  return new Promise((resolve, reject) => {
    const holder = spawn("flock", ["-x", layout.historyLock, "sh", "-c", "echo; exec cat >/dev/null"], {
      stdio: ["pipe", "pipe", "ignore"],
    });
    let settled = false;
    const refuse = (why: string) => {
      if (settled) return;
      settled = true;
      holder.stdin.destroy();
      reject(new Error(`拿不到发布记录的锁：${why}`));
    };
    holder.on("error", (e) => refuse(e.message));
    holder.on("exit", (code) => refuse(`flock 退出码 ${code}`));
    holder.stdout.once("data", () => {
      if (settled) return;
      settled = true;
      try {
        resolve(work());
      } catch (e) {
        reject(e);
      } finally {
        // Its input closed, the holder ends and the lock goes with it.
        holder.stdin.end();
      }
    });
  });
}

// The running batch's record; every write is best effort, since the batch goes on without it.
export class BatchRecord {
  private readonly file: string;
  private readonly value: { id: string; owner: { pid: number; start: number }; document: 0; batch: PublishBatch; sites: Record<string, StoredSite> };

  constructor(
    private readonly layout: Layout,
    batch: PublishBatch,
  ) {
    this.file = recordFile(layout, batch.id);
    this.value = {
      id: batch.id,
      owner: { pid: process.pid, start: Number(processStart(process.pid) ?? 0) },
      document: 0,
      batch,
      sites: {},
    };
  }

  // Throws when the record cannot be written.
  begin(): void {
    fs.mkdirSync(this.layout.batchesDir, { recursive: true });
    if (fs.existsSync(this.file)) throw new Error(`这一批已经在记了: ${this.value.id}`);
    writeAtomic(this.file, JSON.stringify(this.value));
  }

  private site(site: string, entry: StoredSite | undefined): void {
    if (entry === undefined) delete this.value.sites[site];
    else this.value.sites[site] = entry;
    try {
      writeAtomic(this.file, JSON.stringify(this.value));
    } catch {
      // Left as it was: the site is recorded as under way, never as sent.
    }
  }

  started(site: string): void {
    this.site(site, { started: true });
  }
  answered(site: string, run: RunOutput): void {
    this.site(site, { started: true, ended: Date.now(), run: { stdout: keptStream(run.stdout), stderr: keptStream(run.stderr), code: run.code } });
  }
  failedToStart(site: string, error: string): void {
    this.site(site, { started: true, ended: Date.now(), error });
  }
  // The run never began: nothing reached the platform.
  notStarted(site: string): void {
    this.site(site, undefined);
  }
  // Failed before any run (a schedule gone stale): its own reason is kept.
  failedBeforeRun(site: string, message: string): void {
    this.site(site, { ended: Date.now(), outcome: { ok: false, message } });
  }

  // Under the lock: the batch's line, unless the history was cleared while it ran; the record
  // goes once the line is in. A failed append keeps it for the next start.
  async record(append: (line: string) => void, line: string): Promise<void> {
    await withHistoryLock(this.layout, () => {
      if (!fs.existsSync(clearedFile(this.layout, this.value.id))) append(line);
      letGo(this.layout, this.value.id);
    });
  }
}

function parseRecord(layout: Layout, id: string): (StoredBatch & { owner?: { pid?: unknown; start?: unknown } }) | null {
  const read = readStateFile(recordFile(layout, id), MAX_RECORD_BYTES);
  if (!("text" in read)) return null;
  try {
    const value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(read.text)) as Record<string, unknown>;
    const batch = value?.batch as PublishBatch | undefined;
    if (value?.id !== id || typeof batch !== "object" || batch === null || batch.id !== id) return null;
    return value as unknown as StoredBatch & { owner?: { pid?: unknown; start?: unknown } };
  } catch {
    return null;
  }
}

function ownerGone(owner: { pid?: unknown; start?: unknown } | undefined): boolean {
  if (!owner || typeof owner.pid !== "number" || typeof owner.start !== "number") return true;
  return processStart(owner.pid) !== String(owner.start);
}

// Records every batch whose owner (a window's process, or a vrz) has gone. A record it cannot
// read is left to the program, which sets it aside with a word. Answers what went wrong.
export async function recoverBatches(layout: Layout, append: (line: string) => void): Promise<string[]> {
  let names: string[];
  try {
    names = fs.readdirSync(layout.batchesDir);
  } catch {
    return [];
  }
  const orphans = names.flatMap((n) => {
    const id = RECORD_NAME.exec(n)?.[1];
    const stored = id ? parseRecord(layout, id) : null;
    return id && stored && ownerGone(stored.owner) ? [id] : [];
  });
  if (orphans.length === 0) return [];
  const problems: string[] = [];
  await withHistoryLock(layout, () => {
    for (const id of orphans) {
      // Looked at again under the lock: another recovery may have written it meanwhile.
      const stored = parseRecord(layout, id);
      if (!stored || !ownerGone(stored.owner)) continue;
      try {
        if (!fs.existsSync(clearedFile(layout, id))) append(historyLine(recoveredRecord(stored)));
        letGo(layout, id);
      } catch (e) {
        problems.push(`上次没发完的那一批没记下来，下次再试：${e instanceof Error ? e.message : String(e)}`);
      }
    }
  });
  return problems;
}
