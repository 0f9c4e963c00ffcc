import { useEffect, useRef, useState } from "react";
import { fromLocalDateTimeInput, toLocalDateTimeInput } from "../compose/datetime";
import {
  SCHEDULE_MARGIN_MINUTES,
  scheduleText,
  scheduleWindow,
  settleSchedule,
  type ScheduleMove,
} from "../compose/schedule";
import { SCHEDULE_MAX_DAYS, SCHEDULE_MIN_HOURS, checkSchedule } from "../compose/validate";

const seconds = (ms: number) => String(Math.floor(ms / 1000));

const MOVED: Record<Exclude<ScheduleMove, "">, string> = {
  early: `最早只能定在 ${SCHEDULE_MIN_HOURS} 小时 ${SCHEDULE_MARGIN_MINUTES} 分钟之后（留出发送的时间），已改到这个时间`,
  late: `最晚只能定在 ${SCHEDULE_MAX_DAYS} 天以内，已改到这个时间`,
};

// Holds Unix seconds as text; the entry shows local time to the minute.
//
// Each keystroke in a date part gives a whole value (typing "18" into the day passes through
// "01"), so a value is only moved into the window once it is finished: when the entry is
// left or Enter is pressed. Until then it stays as typed and the line below says it is out.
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
  const [moved, setMoved] = useState<ScheduleMove>("");
  // What this entry last stored: any other value came from outside and drops the note.
  const stored = useRef(value);
  useEffect(() => {
    if (value !== stored.current) setMoved("");
    stored.current = value;
  }, [value]);

  const store = (next: string) => {
    stored.current = next;
    onChange(next);
  };
  const settle = () => {
    const settled = settleSchedule(value, now());
    setMoved(settled.moved);
    if (settled.value !== value) store(settled.value);
  };

  const shown = toLocalDateTimeInput(value);
  const { earliest, last } = scheduleWindow(now());
  const outside = shown !== "" && checkSchedule(value, now()) !== "";
  const state =
    shown === ""
      ? "还没选发布时间"
      : outside
        ? `${scheduleText(value)} 不在 ${SCHEDULE_MIN_HOURS} 小时到 ${SCHEDULE_MAX_DAYS} 天之内，离开输入框时会改到最近的可选时间`
        : `将在 ${scheduleText(value)} 发布`;
  return (
    <>
      <input
        id={id}
        className={shown === "" ? "input schedule-input is-empty" : "input schedule-input"}
        type="datetime-local"
        min={toLocalDateTimeInput(seconds(earliest))}
        max={toLocalDateTimeInput(seconds(last))}
        value={shown}
        onChange={(e) => {
          setMoved("");
          store(fromLocalDateTimeInput(e.target.value));
        }}
        onBlur={settle}
        onKeyDown={(e) => {
          if (e.key === "Enter") settle();
        }}
      />
      {/* The empty entry shows a date pattern that can pass for a value: say it in words. */}
      <div className={shown === "" || outside ? "hint hint-warn schedule-state" : "hint schedule-state"}>{state}</div>
      {moved !== "" && <div className="hint hint-warn schedule-moved">{MOVED[moved]}</div>}
      <div className="field-note schedule-note">
        抖音发视频只能定时，最早 {SCHEDULE_MIN_HOURS} 小时后、最晚 {SCHEDULE_MAX_DAYS} 天内。
      </div>
    </>
  );
}
