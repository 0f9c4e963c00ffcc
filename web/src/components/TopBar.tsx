import { CHECKING_LOGIN, useAccounts } from "../providers/AccountsProvider";
import { navLabel, type PageKey } from "./nav";

export function TopBar({ active }: { active: PageKey }) {
  const { accounts, checking } = useAccounts();
  const online = accounts.filter((a) => a.loggedIn).length;
  return (
    <header className="topbar">
      <h1 className="topbar-title">{navLabel(active)}</h1>
      <div className="topbar-stat">
        <span className={online > 0 ? "dot dot-success" : "dot dot-idle"} />
        <span>{checking ? `登录状态${CHECKING_LOGIN}` : `${online} 个账号在线`}</span>
      </div>
    </header>
  );
}
