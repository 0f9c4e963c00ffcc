export { BODY_FILE_THRESHOLD, buildCliArgs } from "./args";
export { loadExtraOptions } from "./extras";
export type { ExtraOption } from "./extras";
export { parseLenientJson } from "./json";
export { extractLink, friendlyError, interpretRun, publishToSite } from "./outcome";
export type { SiteOutcome } from "./outcome";
export type { Post } from "./post";
