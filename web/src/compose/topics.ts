// Topic words are split at ASCII commas, full-width commas and white space;
// a leading "#" is optional because users copy topics from the platforms.
export function parseTopics(text: string): string[] {
  return text
    .split(/[,，\s]+/u)
    .map((piece) => piece.replace(/^#/, "").trim())
    .filter((piece) => piece !== "");
}
