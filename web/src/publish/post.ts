import type { PostKind } from "../data";

export interface Post {
  kind: PostKind;
  title: string;
  content: string;
  images: string[];
  video: string;
  topics: string[];
  draftOnly: boolean;
  // Keyed by site, ".", extra name, e.g. "bilibili.tid".
  extras: Record<string, string>;
}
