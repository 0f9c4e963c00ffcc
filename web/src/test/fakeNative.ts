// The native side's history file and running-batch records, as the page sees them through the
// bridge: an append writes no id twice and lets go of its batch's record; a tagged run marks its
// site started and keeps its answer; a record is handed over once its owner has gone.
import type { RunOutput } from "../bridge";
import type { FakeBridge } from "./fakeBridge";

interface StoredSite {
  started?: boolean;
  ended?: number;
  run?: RunOutput;
  error?: string;
  outcome?: { ok: boolean; message: string };
}

interface Record {
  batch: { id: string; createdAt?: number };
  sites: { [site: string]: StoredSite };
  // Which page started it: a new fake page (a reload, a second start) is another owner.
  owner: number;
  ownerGone: boolean;
  inFlight: number;
}

export interface FakeNative {
  file: string;
  records: Map<string, Record>;
  // The lines of the file, parsed.
  lines(): { id: string; results: { site: string; ok: boolean; message: string }[] }[];
  // Makes every append fail until set back.
  refuseAppends: boolean;
  // While set, the history queue waits for it before the next command: the calls stay queued
  // in the order the page sent them, as on the native side.
  gate: Promise<unknown> | null;
  // The program ended: every record it owned waits for the next start.
  ownerEnded(): void;
  // A page of its own from now on (a reload): the earlier page's records are handed over
  // once no run of theirs is under way.
  newPage(): void;
}

export function installFakeNative(
  bridge: FakeBridge,
  run: (args: string[]) => RunOutput | Promise<RunOutput>,
  file = "",
): FakeNative {
  let page = 1;
  const native: FakeNative = {
    file,
    records: new Map(),
    refuseAppends: false,
    gate: null,
    lines: () =>
      native.file
        .split("\n")
        .filter((l) => l.trim() !== "")
        .map((l) => JSON.parse(l)),
    ownerEnded() {
      for (const r of native.records.values()) r.ownerGone = true;
    },
    newPage() {
      page += 1;
    },
  };
  const orphan = (r: Record) => r.ownerGone || (r.owner !== page && r.inFlight === 0);
  // One queue for the history commands, as the native side keeps them.
  let queue: Promise<unknown> = Promise.resolve();
  const queued = (cmd: string, body: (a: { [key: string]: unknown }) => unknown) =>
    bridge.on(cmd, (a) => {
      const next = queue.then(async () => {
        if (native.gate) await native.gate;
        return body(a);
      });
      queue = next.catch(() => {});
      return next;
    });
  queued("history_read", () => native.file);
  queued("history_append", (a) => {
    if (native.refuseAppends) throw "写发布记录失败: No space left on device";
    const line = String(a.line);
    const id = (JSON.parse(line) as { id: string }).id;
    if (!native.lines().some((l) => l.id === id)) native.file += line.endsWith("\n") ? line : `${line}\n`;
    if (typeof a.batch === "string") native.records.delete(a.batch);
    return null;
  });
  queued("history_clear", () => {
    native.file = "";
    for (const [id, r] of native.records) if (r.owner !== page || r.ownerGone) native.records.delete(id);
    return null;
  });
  queued("batch_begin", (a) => {
    const batch = a.batch as Record["batch"];
    if (native.records.has(batch.id)) throw `这一批已经在记了: ${batch.id}`;
    native.records.set(batch.id, { batch: structuredClone(batch), sites: {}, owner: page, ownerGone: false, inFlight: 0 });
    return null;
  });
  queued("batch_site_failed", (a) => {
    const tag = a.batch as { id: string; site: string };
    const record = native.records.get(tag.id);
    if (!record) throw `没找到这一批的发布记录，这个平台没有发送: ${tag.id}`;
    record.sites[tag.site] = { ended: Date.now(), outcome: { ok: false, message: String(a.message) } };
    return null;
  });
  queued("batch_drop", (a) => {
    native.records.delete(String(a.id));
    return null;
  });
  queued("batch_orphans", () => {
    const all = [...native.records.values()];
    const waiting = all.filter((r) => !orphan(r) && r.owner !== page);
    return {
      records: all.filter(orphan).map((r) => ({ batch: r.batch, sites: r.sites })),
      pending: waiting.length,
      running: waiting.map((r) => ({ batch: structuredClone(r.batch), sites: structuredClone(r.sites) })),
    };
  });
  bridge.on("opencli_run", async (a) => {
    const args = a.args as string[];
    const tag = a.batch as { id: string; site: string } | undefined;
    if (!tag) return run(args);
    const record = native.records.get(tag.id);
    if (!record || record.owner !== page) throw "这一批的页面已经关闭或重新载入，这个平台没有发送";
    record.sites[tag.site] = { started: true };
    record.inFlight += 1;
    const caller = page;
    let out: RunOutput;
    try {
      out = await run(args);
      if (native.records.get(tag.id) === record) record.sites[tag.site] = { started: true, ended: Date.now(), run: out };
    } finally {
      record.inFlight -= 1;
    }
    // The page that asked is gone: nobody hears the answer.
    return caller === page ? out : new Promise<RunOutput>(() => {});
  });
  return native;
}
