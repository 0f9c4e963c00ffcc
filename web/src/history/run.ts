import { errorText, type CliRunner } from "../bridge";
import { findCapability } from "../data";
import { scheduleProblem } from "../compose/schedule";
import { publishToSite, type Post, type SiteOutcome } from "../publish";
import { DRAFT_NOT_SUPPORTED, type PublishTask, type TaskState } from "./record";

export { DRAFT_NOT_SUPPORTED };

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

// A site left out of a draft batch was not sent: no failure.
export function outcomeState(outcome: SiteOutcome): TaskState {
  if (outcome.ok) return "success";
  return outcome.message === DRAFT_NOT_SUPPORTED ? "skipped" : "failed";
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
        state: outcomeState(outcome),
        message: outcome.message,
        link: outcome.link,
        finishedAt: now(),
      });
    } catch (e) {
      onTask(site, { state: "failed", message: errorText(e), finishedAt: now() });
    }
  }
}
