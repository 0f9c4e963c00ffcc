import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { AccountsProvider, useAccounts, type AccountsValue } from "./AccountsProvider";

type Run = { stdout?: string; stderr?: string; code?: number };
const out = ({ stdout = "", stderr = "", code = 0 }: Run) => ({ stdout, stderr, code });
const json = (v: unknown) => JSON.stringify(v);
const status = (site: string, logged_in: boolean, identity?: string) => ({ site, logged_in, identity });

// Answers opencli_run by its argument vector.
function cli(bridge: FakeBridge, answer: (args: string[]) => Run | Promise<Run>) {
  bridge.on("opencli_run", async (a) => out(await answer(a.args as string[])));
}

let value: AccountsValue;
function Probe() {
  value = useAccounts();
  return null;
}

async function mount() {
  render(
    <AccountsProvider>
      <Probe />
    </AccountsProvider>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

const account = (site: string) => value.accounts.find((a) => a.site === site)!;
const runs = (bridge: FakeBridge) => bridge.callsOf("opencli_run").map((a) => (a.args as string[]).join(" "));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("useAccounts", () => {
  it("throws outside its provider", () => {
    expect(() => render(<Probe />)).toThrow("useAccounts 必须在 AccountsProvider 内使用");
  });
});

describe("refresh", () => {
  it("reads at once and every 60 seconds, merging answers platform by platform", async () => {
    const bridge = installFakeBridge();
    const answers = [
      [status("douyin", true, "抖音号"), status("weibo", true, "微博号")],
      // douyin missing, weibo logged out without identity, an unknown site
      [status("weibo", false), status("mars", true)],
    ];
    let n = 0;
    cli(bridge, () => ({ stdout: json(answers[Math.min(n++, 1)]) }));
    vi.setSystemTime(1_000_000);
    await mount();
    expect(runs(bridge)).toEqual(["auth status -f json"]);
    expect(account("douyin")).toEqual({ site: "douyin", loggedIn: true, identity: "抖音号", checkedAt: 1_000_000 });
    expect(value.accounts).toHaveLength(15);

    await advance(60_000);
    expect(runs(bridge)).toHaveLength(2);
    expect(account("douyin").checkedAt).toBe(1_000_000);
    expect(account("weibo")).toEqual({ site: "weibo", loggedIn: false, identity: "微博号", checkedAt: 1_060_000 });
  });

  it.each([
    ["a non-zero exit", { code: 1, stderr: "boom" }],
    ["an unparsable answer", { stdout: "nothing here" }],
    ["an answer that is no list", { stdout: json({ site: "douyin" }) }],
  ])("keeps the last state and logs on %s", async (_, failure) => {
    const bridge = installFakeBridge();
    let n = 0;
    cli(bridge, () => (n++ === 0 ? { stdout: json([status("douyin", true, "x")]) } : failure));
    await mount();
    await act(() => value.refresh());
    expect(account("douyin").loggedIn).toBe(true);
    expect(console.error).toHaveBeenCalledWith("刷新账号状态失败：", expect.anything());
  });
});

describe("browser profile repair", () => {
  const conflict = { code: 1, stderr: "Error: Multiple browser bridge PROFILES found" };
  it.each([
    ["picks the one named default", [{ contextId: "a" }, { contextId: "default" }], "browser use default"],
    ["else the first one", [{ contextId: "a" }, { contextId: "b" }], "browser use a"],
    ["not with a single profile", [{ contextId: "a" }], null],
    ["not when one is marked default", [{ contextId: "a" }, { contextId: "b", isDefault: true }], null],
  ])("%s, then reads the status once more", async (_, profiles, use) => {
    const bridge = installFakeBridge();
    let statusCalls = 0;
    cli(bridge, (args) => {
      if (args[0] === "browser" && args[1] === "profiles") return { stdout: json(profiles) };
      if (args[0] === "browser") return {};
      return statusCalls++ === 0 ? conflict : { stdout: json([status("zhihu", true)]) };
    });
    await mount();
    expect(runs(bridge)).toEqual([
      "auth status -f json",
      "browser profiles -f json",
      ...(use ? [use] : []),
      "auth status -f json",
    ]);
    expect(account("zhihu").loggedIn).toBe(true);
  });

  it("logs an unparsable profile list and still reads again", async () => {
    const bridge = installFakeBridge();
    let statusCalls = 0;
    cli(bridge, (args) =>
      args[0] === "browser" ? { stdout: "garbage" } : statusCalls++ === 0 ? conflict : { stdout: "[]" },
    );
    await mount();
    expect(console.error).toHaveBeenCalledWith("解析浏览器环境列表失败：", expect.anything());
    expect(runs(bridge)).toEqual(["auth status -f json", "browser profiles -f json", "auth status -f json"]);
  });
});

describe("check", () => {
  it("applies the full state of one platform, else leaves it alone", async () => {
    const bridge = installFakeBridge();
    let next: Run = { stdout: "[]" };
    cli(bridge, () => next);
    await mount();
    next = { stdout: json([status("other", false), status("csdn", true, "c")]) };
    await act(() => value.check("csdn"));
    expect(runs(bridge).at(-1)).toBe("auth status --site csdn --full -f json");
    expect(account("csdn")).toMatchObject({ loggedIn: true, identity: "c" });

    next = { code: 2, stdout: json([status("csdn", false)]) };
    await act(() => value.check("csdn"));
    expect(account("csdn").loggedIn).toBe(true);
  });
});

describe("signIn", () => {
  const LOGIN_ARGS = (site: string) => [site, "login", "--window", "foreground", "-f", "json"];

  function loginBridge(siteState: () => boolean) {
    const bridge = installFakeBridge({
      login_start: () => null,
      login_stop: () => null,
      login_poll: () => ({ finished: false, code: 0, stdout: "" }),
    });
    cli(bridge, (args) =>
      args.includes("--site")
        ? { stdout: json([status(args[3], siteState(), siteState() ? "已有身份" : "")]) }
        : { stdout: "[]" },
    );
    return bridge;
  }

  it("starts no login when the platform is already logged in", async () => {
    const bridge = loginBridge(() => true);
    await mount();
    let ok: boolean | undefined;
    await act(async () => {
      ok = await value.signIn("douyin");
    });
    expect(ok).toBe(true);
    expect(bridge.callsOf("login_start")).toEqual([]);
    expect(account("douyin")).toMatchObject({ loggedIn: true, identity: "已有身份" });
    expect(value.signingIn).toBe("");
  });

  it("polls every 700 ms and takes the identity of a finished login", async () => {
    const bridge = loginBridge(() => false);
    let polls = 0;
    bridge.on("login_poll", () =>
      ++polls < 3
        ? { finished: false, code: 0, stdout: "" }
        : { finished: true, code: 0, stdout: 'log\n[{"user_name":"小红","identity":"x"}]' },
    );
    await mount();
    let result: Promise<boolean> | undefined;
    act(() => {
      result = value.signIn("xiaohongshu");
    });
    await advance(0);
    expect(value.signingIn).toBe("xiaohongshu");
    expect(bridge.callsOf("login_start")).toEqual([{ args: LOGIN_ARGS("xiaohongshu") }]);
    await advance(1400);
    expect(polls).toBe(2);
    await advance(700);
    expect(await result).toBe(true);
    expect(account("xiaohongshu")).toMatchObject({ loggedIn: true, identity: "小红" });
    expect(bridge.callsOf("login_stop")).toHaveLength(1);
    expect(value.signingIn).toBe("");
  });

  it("counts a non-zero code as success when a fresh read says logged in", async () => {
    let loggedIn = false;
    const bridge = loginBridge(() => loggedIn);
    bridge.on("login_poll", () => {
      loggedIn = true;
      return { finished: true, code: 3, stdout: "" };
    });
    await mount();
    let ok: boolean | undefined;
    await act(async () => {
      const p = value.signIn("zhihu");
      await vi.advanceTimersByTimeAsync(700);
      ok = await p;
    });
    expect(ok).toBe(true);
    expect(bridge.callsOf("login_poll")).toHaveLength(1);
    expect(account("zhihu").identity).toBe("已有身份");
  });

  it("keeps the known identity when the login output names none", async () => {
    const bridge = loginBridge(() => false);
    cli(bridge, (args) =>
      args.includes("--site") ? { stdout: json([status("weibo", false)]) } : { stdout: json([status("weibo", false, "旧名")]) },
    );
    bridge.on("login_poll", () => ({ finished: true, code: 0, stdout: "[{}]" }));
    await mount();
    await act(async () => {
      const p = value.signIn("weibo");
      await vi.advanceTimersByTimeAsync(700);
      await p;
    });
    expect(account("weibo")).toMatchObject({ loggedIn: true, identity: "旧名" });
  });

  it("gives up after 320 seconds: stops the login and changes nothing", async () => {
    const bridge = loginBridge(() => false);
    await mount();
    const before = account("kuaishou");
    let ok: boolean | undefined;
    act(() => {
      void value.signIn("kuaishou").then((r) => (ok = r));
    });
    await advance(319_000);
    expect(ok).toBeUndefined();
    expect(bridge.callsOf("login_stop")).toHaveLength(0);
    await advance(2_000);
    expect(ok).toBe(false);
    expect(bridge.callsOf("login_stop")).toHaveLength(1);
    expect(bridge.callsOf("login_poll").length).toBeLessThanOrEqual(Math.ceil(320_000 / 700));
    expect(account("kuaishou")).toEqual(before);
    expect(value.signingIn).toBe("");
  });

  it("a second sign-in stops the first before its own login starts", async () => {
    const bridge = loginBridge(() => false);
    await mount();
    let first: boolean | undefined;
    act(() => {
      void value.signIn("douyin").then((r) => (first = r));
    });
    await advance(1400);
    act(() => {
      void value.signIn("bilibili");
    });
    expect(value.signingIn).toBe("bilibili");
    await advance(700);
    expect(first).toBe(false);
    const order = bridge.calls
      .map((c) => (c.cmd === "login_start" ? `start ${(c.args.args as string[])[0]}` : c.cmd))
      .filter((c) => c.startsWith("start") || c === "login_stop");
    expect(order).toEqual(["start douyin", "login_stop", "start bilibili"]);
    expect(value.signingIn).toBe("bilibili");
  });

  it("rejects a failing login_start without polling or stopping", async () => {
    const bridge = loginBridge(() => false);
    bridge.on("login_start", () => {
      throw "cvcli 尚未就绪，请先完成运行环境准备";
    });
    await mount();
    let error: unknown;
    await act(async () => {
      await value.signIn("douyin").catch((e) => (error = e));
    });
    expect(error).toBe("cvcli 尚未就绪，请先完成运行环境准备");
    expect(bridge.callsOf("login_poll")).toEqual([]);
    expect(bridge.callsOf("login_stop")).toEqual([]);
    expect(value.signingIn).toBe("");
  });

  it("rejects an unparsable finished login but still stops it", async () => {
    const bridge = loginBridge(() => false);
    bridge.on("login_poll", () => ({ finished: true, code: 0, stdout: "no json" }));
    await mount();
    let error: unknown;
    await act(async () => {
      const p = value.signIn("douyin").catch((e) => (error = e));
      await vi.advanceTimersByTimeAsync(700);
      await p;
    });
    expect((error as Error).message).toBe("无法解析组件输出");
    expect(bridge.callsOf("login_stop")).toHaveLength(1);
    expect(account("douyin").loggedIn).toBe(false);
  });
});
