import { describe, expect, it } from "vitest";
import { testPost } from "../test/post";
import { holdsPost, keptValue, restoreKept } from "./kept";
import { fileBaseName, limitTitle } from "./post";
import { scheduleProblem, scheduledSites, settleSchedule, staleSchedules } from "./schedule";
import { parseTopics } from "./topics";
import { blockingMessage, checkSchedule, validatePost } from "./validate";

const NOW = new Date(2025, 5, 1, 12, 0, 0).getTime();
const secondsFromNow = (ms: number) => String((NOW + ms) / 1000);
const HOUR = 3_600_000;
const DAY = 86_400_000;

describe("parseTopics", () => {
  it.each([
    ["#职场, 效率工具 ，#AI", ["职场", "效率工具", "AI"]],
    ["a，b  c,#d", ["a", "b", "c", "d"]],
    ["##x", ["#x"]],
    [" ,，# ", []],
    ["", []],
  ])("%j", (text, topics) => {
    expect(parseTopics(text)).toEqual(topics);
  });
});

describe("checkSchedule", () => {
  it.each([
    ["", "一个合法的发布时间"],
    ["  ", "一个合法的发布时间"],
    ["abc", "一个合法的发布时间"],
    ["-1", "一个合法的发布时间"],
    [secondsFromNow(2 * HOUR - 1000), "一个 2 小时之后的发布时间"],
    [secondsFromNow(2 * HOUR), ""],
    [` ${secondsFromNow(14 * DAY)} `, ""],
    [secondsFromNow(14 * DAY + 1000), "一个 14 天以内的发布时间"],
  ])("%j gives %j", (value, message) => {
    expect(checkSchedule(value, NOW)).toBe(message);
  });
});

describe("settleSchedule", () => {
  const MINUTE = 60_000;
  // NOW + 2 h is 14:00:00 sharp; the earliest kept minute is 14:10.
  it.each([
    ["empty stays empty", "", "", ""],
    ["an hour ahead goes to the bound plus the margin", secondsFromNow(HOUR), secondsFromNow(2 * HOUR + 10 * MINUTE), "early"],
    ["the bound itself goes too", secondsFromNow(2 * HOUR), secondsFromNow(2 * HOUR + 10 * MINUTE), "early"],
    ["a minute under the margin goes", secondsFromNow(2 * HOUR + 9 * MINUTE), secondsFromNow(2 * HOUR + 10 * MINUTE), "early"],
    ["the bound plus the margin stays", secondsFromNow(2 * HOUR + 10 * MINUTE), secondsFromNow(2 * HOUR + 10 * MINUTE), ""],
    ["14 days stays", secondsFromNow(14 * DAY), secondsFromNow(14 * DAY), ""],
    ["past 14 days goes to the last minute", secondsFromNow(14 * DAY + MINUTE), secondsFromNow(14 * DAY), "late"],
  ])("%s", (_, value, settled, moved) => {
    expect(settleSchedule(value, NOW)).toEqual({ value: settled, moved });
  });

  it("rounds the earliest minute up from a clock between minutes", () => {
    const at = NOW + 45_000;
    expect(settleSchedule(secondsFromNow(2 * HOUR + 10 * MINUTE), at)).toEqual({
      value: secondsFromNow(2 * HOUR + 11 * MINUTE),
      moved: "early",
    });
  });
});

describe("schedules of a post's sites", () => {
  const video = (schedule?: string) =>
    testPost({ kind: "video", title: "T", video: "/v.mp4", extras: schedule === undefined ? {} : { "douyin.schedule": schedule } });

  it.each([
    ["no schedule", video(), ["douyin", "bilibili"], [], "抖音还需要填：发布时间"],
    ["inside the window", video(secondsFromNow(3 * HOUR)), ["douyin"], [], ""],
    ["under the bound", video(secondsFromNow(HOUR)), ["bilibili", "douyin"], ["douyin.schedule"], "抖音还需要填：一个 2 小时之后的发布时间"],
    ["past 14 days", video(secondsFromNow(15 * DAY)), ["douyin"], ["douyin.schedule"], "抖音还需要填：一个 14 天以内的发布时间"],
  ])("%s", (_, post, sites, stale, problem) => {
    expect(staleSchedules(sites, post, NOW)).toEqual(stale);
    expect(scheduleProblem("douyin", post, NOW)).toBe(problem);
    expect(scheduleProblem("bilibili", post, NOW)).toBe("");
  });

  it("names the scheduled sites with their time", () => {
    const at = secondsFromNow(3 * HOUR);
    expect(scheduledSites(["bilibili", "douyin"], video(at))).toEqual([{ site: "douyin", at }]);
    expect(scheduledSites(["bilibili", "douyin"], video())).toEqual([]);
  });
});

describe("validatePost", () => {
  it.each([
    ["xiaohongshu", testPost({ kind: "article" }), ["该平台不支持这种内容"]],
    ["douyin", testPost({ title: "  ", content: "x" }), ["标题", "配图"]],
    ["bilibili", testPost({ kind: "video", video: "/v.mp4" }), ["话题", "投稿分区"]],
    ["bilibili", testPost({ kind: "video", video: "/v.mp4", topics: ["a"], extras: { "bilibili.tid": "17" } }), []],
    ["jianshu", testPost({ kind: "article", title: "T", extras: { "jianshu.notebook": "" } }), ["文集"]],
    ["weibo", testPost({ content: " \n" }), ["正文"]],
    // A path holding an ASCII comma would reach the CLI as two files.
    ["xiaohongshu", testPost({ title: "T", images: ["/p/1.jpg", "/p/a,b.jpg"] }), ["路径里没有英文逗号（,）的配图"]],
    ["douyin", testPost({ title: "T", images: ["/p/a,b.jpg"] }), ["路径里没有英文逗号（,）的配图"]],
    ["xiaohongshu", testPost({ title: "T", images: ["/p/a，b.jpg"] }), []],
    ["bilibili", testPost({ kind: "video", video: "/v,1.mp4", topics: ["a"], extras: { "bilibili.tid": "17" } }), ["路径里没有英文逗号（,）的视频文件"]],
  ])("%s %#", (site, post, missing) => {
    expect(validatePost(site, post, NOW)).toEqual(missing);
  });
});

describe("blockingMessage", () => {
  const video = (over = {}) => testPost({ kind: "video", video: "/v.mp4", title: "T", ...over });
  it.each([
    [[], video(), "请至少选择一个要发布的账号"],
    [["douyin"], video({ extras: { "douyin.schedule": secondsFromNow(HOUR) } }), "抖音还需要填：一个 2 小时之后的发布时间"],
    [["douyin"], video(), "抖音还需要填：发布时间"],
    [["douyin"], video({ title: "" }), "抖音还需要填：标题、发布时间"],
    [["douyin"], video({ extras: { "douyin.schedule": secondsFromNow(3 * HOUR) } }), ""],
    [
      ["wechat-channels", "kuaishou", "bilibili"],
      video({ title: "" }),
      "快手等 2 个平台还需要填：标题",
    ],
  ])("%j %#", (sites, post, message) => {
    expect(blockingMessage(sites, post, NOW)).toBe(message);
  });
});

describe("limitTitle", () => {
  // previous, next (as the entry gives it after the key or paste), limit, kept
  it.each([
    ["a key inside a full title keeps its end", "一二三四五六七八九十", "一二三四五X六七八九十", 10, "一二三四五六七八九十"],
    ["a key with room", "一二三", "一X二三", 10, "一X二三"],
    ["a paste inside keeps what fits of it", "一二三四五六七八", "一二ABCD三四五六七八", 10, "一二AB三四五六七八"],
    ["a paste over a selection", "一二三四五六七八九十", "一XYZ三四五六七八九十", 10, "一X三四五六七八九十"],
    ["a paste at the end", "一二三四五六七八九", "一二三四五六七八九ABC", 10, "一二三四五六七八九A"],
    ["no half emoji from a paste", "一二三四五六七八九", "一二三四五六七八九😀", 10, "一二三四五六七八九"],
    ["an emoji before the caret stays whole", "😀一二三四五六七八", "😀X一二三四五六七八", 10, "😀一二三四五六七八"],
    ["deleting is always allowed", "一二三四五六七八九十十一", "一二三四五六七八九十十", 10, "一二三四五六七八九十十"],
    ["a longer title of another kind takes no more", "一二三四五六七八九十十一", "一二三四五六七八九十十一X", 10, "一二三四五六七八九十十一"],
  ])("%s", (_, previous, next, limit, kept) => {
    expect(limitTitle(next, previous, limit)).toBe(kept);
  });
});

describe("the kept post", () => {
  const draft = testPost({ title: "发过的", content: "正文", images: ["/p/1.jpg", "/p/2.jpg"] });
  const state = (post = draft, topicsText = "") => ({ post, selection: ["douyin"], topicsText, handOver: { id: "7", draft } });

  it.each([
    ["the post that went out", state(), true],
    ["an edit of it", state({ ...draft, content: "改过" }), false],
    ["other topics", state(draft, "新话题"), false],
    ["a picture fewer", state({ ...draft, images: ["/p/1.jpg"] }), false],
  ])("%s: held as sent = %s", (_, s, held) => {
    expect(holdsPost(s.post, s.topicsText, s.handOver.draft)).toBe(held);
    // A batch that went out everywhere keeps nothing of its post, and keeps a new post alone.
    const value = keptValue(s, true);
    if (held) expect(value).toBeNull();
    else expect(value).toMatchObject({ post: s.post, handOver: null });
  });

  it("names the hand-over's files too, and takes the gone ones out of its re-send", () => {
    const next = testPost({ title: "下一条", images: ["/p/3.jpg"] });
    const value = keptValue({ post: next, selection: [], topicsText: "", handOver: { id: "7", draft } }, false)!;
    expect(value.files).toEqual(["/p/3.jpg", "/p/1.jpg", "/p/2.jpg"]);
    const back = restoreKept({ value: JSON.parse(JSON.stringify(value)), missing: ["/p/2.jpg"] })!;
    expect(back.handOver?.draft.images).toEqual(["/p/1.jpg"]);
    expect(back.post.images).toEqual(["/p/3.jpg"]);
    expect(back.gone).toEqual(["2.jpg"]);
    expect(back.outdated).toBe(false);
    expect(restoreKept({ value: { ...value, outdated: true }, missing: [] })!.outdated).toBe(true);
  });
});

describe("fileBaseName", () => {
  it.each([
    ["C:\\p\\1.jpg", "1.jpg"],
    ["/home/a/b.mp4", "b.mp4"],
    ["c:/mixed\\x.png", "x.png"],
    ["plain", "plain"],
  ])("%s", (path, base) => expect(fileBaseName(path)).toBe(base));
});
