import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge } from "../test/fakeBridge";
import { SettingsPage } from "./SettingsPage";

const settings = vi.hoisted(() => ({
  SUPPORT_CONTACTS: { wechat: "kefu-1", group: "", email: "" },
  LEGAL_LINKS: { terms: "https://example.test/terms", privacy: "https://example.test/privacy", help: "" },
}));
vi.mock("../settings", () => settings);

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

afterEach(() => vi.useRealTimers());

describe("SettingsPage", () => {
  it("connects the assistants and shows the installer's text", async () => {
    const answer = deferred<string>();
    const bridge = installFakeBridge({ install_skill: () => answer.promise });
    render(<SettingsPage />);
    fireEvent.click(button("一键接入"));
    expect(button("接入中…").disabled).toBe(true);
    await act(async () => answer.resolve("已接入 Codex。\n重启助手"));
    expect(bridge.callsOf("install_skill")).toEqual([{}]);
    expect(screen.getByText(/已接入 Codex。/).textContent).toBe("已接入 Codex。\n重启助手");
    expect(button("一键接入").disabled).toBe(false);
  });

  it.each([
    ["an error text", () => Promise.reject("接入失败: no bun"), "接入失败: no bun"],
    ["an empty success", () => "", null],
  ])("shows %s", async (_, install, shown) => {
    installFakeBridge({ install_skill: install });
    const { container } = render(<SettingsPage />);
    await act(async () => fireEvent.click(button("一键接入")));
    const error = container.querySelector(".setup-error");
    expect(error?.textContent ?? null).toBe(shown);
    expect(container.querySelector(".assistant-result.hint")).toBeNull();
  });

  it("copies a contact and reads 已复制 for two seconds", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    installFakeBridge();
    render(<SettingsPage />);
    expect(screen.getAllByRole("button", { name: "复制" })).toHaveLength(1);
    await act(async () => fireEvent.click(button("复制")));
    expect(writeText).toHaveBeenCalledWith("kefu-1");
    expect(button("已复制")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1999));
    expect(button("已复制")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(button("复制")).toBeTruthy();
  });

  it("shows the version and only the legal links that have an address", () => {
    const bridge = installFakeBridge({ "plugin:opener|open_url": () => null });
    render(<SettingsPage />);
    expect(screen.getByText("0.1.0")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "帮助中心" })).toBeNull();
    fireEvent.click(button("隐私政策"));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.test/privacy" }]);
  });

  it("hides the support card when every contact is empty", () => {
    settings.SUPPORT_CONTACTS.wechat = "";
    installFakeBridge();
    render(<SettingsPage />);
    expect(screen.queryByText("遇到问题")).toBeNull();
    settings.SUPPORT_CONTACTS.wechat = "kefu-1";
  });
});
