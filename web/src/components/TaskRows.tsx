import { platformName } from "../data";
import type { PublishTask, TaskState } from "../history/record";

export type TaskStateLabels = Record<TaskState, string>;

// One row per site; `action` adds something after the message (a link).
export function TaskRows({
  tasks,
  labels,
  action,
}: {
  tasks: readonly PublishTask[];
  labels: TaskStateLabels;
  action?: (task: PublishTask) => React.ReactNode;
}) {
  return (
    <>
      {tasks.map((task) => (
        <div className="task" key={task.id}>
          <span className="task-site">{platformName(task.site)}</span>
          <span className={`task-state task-${task.state}`}>{labels[task.state]}</span>
          {(task.state === "failed" || task.state === "skipped") && (
            <span className="task-msg" title={task.message}>
              {task.message}
            </span>
          )}
          {action?.(task)}
        </div>
      ))}
    </>
  );
}
