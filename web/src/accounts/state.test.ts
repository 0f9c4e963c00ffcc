import { describe, expect, it } from "vitest";
import { applyStatus, checkedAgo, indexBySite, initialAccounts } from "./state";

describe("checkedAgo", () => {
  const now = 1_000_000_000_000;
  it.each([
    [0, "未检查"],
    [59, "刚刚"],
    [60, "1 分钟前"],
    [3599, "59 分钟前"],
    [3600, "1 小时前"],
    [30 * 3600, "30 小时前"],
  ])("%i seconds ago reads %s", (seconds, text) => {
    const checkedAt = seconds === 0 ? 0 : now - seconds * 1000;
    expect(checkedAgo(checkedAt, now)).toBe(text);
  });
});

describe("applyStatus", () => {
  const base = initialAccounts().map((a) =>
    a.site === "douyin" ? { ...a, loggedIn: true, identity: "老王", checkedAt: 5 } : a,
  );

  it("keeps platforms the answer lacks and ignores unknown sites", () => {
    const next = applyStatus(
      base,
      indexBySite([{ site: "weibo", logged_in: true, identity: "wb" }, { site: "nowhere", logged_in: true }]),
      99,
    );
    expect(next.find((a) => a.site === "douyin")).toEqual({ site: "douyin", loggedIn: true, identity: "老王", checkedAt: 5 });
    expect(next.find((a) => a.site === "weibo")).toEqual({ site: "weibo", loggedIn: true, identity: "wb", checkedAt: 99 });
    expect(next.map((a) => a.site)).toEqual(base.map((a) => a.site));
  });

  it.each([
    ["logged out without identity", { site: "douyin", logged_in: false }],
    ["empty identity", { site: "douyin", logged_in: false, identity: "" }],
  ])("never clears a known identity (%s)", (_, status) => {
    const next = applyStatus(base, indexBySite([status]), 99);
    expect(next.find((a) => a.site === "douyin")).toEqual({ site: "douyin", loggedIn: false, identity: "老王", checkedAt: 99 });
  });
});
