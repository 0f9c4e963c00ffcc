import { NAV_ITEMS, type PageKey } from "./nav";

interface SiderProps {
  active: PageKey;
  onNavigate: (key: PageKey) => void;
}

export function Sider({ active, onNavigate }: SiderProps) {
  return (
    <aside className="sider">
      <div className="sider-brand">
        <span className="sider-logo">Ｖ</span>
        <span className="sider-name">Vantaro</span>
      </div>
      <nav className="sider-nav">
        {NAV_ITEMS.map((item) => (
          <button
            key={item.key}
            type="button"
            className={item.key === active ? "sider-item is-active" : "sider-item"}
            aria-current={item.key === active ? "page" : undefined}
            onClick={() => onNavigate(item.key)}
          >
            <span className="sider-item-icon" aria-hidden="true">
              {item.icon}
            </span>
            {item.label}
          </button>
        ))}
      </nav>
      <div className="sider-foot">
        {/* Leads to the settings page but is never shown as the active item. */}
        <button type="button" className="sider-support" onClick={() => onNavigate("settings")}>
          <span className="sider-item-icon" aria-hidden="true">
            ☎
          </span>
          联系客服
        </button>
      </div>
    </aside>
  );
}
