import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { DRAFT_NOT_SUPPORTED } from "../history/run";
import { NOT_STARTED, QUIT_WHILE_PUBLISHING, RUNNING_BATCH_KEY } from "../history/store";
import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { installFakeNative, type FakeNative } from "../test/fakeNative";
import { testPost } from "../test/post";
import {
  BATCH_BUSY,
  HELD_FOR_EARLIER_PAGE,
  PENDING_RETRY_MS,
  TasksProvider,
  useTasks,
  type TasksValue,
} from "./TasksProvider";

let value: TasksValue;
function Probe() {
  value = useTasks();
  return null;
}

// Answers a function that unmounts it, as a page that goes away.
async function mount() {
  const { unmount } = render(
    <TasksProvider>
      <Probe />
    </TasksProvider>,
  );
  await act(async () => {});
  return unmount;
}

const settle = () => act(async () => {});
const note = testPost({ title: "T", content: "B", images: ["/p/1.jpg"] });
const ok = { stdout: '[{"url":"https://x/1"}]', stderr: "", code: 0 };

// Each opencli_run waits for the test to answer it.
function heldRuns(bridge: FakeBridge) {
  const pending: { site: string; done: ReturnType<typeof deferred> }[] = [];
  bridge.on("opencli_run", (a) => {
    const done = deferred();
    pending.push({ site: (a.args as string[])[0], done });
    return done.promise;
  });
  return pending;
}

function bridgeWithHistory(text = "") {
  return installFakeBridge({
    history_read: () => text,
    history_append: () => null,
    history_clear: () => null,
  });
}

// The native side, each CLI run waiting for the test to answer it.
function nativeWithHeldRuns() {
  const bridge = installFakeBridge();
  const runs: { site: string; done: ReturnType<typeof deferred> }[] = [];
  const native = installFakeNative(bridge, (args) => {
    const done = deferred();
    runs.push({ site: args[0], done });
    return done.promise as Promise<typeof ok>;
  });
  return { bridge, runs, native };
}

const states = () => value.batches[0].tasks.map((t) => `${t.site}:${t.state}`);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("useTasks", () => {
  it("throws outside its provider", () => {
    expect(() => render(<Probe />)).toThrow("useTasks 必须在 TasksProvider 内使用");
  });
});

describe("publish", () => {
  it("runs sites one after another and appends one record after the batch", async () => {
    const bridge = bridgeWithHistory();
    const pending = heldRuns(bridge);
    await mount();
    let id: string | undefined;
    act(() => {
      void value.publish(note, ["douyin", "xiaohongshu"]).then((x) => (id = x));
    });
    await settle();
    expect(value.running?.id).toBe(value.batches[0].id);
    expect(states()).toEqual(["douyin:running", "xiaohongshu:waiting"]);
    expect(pending.map((p) => p.site)).toEqual(["douyin"]);

    // A second batch is refused and changes nothing.
    let refusal: unknown;
    await act(() => value.publish(note, ["weibo"]).catch((e) => (refusal = e)));
    expect((refusal as Error).message).toBe(BATCH_BUSY);
    expect(value.batches).toHaveLength(1);

    await act(async () => pending[0].done.resolve({ stdout: "", stderr: "Error: boom", code: 1 }));
    expect(states()).toEqual(["douyin:failed", "xiaohongshu:running"]);
    expect(bridge.callsOf("history_append")).toEqual([]);
    await act(async () => pending[1].done.resolve(ok));

    expect(value.running).toBeNull();
    expect(id).toBe(value.batches[0].id);
    const [{ line }] = bridge.callsOf("history_append");
    const record = JSON.parse(line as string);
    expect(Object.keys(record)).toEqual(["id", "at", "from", "kind", "title", "results"]);
    expect(record.at).toBeGreaterThanOrEqual(Number(record.id.split("-")[0]));
    expect(record.results).toEqual([
      { site: "douyin", ok: false, message: "这个平台没发出去：Error: boom", link: "" },
      { site: "xiaohongshu", ok: true, message: "已发布", link: "https://x/1" },
    ]);
  });

  it("shows a bridge failure unmapped and goes on with the next site", async () => {
    const bridge = bridgeWithHistory();
    let n = 0;
    bridge.on("opencli_run", () => {
      if (n++ === 0) throw "cvcli 尚未就绪，请先完成运行环境准备";
      return ok;
    });
    await mount();
    await act(() => value.publish(note, ["douyin", "weibo"]));
    expect(value.batches[0].tasks.map((t) => [t.state, t.message])).toEqual([
      ["failed", "cvcli 尚未就绪，请先完成运行环境准备"],
      ["success", "已发布"],
    ]);
  });

  it("refuses a draft on a site that cannot save one, without running the CLI", async () => {
    const bridge = bridgeWithHistory();
    bridge.on("opencli_run", () => ok);
    await mount();
    const draft = testPost({ kind: "article", title: "T", content: "B", draftOnly: true });
    await act(() => value.publish(draft, ["toutiao", "zhihu"]));
    expect(value.batches[0].tasks.map((t) => [t.site, t.state, t.message])).toEqual([
      ["toutiao", "skipped", DRAFT_NOT_SUPPORTED],
      ["zhihu", "success", "已存为草稿"],
    ]);
    expect(bridge.callsOf("opencli_run").map((a) => (a.args as string[])[0])).toEqual(["zhihu"]);
    expect(bridge.callsOf("opencli_run")[0].args).toContain("--draft");
  });

  it("writes no record when the history was cleared during the batch", async () => {
    const bridge = bridgeWithHistory();
    const pending = heldRuns(bridge);
    await mount();
    let done = false;
    act(() => {
      void value.publish(note, ["douyin"]).then(() => (done = true));
    });
    await settle();
    act(() => value.clearHistory());
    expect(value.batches).toEqual([]);
    // Still under way: it stays on show until it ends.
    expect(value.running?.tasks.map((t) => t.state)).toEqual(["running"]);
    expect(bridge.callsOf("history_clear")).toHaveLength(1);

    let refusal: unknown;
    await act(() => value.publish(note, ["weibo"]).catch((e) => (refusal = e)));
    expect((refusal as Error).message).toBe(BATCH_BUSY);

    await act(async () => pending[0].done.resolve(ok));
    expect(done).toBe(true);
    expect(bridge.callsOf("history_append")).toEqual([]);
    expect(localStorage.getItem(RUNNING_BATCH_KEY)).toBeNull();
  });

  it("logs a failed append and still answers the id", async () => {
    const bridge = bridgeWithHistory();
    bridge.on("opencli_run", () => ok);
    bridge.on("history_append", () => {
      throw "写发布记录失败: disk full";
    });
    await mount();
    let id = "";
    await act(async () => {
      id = await value.publish(note, ["douyin"]);
    });
    expect(id).toMatch(/^\d+-[0-9a-f]{12}$/);
    expect(console.error).toHaveBeenCalledWith("写发布记录失败：", "写发布记录失败: disk full");
  });
});

const line = (id: string, at: number) =>
  JSON.stringify({ id, at, from: "cli", kind: "video", title: id, results: [] });

describe("a batch cut short, from an older version's local storage", () => {
  const interrupted = {
    id: "1000",
    createdAt: 1000,
    from: "app",
    title: "半路",
    kind: "note",
    tasks: [
      { id: "1000-douyin", site: "douyin", state: "success", message: "已发布", link: "https://x/1", finishedAt: 5000 },
      { id: "1000-weibo", site: "weibo", state: "running", message: "", link: "", startedAt: 5001 },
      { id: "1000-zhihu", site: "zhihu", state: "waiting", message: "", link: "" },
    ],
  };
  const recovered = {
    id: "1000",
    at: 5000,
    from: "app",
    kind: "note",
    title: "半路",
    results: [
      { site: "douyin", ok: true, message: "已发布", link: "https://x/1" },
      { site: "weibo", ok: false, message: QUIT_WHILE_PUBLISHING, link: "" },
      { site: "zhihu", ok: false, message: NOT_STARTED, link: "" },
    ],
  };

  it.each([
    ["is appended at the next start", JSON.stringify(interrupted), "", true, [recovered], false],
    ["is not written twice", JSON.stringify(interrupted), JSON.stringify(recovered) + "\n", true, [recovered], false],
    ["waits for the next start when the append fails", JSON.stringify(interrupted), "", false, [], true],
    ["is dropped when it is no batch", "{", "", true, [], false],
  ])("%s", async (_, raw, file, appendWorks, lines, stays) => {
    localStorage.setItem(RUNNING_BATCH_KEY, raw);
    const bridge = installFakeBridge();
    const native = installFakeNative(bridge, () => ok, file);
    native.refuseAppends = !appendWorks;
    await mount();
    expect(native.lines()).toEqual(lines);
    expect(localStorage.getItem(RUNNING_BATCH_KEY)).toBe(stays ? raw : null);
    if (lines.length > 0) {
      expect(value.batches.map((b) => b.tasks.map((t) => [t.state, t.message]))).toEqual([
        [["success", "已发布"], ["failed", QUIT_WHILE_PUBLISHING], ["failed", NOT_STARTED]],
      ]);
    }
  });

  it("is forgotten by a clear", async () => {
    localStorage.setItem(RUNNING_BATCH_KEY, JSON.stringify({ ...interrupted, tasks: [interrupted.tasks[0]] }));
    const bridge = installFakeBridge();
    const native = installFakeNative(bridge, () => ok);
    native.refuseAppends = true;
    await mount();
    act(() => value.clearHistory());
    expect(localStorage.getItem(RUNNING_BATCH_KEY)).toBeNull();
  });
});

describe("every batch is recorded once", () => {
  const ids = (native: FakeNative) => native.lines().map((l) => l.id);
  const results = (native: FakeNative, id: string) =>
    native.lines().find((l) => l.id === id)?.results.map((r) => [r.site, r.ok, r.message]);

  it("keeps a batch whose append was refused while the next one is sent and recorded", async () => {
    const bridge = installFakeBridge();
    const native = installFakeNative(bridge, () => ok);
    const first = await mount();
    native.refuseAppends = true;
    let a = "";
    await act(async () => {
      a = await value.publish(note, ["douyin"]);
    });
    await settle();
    native.refuseAppends = false;
    let b = "";
    await act(async () => {
      // Batch ids are start times: the second starts later.
      await new Promise((r) => setTimeout(r, 2));
      b = await value.publish(note, ["weibo"]);
    });
    await settle();
    expect(ids(native)).toEqual([b]);
    // The program ends; the next start records the batch left over, once.
    native.ownerEnded();
    first();
    await mount();
    expect(ids(native)).toEqual([b, a]);
    expect(results(native, a)).toEqual([["douyin", true, "已发布"]]);
    expect(native.records.size).toBe(0);
    await act(() => value.reload());
    expect(ids(native)).toEqual([b, a]);
    expect(value.batches.map((x) => x.id).sort()).toEqual([a, b].sort());
  });

  it("records a batch cut short by a reload by what its runs answered, once the run under way ends", async () => {
    const { runs, native } = nativeWithHeldRuns();
    const first = await mount();
    act(() => void value.publish(note, ["douyin", "weibo", "zhihu"]));
    await settle();
    await act(async () => runs[0].done.resolve(ok));
    expect(runs.map((r) => r.site)).toEqual(["douyin", "weibo"]);
    const id = value.running?.id ?? "";

    // The page goes away mid-batch; the run under way goes on natively.
    native.newPage();
    first();
    await mount();
    expect(ids(native)).toEqual([]);
    await act(async () => runs[1].done.resolve({ stdout: "", stderr: "Error: boom", code: 1 }));
    await act(() => value.reload());
    expect(results(native, id)).toEqual([
      ["douyin", true, "已发布"],
      ["weibo", false, "这个平台没发出去：Error: boom"],
      ["zhihu", false, NOT_STARTED],
    ]);
    // The reloaded page never goes on with the old batch.
    expect(runs.map((r) => r.site)).toEqual(["douyin", "weibo"]);
    await act(() => value.reload());
    expect(ids(native)).toEqual([id]);
  });

  it("keeps the page's own reason for a site it failed before any run when the batch is cut short", async () => {
    const { native, runs } = nativeWithHeldRuns();
    const first = await mount();
    // Under the platform's 2-hour bound already: douyin is failed without a run.
    const stale = testPost({ kind: "video", title: "T", video: "/v/a.mp4", extras: { "douyin.schedule": String(Math.floor(Date.now() / 1000) + 600) } });
    act(() => void value.publish(stale, ["douyin", "bilibili"]));
    await settle();
    expect(runs.map((r) => r.site)).toEqual(["bilibili"]);
    const id = value.running?.id ?? "";
    const reason = value.running?.tasks[0].message ?? "";
    expect(reason).toContain("2 小时");
    native.newPage();
    first();
    await mount();
    await act(async () => runs[0].done.resolve(ok));
    await act(() => value.reload());
    expect(results(native, id)).toEqual([
      ["douyin", false, reason],
      ["bilibili", true, "已发布"],
    ]);
  });

  it("shows an earlier page's batch as its own, holds new batches, and waits on the batch records alone", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { bridge, runs, native } = nativeWithHeldRuns();
      const first = await mount();
      act(() => void value.publish(note, ["douyin", "weibo"]));
      await settle();
      await act(async () => runs[0].done.resolve(ok));
      const id = value.running?.id ?? "";

      native.newPage();
      first();
      await mount();
      expect(value.running?.id).toBe(id);
      expect(value.running?.tasks.map((t) => `${t.site}:${t.state}`)).toEqual(["douyin:success", "weibo:running"]);
      expect(value.heldReason).toBe(HELD_FOR_EARLIER_PAGE);
      let refusal: unknown;
      await act(() => value.publish(note, ["weibo"]).catch((e) => (refusal = e)));
      expect((refusal as Error).message).toBe(BATCH_BUSY);

      // The wait reads no history while the run goes on.
      const reads = bridge.callsOf("history_read").length;
      await act(async () => void vi.advanceTimersByTime(PENDING_RETRY_MS * 3));
      await settle();
      expect(bridge.callsOf("history_read").length).toBe(reads);
      expect(bridge.callsOf("batch_orphans").length).toBeGreaterThanOrEqual(3);

      await act(async () => runs[1].done.resolve(ok));
      await act(async () => void vi.advanceTimersByTime(PENDING_RETRY_MS));
      await settle();
      await settle();
      expect(value.running).toBeNull();
      expect(value.heldReason).toBe("");
      expect(value.ended?.id).toBe(id);
      expect(value.ended?.tasks.map((t) => t.state)).toEqual(["success", "success"]);
      expect(ids(native)).toEqual([id]);
      expect(runs.map((r) => r.site)).toEqual(["douyin", "weibo"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("passes the batch with its append so that its running record goes", async () => {
    const bridge = installFakeBridge();
    const native = installFakeNative(bridge, () => ok);
    await mount();
    let id = "";
    await act(async () => {
      id = await value.publish(note, ["douyin"]);
    });
    await settle();
    expect(bridge.callsOf("history_append").map((a) => a.batch)).toEqual([id]);
    expect(native.records.size).toBe(0);
    expect(bridge.callsOf("opencli_run").map((a) => a.batch)).toEqual([{ id, site: "douyin" }]);
  });

  it("still publishes when the running record cannot be started", async () => {
    const bridge = installFakeBridge();
    const native = installFakeNative(bridge, () => ok);
    bridge.on("batch_begin", () => {
      throw "记不下正在发的这一批: No space left on device";
    });
    await mount();
    await act(() => value.publish(note, ["douyin"]));
    await settle();
    expect(bridge.callsOf("opencli_run").map((a) => a.batch)).toEqual([undefined]);
    expect(native.lines().map((l) => l.results.map((r) => r.ok))).toEqual([[true]]);
  });
});

describe("a clear", () => {
  it("keeps a running batch on show until it ends, then records nothing of it", async () => {
    const bridge = installFakeBridge();
    const runs = heldRuns(bridge);
    const native = installFakeNative(bridge, () => ok);
    // heldRuns answers the runs; the fake's queue keeps the rest.
    bridge.on("opencli_run", (a) => {
      const done = deferred();
      runs.push({ site: (a.args as string[])[0], done });
      return done.promise;
    });
    await mount();
    act(() => void value.publish(note, ["douyin", "weibo"]));
    await settle();
    act(() => value.clearHistory());
    expect(value.batches).toEqual([]);
    expect(value.running?.tasks.map((t) => t.state)).toEqual(["running", "waiting"]);
    await act(async () => runs[0].done.resolve(ok));
    expect(value.running?.tasks.map((t) => t.state)).toEqual(["success", "running"]);
    await act(async () => runs[1].done.resolve(ok));
    await settle();
    expect(value.running).toBeNull();
    expect(native.lines()).toEqual([]);
    expect(bridge.callsOf("history_append")).toEqual([]);
    expect(native.records.size).toBe(0);
  });

  const legacy = (id: string) => ({ id, createdAt: Number(id), from: "app", title: id, kind: "note", tasks: [] });

  it.each([
    ["the legacy move", () => localStorage.setItem("vantaro.history.v1", JSON.stringify([legacy("2"), legacy("1")]))],
    [
      "the recovery",
      (native: FakeNative) => {
        for (const id of ["1", "2"]) {
          native.records.set(id, { batch: legacy(id), sites: {}, owner: 0, ownerGone: true, inFlight: 0 });
        }
      },
    ],
  ])("brings nothing back from %s under way", async (_, arrange) => {
    const bridge = installFakeBridge();
    const native = installFakeNative(bridge, () => ok);
    arrange(native);
    const gate = deferred();
    native.gate = gate.promise;
    await mount();
    // The first append waits in the queue; the clear comes after it.
    act(() => value.clearHistory());
    native.gate = null;
    await act(async () => gate.resolve(null));
    await settle();
    expect(native.lines()).toEqual([]);
    expect(value.batches).toEqual([]);
    expect(localStorage.getItem("vantaro.history.v1")).toBeNull();
    expect(native.records.size).toBe(0);
  });
});

describe("reload", () => {

  it("migrates first, then merges the file into the list", async () => {
    localStorage.setItem("vantaro.history.v1", JSON.stringify([]));
    const bridge = bridgeWithHistory([line("100", 100), line("300", 300)].join("\n"));
    await mount();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["batch_orphans", "history_read"]);
    expect(localStorage.getItem("vantaro.history.v1")).toBeNull();
    expect(value.batches.map((b) => b.id)).toEqual(["300", "100"]);
  });

  it("never brings back what a clear removed, from a read sent before it", async () => {
    const file = [line("100", 100), line("300", 300)].join("\n");
    const bridge = bridgeWithHistory(file);
    await mount();
    const read = deferred();
    bridge.on("history_read", () => read.promise);
    let reloaded = false;
    act(() => void value.reload().then(() => (reloaded = true)));
    act(() => value.clearHistory());
    await act(async () => read.resolve(file));
    expect(reloaded).toBe(true);
    expect(value.batches).toEqual([]);
    // A read sent after the clear shows what the file holds then.
    bridge.on("history_read", () => line("400", 400));
    await act(() => value.reload());
    expect(value.batches.map((b) => b.id)).toEqual(["400"]);
  });

  it("keeps the list when the read fails", async () => {
    const bridge = bridgeWithHistory(line("1", 1));
    await mount();
    bridge.on("history_read", () => {
      throw "读发布记录失败: bad utf-8";
    });
    await act(() => value.reload());
    expect(value.batches.map((b) => b.id)).toEqual(["1"]);
    expect(console.error).toHaveBeenCalledWith("读发布记录失败：", "读发布记录失败: bad utf-8");
  });
});
