import { errorText, type CliRunner } from "../bridge";
import { findCapability } from "../data";
import { scheduleProblem } from "../compose/schedule";
import { publishToSite, type Post, type SiteOutcome } from "../publish";
import type { PublishTask } from "./record";

// Without --draft such a command publishes publicly, so a draft request must
// not reach it.
export const DRAFT_NOT_SUPPORTED = "这个平台不能存草稿，为免直接公开发布，这次没有发送任何内容";

// A draft for such a site fails every time, so it is never worth sending again.
export function cannotSaveDraft(site: string, kind: string): boolean {
  const cap = findCapability(site, kind);
  return cap !== undefined && !cap.supportsDraft;
}

export async function publishSite(
  runner: CliRunner,
  site: string,
  post: Post,
  now: number = Date.now(),
): Promise<SiteOutcome> {
  if (post.draftOnly && cannotSaveDraft(site, post.kind)) {
    return { ok: false, message: DRAFT_NOT_SUPPORTED, link: "" };
  }
  // Earlier sites of the batch take minutes: a schedule fine at the click may by now be
  // under the platform's bound, and the platform would refuse it or publish at once.
  const stale = scheduleProblem(site, post, now);
  if (stale !== "") return { ok: false, message: stale, link: "" };
  return publishToSite(runner, site, post);
}

// Sites strictly one after another; a failed site never stops the batch.
export async function runSites(
  runner: CliRunner,
  post: Post,
  sites: readonly string[],
  onTask: (site: string, patch: Partial<PublishTask>) => void,
  now: () => number = Date.now,
): Promise<void> {
  for (const site of sites) {
    const startedAt = now();
    onTask(site, { state: "running", startedAt });
    try {
      const outcome = await publishSite(runner, site, post, startedAt);
      onTask(site, {
        state: outcome.ok ? "success" : "failed",
        message: outcome.message,
        link: outcome.link,
        finishedAt: now(),
      });
    } catch (e) {
      onTask(site, { state: "failed", message: errorText(e), finishedAt: now() });
    }
  }
}
