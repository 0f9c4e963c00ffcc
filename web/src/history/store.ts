import { callCommand } from "../bridge";
import { HISTORY_LIMIT, batchToRecord, historyLine, parseHistory } from "./record";
import type { HistoryRecord, PublishBatch } from "./record";

export const LEGACY_HISTORY_KEY = "vantaro.history.v1";

// A read still under way is shared by the callers that come while it runs, unless the file
// was written since it was sent: the whole file is read once per action, not once per caller.
let pending: Promise<HistoryRecord[]> | null = null;

export function readHistory(): Promise<HistoryRecord[]> {
  if (pending) return pending;
  const read = (async () => {
    const text = await callCommand<string>("history_read");
    return parseHistory(typeof text === "string" ? text : "", HISTORY_LIMIT);
  })();
  const done = () => {
    if (pending === read) pending = null;
  };
  pending = read;
  read.then(done, done);
  return read;
}

export async function appendHistory(record: HistoryRecord): Promise<void> {
  pending = null;
  await callCommand("history_append", { line: historyLine(record) });
}

export async function clearHistoryFile(): Promise<void> {
  pending = null;
  await callCommand("history_clear");
}

// Moves the old local-storage history into the file, oldest first. What is appended leaves
// the item at once, so a failed append resumes where it stopped and nothing is written twice;
// an element that cannot be converted is skipped.
export async function migrateLegacyHistory(storage: Storage = window.localStorage): Promise<void> {
  try {
    const raw = storage.getItem(LEGACY_HISTORY_KEY);
    if (!raw) return;
    const value: unknown = JSON.parse(raw);
    if (Array.isArray(value)) {
      const left = [...value];
      while (left.length > 0) {
        const record = legacyRecord(left[left.length - 1]);
        if (record) await appendHistory(record);
        left.pop();
        storage.setItem(LEGACY_HISTORY_KEY, JSON.stringify(left));
      }
    }
    storage.removeItem(LEGACY_HISTORY_KEY);
  } catch (e) {
    console.error("旧发布记录没搬过来，这次先留着：", e);
  }
}

function legacyRecord(element: unknown): HistoryRecord | null {
  try {
    if (typeof element !== "object" || element === null) throw new Error(`不是一批发布：${JSON.stringify(element)}`);
    const batch = element as Partial<PublishBatch>;
    const at = typeof batch.createdAt === "number" ? batch.createdAt : Date.now();
    return batchToRecord({ ...(batch as PublishBatch), from: batch.from || "app" }, at);
  } catch (e) {
    console.error("旧发布记录里有一批搬不过来，已跳过：", e);
    return null;
  }
}

// The running batch as of its last finished site, so that a quit or a crash mid-batch still
// leaves its record: the next start appends it.
export const RUNNING_BATCH_KEY = "vantaro.running.v1";
export const QUIT_WHILE_PUBLISHING =
  "发布途中Vantaro退出了，没等到这个平台的结果：重发前先到平台上看看发出去没有";

export function keepRunningBatch(batch: PublishBatch, storage: Storage = window.localStorage) {
  try {
    storage.setItem(RUNNING_BATCH_KEY, JSON.stringify(batch));
  } catch (e) {
    console.error("记不下正在发的这一批：", e);
  }
}

// Only while the key still holds that batch: a newer one may have taken it meanwhile.
export function dropRunningBatch(id?: string, storage: Storage = window.localStorage) {
  try {
    const raw = storage.getItem(RUNNING_BATCH_KEY);
    if (raw !== null && (id === undefined || keptId(raw) === id)) storage.removeItem(RUNNING_BATCH_KEY);
  } catch (e) {
    console.error("记不下正在发的这一批：", e);
  }
}

function keptId(raw: string): string | undefined {
  try {
    const id: unknown = (JSON.parse(raw) as { id?: unknown } | null)?.id;
    return typeof id === "string" ? id : undefined;
  } catch {
    return undefined;
  }
}

// A site that had not ended counts as failed. The record's time is the last thing known of it.
export function interruptedRecord(batch: PublishBatch): HistoryRecord {
  // Without a task list batchToRecord refuses it.
  if (!Array.isArray(batch.tasks)) return batchToRecord(batch);
  const tasks = batch.tasks.map((t) =>
    t.state === "success" || t.state === "failed"
      ? t
      : { ...t, state: "failed" as const, message: QUIT_WHILE_PUBLISHING, link: "" },
  );
  const times = [batch.createdAt, ...tasks.map((t) => t.finishedAt)].filter(
    (t): t is number => typeof t === "number" && Number.isFinite(t),
  );
  return batchToRecord({ ...batch, tasks }, times.length > 0 ? Math.max(...times) : Date.now());
}

// What an earlier run left unfinished, read before this run can start a batch of its own.
export function keptBatch(storage: Storage = window.localStorage): string | null {
  try {
    return storage.getItem(RUNNING_BATCH_KEY);
  } catch {
    return null;
  }
}

// Appends that batch, unless its record made it to the file. A failed append keeps it for the
// next start; a kept value that is no batch is dropped.
export async function recoverInterruptedBatch(
  raw: string | null,
  storage: Storage = window.localStorage,
): Promise<void> {
  if (!raw) return;
  let record: HistoryRecord;
  try {
    record = interruptedRecord(JSON.parse(raw) as PublishBatch);
  } catch (e) {
    console.error("上次没发完的那一批记不下来，已丢弃：", e);
    if (storage.getItem(RUNNING_BATCH_KEY) === raw) storage.removeItem(RUNNING_BATCH_KEY);
    return;
  }
  try {
    const read = await readHistory().catch(() => []);
    if (!read.some((r) => r.id === record.id)) await appendHistory(record);
    dropRunningBatch(record.id, storage);
  } catch (e) {
    console.error("上次没发完的那一批没记下来，下次再试：", e);
  }
}
