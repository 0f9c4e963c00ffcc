import { extraKey, extraLabel, findCapability, platformName } from "../data";
import type { Post } from "../publish";
import { SCHEDULE_MAX_DAYS, SCHEDULE_MIN_HOURS, checkSchedule } from "./validate";

const MINUTE = 60_000;
// A pick under this much past the 2-hour bound moves to it, so that the time is still
// inside the window when the post reaches the platform some minutes later.
export const SCHEDULE_MARGIN_MINUTES = 10;

const ceilMinute = (ms: number) => Math.ceil(ms / MINUTE) * MINUTE;
const floorMinute = (ms: number) => Math.floor(ms / MINUTE) * MINUTE;

// In milliseconds: the 2-hour bound, the earliest whole minute a pick keeps (bound plus the
// margin) and the last whole minute inside 14 days.
export function scheduleWindow(now: number) {
  const bound = now + SCHEDULE_MIN_HOURS * 3_600_000;
  return {
    bound,
    earliest: ceilMinute(bound + SCHEDULE_MARGIN_MINUTES * MINUTE),
    last: floorMinute(now + SCHEDULE_MAX_DAYS * 86_400_000),
  };
}

export type ScheduleMove = "" | "early" | "late";

// Where a complete pick (Unix seconds as text) goes, and whether it was moved.
export function settleSchedule(value: string, now: number): { value: string; moved: ScheduleMove } {
  if (value === "") return { value, moved: "" };
  const ms = Number(value) * 1000;
  const { earliest, last } = scheduleWindow(now);
  if (ms < earliest) return { value: String(earliest / 1000), moved: "early" };
  if (ms > last) return { value: String(last / 1000), moved: "late" };
  return { value, moved: "" };
}

// The keys of the schedule settings the site takes for the post's kind.
export function scheduleKeys(site: string, post: Post): string[] {
  return (findCapability(site, post.kind)?.extras ?? [])
    .filter((e) => e.name === "schedule")
    .map((e) => extraKey(site, e.name));
}

// The schedule keys of these sites whose value is set but no longer inside the window.
export function staleSchedules(sites: readonly string[], post: Post, now: number): string[] {
  return sites.flatMap((site) =>
    scheduleKeys(site, post).filter((key) => (post.extras[key] ?? "") !== "" && checkSchedule(post.extras[key], now) !== ""),
  );
}

// "" when the site's schedule may go now; else the message its task fails with.
export function scheduleProblem(site: string, post: Post, now: number): string {
  const problems = scheduleKeys(site, post)
    .map((key) => {
      const value = post.extras[key] ?? "";
      return value === "" ? extraLabel(site, "schedule") : checkSchedule(value, now);
    })
    .filter((p) => p !== "");
  return problems.length === 0 ? "" : `${platformName(site)}还需要填：${problems.join("、")}`;
}

// The sites of the post that go out at a set time, with that time (Unix seconds as text).
export function scheduledSites(sites: readonly string[], post: Post): { site: string; at: string }[] {
  return sites.flatMap((site) =>
    scheduleKeys(site, post)
      .map((key) => post.extras[key] ?? "")
      .filter((at) => at !== "")
      .slice(0, 1)
      .map((at) => ({ site, at })),
  );
}

// A schedule in words, in the user's own time zone.
export const scheduleText = (value: string) =>
  new Date(Number(value) * 1000).toLocaleString("zh-CN", {
    year: "numeric",
    month: "long",
    day: "numeric",
    weekday: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
