import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { Dispatch, ReactNode, SetStateAction } from "react";
import { COMPOSE_HELD_ELSEWHERE, errorText, readKeptCompose, writeKeptCompose } from "../bridge";
import {
  KEPT_POST_LIMIT,
  holdsPost,
  isBlankPost,
  keptPostBytes,
  keptValue,
  restoreKept,
  type HandOver,
} from "../compose/kept";
import { newPost } from "../compose/post";
import type { Post } from "../publish";
import { useOptionalTasks } from "./TasksProvider";

export type { HandOver } from "../compose/kept";

export interface ComposeValue {
  post: Post;
  setPost: Dispatch<SetStateAction<Post>>;
  selection: string[];
  setSelection: Dispatch<SetStateAction<string[]>>;
  topicsText: string;
  setTopicsText: Dispatch<SetStateAction<string>>;
  lastHandOver: HandOver | null;
  setLastHandOver: Dispatch<SetStateAction<HandOver | null>>;
  // The post on the page was brought back from an earlier run of the program.
  restored: boolean;
  // Base names of restored files that no longer exist (taken out of the post).
  goneFiles: string[];
  // Said where the user types: why what they write now is not, or not all, kept.
  keepNote: string;
  // Clears the page for a new post and ends the kept one.
  startNewPost: () => void;
  // The batch went out everywhere: the kept post is done with, if the page still holds it.
  endKeptPost: (batchId: string) => void;
}

export const HELD_ELSEWHERE_NOTE =
  "另一个正在运行的 Vantaro 保管着它没写完的内容，这里从空白开始；这个窗口写的内容不会在重启后找回。";
export const OUTDATED_NOTE = "这是较早保存的一份：之后改的内容太长，没能保存下来。";
export const tooLargeNote = (bytes: number) =>
  `内容有 ${(bytes / (1 << 20)).toFixed(1)} MB，超过 ${KEPT_POST_LIMIT >> 20} MB：退出或崩溃后不能找回，请先留一份。`;

const ComposeContext = createContext<ComposeValue | null>(null);

// Holds the post being written while the user is on other pages, and keeps it on disk so that
// a quit, a crash or a restart brings it back. Edits are written `keepDelayMs` after the last
// one, and at once when the page is hidden or goes; a hand-over at once, since a crash mid-batch
// is what the kept copy is for.
export function ComposeProvider({ children, keepDelayMs = 400 }: { children: ReactNode; keepDelayMs?: number }) {
  const tasks = useOptionalTasks();
  const [post, setPost] = useState<Post>(() => newPost("note"));
  const [selection, setSelection] = useState<string[]>([]);
  const [topicsText, setTopicsText] = useState("");
  const [lastHandOver, setLastHandOver] = useState<HandOver | null>(null);
  const [restored, setRestored] = useState(false);
  const [outdated, setOutdated] = useState(false);
  const [goneFiles, setGoneFiles] = useState<string[]>([]);
  // Another instance keeps its own post in the data folder: this page keeps nothing.
  const [heldElsewhere, setHeldElsewhere] = useState(false);
  const [endedBatch, setEndedBatch] = useState<string | null>(null);
  // Nothing is written before the kept post has been read: it would be lost.
  const [loaded, setLoaded] = useState(false);

  const current = useRef({ post, selection, topicsText, handOver: lastHandOver });
  current.current = { post, selection, topicsText, handOver: lastHandOver };
  const written = useRef("null");
  const revision = useRef(0);
  const keeping = useRef(true);
  const lastHandOverSeen = useRef<HandOver | null>(null);
  const endedSeen = useRef<string | null>(null);
  const timer = useRef<{ id: ReturnType<typeof setTimeout>; value: object } | null>(null);

  const cancelPending = () => {
    if (timer.current !== null) clearTimeout(timer.current.id);
    timer.current = null;
  };
  const write = useCallback((value: object | null) => {
    if (!keeping.current) return;
    written.current = JSON.stringify(value);
    revision.current += 1;
    writeKeptCompose(value, revision.current).catch((e) => {
      if (errorText(e) === COMPOSE_HELD_ELSEWHERE) {
        keeping.current = false;
        setHeldElsewhere(true);
      }
      console.error("保存正在写的内容失败：", e);
    });
  }, []);

  useEffect(() => {
    let live = true;
    readKeptCompose()
      .then((answer) => {
        if (!live) return;
        if ((answer as { heldElsewhere?: unknown } | null)?.heldElsewhere === true) {
          keeping.current = false;
          setHeldElsewhere(true);
          return;
        }
        const back = restoreKept(answer);
        const now = current.current;
        // What the user typed meanwhile wins over the kept copy.
        const untouched = isBlankPost(now.post, now.topicsText) && now.selection.length === 0 && now.handOver === null;
        if (back && untouched) {
          setPost(back.post);
          setSelection(back.selection);
          setTopicsText(back.topicsText);
          setLastHandOver(back.handOver);
          lastHandOverSeen.current = back.handOver;
          setGoneFiles(back.gone);
          setOutdated(back.outdated);
          // A batch kept alone (its post since cleared) brings back its progress, not a post.
          setRestored(!isBlankPost(back.post, back.topicsText));
          written.current = JSON.stringify(answer && (answer as { value?: unknown }).value);
        }
      })
      .catch((e) => console.error("读上次没写完的内容失败：", e))
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!loaded) return;
    const state = { post, selection, topicsText, handOver: lastHandOver };
    const value = keptValue(state, lastHandOver !== null && endedBatch === lastHandOver.id);
    if (JSON.stringify(value) === written.current) return cancelPending();
    cancelPending();
    const handedOver = lastHandOver !== lastHandOverSeen.current || endedBatch !== endedSeen.current;
    lastHandOverSeen.current = lastHandOver;
    endedSeen.current = endedBatch;
    if (handedOver || value === null) return write(value);
    timer.current = {
      value,
      id: setTimeout(() => {
        timer.current = null;
        write(value);
      }, keepDelayMs),
    };
  }, [loaded, post, selection, topicsText, lastHandOver, endedBatch, keepDelayMs, write]);

  // A page hidden, reloaded or replaced may not run again: what waits is written now.
  useEffect(() => {
    const flush = () => {
      const pending = timer.current;
      if (pending === null) return;
      cancelPending();
      write(pending.value);
    };
    const hidden = () => document.visibilityState === "hidden" && flush();
    window.addEventListener("pagehide", flush);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("pagehide", flush);
      document.removeEventListener("visibilitychange", hidden);
      cancelPending();
    };
  }, [write]);

  // The copy goes once the page holds only the post that went out (the native side removes it
  // only if no other page, and no later write of this one, has replaced it meanwhile); a new
  // post on the page stays kept, without the hand-over.
  const endKeptPost = useCallback((batchId: string) => {
    if (current.current.handOver?.id === batchId) setEndedBatch(batchId);
  }, []);

  // A batch that went out everywhere ends the kept copy of its post, whichever page was shown
  // and whether or not the history was cleared meanwhile.
  const handOverId = lastHandOver?.id;
  const done = useMemo(() => {
    if (!tasks || handOverId === undefined || tasks.running?.id === handOverId) return null;
    const batch =
      (tasks.ended?.id === handOverId ? tasks.ended : null) ?? tasks.batches.find((b) => b.id === handOverId) ?? null;
    return batch && batch.tasks.length > 0 && batch.tasks.every((t) => t.state === "success") ? batch.id : null;
  }, [tasks, handOverId]);
  useEffect(() => {
    if (done !== null && endedBatch !== done) endKeptPost(done);
  }, [done, endedBatch, endKeptPost]);

  // The earlier page's batch still sending, or its post ended: nothing here is left unfinished.
  const runningHere = tasks?.running != null && tasks.running.id === handOverId;
  const shownRestored = restored && !runningHere && !(done !== null && holdsPost(post, topicsText, lastHandOver!.draft));

  const bytes = useMemo(() => keptPostBytes(post, topicsText), [post, topicsText]);
  const keepNote = heldElsewhere
    ? HELD_ELSEWHERE_NOTE
    : bytes > KEPT_POST_LIMIT
      ? tooLargeNote(bytes)
      : restored && outdated
        ? OUTDATED_NOTE
        : "";

  const startNewPost = useCallback(() => {
    setPost((p) => newPost(p.kind));
    setTopicsText("");
    setGoneFiles([]);
    setRestored(false);
    setOutdated(false);
  }, []);

  const value = useMemo<ComposeValue>(
    () => ({
      post,
      setPost,
      selection,
      setSelection,
      topicsText,
      setTopicsText,
      lastHandOver,
      setLastHandOver,
      restored: shownRestored,
      goneFiles,
      keepNote,
      startNewPost,
      endKeptPost,
    }),
    [post, selection, topicsText, lastHandOver, shownRestored, goneFiles, keepNote, startNewPost, endKeptPost],
  );
  return <ComposeContext.Provider value={value}>{children}</ComposeContext.Provider>;
}

export function useCompose(): ComposeValue {
  const value = useContext(ComposeContext);
  if (!value) throw new Error("useCompose 必须在 ComposeProvider 内使用");
  return value;
}
