import type { CliRunner, RunOutput } from "../bridge";
import { findCapability } from "../data";
import { buildCliArgs, needsBodyFile } from "./args";
import { parseLenientJson } from "./json";
import type { Post } from "./post";

export interface SiteOutcome {
  ok: boolean;
  message: string;
  link: string;
}

const LOGIN_EXPIRED = [
  "not logged in",
  "login required",
  "login_required",
  "not_logged_in",
  "session expired",
  "unauthorized",
  "未登录",
  "登录",
];

// First match wins; every pattern but the browser-not-running one ignores case.
const ERROR_RULES: readonly [RegExp | readonly string[], string][] = [
  [LOGIN_EXPIRED, "这个账号的登录已失效，请重新登录后再发"],
  [
    /托管浏览器[^\r\n]{0,6}没在运行/,
    "发布用的浏览器没启动，回到「账号管理」点一下任意平台的「登录」把它唤起来",
  ],
  [["browser_connect", "browser bridge"], "没连上浏览器，请确认浏览器已打开"],
  [["enoent", "no such file", "文件不存在"], "找不到要上传的图片或视频，确认文件还在原来的位置"],
  [
    ["econnrefused", "enotfound", "eai_again", "net::err", "network error"],
    "网络连不上，检查网络后重试",
  ],
  [["timeout", "超时"], "平台页面响应超时，稍后重试"],
  [["风控", "risk", "too frequent", "rate limit", "频繁"], "平台提示操作过于频繁，先歇一会儿再发"],
];

// The native side stops a run past its time limit and says so on the last stderr line;
// the post may already be out, so this outranks every rule read from the CLI's words.
const TIMED_OUT_CODE = 124;
const TIMED_OUT_LINE = /^opencli_run timed out after \d+ s$/;
const RUN_TIMED_OUT =
  "发布超时：这次发布太久没有结束，已被停止；请先到平台上看看是否已经发出，再决定要不要重发";

function matches(rule: RegExp | readonly string[], text: string, lower: string): boolean {
  return rule instanceof RegExp ? rule.test(text) : rule.some((word) => lower.includes(word));
}

export function friendlyError(stdout: string, stderr: string, code: number): string {
  if (code === TIMED_OUT_CODE && TIMED_OUT_LINE.test(stderr.trimEnd().split("\n").pop() ?? "")) {
    return RUN_TIMED_OUT;
  }
  const text = `${stdout} ${stderr}`;
  const lower = text.toLowerCase();
  for (const [rule, message] of ERROR_RULES) {
    if (matches(rule, text, lower)) return message;
  }
  const lastLine = (stderr.trim().split("\n").pop() ?? "").trim().replace(/corvelle/gi, "Vantaro");
  return lastLine
    ? `这个平台没发出去：${lastLine}`
    : `这个平台没发出去（错误码 ${code}）`;
}

const LINK_KEYS = ["url", "link", "note_url", "detail"];

export function extractLink(stdout: string): string {
  let value: unknown;
  try {
    value = parseLenientJson(stdout);
  } catch (e) {
    console.error("从组件输出里取发布链接失败：", e);
    return "";
  }
  const first: unknown = Array.isArray(value) ? value[0] : value;
  if (typeof first !== "object" || first === null) return "";
  const record = first as Record<string, unknown>;
  for (const key of LINK_KEYS) {
    const v = record[key];
    if (typeof v === "string" && (v.startsWith("http://") || v.startsWith("https://"))) return v;
  }
  return "";
}

// A text search, not a JSON reading: it finds such a member at any depth.
export const FAILED_STATUS = /"status"\s*:\s*"(?:failed|error)"/i;

export function interpretRun(run: RunOutput, post: Pick<Post, "draftOnly">): SiteOutcome {
  if (run.code !== 0 || FAILED_STATUS.test(run.stdout)) {
    return { ok: false, message: friendlyError(run.stdout, run.stderr, run.code), link: "" };
  }
  return {
    ok: true,
    message: post.draftOnly ? "已存为草稿" : "已发布",
    link: extractLink(run.stdout),
  };
}

// Rejects when the body file cannot be written, the CLI cannot be started or
// the site cannot take this kind of post; a failed run is an outcome.
export async function publishToSite(
  runner: CliRunner,
  site: string,
  post: Post,
): Promise<SiteOutcome> {
  const cap = findCapability(site, post.kind);
  const bodyFile = needsBodyFile(cap, post.content)
    ? await runner.writeTempText(post.content)
    : null;
  const run = await runner.run(buildCliArgs(site, post, bodyFile));
  return interpretRun(run, post);
}
