import { describe, expect, it } from "vitest";
import {
  CAPABILITIES,
  PLATFORM_CATEGORIES,
  PLATFORMS,
  POST_KINDS,
  extraLabel,
  findCapability,
  findPlatform,
  platformIconUrl,
  platformName,
  sitesForKind,
} from ".";

describe("platform table", () => {
  it("lists the fifteen platforms in their own order", () => {
    expect(PLATFORMS.map((p) => p.site)).toEqual([
      "douyin", "wechat-channels", "kuaishou", "bilibili", "xiaohongshu", "weibo", "douban",
      "weixin", "zhihu", "toutiao", "baijiahao", "sohu", "jianshu", "juejin", "csdn",
    ]);
  });

  it("gives every platform a domain, an https home page and a known category", () => {
    const categories = PLATFORM_CATEGORIES.map((c) => c.id);
    for (const p of PLATFORMS) {
      expect(p.domain, p.site).toMatch(/^[a-z0-9.-]+\.[a-z]+$/);
      expect(p.homeUrl, p.site).toMatch(/^https:\/\//);
      expect(categories, p.site).toContain(p.category);
    }
  });

  it.each([
    ["douyin", "抖音"],
    ["csdn", "CSDN"],
    ["mastodon", "mastodon"],
  ])("platformName(%s) is %s", (site, name) => {
    expect(platformName(site)).toBe(name);
  });

  it("builds the icon address from the domain, and none for unknown sites", () => {
    expect(platformIconUrl("weibo")).toMatch(/weibo\.com$/);
    expect(platformIconUrl("mastodon")).toBe("");
    expect(findPlatform("mastodon")).toBeUndefined();
  });

  it("keeps the post kinds in tab order", () => {
    expect(POST_KINDS.map((k) => k.key)).toEqual(["note", "article", "video"]);
  });
});

describe("capability table", () => {
  it("holds twenty rows, xiaohongshu first", () => {
    expect(CAPABILITIES).toHaveLength(20);
    expect(CAPABILITIES[0].site).toBe("xiaohongshu");
  });

  it("keeps its invariants", () => {
    const seen = new Set<string>();
    for (const c of CAPABILITIES) {
      const key = `${c.site}/${c.kind}`;
      expect(seen.has(key), key).toBe(false);
      seen.add(key);
      expect(findPlatform(c.site), key).toBeDefined();
      expect(c.positionals, key).toEqual(
        c.fields.filter((f) => f.positional).map(({ role, name }) => ({ role, name })),
      );
      expect([null, "file"], key).toContain(c.bodyFileArg);
      expect(c.description.length, key).toBeGreaterThan(0);
    }
    for (const p of PLATFORMS) {
      expect(CAPABILITIES.some((c) => c.site === p.site), p.site).toBe(true);
    }
  });

  it.each([
    // site, kind, command, E, D, F, extras
    ["douyin", "video", "publish", false, false, "file", ["schedule"]],
    ["weibo", "note", "publish", false, false, null, []],
    ["weibo", "article", "article", true, true, "file", []],
    ["bilibili", "video", "upload", true, true, null, ["tid"]],
    ["toutiao", "article", "article", true, false, "file", []],
    ["baijiahao", "video", "publish", false, false, null, []],
    ["jianshu", "article", "article", true, true, "file", ["notebook"]],
  ])("%s %s is %s with its flags", (site, kind, command, execute, draft, file, extras) => {
    const c = findCapability(site as string, kind as string)!;
    expect(c.command).toBe(command);
    expect([c.needsExecute, c.supportsDraft, c.bodyFileArg]).toEqual([execute, draft, file]);
    expect(c.extras.map((e) => e.name)).toEqual(extras);
  });

  it("finds rows by site and kind", () => {
    expect(findCapability("xiaohongshu", "article")).toBeUndefined();
    expect(findCapability("weibo", "article")).toBe(CAPABILITIES[5]);
  });

  it("asks for the options of the partition and notebook extras", () => {
    expect(findCapability("bilibili", "video")!.extras[0].optionsCommand).toEqual(["bilibili", "partitions"]);
    expect(findCapability("jianshu", "article")!.extras[0].optionsCommand).toEqual(["jianshu", "notebooks"]);
    expect(findCapability("douyin", "video")!.extras[0].optionsCommand).toBeNull();
  });

  it.each([
    ["note", ["xiaohongshu", "douyin", "weibo"]],
    [
      "article",
      ["weibo", "bilibili", "weixin", "zhihu", "toutiao", "baijiahao", "juejin", "csdn", "sohu", "douban", "jianshu"],
    ],
    ["video", ["xiaohongshu", "douyin", "wechat-channels", "kuaishou", "bilibili", "baijiahao"]],
    ["podcast", []],
  ])("sitesForKind(%s)", (kind, sites) => {
    expect(sitesForKind(kind)).toEqual(sites);
  });

  it.each([
    ["douyin", "schedule", "发布时间"],
    ["bilibili", "tid", "投稿分区"],
    ["jianshu", "notebook", "文集"],
    ["douyin", "tid", "tid"],
  ])("extraLabel(%s, %s) is %s", (site, name, label) => {
    expect(extraLabel(site, name)).toBe(label);
  });
});
