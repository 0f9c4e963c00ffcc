"""A page replaced during a batch (a reload, the tray's repair entry) shows that batch as its own
and sends no site twice; the kept post is ended only with the post that went out, by its own
writer: the next post survives restarts, a batch ended on another page does not come back as
unfinished, two instances keep their own posts, and the last edit before a reload is kept."""

import os
import signal
import time
import unittest

import test_journey
from harness import E2ETestCase
from harness.procs import wait_until
from harness.tray import Tray
from journey_kit import ProvisionedClass, data_dir

def tasks(page):
    """Each progress row's site and state, its message left out."""
    return [t[:2] for t in test_journey.JourneyTest.tasks(page)]


SITES = {"zhihu": "知乎", "juejin": "掘金", "csdn": "CSDN"}
HELD = "页面重新载入前开始的这一批还在发，等它发完才能发下一批"
RESTORED = "这是上次没发完的内容"
HELD_ELSEWHERE = "另一个正在运行的 Vantaro 保管着它没写完的内容"


class KeptPostTest(ProvisionedClass, E2ETestCase):
    def new_desk(self, name, faults=()):
        return self.signed_in_desk(name, SITES, faults)

    def start(self, desk, state):
        app, page = self.start_attached(desk, state)
        page.wait_text("3 个账号在线", ".topbar")
        return app, page

    def quit(self, desk, app):
        tray = Tray(desk)
        try:
            tray.wait("main", timeout=60).click("退出Vantaro")
        finally:
            tray.close()
        self.assertEqual(app.proc.wait(timeout=60), 0)
        app.close()

    @staticmethod
    def write(page, title, body="正文只有一句。"):
        page.go("发布内容")
        page.click("长文章", exact=False)
        for field in ("#compose-title", "#compose-content"):
            page.clear_field(field)
        page.type_into("#compose-title", title)
        page.type_into("#compose-content", body)

    def publish(self, page, title, sites):
        self.write(page, title)
        for site in sites:
            page.wd.find(xpath=page.target(SITES[site]) + "//input").click()
        page.click(f"发布到 {len(sites)} 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")

    @staticmethod
    def field(page, css):
        return page.wd.find(css).prop("value")

    @staticmethod
    def sent(state):
        return [c[0] for c in state.publish_calls()]

    def test_a_replaced_page_shows_the_running_batch_and_sends_each_site_once(self):
        for how in ("reload", "repair"):
            with self.subTest(how):
                desk, state = self.new_desk(how, [{"site": "juejin", "command": "article", "kind": "delay", "ms": 8000}])
                app, page = self.start(desk, state)
                self.publish(page, f"换页面-{how}", ("zhihu", "juejin", "csdn"))
                wait_until(lambda: tasks(page) == [["知乎", "已完成"], ["掘金", "发布中…"], ["CSDN", "排队中"]],
                           timeout=60, message="zhihu done, juejin under way")
                if how == "reload":
                    app.wd.execute("location.reload()")
                else:
                    tray = Tray(desk)
                    self.addCleanup(tray.close)
                    tray.wait("main", timeout=60).click("界面异常？恢复内置界面")
                    wait_until(lambda: app.wd.current_url().startswith("hot://localhost/"), timeout=60,
                               message="the built-in page from the hot origin")
                wait_until(page.title, timeout=60, message="the main layout again")
                page.go("发布内容")
                # The new page shows the batch as its own and holds what would send it again.
                page.wait_text(HELD, ".publish-bar")
                wait_until(lambda: tasks(page)[:2] == [["知乎", "已完成"], ["掘金", "发布中…"]], timeout=30,
                           message="the earlier page's progress")
                self.assertFalse(page.enabled("发布中…"))
                self.assertFalse(page.enabled("存为草稿"))
                self.assertNotIn(RESTORED, page.text())
                page.shot(f"held-{how}")
                # It ends: shown with its result, csdn not sent by the page that went away.
                wait_until(lambda: tasks(page) == [["知乎", "已完成"], ["掘金", "已完成"], ["CSDN", "失败"]],
                           timeout=60, message="the batch's result")
                self.assertNotIn(HELD, page.text(".publish-bar"))
                page.click("重发失败的 1 个")
                wait_until(lambda: tasks(page) == [["知乎", "已完成"], ["掘金", "已完成"], ["CSDN", "已完成"]]
                           or tasks(page) == [["CSDN", "已完成"]], timeout=60, message="csdn re-sent")
                time.sleep(1)
                self.assertEqual(self.sent(state), ["zhihu", "juejin", "csdn"])
                app.close()

    def test_the_next_post_written_during_a_batch_survives_a_quit_and_two_restarts(self):
        desk, state = self.new_desk("next-post", [{"site": "zhihu", "command": "article", "kind": "delay", "ms": 4000}])
        app, page = self.start(desk, state)
        self.publish(page, "第一条", ("zhihu",))
        wait_until(lambda: tasks(page) == [["知乎", "发布中…"]], timeout=60, message="zhihu under way")
        page.clear_field("#compose-title")
        page.type_into("#compose-title", "第二条")
        wait_until(lambda: tasks(page) == [["知乎", "已完成"]], timeout=60, message="the batch to end")
        time.sleep(1)
        self.quit(desk, app)
        for start in range(2):
            app, page = self.start(desk, state)
            page.go("发布内容")
            wait_until(lambda: self.field(page, "#compose-title") == "第二条", timeout=30,
                       message=f"the next post at start {start + 1}")
            time.sleep(1)
            self.quit(desk, app)
        self.assertEqual(self.sent(state), ["zhihu"])

    def test_a_batch_ended_on_another_page_does_not_come_back_unfinished(self):
        desk, state = self.new_desk("other-page", [{"site": "zhihu", "command": "article", "kind": "delay", "ms": 4000}])
        app, page = self.start(desk, state)
        self.publish(page, "换页时发完", ("zhihu",))
        wait_until(lambda: tasks(page) == [["知乎", "发布中…"]], timeout=60, message="zhihu under way")
        page.go("发布记录")
        page.wait_text("成功 1/1", ".batch-head", timeout=60)
        time.sleep(1)
        self.quit(desk, app)
        self.assertFalse(os.path.exists(os.path.join(data_dir(desk), "compose.json")))
        app, page = self.start(desk, state)
        page.go("发布内容")
        time.sleep(1)
        self.assertNotIn(RESTORED, page.text())
        self.assertEqual(self.field(page, "#compose-title"), "")

    def test_two_instances_keep_their_own_posts_and_the_last_edit_before_a_reload(self):
        desk, state = self.new_desk("two-instances")
        first, first_page = self.start(desk, state)
        self.write(first_page, "第一个实例的")
        # Reloaded at once, before the usual delay has passed: the last edit is still kept.
        first_page.wd.find("#compose-content").send_keys("，最后一笔")
        first.wd.execute("location.reload()")
        wait_until(first_page.title, timeout=60, message="the main layout again")
        first_page.go("发布内容")
        wait_until(lambda: self.field(first_page, "#compose-content") == "正文只有一句。，最后一笔", timeout=30,
                   message="the last edit")

        second, second_page = self.start(desk, state)
        second_page.go("发布内容")
        second_page.wait_text(HELD_ELSEWHERE)
        self.assertEqual(self.field(second_page, "#compose-title"), "")
        # The second instance sends a post of its own everywhere: the first one's stays.
        self.publish(second_page, "第二个实例的", ("zhihu",))
        wait_until(lambda: tasks(second_page) == [["知乎", "已完成"]], timeout=60, message="the second's batch")
        os.kill(second.pid, signal.SIGTERM)
        second.proc.wait(timeout=60)
        second.close()
        self.quit(desk, first)

        app, page = self.start(desk, state)
        page.go("发布内容")
        wait_until(lambda: self.field(page, "#compose-title") == "第一个实例的", timeout=30,
                   message="the first instance's post")
        self.assertNotIn(HELD_ELSEWHERE, page.text())


if __name__ == "__main__":
    unittest.main()
