"""A batch cut short by quitting from the tray, or by a crash: after a restart the history and
the dashboard show it, with the site that finished and the others failed with the quit reason."""

import json
import os
import signal
import time
import unittest

import test_journey
from harness import E2ETestCase, webdriver
from harness.procs import wait_until
from harness.tray import Tray
from journey_kit import Page, ProvisionedClass, StandinState, copy_data_folder, data_dir, history_lines

# The module, not the class: a test class imported here would run here too.
tasks, figures = test_journey.JourneyTest.tasks, test_journey.JourneyTest.figures

QUIT_REASON = "发布途中Vantaro退出了，没等到这个平台的结果：重发前先到平台上看看发出去没有"


class InterruptedBatchTest(ProvisionedClass, E2ETestCase):
    def start(self, desk, state):
        app = webdriver.attach(desk, self.vantaro_bin(), extra_env={**state.env, **test_journey.no_network_env()})
        self.addCleanup(app.close)
        desk.x11().wait_window(pid=app.pid, viewable=True, timeout=60)
        app.wd.set_timeouts(script_ms=60000)
        page = Page(app)
        wait_until(page.title, timeout=60, message="the main layout")
        return app, page

    def quit_from_tray(self, desk, _app):
        tray = Tray(desk)
        self.addCleanup(tray.close)
        tray.wait("main", timeout=60).click("退出Vantaro")
        return 0

    @staticmethod
    def crash(_desk, app):
        os.kill(app.pid, signal.SIGKILL)
        return -signal.SIGKILL

    def test_quit_or_crash_after_the_first_of_three_sites_keeps_the_batch(self):
        for name, interrupt in (("tray-quit", self.quit_from_tray), ("kill-9", self.crash)):
            with self.subTest(name):
                self.interrupted_batch(name, interrupt)

    def interrupted_batch(self, name, interrupt):
        desk = self.desktop(name)
        copy_data_folder(os.path.join(self.template, "data"), data_dir(desk))
        state = StandinState(desk, {
            "sites": {site: {"logged_in": True} for site in ("zhihu", "juejin", "csdn")},
            # The second site is still being sent when the user quits.
            "faults": [{"site": "juejin", "command": "article", "kind": "delay", "ms": 600000}],
        })
        app, page = self.start(desk, state)
        page.wait_text("3 个账号在线", ".topbar")

        title = "退出前发了一半"
        page.go("发布内容")
        page.click("长文章", exact=False)
        page.type_into("#compose-title", title)
        page.type_into("#compose-content", "正文只有一句。")
        page.type_into("#compose-topics", "效率")
        for site in ("知乎", "掘金", "CSDN"):
            page.wd.find(xpath=page.target(site) + "//input").click()
        page.click("发布到 3 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")
        wait_until(lambda: len(state.publish_calls()) == 2, timeout=60, message="juejin's run")
        wait_until(lambda: tasks(page) == [["知乎", "已完成"], ["掘金", "发布中…"], ["CSDN", "排队中"]],
                   timeout=30, message="zhihu done, juejin under way")
        # WebKit commits local storage a moment after the write (a write 0.2 s before a quit was
        # seen lost); the next site's own run takes far longer than this.
        time.sleep(1)

        status = interrupt(desk, app)
        self.assertEqual(app.proc.wait(timeout=60), status)
        app.close()
        self.assertEqual(history_lines(desk), [])

        app, page = self.start(desk, state)
        wait_until(lambda: len(history_lines(desk)) == 1, timeout=30, message="the interrupted batch's line")
        record = json.loads(history_lines(desk)[0])
        self.assertEqual((record["from"], record["kind"], record["title"]), ("app", "article", title))
        self.assertEqual(record["results"], [
            {"site": "zhihu", "ok": True, "message": "已发布", "link": "https://example.com/zhihu/post/1"},
            {"site": "juejin", "ok": False, "message": QUIT_REASON, "link": ""},
            {"site": "csdn", "ok": False, "message": QUIT_REASON, "link": ""},
        ])
        # Dropped once the page has heard that the line is written.
        wait_until(lambda: app.wd.execute("return localStorage.getItem('vantaro.running.v1')") is None,
                   timeout=30, message="the kept batch to be dropped")

        page.wait_text(title, ".recent-table")
        self.assertEqual(figures(page)[1:], [["今日发布成功", "1"], ["今日失败", "2"], ["累计发布批次", "1"]])
        self.assertIn("成功 1/3", page.row_text(title))

        page.go("发布记录")
        page.wait_text(title, ".batch")
        self.assertIn("成功 1/3", page.text(".batch-head"))
        self.assertEqual(tasks(page, ".batch-tasks"), [
            ["知乎", "已完成", "查看"], ["掘金", "失败", QUIT_REASON], ["CSDN", "失败", QUIT_REASON]])
        page.shot(f"history-after-{name}")
        # Only juejin's run and the first one: csdn was never sent.
        self.assertEqual([c[0] for c in state.publish_calls()], ["zhihu", "juejin"])


if __name__ == "__main__":
    unittest.main()
