import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ScheduleInput } from "./ScheduleInput";

function Holder({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial);
  return <ScheduleInput id="s" value={value} onChange={setValue} />;
}

afterEach(() => vi.useRealTimers());

describe("ScheduleInput", () => {
  it("bounds the picker to 2 hours from now up to 14 days ahead", () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 10, 8, 30, 45), toFake: ["Date"] });
    render(<Holder initial="" />);
    const entry = document.getElementById("s") as HTMLInputElement;
    expect([entry.min, entry.max]).toEqual(["2026-01-10T10:31", "2026-01-24T08:30"]);
  });

  // The bound is 10:30:45; a pick under it goes 10 minutes past it, so it stays valid a while.
  it.each([
    ["2026-01-09T12:00", "2026-01-10T10:41"],
    ["2026-01-10T10:30", "2026-01-10T10:41"],
    ["2026-01-10T10:31", "2026-01-10T10:31"],
    ["2026-01-20T07:15", "2026-01-20T07:15"],
    ["2026-01-24T08:30", "2026-01-24T08:30"],
    ["2026-02-01T00:00", "2026-01-24T08:30"],
  ])("moves a pick of %s into the window: %s", (picked, kept) => {
    vi.useFakeTimers({ now: new Date(2026, 0, 10, 8, 30, 45), toFake: ["Date"] });
    render(<Holder initial="" />);
    const entry = document.getElementById("s") as HTMLInputElement;
    fireEvent.change(entry, { target: { value: picked } });
    expect(entry.value).toBe(kept);
  });

  it("moves a pick with the clock of the pick, not of the drawing", () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 10, 8, 30, 45), toFake: ["Date"] });
    render(<Holder initial="" />);
    vi.setSystemTime(new Date(2026, 0, 10, 9, 0, 0));
    const entry = document.getElementById("s") as HTMLInputElement;
    fireEvent.change(entry, { target: { value: "2026-01-10T10:50" } });
    expect(entry.value).toBe("2026-01-10T11:10");
  });

  it.each([
    ["", "", "还没选发布时间"],
    [String(new Date(2026, 0, 12, 9, 5).getTime() / 1000), "2026-01-12T09:05", "将在 2026年1月12日周一 09:05 发布"],
  ])("shows %j as %j and says %j", (value, shown, said) => {
    render(<Holder initial={value} />);
    expect((document.getElementById("s") as HTMLInputElement).value).toBe(shown);
    expect(screen.getByText(said)).toBeTruthy();
  });

  it("stores the entry as Unix seconds and says when it goes out", () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 10, 8, 30, 45), toFake: ["Date"] });
    render(<Holder initial="" />);
    const entry = document.getElementById("s") as HTMLInputElement;
    fireEvent.change(entry, { target: { value: "2026-01-12T18:40" } });
    expect(entry.value).toBe("2026-01-12T18:40");
    expect(entry.classList.contains("is-empty")).toBe(false);
    expect(screen.getByText("将在 2026年1月12日周一 18:40 发布")).toBeTruthy();
  });
});
