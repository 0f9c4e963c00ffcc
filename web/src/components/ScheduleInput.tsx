import { fromLocalDateTimeInput, toLocalDateTimeInput } from "../compose/datetime";
import { SCHEDULE_MAX_DAYS, SCHEDULE_MIN_HOURS } from "../compose/validate";

const seconds = (ms: number) => String(Math.floor(ms / 1000));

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
  return (
    <>
      <input
        id={id}
        className="input"
        type="datetime-local"
        min={toLocalDateTimeInput(seconds(now + SCHEDULE_MIN_HOURS * 3_600_000))}
        max={toLocalDateTimeInput(seconds(now + SCHEDULE_MAX_DAYS * 86_400_000))}
        value={toLocalDateTimeInput(value)}
        onChange={(e) => onChange(fromLocalDateTimeInput(e.target.value))}
      />
      <div className="field-note schedule-note">
        抖音发视频只能定时，最早 {SCHEDULE_MIN_HOURS} 小时后、最晚 {SCHEDULE_MAX_DAYS} 天内。
      </div>
    </>
  );
}
