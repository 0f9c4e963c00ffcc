import { useState } from "react";
import { openUrl } from "../bridge";
import { PLATFORMS, PLATFORM_CATEGORIES } from "../data";
import { PlatformIcon } from "../components/PlatformIcon";
import { checkedAgo } from "../accounts/state";
import { CHECKING_LOGIN, useAccounts } from "../providers/AccountsProvider";

// The longest label the first action of a row takes.
const SIGNING_IN = "请在浏览器中完成登录…";

export function AccountsPage() {
  const { accounts, checking: firstCheck, refresh, signIn, check, signingIn } = useAccounts();
  const [checking, setChecking] = useState<ReadonlySet<string>>(new Set());
  const now = Date.now();
  const onlineCount = accounts.filter((a) => a.loggedIn).length;

  const runCheck = async (site: string) => {
    setChecking((s) => new Set(s).add(site));
    try {
      await check(site);
    } finally {
      setChecking((s) => {
        const next = new Set(s);
        next.delete(site);
        return next;
      });
    }
  };

  return (
    <div className="page">
      <section className="card">
        <div className="card-head">
          <div>
            <h3 className="card-title">我的账号</h3>
            <div className="card-desc">
              共 {PLATFORMS.length} 个平台，已登录 {onlineCount}{" "}
              个。账号登录在你自己的电脑和浏览器里完成，我们不保存你的密码。
            </div>
          </div>
          <button type="button" className="btn" onClick={() => void refresh()}>
            刷新状态
          </button>
        </div>
        {PLATFORM_CATEGORIES.map((cat) => {
          const rows = PLATFORMS.filter((p) => p.category === cat.id);
          if (rows.length === 0) return null;
          return (
            <div className="account-group" key={cat.id}>
              <div className="group-title">{cat.label}</div>
              <table className="table accounts-table">
                <colgroup>
                  <col style={{ width: "28%" }} />
                  <col style={{ width: "18%" }} />
                  <col style={{ width: "24%" }} />
                  <col className="col-checked" />
                  <col className="col-actions" />
                </colgroup>
                <thead>
                  <tr>
                    <th>平台</th>
                    <th>状态</th>
                    <th>账号</th>
                    <th>最后检查</th>
                    <th>操作</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((p) => {
                    const a = accounts.find((x) => x.site === p.site);
                    const loggedIn = a?.loggedIn ?? false;
                    const busy = checking.has(p.site);
                    return (
                      <tr key={p.site}>
                        <td>
                          <span className="platform-cell">
                            <PlatformIcon site={p.site} />
                            {p.name}
                          </span>
                        </td>
                        <td>
                          {!loggedIn && firstCheck ? (
                            <span className="status status-checking">
                              <span className="dot dot-idle" />
                              {CHECKING_LOGIN}
                            </span>
                          ) : loggedIn ? (
                            <span className="status status-online">
                              <span className="dot dot-success" />
                              已登录
                            </span>
                          ) : (
                            <span className="status status-offline">
                              <span className="dot dot-idle" />
                              未登录
                            </span>
                          )}
                        </td>
                        <td className="text-tertiary identity-cell" title={a?.identity || undefined}>
                          {a?.identity || "—"}
                        </td>
                        <td className="text-tertiary">{checkedAgo(a?.checkedAt ?? 0, now)}</td>
                        <td>
                          <span className="row-actions">
                            <span className="action-slot" data-widest={SIGNING_IN}>
                              {!loggedIn && firstCheck ? null : loggedIn ? (
                                <button
                                  type="button"
                                  className="btn btn-sm"
                                  disabled={busy}
                                  onClick={() => void runCheck(p.site)}
                                >
                                  {busy ? "检测中…" : "检测登录"}
                                </button>
                              ) : (
                                <button
                                  type="button"
                                  className="btn btn-sm btn-primary"
                                  disabled={signingIn === p.site}
                                  onClick={() => void signIn(p.site).catch(() => {})}
                                >
                                  {signingIn === p.site ? SIGNING_IN : "登录"}
                                </button>
                              )}
                            </span>
                            <button
                              type="button"
                              className="btn btn-sm btn-text"
                              onClick={() => void openUrl(p.homeUrl).catch(() => {})}
                            >
                              打开主页
                            </button>
                          </span>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          );
        })}
      </section>
    </div>
  );
}
