import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { cliRunner } from "../bridge";
import type { Post } from "../publish";
import {
  batchToRecord,
  mergeBatches,
  newBatch,
  patchTask,
  recordToBatch,
  type PublishBatch,
} from "../history/record";
import { runSites } from "../history/run";
import {
  appendHistory,
  clearHistoryFile,
  dropRunningBatch,
  keepRunningBatch,
  keptBatch,
  migrateLegacyHistory,
  readHistory,
  recoverInterruptedBatch,
} from "../history/store";

export const BATCH_BUSY = "上一批还在发，等它发完再发下一批";

export interface TasksValue {
  batches: PublishBatch[];
  running: PublishBatch | null;
  // `onStart` learns the batch id as soon as the batch exists.
  publish: (post: Post, sites: readonly string[], onStart?: (id: string) => void) => Promise<string>;
  reload: () => Promise<void>;
  clearHistory: () => void;
}

const TasksContext = createContext<TasksValue | null>(null);

export function TasksProvider({ children }: { children: ReactNode }) {
  const [batches, setBatches] = useState<PublishBatch[]>([]);
  const [runningId, setRunningId] = useState<string | null>(null);
  // Mirrors `batches` so an async step can read the list as it stands now.
  const batchesRef = useRef<PublishBatch[]>([]);
  const runningMark = useRef(false);
  const started = useRef(false);
  // Bumped by every clear: a read sent before it must not bring cleared batches back.
  const clears = useRef(0);

  const update = useCallback((fn: (list: PublishBatch[]) => PublishBatch[]) => {
    batchesRef.current = fn(batchesRef.current);
    setBatches(batchesRef.current);
  }, []);

  const reload = useCallback(async () => {
    const generation = clears.current;
    try {
      const read = (await readHistory()).map(recordToBatch);
      if (generation !== clears.current) return;
      update((list) => mergeBatches(list, read));
    } catch (e) {
      console.error("读发布记录失败：", e);
    }
  }, [update]);

  const clearHistory = useCallback(() => {
    clears.current += 1;
    dropRunningBatch();
    clearHistoryFile().catch((e) => console.error("清空发布记录失败：", e));
    update(() => []);
  }, [update]);

  const publish = useCallback(
    async (post: Post, sites: readonly string[], onStart?: (id: string) => void) => {
      // Tested and set with no await in between: two calls never both start.
      if (runningMark.current) throw new Error(BATCH_BUSY);
      runningMark.current = true;
      const now = Date.now();
      const id = String(now);
      // Gone from the list means the history was cleared meanwhile.
      const current = () => batchesRef.current.find((b) => b.id === id);
      const keep = () => {
        const batch = current();
        if (batch) keepRunningBatch(batch);
        else dropRunningBatch(id);
      };
      try {
        update((list) => [newBatch(id, now, post, sites), ...list]);
        setRunningId(id);
        keep();
        onStart?.(id);
        await runSites(cliRunner, post, sites, (site, patch) => {
          update((list) => patchTask(list, id, site, patch));
          if (patch.finishedAt !== undefined) keep();
        });
      } finally {
        runningMark.current = false;
        setRunningId(null);
      }
      // Not awaited: the batch has ended whatever the history file is doing. Until the line
      // is written the kept batch stays, so the next start appends it if this fails.
      const finished = current();
      if (finished) {
        appendHistory(batchToRecord(finished)).then(
          () => dropRunningBatch(id),
          (e) => console.error("写发布记录失败：", e),
        );
      }
      return id;
    },
    [update],
  );

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // Taken before a batch of this run can replace it.
    const interrupted = keptBatch();
    void migrateLegacyHistory()
      .then(() => recoverInterruptedBatch(interrupted))
      .then(reload);
  }, [reload]);

  const value = useMemo<TasksValue>(
    () => ({
      batches,
      // Looked up in the list, so clearing the history also hides it.
      running: runningId === null ? null : (batches.find((b) => b.id === runningId) ?? null),
      publish,
      reload,
      clearHistory,
    }),
    [batches, runningId, publish, reload, clearHistory],
  );

  return <TasksContext.Provider value={value}>{children}</TasksContext.Provider>;
}

export function useTasks(): TasksValue {
  const value = useContext(TasksContext);
  if (!value) throw new Error("useTasks 必须在 TasksProvider 内使用");
  return value;
}
