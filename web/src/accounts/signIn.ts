import { callCommand, runCli } from "../bridge";
import { parseLenientJson } from "../publish";
import { asText, pickStatus, statusList, type SiteStatus } from "./state";

export const LOGIN_POLL_MS = 700;
export const LOGIN_DEADLINE_MS = 320_000;

export interface SignInToken {
  cancelled: boolean;
}

export interface SignInResult {
  ok: boolean;
  identity: string;
}

interface LoginStatus {
  finished: boolean;
  code: number;
  stdout: string;
}

const NO_SUCCESS: SignInResult = { ok: false, identity: "" };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A failed read counts as no answer.
export async function readSiteStatus(site: string, full = false): Promise<SiteStatus | undefined> {
  try {
    const args = ["auth", "status", "--site", site, ...(full ? ["--full"] : []), "-f", "json"];
    const run = await runCli(args);
    if (run.code !== 0) return undefined;
    return pickStatus(statusList(parseLenientJson(run.stdout)), site);
  } catch {
    return undefined;
  }
}

function loggedInResult(status: SiteStatus | undefined): SignInResult {
  return status?.logged_in === true ? { ok: true, identity: asText(status.identity) } : NO_SUCCESS;
}

function loginIdentity(stdout: string): string {
  const value = parseLenientJson(stdout);
  const first: unknown = Array.isArray(value) ? value[0] : value;
  const o = typeof first === "object" && first !== null ? (first as Record<string, unknown>) : {};
  return asText(o.user_name) || asText(o.identity);
}

// Rejects when login_start fails (then nothing needs stopping) or when a
// finished login's output does not parse.
export async function signInFlow(site: string, token: SignInToken): Promise<SignInResult> {
  if (token.cancelled) return NO_SUCCESS;
  const before = await readSiteStatus(site);
  if (before?.logged_in === true) return loggedInResult(before);
  if (token.cancelled) return NO_SUCCESS;

  await callCommand("login_start", { args: [site, "login", "--window", "foreground", "-f", "json"] });
  try {
    const deadline = Date.now() + LOGIN_DEADLINE_MS;
    while (Date.now() < deadline && !token.cancelled) {
      await sleep(LOGIN_POLL_MS);
      if (token.cancelled) break;
      let status: LoginStatus;
      try {
        status = await callCommand<LoginStatus>("login_poll");
      } catch {
        continue;
      }
      if (!status?.finished) continue;
      if (status.code === 0) return { ok: true, identity: loginIdentity(status.stdout) };
      // The CLI may fail after the account got signed in anyway.
      return loggedInResult(await readSiteStatus(site));
    }
    return NO_SUCCESS;
  } finally {
    await callCommand("login_stop").catch(() => {});
  }
}
