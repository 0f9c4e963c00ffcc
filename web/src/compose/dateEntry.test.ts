import { afterEach, describe, expect, it } from "vitest";
import { emptyEntry, entryFromSeconds, focusPart, partText, pressKey, readEntry, type EntryState } from "./dateEntry";

const PLACEHOLDER = { year: 2026, month: 1, day: 10, hour: 10, minute: 41 };
const at = (y: number, mo: number, d: number, h: number, mi: number) => String(new Date(y, mo - 1, d, h, mi).getTime() / 1000);

// Keys as the user presses them: single characters, or names in braces ({ArrowUp}, {Tab}).
// {Tab} stands for focus going on to the next part, as the browser moves it.
function press(start: EntryState, keys: string): EntryState {
  let s = start;
  for (const key of keys.match(/\{[^}]+\}|./g) ?? []) {
    if (key === "{Tab}") {
      const parts = ["year", "month", "day", "hour", "minute"] as const;
      s = focusPart(s, parts[parts.indexOf(s.focus!) + 1] ?? null);
      continue;
    }
    s = pressKey(s, key.replace(/[{}]/g, ""), PLACEHOLDER) ?? s;
  }
  return s;
}
const fromEmpty = (keys: string) => press(focusPart(emptyEntry(), "year"), keys);
const shown = (s: EntryState) => `${partText(s, "year")}-${partText(s, "month")}-${partText(s, "day")} ${partText(s, "hour")}:${partText(s, "minute")}`;

afterEach(() => {
  delete process.env.TZ;
});

describe("the schedule entry's keys", () => {
  it.each([
    ["every digit in order", "202612181030", "2026-12-18 10:30", at(2026, 12, 18, 10, 30)],
    ["one-digit parts that cannot grow move on", "2026318530", "2026-03-18 05:30", at(2026, 3, 18, 5, 30)],
    ["a leading zero waits for its second digit", "20260708", "2026-07-08 --:--", ""],
    ["a 1 in the month waits", "20261", "2026-1--- --:--", ""],
    ["a month past 12 starts again with the new digit", "202613", "2026-03--- --:--", ""],
    ["a day past the month's last starts again", "20270229", "2027-02-09 --:--", ""],
    ["no month 00: the second 0 waits", "202600", "2026-0--- --:--", ""],
    ["a one-digit part left by Tab is taken, the rest move on", "20261{Tab}597{Tab}", "2026-01-05 09:07", at(2026, 1, 5, 9, 7)],
    ["the year typed part-way", "202", "202------ --:--", ""],
    ["Backspace takes the last digit typed", "202{Backspace}", "20------ --:--", ""],
    ["arrows in an empty entry start from the earliest time", "{ArrowUp}", "2026------ --:--", ""],
    ["arrow up steps the month and wraps", "202612{ArrowLeft}{ArrowUp}", "2026-01--- --:--", ""],
    ["arrow down wraps the minute", "202612181000{ArrowDown}", "2026-12-18 10:59", at(2026, 12, 18, 10, 59)],
    ["Right and Left move between parts", "2026{ArrowLeft}{ArrowRight}{ArrowRight}5", "2026----05 --:--", ""],
  ])("%s: %s", (_, keys, text, value) => {
    const s = fromEmpty(keys);
    expect(shown(s)).toBe(text);
    const r = readEntry(s);
    expect(r.kind === "complete" ? r.seconds : "").toBe(value);
  });

  it("reads a year being typed over a set one as unfinished, never as year 2", () => {
    let s = focusPart(entryFromSeconds(at(2026, 12, 18, 10, 30)), "year");
    const seen: string[] = [];
    for (const digit of "2027") {
      s = pressKey(s, digit, PLACEHOLDER)!;
      const r = readEntry(s);
      seen.push(r.kind === "complete" ? r.seconds : r.kind);
    }
    expect(seen).toEqual(["partial", "partial", "partial", at(2027, 12, 18, 10, 30)]);
    expect(s.focus).toBe("month");
  });

  it.each([
    ["Backspace clears a set part", "{Backspace}", "partial", "2026-12-18 --:30"],
    ["Backspace on an empty part goes to the one before and clears it", "{Backspace}{Backspace}{Backspace}", "partial", "2026-12--- --:30"],
    ["a digit replaces a set part", "7", "complete", "2026-12-18 07:30"],
  ])("%s", (_, keys, kind, text) => {
    const s = press(focusPart(entryFromSeconds(at(2026, 12, 18, 10, 30)), "hour"), keys);
    expect(readEntry(s).kind).toBe(kind);
    expect(shown(s)).toBe(text);
  });

  it("names a day that the month does not have", () => {
    const s = press(focusPart(entryFromSeconds(at(2027, 1, 31, 9, 0)), "month"), "2");
    expect(readEntry(s)).toEqual({ kind: "invalid" });
  });

  it("says when a local time falls in the clocks' jump forward", () => {
    process.env.TZ = "America/New_York";
    // 2027-03-14 02:30 does not exist there: the clock shows 03:30.
    const r = readEntry(fromEmpty("202703140230"));
    expect(r).toEqual({ kind: "complete", seconds: at(2027, 3, 14, 3, 30), gap: true });
    expect(readEntry(fromEmpty("202703140330"))).toMatchObject({ gap: false });
  });
});
