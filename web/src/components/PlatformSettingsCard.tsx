import { extraKey, extraLabel, findCapability, platformName } from "../data";
import type { Post } from "../publish";
import { ExtraSelect } from "./ExtraSelect";
import { ScheduleInput } from "./ScheduleInput";

export function PlatformSettingsCard({
  post,
  sites,
  missing = [],
  onExtra,
}: {
  post: Post;
  sites: readonly string[];
  // Keys of the settings still empty or not acceptable: marked.
  missing?: readonly string[];
  onExtra: (key: string, value: string) => void;
}) {
  const rows = sites.flatMap((site) =>
    (findCapability(site, post.kind)?.extras ?? []).map((extra) => ({ site, extra })),
  );
  if (rows.length === 0) return null;
  return (
    <section className="card">
      <div className="card-head">
        <div>
          <h3 className="card-title">平台设置</h3>
          <div className="card-desc">这几个平台有自己要求的信息，填好才能发。</div>
        </div>
      </div>
      <div className="form">
        {rows.map(({ site, extra }) => {
          const key = extraKey(site, extra.name);
          const id = `extra-${key}`;
          const value = post.extras[key] ?? "";
          const set = (v: string) => onExtra(key, v);
          return (
            <div className={missing.includes(key) ? "field is-missing" : "field"} id={`field-${key}`} key={key}>
              <label className="field-label" htmlFor={id} id={`${id}-label`}>
                {platformName(site)} · {extraLabel(site, extra.name)}
              </label>
              {extra.optionsCommand ? (
                <ExtraSelect id={id} extra={extra} value={value} onChange={set} />
              ) : extra.name === "schedule" ? (
                <ScheduleInput id={id} value={value} onChange={set} />
              ) : (
                <input
                  id={id}
                  className="input"
                  value={value}
                  placeholder={extra.help}
                  onChange={(e) => set(e.target.value)}
                />
              )}
            </div>
          );
        })}
      </div>
    </section>
  );
}
