#!/usr/bin/env python3
"""CPU the program spends while a reloaded page waits for its earlier page's batch, against an
idle page over the same time, with a large history in the data folder.

  bench/reload_wait.py [--rounds 3] [--seconds 20] [--history-mib 57] [--bin build-test/vantaro]

Each round starts a fresh program twice on one desktop with the same data folder: once left
idle on the main layout (the floor), once with a batch whose run hangs, its page reloaded
(the measured load). CPU is user plus system time of the program and every process under it
(the web process parses what the page reads), taken over --seconds once the page is up. Prints
each figure, the medians and the ratio; asserts nothing. The wait asks only for the batch
records, so the ratio should stay near 1.
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import webdriver  # noqa: E402
from harness.display import Desktop  # noqa: E402
from harness.procs import wait_until  # noqa: E402
from journey_kit import StandinState, bun_cache, copy_data_folder, data_dir, make_provisioned, start_registry  # noqa: E402
from test_exit import SEND  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def tree_cpu(root):
    """Seconds of user and system time of `root` and its descendants now alive."""
    stats = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        stats[int(name)] = (int(fields[1]), int(fields[11]) + int(fields[12]))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        if pid in stats:
            total += stats[pid][1]
        todo.extend(p for p, (ppid, _) in stats.items() if ppid == pid)
    return total / TICKS


def write_history(path, mib):
    line = json.dumps({"id": "", "at": 1, "from": "app", "kind": "article", "title": "历史" * 20,
                       "results": [{"site": "zhihu", "ok": True, "message": "已发布", "link": "https://x/" + "p" * 200}]},
                      ensure_ascii=False)
    with open(path, "w", encoding="utf-8") as f:
        n, size = 0, 0
        while size < mib << 20:
            text = line.replace('"id":""', f'"id":"{n}"', 1) + "\n"
            f.write(text)
            size += len(text.encode())
            n += 1


def one_run(desk, binary, env, seconds, reload_wait):
    app = webdriver.attach(desk, binary, extra_env=env)
    try:
        app.wd.set_timeouts(script_ms=60000)
        wait_until(lambda: app.wd.execute("const e = document.querySelector('.topbar-title'); return e && e.innerText"),
                   timeout=120, message="the main layout")
        if reload_wait:
            batch = {"id": f"bench{int(time.time() * 1000)}", "createdAt": int(time.time() * 1000), "from": "app",
                     "title": "等", "kind": "article",
                     "tasks": [{"id": "t", "site": "zhihu", "state": "waiting", "message": "", "link": ""}]}
            app.wd.execute(SEND, "batch_begin", {"batch": batch}, "begin")
            wait_until(lambda: app.wd.execute("return (window.__answers || {}).begin"), timeout=30, message="begin")
            app.wd.execute(SEND, "opencli_run", {"args": ["zhihu", "article", "--title", "等", "--content", "x"],
                                                 "batch": {"id": batch["id"], "site": "zhihu"}}, "run")
            time.sleep(1)
            app.wd.execute("location.reload()")
            wait_until(lambda: app.wd.execute("const e = document.querySelector('.topbar-title'); return e && e.innerText"),
                       timeout=120, message="the main layout again")
        time.sleep(10)  # the start-up read of the whole history is the same for both: left out
        start = tree_cpu(app.pid)
        time.sleep(seconds)
        return tree_cpu(app.pid) - start
    finally:
        app.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--history-mib", type=int, default=57)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-test", "vantaro"))
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    cache = bun_cache()
    registry = start_registry(cache)
    template = tempfile.mkdtemp(prefix="vantaro-bench-reload-")
    try:
        make_provisioned(os.path.join(template, "data"), cache, registry.url)
        cpu = {"idle": [], "reload wait": []}
        with Desktop("bench-reload-wait") as desk:
            copy_data_folder(os.path.join(template, "data"), data_dir(desk))
            write_history(os.path.join(data_dir(desk), "history.jsonl"), args.history_mib)
            state = StandinState(desk, {"sites": {"zhihu": {"logged_in": True}},
                                        "faults": [{"site": "zhihu", "command": "article", "kind": "delay", "ms": 3600000}]})
            for i in range(args.rounds):
                for name in cpu:
                    t = one_run(desk, binary, state.env, args.seconds, name == "reload wait")
                    cpu[name].append(t)
                    print(f"round {i + 1}, {name}: {t:.2f} CPU-s in {args.seconds:.0f} s", flush=True)
                # What the reload left is not recorded into the next round's history.
                batches = os.path.join(data_dir(desk), "batches")
                for f in os.listdir(batches) if os.path.isdir(batches) else []:
                    os.remove(os.path.join(batches, f))
        print(f"\nmedians of {args.rounds} rounds, {args.history_mib} MiB of history")
        for name, values in cpu.items():
            print(f"  {name:12s}: {statistics.median(values):6.2f} CPU-s")
        floor = max(statistics.median(cpu["idle"]), 0.01)
        print(f"\nratio, reload wait against idle: {statistics.median(cpu['reload wait']) / floor:.2f}x")
    finally:
        registry.close()
        import shutil
        shutil.rmtree(template, ignore_errors=True)


if __name__ == "__main__":
    main()
