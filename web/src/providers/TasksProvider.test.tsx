import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { DRAFT_NOT_SUPPORTED } from "../history/run";
import { QUIT_WHILE_PUBLISHING, RUNNING_BATCH_KEY } from "../history/store";
import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { testPost } from "../test/post";
import { BATCH_BUSY, TasksProvider, useTasks, type TasksValue } from "./TasksProvider";

let value: TasksValue;
function Probe() {
  value = useTasks();
  return null;
}

async function mount() {
  render(
    <TasksProvider>
      <Probe />
    </TasksProvider>,
  );
  await act(async () => {});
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
    expect(record.at).toBeGreaterThanOrEqual(Number(record.id));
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
      ["toutiao", "failed", DRAFT_NOT_SUPPORTED],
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
    expect(value.running).toBeNull();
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
    expect(id).toMatch(/^\d+$/);
    expect(console.error).toHaveBeenCalledWith("写发布记录失败：", "写发布记录失败: disk full");
  });
});

const line = (id: string, at: number) =>
  JSON.stringify({ id, at, from: "cli", kind: "video", title: id, results: [] });

describe("a batch cut short", () => {
  const kept = () => JSON.parse(localStorage.getItem(RUNNING_BATCH_KEY) ?? "null");

  it("is kept as each site ends, until its record is written", async () => {
    const bridge = bridgeWithHistory();
    const pending = heldRuns(bridge);
    const append = deferred();
    bridge.on("history_append", () => append.promise);
    await mount();
    act(() => void value.publish(note, ["douyin", "weibo"]));
    await settle();
    expect(kept().tasks.map((t: { state: string }) => t.state)).toEqual(["waiting", "waiting"]);
    await act(async () => pending[0].done.resolve(ok));
    expect(kept().tasks.map((t: { state: string }) => t.state)).toEqual(["success", "waiting"]);
    expect(kept().id).toBe(value.batches[0].id);
    await act(async () => pending[1].done.resolve(ok));
    expect(kept().tasks.map((t: { state: string }) => t.state)).toEqual(["success", "success"]);
    await act(async () => append.resolve(null));
    expect(kept()).toBeNull();
  });

  it("stays when its record could not be written", async () => {
    const bridge = bridgeWithHistory();
    bridge.on("opencli_run", () => ok);
    bridge.on("history_append", () => {
      throw "写发布记录失败: disk full";
    });
    await mount();
    await act(() => value.publish(note, ["douyin"]));
    await settle();
    expect(kept().tasks.map((t: { state: string }) => t.state)).toEqual(["success"]);
  });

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
      { site: "zhihu", ok: false, message: QUIT_WHILE_PUBLISHING, link: "" },
    ],
  };

  it.each([
    ["is appended at the next start", JSON.stringify(interrupted), "", true, [recovered], false],
    ["is not appended twice", JSON.stringify(interrupted), JSON.stringify(recovered), true, [], false],
    ["waits for the next start when the append fails", JSON.stringify(interrupted), "", false, [recovered], true],
    ["is dropped when it is no batch", "{", "", true, [], false],
  ])("%s", async (_, raw, file, appendWorks, appended, stays) => {
    localStorage.setItem(RUNNING_BATCH_KEY, raw);
    const bridge = bridgeWithHistory();
    bridge.on("history_read", () => file);
    bridge.on("history_append", (a) => {
      if (!appendWorks) throw "写发布记录失败: disk full";
      file += a.line as string;
      return null;
    });
    await mount();
    expect(bridge.callsOf("history_append").map((a) => JSON.parse(a.line as string))).toEqual(appended);
    expect(localStorage.getItem(RUNNING_BATCH_KEY)).toBe(stays ? raw : null);
    if (appendWorks && raw !== "{") {
      expect(value.batches.map((b) => b.tasks.map((t) => [t.state, t.message]))).toEqual([
        [["success", "已发布"], ["failed", QUIT_WHILE_PUBLISHING], ["failed", QUIT_WHILE_PUBLISHING]],
      ]);
    }
  });

  it("is taken at the start, before a batch of this run replaces it", async () => {
    localStorage.setItem(RUNNING_BATCH_KEY, JSON.stringify(interrupted));
    const bridge = bridgeWithHistory();
    // The first read holds the recovery back while the user starts a batch.
    const read = deferred();
    bridge.on("history_read", () => read.promise);
    const pending = heldRuns(bridge);
    await mount();
    act(() => void value.publish(note, ["douyin"]));
    await settle();
    await act(async () => read.resolve(""));
    expect(bridge.callsOf("history_append").map((a) => JSON.parse(a.line as string).id)).toEqual(["1000"]);
    // The new batch is still under way: its own state stays kept.
    expect(kept().id).toBe(value.running?.id);
    await act(async () => pending[0].done.resolve(ok));
  });

  it("is forgotten by a clear", async () => {
    localStorage.setItem(RUNNING_BATCH_KEY, JSON.stringify({ ...interrupted, tasks: [interrupted.tasks[0]] }));
    const bridge = bridgeWithHistory();
    bridge.on("history_append", () => {
      throw "写发布记录失败: disk full";
    });
    await mount();
    act(() => value.clearHistory());
    expect(localStorage.getItem(RUNNING_BATCH_KEY)).toBeNull();
  });
});

describe("reload", () => {

  it("migrates first, then merges the file into the list", async () => {
    localStorage.setItem("vantaro.history.v1", JSON.stringify([]));
    const bridge = bridgeWithHistory([line("100", 100), line("300", 300)].join("\n"));
    await mount();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["history_read"]);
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
