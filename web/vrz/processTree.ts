import fs from "node:fs";

// How long a tree has after SIGTERM before whatever is left gets SIGKILL.
export const TERM_GRACE_MS = 2000;
// SIGKILL cannot be caught; this only covers its delivery.
const KILL_WAIT_MS = 1000;
const POLL_MS = 50;

interface ProcEntry {
  ppid: number;
  // Clock ticks since boot: tells a process from a later one that reuses its pid.
  start: string;
  zombie: boolean;
}

function readEntry(pid: number): ProcEntry | null {
  let stat: string;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null;
  }
  // The command name in parentheses may hold spaces; the fields after it do not.
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { ppid: Number(fields[1]), start: fields[19] ?? "", zombie: fields[0] === "Z" };
}

// The start time of a live process (clock ticks since boot), or null for none or a zombie.
export function processStart(pid: number): string | null {
  const entry = readEntry(pid);
  return entry && !entry.zombie ? entry.start : null;
}

function procPids(): number[] {
  try {
    return fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n)).map(Number);
  } catch {
    return [];
  }
}

// Every process started below one of `known`, added to it (pid → start time).
// A descendant whose parent already died hangs below init, so each known pid
// is a root of its own; one that ended is no root, since its pid may be reused.
function collectDescendants(known: Map<number, string>): void {
  const children = new Map<number, { pid: number; start: string }[]>();
  const live = new Map<number, string>();
  for (const pid of procPids()) {
    const e = readEntry(pid);
    if (!e || e.zombie) continue;
    live.set(pid, e.start);
    const list = children.get(e.ppid) ?? [];
    list.push({ pid, start: e.start });
    children.set(e.ppid, list);
  }
  const queue = [...known].filter(([pid, start]) => live.get(pid) === start).map(([pid]) => pid);
  while (queue.length > 0) {
    for (const c of children.get(queue.pop()!) ?? []) {
      if (known.get(c.pid) === c.start) continue;
      known.set(c.pid, c.start);
      queue.push(c.pid);
    }
  }
}

function alive(pid: number, start: string): boolean {
  const e = readEntry(pid);
  return e !== null && !e.zombie && e.start === start;
}

function signalTree(group: number, tree: Map<number, string>, signal: NodeJS.Signals): void {
  try {
    process.kill(-group, signal);
  } catch {
    // The group is already empty.
  }
  for (const [pid, start] of tree) {
    if (!alive(pid, start)) continue;
    try {
      process.kill(pid, signal);
    } catch {
      // Ended in between.
    }
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Ends `leader` (started in a process group of its own), its group and every
// descendant that left the group: SIGTERM first, SIGKILL after the grace.
export async function endProcessTree(leader: number, graceMs = TERM_GRACE_MS): Promise<void> {
  const first = readEntry(leader);
  const tree = new Map<number, string>(first ? [[leader, first.start]] : []);
  // Until `ms` have passed or every process of the tree has ended.
  const waitForEnd = async (ms: number) => {
    const deadline = Date.now() + ms;
    for (;;) {
      collectDescendants(tree);
      if (![...tree].some(([pid, start]) => alive(pid, start))) return true;
      if (Date.now() >= deadline) return false;
      await sleep(POLL_MS);
    }
  };
  collectDescendants(tree);
  signalTree(leader, tree, "SIGTERM");
  if (await waitForEnd(graceMs)) return;
  signalTree(leader, tree, "SIGKILL");
  await waitForEnd(KILL_WAIT_MS);
}
