import { createContext, useContext, useMemo, useState } from "react";
import type { Dispatch, ReactNode, SetStateAction } from "react";
import { newPost } from "../compose/post";
import type { Post } from "../publish";

// The last successful hand-over: the batch it started and the post exactly as handed over.
export interface HandOver {
  id: string;
  draft: Post;
}

export interface ComposeValue {
  post: Post;
  setPost: Dispatch<SetStateAction<Post>>;
  selection: string[];
  setSelection: Dispatch<SetStateAction<string[]>>;
  topicsText: string;
  setTopicsText: Dispatch<SetStateAction<string>>;
  lastHandOver: HandOver | null;
  setLastHandOver: Dispatch<SetStateAction<HandOver | null>>;
}

const ComposeContext = createContext<ComposeValue | null>(null);

// Holds the post being written while the user is on other pages, for the life of the page.
export function ComposeProvider({ children }: { children: ReactNode }) {
  const [post, setPost] = useState<Post>(() => newPost("note"));
  const [selection, setSelection] = useState<string[]>([]);
  const [topicsText, setTopicsText] = useState("");
  const [lastHandOver, setLastHandOver] = useState<HandOver | null>(null);
  const value = useMemo<ComposeValue>(
    () => ({ post, setPost, selection, setSelection, topicsText, setTopicsText, lastHandOver, setLastHandOver }),
    [post, selection, topicsText, lastHandOver],
  );
  return <ComposeContext.Provider value={value}>{children}</ComposeContext.Provider>;
}

export function useCompose(): ComposeValue {
  const value = useContext(ComposeContext);
  if (!value) throw new Error("useCompose 必须在 ComposeProvider 内使用");
  return value;
}
