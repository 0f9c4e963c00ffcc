import { extraKey, findCapability, type Capability, type FieldRole } from "../data";
import type { Post } from "./post";

// A body longer than this many UTF-16 code units goes through a file.
export const BODY_FILE_THRESHOLD = 500;

export function needsBodyFile(cap: Capability | undefined, content: string): boolean {
  return !!cap?.bodyFileArg && content.length > BODY_FILE_THRESHOLD;
}

function roleValue(role: FieldRole | undefined, post: Post, bodyInFile: boolean): string {
  switch (role) {
    case "title":
      return post.title;
    case "body":
      return bodyInFile ? "" : post.content;
    case "images":
      return post.images.join(",");
    case "video":
      return post.video;
    case "topics":
      return post.topics.join(",");
    default:
      return "";
  }
}

export function buildCliArgs(
  site: string,
  post: Post,
  bodyFilePath?: string | null,
): string[] {
  const cap = findCapability(site, post.kind);
  if (!cap) throw new Error(`${site} 不支持发布这种内容`);
  // A row without a body-file option keeps its body inline whatever it is
  // handed, so the text is never lost.
  const filePath = cap.bodyFileArg && bodyFilePath ? bodyFilePath : "";
  const value = (role: FieldRole | undefined) => roleValue(role, post, filePath !== "");

  const args = [site, cap.command];

  const positionals = cap.positionals.map((p) => value(p.role));
  while (positionals.length > 0 && positionals[positionals.length - 1] === "") {
    positionals.pop();
  }
  args.push(...positionals);

  for (const field of cap.fields) {
    if (field.positional) continue;
    const v = value(field.role);
    if (v !== "") args.push(`--${field.name}`, v);
  }

  for (const extra of cap.extras) {
    const v = post.extras[extraKey(site, extra.name)] ?? "";
    if (v !== "") args.push(`--${extra.name}`, v);
  }

  if (filePath) args.push(`--${cap.bodyFileArg}`, filePath);
  if (post.draftOnly && cap.supportsDraft) args.push("--draft");
  if (cap.needsExecute) args.push("--execute");
  args.push("-f", "json");
  return args;
}
