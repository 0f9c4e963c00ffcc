import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { Dispatch, ReactNode, SetStateAction } from "react";
import { readKeptCompose, writeKeptCompose } from "../bridge";
import { isBlankPost, keptValue, restoreKept, type HandOver } from "../compose/kept";
import { newPost } from "../compose/post";
import type { Post } from "../publish";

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
  // Clears the page for a new post and ends the kept one.
  startNewPost: () => void;
  // The batch went out everywhere: the kept post is done with.
  endKeptPost: (batchId: string) => void;
}

const ComposeContext = createContext<ComposeValue | null>(null);

// Holds the post being written while the user is on other pages, and keeps it on disk so that
// a quit, a crash or a restart brings it back. Edits are written `keepDelayMs` after the last
// one; a hand-over at once, since a crash mid-batch is what the kept copy is for.
export function ComposeProvider({ children, keepDelayMs = 400 }: { children: ReactNode; keepDelayMs?: number }) {
  const [post, setPost] = useState<Post>(() => newPost("note"));
  const [selection, setSelection] = useState<string[]>([]);
  const [topicsText, setTopicsText] = useState("");
  const [lastHandOver, setLastHandOver] = useState<HandOver | null>(null);
  const [restored, setRestored] = useState(false);
  const [goneFiles, setGoneFiles] = useState<string[]>([]);
  // Nothing is written before the kept post has been read: it would be lost.
  const [loaded, setLoaded] = useState(false);

  const current = useRef({ post, selection, topicsText, handOver: lastHandOver });
  current.current = { post, selection, topicsText, handOver: lastHandOver };
  const written = useRef("null");
  const endedBatch = useRef<string | null>(null);
  const lastHandOverSeen = useRef<HandOver | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelPending = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const write = useCallback((value: object | null) => {
    written.current = JSON.stringify(value);
    writeKeptCompose(value).catch((e) => console.error("保存正在写的内容失败：", e));
  }, []);

  useEffect(() => {
    let live = true;
    readKeptCompose()
      .then((answer) => {
        if (!live) return;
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
    const value = keptValue(state, lastHandOver !== null && endedBatch.current === lastHandOver.id);
    if (JSON.stringify(value) === written.current) return cancelPending();
    cancelPending();
    const handedOver = lastHandOver !== lastHandOverSeen.current;
    lastHandOverSeen.current = lastHandOver;
    if (handedOver || value === null) return write(value);
    timer.current = setTimeout(() => {
      timer.current = null;
      write(value);
    }, keepDelayMs);
  }, [loaded, post, selection, topicsText, lastHandOver, keepDelayMs, write]);

  useEffect(() => cancelPending, []);

  const endKeptPost = useCallback(
    (batchId: string) => {
      if (endedBatch.current === batchId) return;
      endedBatch.current = batchId;
      cancelPending();
      if (written.current !== "null") write(null);
    },
    [write],
  );

  const startNewPost = useCallback(() => {
    setPost((p) => newPost(p.kind));
    setTopicsText("");
    setGoneFiles([]);
    setRestored(false);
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
      restored,
      goneFiles,
      startNewPost,
      endKeptPost,
    }),
    [post, selection, topicsText, lastHandOver, restored, goneFiles, startNewPost, endKeptPost],
  );
  return <ComposeContext.Provider value={value}>{children}</ComposeContext.Provider>;
}

export function useCompose(): ComposeValue {
  const value = useContext(ComposeContext);
  if (!value) throw new Error("useCompose 必须在 ComposeProvider 内使用");
  return value;
}
