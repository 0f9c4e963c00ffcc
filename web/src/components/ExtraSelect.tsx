import { useEffect, useState } from "react";
import { cliRunner, errorText } from "../bridge";
import type { CapabilityExtra } from "../data";
import { loadExtraOptions, type ExtraOption } from "../publish";

type Load =
  | { state: "loading" }
  | { state: "failed"; error: string }
  | { state: "ready"; options: ExtraOption[] };

// Loads its choices each time it is shown; nothing is cached.
export function ExtraSelect({
  extra,
  value,
  onChange,
  id,
}: {
  extra: CapabilityExtra;
  value: string;
  onChange: (value: string) => void;
  id?: string;
}) {
  const [load, setLoad] = useState<Load>({ state: "loading" });

  useEffect(() => {
    let shown = true;
    setLoad({ state: "loading" });
    loadExtraOptions(cliRunner, extra).then(
      (options) => shown && setLoad({ state: "ready", options }),
      (e) => shown && setLoad({ state: "failed", error: errorText(e) }),
    );
    return () => {
      shown = false;
    };
  }, [extra]);

  if (load.state === "loading") return <div className="hint">正在读取…</div>;
  if (load.state === "failed") {
    return (
      <div className="hint hint-warn">
        读不到可选项（{load.error}）。请确认这个平台的账号已登录。
      </div>
    );
  }
  return (
    <select id={id} className="input select" value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="">请选择</option>
      {load.options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
