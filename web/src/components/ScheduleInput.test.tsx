import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ScheduleInput } from "./ScheduleInput";

const AT = new Date(2026, 0, 10, 8, 30, 45).getTime();

function Holder({ initial, now = () => AT, log }: { initial: string; now?: () => number; log?: string[] }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <ScheduleInput
        id="s"
        value={value}
        onChange={(v) => {
          log?.push(v);
          setValue(v);
        }}
        now={now}
      />
      <output data-testid="stored">{value}</output>
      <button type="button">elsewhere</button>
    </>
  );
}

const part = (name: string) => document.querySelector(`[data-part=${name}]`) as HTMLElement;
const shown = () => Array.from(document.querySelectorAll("#s [data-part]"), (p) => p.textContent).join(" ");
const stored = () => screen.getByTestId("stored").textContent;
const secondsOf = (...parts: [number, number, number, number, number]) =>
  String(new Date(...parts).getTime() / 1000);
const state = () => document.querySelector(".schedule-state")?.textContent;
const movedNote = () => document.querySelector(".schedule-moved")?.textContent ?? null;

// Each key goes to whatever part has focus, as the keyboard's would.
function type(keys: string) {
  for (const key of keys.match(/\{[^}]+\}|./g) ?? [])
    fireEvent.keyDown(document.activeElement!, { key: key.replace(/[{}]/g, "") });
}
function start(at = "year") {
  act(() => part(at).focus());
}
function leave() {
  act(() => screen.getByText("elsewhere").focus());
}

afterEach(() => {
  delete process.env.TZ;
});

describe("ScheduleInput", () => {
  it("takes digits typed in order, each part moving on when full, and stores what was typed", () => {
    render(<Holder initial="" />);
    expect(state()).toBe("还没选发布时间");
    start();
    type("20260112");
    expect(document.activeElement).toBe(part("hour"));
    expect(stored()).toBe("");
    expect(state()).toBe("还没填完：时、分");
    type("1840");
    expect(shown()).toBe("2026 01 12 18 40");
    expect(stored()).toBe(secondsOf(2026, 0, 12, 18, 40));
    expect(state()).toBe("将在 2026年1月12日周一 18:40 发布");
  });

  it("never stores a year being typed over a set one", () => {
    const log: string[] = [];
    render(<Holder initial={secondsOf(2026, 0, 16, 22, 15)} log={log} />);
    start();
    type("2");
    expect(shown()).toBe("2 01 16 22 15");
    expect(state()).toBe("还没填完：年（年份要打 4 位）");
    type("026");
    expect(log).toEqual(["", secondsOf(2026, 0, 16, 22, 15)]);
    expect(document.activeElement).toBe(part("month"));
    type("0118");
    expect(stored()).toBe(secondsOf(2026, 0, 18, 22, 15));
  });

  // The bound is 10:30:45; anything before 10:40:45 goes to 10:41 once it is finished.
  it.each([
    ["a day early", "202601091200", "2026 01 10 10 41", "最早只能定在"],
    ["under the bound", "202601101030", "2026 01 10 10 41", "最早只能定在"],
    ["inside the margin", "202601101040", "2026 01 10 10 41", "最早只能定在"],
    ["the first kept minute", "202601101041", "2026 01 10 10 41", null],
    ["the last minute", "202601240830", "2026 01 24 08 30", null],
    ["past 14 days", "202602010000", "2026 01 24 08 30", "最晚只能定在"],
    ["a year typed part-way", "2026011012{ArrowLeft}{ArrowLeft}{ArrowLeft}{ArrowLeft}20", "20 01 10 12 --", null],
  ])("%s: stays as typed, and is settled when the entry is left", (_, keys, kept, why) => {
    render(<Holder initial="" />);
    start();
    type(keys);
    leave();
    expect(shown()).toBe(kept);
    expect(movedNote() && movedNote()!.slice(0, 6)).toBe(why);
    if (why !== null) expect(stored()).toBe(String(new Date(kept.replace(/ (\d\d) (\d\d)$/, "T$1:$2").replace(/ /g, "-")).getTime() / 1000));
  });

  it("says a value is outside the window while it is being typed, and settles on Enter", () => {
    render(<Holder initial="" />);
    start();
    type("202601012215");
    expect(state()).toContain("不在 2 小时到 14 天之内");
    type("{Enter}");
    expect(shown()).toBe("2026 01 10 10 41");
  });

  it("moves a value with the clock of the moment it is finished", () => {
    let now = AT;
    render(<Holder initial="" now={() => now} />);
    start();
    type("202601101050");
    now = new Date(2026, 0, 10, 9, 0, 0).getTime();
    leave();
    expect(shown()).toBe("2026 01 10 11 10");
  });

  it("takes a value set from outside and drops the note", () => {
    const { rerender } = render(<ScheduleInput id="s" value="" onChange={() => {}} now={() => AT} />);
    start();
    type("202601091200");
    act(() => part("minute").blur());
    expect(movedNote()).not.toBeNull();
    rerender(<ScheduleInput id="s" value={secondsOf(2026, 0, 20, 12, 0)} onChange={() => {}} now={() => AT} />);
    expect(movedNote()).toBeNull();
    expect(shown()).toBe("2026 01 20 12 00");
  });

  it("picks a day and a time with the mouse, only inside the window", () => {
    render(<Holder initial="" />);
    fireEvent.click(screen.getByText("选时间"));
    const day = (n: string) => screen.getByRole("button", { name: n }) as HTMLButtonElement;
    expect([day("9").disabled, day("10").disabled, day("24").disabled, day("25").disabled]).toEqual([true, false, false, true]);
    fireEvent.click(day("12"));
    expect(shown()).toBe("2026 01 12 10 41");
    fireEvent.change(screen.getByLabelText("小时"), { target: { value: "18" } });
    fireEvent.change(screen.getByLabelText("分钟"), { target: { value: "5" } });
    fireEvent.click(screen.getByText("完成"));
    expect(stored()).toBe(secondsOf(2026, 0, 12, 18, 5));
    expect(document.querySelector(".schedule-picker")).toBeNull();
  });

  it("names a time the clocks jump over when it moves it", () => {
    process.env.TZ = "America/New_York";
    const now = new Date(2027, 2, 10, 9, 0).getTime();
    render(<Holder initial="" now={() => now} />);
    start();
    type("202703140230");
    expect(shown()).toBe("2027 03 14 03 30");
    expect(movedNote()).toContain("2027年3月14日 02:30 这个时间因为夏令时调整并不存在，已改到");
    expect(stored()).toBe(secondsOf(2027, 2, 14, 3, 30));
  });
});
