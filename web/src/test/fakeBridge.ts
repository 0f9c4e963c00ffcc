// A stand-in for the native shell's window.__VANTARO_IPC__ in tests.

type Handler = (args: Record<string, unknown>) => unknown;

interface Subscription {
  event: string;
  eventId: number;
  handler: number;
}

export interface FakeBridge {
  // Every invoke, in call order.
  calls: { cmd: string; args: Record<string, unknown> }[];
  // invoke / unregister steps in the order they happened.
  log: string[];
  // Replaces or adds the answer of a command; a throw becomes a rejection.
  on(cmd: string, handler: Handler): void;
  // Delivers an event to every live subscription for it.
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const callbacks = new Map<number, (msg: unknown) => void>();
  const subscriptions: Subscription[] = [];
  let nextId = 1;

  const events: Record<string, Handler> = {
    "plugin:event|listen": (args) => {
      const eventId = nextId++;
      subscriptions.push({ event: String(args.event), eventId, handler: Number(args.handler) });
      return eventId;
    },
    "plugin:event|unlisten": (args) => {
      const i = subscriptions.findIndex((s) => s.eventId === args.eventId);
      if (i >= 0) subscriptions.splice(i, 1);
      return null;
    },
  };
  // Tests may override the event commands too.
  const table = new Map<string, Handler>(Object.entries({ ...events, ...handlers }));

  const bridge: FakeBridge = {
    calls: [],
    log: [],
    on: (cmd, handler) => void table.set(cmd, handler),
    emit(event, payload) {
      for (const s of subscriptions.filter((x) => x.event === event)) {
        callbacks.get(s.handler)?.({ event, id: s.eventId, payload });
      }
    },
    callsOf: (cmd) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };

  window.__VANTARO_IPC__ = {
    invoke(cmd, args = {}) {
      const a = args as Record<string, unknown>;
      bridge.calls.push({ cmd, args: a });
      bridge.log.push(`invoke ${cmd}`);
      const h = table.get(cmd);
      if (!h) return Promise.reject(`unknown command ${cmd}`);
      try {
        return Promise.resolve(h(a));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      bridge.log.push(`unregister ${id}`);
      callbacks.delete(id);
    },
  };
  return bridge;
}

// A promise whose settling the test controls.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
