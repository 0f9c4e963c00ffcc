import { describe, expect, it, vi } from "vitest";
import { testPost } from "../test/post";
import {
  batchTally,
  batchToRecord,
  historyLine,
  mergeBatches,
  newBatch,
  newBatchId,
  parseHistory,
  recordToBatch,
  type PublishBatch,
} from "./record";

const record = (id: string, over: object = {}) => ({
  id,
  at: Number(id),
  from: "app",
  kind: "note",
  title: `t${id}`,
  results: [{ site: "douyin", ok: true, message: "已发布", link: "" }],
  ...over,
});

describe("historyLine", () => {
  it("writes compact JSON with members in file order, non-ASCII as is", () => {
    const batch: PublishBatch = {
      ...newBatch("1700000000000", 1700000000000, testPost({ title: "标题\"x\"" }), ["xiaohongshu", "douyin"]),
    };
    batch.tasks[0] = { ...batch.tasks[0], state: "success", message: "已发布", link: "https://a/1", startedAt: 1, finishedAt: 2 };
    batch.tasks[1] = { ...batch.tasks[1], state: "failed", message: "失败\n原因" };
    expect(historyLine(batchToRecord(batch, 1700000000500))).toBe(
      '{"id":"1700000000000","at":1700000000500,"from":"app","kind":"note","title":"标题\\"x\\"",' +
        '"results":[{"site":"xiaohongshu","ok":true,"message":"已发布","link":"https://a/1"},' +
        '{"site":"douyin","ok":false,"message":"失败\\n原因","link":""}]}\n',
    );
  });
});

describe("newBatch title", () => {
  it.each([
    [{ title: "T", content: "body" }, "T"],
    [{ content: "一二三四五六七八九十一二三四五六七八九十多出来的十个字符呀" }, "一二三四五六七八九十一二三四五六七八九十"],
    [{}, "未命名内容"],
    // The 20th unit is the first half of an emoji: the emoji is left out whole.
    [{ content: "一二三四五六七八九十一二三四五六七八九" + "😀" + "尾" }, "一二三四五六七八九十一二三四五六七八九"],
    [{ content: "一二三四五六七八" + "😀" + "九十一二三四五六七八九十" }, "一二三四五六七八😀九十一二三四五六七八"],
  ])("%o gives %s", (over, title) => {
    expect(newBatch("1", 1, testPost(over), []).title).toBe(title);
  });
});

describe("batch tally", () => {
  const task = (site: string, state: PublishBatch["tasks"][number]["state"]) => ({ id: site, site, state, message: "", link: "" });
  const batch = (draft: boolean, ...states: PublishBatch["tasks"][number]["state"][]): PublishBatch => ({
    id: "1",
    createdAt: 1,
    from: "app",
    title: "t",
    kind: "note",
    tasks: states.map((s, i) => task(`s${i}`, s)),
    ...(draft ? { draft: true } : {}),
  });
  it.each([
    ["all sent", batch(false, "success", "success"), { ok: 2, of: 2, allDone: true }],
    ["one failed", batch(false, "success", "failed"), { ok: 1, of: 2, allDone: false }],
    ["a draft with a site left out", batch(true, "success", "skipped"), { ok: 1, of: 1, allDone: true }],
    // As the launcher counts it: nothing went out of one site.
    ["a draft no site could keep", batch(true, "skipped"), { ok: 0, of: 1, allDone: false }],
    ["no sites at all", batch(false), { ok: 0, of: 0, allDone: true }],
  ])("%s", (_, b, want) => {
    expect(batchTally(b)).toEqual(want);
  });
});

describe("parseHistory", () => {
  it("shows a batch written twice once, as its last line", () => {
    const line = (id: string, title: string) => historyLine({ id, at: 1, from: "app", kind: "note", title, results: [] });
    const got = parseHistory(line("1", "旧") + line("2", "二") + line("1", "新"));
    expect(got.map((r) => [r.id, r.title])).toEqual([
      ["1", "新"],
      ["2", "二"],
    ]);
    expect(parseHistory(line("1", "a") + line("1", "b") + line("2", "c"), 2).map((r) => r.id)).toEqual(["2", "1"]);
  });

  it("keeps valid records, newest line first", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const lines = [
      JSON.stringify(record("1")),
      "",
      "   ",
      JSON.stringify(record("2", { id: 2 })),
      JSON.stringify(record("3", { results: "none" })),
      JSON.stringify([1, 2]),
      "{not json",
      `  ${JSON.stringify(record("4"))}  \r`,
    ];
    expect(parseHistory(lines.join("\n")).map((r) => r.id)).toEqual(["4", "1"]);
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith("发布记录里有一行读不出来，已跳过：", expect.anything());
  });

  it("turns a cli record into a batch with its tag source", () => {
    const batch = recordToBatch(
      record("5", { from: "cli", kind: "poem", results: [{ site: "weibo", ok: false, message: "m", link: "" }] }),
    );
    expect(batch).toEqual({
      id: "5",
      createdAt: 5,
      from: "cli",
      kind: "poem",
      title: "t5",
      tasks: [{ id: "5-weibo", site: "weibo", state: "failed", message: "m", link: "" }],
    });
  });
});

describe("mergeBatches", () => {
  const b = (id: string, createdAt: number, title = id) => ({ ...recordToBatch(record(id)), createdAt, title });
  it("keeps batches the read lacks and sorts newest first, stable on ties", () => {
    const current = [b("9", 900, "running"), b("5", 500, "old copy")];
    const read = [b("5", 550, "file copy"), b("7", 500), b("6", 500)];
    expect(mergeBatches(current, read).map((x) => x.title)).toEqual(["running", "file copy", "7", "6"]);
  });
});

describe("newBatchId", () => {
  it("gives writers starting in the same millisecond ids of their own, each a file name", () => {
    const ids = new Set(Array.from({ length: 50 }, () => newBatchId(1_700_000_000_000)));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^1700000000000-[0-9a-f]{12}$/);
  });
});
