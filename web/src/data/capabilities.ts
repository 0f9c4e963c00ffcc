import type { PostKind } from "./postKinds";

export type FieldRole = "title" | "body" | "images" | "video" | "topics";

export interface CapabilityField {
  role: FieldRole;
  name: string;
  positional: boolean;
  required: boolean;
}

export interface CapabilityPositional {
  role: FieldRole;
  name: string;
}

export interface CapabilityExtra {
  name: string;
  type: "str" | "number";
  help: string;
  optionsCommand: readonly string[] | null;
}

export interface Capability {
  site: string;
  kind: PostKind;
  command: string;
  description: string;
  fields: readonly CapabilityField[];
  positionals: readonly CapabilityPositional[];
  extras: readonly CapabilityExtra[];
  needsExecute: boolean;
  supportsDraft: boolean;
  bodyFileArg: string | null;
}

// flags: "P" positional, "*" required.
function f(role: FieldRole, name: string, flags: "" | "P" | "*" | "P*" = ""): CapabilityField {
  return { role, name, positional: flags.includes("P"), required: flags.includes("*") };
}

const SCHEDULE: CapabilityExtra = {
  name: "schedule",
  type: "str",
  help: "定时发布时间（ISO8601 或 Unix 秒，2h ~ 14天后）",
  optionsCommand: null,
};

const TID: CapabilityExtra = {
  name: "tid",
  type: "number",
  help: "分区 id（B站 typeid，必填，禁止臆造）。合法值用 `bilibili partitions` 列举后取。",
  optionsCommand: ["bilibili", "partitions"],
};

const NOTEBOOK: CapabilityExtra = {
  name: "notebook",
  type: "str",
  help: "【必填】文集名（精确匹配；也接受文集数字 ID）。可用 `jianshu notebooks` 查看全部文集。",
  optionsCommand: ["jianshu", "notebooks"],
};

// Host of weibo's headline-article service, named in its description.
const WEIBO_ARTICLE_HOST = "card.weibo.com";

interface Flags {
  execute?: boolean;
  draft?: boolean;
  file?: boolean;
  extras?: CapabilityExtra[];
}

function row(
  site: string,
  kind: PostKind,
  command: string,
  description: string,
  fields: CapabilityField[],
  { execute = false, draft = false, file = false, extras = [] }: Flags = {},
): Capability {
  return {
    site,
    kind,
    command,
    description,
    fields,
    // The CLI takes positionals in field order.
    positionals: fields.filter((x) => x.positional).map(({ role, name }) => ({ role, name })),
    extras,
    needsExecute: execute,
    supportsDraft: draft,
    bodyFileArg: file ? "file" : null,
  };
}

// Row order is the compose page's target order.
export const CAPABILITIES: readonly Capability[] = [
  row(
    "xiaohongshu", "note", "publish",
    "小红书发布图文笔记 (creator center UI automation)",
    [f("body", "content", "P"), f("title", "title", "*"), f("images", "images"), f("topics", "topics")],
    { draft: true, file: true },
  ),
  row(
    "xiaohongshu", "video", "publish-video",
    "小红书发布视频笔记（creator center UI 自动化）",
    [f("body", "content", "P"), f("title", "title", "*"), f("video", "video", "*"), f("topics", "topics")],
    { draft: true, file: true },
  ),
  row(
    "douyin", "note", "publish-image",
    "发布图文（图集）到抖音（UI 自动化，最多 35 张图；话题以 #词 写进正文）",
    [f("body", "content", "P"), f("title", "title", "*"), f("images", "images", "*"), f("topics", "topics")],
    { draft: true, file: true },
  ),
  row(
    "douyin", "video", "publish",
    "定时发布视频到抖音（必须设置 2h ~ 14天后的发布时间）",
    [f("video", "video", "P*"), f("title", "title", "*"), f("body", "caption")],
    { file: true, extras: [SCHEDULE] },
  ),
  row(
    "weibo", "note", "publish",
    "Publish a new Weibo post immediately",
    [f("body", "text", "P*"), f("images", "images")],
  ),
  row(
    "weibo", "article", "article",
    "把长文以微博头条文章形式保存到草稿箱（" + WEIBO_ARTICLE_HOST +
      "）。正文默认 Markdown，外链/本机图片自动转存到微博图床，支持 --cover 题图。注意：平台接口只到草稿态，正式发布需在微博头条文章编辑器里手动操作。",
    [f("title", "title", "P*"), f("body", "text", "P")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "wechat-channels", "video", "publish",
    "发布视频到视频号",
    [f("video", "video", "P*"), f("title", "title"), f("body", "caption")],
    { draft: true, file: true },
  ),
  row(
    "kuaishou", "video", "publish",
    "发布视频到快手（一条命令完成上传+填写+发布；可选封面/定时/话题）",
    [f("video", "video", "P*"), f("title", "title", "*"), f("body", "desc"), f("topics", "tags")],
    { file: true },
  ),
  row(
    "bilibili", "article", "article",
    "发布 B站专栏长文（opus/article）。默认正式发布，加 --draft 仅存草稿。正文默认 Markdown，图片自动转存至 B站图床。正式发布必填 --category（合法值用 `bilibili categories` 取）。",
    [f("title", "title", "P*"), f("body", "text", "P"), f("topics", "tags")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "bilibili", "video", "upload",
    "投稿视频到 B站（在真实浏览器登录态里走 web 投稿：preupload→upos 分块→add/v3）。默认仅 dry-run 校验，加 --execute 才真正上传并提交。",
    [f("video", "file", "P*"), f("title", "title"), f("topics", "tag", "*"), f("body", "desc")],
    { execute: true, draft: true, extras: [TID] },
  ),
  row(
    "weixin", "article", "article",
    "通过 API 把文章发布到微信公众号草稿箱。正文默认 Markdown，外链图片自动转存到微信 CDN。",
    [f("title", "title", "P*"), f("body", "text", "P")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "zhihu", "article", "article",
    "Publish a Zhihu article (文章/专栏). Body is Markdown by default; images (incl. local paths) and --cover are auto-rehosted to Zhihu.",
    [f("title", "title", "P*"), f("body", "text", "P")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "toutiao", "article", "article",
    "正式发布头条号图文文章（会立即公开，头条无可靠的存草稿接口，故不支持草稿）。正文默认 Markdown，图片自动转存到头条图床。标题需 2~30 字；封面可选（--cover，不传则头条自动从正文图选封面）。",
    [f("title", "title", "P*"), f("body", "text", "P")],
    { execute: true, file: true },
  ),
  row(
    "baijiahao", "article", "article",
    "发布百家号文章。默认正式发布（需 --cover 封面），加 --draft 仅存草稿（草稿不需要封面）。正文默认 Markdown，图片自动转存到百家号图床。",
    [f("title", "title", "P*"), f("body", "text", "P")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "baijiahao", "video", "publish",
    "发布视频到百家号（一条命令完成上传+填写+发布；可选定时）",
    [f("video", "video", "P*"), f("title", "title", "*")],
  ),
  row(
    "juejin", "article", "article",
    "发布掘金文章。默认正式发布（需 --category 和 --tags）；加 --draft 仅存草稿。正文默认 Markdown；正文图片与 --cover 封面自动转存至掘金图床（字节 ImageX）。",
    [f("title", "title", "P*"), f("body", "text", "P"), f("topics", "tags")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "csdn", "article", "article",
    "发布 CSDN 博客文章。默认正式发布，加 --draft 仅存草稿。正文默认 Markdown，图片自动转存到 CSDN 图床。",
    [f("title", "title", "P*"), f("body", "text", "P"), f("topics", "tags")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "sohu", "article", "article",
    "发布文章到搜狐号（HTML 格式，外链图片自动转存到搜狐图床）。默认正式发布，加 --draft 仅存草稿。频道必填，合法值用 `sohu channels` 取。",
    [f("title", "title", "P*"), f("body", "text", "P"), f("topics", "topics")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "douban", "article", "article",
    "发布豆瓣日记。正文默认 Markdown，图片自动转存到豆瓣图床；正文以 Draft.js 提交到新版 rexxar 接口。",
    [f("title", "title", "P*"), f("body", "text", "P")],
    { execute: true, draft: true, file: true },
  ),
  row(
    "jianshu", "article", "article",
    "发布简书文章。默认正式发布；加 --draft 仅存草稿。必须指定文集 --notebook（用 `jianshu notebooks` 查看）。正文为 Markdown；图片自动转存至简书图床（七牛）。",
    [f("title", "title", "P*"), f("body", "text", "P")],
    { execute: true, draft: true, file: true, extras: [NOTEBOOK] },
  ),
];

// Keyed like a post's extras: site, ".", extra name.
export const EXTRA_LABELS: Readonly<Record<string, string>> = {
  "douyin.schedule": "发布时间",
  "bilibili.tid": "投稿分区",
  "jianshu.notebook": "文集",
};

export function extraKey(site: string, extraName: string): string {
  return `${site}.${extraName}`;
}

export function findCapability(site: string, kind: string): Capability | undefined {
  return CAPABILITIES.find((c) => c.site === site && c.kind === kind);
}

export function sitesForKind(kind: string): string[] {
  return CAPABILITIES.filter((c) => c.kind === kind).map((c) => c.site);
}

export function extraLabel(site: string, extraName: string): string {
  return EXTRA_LABELS[extraKey(site, extraName)] ?? extraName;
}
