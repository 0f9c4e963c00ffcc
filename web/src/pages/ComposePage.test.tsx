import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMPOSE_HELD_ELSEWHERE } from "../bridge";
import { COMMA_IN_PATH } from "../compose/post";
import { AccountsProvider } from "../providers/AccountsProvider";
import { ComposeProvider, HELD_ELSEWHERE_NOTE } from "../providers/ComposeProvider";
import { TasksProvider, useTasks } from "../providers/TasksProvider";
import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ComposePage } from "./ComposePage";

// 清空记录, as the history page offers it.
function ClearButton() {
  const { clearHistory } = useTasks();
  return (
    <button type="button" onClick={clearHistory}>
      清空记录
    </button>
  );
}

const LOGGED_IN = ["douyin", "xiaohongshu", "weibo", "bilibili", "zhihu", "toutiao"];
const ok = { stdout: "[]", stderr: "", code: 0 };

// The compose page and one other page, switched by a button as the sider does.
function TwoPages() {
  const [compose, setCompose] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setCompose((c) => !c)}>
        换一页
      </button>
      {compose ? <ComposePage /> : <p>别的页面</p>}
    </>
  );
}

function setup(
  publishAnswer: (args: string[]) => unknown = () => ok,
  page: ReactNode = <ComposePage />,
  handlers: Parameters<typeof installFakeBridge>[0] = {},
  keepDelayMs = 0,
) {
  const bridge = installFakeBridge({
    history_read: () => "",
    history_append: () => null,
    opencli_run: (a) => {
      const args = a.args as string[];
      if (args[0] === "auth") {
        return { ...ok, stdout: JSON.stringify(LOGGED_IN.map((site) => ({ site, logged_in: true }))) };
      }
      return publishAnswer(args);
    },
    ...handlers,
  });
  render(
    <AccountsProvider>
      <TasksProvider>
        <ComposeProvider keepDelayMs={keepDelayMs}>{page}</ComposeProvider>
      </TasksProvider>
    </AccountsProvider>,
  );
  return bridge;
}

const publishRuns = (bridge: FakeBridge) =>
  bridge.callsOf("opencli_run").map((a) => a.args as string[]).filter((a) => a[0] !== "auth");
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const tick = (name: string) => fireEvent.click(screen.getByRole("checkbox", { name }));
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label, { exact: false }), { target: { value } });

async function ready() {
  await screen.findByRole("checkbox", { name: "抖音" });
  await act(async () => {});
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

const pad = (n: number) => String(n).padStart(2, "0");
// Typed into the schedule entry digit by digit, from its year, then the entry is left.
function typeSchedule(id: string, d: Date) {
  act(() => document.getElementById(id)!.querySelector<HTMLElement>("[data-part=year]")!.focus());
  const digits = `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}${pad(d.getHours())}${pad(d.getMinutes())}`;
  for (const key of digits) fireEvent.keyDown(document.activeElement!, { key });
  act(() => (document.activeElement as HTMLElement).blur());
}

describe("ComposePage", () => {
  it("shows accounts as being checked, not signed out, until the first check answers", async () => {
    const check = deferred();
    installFakeBridge({
      history_read: () => "",
      opencli_run: () => check.promise,
    });
    render(
      <AccountsProvider>
        <TasksProvider>
          <ComposeProvider keepDelayMs={0}>
            <ComposePage />
          </ComposeProvider>
        </TasksProvider>
      </AccountsProvider>,
    );
    await act(async () => {});
    expect(screen.getAllByText("检查中…").length).toBeGreaterThan(0);
    expect(screen.queryByRole("button", { name: "去登录" })).toBeNull();
    await act(async () => check.resolve({ ...ok, stdout: JSON.stringify([{ site: "douyin", logged_in: true }]) }));
    expect(screen.queryByText("检查中…")).toBeNull();
    expect(screen.getAllByRole("button", { name: "去登录" }).length).toBeGreaterThan(0);
  });

  it("blocks publishing until a site is chosen and its fields are filled", async () => {
    setup();
    await ready();
    expect(button("发布到 0 个账号").disabled).toBe(true);
    expect(button("存为草稿").disabled).toBe(true);
    expect(screen.getByText("请至少选择一个要发布的账号")).toBeTruthy();

    tick("小红书");
    tick("抖音");
    expect(screen.getByText("小红书等 2 个平台还需要填：标题")).toBeTruthy();
    type("标题", "周末");
    expect(screen.getByText("抖音还需要填：配图")).toBeTruthy();
  });

  it("keeps the first 9 images of a choice and replaces rather than adds", async () => {
    const bridge = setup();
    const answers = [Array.from({ length: 12 }, (_, i) => `C:\\p\\${i + 1}.jpg`), ["/home/a/z.png"], null];
    let n = 0;
    bridge.on("plugin:dialog|open", () => answers[n++]);
    await ready();
    await act(async () => fireEvent.click(button("选择图片")));
    const list = screen.getByText(/^已选 9 张：1\.jpg、2\.jpg/);
    expect(list.textContent).toMatch(/、9\.jpg$/);
    // The list, what was left out and "清空" share one line.
    expect([...list.parentElement!.children].map((e) => e.textContent)).toEqual([
      list.textContent,
      "选了 12 张，只留下前 9 张",
      "清空",
    ]);
    await act(async () => fireEvent.click(button("选择图片")));
    expect(screen.getByText("已选 1 张：z.png")).toBeTruthy();
    expect(screen.queryByText(/只留下前/)).toBeNull();
    await act(async () => fireEvent.click(button("选择图片")));
    expect(screen.getByText("已选 1 张：z.png")).toBeTruthy();
    expect(bridge.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { multiple: true, filters: [{ name: "图片", extensions: ["jpg", "jpeg", "png", "gif", "webp"] }] },
    });
  });

  it("limits a note title to 20 UTF-16 code units while typing only", async () => {
    setup();
    await ready();
    const title = screen.getByLabelText(/标题/) as HTMLInputElement;
    fireEvent.click(button(/长文章/));
    fireEvent.change(title, { target: { value: "长".repeat(50) } });
    fireEvent.click(button(/图文笔记/));
    expect(title.value).toHaveLength(50);
    fireEvent.change(title, { target: { value: "长".repeat(49) } });
    expect(title.value).toHaveLength(49);
    fireEvent.change(title, { target: { value: "" } });
    fireEvent.change(title, { target: { value: "😀".repeat(11) } });
    expect(title.value).toBe("😀".repeat(10));
  });

  it.each([
    ["a note cuts a long paste and says so", /图文笔记/, 25, 20, "20/20", "标题有 25 个字，图文笔记的标题最多 20 个字，后面的没有放进来。"],
    ["a note keeps a title that fits", /图文笔记/, 20, 20, "20/20", null],
    ["an article takes 100", /长文章/, 25, 25, "25/100", null],
  ])("%s", async (_, tab, pasted, kept, count, line) => {
    setup();
    await ready();
    fireEvent.click(button(tab));
    const title = screen.getByLabelText(/标题/) as HTMLInputElement;
    fireEvent.change(title, { target: { value: "字".repeat(pasted) } });
    expect(title.value).toHaveLength(kept);
    expect(document.querySelector("label[for=compose-title] .field-count")?.textContent).toBe(count);
    expect(document.querySelector(".title-cut")?.textContent ?? null).toBe(line);
  });

  it("publishes in ticking order after confirming, then resends only the failed site", async () => {
    const held = deferred();
    let firstRun = true;
    const bridge = setup(() => {
      if (!firstRun) return ok;
      firstRun = false;
      return held.promise;
    });
    await ready();
    tick("微博");
    tick("抖音");
    type("标题", "T");
    type("正文", "正文内容");
    bridge.on("plugin:dialog|open", () => ["/p/1.jpg"]);
    await act(async () => fireEvent.click(button("选择图片")));

    fireEvent.click(button("发布到 2 个账号"));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("这条内容会立刻发到下面 2 个账号，发出去无法撤回。")).toBeTruthy();
    expect(within(dialog).getByText("T")).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "确认发布" })));
    expect(screen.queryByRole("dialog")).toBeNull();

    expect(button("发布中…").disabled).toBe(true);
    expect(screen.getByText("正在发布，已完成 0/2")).toBeTruthy();
    expect((screen.getByRole("checkbox", { name: "抖音" }) as HTMLInputElement).disabled).toBe(true);
    // The button that had focus is disabled now: focus goes to the card that says what is going on.
    const card = screen.getByRole("region", { name: "本次进度" });
    expect(document.activeElement).toBe(card);
    expect(card.hasAttribute("data-ring")).toBe(true);
    expect(within(card).getByText("正在发到微博（第 1/2 个）…")).toBeTruthy();
    await act(async () => held.resolve({ ...ok, code: 1, stderr: "network error" }));
    expect(within(card).getByText("发完了：1 个完成，1 个没发出去")).toBeTruthy();

    expect(publishRuns(bridge).map((a) => a[0])).toEqual(["weibo", "douyin"]);
    expect(screen.getByText("网络连不上，检查网络后重试")).toBeTruthy();
    await act(async () => fireEvent.click(button("重发失败的 1 个")));
    expect(publishRuns(bridge).map((a) => a[0])).toEqual(["weibo", "douyin", "weibo"]);
    expect(screen.queryByRole("button", { name: /失败的/ })).toBeNull();
  });

  it("saves a draft without the dialog and offers to save the failed ones again", async () => {
    const bridge = setup((args) => (args[0] === "toutiao" ? ok : { ...ok, code: 1 }));
    await ready();
    fireEvent.click(button(/长文章/));
    tick("今日头条");
    tick("知乎");
    type("标题", "T");
    // Told before the click, at the site and under the button.
    const toutiao = screen.getByRole("checkbox", { name: "今日头条" }).closest(".target")!;
    expect(within(toutiao as HTMLElement).getByText("不能存草稿")).toBeTruthy();
    expect(screen.getByText("今日头条不能存草稿：存为草稿时不会发给它。")).toBeTruthy();
    await act(async () => fireEvent.click(button("存为草稿")));
    expect(screen.queryByRole("dialog")).toBeNull();
    // toutiao cannot keep drafts: it is never run
    expect(publishRuns(bridge).map((a) => a[0])).toEqual(["zhihu"]);
    expect(publishRuns(bridge)[0]).toContain("--draft");
    // Only zhihu can succeed on a retry.
    await act(async () => fireEvent.click(button("重存草稿失败的 1 个")));
    expect(publishRuns(bridge).map((a) => a.join(" "))).toEqual([
      "zhihu article T --draft --execute -f json",
      "zhihu article T --draft --execute -f json",
    ]);
  });

  it("offers no re-send when every failure is a draft the site cannot keep", async () => {
    setup();
    await ready();
    fireEvent.click(button(/长文章/));
    tick("今日头条");
    tick("知乎");
    type("标题", "T");
    await act(async () => fireEvent.click(button("存为草稿")));
    expect(screen.getByText(/这个平台不能存草稿/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /失败的/ })).toBeNull();
  });

  it.each([
    [["微博"], true, "微博不能存草稿：要存草稿，请至少选一个能存草稿的平台。", /图文笔记/],
    [["微博", "小红书"], false, "微博不能存草稿：存为草稿时不会发给它。", /图文笔记/],
    [["今日头条"], true, "今日头条不能存草稿：要存草稿，请至少选一个能存草稿的平台。", /长文章/],
    [["知乎"], false, null, /长文章/],
  ] as const)("a draft to %j is disabled: %s", async (sites, disabled, line, tab) => {
    const bridge = setup();
    await ready();
    fireEvent.click(button(tab));
    for (const site of sites) tick(site);
    type("标题", "T");
    type("正文", "B");
    expect(screen.queryByText(/请至少选择|还需要填/)).toBeNull();
    expect(button("存为草稿").disabled).toBe(disabled);
    expect(screen.queryByText(/不能存草稿：/)?.textContent ?? null).toBe(line);
    await act(async () => fireEvent.click(button("存为草稿")));
    expect(publishRuns(bridge).length > 0).toBe(!disabled);
  });

  // A schedule that was fine when picked has fallen under the 2-hour bound by the click.
  it.each([
    {
      button: "确认发布",
      sites: ["抖音"],
      before: async () => {},
      send: async () => {
        fireEvent.click(button("发布到 1 个账号"));
        await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认发布" })));
      },
      blocksPage: true,
    },
    {
      button: "存为草稿",
      sites: ["抖音", "小红书"],
      before: async () => {},
      send: async () => act(async () => fireEvent.click(button("存为草稿"))),
      blocksPage: true,
    },
    {
      button: "重发",
      sites: ["抖音"],
      before: async () => {
        fireEvent.click(button("发布到 1 个账号"));
        await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认发布" })));
      },
      send: async () => act(async () => fireEvent.click(button("重发失败的 1 个"))),
      blocksPage: false,
    },
  ])("$button checks the schedule again with the clock of the click", async ({ sites, before, send, blocksPage }) => {
    const start = new Date(2026, 0, 10, 8, 0, 0);
    vi.useFakeTimers({ now: start, toFake: ["Date"] });
    const bridge = setup(() => ({ ...ok, code: 1, stderr: "network error" }));
    bridge.on("plugin:dialog|open", () => "/v/a.mp4");
    await ready();
    fireEvent.click(button(/视频/));
    for (const site of sites) tick(site);
    type("标题", "T");
    await act(async () => fireEvent.click(button("选择视频")));
    // Left, it settles at the first minute 10 past the bound.
    typeSchedule("extra-douyin.schedule", new Date(start.getTime() + 2 * 3_600_000 + 5 * 60_000));
    expect(screen.queryByText(/还需要填/)).toBeNull();
    await before();
    const runs = publishRuns(bridge).length;

    vi.setSystemTime(start.getTime() + 15 * 60_000);
    await send();
    expect(publishRuns(bridge)).toHaveLength(runs);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("抖音还需要填：一个 2 小时之后的发布时间")).toBeTruthy();
    expect(button(/^发布到/).disabled).toBe(blocksPage);
  });

  it("offers a new time for a re-send blocked by a stale schedule and re-sends only the failed site with it", async () => {
    const start = new Date(2026, 0, 10, 8, 0, 0);
    vi.useFakeTimers({ now: start, toFake: ["Date"] });
    let fail = true;
    const bridge = setup((args) => (args[0] === "douyin" && fail ? { ...ok, code: 1, stderr: "network error" } : ok));
    bridge.on("plugin:dialog|open", () => "/v/a.mp4");
    await ready();
    fireEvent.click(button(/视频/));
    tick("抖音");
    type("标题", "T");
    await act(async () => fireEvent.click(button("选择视频")));
    const first = new Date(start.getTime() + 2 * 3_600_000 + 10 * 60_000);
    typeSchedule("extra-douyin.schedule", first);
    fireEvent.click(button("发布到 1 个账号"));
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认发布" })));
    expect(screen.getByText("网络连不上，检查网络后重试")).toBeTruthy();
    expect(document.getElementById("resend-douyin.schedule")).toBeNull();

    // A quarter of an hour later the old time is under the bound.
    vi.setSystemTime(start.getTime() + 15 * 60_000);
    fail = false;
    await act(async () => fireEvent.click(button("重发失败的 1 个")));
    expect(publishRuns(bridge)).toHaveLength(1);
    expect(screen.getByText(/原来定的发布时间已经不在 2 小时到 14 天之内/)).toBeTruthy();
    expect(button("重发失败的 1 个").disabled).toBe(true);

    const later = new Date(start.getTime() + 5 * 3_600_000);
    typeSchedule("resend-douyin.schedule", later);
    expect(button("重发失败的 1 个").disabled).toBe(false);
    await act(async () => fireEvent.click(button("重发失败的 1 个")));
    const runs = publishRuns(bridge);
    expect(runs.map((a) => a[0])).toEqual(["douyin", "douyin"]);
    expect(runs[1][runs[1].indexOf("--schedule") + 1]).toBe(String(later.getTime() / 1000));
    expect(screen.queryByRole("button", { name: /失败的/ })).toBeNull();
  });

  it.each([
    ["选择图片", /图文笔记/, ["/p/1.jpg"], "已选 1 张：1.jpg", ["/p/a,b.jpg", "/p/2.jpg"], `${COMMA_IN_PATH}（a,b.jpg）`],
    ["选择图片", /图文笔记/, ["/p/1.jpg"], "已选 1 张：1.jpg", new Error("文件名不是 UTF-8 编码，改个名字再选"), "文件名不是 UTF-8 编码，改个名字再选"],
    ["选择视频", /视频/, "/v/1.mp4", "1.mp4", "/v/x,y.mp4", `${COMMA_IN_PATH}（x,y.mp4）`],
    ["选择视频", /视频/, "/v/1.mp4", "1.mp4", new Error("文件名不是 UTF-8 编码，改个名字再选"), "文件名不是 UTF-8 编码，改个名字再选"],
    ["选择图片", /图文笔记/, ["/p/1.jpg"], "已选 1 张：1.jpg", new Error("找不到 /p/photo-，没有这个文件或文件夹，请重新选择"), "找不到 /p/photo-，没有这个文件或文件夹，请重新选择"],
  ])("%s refuses a choice and keeps the files (%#)", async (pickButton, tab, good, shown, bad, message) => {
    const bridge = setup();
    await ready();
    fireEvent.click(button(tab));
    type("标题", "留着");
    const answers = [good, bad, good];
    let n = 0;
    bridge.on("plugin:dialog|open", () => {
      const answer = answers[n++];
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
    await act(async () => fireEvent.click(button(pickButton)));
    await act(async () => fireEvent.click(button(pickButton)));
    expect(screen.getByText(message)).toBeTruthy();
    expect(screen.getByText(shown)).toBeTruthy();
    expect((screen.getByLabelText(/标题/) as HTMLInputElement).value).toBe("留着");
    await act(async () => fireEvent.click(button(pickButton)));
    expect(screen.queryByText(message)).toBeNull();
  });

  it("labels the progress with its batch's kind and re-sends that batch's own post", async () => {
    const bridge = setup((args) => (args[0] === "weibo" ? { ...ok, code: 1, stderr: "network error" } : ok));
    await ready();
    tick("微博");
    type("标题", "笔记");
    type("正文", "正文内容");
    type("话题", "咖啡");
    await act(async () => fireEvent.click(button("发布到 1 个账号")));
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认发布" })));
    const progress = screen.getByRole("heading", { name: "本次进度" }).closest(".card") as HTMLElement;
    expect(within(progress).getByText("图文笔记")).toBeTruthy();

    fireEvent.click(button(/长文章/));
    type("标题", "另一篇文章");
    type("话题", "别的");
    expect(within(progress).getByText("图文笔记")).toBeTruthy();
    await act(async () => fireEvent.click(within(progress).getByRole("button", { name: "重发失败的 1 个" })));
    const [first, again] = publishRuns(bridge);
    expect(first[0]).toBe("weibo");
    expect(again).toEqual(first);
  });

  it("shows the batch that just ended at once, and re-sends its own post, while its record is still being written", async () => {
    const bridge = setup(() => ({ ...ok, code: 1, stderr: "network error" }));
    await ready();
    tick("微博");
    const publishBody = async (body: string) => {
      type("正文", body);
      await act(async () => fireEvent.click(button("发布到 1 个账号")));
      await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认发布" })));
    };
    await publishBody("第一条");
    expect(button("重发失败的 1 个")).toBeTruthy();

    // The second batch's record waits behind the history file.
    bridge.on("history_append", () => new Promise(() => {}));
    await publishBody("第二条");
    const progress = screen.getByRole("heading", { name: "本次进度" }).closest(".card") as HTMLElement;
    expect(within(progress).getByText("失败")).toBeTruthy();
    await act(async () => fireEvent.click(button("重发失败的 1 个")));
    expect(publishRuns(bridge).map((a) => a[2])).toEqual(["第一条", "第二条", "第二条"]);
  });

  it("keeps the post, the sites, the topics and the last batch while another page is shown", async () => {
    const bridge = setup((args) => (args[0] === "weibo" ? { ...ok, code: 1, stderr: "network error" } : ok), <TwoPages />);
    bridge.on("plugin:dialog|open", () => ["/p/1.jpg"]);
    await ready();
    tick("微博");
    tick("抖音");
    const fields: [string, string][] = [
      ["标题", "周末"],
      ["正文", "去了一家咖啡店"],
      ["话题", "咖啡 周末"],
    ];
    for (const [label, value] of fields) type(label, value);
    await act(async () => fireEvent.click(button("选择图片")));
    await act(async () => fireEvent.click(button("发布到 2 个账号")));
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认发布" })));

    fireEvent.click(button("换一页"));
    expect(screen.queryByLabelText("标题", { exact: false })).toBeNull();
    fireEvent.click(button("换一页"));
    await ready();
    for (const [label, value] of fields) {
      expect((screen.getByLabelText(label, { exact: false }) as HTMLInputElement).value).toBe(value);
    }
    expect(screen.getByText("已选 1 张：1.jpg")).toBeTruthy();
    for (const name of ["微博", "抖音"]) {
      expect((screen.getByRole("checkbox", { name }) as HTMLInputElement).checked).toBe(true);
    }
    await act(async () => fireEvent.click(button("重发失败的 1 个")));
    const [first, , again] = publishRuns(bridge);
    expect(again).toEqual(first);

    // Switching the kind still starts the post over, but for its title, body and topics.
    fireEvent.click(button(/长文章/));
    expect(screen.getByText("请至少选择一个要发布的账号")).toBeTruthy();
    expect((screen.getByLabelText("话题", { exact: false }) as HTMLInputElement).value).toBe("咖啡 周末");
  });

  it("marks a missing platform setting and brings it into view", async () => {
    setup();
    await ready();
    fireEvent.click(button(/视频/));
    tick("抖音");
    type("标题", "T");
    expect(screen.getByText("抖音还需要填：视频文件、发布时间")).toBeTruthy();
    const field = screen.getByLabelText("抖音 · 发布时间").closest(".field") as HTMLElement;
    expect(field.classList.contains("is-missing")).toBe(true);
    const scrolled = vi.fn();
    field.scrollIntoView = scrolled;
    fireEvent.click(button("去填写"));
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(screen.getByLabelText("抖音 · 发布时间").querySelector("[data-part=year]"));

    const inTwoDays = new Date(Date.now() + 2 * 86_400_000);
    inTwoDays.setHours(12, 0);
    typeSchedule("extra-douyin.schedule", inTwoDays);
    expect(field.classList.contains("is-missing")).toBe(false);
    expect(screen.getByText("抖音还需要填：视频文件")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "去填写" })).toBeNull();
  });

  it("loads extra choices each time the field is shown and drops a late answer", async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    setup((args) => {
      if (args[1] !== "partitions") return ok;
      const d = deferred();
      answers.push(d);
      return d.promise;
    });
    await ready();
    fireEvent.click(button(/视频/));
    tick("哔哩哔哩");
    expect(screen.getByText("正在读取…")).toBeTruthy();
    tick("哔哩哔哩");
    await act(async () => answers[0].resolve({ ...ok, stdout: '[{"tid":1,"name":"旧"}]' }));
    expect(screen.queryByText("旧")).toBeNull();

    tick("哔哩哔哩");
    expect(answers).toHaveLength(2);
    await act(async () =>
      answers[1].resolve({ ...ok, stdout: '[{"tid":17,"name":"单机游戏","parent_name":"游戏"}]' }),
    );
    const select = screen.getByLabelText("哔哩哔哩 · 投稿分区") as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["", "请选择"],
      ["17", "游戏 · 单机游戏"],
    ]);
    fireEvent.change(select, { target: { value: "17" } });
    expect(screen.getByText("哔哩哔哩还需要填：视频文件、话题")).toBeTruthy();
  });

  it("shows a failed choice list in place of the select", async () => {
    setup((args) => (args[1] === "partitions" ? { ...ok, code: 1, stderr: "未登录" } : ok));
    await ready();
    fireEvent.click(button(/视频/));
    tick("哔哩哔哩");
    expect(await screen.findByText("读不到可选项（未登录）。请确认这个平台的账号已登录。")).toBeTruthy();
  });

  describe("the post being written is kept across restarts", () => {
    const settle = () => act(async () => new Promise((r) => setTimeout(r, 5)));
    const lastKept = (bridge: FakeBridge) => bridge.callsOf("compose_write").at(-1)?.value;
    // Writes a post and publishes it to 微博 through the confirm dialog.
    const sendToWeibo = async (title: string) => {
      type("标题", title);
      type("正文", "B");
      tick("微博");
      await settle();
      fireEvent.click(button("发布到 1 个账号"));
      await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认发布" })));
      await settle();
    };

    it("brings back the post, its sites and topics, and names the picked files that are gone", async () => {
      let bridge = setup(undefined, undefined, { compose_read: () => null, compose_write: () => null });
      await ready();
      type("标题", "周末咖啡");
      type("正文", "手冲很稳。");
      type("话题", "咖啡 探店");
      tick("微博");
      bridge.on("plugin:dialog|open", () => ["/p/1.jpg", "/p/2.jpg"]);
      await act(async () => fireEvent.click(button("选择图片")));
      await settle();
      const kept = lastKept(bridge) as { files: string[] };
      expect(kept).toMatchObject({ post: { title: "周末咖啡", content: "手冲很稳。", images: ["/p/1.jpg", "/p/2.jpg"] }, selection: ["weibo"], topicsText: "咖啡 探店" });
      expect(kept.files).toEqual(["/p/1.jpg", "/p/2.jpg"]);

      // The program restarts; one picture has been moved away meanwhile.
      cleanup();
      bridge = setup(undefined, undefined, { compose_read: () => ({ value: kept, missing: ["/p/2.jpg"] }), compose_write: () => null });
      await ready();
      await settle();
      expect((screen.getByLabelText(/标题/) as HTMLInputElement).value).toBe("周末咖啡");
      expect((screen.getByLabelText(/正文/) as HTMLTextAreaElement).value).toBe("手冲很稳。");
      expect((screen.getByLabelText(/话题/) as HTMLInputElement).value).toBe("咖啡 探店");
      expect((screen.getByRole("checkbox", { name: "微博" }) as HTMLInputElement).checked).toBe(true);
      expect(screen.getByText("已选 1 张：1.jpg")).toBeTruthy();
      expect(screen.getByText(/这些文件已经不在原来的位置，没有放进来：2\.jpg/)).toBeTruthy();
      // The file that is gone is no longer part of what is kept or sent.
      expect((lastKept(bridge) as { files: string[] }).files).toEqual(["/p/1.jpg"]);
    });

    it.each([
      ["every site went out", "ended", ok],
      ["a site failed", "kept with its batch", { ...ok, code: 1, stderr: "network error" }],
    ])("after a batch where %s the kept post is %s", async (_, after, answer) => {
      const bridge = setup(() => answer, undefined, { compose_read: () => null, compose_write: () => null });
      await ready();
      await sendToWeibo("T");
      const kept = lastKept(bridge) as { handOver: { id: string } } | null;
      if (after === "ended") expect(kept).toBeNull();
      else expect(kept?.handOver.id).toMatch(/^\d+-[0-9a-f]{12}$/);
    });

    it("keeps the next post written while a batch sends, through a quit and two restarts", async () => {
      const run = deferred();
      let bridge = setup(() => run.promise, undefined, { compose_read: () => null, compose_write: () => null });
      await ready();
      await sendToWeibo("第一条");
      type("标题", "第二条");
      await settle();
      await act(async () => run.resolve(ok));
      await settle();
      // The batch went out everywhere: the next post stays kept, without the batch.
      let kept = lastKept(bridge) as { post: { title: string }; handOver: unknown };
      expect(kept).toMatchObject({ post: { title: "第二条" }, handOver: null });
      for (let start = 0; start < 2; start++) {
        cleanup();
        bridge = setup(undefined, undefined, { compose_read: () => ({ value: kept, missing: [] }), compose_write: () => null });
        await ready();
        await settle();
        expect((screen.getByLabelText(/标题/) as HTMLInputElement).value).toBe("第二条");
        expect(bridge.callsOf("compose_write").some((a) => a.value === null)).toBe(false);
        kept = (lastKept(bridge) as typeof kept | undefined) ?? kept;
      }
    });

    it.each([["another page is shown", "换一页"], ["the history was cleared", "清空记录"]])(
      "ends the kept post of a batch that went out while %s",
      async (_, action) => {
        const run = deferred();
        const bridge = setup(
          () => run.promise,
          <>
            <ClearButton />
            <TwoPages />
          </>,
          { compose_read: () => null, compose_write: () => null, history_clear: () => null },
        );
        await ready();
        await sendToWeibo("发出去的");
        expect(lastKept(bridge)).toMatchObject({ handOver: { draft: { title: "发出去的" } } });
        fireEvent.click(button(action));
        await act(async () => run.resolve(ok));
        await settle();
        expect(lastKept(bridge)).toBeNull();
      },
    );

    it("keeps the last edit when the page goes before its delay has passed", async () => {
      const bridge = setup(undefined, undefined, { compose_read: () => null, compose_write: () => null }, 60_000);
      await ready();
      type("标题", "最后一笔");
      await settle();
      expect(lastKept(bridge)).toBeUndefined();
      act(() => void window.dispatchEvent(new Event("pagehide")));
      expect(lastKept(bridge)).toMatchObject({ post: { title: "最后一笔" } });
    });

    it("starts blank and keeps nothing while another running instance keeps its own post", async () => {
      const bridge = setup(undefined, undefined, {
        compose_read: () => ({ heldElsewhere: true, value: { version: 1, post: { kind: "note", title: "别处的" } }, missing: [] }),
        compose_write: () => null,
      });
      await ready();
      await settle();
      expect((screen.getByLabelText(/标题/) as HTMLInputElement).value).toBe("");
      expect(screen.getByText(HELD_ELSEWHERE_NOTE)).toBeTruthy();
      type("标题", "这里的");
      await settle();
      expect(bridge.callsOf("compose_write")).toEqual([]);
    });

    it("stops keeping once the other instance turns out to keep its post first", async () => {
      const bridge = setup(undefined, undefined, {
        compose_read: () => null,
        compose_write: () => Promise.reject(COMPOSE_HELD_ELSEWHERE),
      });
      await ready();
      type("标题", "这里的");
      await settle();
      expect(screen.getByText(HELD_ELSEWHERE_NOTE)).toBeTruthy();
      type("标题", "这里的，又改了");
      await settle();
      expect(bridge.callsOf("compose_write")).toHaveLength(1);
    });

    it("says where the user types that a post past the bound is not kept", async () => {
      setup(undefined, undefined, { compose_read: () => null, compose_write: () => null });
      await ready();
      type("正文", "长".repeat(800_000));
      await settle();
      expect(screen.getByText(/超过 2 MB：退出或崩溃后不能找回/)).toBeTruthy();
    });

    it("ends the kept post on an explicit new post", async () => {
      const bridge = setup(undefined, undefined, { compose_read: () => null, compose_write: () => null });
      await ready();
      expect(button("清空，写新的一条").disabled).toBe(true);
      type("标题", "草稿");
      await settle();
      expect(lastKept(bridge)).not.toBeNull();
      fireEvent.click(button("清空，写新的一条"));
      await settle();
      expect(lastKept(bridge)).toBeNull();
      expect((screen.getByLabelText(/标题/) as HTMLInputElement).value).toBe("");
    });

    it("keeps what was typed before the kept post was read", async () => {
      const read = deferred();
      const bridge = setup(undefined, undefined, { compose_read: () => read.promise, compose_write: () => null });
      await ready();
      type("标题", "新的");
      await act(async () => read.resolve({ value: { version: 1, post: { kind: "note", title: "旧的" } }, missing: [] }));
      await settle();
      expect((screen.getByLabelText(/标题/) as HTMLInputElement).value).toBe("新的");
      expect(lastKept(bridge)).toMatchObject({ post: { title: "新的" } });
    });

    it("brings back a batch cut short by a crash, ready to re-send its failed sites with its own post", async () => {
      const draft = { kind: "article", title: "半路", content: "正文", images: [], video: "", topics: ["效率"], draftOnly: false, extras: {} };
      const record = {
        id: "1700000000000", at: 1700000000000, from: "app", kind: "article", title: "半路",
        results: [
          { site: "zhihu", ok: true, message: "已发布", link: "" },
          { site: "toutiao", ok: false, message: "发布途中Vantaro退出了", link: "" },
        ],
      };
      const bridge = setup(undefined, undefined, {
        history_read: () => JSON.stringify(record) + "\n",
        compose_read: () => ({
          value: { version: 1, post: { ...draft, title: "另写的" }, selection: ["zhihu"], topicsText: "", handOver: { id: record.id, draft }, files: [] },
          missing: [],
        }),
        compose_write: () => null,
      });
      await ready();
      await settle();
      await act(async () => fireEvent.click(await screen.findByRole("button", { name: "重发失败的 1 个" })));
      const runs = publishRuns(bridge);
      expect(runs.map((a) => a[0])).toEqual(["toutiao"]);
      expect(runs[0]).toContain("半路");
    });

    it.each([
      ["nothing kept", null],
      ["a kind it does not know", { value: { post: { kind: "poem", title: "x" } }, missing: [] }],
      ["not an object", { value: "x", missing: [] }],
    ])("starts blank with %s", async (_, answer) => {
      setup(undefined, undefined, { compose_read: () => answer, compose_write: () => null });
      await ready();
      await settle();
      expect((screen.getByLabelText(/标题/) as HTMLInputElement).value).toBe("");
      expect(screen.queryByText(/已经找回/)).toBeNull();
    });
  });
});
