import { describe, expect, it } from "vitest";
import { foldersPromise } from "./SetupScreen";

describe("the setup screen's folders", () => {
  it.each([
    [
      "as this run finds them",
      { data: "/x/data/cn.vantaro.desktop", cache: "/x/cache/cn.vantaro.desktop", autostart: "/x/config/autostart/vantaro.desktop" },
      "数据和组件都在 /x/data/cn.vantaro.desktop 里，网页缓存在 /x/cache/cn.vantaro.desktop，开机启动项在 /x/config/autostart/vantaro.desktop（开启时才有）：卸载软件后删掉这些就不留残留",
    ],
    ["with the data folder alone", { data: "/d", cache: null, autostart: null }, "数据和组件都在 /d 里：卸载软件后删掉这个文件夹就不留残留"],
  ])("%s", (_, folders, line) => {
    expect(foldersPromise(folders)).toBe(line);
  });
});
