import { useEffect, useRef, useState } from "react";
import type { FocusEvent, KeyboardEvent } from "react";
import {
  PARTS,
  PART_LABELS,
  daysInMonth,
  entryFromSeconds,
  focusPart,
  partText,
  partsFromMs,
  pickParts,
  pressKey,
  readEntry,
  type EntryState,
  type PartName,
  type PartValues,
} from "../compose/dateEntry";
import {
  SCHEDULE_MARGIN_MINUTES,
  scheduleText,
  scheduleWindow,
  settleSchedule,
  type ScheduleMove,
} from "../compose/schedule";
import { SCHEDULE_MAX_DAYS, SCHEDULE_MIN_HOURS, checkSchedule } from "../compose/validate";

type Moved = ScheduleMove | "gap";

const MOVED: Record<Exclude<ScheduleMove, "">, string> = {
  early: `最早只能定在 ${SCHEDULE_MIN_HOURS} 小时 ${SCHEDULE_MARGIN_MINUTES} 分钟之后（留出发送的时间），已改到这个时间`,
  late: `最晚只能定在 ${SCHEDULE_MAX_DAYS} 天以内，已改到这个时间`,
};

const AFTER: Record<PartName, string> = { year: "年", month: "月", day: "日", hour: ":", minute: "" };
const WEEKDAYS = ["一", "二", "三", "四", "五", "六", "日"];
const pad2 = (n: number) => String(n).padStart(2, "0");
const typedText = (v: PartValues) => `${v.year}年${v.month}月${v.day}日 ${pad2(v.hour ?? 0)}:${pad2(v.minute ?? 0)}`;

// What the entry stores for its parts: Unix seconds once every part is whole, else "".
function storedOf(s: EntryState): string {
  const r = readEntry(s);
  return r.kind === "complete" ? r.seconds : "";
}

// Holds Unix seconds as text; the entry shows local time to the minute, one part at a time.
// A value is moved into the window only when it is finished: when the entry is left or Enter
// is pressed. Until then it stays as typed and the line below says it is out.
export function ScheduleInput({
  value,
  onChange,
  id,
  now = Date.now,
}: {
  value: string;
  onChange: (value: string) => void;
  id?: string;
  now?: () => number;
}) {
  const [entry, setEntry] = useState<EntryState>(() => entryFromSeconds(value));
  const current = useRef(entry);
  const [moved, setMoved] = useState<{ why: Moved; typed: string }>({ why: "", typed: "" });
  const [picking, setPicking] = useState(false);
  // What this entry last stored: any other value came from outside and replaces the parts.
  const stored = useRef(value);
  const group = useRef<HTMLDivElement>(null);
  const partRefs = useRef<Partial<Record<PartName, HTMLSpanElement | null>>>({});

  const apply = (next: EntryState) => {
    current.current = next;
    setEntry(next);
    const value = storedOf(next);
    if (value !== stored.current) {
      stored.current = value;
      onChange(value);
    }
  };

  useEffect(() => {
    if (value === stored.current) return;
    stored.current = value;
    const next = { ...entryFromSeconds(value), focus: current.current.focus };
    current.current = next;
    setEntry(next);
    setMoved({ why: "", typed: "" });
  }, [value]);

  // Focus follows the part the keys moved to.
  useEffect(() => {
    const el = entry.focus && partRefs.current[entry.focus];
    if (el && document.activeElement !== el && group.current?.contains(document.activeElement)) el.focus();
  }, [entry.focus]);

  const { earliest, last } = scheduleWindow(now());
  const placeholder = partsFromMs(earliest);

  // A whole time the clocks jump over is named, and moved to the time they show instead.
  const applyChecked = (next: EntryState) => {
    const r = readEntry(next);
    if (r.kind === "complete" && r.gap) {
      setMoved({ why: "gap", typed: typedText(next.values) });
      return apply({ ...entryFromSeconds(r.seconds), focus: next.focus });
    }
    if (r.kind !== "complete") setMoved((m) => (m.why === "gap" ? m : { why: "", typed: "" }));
    apply(next);
  };

  const settle = (keepFocus: boolean) => {
    let next = focusPart(current.current, keepFocus ? current.current.focus : null);
    const r = readEntry(next);
    if (r.kind === "complete" && !r.gap) {
      const settled = settleSchedule(r.seconds, now());
      if (settled.moved !== "") {
        setMoved({ why: settled.moved, typed: "" });
        next = { ...entryFromSeconds(settled.value), focus: next.focus };
      }
    }
    applyChecked(next);
  };

  const onPartKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") return settle(true);
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const next = pressKey(current.current, e.key, placeholder);
    if (next === null) return;
    e.preventDefault();
    setMoved({ why: "", typed: "" });
    applyChecked(next);
  };

  const onBlur = (e: FocusEvent) => {
    if (group.current?.contains(e.relatedTarget as Node | null)) return;
    setPicking(false);
    settle(false);
  };

  const reading = readEntry(entry);
  const shown = reading.kind === "complete" ? reading.seconds : "";
  const outside = shown !== "" && checkSchedule(shown, now()) !== "";
  const v = entry.values;
  const state =
    reading.kind === "empty"
      ? "还没选发布时间"
      : reading.kind === "partial"
        ? `还没填完：${reading.missing.map((p) => PART_LABELS[p]).join("、")}` +
          (entry.typed.year !== "" ? "（年份要打 4 位）" : "")
        : reading.kind === "invalid"
          ? `${v.year}年${v.month}月没有 ${v.day} 日`
          : outside
            ? `${scheduleText(shown)} 不在 ${SCHEDULE_MIN_HOURS} 小时到 ${SCHEDULE_MAX_DAYS} 天之内，离开输入框时会改到最近的可选时间`
            : `将在 ${scheduleText(shown)} 发布`;
  const movedLine =
    moved.why === "gap"
      ? `${moved.typed} 这个时间因为夏令时调整并不存在，已改到 ${scheduleText(shown)}`
      : moved.why !== ""
        ? MOVED[moved.why]
        : "";
  return (
    <>
      <div className="schedule-entry" ref={group} onBlur={onBlur}>
        <div
          id={id}
          role="group"
          // Named by the field's label (a label cannot point at a group of parts).
          aria-labelledby={id && `${id}-label`}
          className={reading.kind === "empty" ? "input schedule-input is-empty" : "input schedule-input"}
          onClick={(e) => {
            // A click beside the parts goes to the first part still empty, else the year.
            if (e.target !== e.currentTarget) return;
            const part = PARTS.find((p) => entry.values[p] === null) ?? "year";
            partRefs.current[part]?.focus();
          }}
        >
          {PARTS.map((part) => (
            <span key={part} className="schedule-segment">
              <span
                ref={(el) => {
                  partRefs.current[part] = el;
                }}
                role="spinbutton"
                tabIndex={0}
                aria-label={PART_LABELS[part]}
                aria-valuenow={entry.values[part] ?? undefined}
                aria-valuetext={entry.values[part] === null ? "空" : undefined}
                data-part={part}
                className={
                  entry.values[part] === null && entry.typed[part] === "" ? "schedule-part is-placeholder" : "schedule-part"
                }
                onFocus={() => {
                  if (current.current.focus !== part) apply(focusPart(current.current, part));
                }}
                onKeyDown={onPartKey}
              >
                {partText(entry, part)}
              </span>
              {AFTER[part] !== "" && <span className="schedule-literal">{AFTER[part]}</span>}
            </span>
          ))}
          <button
            type="button"
            className="btn btn-text btn-sm schedule-open"
            aria-expanded={picking}
            onClick={() => setPicking((p) => !p)}
          >
            选时间
          </button>
        </div>
        {picking && (
          <SchedulePicker
            values={entry.values}
            earliest={earliest}
            last={last}
            onPick={(picked) => {
              setMoved({ why: "", typed: "" });
              applyChecked(pickParts(current.current, picked, placeholder));
            }}
            onDone={() => {
              setPicking(false);
              settle(false);
              partRefs.current.minute?.focus();
            }}
          />
        )}
      </div>
      {/* The empty entry shows a pattern that can pass for a value: say it in words. */}
      <div className={reading.kind !== "complete" || outside ? "hint hint-warn schedule-state" : "hint schedule-state"}>
        {state}
      </div>
      {movedLine !== "" && <div className="hint hint-warn schedule-moved">{movedLine}</div>}
      <div className="field-note schedule-note">
        抖音发视频只能定时，最早 {SCHEDULE_MIN_HOURS} 小时后、最晚 {SCHEDULE_MAX_DAYS} 天内。
      </div>
    </>
  );
}

// The mouse's way in: a month of days (those outside the window cannot be picked) and the hour
// and minute.
function SchedulePicker({
  values,
  earliest,
  last,
  onPick,
  onDone,
}: {
  values: PartValues;
  earliest: number;
  last: number;
  onPick: (picked: Partial<PartValues>) => void;
  onDone: () => void;
}) {
  const start = partsFromMs(earliest);
  const [shownMonth, setShownMonth] = useState(() => ({
    year: values.year ?? start.year!,
    month: values.month ?? start.month!,
  }));
  const { year, month } = shownMonth;
  const turn = (by: number) =>
    setShownMonth(({ year, month }) => {
      const m = month - 1 + by;
      return { year: year + Math.floor(m / 12), month: (((m % 12) + 12) % 12) + 1 };
    });
  const lead = (new Date(year, month - 1, 1).getDay() + 6) % 7;
  const days = Array.from({ length: daysInMonth(year, month) }, (_, i) => i + 1);
  const dayOpen = (day: number) =>
    new Date(year, month - 1, day + 1).getTime() > earliest && new Date(year, month - 1, day).getTime() <= last;
  const numbers = (n: number) => Array.from({ length: n }, (_, i) => i);
  return (
    <div
      className="schedule-picker"
      role="dialog"
      aria-label="选发布时间"
      // A click on a day keeps focus where it was: a blur would settle the entry under it.
      onMouseDown={(e) => {
        if (!(e.target instanceof HTMLSelectElement)) e.preventDefault();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onDone();
        }
      }}
    >
      <div className="picker-head">
        <button type="button" className="btn btn-text btn-sm" aria-label="上个月" onClick={() => turn(-1)}>
          ‹
        </button>
        <span className="picker-month">
          {year}年{month}月
        </span>
        <button type="button" className="btn btn-text btn-sm" aria-label="下个月" onClick={() => turn(1)}>
          ›
        </button>
      </div>
      <div className="picker-grid">
        {WEEKDAYS.map((w) => (
          <span key={w} className="picker-weekday">
            {w}
          </span>
        ))}
        {numbers(lead).map((i) => (
          <span key={`lead-${i}`} />
        ))}
        {days.map((day) => {
          const chosen = values.year === year && values.month === month && values.day === day;
          return (
            <button
              type="button"
              key={day}
              className={chosen ? "picker-day is-chosen" : "picker-day"}
              disabled={!dayOpen(day)}
              aria-pressed={chosen}
              onClick={() => onPick({ year, month, day })}
            >
              {day}
            </button>
          );
        })}
      </div>
      <div className="picker-time">
        <PartSelect label="小时" empty="时" count={24} value={values.hour} onPick={(hour) => onPick({ hour })} />
        <span>:</span>
        <PartSelect label="分钟" empty="分" count={60} value={values.minute} onPick={(minute) => onPick({ minute })} />
        <button type="button" className="btn btn-primary btn-sm" onClick={onDone}>
          完成
        </button>
      </div>
    </div>
  );
}

function PartSelect({
  label,
  empty,
  count,
  value,
  onPick,
}: {
  label: string;
  empty: string;
  count: number;
  value: number | null;
  onPick: (n: number) => void;
}) {
  return (
    <select className="input" aria-label={label} value={value ?? ""} onChange={(e) => onPick(Number(e.target.value))}>
      {value === null && <option value="">{empty}</option>}
      {Array.from({ length: count }, (_, n) => (
        <option key={n} value={n}>
          {pad2(n)}
        </option>
      ))}
    </select>
  );
}
