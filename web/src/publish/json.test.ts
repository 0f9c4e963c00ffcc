import { describe, expect, it, vi } from "vitest";
import type { CliRunner } from "../bridge";
import type { CapabilityExtra } from "../data";
import { loadExtraOptions, parseLenientJson } from ".";

describe("parseLenientJson", () => {
  it.each([
    ['{"a":1}', { a: 1 }],
    ["  [1, 2]\n", [1, 2]],
    ["42", 42],
    ["null", null],
    ['log: starting\n{"site":"weibo"}\ndone.', { site: "weibo" }],
    ["warn [x] then {\"a\":[1]} tail", undefined],
    ['noise [{"a":1}] trailing', [{ a: 1 }]],
  ])("%j", (text, value) => {
    if (value === undefined) {
      expect(() => parseLenientJson(text)).toThrow(SyntaxError);
    } else {
      expect(parseLenientJson(text)).toEqual(value);
    }
  });

  it.each(["", "no json here", "} then {"])("fails on %j with its own message", (text) => {
    expect(() => parseLenientJson(text)).toThrow("无法解析组件输出");
  });

  it("passes on the reader's error for two documents with text between", () => {
    expect(() => parseLenientJson('{"a":1}\nlog\n{"b":2}')).toThrow(SyntaxError);
  });
});

function runnerAnswering(stdout: string, code = 0, stderr = "") {
  return {
    run: vi.fn(async () => ({ stdout, stderr, code })),
    writeTempText: vi.fn(async () => ""),
  } satisfies CliRunner;
}

const TID: CapabilityExtra = { name: "tid", type: "number", help: "", optionsCommand: ["bilibili", "partitions"] };

describe("loadExtraOptions", () => {
  it("runs the options command with -f json", async () => {
    const r = runnerAnswering("[]");
    await loadExtraOptions(r, TID);
    expect(r.run).toHaveBeenCalledWith(["bilibili", "partitions", "-f", "json"]);
  });

  it("has no choices for an extra without an options command", async () => {
    const r = runnerAnswering("[]");
    await expect(loadExtraOptions(r, { ...TID, optionsCommand: null })).resolves.toEqual([]);
    expect(r.run).not.toHaveBeenCalled();
  });

  it.each([
    ['[{"tid":17,"name":"单机游戏","parent_name":"游戏"}]', [{ value: "17", label: "游戏 · 单机游戏" }]],
    ['[{"tid":"","name":"x"}]', []],
    ['[{"id":"a"},{"id":"b"}]', [{ value: "a", label: "a" }, { value: "b", label: "b" }]],
    [
      '[{"name":"日记","count":3},{"name":"随笔","count":null},{"count":5},{"name":null}]',
      [{ value: "日记", label: "3" }, { value: "随笔", label: "随笔" }],
    ],
    ['[{"tid":1,"name":"动画","parent_name":""}]', [{ value: "1", label: "动画" }]],
    ['log\n[{"tid":2.5,"name":"x"}]', [{ value: "2.5", label: "x" }]],
    // Numbers in plain decimal, never with an exponent.
    ['[{"tid":1e21,"name":1.5e-7}]', [{ value: "1000000000000000000000", label: "0.00000015" }]],
    ['[{"tid":-2.5e22,"name":12345678901234567890123}]', [{ value: "-25000000000000000000000", label: "12345678901234568000000" }]],
    ['[{"tid":1.25e-5,"name":-3e-7}]', [{ value: "0.0000125", label: "-0.0000003" }]],
    ["[]", []],
    ['{"tid":1}', []],
    ["[{}]", []],
    ["[3]", []],
  ])("%s", async (stdout, options) => {
    await expect(loadExtraOptions(runnerAnswering(stdout), TID)).resolves.toEqual(options);
  });

  it.each([
    ["need login", "need login"],
    ["", "读取可选项失败"],
  ])("fails on a non-zero exit with stderr %j", async (stderr, message) => {
    await expect(loadExtraOptions(runnerAnswering("", 1, stderr), TID)).rejects.toThrow(message);
  });

  it("fails when the answer cannot be read", async () => {
    await expect(loadExtraOptions(runnerAnswering("oops"), TID)).rejects.toThrow("无法解析组件输出");
  });
});
