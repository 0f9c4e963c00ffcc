#!/usr/bin/env python3
"""How long the program takes to end on SIGTERM with 1 and with 100 CLI runs under way, each
run a stand-in CLI with a grandchild (2 and 200 processes to end): the
time from the signal until the program's exit status is in, the exit steps included.

  bench/exit.py [--rounds 5] [--bin build-test/vantaro] [--runs 100]

The two loads run in turn in each round, on one desktop, each with a fresh program; the one
run is the floor the many are measured against. Prints each time, the medians and the ratio;
asserts nothing. On an idle machine the many should end within a second.
"""
import argparse
import os
import signal
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import webdriver  # noqa: E402
from harness.display import Desktop  # noqa: E402
from harness.procs import pid_alive, wait_until  # noqa: E402
from test_exit import SEND, install_standin_cli, read_pids  # noqa: E402


def one_exit(desk, binary, runs, pids_of):
    """Seconds from SIGTERM to the exit of a program with `runs` CLI runs under way."""
    pids = pids_of("hang")
    if os.path.exists(pids):
        os.remove(pids)
    app = webdriver.attach(desk, binary, ["--hidden"])
    try:
        app.wait_loaded()
        for i in range(runs):
            app.wd.execute(SEND, "opencli_run", {"args": ["hang"]}, f"run{i}")
        tree = wait_until(lambda: read_pids(pids, 2 * runs), timeout=120, message=f"{runs} run trees")
        start = time.monotonic()
        os.kill(app.pid, signal.SIGTERM)
        status = app.proc.wait(timeout=120)
        took = time.monotonic() - start
        if status != 128 + signal.SIGTERM:
            raise RuntimeError(f"the program ended with {status}")
        wait_until(lambda: not any(pid_alive(p) for p in tree), timeout=30, message="every run's tree gone")
        return took
    finally:
        app.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-test", "vantaro"))
    ap.add_argument("--runs", type=int, default=100)
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    loads = (1, args.runs)
    times = {n: [] for n in loads}
    with Desktop("bench-exit") as desk:
        pids_of = install_standin_cli(desk)
        for i in range(args.rounds):
            for n in loads:
                t = one_exit(desk, binary, n, pids_of)
                times[n].append(t)
                print(f"round {i + 1}, {n} run(s) under way: SIGTERM to exit {t * 1000:.0f} ms", flush=True)
    print(f"\nmedians of {args.rounds} rounds")
    for n in loads:
        print(f"  {n:4d} run(s): {statistics.median(times[n]) * 1000:7.0f} ms")
    ratio = statistics.median(times[args.runs]) / statistics.median(times[1])
    print(f"\nratio, {args.runs} runs against 1: {ratio:.2f}x")


if __name__ == "__main__":
    main()
