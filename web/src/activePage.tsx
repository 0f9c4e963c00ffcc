import type { PageKey } from "./components/nav";
import { AccountsPage } from "./pages/AccountsPage";
import { ComposePage } from "./pages/ComposePage";
import { DashboardPage } from "./pages/DashboardPage";
import { HistoryPage } from "./pages/HistoryPage";
import { SettingsPage } from "./pages/SettingsPage";

// Only the active page is mounted: leaving a page drops what it held itself.
export function ActivePage({ page, onNavigate }: { page: PageKey; onNavigate: (key: PageKey) => void }) {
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
