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
  const ids = (bridge: ReturnType<typeof installFakeBridge>) => appended(bridge).map((r) => r.id);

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

  it.each([
    ["a value that is no array", { id: "1" }, []],
    ["an element without tasks", [legacy("3"), legacy("2", { tasks: undefined }), legacy("1")], ["1", "3"]],
    ["elements that are no batch", [null, legacy("1"), 7], ["1"]],
  ])("moves %s once and removes the item", async (_, value, written) => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify(value));
    await migrateLegacyHistory();
    await migrateLegacyHistory();
    expect(ids(bridge)).toEqual(written);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBeNull();
  });

  it("logs each element it skips", async () => {
    installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify([legacy("2", { tasks: undefined }), legacy("1")]));
    await migrateLegacyHistory();
    expect(console.error).toHaveBeenCalledWith("旧发布记录里有一批搬不过来，已跳过：", expect.any(Error));
  });

  it("keeps an unparsable value for the next start", async () => {
    const bridge = installFakeBridge({ history_append: () => null });
    localStorage.setItem(LEGACY_HISTORY_KEY, "[{");
    await migrateLegacyHistory();
    expect(bridge.callsOf("history_append")).toEqual([]);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBe("[{");
    expect(console.error).toHaveBeenCalledWith("旧发布记录没搬过来，这次先留着：", expect.anything());
  });

  it("resumes after a failed append without writing anything twice", async () => {
    let calls = 0;
    const bridge = installFakeBridge({
      history_append: () => {
        if (++calls === 2) throw "打开发布记录失败: denied";
        return null;
      },
    });
    localStorage.setItem(LEGACY_HISTORY_KEY, JSON.stringify([legacy("3"), legacy("2"), legacy("1")]));
    await migrateLegacyHistory();
    expect(JSON.parse(localStorage.getItem(LEGACY_HISTORY_KEY)!).map((b: { id: string }) => b.id)).toEqual(["3", "2"]);
    await migrateLegacyHistory();
    await migrateLegacyHistory();
    // The refused append is the one asked again.
    expect(bridge.callsOf("history_append").map((a) => JSON.parse(a.line as string).id)).toEqual(["1", "2", "2", "3"]);
    expect(localStorage.getItem(LEGACY_HISTORY_KEY)).toBeNull();
  });
});
