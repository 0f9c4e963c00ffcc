#!/usr/bin/env python3
"""Start-up figures of the real program: time from process start to the page's first
contentful paint, and the process's peak resident memory once the page has rendered.

  bench/startup.py [--runs N] [--bin build/vantaro]

Runs the program under Xvfb through the e2e harness (attach mode, so the program starts
exactly as a user starts it) and prints the median and range. Not a test: nothing is asserted.
"""
import argparse
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import webdriver  # noqa: E402
from harness.display import Desktop  # noqa: E402
from harness.procs import wait_until  # noqa: E402

FCP = ("const e = performance.getEntriesByName('first-contentful-paint')[0];"
       "return e ? performance.timeOrigin + e.startTime : null;")


def process_start_epoch(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    start_ticks = int(fields[19])
    with open("/proc/stat") as f:
        btime = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    return btime + start_ticks / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_run(binary, i):
    with Desktop(f"bench-startup-{i}") as desk:
        app = webdriver.attach(desk, binary)
        try:
            fcp = wait_until(lambda: app.wd.execute(FCP), timeout=60, message="first contentful paint")
            start = process_start_epoch(app.pid)
            time.sleep(1.0)  # let the page settle before reading the peak
            return (fcp / 1000.0 - start) * 1000.0, peak_rss_kib(app.pid)
        finally:
            app.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "vantaro"))
    args = ap.parse_args()
    ms, rss = [], []
    for i in range(args.runs):
        t, r = one_run(os.path.abspath(args.bin), i)
        ms.append(t)
        rss.append(r)
        print(f"run {i + 1}: first paint {t:.0f} ms after process start, peak RSS {r / 1024:.1f} MiB")
    print(f"start-up to first paint: median {statistics.median(ms):.0f} ms (min {min(ms):.0f}, max {max(ms):.0f})")
    print(f"peak RSS of the program process: median {statistics.median(rss) / 1024:.1f} MiB "
          f"(WebKit's web and network processes are separate and not counted)")


if __name__ == "__main__":
    main()
