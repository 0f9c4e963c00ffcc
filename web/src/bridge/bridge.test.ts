import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import {
  callCommand,
  cliRunner,
  errorText,
  listenEvent,
  openFileDialog,
  openUrl,
  runCli,
  writeTempText,
} from ".";

describe("callCommand", () => {
  it("sends an empty argument object when none is given", async () => {
    const bridge = installFakeBridge({ history_read: () => "x" });
    await expect(callCommand("history_read")).resolves.toBe("x");
    expect(bridge.calls).toEqual([{ cmd: "history_read", args: {} }]);
  });

  it("rejects with the native message string", async () => {
    installFakeBridge({ history_clear: () => { throw "remove history.jsonl: denied"; } });
    await expect(callCommand("history_clear")).rejects.toBe("remove history.jsonl: denied");
  });

  it("rejects with a message when there is no shell", async () => {
    await expect(callCommand("history_read")).rejects.toBe("页面没有连上 Vantaro 客户端");
  });
});

describe("operations on callCommand", () => {
  it.each([
    ["runCli", () => runCli(["auth", "status", "-f", "json"]), "opencli_run", { args: ["auth", "status", "-f", "json"] }],
    ["cliRunner.run", () => cliRunner.run(["a"]), "opencli_run", { args: ["a"] }],
    ["writeTempText", () => writeTempText("正文"), "write_temp_text", { content: "正文" }],
    ["cliRunner.writeTempText", () => cliRunner.writeTempText("b"), "write_temp_text", { content: "b" }],
    ["openUrl", () => openUrl("https://weibo.com/"), "plugin:opener|open_url", { url: "https://weibo.com/" }],
    [
      "openFileDialog",
      () => openFileDialog({ multiple: true, filters: [{ name: "图片", extensions: ["jpg"] }] }),
      "plugin:dialog|open",
      { options: { multiple: true, filters: [{ name: "图片", extensions: ["jpg"] }] } },
    ],
  ])("%s calls %s", async (_name, call, cmd, args) => {
    const bridge = installFakeBridge({ [cmd as string]: () => null });
    await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });
});

describe("listenEvent", () => {
  it("subscribes for any source and hands each event to the handler", async () => {
    const bridge = installFakeBridge();
    const got: unknown[] = [];
    await listenEvent("runtime-progress", (e) => got.push(e.payload));
    const [listen] = bridge.callsOf("plugin:event|listen");
    expect(listen).toMatchObject({ event: "runtime-progress", target: { kind: "Any" } });
    expect(typeof listen.handler).toBe("number");
    bridge.emit("runtime-progress", { step: "bun", message: "m", percent: 5 });
    bridge.emit("other-event", 1);
    expect(got).toEqual([{ step: "bun", message: "m", percent: 5 }]);
  });

  it("unsubscribes by removing the page handler first, then telling the shell", async () => {
    const bridge = installFakeBridge();
    const got: unknown[] = [];
    const off = await listenEvent("runtime-progress", (e) => got.push(e.payload));
    const handler = bridge.callsOf("plugin:event|listen")[0].handler;
    bridge.log.length = 0;
    await off();
    expect(bridge.log).toEqual([`unregister ${handler}`, "invoke plugin:event|unlisten"]);
    expect(bridge.callsOf("plugin:event|unlisten")).toEqual([{ event: "runtime-progress", eventId: 2 }]);
    bridge.emit("runtime-progress", 1);
    expect(got).toEqual([]);
    await off();
    expect(bridge.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });

  it("drops the page handler when the subscription is refused", async () => {
    const bridge = installFakeBridge({ "plugin:event|listen": () => { throw "not allowed"; } });
    await expect(listenEvent("runtime-progress", () => {})).rejects.toBe("not allowed");
    expect(bridge.log).toEqual(["invoke plugin:event|listen", "unregister 1"]);
  });
});

describe("errorText", () => {
  it.each([
    [new Error("boom"), "boom"],
    ["native text", "native text"],
    [42, "42"],
  ])("%s gives %s", (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});

describe("a page the window has replaced", () => {
  it("keeps calling through the bridge it started with, never the new page's", async () => {
    vi.resetModules();
    installFakeBridge({ whoami: () => "the page that started" });
    const { callCommand: ownCall } = await import("./ipc");
    // The window shows a new page; this one still runs its pending steps.
    installFakeBridge({ whoami: () => "the new page" });
    expect(await ownCall("whoami")).toBe("the page that started");
  });
});
