import type { ReactNode } from "react";
import type { PageKey } from "./nav";
import { Sider } from "./Sider";
import { TopBar } from "./TopBar";

// The frame every page stands in; the page itself comes in as children.
export function MainLayout({
  active,
  onNavigate,
  children,
}: {
  active: PageKey;
  onNavigate: (key: PageKey) => void;
  children: ReactNode;
}) {
  return (
    <div className="layout">
      <Sider active={active} onNavigate={onNavigate} />
      <div className="layout-main">
        <TopBar active={active} />
        {/* A new page starts at its top, not at the scroll offset of the page left. */}
        <main className="layout-content" key={active}>
          {children}
        </main>
      </div>
    </div>
  );
}
