import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { testPost } from "../test/post";
import {
  DRAFT_NOT_SUPPORTED,
  batchToRecord,
  newBatch,
  recordToBatch,
  type HistoryRecord,
  type HistoryResult,
  type PublishBatch,
  type TaskState,
} from "./record";
import {
  LEGACY_HISTORY_KEY,
  NOT_STARTED,
  QUIT_WHILE_PUBLISHING,
  appendHistory,
  migrateLegacyHistory,
  readHistory,
  recoveredRecord,
  type StoredBatch,
} from "./store";

const legacy = (id: string, over: object = {}) => ({
  id,
  createdAt: Number(id),
  title: `t${id}`,
  kind: "note",
  tasks: [{ id: `${id}-douyin`, site: "douyin", state: "success", message: "已发布", link: "" }],
  ...over,
});

const appended = (bridge: ReturnType<typeof installFakeBridge>) =>
  bridge.callsOf("history_append").map((a) => JSON.parse(a.line as string));

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("readHistory", () => {
  it("keeps the 300 last valid lines, newest first", async () => {
    const lines = Array.from({ length: 350 }, (_, i) =>
      JSON.stringify({ id: String(i), at: i, from: "app", kind: "note", title: "", results: [] }),
    );
    installFakeBridge({ history_read: () => lines.join("\n") + "\n" });
    const records = await readHistory();
    expect(records).toHaveLength(300);
    expect(records[0].id).toBe("349");
    expect(records[299].id).toBe("50");
  });

  it("shares a read under way, but reads again after a write", async () => {
    const line = (id: string) =>
      JSON.stringify({ id, at: 1, from: "app", kind: "note", title: "", results: [] }) + "\n";
    let file = line("1");
    const bridge = installFakeBridge({
      history_read: () => file,
      history_append: (a) => {
        file += a.line as string;
        return null;
      },
    });
    const [a, b] = await Promise.all([readHistory(), readHistory()]);
    expect(bridge.callsOf("history_read")).toHaveLength(1);
    expect(a).toBe(b);
    const first = readHistory();
    await appendHistory({ id: "2", at: 2, from: "app", kind: "note", title: "", results: [] });
    const after = await readHistory();
    await first;
    expect(after.map((r) => r.id)).toEqual(["2", "1"]);
    expect(bridge.callsOf("history_read")).toHaveLength(3);
  });
});

describe("migrateLegacyHistory", () => {
  const ids = (bridge: ReturnType<typeof installFakeBridge>) => appended(bridge).map((r) => r.id);

  it("appends the batches oldest first, then removes the item", async () => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify([legacy("3", { from: "cli" }), legacy("2"), legacy("1")]));
    await migrateLegacyHistory();
    expect(appended(bridge).map((r) => [r.id, r.at, r.from])).toEqual([
      ["1", 1, "app"],
      ["2", 2, "app"],
      ["3", 3, "cli"],
    ]);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBeNull();
  });

  it.each([
    ["a value that is no array", { id: "1" }, []],
    ["an element without tasks", [legacy("3"), legacy("2", { tasks: undefined }), legacy("1")], ["1", "3"]],
    ["elements that are no batch", [null, legacy("1"), 7], ["1"]],
  ])("moves %s once and removes the item", async (_, value, written) => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify(value));
    await migrateLegacyHistory();
    await migrateLegacyHistory();
    expect(ids(bridge)).toEqual(written);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBeNull();
  });

  it("logs each element it skips", async () => {
    installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify([legacy("2", { tasks: undefined }), legacy("1")]));
    await migrateLegacyHistory();
    expect(console.error).toHaveBeenCalledWith("旧发布记录里有一批搬不过来，已跳过：", expect.any(Error));
  });

  it("keeps an unparsable value for the next start", async () => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, "[{");
    await migrateLegacyHistory();
    expect(bridge.callsOf("history_append")).toEqual([]);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBe("[{");
    expect(console.error).toHaveBeenCalledWith("旧发布记录没搬过来，这次先留着：", expect.anything());
  });

  it("resumes after a failed append without writing anything twice", async () => {
    let calls = 0;
    const bridge = installFakeBridge({
      history_append: () => {
        if (++calls === 2) throw "打开发布记录失败: denied";
        return null;
      },
    });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify([legacy("3"), legacy("2"), legacy("1")]));
    await migrateLegacyHistory();
    expect(JSON.parse(localStorage.getItem(LEGACY_HISTORY_KEY)!).map((b: { id: string }) => b.id)).toEqual(["3", "2"]);
    await migrateLegacyHistory();
    await migrateLegacyHistory();
    // The refused append is the one asked again.
    expect(bridge.callsOf("history_append").map((a) => JSON.parse(a.line as string).id)).toEqual(["1", "2", "2", "3"]);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBeNull();
  });
});

describe("recoveredRecord", () => {
  const header = (over: Partial<PublishBatch> = {}): PublishBatch => ({
    ...newBatch("1000", 1000, testPost({ kind: "article", title: "半路", content: "B" }), ["zhihu"]),
    ...over,
  });
  const run = (stdout: string, code = 0, stderr = "") => ({ stdout, stderr, code });

  it.each<[string, Partial<PublishBatch>, StoredBatch["sites"], Omit<HistoryResult, "site">, number]>([
    ["an answered run, read as the page reads it", {}, { zhihu: { started: true, ended: 7000, run: run('{"url":"https://z/1"}') } }, { ok: true, message: "已发布", link: "https://z/1" }, 7000],
    ["a failed run", {}, { zhihu: { started: true, ended: 6000, run: run("", 1, "Error: boom") } }, { ok: false, message: "这个平台没发出去：Error: boom", link: "" }, 6000],
    ["a run that could not start", {}, { zhihu: { started: true, ended: 6500, error: "cvcli unavailable: ENOENT" } }, { ok: false, message: "cvcli unavailable: ENOENT", link: "" }, 6500],
    ["the run under way, unanswered", {}, { zhihu: { started: true } }, { ok: false, message: QUIT_WHILE_PUBLISHING, link: "" }, 1000],
    ["a site never started", {}, {}, { ok: false, message: NOT_STARTED, link: "" }, 1000],
    ["a site the page failed before any run", {}, { zhihu: { ended: 6200, outcome: { ok: false, message: "定时太近了" } } }, { ok: false, message: "定时太近了", link: "" }, 6200],
    ["a draft's answered run", { draft: true }, { zhihu: { started: true, ended: 8000, run: run("[]") } }, { ok: true, message: "已存为草稿", link: "" }, 8000],
    ["a draft's site that keeps none, left out", { draft: true, tasks: header().tasks.map((t) => ({ ...t, site: "toutiao" })) }, {}, { ok: false, message: DRAFT_NOT_SUPPORTED, link: "" }, 1000],
  ])("records %s", (_, over, sites, result, at) => {
    const batch = header(over);
    const record = recoveredRecord({ batch, sites });
    expect(record.results).toEqual([{ site: batch.tasks[0].site, ...result }]);
    expect(record.at).toBe(at);
    expect(record.draft).toBe(over.draft === true ? true : undefined);
  });

  it("keeps the sites in order, each by what is known of it", () => {
    const batch = newBatch("1", 1, testPost({ title: "T", content: "B", images: ["/p/1.jpg"] }), ["douyin", "weibo", "xiaohongshu"]);
    const record = recoveredRecord({
      batch,
      sites: { douyin: { started: true, ended: 5, run: run("[]") }, weibo: { started: true } },
    });
    expect(record.results.map((r) => [r.site, r.ok, r.message])).toEqual([
      ["douyin", true, "已发布"],
      ["weibo", false, QUIT_WHILE_PUBLISHING],
      ["xiaohongshu", false, NOT_STARTED],
    ]);
  });

  it("refuses a batch without a task list", () => {
    expect(() => recoveredRecord({ batch: { id: "1" } as PublishBatch, sites: {} })).toThrow("发布批次 1 没有任务列表");
  });
});

describe("records of drafts", () => {
  const draft = newBatch("5", 5, testPost({ kind: "article", title: "T", content: "B", draftOnly: true }), ["zhihu"]);
  it("mark a draft batch after its results, and leave a publish's line as it was", () => {
    expect(Object.keys(batchToRecord(draft, 6))).toEqual(["id", "at", "from", "kind", "title", "results", "draft"]);
    const publish = newBatch("5", 5, testPost({ kind: "article", title: "T", content: "B" }), ["zhihu"]);
    expect(Object.keys(batchToRecord(publish, 6))).toEqual(["id", "at", "from", "kind", "title", "results"]);
  });

  it.each<[string, object, boolean, TaskState]>([
    ["a marked draft", { draft: true, results: [{ site: "zhihu", ok: false, message: "坏了", link: "" }] }, true, "failed"],
    ["an older draft, by a saved site", { results: [{ site: "zhihu", ok: true, message: "已存为草稿", link: "" }] }, true, "success"],
    ["an older draft, by a site left out", { results: [{ site: "toutiao", ok: false, message: DRAFT_NOT_SUPPORTED, link: "" }] }, true, "skipped"],
    ["a publish", { results: [{ site: "zhihu", ok: false, message: "坏了", link: "" }] }, false, "failed"],
  ])("read %s back", (_, over, isDraft, state) => {
    const batch = recordToBatch({ id: "1", at: 1, from: "app", kind: "article", title: "T", results: [], ...over } as HistoryRecord);
    expect(batch.draft === true).toBe(isDraft);
    expect(batch.tasks.map((t) => t.state)).toEqual([state]);
  });
});
