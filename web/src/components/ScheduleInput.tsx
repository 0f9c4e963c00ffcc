import { fromLocalDateTimeInput, toLocalDateTimeInput } from "../compose/datetime";
import { SCHEDULE_MAX_DAYS, SCHEDULE_MIN_HOURS } from "../compose/validate";

const seconds = (ms: number) => String(Math.floor(ms / 1000));
const MINUTE = 60_000;
// A pick under the 2-hour bound moves this far past it, so that it is not under the
// bound again by the time the post is handed over.
const SCHEDULE_PICK_MARGIN_MINUTES = 10;

// The first and last whole minutes inside the window, and where a pick under it goes.
function scheduleWindow(now: number) {
  const bound = now + SCHEDULE_MIN_HOURS * 3_600_000;
  const ceilMinute = (ms: number) => Math.ceil(ms / MINUTE) * MINUTE;
  return {
    bound,
    first: ceilMinute(bound),
    earliest: ceilMinute(bound + SCHEDULE_PICK_MARGIN_MINUTES * MINUTE),
    last: Math.floor((now + SCHEDULE_MAX_DAYS * 86_400_000) / MINUTE) * MINUTE,
  };
}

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
  const shown = toLocalDateTimeInput(value);
  const { first, last } = scheduleWindow(Date.now());
  // The toolkit's calendar offers every date whatever min and max say: a pick outside
  // the window moves inside it, with the clock of the pick.
  const choose = (entry: string) => {
    const picked = fromLocalDateTimeInput(entry);
    if (picked === "") return onChange("");
    const bounds = scheduleWindow(Date.now());
    const ms = Number(picked) * 1000;
    onChange(seconds(ms < bounds.bound ? bounds.earliest : Math.min(ms, bounds.last)));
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
