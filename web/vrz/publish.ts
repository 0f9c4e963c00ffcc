import fs from "node:fs";
import { parseArgs } from "node:util";
import {
  PLATFORMS,
  POST_KINDS,
  extraKey,
  findCapability,
  findPlatform,
  kindLabel,
  platformName,
  type PostKind,
} from "../src/data";
import type { CliRunner } from "../src/bridge";
import type { Post } from "../src/publish";
import { COMMA_IN_PATH, MAX_IMAGES, pathsWithComma } from "../src/compose/post";
import { parseTopics } from "../src/compose/topics";
import { validatePost } from "../src/compose/validate";
import { batchToRecord, historyLine, newBatch, newBatchId, patchTask, type PublishBatch } from "../src/history/record";
import { runSites } from "../src/history/run";
import { BatchRecord } from "./batchRecord";
import { readBodyFile } from "./bodyFile";
import { NOT_STARTED, RUN_INTERRUPTED } from "./runner";
import type { CommandResult } from "./installSkill";
import type { Layout } from "./layout";

export const PUBLISH_USAGE = `用法：
  vrz publish --kind <note|article|video> --site <平台>[,<平台>...]
              [--title <标题>] [--body <正文> | --body-file <文件>]
              [--image <图片>]... [--video <视频>] [--topics <话题>]
              [--extra <平台.名称>=<值>]... [--draft]`;

// Usage and missing-field problems: nothing was sent.
const USAGE_ERROR = 2;

// Names the keys --site takes, and the key of a platform given by its Chinese name.
function unknownSites(unknown: readonly string[]): string {
  const hints = unknown.flatMap((s) => {
    const byName = PLATFORMS.find((p) => p.name === s);
    return byName ? [`${s} 要写成 ${byName.site}`] : [];
  });
  return (
    `不认识的平台：${unknown.join("、")}${hints.length > 0 ? `（${hints.join("，")}）` : ""}\n` +
    `--site 要写这些名字：${PLATFORMS.map((p) => `${p.site}（${p.name}）`).join("、")}`
  );
}

export type PublishRequest = { post: Post; sites: string[] } | { error: string };

export function parsePublishArgs(argv: readonly string[]): PublishRequest {
  let values;
  try {
    ({ values } = parseArgs({
      args: [...argv],
      strict: true,
      allowPositionals: false,
      options: {
        kind: { type: "string" },
        site: { type: "string", multiple: true },
        title: { type: "string" },
        body: { type: "string" },
        "body-file": { type: "string" },
        image: { type: "string", multiple: true },
        video: { type: "string" },
        topics: { type: "string" },
        extra: { type: "string", multiple: true },
        draft: { type: "boolean" },
      },
    }));
  } catch (e) {
    return { error: `参数写错了：${e instanceof Error ? e.message : String(e)}\n${PUBLISH_USAGE}` };
  }

  const kind = values.kind as PostKind | undefined;
  if (!kind || !POST_KINDS.some((k) => k.key === kind)) {
    return { error: `--kind 要写 note、article 或 video 之一\n${PUBLISH_USAGE}` };
  }
  const sites = [
    ...new Set((values.site ?? []).flatMap((s) => s.split(",")).map((s) => s.trim()).filter(Boolean)),
  ];
  if (sites.length === 0) return { error: `至少要用 --site 指定一个平台\n${PUBLISH_USAGE}` };
  const unknown = sites.filter((s) => !findPlatform(s));
  if (unknown.length > 0) return { error: unknownSites(unknown) };

  if (values.body !== undefined && values["body-file"] !== undefined) {
    return { error: "--body 和 --body-file 只能用一个" };
  }
  let content = values.body ?? "";
  if (values["body-file"] !== undefined) {
    const read = readBodyFile(values["body-file"]);
    if ("error" in read) return read;
    content = read.content;
  }

  const images = values.image ?? [];
  if (images.length > MAX_IMAGES) {
    return { error: `最多 ${MAX_IMAGES} 张图片，这次给了 ${images.length} 张：请去掉几张再发` };
  }
  const video = values.video ?? "";
  const withComma = pathsWithComma([...images, video]);
  if (withComma.length > 0) return { error: `${COMMA_IN_PATH}：${withComma.join("、")}` };

  const extras: Record<string, string> = {};
  for (const item of values.extra ?? []) {
    const eq = item.indexOf("=");
    const key = eq > 0 ? item.slice(0, eq) : "";
    if (!/^[a-z-]+\.[a-z]+$/.test(key)) {
      return { error: `--extra 要写成 <平台.名称>=<值>，例如 douyin.schedule=1767225600：${item}` };
    }
    extras[key] = item.slice(eq + 1);
  }
  // A misspelt key would be dropped without a word, and the post sent without it.
  const known = sites.flatMap((site) => (findCapability(site, kind)?.extras ?? []).map((e) => extraKey(site, e.name)));
  const strange = Object.keys(extras).filter((k) => !known.includes(k));
  if (strange.length > 0) {
    const valid = known.length > 0 ? `这次的平台能用的是：${known.join("、")}` : `这次的平台发${kindLabel(kind)}不用 --extra`;
    return { error: `不认识的 --extra：${strange.join("、")}。${valid}` };
  }

  return {
    sites,
    post: {
      kind,
      title: values.title ?? "",
      content,
      images,
      video,
      topics: parseTopics(values.topics ?? ""),
      draftOnly: values.draft === true,
      extras,
    },
  };
}

// The page's required-field checks, for every site at once.
export function missingFields(post: Post, sites: readonly string[], now = Date.now()): string[] {
  return sites.flatMap((site) => {
    if (!findCapability(site, post.kind)) return [`${platformName(site)}不发${kindLabel(post.kind)}，换个平台或换一种内容`];
    const missing = validatePost(site, post, now);
    return missing.length === 0 ? [] : [`${platformName(site)}还需要填：${missing.join("、")}`];
  });
}

// The same rules as the program's own append: never through a link or into anything but a
// regular file, never waiting on a FIFO at the name, and a line torn by an earlier crash or
// full disk is ended before this one.
export function appendHistoryLine(file: string, line: string): void {
  const flags =
    fs.constants.O_RDWR | fs.constants.O_APPEND | fs.constants.O_CREAT | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK;
  let fd: number;
  try {
    fd = fs.openSync(file, flags, 0o644);
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code === "ELOOP") throw new Error(`${file} 是一个链接，没有写入`);
    throw e;
  }
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) throw new Error(`${file} 不是普通文件，没有写入`);
    let torn = false;
    if (st.size > 0) {
      // Through the same descriptor: the name may stand for something else by now.
      const last = Buffer.alloc(1);
      fs.readSync(fd, last, 0, 1, st.size - 1);
      torn = last[0] !== 0x0a;
    }
    fs.writeSync(fd, torn ? `\n${line}` : line);
  } finally {
    fs.closeSync(fd);
  }
}

export async function publishCommand(
  argv: readonly string[],
  layout: Layout,
  runner: CliRunner,
  log: (line: string) => void,
): Promise<CommandResult> {
  const request = parsePublishArgs(argv);
  if ("error" in request) return { code: USAGE_ERROR, stdout: "", stderr: request.error };
  const { post, sites } = request;
  const missing = missingFields(post, sites);
  if (missing.length > 0) {
    return { code: USAGE_ERROR, stdout: "", stderr: [...missing, "一个平台都没发。"].join("\n") };
  }

  const started = Date.now();
  let batch: PublishBatch = newBatch(newBatchId(started), started, post, sites, "cli");
  const stderr: string[] = [];
  let record: BatchRecord | null = new BatchRecord(layout, batch);
  try {
    record.begin();
  } catch (e) {
    // The batch still goes out; only a cut-short batch would then go unrecorded.
    stderr.push(`记不下正在发的这一批：${e instanceof Error ? e.message : String(e)}`);
    record = null;
  }
  // Each run's answer is kept with the batch, whatever happens to vrz afterwards.
  let site = "";
  let ran = false;
  const recording: CliRunner = {
    writeTempText: (content) => runner.writeTempText(content),
    async run(args) {
      ran = true;
      record?.started(site);
      try {
        const out = await runner.run(args);
        record?.answered(site, out);
        return out;
      } catch (e) {
        const message = e instanceof Error ? e.message : String(e);
        // Interrupted under way, the site may have been sent: it stays started.
        if (message === NOT_STARTED) record?.notStarted(site);
        else if (message !== RUN_INTERRUPTED) record?.failedToStart(site, message);
        throw e;
      }
    },
  };
  let done = 0;
  await runSites(recording, post, sites, (s, patch) => {
    if (patch.state === "running") {
      site = s;
      ran = false;
    }
    if (patch.state === "failed" && !ran) record?.failedBeforeRun(s, patch.message ?? "");
    batch = patchTask([batch], batch.id, s, patch)[0];
    if (patch.state === "success" || patch.state === "failed" || patch.state === "skipped") {
      done += 1;
      const result =
        patch.state === "success" ? patch.message : `${patch.state === "failed" ? "失败" : "未发送"}，${patch.message}`;
      const link = patch.link ? ` ${patch.link}` : "";
      log(`[${done}/${sites.length}] ${platformName(s)}：${result}${link}`);
    }
  });

  const line = historyLine(batchToRecord(batch));
  try {
    if (record) await record.record((l) => appendHistoryLine(layout.historyFile, l), line);
    else appendHistoryLine(layout.historyFile, line);
  } catch (e) {
    stderr.push(`写发布记录失败：${e instanceof Error ? e.message : String(e)}`);
  }
  const ok = batch.tasks.filter((t) => t.state === "success").length;
  return {
    code: ok === sites.length ? 0 : 1,
    stdout: `成功 ${ok}/${sites.length}`,
    stderr: stderr.join("\n"),
  };
}
