import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { cliRunner, runCli, type CliRunner } from "../bridge";
import type { Post } from "../publish";
import {
  batchToRecord,
  mergeBatches,
  newBatch,
  newBatchId,
  patchTask,
  recordToBatch,
  type PublishBatch,
  type PublishTask,
} from "../history/record";
import { runSites } from "../history/run";
import {
  appendHistory,
  beginBatch,
  clearHistoryFile,
  clearLegacyStorage,
  dropBatch,
  migrateLegacyHistory,
  readHistory,
  recoverBatches,
  recoverLegacyRunningBatch,
  siteFailed,
} from "../history/store";

export const BATCH_BUSY = "上一批还在发，等它发完再发下一批";
// Why the page holds its buttons while its window's earlier page still sends a batch.
export const HELD_FOR_EARLIER_PAGE = "页面重新载入前开始的这一批还在发，等它发完才能发下一批";

// How soon a read looks again for a batch of an earlier page whose run has not ended yet.
export const PENDING_RETRY_MS = 2000;

export interface TasksValue {
  batches: PublishBatch[];
  // This page's batch under way, or its window's earlier page's.
  running: PublishBatch | null;
  // Set while the batch under way is an earlier page's: why nothing can be sent now.
  heldReason: string;
  // The last batch this page saw end (its own or an earlier page's), kept through a clear.
  ended: PublishBatch | null;
  // `onStart` learns the batch id as soon as the batch exists.
  publish: (post: Post, sites: readonly string[], onStart?: (id: string) => void) => Promise<string>;
  reload: () => Promise<void>;
  clearHistory: () => void;
}

const TasksContext = createContext<TasksValue | null>(null);

// Runs tagged with the batch and the site under way, so each answer is kept with the batch.
// `ran` tells whether the site under way has started a run at all.
function batchRunner(
  id: string,
  tagged: () => boolean,
): { runner: CliRunner; siteStarts: (site: string) => void; ran: () => boolean } {
  let site = "";
  let ran = false;
  return {
    runner: {
      writeTempText: cliRunner.writeTempText,
      run: (args) => {
        ran = true;
        return tagged() ? runCli(args, { id, site }) : cliRunner.run(args);
      },
    },
    siteStarts: (s) => {
      site = s;
      ran = false;
    },
    ran: () => ran,
  };
}

export function TasksProvider({ children }: { children: ReactNode }) {
  const [batches, setBatches] = useState<PublishBatch[]>([]);
  // Kept apart from the list: a clear empties the list, while the batch still runs and shows.
  const [running, setRunning] = useState<PublishBatch | null>(null);
  // A batch of this window's earlier page, still sending.
  const [adopted, setAdopted] = useState<PublishBatch | null>(null);
  const adoptedRef = useRef<PublishBatch | null>(null);
  const [ended, setEnded] = useState<PublishBatch | null>(null);
  // Mirrors `batches` so an async step can read the list as it stands now.
  const batchesRef = useRef<PublishBatch[]>([]);
  const runningMark = useRef(false);
  const started = useRef(false);
  // Bumped by every clear: a read, move or recovery sent before it must not bring cleared batches back.
  const clears = useRef(0);
  const retry = useRef<ReturnType<typeof setTimeout> | null>(null);
  const unmounted = useRef(false);

  const update = useCallback((fn: (list: PublishBatch[]) => PublishBatch[]) => {
    batchesRef.current = fn(batchesRef.current);
    setBatches(batchesRef.current);
  }, []);

  const readList = useCallback(
    async (current: () => boolean) => {
      try {
        const read = (await readHistory()).map(recordToBatch);
        if (!current()) return;
        update((list) => mergeBatches(list, read));
      } catch (e) {
        console.error("读发布记录失败：", e);
      }
    },
    [update],
  );

  // Asks for the batch records only; the history is read again only when one was recorded.
  // The earlier page's batch, once ended, is shown with its result as if this page had run it.
  const recover = useCallback(
    async (current: () => boolean, readAnyway: boolean): Promise<number> => {
      let found = { appended: 0, pending: 0, running: [] as PublishBatch[] };
      try {
        found = await recoverBatches(current);
      } catch (e) {
        console.error("上次没发完的那一批没记下来，下次再试：", e);
      }
      if (unmounted.current) return 0;
      const was = adoptedRef.current;
      const now = found.running[0] ?? null;
      adoptedRef.current = now;
      setAdopted(now);
      const gone = was !== null && now?.id !== was.id ? was : null;
      if (readAnyway || found.appended > 0 || gone) await readList(current);
      if (gone) setEnded(batchesRef.current.find((b) => b.id === gone.id) ?? null);
      return found.pending;
    },
    [readList],
  );

  const watch = useCallback(() => {
    if (retry.current !== null || unmounted.current) return;
    const generation = clears.current;
    retry.current = setTimeout(() => {
      retry.current = null;
      void recover(() => generation === clears.current, false).then((pending) => {
        if (pending > 0) watch();
      });
    }, PENDING_RETRY_MS);
  }, [recover]);

  const reload = useCallback(async (): Promise<void> => {
    const generation = clears.current;
    // A batch of an earlier page is recorded once its last run has answered.
    const pending = await recover(() => generation === clears.current, true);
    if (pending > 0) watch();
  }, [recover, watch]);

  const clearHistory = useCallback(() => {
    clears.current += 1;
    clearLegacyStorage();
    clearHistoryFile().catch((e) => console.error("清空发布记录失败：", e));
    update(() => []);
  }, [update]);

  const publish = useCallback(
    async (post: Post, sites: readonly string[], onStart?: (id: string) => void) => {
      // Tested and set with no await in between: two calls never both start.
      if (runningMark.current || adoptedRef.current) throw new Error(BATCH_BUSY);
      runningMark.current = true;
      const now = Date.now();
      const id = newBatchId(now);
      const generation = clears.current;
      let batch = newBatch(id, now, post, sites);
      let tagged = false;
      const { runner, siteStarts, ran } = batchRunner(id, () => tagged);
      const patch = (site: string, change: Partial<PublishTask>) => {
        batch = patchTask([batch], id, site, change)[0];
        setRunning(batch);
        update((list) => patchTask(list, id, site, change));
      };
      try {
        update((list) => [batch, ...list]);
        setRunning(batch);
        onStart?.(id);
        try {
          await beginBatch(batch);
          tagged = true;
        } catch (e) {
          // The batch still goes out; only a cut-short batch would then go unrecorded.
          console.error("记不下正在发的这一批：", e);
        }
        await runSites(runner, post, sites, (site, change) => {
          if (change.state === "running") siteStarts(site);
          // Failed here before any run (a schedule gone stale): the record keeps this reason.
          if (change.state === "failed" && tagged && !ran()) {
            siteFailed(id, site, change.message ?? "").catch((e) => console.error("记不下正在发的这一批：", e));
          }
          patch(site, change);
        });
      } finally {
        runningMark.current = false;
        setRunning(null);
        setEnded(batch);
      }
      // Not awaited: the batch has ended whatever the history file is doing. Until the line is
      // written the native record stays, so a later read or start appends it if this fails.
      // A clear meanwhile means nothing is appended, and the record goes.
      if (generation === clears.current) {
        appendHistory(batchToRecord(batch), tagged ? id : undefined).catch((e) => console.error("写发布记录失败：", e));
      } else if (tagged) {
        dropBatch(id).catch((e) => console.error("写发布记录失败：", e));
      }
      return id;
    },
    [update],
  );

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const generation = clears.current;
    const current = () => generation === clears.current;
    void migrateLegacyHistory(window.localStorage, current)
      .then(() => recoverLegacyRunningBatch(window.localStorage, current))
      .then(reload);
  }, [reload]);

  useEffect(() => {
    unmounted.current = false;
    return () => {
      unmounted.current = true;
      if (retry.current !== null) clearTimeout(retry.current);
      retry.current = null;
    };
  }, []);

  const value = useMemo<TasksValue>(
    () => ({
      batches,
      running: running ?? adopted,
      heldReason: running === null && adopted !== null ? HELD_FOR_EARLIER_PAGE : "",
      ended,
      publish,
      reload,
      clearHistory,
    }),
    [batches, running, adopted, ended, publish, reload, clearHistory],
  );

  return <TasksContext.Provider value={value}>{children}</TasksContext.Provider>;
}

export function useTasks(): TasksValue {
  const value = useContext(TasksContext);
  if (!value) throw new Error("useTasks 必须在 TasksProvider 内使用");
  return value;
}

// Outside a TasksProvider (a page shown on its own) there are no batches to watch.
export function useOptionalTasks(): TasksValue | null {
  return useContext(TasksContext);
}
