import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { PageKey } from "./components/nav";
import { MainScreen } from "./App";

// The pages and providers have their own tests; here they only say who they are.
const accounts = vi.hoisted(() => ({ list: [] as { site: string; loggedIn: boolean }[] }));
const mounted = vi.hoisted(() => ({ compose: 0 }));

vi.mock("./providers/AccountsProvider", () => ({
  AccountsProvider: ({ children }: { children: React.ReactNode }) => <div data-testid="accounts">{children}</div>,
  useAccounts: () => ({ accounts: accounts.list, checking: false }),
  CHECKING_LOGIN: "检查中…",
}));
vi.mock("./providers/TasksProvider", () => ({
  TasksProvider: ({ children }: { children: React.ReactNode }) => <div data-testid="tasks">{children}</div>,
  useOptionalTasks: () => null,
}));
vi.mock("./pages/DashboardPage", () => ({
  DashboardPage: ({ onNavigate }: { onNavigate: (k: PageKey) => void }) => (
    <section>
      dashboard page
      <button type="button" onClick={() => onNavigate("compose")}>
        去发第一条
      </button>
    </section>
  ),
}));
vi.mock("./pages/AccountsPage", () => ({ AccountsPage: () => <section>accounts page</section> }));
vi.mock("./pages/ComposePage", async () => {
  const { useState } = await import("react");
  return {
    ComposePage: () => {
      const [n] = useState(() => ++mounted.compose);
      return <section>compose page #{n}</section>;
    },
  };
});
vi.mock("./pages/HistoryPage", () => ({ HistoryPage: () => <section>history page</section> }));
vi.mock("./pages/SettingsPage", () => ({ SettingsPage: () => <section>settings page</section> }));

function activeItems() {
  return within(screen.getByRole("navigation"))
    .getAllByRole("button")
    .filter((b) => b.classList.contains("is-active"))
    .map((b) => b.textContent);
}

describe("MainScreen", () => {
  it("nests the tasks provider inside the accounts provider and starts on the dashboard", () => {
    render(<MainScreen />);
    const tasks = within(screen.getByTestId("accounts")).getByTestId("tasks");
    expect(within(tasks).getByRole("main")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("工作台");
    expect(screen.getByText(/dashboard page/)).toBeTruthy();
    expect(activeItems()).toEqual(["▦工作台"]);
  });

  it.each([
    ["账号管理", "accounts page"],
    ["发布内容", "compose page #"],
    ["发布记录", "history page"],
    ["设置", "settings page"],
  ])("%s shows its page alone, with its title", (label, page) => {
    render(<MainScreen />);
    fireEvent.click(screen.getByRole("button", { name: new RegExp(label) }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(label);
    expect(screen.getByText(new RegExp(page))).toBeTruthy();
    expect(screen.getByRole("main").children).toHaveLength(1);
    expect(screen.queryByText(/dashboard page/)).toBeNull();
  });

  it("lets the support entry open settings without marking itself active", () => {
    render(<MainScreen />);
    const support = screen.getByRole("button", { name: /联系客服/ });
    fireEvent.click(support);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("设置");
    expect(activeItems()).toEqual(["⚙设置"]);
    expect(support.classList.contains("is-active")).toBe(false);
  });

  it("lets the dashboard switch pages, and a left page is dropped", () => {
    mounted.compose = 0;
    render(<MainScreen />);
    fireEvent.click(screen.getByRole("button", { name: "去发第一条" }));
    expect(screen.getByText("compose page #1")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /工作台/ }));
    fireEvent.click(screen.getByRole("button", { name: /发布内容/ }));
    expect(screen.getByText("compose page #2")).toBeTruthy();
  });

  it.each([
    [[], 0],
    [[{ site: "douyin", loggedIn: true }, { site: "weibo", loggedIn: false }, { site: "zhihu", loggedIn: true }], 2],
  ])("counts the online accounts in the top bar", (list, online) => {
    accounts.list = list;
    render(<MainScreen />);
    const stat = screen.getByText(`${online} 个账号在线`);
    // Green only while someone is online.
    expect(stat.previousElementSibling?.className).toBe(online > 0 ? "dot dot-success" : "dot dot-idle");
  });
});
