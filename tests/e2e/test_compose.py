"""The compose page by keyboard and across restarts: the confirm dialog holds focus and answers
Escape, Tab and Enter; the post being written comes back after a crash, without the files that
are gone, and a batch that went out everywhere ends it."""

import json
import os
import signal
import time
import unittest

import test_interrupted
from harness import E2ETestCase
from harness.procs import wait_until
from journey_kit import ProvisionedClass, StandinState, copy_data_folder, data_dir, read_text

TAB, SHIFT, ESCAPE, ENTER = "\ue004", "\ue008", "\ue00c", "\ue007"

# What has focus: its text, and whether it lies inside the dialog.
FOCUS = """
const a = document.activeElement;
return [a ? a.textContent.trim() : null, !!(a && a.closest('[role=dialog]'))];
"""

# The focused element and whether it shows a ring: an outline of our own (blue, or white on the
# navy side menu, where blue is barely seen), or the entries' own border ring.
FOCUS_SHOWN = """
const a = document.activeElement;
if (!a || a === document.body) return null;
const cs = getComputedStyle(a);
const want = a.closest('.sider') ? 'rgb(255, 255, 255)' : 'rgb(22, 119, 255)';
const ring = (cs.outlineStyle === 'solid' && parseFloat(cs.outlineWidth) >= 2 && cs.outlineColor === want)
  || cs.boxShadow !== 'none';
const path = [];
for (let e = a; e && e !== document.body; e = e.parentElement)
  path.unshift(e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/)[0] : ''));
return [path.join('>') + ' "' + (a.textContent || a.value || '').trim().slice(0, 16) + '" ' + cs.outlineStyle + ' ' + cs.outlineColor, ring];
"""


class ComposeTest(ProvisionedClass, E2ETestCase):
    # Started by hand (not by the driver), so that a test can kill it and start it again.
    start = test_interrupted.InterruptedBatchTest.start

    def new_desk(self, name, sites=("zhihu",)):
        desk = self.desktop(name)
        copy_data_folder(os.path.join(self.template, "data"), data_dir(desk))
        return desk, StandinState(desk, {"sites": {site: {"logged_in": True} for site in sites}})

    @staticmethod
    def write_article(page, title, body, topics=""):
        page.go("发布内容")
        page.click("长文章", exact=False)
        page.type_into("#compose-title", title)
        page.type_into("#compose-content", body)
        if topics:
            page.type_into("#compose-topics", topics)
        page.wd.find(xpath=page.target("知乎") + "//input").click()

    def test_confirm_dialog_by_keyboard(self):
        desk, state = self.new_desk("dialog")
        app, page = self.start(desk, state)
        page.wait_text("1 个账号在线", ".topbar")
        self.write_article(page, "键盘发的一篇", "只用键盘。")
        dialog = "//div[@role='dialog']"

        def open_dialog():
            page.click("发布到 1 个账号")
            page.wd.wait_for(xpath=dialog, timeout=10)

        open_dialog()
        page.shot("dialog-open")
        self.assertEqual(app.wd.execute(FOCUS), ["确认发布", True])
        # Everything behind the mask is out of reach while the dialog is open.
        self.assertTrue(app.wd.execute("return document.getElementById('root').inert"))
        stops = []
        for key in (TAB, TAB, TAB, (SHIFT, TAB)):
            app.wd.press(key)
            stops.append(app.wd.execute(FOCUS))
        self.assertEqual(stops, [["再改改", True], ["确认发布", True], ["再改改", True], ["确认发布", True]])

        # Escape cancels and gives focus back to the button that opened the dialog.
        app.wd.press(ESCAPE)
        wait_until(lambda: not page.wd.find_all(xpath=dialog), timeout=10, message="the dialog to close")
        self.assertEqual(app.wd.execute(FOCUS), ["发布到 1 个账号", False])
        self.assertFalse(app.wd.execute("return document.getElementById('root').inert"))

        # Enter on the focused "再改改" closes it; nothing is sent.
        open_dialog()
        app.wd.press(TAB, ENTER)
        wait_until(lambda: not page.wd.find_all(xpath=dialog), timeout=10, message="the dialog to close")
        self.assertEqual(state.publish_calls(), [])

        # Enter on the confirm button publishes, and not as a draft.
        open_dialog()
        app.wd.press(ENTER)
        page.wait_text("已完成", ".task-list", timeout=60)
        calls = state.publish_calls()
        self.assertEqual([c[0] for c in calls], ["zhihu"])
        self.assertNotIn("--draft", calls[0])

    def test_every_tab_stop_shows_where_focus_is(self):
        desk, state = self.new_desk("focus")
        app, page = self.start(desk, state)
        page.wait_text("1 个账号在线", ".topbar")
        self.write_article(page, "焦点", "每一站都看得见。")
        app.wd.execute("document.activeElement.blur()")
        seen, unseen = [], []
        for _ in range(60):
            app.wd.press(TAB)
            # Buttons ease their ring in: read it once the transition is over.
            time.sleep(0.4)
            stop = app.wd.execute(FOCUS_SHOWN)
            if stop is None or stop[0] in seen:
                break
            seen.append(stop[0])
            if not stop[1]:
                unseen.append(stop[0])
        self.assertGreater(len(seen), 10, seen)
        self.assertEqual(unseen, [])

    def test_post_is_kept_across_a_crash_and_ended_by_a_batch_that_went_out(self):
        desk, state = self.new_desk("restart")
        kept = os.path.join(data_dir(desk), "compose.json")
        app, page = self.start(desk, state)
        page.wait_text("1 个账号在线", ".topbar")
        self.write_article(page, "崩溃前写了一半", "第一段。\n第二段。", "效率 工具")
        wait_until(lambda: os.path.exists(kept) and json.loads(read_text(kept))["selection"] == ["zhihu"],
                   timeout=30, message="the post to be kept")

        os.kill(app.pid, signal.SIGKILL)
        app.proc.wait(timeout=60)
        app.close()

        app, page = self.start(desk, state)
        page.go("发布内容")
        page.wait_text("这是上次没发完的内容，已经找回。", ".compose-main")
        fields = app.wd.execute("return ['#compose-title', '#compose-content', '#compose-topics']"
                                ".map((s) => document.querySelector(s).value)")
        self.assertEqual(fields, ["崩溃前写了一半", "第一段。\n第二段。", "效率 工具"])
        self.assertTrue(page.wd.find(xpath=page.target("知乎") + "//input").prop("checked"))
        page.shot("restored")

        page.click("发布到 1 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")
        page.wait_text("已完成", ".task-list", timeout=60)
        wait_until(lambda: not os.path.exists(kept), timeout=30, message="the kept post to end")

    def test_picked_files_that_are_gone_are_named_not_sent(self):
        desk, state = self.new_desk("files", sites=("weibo",))
        folder = os.path.join(desk.root, "pictures")
        os.makedirs(folder)
        here, gone = os.path.join(folder, "here.png"), os.path.join(folder, "gone.png")
        with open(here, "wb") as f:
            f.write(b"\x89PNG")
        post = {"kind": "note", "title": "两张图", "content": "只剩一张", "images": [here, gone], "video": "",
                "topics": [], "draftOnly": False, "extras": {}}
        with open(os.path.join(data_dir(desk), "compose.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "post": post, "selection": ["weibo"], "topicsText": "", "handOver": None,
                       "files": [here, gone]}, f, ensure_ascii=False)
        app, page = self.start(desk, state)
        page.go("发布内容")
        page.wait_text("已选 1 张：here.png", ".compose-main")
        self.assertIn("这些文件已经不在原来的位置，没有放进来：gone.png", page.text(".restore-note"))
        page.click("发布到 1 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")
        page.wait_text("已完成", ".task-list", timeout=60)
        self.assertEqual([p["images"] for p in state.posts()], [[here]])


if __name__ == "__main__":
    unittest.main()
