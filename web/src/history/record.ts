import type { PostKind } from "../data";
import type { Post } from "../publish";

// "skipped": left out on purpose (a draft for a site that keeps none); nothing was sent, and
// it is neither a success nor a failure.
export type TaskState = "waiting" | "running" | "success" | "failed" | "skipped";

// Without --draft such a command publishes publicly, so a draft request must
// not reach it.
export const DRAFT_NOT_SUPPORTED = "这个平台不能存草稿，为免直接公开发布，这次没有发送任何内容";
const DRAFT_SAVED = "已存为草稿";

export interface PublishTask {
  id: string;
  site: string;
  state: TaskState;
  message: string;
  link: string;
  startedAt?: number;
  finishedAt?: number;
}

export interface PublishBatch {
  id: string;
  createdAt: number;
  from: string;
  title: string;
  kind: string;
  tasks: PublishTask[];
  // Saved as drafts rather than published.
  draft?: boolean;
}

// One line of history.jsonl. Member order is part of the file format: the
// launcher writes the same lines.
export interface HistoryRecord {
  id: string;
  at: number;
  from: string;
  kind: string;
  title: string;
  results: HistoryResult[];
  // Only on a draft batch, after the results; lines of publishes stay as they were.
  draft?: true;
}

export interface HistoryResult {
  site: string;
  ok: boolean;
  message: string;
  link: string;
}

export const HISTORY_LIMIT = 300;

const text = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));

// The first `units` UTF-16 units of the text, one fewer where the cut would split a character.
export function cutText(text: string, units: number): string {
  const cut = text.slice(0, units);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

// The post's title, else the start of its body, else `fallback`.
export function postHeadline(post: Pick<Post, "title" | "content">, fallback: string): string {
  return post.title || cutText(post.content, 20) || fallback;
}

// The start time and random bits: the page and vrz, or two instances, starting in the same
// millisecond never share an id. Letters, digits and "-" only, so the id names a file.
export function newBatchId(now: number): string {
  const bits = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bits);
  return `${now}-${Array.from(bits, (b) => b.toString(16).padStart(2, "0")).join("")}`;
}

export function newBatch(
  id: string,
  createdAt: number,
  post: Post,
  sites: readonly string[],
  from = "app",
): PublishBatch {
  const batch: PublishBatch = {
    id,
    createdAt,
    from,
    title: postHeadline(post, "未命名内容"),
    kind: post.kind satisfies PostKind,
    tasks: sites.map((site) => ({
      id: `${id}-${site}`,
      site,
      state: "waiting",
      message: "",
      link: "",
    })),
  };
  if (post.draftOnly) batch.draft = true;
  return batch;
}

// Also converts legacy batches, whose members may be missing; one without a
// task list cannot be converted and throws.
export function batchToRecord(batch: PublishBatch, at: number = Date.now()): HistoryRecord {
  if (!Array.isArray(batch.tasks)) throw new Error(`发布批次 ${text(batch.id)} 没有任务列表`);
  const record: HistoryRecord = {
    id: text(batch.id),
    at,
    from: text(batch.from),
    kind: text(batch.kind),
    title: text(batch.title),
    results: batch.tasks.map((task) => ({
      site: text(task.site),
      ok: task.state === "success",
      message: text(task.message),
      link: text(task.link),
    })),
  };
  if (batch.draft === true) record.draft = true;
  return record;
}

// Lines written before drafts were marked tell it by their messages.
function isDraftRecord(record: HistoryRecord, results: readonly HistoryResult[]): boolean {
  return (
    record.draft === true ||
    results.some((r) => (r.ok === true && r.message === DRAFT_SAVED) || r.message === DRAFT_NOT_SUPPORTED)
  );
}

export function recordToBatch(record: HistoryRecord): PublishBatch {
  // A record without a numeric time sorts last and shows no time.
  const at = typeof record.at === "number" && Number.isFinite(record.at) ? record.at : 0;
  const results = record.results.filter((r): r is HistoryResult => typeof r === "object" && r !== null);
  const batch: PublishBatch = {
    id: record.id,
    createdAt: at,
    title: text(record.title),
    kind: text(record.kind),
    from: text(record.from) || "app",
    tasks: results.map((r) => ({
      id: `${record.id}-${text(r.site)}`,
      site: text(r.site),
      state: r.ok === true ? "success" : r.message === DRAFT_NOT_SUPPORTED ? "skipped" : "failed",
      message: text(r.message),
      link: text(r.link),
    })),
  };
  if (isDraftRecord(record, results)) batch.draft = true;
  return batch;
}

export function historyLine(record: HistoryRecord): string {
  return JSON.stringify(record) + "\n";
}

// Newest (last line) first; unreadable lines are skipped one by one, and a batch written twice
// (older builds did) counts once, as its last line. With a limit the file is read from its end
// and only the lines needed for that many records are parsed.
export function parseHistory(fileText: string, limit = Infinity): HistoryRecord[] {
  const records: HistoryRecord[] = [];
  const seen = new Set<string>();
  let end = fileText.length;
  while (end >= 0 && records.length < limit) {
    const start = end === 0 ? -1 : fileText.lastIndexOf("\n", end - 1);
    const line = fileText.slice(start + 1, end).trim();
    end = start;
    if (line === "") continue;
    let value: unknown;
    try {
      value = JSON.parse(line);
    } catch (e) {
      console.error("发布记录里有一行读不出来，已跳过：", e);
      continue;
    }
    if (isRecord(value) && !seen.has(value.id)) {
      seen.add(value.id);
      records.push(value);
    }
  }
  return records;
}

function isRecord(v: unknown): v is HistoryRecord {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return false;
  const o = v as Record<string, unknown>;
  return typeof o.id === "string" && Array.isArray(o.results);
}

// Batches of this page life that the read window no longer holds stay.
export function mergeBatches(
  current: readonly PublishBatch[],
  read: readonly PublishBatch[],
): PublishBatch[] {
  const readIds = new Set(read.map((b) => b.id));
  return [...current.filter((b) => !readIds.has(b.id)), ...read].sort(
    (a, b) => b.createdAt - a.createdAt,
  );
}

export function patchTask(
  batches: readonly PublishBatch[],
  batchId: string,
  site: string,
  patch: Partial<PublishTask>,
): PublishBatch[] {
  return batches.map((b) =>
    b.id !== batchId
      ? b
      : { ...b, tasks: b.tasks.map((t) => (t.site === site ? { ...t, ...patch } : t)) },
  );
}

// A batch without a known time (0) shows none.
export function batchTime(ms: number, options?: Intl.DateTimeFormatOptions): string {
  return ms > 0 ? new Date(ms).toLocaleString("zh-CN", options) : "";
}

// Some site has not ended yet: the batch is still publishing.
export function isUnderway(batch: PublishBatch): boolean {
  return batch.tasks.some((t) => t.state === "waiting" || t.state === "running");
}

export function countState(batch: PublishBatch, state: TaskState): number {
  return batch.tasks.filter((t) => t.state === state).length;
}

// The sites the batch was to send to: a site left out on purpose is not one of them.
export function sentCount(batch: PublishBatch): number {
  return batch.tasks.length - countState(batch, "skipped");
}

// "成功 ok/of": out of the sites it was to send to, or of all its sites when it sent to none
// (a draft batch where no site could keep a draft), as the launcher counts; such a batch is no
// success. A batch without tasks shows 0/0 as done.
export function batchTally(batch: PublishBatch): { ok: number; of: number; allDone: boolean } {
  const ok = countState(batch, "success");
  const sent = sentCount(batch);
  const of = sent > 0 ? sent : batch.tasks.length;
  return { ok, of, allDone: ok === of };
}
