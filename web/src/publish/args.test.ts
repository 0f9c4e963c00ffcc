import { describe, expect, it } from "vitest";
import { testPost as post } from "../test/post";
import { buildCliArgs, type Post } from ".";

const note = post({
  kind: "note",
  title: "T",
  content: "B",
  images: ["C:\\p\\1.jpg", "C:\\p\\2.png"],
  topics: ["职场", "效率"],
});

describe("buildCliArgs", () => {
  it.each<[string, string, Post, string | null, string[]]>([
    [
      "xiaohongshu note",
      "xiaohongshu",
      note,
      null,
      ["xiaohongshu", "publish", "B", "--title", "T", "--images", "C:\\p\\1.jpg,C:\\p\\2.png", "--topics", "职场,效率", "-f", "json"],
    ],
    [
      "xiaohongshu note as draft",
      "xiaohongshu",
      { ...note, draftOnly: true },
      null,
      ["xiaohongshu", "publish", "B", "--title", "T", "--images", "C:\\p\\1.jpg,C:\\p\\2.png", "--topics", "职场,效率", "--draft", "-f", "json"],
    ],
    [
      "weibo article with a body file",
      "weibo",
      post({ kind: "article", title: "T", content: "x".repeat(800), draftOnly: true }),
      "P",
      ["weibo", "article", "T", "--file", "P", "--draft", "--execute", "-f", "json"],
    ],
    [
      "douyin video",
      "douyin",
      post({ kind: "video", video: "V", title: "T", content: "B", extras: { "douyin.schedule": "S" } }),
      null,
      ["douyin", "publish", "V", "--title", "T", "--caption", "B", "--schedule", "S", "-f", "json"],
    ],
    [
      "douyin video with a body file",
      "douyin",
      post({ kind: "video", video: "V", title: "T", content: "B".repeat(600), extras: { "douyin.schedule": "S" } }),
      "P",
      ["douyin", "publish", "V", "--title", "T", "--schedule", "S", "--file", "P", "-f", "json"],
    ],
    [
      "bilibili video",
      "bilibili",
      post({ kind: "video", video: "V", topics: ["a", "b"], content: "B", extras: { "bilibili.tid": "17" } }),
      null,
      ["bilibili", "upload", "V", "--tag", "a,b", "--desc", "B", "--tid", "17", "--execute", "-f", "json"],
    ],
    [
      "an empty title before a body stays",
      "zhihu",
      post({ kind: "article", content: "B" }),
      null,
      ["zhihu", "article", "", "B", "--execute", "-f", "json"],
    ],
    [
      "trailing empty positionals are dropped",
      "zhihu",
      post({ kind: "article" }),
      null,
      ["zhihu", "article", "--execute", "-f", "json"],
    ],
    [
      "an untrimmed title is passed as typed",
      "weixin",
      post({ kind: "article", title: " T ", content: "B" }),
      null,
      ["weixin", "article", " T ", "B", "--execute", "-f", "json"],
    ],
    [
      "extras of other sites are ignored",
      "jianshu",
      post({ kind: "article", title: "T", extras: { "douyin.schedule": "S", "jianshu.notebook": "" } }),
      null,
      ["jianshu", "article", "T", "--execute", "-f", "json"],
    ],
  ])("%s", (_name, site, p, path, expected) => {
    expect(buildCliArgs(site, p, path)).toEqual(expected);
  });

  it.each([
    ["douyin", "video"],
    ["weibo", "note"],
    ["kuaishou", "video"],
    ["toutiao", "article"],
    ["baijiahao", "video"],
  ] as const)("adds no --draft where %s %s cannot save drafts", (site, kind) => {
    const args = buildCliArgs(site, post({ kind, title: "T", content: "B", video: "V", draftOnly: true }));
    expect(args).not.toContain("--draft");
  });

  it.each([
    ["weibo", "note"],
    ["bilibili", "video"],
    ["baijiahao", "video"],
  ] as const)("keeps the body inline for %s %s, which takes no body file", (site, kind) => {
    const body = "长".repeat(900);
    const p = post({ kind, title: "T", content: body, video: "V" });
    const args = buildCliArgs(site, p, "P");
    expect(args).not.toContain("--file");
    expect(args).not.toContain("P");
    if (site !== "baijiahao") expect(args).toContain(body);
  });

  it("fails for a site that cannot take the kind", () => {
    expect(() => buildCliArgs("xiaohongshu", post({ kind: "article" }))).toThrow(
      "xiaohongshu 不支持发布这种内容",
    );
  });
});
