import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { runCli } from "../bridge";
import { parseLenientJson } from "../publish";
import { readSiteStatus, signInFlow, type SignInToken } from "../accounts/signIn";
import {
  applyStatus,
  asText,
  indexBySite,
  initialAccounts,
  statusList,
  type AccountState,
} from "../accounts/state";

export type { AccountState } from "../accounts/state";

export const REFRESH_INTERVAL_MS = 60_000;
// Shown for an account until the first login check has answered.
export const CHECKING_LOGIN = "检查中…";

export interface AccountsValue {
  accounts: AccountState[];
  // No login check has answered yet: no account is known to be signed out.
  checking: boolean;
  refresh: () => Promise<void>;
  signIn: (site: string) => Promise<boolean>;
  check: (site: string) => Promise<void>;
  signingIn: string;
}

const AccountsContext = createContext<AccountsValue | null>(null);

const STATUS_ALL = ["auth", "status", "-f", "json"];
const PROFILE_CONFLICT = /multiple browser bridge profiles/i;

interface BrowserProfile {
  contextId?: unknown;
  isDefault?: unknown;
}

async function listProfiles(): Promise<BrowserProfile[]> {
  const run = await runCli(["browser", "profiles", "-f", "json"]);
  if (run.code !== 0) return [];
  try {
    const value = parseLenientJson(run.stdout);
    return Array.isArray(value) ? value.filter((p) => typeof p === "object" && p !== null) : [];
  } catch (e) {
    console.error("解析浏览器环境列表失败：", e);
    return [];
  }
}

// With several profiles and none marked default the CLI cannot pick one.
export async function repairBrowserProfile(): Promise<void> {
  try {
    const profiles = await listProfiles();
    if (profiles.length < 2 || profiles.some((p) => p.isDefault === true)) return;
    const chosen = profiles.find((p) => p.contextId === "default") ?? profiles[0];
    await runCli(["browser", "use", asText(chosen.contextId)]);
  } catch {
    // the status read that follows shows whether it helped
  }
}

export function AccountsProvider({ children }: { children: ReactNode }) {
  const [accounts, setAccounts] = useState<AccountState[]>(initialAccounts);
  const [signingIn, setSigningIn] = useState("");
  const [checking, setChecking] = useState(true);
  const current = useRef<{ token: SignInToken; ended: Promise<unknown> } | null>(null);

  const refresh = useCallback(async () => {
    try {
      let run = await runCli(STATUS_ALL);
      if (PROFILE_CONFLICT.test(`${run.stdout} ${run.stderr}`)) {
        await repairBrowserProfile();
        run = await runCli(STATUS_ALL);
      }
      if (run.code !== 0) throw new Error(run.stderr || "读取登录状态失败");
      const statuses = indexBySite(statusList(parseLenientJson(run.stdout)));
      setAccounts((prev) => applyStatus(prev, statuses, Date.now()));
    } catch (e) {
      console.error("刷新账号状态失败：", e);
    } finally {
      setChecking(false);
    }
  }, []);

  const check = useCallback(async (site: string) => {
    const status = await readSiteStatus(site, true);
    if (!status) return;
    setAccounts((prev) => applyStatus(prev, new Map([[site, status]]), Date.now()));
  }, []);

  const signIn = useCallback(async (site: string) => {
    const previous = current.current;
    if (previous) previous.token.cancelled = true;
    const token: SignInToken = { cancelled: false };
    setSigningIn(site);
    // The new login starts only once the cancelled one has stopped its own.
    const flow = (async () => {
      if (previous) await previous.ended;
      return signInFlow(site, token);
    })();
    current.current = { token, ended: flow.catch(() => undefined) };
    try {
      const result = await flow;
      if (!result.ok) return false;
      setAccounts((prev) =>
        prev.map((a) =>
          a.site !== site
            ? a
            : { ...a, loggedIn: true, identity: result.identity || a.identity, checkedAt: Date.now() },
        ),
      );
      return true;
    } finally {
      if (current.current?.token === token) {
        current.current = null;
        setSigningIn("");
      }
    }
  }, []);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), REFRESH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [refresh]);

  const value = useMemo<AccountsValue>(
    () => ({ accounts, checking, refresh, signIn, check, signingIn }),
    [accounts, checking, refresh, signIn, check, signingIn],
  );
  return <AccountsContext.Provider value={value}>{children}</AccountsContext.Provider>;
}

export function useAccounts(): AccountsValue {
  const value = useContext(AccountsContext);
  if (!value) throw new Error("useAccounts 必须在 AccountsProvider 内使用");
  return value;
}
