import { useState } from "react";
import { AccountsPage } from "../pages/AccountsPage";
import { ComposePage } from "../pages/ComposePage";
import { DashboardPage } from "../pages/DashboardPage";
import { HistoryPage } from "../pages/HistoryPage";
import { SettingsPage } from "../pages/SettingsPage";
import { AccountsProvider } from "../providers/AccountsProvider";
import { TasksProvider } from "../providers/TasksProvider";
import type { PageKey } from "./nav";
import { Sider } from "./Sider";
import { TopBar } from "./TopBar";

// Only the active page is mounted: leaving a page drops what it held itself.
function ActivePage({ page, onNavigate }: { page: PageKey; onNavigate: (key: PageKey) => void }) {
  switch (page) {
    case "dashboard":
      return <DashboardPage onNavigate={onNavigate} />;
    case "accounts":
      return <AccountsPage />;
    case "compose":
      return <ComposePage />;
    case "history":
      return <HistoryPage />;
    case "settings":
      return <SettingsPage />;
  }
}

export function MainLayout() {
  const [page, setPage] = useState<PageKey>("dashboard");
  return (
    <AccountsProvider>
      <TasksProvider>
        <div className="layout">
          <Sider active={page} onNavigate={setPage} />
          <div className="layout-main">
            <TopBar active={page} />
            <main className="layout-content">
              <ActivePage page={page} onNavigate={setPage} />
            </main>
          </div>
        </div>
      </TasksProvider>
    </AccountsProvider>
  );
}
