// The only place that knows how the native shell carries calls and events.

interface VantaroIpc {
  invoke(cmd: string, args?: object): Promise<unknown>;
  transformCallback(fn: (msg: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __VANTARO_IPC__?: VantaroIpc;
  }
}

// Rejections carry a message string, like the native side's own errors.
const NO_SHELL = "页面没有连上 Vantaro 客户端";

// Taken as this page's scripts start. A page the window has replaced (a reload, a navigation)
// still runs its pending steps, and `window` then names the new page: through it the old page's
// calls would go out as the new page's own.
// vrz shares modules that import this one and runs where there is no window at all.
const ownShell = typeof window === "undefined" ? undefined : window.__VANTARO_IPC__;

function shell(): VantaroIpc {
  const ipc = ownShell ?? window.__VANTARO_IPC__;
  if (!ipc) throw NO_SHELL;
  return ipc;
}

export async function callCommand<T = unknown>(
  cmd: string,
  args: object = {},
): Promise<T> {
  return (await shell().invoke(cmd, args)) as T;
}

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void>;

export async function listenEvent<T = unknown>(
  event: string,
  handler: (e: NativeEvent<T>) => void,
): Promise<Unlisten> {
  const ipc = shell();
  const handlerId = ipc.transformCallback((msg) => handler(msg as NativeEvent<T>));
  let eventId: number;
  try {
    eventId = await callCommand<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (e) {
    ipc.unregisterCallback(handlerId);
    throw e;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    // Drop the page's handler first so nothing arrives while the shell is
    // still being told.
    ipc.unregisterCallback(handlerId);
    await callCommand("plugin:event|unlisten", { event, eventId });
  };
}
