import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { PublishBatch, TaskState } from "../history/record";
import { DashboardPage, todayFigures } from "./DashboardPage";

const state = vi.hoisted(() => ({
  accounts: [] as { site: string; loggedIn: boolean }[],
  batches: [] as PublishBatch[],
  reload: vi.fn(async () => {}),
}));
vi.mock("../providers/AccountsProvider", () => ({ useAccounts: () => ({ accounts: state.accounts, checking: false }),
  CHECKING_LOGIN: "检查中…", }));
vi.mock("../providers/TasksProvider", () => ({ useTasks: () => ({ batches: state.batches, reload: state.reload }) }));

function batch(id: string, createdAt: number, states: TaskState[], draft = false): PublishBatch {
  const b: PublishBatch = {
    id,
    createdAt,
    from: "app",
    title: `标题${id}`,
    kind: "note",
    tasks: states.map((s, i) => ({ id: `${id}-${i}`, site: `s${i}`, state: s, message: "", link: "" })),
  };
  if (draft) b.draft = true;
  return b;
}

describe("todayFigures", () => {
  const beforeMidnight = new Date(2025, 0, 1, 23, 59).getTime();
  const b = batch("1", beforeMidnight, ["success", "failed", "running", "waiting", "success"]);
  it("counts finished tasks of batches created today only", () => {
    expect(todayFigures([b], new Date(2025, 0, 1, 23, 59, 30))).toEqual({ success: 2, drafts: 0, failed: 1 });
    expect(todayFigures([b], new Date(2025, 0, 2, 0, 0, 0))).toEqual({ success: 0, drafts: 0, failed: 0 });
  });

  const now = new Date(2025, 0, 1, 23, 59, 30);
  it.each([
    ["a publish", [batch("1", beforeMidnight, ["success", "failed"])], { success: 1, drafts: 0, failed: 1 }],
    ["a draft batch apart", [batch("1", beforeMidnight, ["success", "success"], true)], { success: 0, drafts: 2, failed: 0 }],
    [
      "a site a draft left out, in no figure",
      [batch("1", beforeMidnight, ["skipped", "success"], true)],
      { success: 0, drafts: 1, failed: 0 },
    ],
    [
      "a failed draft as a failure",
      [batch("1", beforeMidnight, ["failed"], true), batch("2", beforeMidnight, ["success"])],
      { success: 1, drafts: 0, failed: 1 },
    ],
  ])("counts %s", (_, batches, figures) => {
    expect(todayFigures(batches, now)).toEqual(figures);
  });
});

describe("DashboardPage", () => {
  it("shows the guide while no account is logged in, even with batches", () => {
    state.accounts = [{ site: "douyin", loggedIn: false }];
    state.batches = [batch("1", Date.now(), ["failed"])];
    const navigate = vi.fn();
    render(<DashboardPage onNavigate={navigate} />);
    expect(screen.getByText("三步开始用")).toBeTruthy();
    expect(screen.queryByText("最近发布")).toBeNull();
    expect(screen.getByText("今日失败").nextElementSibling?.className).toContain("is-danger");
    fireEvent.click(screen.getByRole("button", { name: "去登录账号" }));
    expect(navigate).toHaveBeenCalledWith("accounts");
  });

  it("lists the latest five batches with their tallies", () => {
    state.accounts = [{ site: "douyin", loggedIn: true }];
    state.batches = [
      batch("6", 6, []),
      batch("5", 5, ["success", "failed"]),
      ...["4", "3", "2", "1"].map((id) => batch(id, Number(id), ["success"])),
    ];
    render(<DashboardPage onNavigate={() => {}} />);
    const rows = within(screen.getByRole("table")).getAllByRole("row").slice(1) as HTMLTableRowElement[];
    expect(rows.map((r) => r.cells[0].textContent)).toEqual(["标题6", "标题5", "标题4", "标题3", "标题2"]);
    expect(rows[0].cells[2].textContent).toBe("成功 0/0");
    expect(rows[0].cells[2].className).toBe("text-success");
    expect(rows[1].cells[2].className).toBe("text-warning");
    expect(rows[1].cells[1].textContent).toBe("2 个");
    expect(screen.getByText("累计发布批次").nextElementSibling?.textContent).toBe("6");
    expect(screen.getByText("已登录账号").nextElementSibling?.textContent).toBe("1/ 15");
  });

  it.each([
    [["running", "waiting"], "成功 0/2发布中…", "text-running"],
    [["success", "waiting"], "成功 1/2发布中…", "text-running"],
    [["failed"], "成功 0/1", "text-warning"],
    [["success"], "成功 1/1", "text-success"],
    [["skipped", "success"], "存草稿 1/1", "text-success", true],
    // A draft no site could keep: counted as the launcher counts it, and no success.
    [["skipped"], "存草稿 0/1", "text-warning", true],
  ] as [TaskState[], string, string, boolean?][])("shows a batch of %j as %j", (states, text, colour, draft) => {
    state.accounts = [{ site: "douyin", loggedIn: true }];
    state.batches = [batch("1", Date.now(), states, draft)];
    render(<DashboardPage onNavigate={() => {}} />);
    const cell = (within(screen.getByRole("table")).getAllByRole("row")[1] as HTMLTableRowElement).cells[2];
    expect([cell.textContent, cell.className]).toEqual([text, colour]);
  });

  it.each([
    [0, ""],
    [new Date(2025, 2, 4, 5, 6).getTime(), "03/04 05:06"],
  ])("shows the time of a batch made at %d as %j", (createdAt, shown) => {
    state.accounts = [{ site: "douyin", loggedIn: true }];
    state.batches = [batch("1", createdAt, ["success"])];
    render(<DashboardPage onNavigate={() => {}} />);
    const cell = (within(screen.getByRole("table")).getAllByRole("row")[1] as HTMLTableRowElement).cells[3];
    expect(cell.textContent?.replace(/\D+/g, " ").trim()).toBe(shown.replace(/\D+/g, " ").trim());
  });

  it("reads the history each time it is shown", () => {
    state.accounts = [{ site: "douyin", loggedIn: true }];
    state.batches = [];
    state.reload.mockClear();
    const { unmount } = render(<DashboardPage onNavigate={() => {}} />);
    expect(state.reload).toHaveBeenCalledTimes(1);
    unmount();
    render(<DashboardPage onNavigate={() => {}} />);
    expect(state.reload).toHaveBeenCalledTimes(2);
  });

  it("counts drafts apart, and a site a draft left out as neither success nor failure", () => {
    state.accounts = [{ site: "douyin", loggedIn: true }];
    state.batches = [batch("2", Date.now(), ["skipped", "success"], true), batch("1", Date.now() - 1, ["success"])];
    render(<DashboardPage onNavigate={() => {}} />);
    const figure = (label: string) => screen.getByText(label).nextElementSibling;
    expect(figure("今日发布成功")?.textContent).toBe("1另存草稿 1");
    expect(figure("今日失败")?.textContent).toBe("0");
    expect(figure("今日失败")?.className).not.toContain("is-danger");
    expect(figure("累计发布批次")?.textContent).toBe("1另有草稿 1 批");
    const cell = (within(screen.getByRole("table")).getAllByRole("row")[1] as HTMLTableRowElement).cells[2];
    expect([cell.textContent, cell.className]).toEqual(["存草稿 1/1", "text-success"]);
  });

  it("offers the first post when there is no batch", () => {
    state.accounts = [{ site: "douyin", loggedIn: true }];
    state.batches = [];
    const navigate = vi.fn();
    render(<DashboardPage onNavigate={navigate} />);
    fireEvent.click(screen.getByRole("button", { name: "去发第一条" }));
    fireEvent.click(screen.getByRole("button", { name: "查看全部" }));
    expect(navigate.mock.calls).toEqual([["compose"], ["history"]]);
  });
});
