export type PostKind = "note" | "article" | "video";

export interface PostKindInfo {
  key: PostKind;
  label: string;
  hint: string;
}

export const POST_KINDS: readonly PostKindInfo[] = [
  { key: "note", label: "图文笔记", hint: "配图 + 短文案，发小红书、抖音、微博" },
  { key: "article", label: "长文章", hint: "标题 + 正文，发公众号、知乎、头条等" },
  { key: "video", label: "视频", hint: "视频文件 + 标题，发抖音、视频号、快手等" },
];

// Empty for a kind outside POST_KINDS.
export function kindLabel(kind: string): string {
  return POST_KINDS.find((k) => k.key === kind)?.label ?? "";
}
