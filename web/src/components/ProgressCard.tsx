import { useEffect, useMemo, useRef, useState } from "react";
import { extraLabel, kindLabel, platformName } from "../data";
import type { PublishBatch } from "../history/record";
import type { Post } from "../publish";
import { staleSchedules } from "../compose/schedule";
import { ringFocus } from "./focusRing";
import { ScheduleInput } from "./ScheduleInput";
import { TaskRows } from "./TaskRows";

const STATE_LABELS = {
  waiting: "排队中",
  running: "发布中…",
  success: "已完成",
  failed: "失败",
  skipped: "未发送",
} as const;

// What the batch is doing, in one line: the site being sent to, or how it ended.
function nowLine(batch: PublishBatch, running: boolean): string {
  const n = batch.tasks.length;
  const at = batch.tasks.findIndex((t) => t.state === "running");
  if (running) return at >= 0 ? `正在发到${platformName(batch.tasks[at].site)}（第 ${at + 1}/${n} 个）…` : `正在准备发到 ${n} 个账号…`;
  const ok = batch.tasks.filter((t) => t.state === "success").length;
  return ok === n ? `发完了：${n} 个都已完成` : `发完了：${ok} 个完成，${n - ok} 个没发出去`;
}

// The shown batch's progress, and the re-send of its failed sites. `post` is the batch's own
// post (null when this page did not hand it over); a focusKey above 0 brings focus here once
// per new value (after a hand-over the buttons that had focus are disabled).
export function ProgressCard({
  batch,
  post,
  running,
  failedSites,
  recheck,
  focusKey,
  onExtra,
  onResend,
}: {
  batch: PublishBatch;
  post: Post | null;
  running: boolean;
  failedSites: readonly string[];
  // Bumped by a re-send that found a schedule stale by the clock of the click.
  recheck: number;
  focusKey: number;
  onExtra: (key: string, value: string) => void;
  onResend: () => void;
}) {
  const card = useRef<HTMLElement>(null);
  useEffect(() => {
    if (focusKey > 0) ringFocus(card.current, { preventScroll: false });
  }, [focusKey]);

  // A re-send goes with the schedule of the earlier hand-over, which may since have left the
  // window: those schedules get an entry of their own beside the re-send button.
  const [fixing, setFixing] = useState<{ id: string; keys: string[] }>({ id: "", keys: [] });
  const failedKey = failedSites.join(",");
  const staleKeys = useMemo(
    () => (post && !running && failedKey !== "" ? staleSchedules(failedKey.split(","), post, Date.now()) : []),
    [post, running, failedKey, recheck],
  );
  const fixKeys = [...new Set([...(fixing.id === batch.id ? fixing.keys : []), ...staleKeys])];
  const setResendExtra = (key: string, value: string) => {
    setFixing((f) => {
      const keys = f.id === batch.id ? f.keys : [];
      return { id: batch.id, keys: keys.includes(key) ? keys : [...keys, key] };
    });
    onExtra(key, value);
  };

  return (
    <section className="card progress-card" ref={card} tabIndex={-1} aria-label="本次进度">
      <div className="card-head">
        <h3 className="card-title">本次进度</h3>
        {/* The batch may be of another kind than the one being written now. */}
        <span className="tag progress-kind">
          {kindLabel(batch.kind)}
          {post?.draftOnly ? " · 草稿" : ""}
        </span>
      </div>
      <div className="hint progress-now" aria-live="polite">
        {nowLine(batch, running)}
      </div>
      <div className="task-list">
        <TaskRows tasks={batch.tasks} labels={STATE_LABELS} />
      </div>
      {!running && failedSites.length > 0 && post && fixKeys.length > 0 && (
        <div className="resend-fix">
          <div className={staleKeys.length > 0 ? "hint hint-warn" : "hint"}>
            {staleKeys.length > 0
              ? "这批内容原来定的发布时间已经不在 2 小时到 14 天之内：在下面选一个新时间，再重发失败的平台。"
              : "重发时用下面的新时间。"}
          </div>
          {fixKeys.map((key) => {
            const [site, name] = key.split(".");
            return (
              <div className="field" key={key}>
                <label className="field-label" htmlFor={`resend-${key}`} id={`resend-${key}-label`}>
                  {platformName(site)} · {extraLabel(site, name)}
                </label>
                <ScheduleInput id={`resend-${key}`} value={post.extras[key] ?? ""} onChange={(v) => setResendExtra(key, v)} />
              </div>
            );
          })}
        </div>
      )}
      {!running && failedSites.length > 0 && post && (
        <button type="button" className="btn btn-block resend" disabled={staleKeys.length > 0} onClick={onResend}>
          {post.draftOnly ? "重存草稿" : "重发"}失败的 {failedSites.length} 个
        </button>
      )}
    </section>
  );
}
