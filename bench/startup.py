#!/usr/bin/env python3
"""Start-up of the real program against a minimal GTK3 + WebKitGTK program (bench/minimal_webkit,
the same built-in page served from memory, no native commands), watched from outside with no
automation: the time from the moment it is started until the window is mapped, until the first frame whose
pixels show the rendered page (read from Xvfb's frame buffer file), and until the page is visually
complete (the last large change before the screen stays still); then the PSS of the whole tree
(the program and WebKit's web and network processes, /proc/<pid>/smaps_rollup) once it is stable.

  flock /tmp/vantaro-e2e.lock bench/startup.py [--rounds 9] [--bin build-test/vantaro]
      [--minimal build-test/bench/minimal_webkit] [--history-lines 100000]

Contestants run round-robin, one of each per round: the program as is (it chooses the renderer),
the program with WEBKIT_DISABLE_DMABUF_RENDERER=0 (the choice overruled), the minimal program with
and without the DMABUF renderer, and the program with a history of --history-lines lines. The
program starts with a provisioned data folder, so its main layout (and the history) loads; making
that folder once uses the fixture registry on the e2e port, hence the lock. Prints medians and
ratios; asserts nothing.
"""
import argparse
import hashlib
import mmap
import os
import shutil
import statistics
import struct
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness.display import Desktop  # noqa: E402
from harness.procs import children_of  # noqa: E402

SETTLE_S = 3.0      # the screen still this long: visually complete
GIVE_UP_S = 40.0
BIG_CHANGE = 400    # sampled pixels that must differ for a change to count (not a caret blink)


def now():
    # Boot-relative, like /proc's start times; the wall clock's boot time (btime) is only whole seconds.
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children_of(p))
    return out


def pss_tree_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total


class FrameBuffer:
    """Xvfb's screen 0 as an XWD file (-fbdir), read without asking the X server."""

    def __init__(self, path):
        self.f = open(path, "rb")
        self.m = mmap.mmap(self.f.fileno(), 0, access=mmap.ACCESS_READ)
        h = struct.unpack(">25I", self.m[:100])
        self.width, self.height, self.stride, ncolors = h[4], h[5], h[12], h[19]
        self.offset = h[0] + ncolors * 12

    def sample(self):
        """Every fourth row of the screen, as 32-bit pixels."""
        rows = []
        for y in range(0, self.height, 4):
            start = self.offset + y * self.stride
            rows.append(memoryview(self.m[start:start + self.width * 4]).cast("I"))
        return rows

    def close(self):
        self.m.close()
        self.f.close()


def colours(rows):
    seen = set()
    for r in rows[::4]:
        seen.update(r[::4])
        if len(seen) > 64:
            break
    return len(seen)


def differing(a, b):
    n = 0
    for ra, rb in zip(a, b):
        if ra != rb:
            n += sum(1 for x, y in zip(ra, rb) if x != y)
            if n >= BIG_CHANGE:
                return n
    return n


def mapped(desk, pid):
    try:
        return bool(desk.x11().find(pid=pid, viewable=True))
    except Exception:  # the window may vanish between listing and reading it
        return False


def one_run(argv, extra_env, data_template=None, history_lines=0):
    fbdir = tempfile.mkdtemp(prefix="vantaro-bench-fb-")
    try:
        with Desktop("bench-startup", xvfb_args=["-fbdir", fbdir], watcher=True) as desk:
            if data_template:
                target = os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")
                from journey_kit import copy_data_folder
                copy_data_folder(data_template, target)
                if history_lines:
                    write_history(os.path.join(target, "history.jsonl"), history_lines)
            fb = FrameBuffer(os.path.join(fbdir, "Xvfb_screen0"))
            blank = fb.sample()
            start = now()
            proc = desk.spawn(argv, extra_env=extra_env, name=os.path.basename(argv[0]))
            t_map = t_first = None
            last_frame, last_change = blank, None
            while now() - start < GIVE_UP_S:
                t = now()
                if t_map is None and mapped(desk, proc.pid):
                    t_map = t
                frame = fb.sample()
                if differing(frame, last_frame) >= BIG_CHANGE:
                    last_frame, last_change = frame, t
                    if t_first is None and colours(frame) >= 8:
                        t_first = t
                if t_first is not None and t - last_change >= SETTLE_S:
                    break
                time.sleep(0.005)
            pss, before = 0, -1
            for _ in range(40):  # stable: two readings within 1%
                pss = pss_tree_kib(proc.pid)
                if before > 0 and abs(pss - before) <= before * 0.01:
                    break
                before = pss
                time.sleep(0.25)
            fb.close()
            ms = lambda t: (t - start) * 1000.0 if t else float("nan")  # noqa: E731
            return {"mapped": ms(t_map), "first": ms(t_first), "complete": ms(last_change if t_first else None),
                    "pss": pss / 1024.0}
    finally:
        shutil.rmtree(fbdir, ignore_errors=True)


def write_history(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        for i in range(lines):
            f.write('{"id":"%d","at":%d,"from":"app","kind":"note","title":"标题 %d","results":['
                    '{"site":"douyin","ok":true,"message":"已发布","link":"https://example.invalid/a"},'
                    '{"site":"weibo","ok":false,"message":"登录已过期，请重新登录后再试","link":""},'
                    '{"site":"xiaohongshu","ok":true,"message":"已发布","link":"https://example.invalid/b/c"}]}\n'
                    % (1700000000000 + i, 1700000000000 + i, i))


def make_template():
    from journey_kit import bun_cache, make_provisioned, start_registry
    from test_provisioning import e2e_registry_url
    cache = bun_cache()
    template = tempfile.mkdtemp(prefix="vantaro-bench-data-")
    os.rmdir(template)
    registry = start_registry(cache)
    try:
        make_provisioned(template, cache, e2e_registry_url())
    finally:
        registry.close()
    return template


def med(runs, key):
    vals = [r[key] for r in runs if r[key] == r[key]]
    return statistics.median(vals) if vals else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-test", "vantaro"))
    ap.add_argument("--minimal", default=os.path.join(ROOT, "build-test", "bench", "minimal_webkit"))
    ap.add_argument("--history-lines", type=int, default=100000)
    args = ap.parse_args()
    rounds = max(9, args.rounds)
    template = make_template()
    prog, minimal = [os.path.abspath(args.bin)], [os.path.abspath(args.minimal)]
    contestants = {
        "program": (prog, {}, 0),
        "program, DMABUF=0": (prog, {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}, 0),
        "minimal, DMABUF off": (minimal, {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}, None),
        "minimal, DMABUF on": (minimal, {}, None),
        f"program, {args.history_lines} history lines": (prog, {}, args.history_lines),
    }
    runs = {name: [] for name in contestants}
    try:
        for i in range(rounds):
            for name, (argv, env, history) in contestants.items():
                r = one_run(argv, env, template if history is not None else None, history or 0)
                runs[name].append(r)
                print(f"round {i + 1} {name}: mapped {r['mapped']:.0f} ms, first frame {r['first']:.0f} ms, "
                      f"complete {r['complete']:.0f} ms, tree PSS {r['pss']:.1f} MiB", flush=True)
    finally:
        shutil.rmtree(template, ignore_errors=True)
    print(f"\nmedians of {rounds} rounds (ms after the start; PSS of the whole process tree)")
    for name in contestants:
        print(f"  {name:32s} mapped {med(runs[name], 'mapped'):6.0f}  first frame {med(runs[name], 'first'):6.0f}  "
              f"complete {med(runs[name], 'complete'):6.0f}  PSS {med(runs[name], 'pss'):6.1f} MiB")

    def ratio(a, b, key):
        return med(runs[a], key) / med(runs[b], key)
    print("\nratios")
    pairs = [("program", "minimal, DMABUF off", "same renderer setting"),
             ("program, DMABUF=0", "minimal, DMABUF on", "both with WebKit's default renderer"),
             ("program", "minimal, DMABUF on", "program's choice against the minimal program as is"),
             (f"program, {args.history_lines} history lines", "program", "with the history against without")]
    for a, b, what in pairs:
        print(f"  {what}: " + ", ".join(f"{k} {ratio(a, b, k):.2f}x" for k in ("mapped", "first", "complete", "pss")))


if __name__ == "__main__":
    main()
