import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DRAFT_NOT_SUPPORTED } from "../history/record";
import { TasksProvider } from "../providers/TasksProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { HistoryPage } from "./HistoryPage";

const line = (over: object) =>
  JSON.stringify({ id: "1", at: 1_700_000_000_000, from: "app", kind: "note", title: "笔记", results: [], ...over });

async function show(history: string) {
  const bridge = installFakeBridge({
    history_read: () => history,
    history_clear: () => null,
    "plugin:opener|open_url": () => null,
  });
  const view = render(
    <TasksProvider>
      <HistoryPage />
    </TasksProvider>,
  );
  await act(async () => {});
  return { bridge, ...view };
}

describe("HistoryPage", () => {
  it("shows the empty state", async () => {
    await show("");
    expect(screen.getByText("还没有发布记录。")).toBeTruthy();
  });

  it("tags assistant batches, colours the tally and opens links", async () => {
    const { bridge, container } = await show(
      [
        line({ id: "1", from: "cli", results: [{ site: "douyin", ok: true, message: "已发布", link: "https://d/1" }] }),
        line({
          id: "2",
          at: 1_700_000_100_000,
          kind: "poem",
          title: "奇怪",
          results: [
            { site: "mars", ok: false, message: "坏了", link: "" },
            { site: "weibo", ok: true, message: "已发布", link: "" },
          ],
        }),
      ].join("\n"),
    );
    const heads = [...container.querySelectorAll(".batch-head")];
    expect(heads.map((h) => [...h.querySelectorAll(".tag")].map((t) => t.textContent))).toEqual([
      [""],
      ["图文笔记", "AI 发布"],
    ]);
    expect(heads.map((h) => h.lastElementChild?.classList.contains("text-success"))).toEqual([false, true]);
    expect(heads.map((h) => h.lastElementChild?.classList.contains("text-warning"))).toEqual([true, false]);
    expect(heads[0].lastElementChild?.textContent).toBe("成功 1/2");
    expect(screen.getByText("mars")).toBeTruthy();
    expect(screen.getByText("坏了")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "查看" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "查看" }));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://d/1" }]);

    fireEvent.click(screen.getByRole("button", { name: "清空记录" }));
    expect(bridge.callsOf("history_clear")).toHaveLength(1);
    expect(screen.getByText("还没有发布记录。")).toBeTruthy();
  });

  it.each([
    ["marked", { draft: true }],
    ["told by its messages when written before drafts were marked", {}],
  ])("shows a draft batch %s, and a site it left out as not sent", async (_, over) => {
    const { container } = await show(
      line({
        ...over,
        results: [
          { site: "toutiao", ok: false, message: DRAFT_NOT_SUPPORTED, link: "" },
          { site: "zhihu", ok: true, message: "已存为草稿", link: "" },
        ],
      }),
    );
    const head = container.querySelector(".batch-head");
    expect([...(head?.querySelectorAll(".tag") ?? [])].map((t) => t.textContent)).toEqual(["图文笔记", "草稿"]);
    expect(head?.lastElementChild?.textContent).toBe("成功 1/1");
    expect(head?.lastElementChild?.className).toContain("text-success");
    expect([...container.querySelectorAll(".task-state")].map((e) => [e.textContent, e.className])).toEqual([
      ["未发送", "task-state task-skipped"],
      ["已完成", "task-state task-success"],
    ]);
    expect(screen.queryByText("失败")).toBeNull();
  });
});
