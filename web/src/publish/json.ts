// The CLI sometimes prints log lines around its one JSON document.
export function parseLenientJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    // fall through to the bracketed slice
  }
  const openers = [text.indexOf("["), text.indexOf("{")].filter((i) => i >= 0);
  const first = openers.length > 0 ? Math.min(...openers) : -1;
  const last = Math.max(text.lastIndexOf("]"), text.lastIndexOf("}"));
  if (first >= 0 && last > first) return JSON.parse(text.slice(first, last + 1));
  throw new Error("无法解析组件输出");
}
