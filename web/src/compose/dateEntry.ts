// The schedule entry's parts and key rules: digits typed in order fill year, month, day, hour
// and minute. A part being typed is never a value of its own: "2" in the year is not year 2.

export type PartName = "year" | "month" | "day" | "hour" | "minute";
export const PARTS: readonly PartName[] = ["year", "month", "day", "hour", "minute"];
export const PART_LABELS: Record<PartName, string> = { year: "年", month: "月", day: "日", hour: "时", minute: "分" };

export type PartValues = Record<PartName, number | null>;

export interface EntryState {
  values: PartValues;
  // Digits typed into a part that is not full yet; the part has no value meanwhile.
  typed: Record<PartName, string>;
  focus: PartName | null;
  // The next digit starts the focused part afresh (it was just entered, or just filled).
  fresh: boolean;
}

const NO_VALUES: PartValues = { year: null, month: null, day: null, hour: null, minute: null };
const NOTHING_TYPED: Record<PartName, string> = { year: "", month: "", day: "", hour: "", minute: "" };

export const daysInMonth = (year: number, month: number) => new Date(year, month, 0, 12).getDate();

function bounds(part: PartName, values: PartValues): [number, number] {
  switch (part) {
    case "year":
      return [1, 9999];
    case "month":
      return [1, 12];
    case "day":
      return [1, values.year !== null && values.month !== null ? daysInMonth(values.year, values.month) : 31];
    case "hour":
      return [0, 23];
    case "minute":
      return [0, 59];
  }
}

const width = (part: PartName) => (part === "year" ? 4 : 2);

// A local date and time from its parts, without the Date constructor's reading of years 0–99.
function localDate(v: Record<PartName, number>): Date {
  const d = new Date(2000, 0, 1, 0, 0, 0, 0);
  d.setFullYear(v.year, v.month - 1, v.day);
  d.setHours(v.hour, v.minute, 0, 0);
  return d;
}

function partsOf(d: Date): PartValues {
  return {
    year: d.getFullYear(),
    month: d.getMonth() + 1,
    day: d.getDate(),
    hour: d.getHours(),
    minute: d.getMinutes(),
  };
}

export function emptyEntry(): EntryState {
  return { values: { ...NO_VALUES }, typed: { ...NOTHING_TYPED }, focus: null, fresh: true };
}

// The entry for a stored value (Unix seconds as text); empty for "" or anything not a time.
export function entryFromSeconds(text: string): EntryState {
  const seconds = Number(text);
  if (text.trim() === "" || !Number.isFinite(seconds) || seconds <= 0) return emptyEntry();
  return { ...emptyEntry(), values: partsOf(new Date(seconds * 1000)) };
}

export const partsFromMs = (ms: number): PartValues => partsOf(new Date(ms));

const setPart = (s: EntryState, part: PartName, value: number | null, typed = ""): EntryState => ({
  ...s,
  values: { ...s.values, [part]: value },
  typed: { ...s.typed, [part]: typed },
});

// Leaves the focused part for another one (or none): what was typed into it is taken when it
// is a whole value there; a year of fewer than four digits stays as typed, unfinished.
export function focusPart(s: EntryState, part: PartName | null): EntryState {
  let next = s;
  const at = s.focus;
  if (at !== null && s.typed[at] !== "" && at !== "year") {
    const n = Number(s.typed[at]);
    const [min, max] = bounds(at, s.values);
    next = n >= min && n <= max ? setPart(s, at, n) : s;
  }
  return { ...next, focus: part, fresh: true };
}

function neighbour(part: PartName, by: number): PartName | null {
  return PARTS[PARTS.indexOf(part) + by] ?? null;
}

function typeDigit(s: EntryState, part: PartName, digit: string): EntryState {
  const digits = (s.fresh ? "" : s.typed[part]) + digit;
  const [min, max] = bounds(part, s.values);
  if (part === "year") {
    if (digits.length < 4) return { ...setPart(s, part, null, digits), fresh: false };
    const year = Number(digits);
    if (year < min) return { ...setPart(s, part, null, ""), fresh: true };
    return moveOn(setPart(s, part, year), part);
  }
  let n = Number(digits);
  // Two digits past the part's range: the new digit starts it again.
  if (digits.length === width(part) && n > max) return typeDigit({ ...s, fresh: true }, part, digit);
  // "00" for a month or a day is no value: wait for the next digit.
  if (digits.length === width(part) && n < min) return { ...setPart(s, part, null, digit), fresh: false };
  const full = digits.length === width(part) || n * 10 > max;
  if (!full) return { ...setPart(s, part, null, digits), fresh: false };
  n = Math.max(n, min);
  return moveOn(setPart(s, part, n), part);
}

const moveOn = (s: EntryState, part: PartName): EntryState => ({ ...s, focus: neighbour(part, 1) ?? part, fresh: true });

function step(s: EntryState, part: PartName, by: number, placeholder: PartValues): EntryState {
  const taken = focusPart(s, part);
  const current = taken.values[part];
  const [min, max] = bounds(part, taken.values);
  let n: number;
  if (current === null) n = placeholder[part] ?? min;
  else if (part === "year") n = Math.min(max, Math.max(min, current + by));
  else n = ((current - min + by + (max - min + 1)) % (max - min + 1)) + min;
  return { ...setPart(taken, part, n), fresh: true };
}

// One key pressed on the focused part. `placeholder` gives the parts an arrow starts from in an
// empty part. Answers the new state, or null when the key is not the entry's.
export function pressKey(s: EntryState, key: string, placeholder: PartValues): EntryState | null {
  const part = s.focus;
  if (part === null) return null;
  if (/^[0-9]$/.test(key)) return typeDigit(s, part, key);
  switch (key) {
    case "ArrowUp":
      return step(s, part, 1, placeholder);
    case "ArrowDown":
      return step(s, part, -1, placeholder);
    case "ArrowLeft":
      return focusPart(s, neighbour(part, -1) ?? part);
    case "ArrowRight":
      return focusPart(s, neighbour(part, 1) ?? part);
    case "Backspace":
    case "Delete": {
      if (s.typed[part] !== "" && !s.fresh) {
        const digits = s.typed[part].slice(0, -1);
        return { ...setPart(s, part, null, digits), fresh: digits === "" };
      }
      if (s.values[part] !== null || s.typed[part] !== "") return { ...setPart(s, part, null), fresh: true };
      // Already empty: Backspace goes on to the part before.
      return key === "Backspace" ? focusPart(s, neighbour(part, -1) ?? part) : s;
    }
    default:
      return null;
  }
}

export type EntryReading =
  | { kind: "empty" }
  | { kind: "partial"; missing: PartName[] }
  | { kind: "invalid" }
  // `gap`: the local time typed does not exist (the clocks jumped over it); seconds are those
  // of the time the clock shows instead.
  | { kind: "complete"; seconds: string; gap: boolean };

export function readEntry(s: EntryState): EntryReading {
  const missing = PARTS.filter((p) => s.values[p] === null || s.typed[p] !== "");
  if (missing.length === PARTS.length && PARTS.every((p) => s.typed[p] === "")) return { kind: "empty" };
  if (missing.length > 0) return { kind: "partial", missing };
  const v = s.values as Record<PartName, number>;
  if (v.day > daysInMonth(v.year, v.month)) return { kind: "invalid" };
  const d = localDate(v);
  const shown = partsOf(d);
  const gap = PARTS.some((p) => shown[p] !== v[p]);
  return { kind: "complete", seconds: String(Math.floor(d.getTime() / 1000)), gap };
}

// The text a part shows: its value, the digits being typed, or dashes when it is empty.
export function partText(s: EntryState, part: PartName): string {
  if (s.typed[part] !== "") return s.typed[part];
  const v = s.values[part];
  return v === null ? "-".repeat(width(part)) : String(v).padStart(width(part), "0");
}

// Sets parts from the picker; parts not given keep their value, or take the placeholder's.
export function pickParts(s: EntryState, picked: Partial<PartValues>, placeholder: PartValues): EntryState {
  const values = { ...s.values, ...picked };
  for (const p of PARTS) if (values[p] === null) values[p] = placeholder[p];
  return { ...s, values, typed: { ...NOTHING_TYPED }, fresh: true };
}
