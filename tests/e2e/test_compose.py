"""The compose page by keyboard and across restarts: the confirm dialog holds focus and answers
Escape, Tab and Enter with a ring that can be seen; the schedule entry takes digits as typed; the
file dialog hands over only files that are there; the post being written comes back after a
crash, without the files that are gone, and a batch that went out everywhere ends it."""

import hashlib
import json
import os
import signal
import subprocess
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

    def new_desk(self, name, sites=("zhihu",), **options):
        desk = self.desktop(name, **options)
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
        # Opened by a click: WebKit shows no ring of its own on focus the page moves, so the page
        # draws one, and each Tab changes what the buttons look like.
        before_tab = self.pixels(app, "dialog-confirm-focused")
        app.wd.press(TAB)
        self.assertNotEqual(self.pixels(app, "dialog-cancel-focused"), before_tab)
        app.wd.press((SHIFT, TAB))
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
        ringed = self.pixels(app, "publish-after-escape")
        app.wd.execute("document.activeElement.blur()")
        self.assertNotEqual(self.pixels(app, "publish-unfocused"), ringed)

        # Enter on the focused "再改改" closes it; nothing is sent.
        open_dialog()
        app.wd.press(TAB, ENTER)
        wait_until(lambda: not page.wd.find_all(xpath=dialog), timeout=10, message="the dialog to close")
        self.assertEqual(state.publish_calls(), [])

        # Enter on the confirm button publishes, and not as a draft; focus goes to the progress
        # card (the button it came from is disabled while the batch runs).
        open_dialog()
        app.wd.press(ENTER)
        wait_until(lambda: app.wd.execute("return document.activeElement.getAttribute('aria-label')") == "本次进度",
                   timeout=30, message="focus on the progress card")
        page.wait_text("已完成", ".task-list", timeout=60)
        self.assertIn("发完了", page.text(".progress-now"))
        calls = state.publish_calls()
        self.assertEqual([c[0] for c in calls], ["zhihu"])
        self.assertNotIn("--draft", calls[0])

    @staticmethod
    def pixels(app, name):
        """The window as shown, once a button's ring has eased in."""
        time.sleep(0.4)
        with open(app.screenshot(name), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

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

    def test_schedules_typed_digit_by_digit(self):
        """The compose page's entry and the stale card's, in one start: a video post kept with a
        batch whose douyin schedule has since gone stale."""
        desk, state = self.new_desk("schedule", sites=("douyin",))
        video = os.path.join(desk.root, "clip.mp4")
        with open(video, "wb") as f:
            f.write(b"\0" * 64)
        now = int(time.time())
        post = {"kind": "video", "title": "定时的视频", "content": "", "images": [], "video": video, "topics": [],
                "draftOnly": False, "extras": {}}
        batch_id = str((now - 7200) * 1000)
        sent = {**post, "extras": {"douyin.schedule": str(now - 3600)}}
        with open(os.path.join(data_dir(desk), "compose.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "post": post, "selection": ["douyin"], "topicsText": "",
                       "handOver": {"id": batch_id, "draft": sent}, "files": [video]}, f, ensure_ascii=False)
        with open(os.path.join(data_dir(desk), "history.jsonl"), "w", encoding="utf-8") as f:
            f.write(json.dumps({"id": batch_id, "at": (now - 7000) * 1000, "from": "app", "kind": "video",
                                "title": "定时的视频", "results": [{"site": "douyin", "ok": False,
                                                               "message": "网络连不上", "link": ""}]},
                               ensure_ascii=False, separators=(",", ":")) + "\n")
        app, page = self.start(desk, state)
        page.go("发布内容")
        page.wait_text("原来定的发布时间已经不在", ".progress-card")

        def local(hours_ahead):
            """The local time that far ahead, to the minute: the digits to type and its seconds."""
            return app.wd.execute("""
                const d = new Date(Date.now() + arguments[0] * 3600e3);
                d.setSeconds(0, 0);
                const p = (n) => String(n).padStart(2, '0');
                return [`${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}${p(d.getHours())}${p(d.getMinutes())}`,
                        String(d.getTime() / 1000)];""", hours_ahead)

        def parts(entry):
            return "".join(app.wd.execute(
                "return Array.from(document.getElementById(arguments[0]).querySelectorAll('[data-part]'), (p) => p.textContent)",
                entry))

        def type_digits(entry, digits):
            page.wd.find(f"#{entry.replace('.', chr(92) + '.')} [data-part=year]").click()
            app.wd.press(*digits)

        # Into the empty entry, every digit in order.
        main = "extra-douyin.schedule"
        digits, _ = local(3)
        type_digits(main, digits)
        self.assertEqual(parts(main), digits)
        self.assertIn("将在", page.text(f"#field-douyin\\.schedule .schedule-state"))
        page.shot("schedule-typed")

        # The year typed again over it: the other parts stay, and the time is that typed.
        type_digits(main, digits[:2])
        self.assertEqual(parts(main), digits[:2] + digits[4:])
        self.assertIn("年份要打 4 位", page.text("#field-douyin\\.schedule .schedule-state"))
        app.wd.press(*digits[2:4])
        self.assertEqual(parts(main), digits)
        self.assertEqual(app.wd.execute("return document.activeElement.dataset.part"), "month")

        # The stale card's entry: its re-send goes out at the time typed there.
        fix = "resend-douyin.schedule"
        digits, seconds = local(5)
        type_digits(fix, digits)
        self.assertEqual(parts(fix), digits)
        page.shot("stale-retyped")
        # Below the fold of the page's scrolling column, which the driver does not scroll.
        resend = page.button("重发失败的 1 个")
        app.wd.execute("arguments[0].scrollIntoView({block: 'center'})", resend)
        resend.click()
        page.wait_text("已完成", ".task-list", timeout=60)
        calls = state.publish_calls()
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0][calls[0].index("--schedule") + 1], seconds)

    def test_location_entry_given_a_name_that_is_not_there(self):
        # GTK's location entry completes the common prefix of photo-1.png and photo-2.png, and
        # Enter then answers a name that no file has: refused, with a line naming it.
        desk, state = self.new_desk("location", sites=("weibo",), window_manager=True)
        folder = os.path.join(desk.root, "pictures")
        os.makedirs(folder)
        for name in ("photo-1.png", "photo-2.png"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"\x89PNG")
        app, page = self.start(desk, state)
        page.go("发布内容")
        env, x11 = desk.env, desk.x11()
        for typed, line in ((folder + "/photo-", "找不到 " + folder + "/photo-"), (folder + "/photo-1.png", None)):
            page.click("选择图片")
            chooser = x11.wait_window(name="选择文件", pid=app.pid, viewable=True, timeout=60)
            subprocess.run(["xdotool", "windowactivate", "--sync", str(chooser.id)], env=env, check=True, timeout=30)
            time.sleep(1)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], env=env, check=True, timeout=30)
            subprocess.run(["xdotool", "type", "--delay", "20", typed], env=env, check=True, timeout=60)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=env, check=True, timeout=30)
            wait_until(lambda: not x11.find(name="选择文件", pid=app.pid, viewable=True), timeout=30,
                       message="the chooser to close")
            if line is None:
                page.wait_text("已选 1 张：photo-1.png", ".compose-main")
                self.assertEqual(page.wd.find_all(css=".pick-error"), [])
            else:
                page.wait_text(line, ".pick-error")
                self.assertNotIn("已选", page.text(".compose-main"))
                page.shot("location-refused")


if __name__ == "__main__":
    unittest.main()
