// The schedule extra holds Unix seconds as text; the entry works in local time.

const pad2 = (n: number) => String(n).padStart(2, "0");

export function toLocalDateTimeInput(text: string): string {
  const seconds = Number(text);
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return "";
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}` +
    `T${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  );
}

const LOCAL_DATE_TIME = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$/;

export function fromLocalDateTimeInput(text: string): string {
  const m = LOCAL_DATE_TIME.exec(text);
  if (!m) return "";
  const [year, month, day, hour, minute] = m.slice(1, 6).map(Number);
  const second = Number(m[6] ?? 0);
  const d = new Date(year, month - 1, day, hour, minute, second);
  // The Date constructor rolls 02-30 over into March; such an entry is invalid.
  const valid =
    !Number.isNaN(d.getTime()) &&
    d.getMonth() === month - 1 &&
    d.getDate() === day &&
    hour < 24 &&
    minute < 60 &&
    second < 60;
  return valid ? String(Math.floor(d.getTime() / 1000)) : "";
}
