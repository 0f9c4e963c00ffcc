import { callCommand, type RunOutput } from "../bridge";
import { interpretRun, type SiteOutcome } from "../publish";
import { DRAFT_NOT_SUPPORTED, HISTORY_LIMIT, batchToRecord, historyLine, parseHistory } from "./record";
import type { HistoryRecord, PublishBatch } from "./record";
import { cannotSaveDraft, outcomeState } from "./run";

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

// With the batch's id the native side also lets go of that batch's running record once the
// line is in the file; a record already there is not written twice.
export async function appendHistory(record: HistoryRecord, batch?: string): Promise<void> {
  pending = null;
  await callCommand("history_append", batch === undefined ? { line: historyLine(record) } : { line: historyLine(record), batch });
}

export async function clearHistoryFile(): Promise<void> {
  pending = null;
  await callCommand("history_clear");
}

// Moves the old local-storage history into the file, oldest first. What is appended leaves
// the item at once, so a failed append resumes where it stopped and nothing is written twice;
// an element that cannot be converted is skipped.
// `current` turns false once the history is cleared: what the clear emptied is not brought back.
export async function migrateLegacyHistory(
  storage: Storage = window.localStorage,
  current: () => boolean = () => true,
): Promise<void> {
  try {
    const raw = storage.getItem(LEGACY_HISTORY_KEY);
    if (!raw) return;
    const value: unknown = JSON.parse(raw);
    if (Array.isArray(value)) {
      const left = [...value];
      while (left.length > 0) {
        const record = legacyRecord(left[left.length - 1]);
        if (!current()) return;
        if (record) await appendHistory(record);
        // The clear took the item too; what is left of it was cleared with it.
        if (!current()) return;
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

// The site under way when the batch was cut short: it may have been sent.
export const QUIT_WHILE_PUBLISHING =
  "发布途中Vantaro退出了，没等到这个平台的结果：重发前先到平台上看看发出去没有";
// Sites after it: nothing was handed to the platform.
export const NOT_STARTED = "Vantaro 在发布途中被中断，这个平台还没开始发送";

const finite = (t: unknown): t is number => typeof t === "number" && Number.isFinite(t);

// A batch cut short, by what is known of each site; the record's time is the last thing known.
function cutShortRecord(batch: PublishBatch, outcome: (task: PublishBatch["tasks"][number]) => SiteOutcome & { at?: number }) {
  // Without a task list batchToRecord refuses it.
  if (!Array.isArray(batch.tasks)) return batchToRecord(batch);
  const times: number[] = finite(batch.createdAt) ? [batch.createdAt] : [];
  const tasks = batch.tasks.map((t) => {
    const o = outcome(t);
    if (finite(o.at)) times.push(o.at);
    return { ...t, state: outcomeState(o), message: o.message, link: o.link };
  });
  return batchToRecord({ ...batch, tasks }, times.length > 0 ? Math.max(...times) : Date.now());
}

function notSent(batch: PublishBatch, site: string): SiteOutcome {
  if (batch.draft === true && cannotSaveDraft(site, batch.kind)) return { ok: false, message: DRAFT_NOT_SUPPORTED, link: "" };
  return { ok: false, message: NOT_STARTED, link: "" };
}

// The running batch an older version kept in local storage, as of its last finished site.
export const RUNNING_BATCH_KEY = "vantaro.running.v1";

export function interruptedRecord(batch: PublishBatch): HistoryRecord {
  return cutShortRecord(batch, (t) => {
    if (t.state === "success" || t.state === "failed" || t.state === "skipped") {
      return { ok: t.state === "success", message: t.message, link: t.link, at: t.finishedAt };
    }
    if (t.state === "running") return { ok: false, message: QUIT_WHILE_PUBLISHING, link: "" };
    return notSent(batch, t.site);
  });
}

// Read once at start-up, then removed: a batch an older version left is appended unless its
// record made it to the file (the native side writes no id twice). A failed append keeps it
// for the next start; a kept value that is no batch is dropped.
export async function recoverLegacyRunningBatch(
  storage: Storage = window.localStorage,
  current: () => boolean = () => true,
): Promise<void> {
  let raw: string | null;
  try {
    raw = storage.getItem(RUNNING_BATCH_KEY);
  } catch {
    return;
  }
  if (!raw) return;
  let record: HistoryRecord;
  try {
    record = interruptedRecord(JSON.parse(raw) as PublishBatch);
  } catch (e) {
    console.error("上次没发完的那一批记不下来，已丢弃：", e);
    storage.removeItem(RUNNING_BATCH_KEY);
    return;
  }
  try {
    if (!current()) return;
    await appendHistory(record);
    storage.removeItem(RUNNING_BATCH_KEY);
  } catch (e) {
    console.error("上次没发完的那一批没记下来，下次再试：", e);
  }
}

// Forgets what older versions kept in local storage: a clear empties it too.
export function clearLegacyStorage(storage: Storage = window.localStorage) {
  try {
    storage.removeItem(LEGACY_HISTORY_KEY);
    storage.removeItem(RUNNING_BATCH_KEY);
  } catch (e) {
    console.error("清空发布记录失败：", e);
  }
}

// What the native side keeps of a site of a running batch.
export interface StoredSite {
  started?: boolean;
  ended?: number;
  run?: RunOutput;
  error?: string;
  // Failed by the page before any run.
  outcome?: { ok: boolean; message: string };
}

export interface StoredBatch {
  batch: PublishBatch;
  sites: Record<string, StoredSite>;
}

// Starts the native record of a batch: from now on its runs' answers are kept with it.
export async function beginBatch(batch: PublishBatch): Promise<void> {
  await callCommand("batch_begin", { batch });
}

// A site the page failed before any run: its reason goes into the batch's record.
export async function siteFailed(id: string, site: string, message: string): Promise<void> {
  await callCommand("batch_site_failed", { batch: { id, site }, message });
}

export async function dropBatch(id: string): Promise<void> {
  await callCommand("batch_drop", { id });
}

function isRunOutput(v: unknown): v is RunOutput {
  if (typeof v !== "object" || v === null) return false;
  const o = v as Record<string, unknown>;
  return typeof o.stdout === "string" && typeof o.stderr === "string" && typeof o.code === "number";
}

function storedSite(stored: StoredBatch, site: string): StoredSite | undefined {
  const sites = typeof stored.sites === "object" && stored.sites !== null ? stored.sites : {};
  return Object.prototype.hasOwnProperty.call(sites, site) ? sites[site] : undefined;
}

// What a stored site answered, read as the page reads a run; nothing while none has.
function storedAnswer(batch: PublishBatch, s: StoredSite | undefined): (SiteOutcome & { at?: number }) | undefined {
  const at = s?.ended;
  if (isRunOutput(s?.run)) return { ...interpretRun(s.run, { draftOnly: batch.draft === true }), at };
  if (typeof s?.error === "string") return { ok: false, message: s.error, link: "", at };
  if (typeof s?.outcome?.message === "string") return { ok: false, message: s.outcome.message, link: "", at };
  return undefined;
}

// A batch whose owner went away, recorded by what its runs answered: an answer is read as the
// page reads it, a run without one was under way, a site never started was not sent.
export function recoveredRecord(stored: StoredBatch): HistoryRecord {
  const { batch } = stored;
  return cutShortRecord(batch, (t) => {
    const s = storedSite(stored, t.site);
    const answer = storedAnswer(batch, s);
    if (answer) return answer;
    if (s?.started === true) return { ok: false, message: QUIT_WHILE_PUBLISHING, link: "" };
    return notSent(batch, t.site);
  });
}

// A batch an earlier page of this window still runs, as far as its runs have answered.
export function runningBatch(stored: StoredBatch): PublishBatch {
  const { batch } = stored;
  const tasks = (Array.isArray(batch.tasks) ? batch.tasks : []).map((t) => {
    const s = storedSite(stored, t.site);
    const o = storedAnswer(batch, s);
    if (o) return { ...t, state: outcomeState(o), message: o.message, link: o.link, finishedAt: o.at };
    if (s?.started === true) return { ...t, state: "running" as const };
    return { ...t, state: "waiting" as const };
  });
  return { ...batch, tasks };
}

export interface Recovered {
  // How many batches still wait for a run of an earlier page to end.
  pending: number;
  // Those batches as they stand.
  running: PublishBatch[];
  // How many records were appended by this call.
  appended: number;
}

// Appends every batch whose owner has gone (an ended process, a page reloaded or navigated
// away); each goes from the native side once its line is written. A failed append leaves it
// for the next read. Reads only the batch records, never the history.
export async function recoverBatches(current: () => boolean = () => true): Promise<Recovered> {
  const answer = await callCommand<{ records?: StoredBatch[]; pending?: number; running?: StoredBatch[] }>("batch_orphans");
  const records = Array.isArray(answer?.records) ? answer.records : [];
  let appended = 0;
  for (const stored of records) {
    if (!current()) break;
    const id = typeof stored?.batch?.id === "string" ? stored.batch.id : "";
    let record: HistoryRecord;
    try {
      record = recoveredRecord(stored);
    } catch (e) {
      console.error("上次没发完的那一批记不下来，已丢弃：", e);
      if (id) await dropBatch(id).catch(() => {});
      continue;
    }
    try {
      await appendHistory(record, id);
      appended += 1;
    } catch (e) {
      console.error("上次没发完的那一批没记下来，下次再试：", e);
    }
  }
  const running: PublishBatch[] = [];
  for (const stored of Array.isArray(answer?.running) ? answer.running : []) {
    if (typeof stored?.batch?.id === "string" && Array.isArray(stored.batch.tasks)) running.push(runningBatch(stored));
  }
  return { pending: typeof answer?.pending === "number" ? answer.pending : 0, running, appended };
}
