import { useEffect, useState } from "react";
import { readDataFolders, type DataFolders } from "../bridge";
import { useRuntime, type ProgressPayload } from "../providers/RuntimeProvider";
import { SUPPORT_CONTACTS } from "../settings";

const PROMISES = [
  "组件装在Vantaro自己的目录里，不改你电脑的任何环境",
  "平台账号在你自己的浏览器里登录，密码不经过我们",
];

// Named as this run finds them, so the line stays true wherever the user's folders are.
export function foldersPromise(f: DataFolders): string {
  const others = [f.cache && `网页缓存在 ${f.cache}`, f.autostart && `开机启动项在 ${f.autostart}（开启时才有）`].filter(Boolean);
  return (
    `数据和组件都在 ${f.data} 里` +
    (others.length > 0 ? `，${others.join("，")}` : "") +
    `：卸载软件后删掉${others.length > 0 ? "这些" : "这个文件夹"}就不留残留`
  );
}

// Determinate only for a known percentage; 255 (or no event yet) sweeps.
export function SetupProgressBar({ progress }: { progress: ProgressPayload | null }) {
  const known = progress !== null && progress.percent <= 100;
  const percent = known ? Math.max(0, progress.percent) : 0;
  return (
    <div
      className="setup-bar"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? percent : undefined}
    >
      <div
        className={known ? "setup-bar-fill" : "setup-bar-fill is-indeterminate"}
        style={known ? { width: `${percent}%` } : undefined}
      />
    </div>
  );
}

export function SetupScreen() {
  const { phase, progress, error, retry } = useRuntime();
  const [folders, setFolders] = useState<DataFolders | null>(null);
  useEffect(() => {
    let live = true;
    readDataFolders()
      .then((f) => live && setFolders(f))
      .catch((e) => console.error("读数据文件夹失败：", e));
    return () => {
      live = false;
    };
  }, []);
  const failed = phase === "failed";
  const step =
    phase === "checking" ? "正在检查发布组件…" : progress?.message || "正在准备发布组件…";
  return (
    <div className="setup">
      <div className="setup-box">
        <div className="setup-brand">
          <span className="setup-logo">Ｖ</span>
          <div>
            <div className="setup-title">Vantaro</div>
            <div className="setup-slogan">一次写好，发到你所有平台账号</div>
          </div>
        </div>
        {failed ? (
          <div className="setup-failed">
            <div className="setup-step">发布组件没装上</div>
            <div className="setup-error" role="alert">
              {error}
            </div>
            <p className="setup-hint">
              多数情况是网络断了或被防火墙拦了。换个网络后点重试即可，已经下好的部分不会重下。
            </p>
            <button type="button" className="btn btn-primary btn-block setup-retry" onClick={retry}>
              重试
            </button>
            {SUPPORT_CONTACTS.wechat && (
              <p className="setup-hint">
                试了几次都不行，加客服微信 {SUPPORT_CONTACTS.wechat}，我们直接帮你装。
              </p>
            )}
          </div>
        ) : (
          <div className="setup-progress">
            <div className="setup-step">{step}</div>
            <SetupProgressBar progress={progress} />
            <p className="setup-hint">
              首次使用要下载约 60MB 的发布组件，来自国内镜像，一般一两分钟。以后打开就直接用。
            </p>
          </div>
        )}
        <ul className="setup-list">
          {PROMISES.map((text) => (
            <li key={text}>{text}</li>
          ))}
          {folders && <li>{foldersPromise(folders)}</li>}
        </ul>
      </div>
    </div>
  );
}
