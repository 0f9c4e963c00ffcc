import { PLATFORMS } from "../data";
import type { PageKey } from "../components/nav";
import { useEffect } from "react";
import { batchTally, batchTime, countState, isUnderway, type PublishBatch } from "../history/record";
import { CHECKING_LOGIN, useAccounts } from "../providers/AccountsProvider";
import { useTasks } from "../providers/TasksProvider";

const RECENT_COUNT = 5;

function startOfToday(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

// Waiting and running tasks count in no figure, nor does a site a draft batch left out on
// purpose; drafts saved are counted apart from posts published, as are draft batches.
export function todayFigures(batches: readonly PublishBatch[], now: Date = new Date()) {
  const today = batches.filter((b) => b.createdAt >= startOfToday(now));
  const sum = (list: readonly PublishBatch[], state: "success" | "failed") =>
    list.reduce((n, b) => n + countState(b, state), 0);
  const drafts = today.filter((b) => b.draft === true);
  const publishes = today.filter((b) => b.draft !== true);
  return { success: sum(publishes, "success"), drafts: sum(drafts, "success"), failed: sum(today, "failed") };
}

export function batchFigures(batches: readonly PublishBatch[]) {
  const drafts = batches.filter((b) => b.draft === true).length;
  return { publishes: batches.length - drafts, drafts };
}

const shortTime = (ms: number) =>
  batchTime(ms, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });

// A batch still publishing is neither a success nor a failure yet.
function tallyClass(batch: PublishBatch): string {
  if (isUnderway(batch)) return "text-running";
  return batchTally(batch).allDone ? "text-success" : "text-warning";
}

function Stat({ label, value, unit, danger }: { label: string; value: number; unit?: string; danger?: boolean }) {
  return (
    <div className="stat-card">
      <div className="stat-label">{label}</div>
      <div className={`stat-value${danger ? " is-danger" : ""}`}>
        {value}
        {unit && <span className="stat-unit">{unit}</span>}
      </div>
    </div>
  );
}

export function DashboardPage({ onNavigate }: { onNavigate: (key: PageKey) => void }) {
  const { accounts, checking } = useAccounts();
  const { batches, reload } = useTasks();
  const online = accounts.filter((a) => a.loggedIn).length;
  const today = todayFigures(batches);
  const total = batchFigures(batches);

  // The file also holds what AI assistants published, and batches an earlier run left.
  useEffect(() => {
    void reload();
  }, [reload]);

  return (
    <div className="page">
      <div className="stat-row">
        <Stat label="已登录账号" value={online} unit={checking ? `/ ${PLATFORMS.length} · ${CHECKING_LOGIN}` : `/ ${PLATFORMS.length}`} />
        <Stat label="今日发布成功" value={today.success} unit={today.drafts > 0 ? `另存草稿 ${today.drafts}` : undefined} />
        <Stat label="今日失败" value={today.failed} danger={today.failed !== 0} />
        <Stat label="累计发布批次" value={total.publishes} unit={total.drafts > 0 ? `另有草稿 ${total.drafts} 批` : undefined} />
      </div>

      {online === 0 ? (
        <section className="card">
          <div className="card-head">
            <h3 className="card-title">三步开始用</h3>
          </div>
          <ol className="guide-steps">
            <li>
              <strong>登录你的平台账号</strong>
              <div className="guide-text">在浏览器里登录一次，之后就不用再登了。密码不经过我们。</div>
              <button type="button" className="btn btn-primary btn-sm" onClick={() => onNavigate("accounts")}>
                去登录账号
              </button>
            </li>
            <li>
              <strong>写一条内容</strong>
              <div className="guide-text">选图文、文章还是视频，填好标题正文和配图。</div>
            </li>
            <li>
              <strong>勾选账号，一次发出去</strong>
              <div className="guide-text">发布过程能看到每个平台的实时进度，失败的会写明原因。</div>
            </li>
          </ol>
        </section>
      ) : (
        <section className="card">
          <div className="card-head">
            <h3 className="card-title">最近发布</h3>
            <button type="button" className="btn btn-text btn-sm" onClick={() => onNavigate("history")}>
              查看全部
            </button>
          </div>
          {batches.length === 0 ? (
            <div className="empty">
              还没发过内容。
              <button type="button" className="btn btn-primary btn-sm" onClick={() => onNavigate("compose")}>
                去发第一条
              </button>
            </div>
          ) : (
            <table className="table recent-table">
              <colgroup>
                <col />
                <col style={{ width: "20%" }} />
                <col style={{ width: "20%" }} />
                <col style={{ width: "20%" }} />
              </colgroup>
              <thead>
                <tr>
                  <th>内容</th>
                  <th>发布账号</th>
                  <th>结果</th>
                  <th>时间</th>
                </tr>
              </thead>
              <tbody>
                {batches.slice(0, RECENT_COUNT).map((b) => {
                  const { ok, of: sent } = batchTally(b);
                  return (
                    <tr key={b.id}>
                      <td className="cell-ellipsis" title={b.title}>
                        {b.title}
                      </td>
                      <td className="text-tertiary">{b.tasks.length} 个</td>
                      <td className={tallyClass(b)}>
                        {b.draft === true ? "存草稿 " : "成功 "}
                        {ok}/{sent}
                        {isUnderway(b) && <span className="tally-live">发布中…</span>}
                      </td>
                      <td className="text-tertiary">{shortTime(b.createdAt)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </section>
      )}
    </div>
  );
}
