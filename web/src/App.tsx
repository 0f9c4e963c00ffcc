import { MainLayout } from "./components/MainLayout";
import { SetupScreen } from "./components/SetupScreen";
import { RuntimeProvider, useRuntime } from "./providers/RuntimeProvider";

// The account and history providers live inside MainLayout, so nothing is
// read from the CLI before the runtime is ready.
function RuntimeGate() {
  const { phase } = useRuntime();
  return phase === "ready" ? <MainLayout /> : <SetupScreen />;
}

export function App() {
  return (
    <RuntimeProvider>
      <RuntimeGate />
    </RuntimeProvider>
  );
}
