import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AccountsProvider } from "../providers/AccountsProvider";
import { deferred, installFakeBridge } from "../test/fakeBridge";
import { AccountsPage } from "./AccountsPage";

describe("AccountsPage", () => {
  it("lists platforms by category with their state and per-row actions", async () => {
    const check = deferred();
    const bridge = installFakeBridge({
      "plugin:opener|open_url": () => null,
      opencli_run: (a) =>
        (a.args as string[]).includes("--full")
          ? check.promise
          : { stdout: JSON.stringify([{ site: "zhihu", logged_in: true, identity: "知乎用户" }]), stderr: "", code: 0 },
    });
    const { container } = render(
      <AccountsProvider>
        <AccountsPage />
      </AccountsProvider>,
    );
    await act(async () => {});
    expect(screen.getByText(/共 15 个平台，已登录 1 个。/)).toBeTruthy();
    expect([...container.querySelectorAll(".group-title")].map((g) => g.textContent)).toEqual([
      "短视频",
      "社区种草",
      "图文资讯",
      "技术社区",
    ]);

    const zhihu = screen.getByText("知乎").closest("tr")!;
    expect([...zhihu.cells].slice(1, 4).map((c) => c.textContent)).toEqual(["已登录", "知乎用户", "刚刚"]);
    const douyin = screen.getByText("抖音").closest("tr")!;
    expect([...douyin.cells].slice(1, 4).map((c) => c.textContent)).toEqual(["未登录", "—", "未检查"]);
    const csdn = screen.getByText("CSDN").closest("tr")!;
    expect(within(csdn).getByRole("button", { name: "登录" })).toBeTruthy();

    fireEvent.click(within(zhihu).getByRole("button", { name: "检测登录" }));
    expect((within(zhihu).getByRole("button", { name: "检测中…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => check.resolve({ stdout: "[]", stderr: "", code: 0 }));
    expect(within(zhihu).getByRole("button", { name: "检测登录" })).toBeTruthy();

    fireEvent.click(within(douyin).getByRole("button", { name: "打开主页" }));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://creator.douyin.com/" }]);
  });
});
