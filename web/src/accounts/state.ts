import { PLATFORMS } from "../data";

export interface AccountState {
  site: string;
  loggedIn: boolean;
  identity: string;
  checkedAt: number;
}

// What "auth status" reports per platform.
export interface SiteStatus {
  site?: unknown;
  logged_in?: unknown;
  identity?: unknown;
}

export function initialAccounts(): AccountState[] {
  return PLATFORMS.map((p) => ({ site: p.site, loggedIn: false, identity: "", checkedAt: 0 }));
}

export function asText(v: unknown): string {
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
}

export function statusList(value: unknown): SiteStatus[] {
  if (!Array.isArray(value)) throw new Error("登录状态不是列表");
  return value.filter((v): v is SiteStatus => typeof v === "object" && v !== null);
}

// The object of that site, else the first one.
export function pickStatus(list: readonly SiteStatus[], site: string): SiteStatus | undefined {
  return list.find((s) => s.site === site) ?? list[0];
}

// Platforms without an answer keep their state; a known identity is never
// cleared by an answer without one.
export function applyStatus(
  accounts: readonly AccountState[],
  statuses: ReadonlyMap<string, SiteStatus>,
  now: number,
): AccountState[] {
  return accounts.map((a) => {
    const s = statuses.get(a.site);
    if (!s) return a;
    return {
      site: a.site,
      loggedIn: s.logged_in === true,
      identity: asText(s.identity) || a.identity,
      checkedAt: now,
    };
  });
}

export function indexBySite(list: readonly SiteStatus[]): Map<string, SiteStatus> {
  const map = new Map<string, SiteStatus>();
  for (const s of list) {
    const site = asText(s.site);
    if (site && !map.has(site)) map.set(site, s);
  }
  return map;
}

export function checkedAgo(checkedAt: number, now: number): string {
  if (checkedAt === 0) return "未检查";
  const s = Math.floor((now - checkedAt) / 1000);
  if (s < 60) return "刚刚";
  if (s < 3600) return `${Math.floor(s / 60)} 分钟前`;
  return `${Math.floor(s / 3600)} 小时前`;
}
