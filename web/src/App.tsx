import { useState } from "react";
import { ActivePage } from "./activePage";
import { MainLayout } from "./components/MainLayout";
import type { PageKey } from "./components/nav";
import { SetupScreen } from "./components/SetupScreen";
import { AccountsProvider } from "./providers/AccountsProvider";
import { ComposeProvider } from "./providers/ComposeProvider";
import { RuntimeProvider, useRuntime } from "./providers/RuntimeProvider";
import { TasksProvider } from "./providers/TasksProvider";

// Created only once the runtime is ready, so nothing is read from the CLI before.
export function MainScreen() {
  const [page, setPage] = useState<PageKey>("dashboard");
  return (
    <AccountsProvider>
      <TasksProvider>
        <ComposeProvider>
          <MainLayout active={page} onNavigate={setPage}>
            <ActivePage page={page} onNavigate={setPage} />
          </MainLayout>
        </ComposeProvider>
      </TasksProvider>
    </AccountsProvider>
  );
}

function RuntimeGate() {
  const { phase } = useRuntime();
  return phase === "ready" ? <MainScreen /> : <SetupScreen />;
}

export function App() {
  return (
    <RuntimeProvider>
      <RuntimeGate />
    </RuntimeProvider>
  );
}
