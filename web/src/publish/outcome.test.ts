import { describe, expect, it, vi } from "vitest";
import type { CliRunner, RunOutput } from "../bridge";
import { testPost } from "../test/post";
import { extractLink, friendlyError, interpretRun, publishToSite, type Post } from ".";

const post = (over: Partial<Post> = {}) => testPost({ kind: "article", title: "T", content: "B", ...over });

function runner(out: Partial<RunOutput> = {}): CliRunner & { run: ReturnType<typeof vi.fn>; writeTempText: ReturnType<typeof vi.fn> } {
  return {
    run: vi.fn(async () => ({ stdout: "[]", stderr: "", code: 0, ...out })),
    writeTempText: vi.fn(async () => "/tmp/vantaro/body-1.md"),
  };
}

describe("friendlyError", () => {
  const LOGIN = "这个账号的登录已失效，请重新登录后再发";
  const BROWSER_DOWN = "发布用的浏览器没启动，回到「账号管理」点一下任意平台的「登录」把它唤起来";
  const NO_BROWSER = "没连上浏览器，请确认浏览器已打开";
  const NO_FILE = "找不到要上传的图片或视频，确认文件还在原来的位置";
  const NETWORK = "网络连不上，检查网络后重试";
  const TIMEOUT = "平台页面响应超时，稍后重试";
  const TOO_FAST = "平台提示操作过于频繁，先歇一会儿再发";

  it.each([
    ["Error: NOT LOGGED IN", "", LOGIN],
    ["", "LOGIN_REQUIRED", LOGIN],
    ["", "Session Expired", LOGIN],
    ["HTTP 401 Unauthorized", "", LOGIN],
    ["请先登录", "", LOGIN],
    // rule 1 comes first even when another rule also matches
    ["timeout while 登录", "browser bridge lost", LOGIN],
    ["", "托管浏览器没在运行", BROWSER_DOWN],
    ["", "托管浏览器现在还没在运行", BROWSER_DOWN],
    ["", "托管浏览器 Chrome 没在运行", "这个平台没发出去：托管浏览器 Chrome 没在运行"],
    ["", "托管浏览器\n没在运行", "这个平台没发出去：没在运行"],
    ["", "BROWSER_CONNECT failed", NO_BROWSER],
    ["", "托管浏览器没在运行 browser bridge", BROWSER_DOWN],
    ["", "lost the Browser Bridge", NO_BROWSER],
    ["", "ENOENT: C:\\v.mp4", NO_FILE],
    ["No such file or directory", "", NO_FILE],
    ["", "文件不存在", NO_FILE],
    ["", "connect ECONNREFUSED 127.0.0.1", NETWORK],
    ["", "getaddrinfo ENOTFOUND x", NETWORK],
    ["", "EAI_AGAIN", NETWORK],
    ["", "net::ERR_CONNECTION_RESET", NETWORK],
    ["", "Network Error", NETWORK],
    ["", "enoent and timeout", NO_FILE],
    ["", "Navigation TIMEOUT", TIMEOUT],
    ["", "页面超时", TIMEOUT],
    ["", "network error after timeout", NETWORK],
    ["", "触发风控", TOO_FAST],
    ["", "risk control", TOO_FAST],
    ["", "too frequent", TOO_FAST],
    ["", "Rate Limit", TOO_FAST],
    ["", "操作频繁", TOO_FAST],
    ["", "timeout: rate limit", TIMEOUT],
  ])("stdout %j, stderr %j", (stdout, stderr, message) => {
    expect(friendlyError(stdout, stderr, 1)).toBe(message);
  });

  const TIMED_OUT = "发布超时：这次发布太久没有结束，已被停止；请先到平台上看看是否已经发出，再决定要不要重发";
  it.each([
    ["", "opencli_run timed out after 1800 s", 124, TIMED_OUT],
    ["", "uploading…\nopencli_run timed out after 5 s\n", 124, TIMED_OUT],
    // the run's own words come before the line the native side adds
    ["请先登录", "browser bridge\r\nopencli_run timed out after 5 s", 124, TIMED_OUT],
    ["", "opencli_run timed out after 5 s", 1, "这个平台没发出去：opencli_run timed out after 5 s"],
    ["", "opencli_run timed out after 5 s\nmore", 124, "这个平台没发出去：more"],
    ["", "opencli_run timed out after s", 124, "这个平台没发出去：opencli_run timed out after s"],
    ["", "Navigation timeout", 124, TIMEOUT],
  ])("a run stopped at its time limit (%j, %j, %i)", (stdout, stderr, code, message) => {
    expect(friendlyError(stdout, stderr, code)).toBe(message);
  });

  it("matches the browser-not-running rule with its letter case", () => {
    // Seven characters between the two parts are one too many.
    expect(friendlyError("", "托管浏览器1234567没在运行", 1)).toBe("这个平台没发出去：托管浏览器1234567没在运行");
    expect(friendlyError("", "托管浏览器123456没在运行", 1)).toBe(BROWSER_DOWN);
  });

  it.each([
    ["", "warn: x\n  Error: Corvelle link lost  \n", 1, "这个平台没发出去：Error: Vantaro link lost"],
    ["", "CORVELLE and corvelle", 1, "这个平台没发出去：Vantaro and Vantaro"],
    ["", "first\r\nlast\r\n", 1, "这个平台没发出去：last"],
    ["oops", "", 3, "这个平台没发出去（错误码 3）"],
    ["", "   \n  ", -1, "这个平台没发出去（错误码 -1）"],
  ])("falls back to the last stderr line (%j, %j, %i)", (stdout, stderr, code, message) => {
    expect(friendlyError(stdout, stderr, code)).toBe(message);
  });
});

describe("extractLink", () => {
  it.each([
    ['{"url":"https://x.cn/1"}', "https://x.cn/1"],
    ['[{"url":"ftp://a","link":"https://b.cn/2"}]', "https://b.cn/2"],
    ['[{"url":"HTTPS://A.CN"}]', ""],
    ['[{"ok":true},{"url":"https://later.cn"}]', ""],
    ['{"note_url":"http://n.cn","detail":"https://d.cn"}', "http://n.cn"],
    ['{"detail":"https://d.cn","url":42}', "https://d.cn"],
    ["[]", ""],
    ["null", ""],
    ['log line\n{"link":"https://x.cn/3"}\nbye', "https://x.cn/3"],
  ])("%s gives %j", (stdout, link) => {
    expect(extractLink(stdout)).toBe(link);
  });

  it("swallows unreadable output and says so on the console", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(extractLink("published")).toBe("");
    expect(error).toHaveBeenCalledWith("从组件输出里取发布链接失败：", expect.any(Error));
  });
});

describe("interpretRun", () => {
  it.each<[string, RunOutput, Post, { ok: boolean; message: string; link: string }]>([
    ["success", { stdout: '[{"url":"https://x.cn"}]', stderr: "", code: 0 }, post(), { ok: true, message: "已发布", link: "https://x.cn" }],
    ["draft", { stdout: "{}", stderr: "", code: 0 }, post({ draftOnly: true }), { ok: true, message: "已存为草稿", link: "" }],
    ["exit code", { stdout: "", stderr: "boom", code: 2 }, post(), { ok: false, message: "这个平台没发出去：boom", link: "" }],
    [
      "status FAILED with exit code 0",
      { stdout: '{"status": "FAILED"}', stderr: "", code: 0 },
      post(),
      { ok: false, message: "这个平台没发出去（错误码 0）", link: "" },
    ],
    [
      "nested status error",
      { stdout: '[{"result":{"status" :"error","url":"https://x.cn"}}]', stderr: "", code: 0 },
      post(),
      { ok: false, message: "这个平台没发出去（错误码 0）", link: "" },
    ],
    [
      "other statuses are fine",
      { stdout: '{"status":"failed_over","url":"https://x.cn"}', stderr: "", code: 0 },
      post(),
      { ok: true, message: "已发布", link: "https://x.cn" },
    ],
  ])("%s", (_name, run, p, outcome) => {
    expect(interpretRun(run, p)).toEqual(outcome);
  });
});

describe("publishToSite", () => {
  it.each([
    [500, false],
    [501, true],
  ])("a body of %i code units goes through a file: %s", async (length, viaFile) => {
    const r = runner();
    const content = "字".repeat(length);
    await publishToSite(r, "zhihu", post({ content }));
    const args = r.run.mock.calls[0][0] as string[];
    if (viaFile) {
      expect(r.writeTempText).toHaveBeenCalledWith(content);
      expect(args).toEqual(["zhihu", "article", "T", "--file", "/tmp/vantaro/body-1.md", "--execute", "-f", "json"]);
    } else {
      expect(r.writeTempText).not.toHaveBeenCalled();
      expect(args).toContain(content);
    }
  });

  it("counts a character outside the BMP as two code units", async () => {
    const r = runner();
    await publishToSite(r, "zhihu", post({ content: "😀".repeat(250) + "x" }));
    expect(r.writeTempText).toHaveBeenCalled();
  });

  it("never writes a body file for a row without one", async () => {
    const r = runner();
    await publishToSite(r, "weibo", post({ kind: "note", content: "x".repeat(2000) }));
    expect(r.writeTempText).not.toHaveBeenCalled();
    expect(r.run.mock.calls[0][0]).toContain("x".repeat(2000));
  });

  it("turns a failed run into a failed outcome", async () => {
    const r = runner({ stderr: "not logged in", code: 1 });
    await expect(publishToSite(r, "zhihu", post())).resolves.toEqual({
      ok: false,
      message: "这个账号的登录已失效，请重新登录后再发",
      link: "",
    });
  });

  it("fails when the CLI cannot start, the file cannot be written or the site has no row", async () => {
    const r = runner();
    r.run.mockRejectedValueOnce("cvcli not ready");
    await expect(publishToSite(r, "zhihu", post())).rejects.toBe("cvcli not ready");

    r.writeTempText.mockRejectedValueOnce("write body: disk full");
    await expect(publishToSite(r, "zhihu", post({ content: "x".repeat(501) }))).rejects.toBe("write body: disk full");

    await expect(publishToSite(r, "xiaohongshu", post({ kind: "article" }))).rejects.toThrow(
      "xiaohongshu 不支持发布这种内容",
    );
    expect(r.run).toHaveBeenCalledTimes(1);
  });
});
