"""The demo's walk without a display: the demo build on Xvfb, driven by WebDriver as a new user
would go: the setup screen, the dashboard, signing in to two platforms, publishing an article
to both, the batch on the history page, then an assistant's vrz publish from outside the program
and its batch on the same page. A PNG of each step goes to the output folder."""

import os
import shutil
import subprocess
import sys
import tempfile
import traceback

from harness import webdriver
from harness.display import Desktop
from harness.procs import wait_until
from journey_kit import Page
from test_journey import WATCH_SETUP

SITES = ("知乎", "掘金")
TITLE = "Vantaro 演示：一次写好，发到两个平台"
BODY = "## 为什么\n同一篇文章，不用再一个个平台复制粘贴。\n- 写一次\n- 选平台\n- 一起发"
# The Bun download under way: its step with a known share on the bar.
DOWNLOADING = """
const step = document.querySelector('.setup-step');
const bar = document.querySelector('.setup-bar');
const now = bar ? Number(bar.getAttribute('aria-valuenow')) : 0;
return !!step && step.textContent === '核心组件' && now > 0 && now < 100;
"""
# Unix sockets of the walk's desktop live in its folder: their paths must stay short.
SOCKET_PATH_ROOM = 70


class Walk:
    def __init__(self, page, out, demo, desk, state_dir):
        self.page = page
        self.out = out
        self.demo = demo
        self.desk = desk
        self.state_dir = state_dir
        self.shots = []

    def shot(self, name):
        path = os.path.join(self.out, f"demo-{len(self.shots) + 1}-{name}.png")
        self.page.app.settle()
        self.page.wd.screenshot(path)
        self.shots.append(path)
        print(f"demo: {name}: {path}", flush=True)

    def into_view(self, xpath, block="center"):
        self.page.wd.execute("arguments[0].scrollIntoView({block: arguments[1]})",
                             self.page.wd.find(xpath=xpath), block)

    def setup(self):
        page = self.page
        page.wd.execute(WATCH_SETUP)
        wait_until(lambda: page.text(".setup-failed") or page.wd.execute(DOWNLOADING),
                   timeout=120, message="the setup screen's download progress")
        failed = page.text(".setup-failed")
        if failed:
            raise AssertionError(f"the setup screen failed: {failed}")
        self.shot("setup")

    def dashboard(self):
        page = self.page
        wait_until(lambda: page.title() or page.text(".setup-failed"), timeout=180,
                   message="the main layout after setup")
        if not page.title():
            raise AssertionError(f"the setup screen failed: {page.text('.setup-failed')}")
        seen = [step for step, _ in page.wd.execute(WATCH_SETUP)]
        print(f"demo: the setup screen showed {' → '.join(dict.fromkeys(seen))}", flush=True)
        page.wait_text("0 个账号在线", ".topbar")
        self.shot("dashboard")

    def sign_in(self):
        page = self.page
        page.go("账号管理")
        for n, name in enumerate(SITES):
            page.click("登录", page.row(name))
            page.button("请在浏览器中完成登录…", page.row(name))
            if n == 0:
                self.into_view(page.row(name))
                self.shot("signing-in")
            wait_until(lambda: "已登录" in page.row_text(name), timeout=60, message=f"{name} signed in")
        page.wait_text(f"{len(SITES)} 个账号在线", ".topbar")
        self.into_view(page.row(SITES[-1]), "end")
        self.shot("signed-in")

    def publish(self):
        page = self.page
        page.go("发布内容")
        page.click("长文章", exact=False)
        page.type_into("#compose-title", TITLE)
        page.type_into("#compose-content", BODY)
        for name in SITES:
            page.wd.find(xpath=page.target(name) + "//input").click()
        self.shot("compose")
        page.click(f"发布到 {len(SITES)} 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")
        wait_until(lambda: page.wd.find_all(".task-list .task-running"), timeout=30,
                   message="the first site publishing")
        self.shot("publishing")
        wait_until(lambda: len(page.wd.find_all(".task-list .task-success, .task-list .task-failed"))
                   == len(SITES), timeout=90, message="every site of the batch to finish")
        if page.wd.find_all(".task-list .task-failed"):
            rows = page.wd.execute("return Array.from(document.querySelectorAll('.task-list .task'))"
                                   ".map(t => Array.from(t.children).map(c => c.textContent).join(' '));")
            raise AssertionError(f"a site failed: {'; '.join(rows)}")
        self.shot("published")

    def history(self):
        page = self.page
        page.go("发布记录")
        page.wait_text(TITLE, ".batch")
        page.wait_text(f"成功 {len(SITES)}/{len(SITES)}", ".batch-head")
        self.shot("history")

    def assistant(self):
        """The command the run prints, as a user runs it from another terminal: nothing of the
        program's environment (the stand-in's state, the walk's HOME) comes along."""
        page, demo = self.page, self.demo
        data_home = self.desk.env["XDG_DATA_HOME"]
        print(demo.assistant_hint(data_home, self.state_dir), flush=True)
        terminal = {k: v for k, v in os.environ.items() if k not in (demo.standin.STATE_ENV, "VANTARO_AUTOMATION")}
        done = subprocess.run(["sh", "-c", demo.assistant_command(data_home, self.state_dir)], env=terminal,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError(f"vrz publish exited with {done.returncode}: {(done.stdout + done.stderr).strip()}")
        print(f"demo: vrz publish: {done.stdout.strip().splitlines()[-1]}", flush=True)
        # The history page reads the file again each time it is opened.
        page.go("发布内容")
        page.go("发布记录")
        page.wait_text(demo.ASSISTANT_TITLE, ".batch")
        head = page.text(".batch-head")
        sites = len(demo.ASSISTANT_SITES)
        for part in (demo.ASSISTANT_TITLE, "AI 发布", f"成功 {sites}/{sites}"):
            if part not in head:
                raise AssertionError(f"the newest batch on the history page lacks {part!r}: {head!r}")
        self.shot("assistant")


def short_root(demo_dir):
    root = os.path.join(demo_dir, "walk")
    if len(root) > SOCKET_PATH_ROOM:
        # A clone deep in the tree: the desktop goes where its sockets fit.
        return None
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    return root


def walk(args, demo):
    os.makedirs(args.out, exist_ok=True)
    for old in os.listdir(args.out):
        if old.startswith("demo-") and old.endswith(".png"):
            os.remove(os.path.join(args.out, old))
    with demo.DemoRegistry(args.bin) as reg:
        tempfile.tempdir = short_root(reg.demo_dir)
        desk = Desktop("demo-walk")
        desk.artifacts = os.path.join(reg.demo_dir, "walk-logs")
        step, run = "start", None
        try:
            desk.start()
            state_dir = desk.path("standin")
            state = demo.prepare_standin(state_dir, args.fail)
            # Automation is allowed in this walk only: the driver's environment carries it.
            app = webdriver.launch(desk, os.path.abspath(args.bin), extra_env=state)
            desk.x11().wait_window(pid=app.pid, viewable=True, timeout=60)
            app.wd.set_timeouts(script_ms=60000)
            run = Walk(Page(app), args.out, demo, desk, state_dir)
            for step in ("setup", "dashboard", "sign_in", "publish", "history", "assistant"):
                getattr(run, step)()
        except Exception as exc:  # noqa: BLE001 - reported with the program's log
            report_failure(step, exc, desk)
            if run is not None:
                try:
                    run.shot(f"failed-{step.replace('_', '-')}")
                except Exception:  # noqa: BLE001 - the page may be gone with the program
                    pass
            return 1
        finally:
            desk.close()
    print(f"demo: the walk reached the history page with the window's and the assistant's batches; "
          f"{len(run.shots)} PNGs in {args.out}")
    return 0


def report_failure(step, exc, desk):
    print(f"demo: the walk failed at step '{step.replace('_', ' ')}': {exc}", file=sys.stderr)
    if not isinstance(exc, AssertionError):
        traceback.print_exc()
    log = desk.artifact("webdriver.log")
    try:
        with open(log, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        text = ""
    print(f"demo: the program's log ({log}), last lines:", file=sys.stderr)
    print("\n".join(text.splitlines()[-60:]), file=sys.stderr)
