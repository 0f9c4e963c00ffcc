import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { testPost } from "../test/post";
import { ConfirmPublishDialog } from "./ConfirmPublishDialog";

function Opener({ onConfirm = () => {}, sites = ["weibo", "douyin"], extras = {} }: {
  onConfirm?: () => void;
  sites?: string[];
  extras?: Record<string, string>;
}) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        发布
      </button>
      <button type="button">存为草稿</button>
      {open && (
        <ConfirmPublishDialog
          post={testPost({ kind: "video", title: "T", extras })}
          sites={sites}
          onCancel={() => setOpen(false)}
          onConfirm={onConfirm}
        />
      )}
    </>
  );
}

function openDialog(props: Parameters<typeof Opener>[0] = {}) {
  render(<Opener {...props} />);
  const opener = screen.getByRole("button", { name: "发布" });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

const focused = () => (document.activeElement as HTMLElement | null)?.textContent;
// The buttons that show the page's own ring: only ever the one with focus.
const ringed = () => Array.from(document.querySelectorAll("[data-ring]"), (el) => el.textContent);

describe("ConfirmPublishDialog", () => {
  it("takes focus on the confirm button and gives it back on Escape, ringed both times", () => {
    const opener = openDialog();
    expect(focused()).toBe("确认发布");
    expect(ringed()).toEqual(["确认发布"]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(ringed()).toEqual(["发布"]);
    act(() => opener.blur());
    expect(ringed()).toEqual([]);
  });

  it.each([
    ["Tab", false, ["再改改", "确认发布", "再改改"]],
    ["Shift+Tab", true, ["再改改", "确认发布", "再改改"]],
  ])("%s cycles inside the dialog", (_, shiftKey, stops) => {
    openDialog();
    const seen = stops.map(() => {
      fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
      return [focused(), ringed()];
    });
    expect(seen).toEqual(stops.map((stop) => [stop, [stop]]));
  });

  it("leaves nothing behind the mask reachable while open", () => {
    openDialog();
    const behind = screen.getByRole("button", { name: "存为草稿", hidden: true });
    expect(behind.closest("[inert]")).not.toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(behind.closest("[inert]")).toBeNull();
  });

  it("confirms from its own button only", () => {
    const onConfirm = vi.fn();
    openDialog({ onConfirm });
    fireEvent.click(screen.getByRole("dialog"));
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "确认发布" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no schedule", {}, ["weibo"], "这条内容会立刻发到下面 1 个账号，发出去无法撤回。", []],
    [
      "a schedule and a site that goes at once",
      { "douyin.schedule": String(new Date(2026, 0, 12, 18, 40).getTime() / 1000) },
      ["weibo", "douyin"],
      "这条内容会发到下面 2 个账号，发出去无法撤回：",
      ["抖音定时在 2026年1月12日周一 18:40 发布", "其余 1 个立刻发出"],
    ],
  ])("with %s says when the post goes out", (_, extras, sites, text, lines) => {
    openDialog({ extras, sites });
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain(text);
    expect(Array.from(dialog.querySelectorAll(".modal-schedule")).map((p) => p.textContent)).toEqual(lines);
    if (lines.length > 0) expect(dialog.textContent).not.toContain("立刻发到");
  });
});
