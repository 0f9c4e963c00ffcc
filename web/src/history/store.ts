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
