import { POST_KINDS, type PostKind } from "../data";
import type { Post } from "../publish";
import { fileBaseName, newPost } from "./post";

// The last successful hand-over: the batch it started and the post exactly as handed over.
export interface HandOver {
  id: string;
  draft: Post;
}

// What is kept on disk while a post is being written.
export interface ComposeState {
  post: Post;
  selection: string[];
  topicsText: string;
  handOver: HandOver | null;
}

export interface KeptValue extends ComposeState {
  version: 1;
  // Every picked file, so that the reader can say which are gone.
  files: string[];
}

export function isBlankPost(post: Post, topicsText: string): boolean {
  return (
    post.title === "" &&
    post.content === "" &&
    post.images.length === 0 &&
    post.video === "" &&
    topicsText.trim() === "" &&
    Object.values(post.extras).every((v) => v === "")
  );
}

// null when there is nothing worth keeping: a blank post with no batch that may need a re-send.
export function keptValue(state: ComposeState, handOverEnded: boolean): KeptValue | null {
  const { post, topicsText, handOver } = state;
  if (isBlankPost(post, topicsText) && (handOver === null || handOverEnded)) return null;
  return { version: 1, ...state, files: [...post.images, post.video].filter((f) => f !== "") };
}

const isString = (v: unknown): v is string => typeof v === "string";
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter(isString) : []);
const record = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

// A post read back leniently: whatever has the wrong type starts empty.
function readPost(v: unknown): Post | null {
  const o = record(v);
  const kind = POST_KINDS.find((k) => k.key === o.kind)?.key as PostKind | undefined;
  if (!kind) return null;
  const extras = Object.fromEntries(Object.entries(record(o.extras)).filter(([, x]) => isString(x))) as Record<string, string>;
  return {
    ...newPost(kind),
    title: isString(o.title) ? o.title : "",
    content: isString(o.content) ? o.content : "",
    images: strings(o.images),
    video: isString(o.video) ? o.video : "",
    topics: strings(o.topics),
    draftOnly: o.draftOnly === true,
    extras,
  };
}

export interface Restored extends ComposeState {
  // Base names of picked files that no longer exist; they were taken out of the post.
  gone: string[];
}

// The state to restore from what compose_read answered, or null when nothing usable is kept.
export function restoreKept(answer: unknown): Restored | null {
  const { value, missing } = record(answer);
  const kept = record(value);
  const post = readPost(kept.post);
  if (!post) return null;
  const missingFiles = new Set(strings(missing));
  const goneImages = post.images.filter((f) => missingFiles.has(f));
  const goneVideo = missingFiles.has(post.video) ? [post.video] : [];
  const h = record(kept.handOver);
  const draft = readPost(h.draft);
  return {
    post: {
      ...post,
      images: post.images.filter((f) => !missingFiles.has(f)),
      video: goneVideo.length > 0 ? "" : post.video,
    },
    selection: strings(kept.selection),
    topicsText: isString(kept.topicsText) ? kept.topicsText : "",
    handOver: isString(h.id) && draft ? { id: h.id, draft } : null,
    gone: [...goneImages, ...goneVideo].map(fileBaseName),
  };
}
