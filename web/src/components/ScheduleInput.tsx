import { fromLocalDateTimeInput, toLocalDateTimeInput } from "../compose/datetime";
import { SCHEDULE_MAX_DAYS, SCHEDULE_MIN_HOURS } from "../compose/validate";

const seconds = (ms: number) => String(Math.floor(ms / 1000));
const MINUTE = 60_000;

const scheduleText = (value: string) =>
  new Date(Number(value) * 1000).toLocaleString("zh-CN", {
    year: "numeric",
    month: "long",
    day: "numeric",
    weekday: "short",
    hour: "2-digit",
    minute: "2-digit",
  });

// Holds Unix seconds as text; the entry shows local time to the minute.
export function ScheduleInput({
  value,
  onChange,
  id,
}: {
  value: string;
  onChange: (value: string) => void;
  id?: string;
}) {
  const now = Date.now();
  const shown = toLocalDateTimeInput(value);
  // The entry has minute precision: the first and last whole minutes inside the window.
  const first = Math.ceil((now + SCHEDULE_MIN_HOURS * 3_600_000) / MINUTE) * MINUTE;
  const last = Math.floor((now + SCHEDULE_MAX_DAYS * 86_400_000) / MINUTE) * MINUTE;
  // The toolkit's calendar offers every date whatever min and max say: a pick outside
  // the window moves to its nearer end.
  const choose = (entry: string) => {
    const picked = fromLocalDateTimeInput(entry);
    if (picked === "") return onChange("");
    const ms = Math.min(Math.max(Number(picked) * 1000, first), last);
    onChange(seconds(ms));
  };
  return (
    <>
      <input
        id={id}
        className={shown === "" ? "input schedule-input is-empty" : "input schedule-input"}
        type="datetime-local"
        min={toLocalDateTimeInput(seconds(first))}
        max={toLocalDateTimeInput(seconds(last))}
        value={shown}
        onChange={(e) => choose(e.target.value)}
      />
      {/* The empty entry shows a date pattern that can pass for a value: say it in words. */}
      <div className={shown === "" ? "hint hint-warn schedule-state" : "hint schedule-state"}>
        {shown === "" ? "还没选发布时间" : `将在 ${scheduleText(value)} 发布`}
      </div>
      <div className="field-note schedule-note">
        抖音发视频只能定时，最早 {SCHEDULE_MIN_HOURS} 小时后、最晚 {SCHEDULE_MAX_DAYS} 天内。
      </div>
    </>
  );
}
