"""A batch cut short by quitting from the tray, or by a crash, or whose page went away: the history
holds it once, each site by what its run answered, and the dashboard counts it once. Every batch
lands in history.jsonl exactly once, through a refused append, a second instance, a reload and
the tray's repair entry."""

import json
import os
import signal
import time
import unittest

import test_journey
from harness import E2ETestCase
from harness.procs import wait_until
from harness.tray import Tray
from journey_kit import ProvisionedClass, StandinState, copy_data_folder, data_dir, history_lines
from test_outlives import web_processes

# The module, not the class: a test class imported here would run here too.
tasks, figures = test_journey.JourneyTest.tasks, test_journey.JourneyTest.figures

QUIT_REASON = "发布途中Vantaro退出了，没等到这个平台的结果：重发前先到平台上看看发出去没有"
NOT_STARTED = "Vantaro 在发布途中被中断，这个平台还没开始发送"
SITES = {"zhihu": "知乎", "juejin": "掘金", "csdn": "CSDN"}


def running_records(desk):
    folder = os.path.join(data_dir(desk), "batches")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def records(desk):
    return [json.loads(line) for line in history_lines(desk)]


def outcomes(record):
    return [[r["site"], r["ok"], r["message"]] for r in record["results"]]


class InterruptedBatchTest(ProvisionedClass, E2ETestCase):
    def start(self, desk, state):
        return self.start_attached(desk, state)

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
        self.publish(page, title, ("zhihu", "juejin", "csdn"))
        wait_until(lambda: len(state.publish_calls()) == 2, timeout=60, message="juejin's run")
        wait_until(lambda: tasks(page) == [["知乎", "已完成"], ["掘金", "发布中…"], ["CSDN", "排队中"]],
                   timeout=30, message="zhihu done, juejin under way")
        self.assertEqual(len(running_records(desk)), 1)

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
            {"site": "csdn", "ok": False, "message": NOT_STARTED, "link": ""},
        ])
        # Let go of once the line is written.
        wait_until(lambda: running_records(desk) == [], timeout=30, message="the running record to go")

        page.wait_text(title, ".recent-table")
        self.assertEqual(figures(page)[1:], [["今日发布成功", "1"], ["今日失败", "2"], ["累计发布批次", "1"]])
        self.assertIn("成功 1/3", page.row_text(title))

        page.go("发布记录")
        page.wait_text(title, ".batch")
        self.assertIn("成功 1/3", page.text(".batch-head"))
        self.assertEqual(tasks(page, ".batch-tasks"), [
            ["知乎", "已完成", "查看"], ["掘金", "失败", QUIT_REASON], ["CSDN", "失败", NOT_STARTED]])
        page.shot(f"history-after-{name}")
        # Only juejin's run and the first one: csdn was never sent.
        self.assertEqual([c[0] for c in state.publish_calls()], ["zhihu", "juejin"])

        self.assertEqual(len(history_lines(desk)), 1)

    @staticmethod
    def publish(page, title, sites, toggle=None):
        """Fills in an article and sends it; `toggle` names the sites to click, when the compose
        page still holds an earlier choice."""
        page.go("发布内容")
        page.click("长文章", exact=False)
        for field in ("#compose-title", "#compose-content", "#compose-topics"):
            page.clear_field(field)
        page.type_into("#compose-title", title)
        page.type_into("#compose-content", "正文只有一句。")
        page.type_into("#compose-topics", "效率")
        for site in sites if toggle is None else toggle:
            page.wd.find(xpath=page.target(SITES[site]) + "//input").click()
        page.click(f"发布到 {len(sites)} 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")

    def start_publishing(self, desk, state, title, sites, under_way):
        """Starts the program and sends the article; returns once the task rows read `under_way`."""
        app, page = self.start(desk, state)
        page.wait_text("3 个账号在线", ".topbar")
        self.publish(page, title, sites)
        wait_until(lambda: tasks(page) == under_way, timeout=60, message=f"task rows {under_way}")
        return app, page

    def new_desk(self, name, faults=()):
        return self.signed_in_desk(name, SITES, faults)

    def dashboard(self, page, title):
        page.go("工作台")
        page.wait_text(title, ".recent-table")
        return figures(page)[1:]

    def test_a_refused_append_is_recorded_at_the_next_start_after_a_second_batch(self):
        desk, state = self.new_desk("refused-append", [
            {"site": "zhihu", "command": "article", "kind": "delay", "ms": 3000}])
        app, page = self.start(desk, state)
        page.wait_text("3 个账号在线", ".topbar")
        history = os.path.join(data_dir(desk), "history.jsonl")
        # The append of the first batch is refused: its file's name is taken by a folder.
        os.mkdir(history)
        self.publish(page, "第一批", ("zhihu",))
        wait_until(lambda: tasks(page) == [["知乎", "已完成"]], timeout=60, message="the first batch done")
        time.sleep(1)
        self.assertEqual(len(running_records(desk)), 1)
        os.rmdir(history)
        self.publish(page, "第二批", ("juejin",), toggle=("zhihu", "juejin"))
        wait_until(lambda: [r["title"] for r in records(desk)] == ["第二批"], timeout=60, message="the second line")
        # The first batch still waits to be recorded; a quit and a start record it, once.
        self.assertEqual(len(running_records(desk)), 1)
        self.quit_from_tray(desk, app)
        self.assertEqual(app.proc.wait(timeout=60), 0)
        app.close()
        app, page = self.start(desk, state)
        wait_until(lambda: len(history_lines(desk)) == 2, timeout=30, message="the first batch's line")
        self.assertEqual([r["title"] for r in records(desk)], ["第二批", "第一批"])
        self.assertEqual([outcomes(r) for r in records(desk)],
                         [[["juejin", True, "已发布"]], [["zhihu", True, "已发布"]]])
        self.assertEqual(running_records(desk), [])
        self.assertEqual(self.dashboard(page, "第一批"),
                         [["今日发布成功", "2"], ["今日失败", "0"], ["累计发布批次", "2"]])
        page.go("发布记录")
        page.go("工作台")
        self.assertEqual(len(history_lines(desk)), 2)

    def test_a_second_instance_leaves_a_running_batch_to_its_owner(self):
        desk, state = self.new_desk("second-instance", [
            {"site": "juejin", "command": "article", "kind": "delay", "ms": 15000}])
        title = "两个实例"
        app, page = self.start_publishing(desk, state, title, ("zhihu", "juejin"),
                                          [["知乎", "已完成"], ["掘金", "发布中…"]])

        # Started again from the menu while the first one publishes: a second instance.
        second, second_page = self.start(desk, state)
        second_page.go("发布记录")
        second_page.go("工作台")
        time.sleep(2)
        self.assertEqual(history_lines(desk), [])
        self.assertEqual(len(running_records(desk)), 1)
        os.kill(second.pid, signal.SIGTERM)
        self.assertEqual(second.proc.wait(timeout=60), 128 + signal.SIGTERM)
        second.close()

        wait_until(lambda: len(history_lines(desk)) == 1, timeout=60, message="the batch's line")
        self.assertEqual(outcomes(records(desk)[0]), [["zhihu", True, "已发布"], ["juejin", True, "已发布"]])
        wait_until(lambda: running_records(desk) == [], timeout=30, message="the running record to go")
        self.assertEqual(self.dashboard(page, title), [["今日发布成功", "2"], ["今日失败", "0"], ["累计发布批次", "1"]])
        page.go("发布记录")
        page.wait_text(title, ".batch")
        self.assertEqual(len(page.wd.find_all(".batch")), 1)
        self.assertEqual(len(history_lines(desk)), 1)

    def test_a_reload_mid_batch_records_it_once_by_what_was_sent(self):
        desk, state = self.new_desk("reload", [
            {"site": "juejin", "command": "article", "kind": "delay", "ms": 6000}])
        title = "半路重新载入"
        app, page = self.start_publishing(desk, state, title, ("zhihu", "juejin", "csdn"),
                                          [["知乎", "已完成"], ["掘金", "发布中…"], ["CSDN", "排队中"]])
        app.wd.execute("location.reload()")
        wait_until(page.title, timeout=60, message="the main layout again")
        # Recorded once juejin's run has answered; csdn was never sent.
        wait_until(lambda: len(history_lines(desk)) == 1, timeout=60, message="the batch's line")
        self.assertEqual(outcomes(records(desk)[0]), [
            ["zhihu", True, "已发布"], ["juejin", True, "已发布"], ["csdn", False, NOT_STARTED]])
        self.assertEqual([c[0] for c in state.publish_calls()], ["zhihu", "juejin"])
        self.assertEqual(running_records(desk), [])
        self.assertEqual(self.dashboard(page, title), [["今日发布成功", "2"], ["今日失败", "1"], ["累计发布批次", "1"]])
        time.sleep(3)
        self.assertEqual(len(history_lines(desk)), 1)

    def test_a_killed_web_process_brings_the_page_back_and_records_the_batch_once(self):
        desk, state = self.new_desk("web-process", [
            {"site": "juejin", "command": "article", "kind": "delay", "ms": 6000}])
        title = "页面进程被杀"
        app, page = self.start_publishing(desk, state, title, ("zhihu", "juejin", "csdn"),
                                          [["知乎", "已完成"], ["掘金", "发布中…"], ["CSDN", "排队中"]])
        web = web_processes(app.pid)
        self.assertTrue(web, "no web process found")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: set(web_processes(app.pid)) - set(web), timeout=30, message="a new web process")
        # The driver drops its session with the crashed page and takes no new one; the page
        # that came back records the batch, as after a reload.
        self.assertTrue(app.alive())
        wait_until(lambda: len(history_lines(desk)) == 1, timeout=60, message="the batch's line")
        self.assertEqual(outcomes(records(desk)[0]), [
            ["zhihu", True, "已发布"], ["juejin", True, "已发布"], ["csdn", False, NOT_STARTED]])
        self.assertEqual([c[0] for c in state.publish_calls()], ["zhihu", "juejin"])
        self.assertEqual(running_records(desk), [])
        time.sleep(3)
        self.assertEqual(len(history_lines(desk)), 1)

    def test_a_batch_cut_short_on_the_repaired_page_is_recorded_at_the_next_start(self):
        desk, state = self.new_desk("repair", [
            {"site": "juejin", "command": "article", "kind": "delay", "ms": 600000}])
        app, page = self.start(desk, state)
        tray = Tray(desk)
        self.addCleanup(tray.close)
        indicator = tray.wait("main", timeout=60)
        indicator.click("界面异常？恢复内置界面")
        wait_until(lambda: app.wd.current_url().startswith("hot://localhost/") and page.title(), timeout=60,
                   message="the built-in page from the hot origin")
        page.wait_text("3 个账号在线", ".topbar")
        title = "修复后发了一半"
        self.publish(page, title, ("zhihu", "juejin", "csdn"))
        wait_until(lambda: tasks(page) == [["知乎", "已完成"], ["掘金", "发布中…"], ["CSDN", "排队中"]],
                   timeout=60, message="zhihu done, juejin under way")
        indicator.click("退出Vantaro")
        self.assertEqual(app.proc.wait(timeout=60), 0)
        app.close()
        self.assertEqual(history_lines(desk), [])

        app, page = self.start(desk, state)
        wait_until(lambda: len(history_lines(desk)) == 1, timeout=30, message="the batch's line")
        self.assertEqual(outcomes(records(desk)[0]), [
            ["zhihu", True, "已发布"], ["juejin", False, QUIT_REASON], ["csdn", False, NOT_STARTED]])
        self.assertEqual(running_records(desk), [])
        self.assertEqual(self.dashboard(page, title), [["今日发布成功", "1"], ["今日失败", "2"], ["累计发布批次", "1"]])
        self.assertEqual(len(history_lines(desk)), 1)

    def test_a_quit_in_the_drain_keeps_the_answer_of_a_run_that_ended_by_itself(self):
        desk, state = self.new_desk("quit-in-drain", [
            {"site": "zhihu", "command": "article", "kind": "linger", "child_ms": 20000}])
        app, page = self.start(desk, state)
        page.wait_text("3 个账号在线", ".topbar")
        self.publish(page, "收尾时退出", ("zhihu", "juejin"))
        children = os.path.join(state.dir, "children.jsonl")
        wait_until(lambda: os.path.exists(children), timeout=60, message="zhihu's answer and its lingering helper")
        with open(children, encoding="utf-8") as f:
            helper = json.loads(f.readline())
        self.addCleanup(lambda: os.kill(helper["pid"], signal.SIGKILL) if os.path.exists(f"/proc/{helper['pid']}") else None)

        def ended(pid):
            # Ended, not yet reaped: the program is within its drain of the pipes the helper holds.
            try:
                with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
                    return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
            except FileNotFoundError:
                return True
        wait_until(lambda: ended(helper["parent"]), timeout=30, interval=0.005, message="zhihu's CLI to end")
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.proc.wait(timeout=60), 128 + signal.SIGTERM)
        app.close()

        app, page = self.start(desk, state)
        wait_until(lambda: len(history_lines(desk)) == 1, timeout=30, message="the batch's line")
        self.assertEqual(records(desk)[0]["results"][0],
                         {"site": "zhihu", "ok": True, "message": "已发布", "link": "https://example.com/zhihu/post/1"})
        self.assertEqual([c[0] for c in state.publish_calls()], ["zhihu"])

    def test_a_batch_running_during_a_clear_is_not_written_after_a_quit(self):
        desk, state = self.new_desk("clear-then-quit", [
            {"site": "juejin", "command": "article", "kind": "delay", "ms": 600000}])
        app, page = self.start_publishing(desk, state, "清空时在发", ("zhihu", "juejin"),
                                          [["知乎", "已完成"], ["掘金", "发布中…"]])
        page.go("发布记录")
        page.click("清空记录")
        page.wait_text("还没有发布记录。", ".page")
        self.quit_from_tray(desk, app)
        self.assertEqual(app.proc.wait(timeout=60), 0)
        app.close()

        app, page = self.start(desk, state)
        page.go("发布记录")
        page.wait_text("还没有发布记录。", ".page")
        time.sleep(2)
        self.assertEqual(history_lines(desk), [])
        self.assertEqual(running_records(desk), [])


if __name__ == "__main__":
    unittest.main()
