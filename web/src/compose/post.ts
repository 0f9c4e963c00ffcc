import type { PostKind } from "../data";
import { cutText } from "../history/record";
import type { Post } from "../publish";

export function newPost(kind: PostKind = "note"): Post {
  return {
    kind,
    title: "",
    content: "",
    images: [],
    video: "",
    topics: [],
    draftOnly: false,
    extras: {},
  };
}

export function fileBaseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export const MAX_IMAGES = 9;
export const NOTE_TITLE_LIMIT = 20;
export const TITLE_LIMIT = 100;

export const titleLimit = (kind: PostKind) => (kind === "note" ? NOTE_TITLE_LIMIT : TITLE_LIMIT);

const isHigh = (c: string | undefined) => c !== undefined && /[\uD800-\uDBFF]/.test(c);
const isLow = (c: string | undefined) => c !== undefined && /[\uDC00-\uDFFF]/.test(c);

// The entry limits typing only: a longer text typed under another kind stays, and deleting from
// it is always allowed. What was there before stays; of what was typed or pasted (between the
// start and the end both texts share) only what does not fit is dropped, never half a character.
export function limitTitle(next: string, previous: string, limit: number): string {
  if (next.length <= limit || next.length <= previous.length) return next;
  if (previous.length > limit) return previous;
  let start = 0;
  while (start < previous.length && previous[start] === next[start]) start++;
  if (start > 0 && isHigh(next[start - 1])) start--;
  let end = 0;
  while (end < previous.length - start && previous[previous.length - 1 - end] === next[next.length - 1 - end]) end++;
  if (end > 0 && isLow(next[next.length - end])) end--;
  const room = Math.max(0, limit - start - end);
  return next.slice(0, start) + cutText(next.slice(start, next.length - end), room) + next.slice(next.length - end);
}

export const IMAGE_FILTERS = [{ name: "图片", extensions: ["jpg", "jpeg", "png", "gif", "webp"] }];
export const VIDEO_FILTERS = [{ name: "视频", extensions: ["mp4", "mov", "mkv", "avi"] }];

// The CLI takes several files as one comma-separated argument, so a name holding an ASCII
// comma would reach it as two files that do not exist.
export const COMMA_IN_PATH =
  "文件路径里有英文逗号（,），发布组件会把它拆成两个文件：请把文件或它所在的文件夹改个名字再选";

export function pathsWithComma(paths: readonly string[]): string[] {
  return paths.filter((p) => p.includes(","));
}
