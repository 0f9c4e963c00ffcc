import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ScheduleInput } from "./ScheduleInput";

const AT = new Date(2026, 0, 10, 8, 30, 45).getTime();

function Holder({ initial, now = () => AT }: { initial: string; now?: () => number }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <ScheduleInput id="s" value={value} onChange={setValue} now={now} />
      <output data-testid="stored">{value}</output>
    </>
  );
}

const entry = () => document.getElementById("s") as HTMLInputElement;
const stored = () => screen.getByTestId("stored").textContent;
const secondsOf = (...parts: [number, number, number, number, number]) =>
  String(new Date(...parts).getTime() / 1000);

afterEach(() => vi.useRealTimers());

describe("ScheduleInput", () => {
  it("bounds the picker from the bound plus the margin up to 14 days ahead", () => {
    render(<Holder initial="" />);
    expect([entry().min, entry().max]).toEqual(["2026-01-10T10:41", "2026-01-24T08:30"]);
  });

  // The bound is 10:30:45; anything before 10:40:45 goes to 10:41 once it is finished.
  it.each([
    ["a day early", "2026-01-09T12:00", "2026-01-10T10:41", "最早只能定在"],
    ["under the bound", "2026-01-10T10:30", "2026-01-10T10:41", "最早只能定在"],
    ["the entry's first minute", "2026-01-10T10:31", "2026-01-10T10:41", "最早只能定在"],
    ["inside the margin", "2026-01-10T10:40", "2026-01-10T10:41", "最早只能定在"],
    ["the first kept minute", "2026-01-10T10:41", "2026-01-10T10:41", null],
    ["well inside", "2026-01-20T07:15", "2026-01-20T07:15", null],
    ["the last minute", "2026-01-24T08:30", "2026-01-24T08:30", null],
    ["past 14 days", "2026-02-01T00:00", "2026-01-24T08:30", "最晚只能定在"],
  ])("%s: %s is left as typed, then moved to %s when the entry is left", (_, typed, kept, why) => {
    render(<Holder initial="" />);
    fireEvent.change(entry(), { target: { value: typed } });
    expect(entry().value).toBe(typed);
    fireEvent.blur(entry());
    expect(entry().value).toBe(kept);
    expect(stored()).toBe(String(new Date(kept).getTime() / 1000));
    const note = document.querySelector(".schedule-moved");
    if (why === null) expect(note).toBeNull();
    else expect(note?.textContent).toContain(why);
  });

  it("keeps each partial value of a day typed digit by digit", () => {
    render(<Holder initial={secondsOf(2026, 0, 16, 22, 15)} />);
    // "1" then "8" into the day: the first keystroke gives the 1st, under the window.
    for (const step of ["2026-01-01T22:15", "2026-01-18T22:15"]) {
      fireEvent.change(entry(), { target: { value: step } });
      expect(entry().value).toBe(step);
    }
    expect(screen.queryByText(/最早只能定在/)).toBeNull();
    fireEvent.keyDown(entry(), { key: "Enter" });
    expect(entry().value).toBe("2026-01-18T22:15");
  });

  it("says a value is outside the window while it is being typed", () => {
    render(<Holder initial="" />);
    fireEvent.change(entry(), { target: { value: "2026-01-01T22:15" } });
    expect(document.querySelector(".schedule-state")?.textContent).toContain("不在 2 小时到 14 天之内");
  });

  it("moves a value with the clock of the moment it is finished", () => {
    let now = AT;
    render(<Holder initial="" now={() => now} />);
    fireEvent.change(entry(), { target: { value: "2026-01-10T10:50" } });
    now = new Date(2026, 0, 10, 9, 0, 0).getTime();
    fireEvent.blur(entry());
    expect(entry().value).toBe("2026-01-10T11:10");
  });

  it.each([
    ["", "", "还没选发布时间"],
    [secondsOf(2026, 0, 12, 9, 5), "2026-01-12T09:05", "将在 2026年1月12日周一 09:05 发布"],
  ])("shows %j as %j and says %j", (value, shown, said) => {
    render(<Holder initial={value} />);
    expect(entry().value).toBe(shown);
    expect(screen.getByText(said)).toBeTruthy();
  });

  it("stores the entry as Unix seconds and says when it goes out", () => {
    render(<Holder initial="" />);
    fireEvent.change(entry(), { target: { value: "2026-01-12T18:40" } });
    fireEvent.blur(entry());
    expect(stored()).toBe(secondsOf(2026, 0, 12, 18, 40));
    expect(entry().classList.contains("is-empty")).toBe(false);
    expect(screen.getByText("将在 2026年1月12日周一 18:40 发布")).toBeTruthy();
  });

  it("drops the note on a value set from outside", () => {
    const { rerender } = render(<ScheduleInput id="s" value="" onChange={() => {}} now={() => AT} />);
    fireEvent.change(entry(), { target: { value: "2026-01-09T12:00" } });
    rerender(<ScheduleInput id="s" value={secondsOf(2026, 0, 9, 12, 0)} onChange={() => {}} now={() => AT} />);
    fireEvent.blur(entry());
    expect(document.querySelector(".schedule-moved")).not.toBeNull();
    rerender(<ScheduleInput id="s" value={secondsOf(2026, 0, 20, 12, 0)} onChange={() => {}} now={() => AT} />);
    expect(document.querySelector(".schedule-moved")).toBeNull();
  });
});
