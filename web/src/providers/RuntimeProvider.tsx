import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { flushSync } from "react-dom";
import { callCommand, errorText, listenEvent } from "../bridge";
import { NPM_REGISTRY } from "../settings";

export interface RuntimeManifest {
  bunVersion: string;
  opencliPkg: string;
  opencliVersion: string;
  registry: string;
}

export const RUNTIME_MANIFEST: RuntimeManifest = {
  bunVersion: "1.3.14",
  opencliPkg: "@hollisfen/opencli",
  opencliVersion: "npm:corvelle-opencli@1.0.28",
  registry: NPM_REGISTRY,
};

export type RuntimePhase = "checking" | "installing" | "ready" | "failed";

// Payload of "runtime-progress"; a percent above 100 means "unknown".
export interface ProgressPayload {
  step: string;
  message: string;
  percent: number;
}

export interface RuntimeValue {
  phase: RuntimePhase;
  progress: ProgressPayload | null;
  error: string;
  retry: () => void;
}

const RuntimeContext = createContext<RuntimeValue | null>(null);

const NOT_READY_AFTER_INSTALL = "组件装完了却没通过自检，请重试";

async function runtimeReady(): Promise<boolean> {
  const status = await callCommand<{ ready?: unknown } | null>("runtime_status", {
    manifest: RUNTIME_MANIFEST,
  });
  return status?.ready === true;
}

function asProgress(payload: unknown): ProgressPayload | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  return {
    step: typeof p.step === "string" ? p.step : "",
    message: typeof p.message === "string" ? p.message : "",
    percent: typeof p.percent === "number" ? p.percent : 255,
  };
}

export function RuntimeProvider({ children }: { children: ReactNode }) {
  const [phase, setPhase] = useState<RuntimePhase>("checking");
  const [progress, setProgress] = useState<ProgressPayload | null>(null);
  const [error, setError] = useState("");
  // A ref, not state: a double click must see the mark before any re-render.
  const checking = useRef(false);

  const check = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    setError("");
    try {
      if (await runtimeReady()) {
        // At start the answer is usually back before the checking view was ever painted:
        // the main layout is then drawn in that same first frame instead of one frame later.
        flushSync(() => setPhase("ready"));
        return;
      }
      setPhase("installing");
      await callCommand("provision_runtime", { manifest: RUNTIME_MANIFEST });
      if (!(await runtimeReady())) throw new Error(NOT_READY_AFTER_INSTALL);
      setPhase("ready");
    } catch (e) {
      setError(errorText(e));
      setPhase("failed");
    } finally {
      checking.current = false;
    }
  }, []);

  // At commit, not after the first paint: the status answer comes back while the first
  // frame is still being drawn.
  useLayoutEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    // Subscribed before the check starts so no early event is missed; a
    // failed subscription only leaves the bar indeterminate.
    listenEvent("runtime-progress", (e) => {
      const p = asProgress(e.payload);
      if (p) setProgress(p);
    }).then(
      (off) => {
        if (gone) void off().catch(() => {});
        else unlisten = off;
      },
      () => {},
    );
    void check();
    return () => {
      gone = true;
      void unlisten?.().catch(() => {});
    };
  }, [check]);

  const retry = useCallback(() => void check(), [check]);
  const value = useMemo(
    () => ({ phase, progress, error, retry }),
    [phase, progress, error, retry],
  );
  return <RuntimeContext.Provider value={value}>{children}</RuntimeContext.Provider>;
}

export function useRuntime(): RuntimeValue {
  const value = useContext(RuntimeContext);
  if (!value) throw new Error("useRuntime 必须放在 RuntimeProvider 里");
  return value;
}
