import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { SetupScreen } from "../components/SetupScreen";
import { deferred, installFakeBridge } from "../test/fakeBridge";
import { RUNTIME_MANIFEST, RuntimeProvider, useRuntime } from "./RuntimeProvider";

// The layout and its providers are tested on their own.
vi.mock("../components/MainLayout", () => ({ MainLayout: () => <main>主界面</main> }));
vi.mock("./AccountsProvider", () => ({ AccountsProvider: ({ children }: { children: React.ReactNode }) => children }));
vi.mock("./TasksProvider", () => ({
  TasksProvider: ({ children }: { children: React.ReactNode }) => children,
  useOptionalTasks: () => null,
}));

function statusSequence(...answers: boolean[]) {
  let i = 0;
  return () => ({ ready: answers[Math.min(i++, answers.length - 1)] });
}

function renderSetup() {
  return render(
    <RuntimeProvider>
      <SetupScreen />
    </RuntimeProvider>,
  );
}

function bar() {
  return screen.getByRole("progressbar");
}

describe("RuntimeProvider", () => {
  it("goes straight to the main layout when the runtime is ready", async () => {
    const bridge = installFakeBridge({ runtime_status: statusSequence(true) });
    render(<App />);
    expect(await screen.findByText("主界面")).toBeTruthy();
    expect(bridge.callsOf("provision_runtime")).toEqual([]);
    // Subscribed before the first status call (the setup screen asks for its folders meanwhile);
    // the main screen then brings back the kept post.
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c !== "data_folders")).toEqual([
      "plugin:event|listen",
      "runtime_status",
      "compose_read",
    ]);
    expect(bridge.callsOf("runtime_status")).toEqual([{ manifest: RUNTIME_MANIFEST }]);
  });

  it("sends the manifest it was built with", () => {
    expect(RUNTIME_MANIFEST).toEqual({
      bunVersion: "1.3.14",
      opencliPkg: "@hollisfen/opencli",
      opencliVersion: "npm:corvelle-opencli@1.0.28",
      registry: expect.stringMatching(/^https?:\/\//),
    });
  });

  it("provisions a missing runtime and shows the native progress", async () => {
    const provision = deferred();
    const bridge = installFakeBridge({
      runtime_status: statusSequence(false, true),
      provision_runtime: () => provision.promise,
    });
    render(<App />);
    expect(screen.getByText("正在检查发布组件…")).toBeTruthy();
    expect(await screen.findByText("正在准备发布组件…")).toBeTruthy();
    expect(bridge.callsOf("provision_runtime")).toEqual([{ manifest: RUNTIME_MANIFEST }]);

    act(() => bridge.emit("runtime-progress", { step: "bun", message: "正在下载 Bun", percent: 40 }));
    expect(screen.getByText("正在下载 Bun")).toBeTruthy();
    expect(bar().getAttribute("aria-valuenow")).toBe("40");

    await act(async () => provision.resolve(null));
    expect(await screen.findByText("主界面")).toBeTruthy();
    expect(bridge.callsOf("runtime_status")).toHaveLength(2);
  });

  it.each([
    [
      "still not ready after provisioning",
      { runtime_status: statusSequence(false, false), provision_runtime: () => null },
      "组件装完了却没通过自检，请重试",
    ],
    [
      "a rejected provisioning",
      { runtime_status: statusSequence(false), provision_runtime: () => Promise.reject("download bun: HTTP 404") },
      "download bun: HTTP 404",
    ],
    ["a rejected status", { runtime_status: () => Promise.reject("runtime status: broken") }, "runtime status: broken"],
  ])("shows the failure view for %s", async (_name, handlers, message) => {
    installFakeBridge(handlers);
    renderSetup();
    expect(await screen.findByText("发布组件没装上")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(screen.getByRole("button", { name: "重试" })).toBeTruthy();
    expect(screen.getByText(/试了几次都不行，加客服微信 .+，我们直接帮你装。/)).toBeTruthy();
  });

  it("starts one check for two quick clicks on 重试 and empties the error at once", async () => {
    const bridge = installFakeBridge({ runtime_status: () => Promise.reject("offline") });
    renderSetup();
    const retry = await screen.findByRole("button", { name: "重试" });
    const pending = deferred<{ ready: boolean }>();
    bridge.on("runtime_status", () => pending.promise);

    fireEvent.click(retry);
    fireEvent.click(retry);
    expect(bridge.callsOf("runtime_status")).toHaveLength(2);
    // The failure view stays, with an empty box, until the status answers.
    expect(screen.getByText("发布组件没装上")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("");

    await act(async () => pending.resolve({ ready: true }));
    expect(screen.queryByText("发布组件没装上")).toBeNull();
  });

  it("keeps the last progress across a retry", async () => {
    const bridge = installFakeBridge({
      runtime_status: statusSequence(false),
      provision_runtime: () => {
        bridge.emit("runtime-progress", { step: "cli", message: "正在安装组件", percent: 70 });
        return Promise.reject("bun add failed");
      },
    });
    renderSetup();
    const retry = await screen.findByRole("button", { name: "重试" });
    bridge.on("provision_runtime", () => new Promise(() => {}));
    fireEvent.click(retry);
    // Provisioning again shows the failed attempt's last payload.
    expect(await screen.findByText("正在安装组件")).toBeTruthy();
    expect(bar().getAttribute("aria-valuenow")).toBe("70");
  });

  it("checks anyway when the subscription is refused", async () => {
    installFakeBridge({
      "plugin:event|listen": () => Promise.reject("not allowed"),
      runtime_status: statusSequence(false),
      provision_runtime: () => new Promise(() => {}),
    });
    renderSetup();
    expect(await screen.findByText("正在准备发布组件…")).toBeTruthy();
    expect(bar().getAttribute("aria-valuenow")).toBeNull();
  });

  it("throws when used outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Probe() {
      useRuntime();
      return null;
    }
    expect(() => render(<Probe />)).toThrow("useRuntime 必须放在 RuntimeProvider 里");
  });
});

describe("setup progress bar", () => {
  it.each([
    [0, "0%", "0"],
    [100, "100%", "100"],
    [255, "", null],
  ])("percent %i", async (percent, width, now) => {
    const bridge = installFakeBridge({
      runtime_status: statusSequence(false),
      provision_runtime: () => new Promise(() => {}),
    });
    renderSetup();
    await screen.findByText("正在准备发布组件…");
    act(() => bridge.emit("runtime-progress", { step: "s", message: "m", percent }));
    const fill = bar().firstElementChild as HTMLElement;
    expect(fill.style.width).toBe(width);
    expect(fill.classList.contains("is-indeterminate")).toBe(now === null);
    expect(bar().getAttribute("aria-valuenow")).toBe(now);
  });

  it("sweeps before the first event, whatever the phase", () => {
    installFakeBridge({ runtime_status: () => new Promise(() => {}) });
    renderSetup();
    expect(screen.getByText("正在检查发布组件…")).toBeTruthy();
    expect(bar().firstElementChild!.classList.contains("is-indeterminate")).toBe(true);
  });
});
