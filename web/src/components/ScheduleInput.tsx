import { fromLocalDateTimeInput, toLocalDateTimeInput } from "../compose/datetime";
import { SCHEDULE_MAX_DAYS, SCHEDULE_MIN_HOURS } from "../compose/validate";

const seconds = (ms: number) => String(Math.floor(ms / 1000));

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
  return (
    <>
      <input
        id={id}
        className={shown === "" ? "input schedule-input is-empty" : "input schedule-input"}
        type="datetime-local"
        min={toLocalDateTimeInput(seconds(now + SCHEDULE_MIN_HOURS * 3_600_000))}
        max={toLocalDateTimeInput(seconds(now + SCHEDULE_MAX_DAYS * 86_400_000))}
        value={shown}
        onChange={(e) => onChange(fromLocalDateTimeInput(e.target.value))}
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
