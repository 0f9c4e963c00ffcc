import { extraKey, extraLabel, findCapability, platformName, type FieldRole } from "../data";
import type { Post } from "../publish";
import { pathsWithComma } from "./post";

export const SCHEDULE_MIN_HOURS = 2;
export const SCHEDULE_MAX_DAYS = 14;
const SCHEDULE_MIN_MS = SCHEDULE_MIN_HOURS * 3_600_000;
const SCHEDULE_MAX_MS = SCHEDULE_MAX_DAYS * 86_400_000;

const ROLE_LABELS: Record<FieldRole, string> = {
  title: "标题",
  body: "正文",
  images: "配图",
  video: "视频文件",
  topics: "话题",
};

function roleMissing(role: FieldRole, post: Post): boolean {
  switch (role) {
    case "title":
      return post.title.trim() === "";
    case "body":
      return post.content.trim() === "";
    case "images":
      return post.images.length === 0;
    case "video":
      return post.video === "";
    case "topics":
      return post.topics.length === 0;
  }
}

// The CLI splits a file list at ASCII commas, so such a path would reach it as other files.
const COMMA_LACKS: Partial<Record<FieldRole, [string, (post: Post) => string[]]>> = {
  images: ["路径里没有英文逗号（,）的配图", (post) => post.images],
  video: ["路径里没有英文逗号（,）的视频文件", (post) => [post.video]],
};

// Empty when the schedule (Unix seconds as text) is acceptable.
export function checkSchedule(value: string, now: number = Date.now()): string {
  const trimmed = value.trim();
  const seconds = trimmed === "" ? 0 : Number(trimmed);
  if (!Number.isFinite(seconds) || seconds <= 0) return "一个合法的发布时间";
  const at = seconds * 1000;
  if (at < now + SCHEDULE_MIN_MS) return `一个 ${SCHEDULE_MIN_HOURS} 小时之后的发布时间`;
  if (at > now + SCHEDULE_MAX_MS) return `一个 ${SCHEDULE_MAX_DAYS} 天以内的发布时间`;
  return "";
}

export const NOT_SUPPORTED = "该平台不支持这种内容";

interface Lack {
  label: string;
  // The extra's key when the lack is a platform setting.
  extra?: string;
}

function lacks(site: string, post: Post, now: number): Lack[] {
  const cap = findCapability(site, post.kind);
  if (!cap) return [{ label: NOT_SUPPORTED }];
  const missing: Lack[] = [];
  for (const field of cap.fields) {
    const comma = COMMA_LACKS[field.role];
    if (field.required && roleMissing(field.role, post)) missing.push({ label: ROLE_LABELS[field.role] });
    else if (comma && pathsWithComma(comma[1](post)).length > 0) missing.push({ label: comma[0] });
  }
  for (const extra of cap.extras) {
    const key = extraKey(site, extra.name);
    const value = post.extras[key] ?? "";
    const problem =
      value === "" ? extraLabel(site, extra.name) : extra.name === "schedule" ? checkSchedule(value, now) : "";
    if (problem) missing.push({ label: problem, extra: key });
  }
  return missing;
}

// What the post still lacks for that site, in display order.
export function validatePost(site: string, post: Post, now: number = Date.now()): string[] {
  return lacks(site, post, now).map((l) => l.label);
}

// Keys of the platform settings that are empty or not acceptable, for all of `sites`.
export function lackingExtras(sites: readonly string[], post: Post, now: number = Date.now()): string[] {
  return sites.flatMap((site) => lacks(site, post, now).flatMap((l) => (l.extra ? [l.extra] : [])));
}

// The setting the blocking message names first, "" when it names none.
export function blockingExtra(sites: readonly string[], post: Post, now: number = Date.now()): string {
  const first = sites.map((site) => lacks(site, post, now)).find((l) => l.length > 0);
  return first?.find((l) => l.extra)?.extra ?? "";
}

// Empty when the post may go to all of `sites`; only the first lacking
// site's list is shown.
export function blockingMessage(sites: readonly string[], post: Post, now: number = Date.now()): string {
  if (sites.length === 0) return "请至少选择一个要发布的账号";
  const lacking = sites
    .map((site) => ({ site, missing: validatePost(site, post, now) }))
    .filter((s) => s.missing.length > 0);
  if (lacking.length === 0) return "";
  const { site, missing } = lacking[0];
  const name = platformName(site);
  const items = missing.join("、");
  return lacking.length === 1
    ? `${name}还需要填：${items}`
    : `${name}等 ${lacking.length} 个平台还需要填：${items}`;
}
