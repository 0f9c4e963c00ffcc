import { useEffect } from "react";
import { openUrl } from "../bridge";
import { kindLabel } from "../data";
import { TaskRows } from "../components/TaskRows";
import { batchTally, batchTime } from "../history/record";
import { useTasks } from "../providers/TasksProvider";

const STATE_LABELS = {
  waiting: "未开始",
  running: "发布中…",
  success: "已完成",
  failed: "失败",
  skipped: "未发送",
} as const;

export function HistoryPage() {
  const { batches, reload, clearHistory } = useTasks();

  useEffect(() => {
    void reload();
  }, [reload]);

  if (batches.length === 0) {
    return (
      <div className="page">
        <section className="card empty">还没有发布记录。</section>
      </div>
    );
  }

  return (
    <div className="page">
      <section className="card">
        <div className="card-head">
          <div>
            <h3 className="card-title">发布记录</h3>
            <div className="card-desc">
              记录保存在你自己的电脑上，界面和 AI 发的都在这里，这里显示最近 300 批。
            </div>
          </div>
          <button type="button" className="btn btn-sm" onClick={clearHistory}>
            清空记录
          </button>
        </div>
        {batches.map((batch) => {
          // A site left out of a draft batch on purpose is not counted against it.
          const { ok, of: all, allDone } = batchTally(batch);
          return (
            <div className="batch" key={batch.id}>
              <div className="batch-head">
                <span className="batch-title" title={batch.title}>
                  {batch.title}
                </span>
                <span className="tag">{kindLabel(batch.kind)}</span>
                {batch.draft === true && <span className="tag">草稿</span>}
                <span className="batch-time">{batchTime(batch.createdAt)}</span>
                {/* The slot stays when empty, so the time lines up on every row. */}
                <span className="batch-from">{batch.from === "cli" && <span className="tag">AI 发布</span>}</span>
                <span className={`batch-tally ${allDone ? "text-success" : "text-warning"}`}>
                  成功 {ok}/{all}
                </span>
              </div>
              <div className="batch-tasks">
                <TaskRows
                  tasks={batch.tasks}
                  labels={STATE_LABELS}
                  action={(task) =>
                    task.link !== "" && (
                      <button
                        type="button"
                        className="btn btn-text btn-sm"
                        onClick={() => void openUrl(task.link).catch(() => {})}
                      >
                        查看
                      </button>
                    )
                  }
                />
              </div>
            </div>
          );
        })}
      </section>
    </div>
  );
}
