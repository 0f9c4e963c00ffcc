import type { CliRunner } from "../bridge";
import type { CapabilityExtra } from "../data";
import { parseLenientJson } from "./json";

export interface ExtraOption {
  value: string;
  label: string;
}

// Digits and a point, never an exponent: 1e21 is "1000000000000000000000".
function plainDecimal(n: number): string {
  const text = String(n);
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (!m) return text;
  const [, sign, lead, rest = "", exp] = m;
  const digits = lead + rest;
  const point = 1 + Number(exp);
  if (point <= 0) return `${sign}0.${"0".repeat(-point)}${digits}`;
  if (point >= digits.length) return sign + digits + "0".repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

function asText(v: unknown): string {
  if (v === undefined || v === null) return "";
  if (typeof v === "string") return v;
  if (typeof v === "number") return plainDecimal(v);
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

export async function loadExtraOptions(
  runner: CliRunner,
  extra: CapabilityExtra,
): Promise<ExtraOption[]> {
  if (!extra.optionsCommand) return [];
  const run = await runner.run([...extra.optionsCommand, "-f", "json"]);
  if (run.code !== 0) throw new Error(run.stderr || "读取可选项失败");
  const list = parseLenientJson(run.stdout);
  if (!Array.isArray(list) || list.length === 0) return [];

  // The first element's member order says which member is value and label.
  const head: unknown = list[0];
  const names = typeof head === "object" && head !== null ? Object.keys(head) : [];
  if (names.length === 0) return [];
  const valueKey = names[0];
  const labelKey = names[1] ?? names[0];

  const options: ExtraOption[] = [];
  for (const item of list) {
    const record: Record<string, unknown> =
      typeof item === "object" && item !== null ? (item as Record<string, unknown>) : {};
    const value = asText(record[valueKey]);
    if (value === "") continue;
    const rawLabel = record[labelKey];
    let label = rawLabel === undefined || rawLabel === null ? value : asText(rawLabel);
    const parent = asText(record.parent_name);
    if (parent !== "") label = `${parent} · ${label}`;
    options.push({ value, label });
  }
  return options;
}
