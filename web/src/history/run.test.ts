import { describe, expect, it, vi } from "vitest";
import type { CliRunner } from "../bridge";
import { testPost } from "../test/post";
import type { PublishTask } from "./record";
import { runSites } from "./run";

const HOUR = 3_600_000;
const START = new Date(2026, 0, 10, 8, 0, 0).getTime();

// Each CLI run takes `runMs` of the clock the batch reads.
function slowRunner(clock: { now: number }, runMs: number) {
  const run = vi.fn(async (args: readonly string[]) => {
    void args;
    clock.now += runMs;
    return { stdout: "[]", stderr: "", code: 0 };
  });
  return { run, writeTempText: vi.fn(async () => "/tmp/vantaro/body-1.md") } satisfies CliRunner;
}

describe("runSites", () => {
  // douyin goes last, after two sites that each take 10 minutes.
  it.each([
    ["still 2 h 30 min ahead when douyin's turn comes", 2.5 * HOUR + 20 * 60_000, "success", ""],
    ["under the 2-hour bound by douyin's turn", 2 * HOUR + 10 * 60_000, "failed", "抖音还需要填：一个 2 小时之后的发布时间"],
    ["fine at the click, under the bound at douyin's turn", 2 * HOUR + 19 * 60_000, "failed", "抖音还需要填：一个 2 小时之后的发布时间"],
  ])("checks a schedule %s again just before that site", (_, aheadMs, state, message) => {
    const clock = { now: START };
    const runner = slowRunner(clock, 10 * 60_000);
    const post = testPost({
      kind: "video",
      title: "T",
      video: "/v/a.mp4",
      extras: { "douyin.schedule": String((START + aheadMs) / 1000) },
    });
    const tasks: Record<string, Partial<PublishTask>> = {};
    return runSites(runner, post, ["bilibili", "kuaishou", "douyin"], (site, patch) => {
      tasks[site] = { ...tasks[site], ...patch };
    }, () => clock.now).then(() => {
      expect(tasks.douyin.state).toBe(state);
      if (message) expect(tasks.douyin.message).toBe(message);
      // A stale site is never handed to the CLI.
      const douyinRuns = runner.run.mock.calls.filter(([args]) => args.includes("douyin"));
      expect(douyinRuns).toHaveLength(state === "success" ? 1 : 0);
      expect(tasks.bilibili.state).toBe("success");
    });
  });

  it("leaves sites without a schedule alone whatever the clock", async () => {
    const clock = { now: START };
    const runner = slowRunner(clock, 5 * HOUR);
    const states: string[] = [];
    await runSites(runner, testPost({ kind: "article", title: "T", content: "B" }), ["zhihu", "juejin"], (_, p) => {
      if (p.finishedAt !== undefined) states.push(p.state!);
    }, () => clock.now);
    expect(states).toEqual(["success", "success"]);
  });
});
