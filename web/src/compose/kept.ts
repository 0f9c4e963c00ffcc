import { POST_KINDS, type PostKind } from "../data";
import type { Post } from "../publish";
import { fileBaseName, newPost } from "./post";
import { parseTopics } from "./topics";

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
  // Every picked file, the hand-over's among them, so that the reader can say which are gone.
  files: string[];
}

// The native side keeps at most 4 MiB; with the hand-over's copy a post may take up twice its
// own size, so a post is kept whole up to half of that.
export const KEPT_POST_LIMIT = 2 << 20;

// The UTF-8 size of the post's part of what is kept.
export function keptPostBytes(post: Post, topicsText: string): number {
  return new TextEncoder().encode(JSON.stringify(post) + JSON.stringify(topicsText)).length;
}

const postFiles = (post: Post): string[] => [...post.images, post.video].filter((f) => f !== "");

// The page holds exactly the post that was handed over (its kind, text, files, topics and extras).
export function holdsPost(post: Post, topicsText: string, draft: Post): boolean {
  const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);
  const extras = (p: Post) => Object.entries(p.extras).filter(([, v]) => v !== "");
  const a = extras(post);
  const b = extras(draft);
  return (
    post.kind === draft.kind &&
    post.title === draft.title &&
    post.content === draft.content &&
    post.video === draft.video &&
    same(post.images, draft.images) &&
    same(parseTopics(topicsText), draft.topics) &&
    a.length === b.length &&
    a.every(([k, v]) => draft.extras[k] === v)
  );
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
// A hand-over whose batch went out everywhere is no longer kept, nor is its post while the page
// still holds it unchanged.
export function keptValue(state: ComposeState, handOverEnded: boolean): KeptValue | null {
  const { post, topicsText } = state;
  if (handOverEnded && state.handOver && holdsPost(post, topicsText, state.handOver.draft)) return null;
  const handOver = handOverEnded ? null : state.handOver;
  if (isBlankPost(post, topicsText) && handOver === null) return null;
  const files = [...new Set([...postFiles(post), ...(handOver ? postFiles(handOver.draft) : [])])];
  return { version: 1, ...state, handOver, files };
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
  // Base names of picked files that no longer exist; they were taken out of the post and of the
  // hand-over's post alike.
  gone: string[];
  // A later version of the post could not be kept (past the bound): this copy is older.
  outdated: boolean;
}

// The post without the picked files that no longer exist.
function withoutGone(post: Post, missing: ReadonlySet<string>): Post {
  return { ...post, images: post.images.filter((f) => !missing.has(f)), video: missing.has(post.video) ? "" : post.video };
}

// The state to restore from what compose_read answered, or null when nothing usable is kept.
export function restoreKept(answer: unknown): Restored | null {
  const { value, missing } = record(answer);
  const kept = record(value);
  const post = readPost(kept.post);
  if (!post) return null;
  const missingFiles = new Set(strings(missing));
  const h = record(kept.handOver);
  const draft = readPost(h.draft);
  const handOver = isString(h.id) && draft ? { id: h.id, draft: withoutGone(draft, missingFiles) } : null;
  const named = [...postFiles(post), ...(draft ? postFiles(draft) : [])].filter((f) => missingFiles.has(f));
  return {
    post: withoutGone(post, missingFiles),
    selection: strings(kept.selection),
    topicsText: isString(kept.topicsText) ? kept.topicsText : "",
    handOver,
    gone: [...new Set(named)].map(fileBaseName),
    outdated: kept.outdated === true,
  };
}
