import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PlatformIcon, letterColor } from "./PlatformIcon";

describe("letterColor", () => {
  it.each([
    ["weibo", "#1677ff"],
    ["douyin", "#52c41a"],
    ["csdn", "#722ed1"],
    ["", "#1677ff"],
  ])("%j is %s", (site, colour) => {
    expect(letterColor(site)).toBe(colour);
  });
});

describe("PlatformIcon", () => {
  it("shows the favicon with an empty alternative text", () => {
    const { container } = render(<PlatformIcon site="weibo" />);
    const img = container.querySelector("img")!;
    expect(img.getAttribute("src")).toMatch(/weibo\.com$/);
    expect(img.getAttribute("alt")).toBe("");
  });

  it("falls back to the first letter once the image fails, and keeps it", () => {
    const { container, rerender } = render(<PlatformIcon site="douyin" />);
    fireEvent.error(container.querySelector("img")!);
    const badge = container.querySelector(".platform-icon-letter") as HTMLElement;
    expect(badge.textContent).toBe("抖");
    expect(badge.style.background).toBe("rgb(82, 196, 26)");
    expect(badge.getAttribute("aria-hidden")).toBe("true");
    rerender(<PlatformIcon site="douyin" />);
    expect(container.querySelector("img")).toBeNull();
    rerender(<PlatformIcon site="weibo" />);
    expect(container.querySelector("img")).not.toBeNull();
  });

  it("shows the letter of the key for a site it does not know", () => {
    const { container } = render(<PlatformIcon site="mastodon" />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("m");
  });
});
