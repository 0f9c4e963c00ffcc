import { NAV_ITEMS, type PageKey } from "./nav";

// Only colour-emoji fonts carry "⏱", which then stands out among the line glyphs: drawn
// in the text colour instead.
const DRAWN: Record<string, React.ReactNode> = {
  "⏱": (
    <svg viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round">
      <circle cx="8" cy="9.2" r="5.3" />
      <path d="M6.4 1.6h3.2M8 1.6v2.3M8 9.2V6.4M12.3 4.6l1-1" />
    </svg>
  ),
};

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
            <span className="sider-item-icon" aria-hidden="true" data-icon={item.icon}>
              {DRAWN[item.icon] ?? item.icon}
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
