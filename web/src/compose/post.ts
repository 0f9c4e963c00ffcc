import type { PostKind } from "../data";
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

export const IMAGE_FILTERS = [{ name: "图片", extensions: ["jpg", "jpeg", "png", "gif", "webp"] }];
export const VIDEO_FILTERS = [{ name: "视频", extensions: ["mp4", "mov", "mkv", "avi"] }];

// The CLI takes several files as one comma-separated argument, so a name holding an ASCII
// comma would reach it as two files that do not exist.
export const COMMA_IN_PATH =
  "文件路径里有英文逗号（,），发布组件会把它拆成两个文件：请把文件或它所在的文件夹改个名字再选";

export function pathsWithComma(paths: readonly string[]): string[] {
  return paths.filter((p) => p.includes(","));
}
