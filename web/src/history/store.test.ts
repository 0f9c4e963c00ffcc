import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { LEGACY_HISTORY_KEY, appendHistory, migrateLegacyHistory, readHistory } from "./store";

const legacy = (id: string, over: object = {}) => ({
  id,
  createdAt: Number(id),
  title: `t${id}`,
  kind: "note",
  tasks: [{ id: `${id}-douyin`, site: "douyin", state: "success", message: "已发布", link: "" }],
  ...over,
});

const appended = (bridge: ReturnType<typeof installFakeBridge>) =>
  bridge.callsOf("history_append").map((a) => JSON.parse(a.line as string));

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("readHistory", () => {
  it("keeps the 300 last valid lines, newest first", async () => {
    const lines = Array.from({ length: 350 }, (_, i) =>
      JSON.stringify({ id: String(i), at: i, from: "app", kind: "note", title: "", results: [] }),
    );
    installFakeBridge({ history_read: () => lines.join("\n") + "\n" });
    const records = await readHistory();
    expect(records).toHaveLength(300);
    expect(records[0].id).toBe("349");
    expect(records[299].id).toBe("50");
  });

  it("shares a read under way, but reads again after a write", async () => {
    const line = (id: string) =>
      JSON.stringify({ id, at: 1, from: "app", kind: "note", title: "", results: [] }) + "\n";
    let file = line("1");
    const bridge = installFakeBridge({
      history_read: () => file,
      history_append: (a) => {
        file += a.line as string;
        return null;
      },
    });
    const [a, b] = await Promise.all([readHistory(), readHistory()]);
    expect(bridge.callsOf("history_read")).toHaveLength(1);
    expect(a).toBe(b);
    const first = readHistory();
    await appendHistory({ id: "2", at: 2, from: "app", kind: "note", title: "", results: [] });
    const after = await readHistory();
    await first;
    expect(after.map((r) => r.id)).toEqual(["2", "1"]);
    expect(bridge.callsOf("history_read")).toHaveLength(3);
  });
});

describe("migrateLegacyHistory", () => {
  it("appends the batches oldest first, then removes the item", async () => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify([legacy("3", { from: "cli" }), legacy("2"), legacy("1")]));
    await migrateLegacyHistory();
    expect(appended(bridge).map((r) => [r.id, r.at, r.from])).toEqual([
      ["1", 1, "app"],
      ["2", 2, "app"],
      ["3", 3, "cli"],
    ]);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBeNull();
  });

  it("removes a value that is no array without writing", async () => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify({ id: "1" }));
    await migrateLegacyHistory();
    expect(bridge.callsOf("history_append")).toEqual([]);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBeNull();
  });

  it.each([
    ["an unparsable value", "[{", 0],
    ["an element without tasks", JSON.stringify([legacy("2", { tasks: undefined }), legacy("1")]), 1],
  ])("keeps %s for the next start", async (_, raw, written) => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, raw);
    await migrateLegacyHistory();
    expect(bridge.callsOf("history_append")).toHaveLength(written);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBe(raw);
    expect(console.error).toHaveBeenCalledWith("旧发布记录没搬过来，这次先留着：", expect.anything());
  });

  it("keeps the item when an append fails", async () => {
    installFakeBridge({
      history_append: () => {
        throw "打开发布记录失败: denied";
      },
    });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify([legacy("1")]));
    await migrateLegacyHistory();
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).not.toBeNull();
  });
});
