"""Every page in the real window at the default size and at the minimum size:
no visible text is cut off where no ellipsis is meant, nothing reaches past the
window's right edge. A screenshot of each page stays as an artefact."""

import os
import time
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import wait_until
from journey_kit import Page, ProvisionedClass, StandinState, compact, copy_data_folder, data_dir, no_network_env

SIZES = ((1180, 760), (960, 640))

# Every visible element whose own text does not fit its box (unless it is meant to end in an
# ellipsis or to scroll), and every element reaching past the window's right edge.
FAULTS = """
const W = document.documentElement.clientWidth;
const faults = [];
const name = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string'
  ? '.' + el.className.trim().split(/\\s+/).join('.') : '') + ' "' + (el.textContent || '').trim().slice(0, 40) + '"';
for (const el of document.querySelectorAll('#root *')) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  const cs = getComputedStyle(el);
  if (cs.visibility !== 'visible') continue;
  if (r.right > W + 0.5) faults.push('past the right edge (' + Math.round(r.right) + ' > ' + W + '): ' + name(el));
  const ownText = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
  if (!ownText || cs.display === 'inline' || ['INPUT', 'TEXTAREA', 'SELECT', 'OPTION'].includes(el.tagName)) continue;
  if (cs.textOverflow === 'ellipsis' || ['auto', 'scroll'].includes(cs.overflowX)) continue;
  if (el.scrollWidth > el.clientWidth + 1) faults.push('too wide (' + el.scrollWidth + ' > ' + el.clientWidth + '): ' + name(el));
  if (el.scrollHeight > el.clientHeight + 1 && !['auto', 'scroll'].includes(cs.overflowY))
    faults.push('too tall (' + el.scrollHeight + ' > ' + el.clientHeight + '): ' + name(el));
}
return faults;
"""

# Where the compose page's two buttons are, to the pixel.
BUTTONS = """
return Array.from(document.querySelectorAll('.publish-bar > .btn')).map((b) => {
  const r = b.getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
});
"""

# Each element of the selector that is not wholly inside the window and inside every box that
# clips it: one that could only be seen by scrolling.
IN_VIEW = """
const out = [];
for (const el of document.querySelectorAll(arguments[0])) {
  let r = el.getBoundingClientRect();
  let box = {top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth};
  for (let p = el.parentElement; p; p = p.parentElement) {
    const cs = getComputedStyle(p);
    if (cs.overflowY !== 'visible' || cs.overflowX !== 'visible') {
      const q = p.getBoundingClientRect();
      box = {top: Math.max(box.top, q.top), left: Math.max(box.left, q.left),
             bottom: Math.min(box.bottom, q.bottom), right: Math.min(box.right, q.right)};
    }
  }
  if (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.left < box.left - 0.5 || r.right > box.right + 0.5)
    out.push((el.textContent || '').trim().slice(0, 30) + ' at ' + Math.round(r.top) + '..' + Math.round(r.bottom)
             + ' outside ' + Math.round(box.top) + '..' + Math.round(box.bottom));
}
return out;
"""

# A list box (the sites, the progress rows): when it holds more than it shows, a scrollbar that
# takes room of its own is drawn (not one that appears under the pointer only), and nothing in
# it reaches under that scrollbar.
SCROLL_BOX = """
const faults = [];
for (const list of document.querySelectorAll(arguments[0])) {
  if (list.scrollHeight <= list.clientHeight) continue;
  if (list.offsetWidth - list.clientWidth < 6)
    faults.push(arguments[0] + ': no visible scrollbar (' + (list.offsetWidth - list.clientWidth) + 'px)');
  const inner = list.getBoundingClientRect().left + list.clientLeft + list.clientWidth;
  for (const el of list.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.right > inner + 0.5)
      faults.push(arguments[0] + ': under the scrollbar: ' + (el.textContent || '').trim().slice(0, 20));
  }
}
return faults;
"""

LONG_REASON = ("Error: upload failed: the image server answered 502 Bad Gateway three times in a row, "
               "try a smaller image or another network")


def record(at, origin, kind, title, results):
    rec = {"id": str(at or 1), "at": at, "from": origin, "kind": kind, "title": title,
           "results": [{"site": s, "ok": ok, "message": m, "link": link} for s, ok, m, link in results]}
    if at is None:
        del rec["at"]
    return compact(rec) + "\n"


class LayoutTest(ProvisionedClass, E2ETestCase):
    def test_default_size(self):
        self.walk(*SIZES[0])

    def test_minimum_size(self):
        self.walk(*SIZES[1])

    def walk(self, width, height):
        desk = self.desktop()
        copy_data_folder(os.path.join(self.template, "data"), data_dir(desk))
        now = int(time.time() * 1000)
        with open(os.path.join(data_dir(desk), "history.jsonl"), "w", encoding="utf-8") as f:
            f.write(record(None, "app", "video", "没有时间的一条", [("bilibili", True, "已发布", "")]))
            f.write(record(now - 7_200_000, "app", "article", "写给新人的 Git 笔记：分支、提交和评审的三个习惯",
                           [("zhihu", True, "已发布", "https://example.com/zhihu/post/1"),
                            ("juejin", False, "这个账号的登录已失效，请重新登录后再发", "")]))
            f.write(record(now - 3_600_000, "cli", "note", "周末咖啡探店",
                           [("xiaohongshu", True, "已发布", "https://example.com/xiaohongshu/post/2"),
                            ("weibo", False, "这个平台没发出去：" + LONG_REASON, "")]))
        state = StandinState(desk, {
            "sites": {"zhihu": {"logged_in": True, "identity": "知乎小号·一个很长很长的昵称用来看省略"},
                      "xiaohongshu": {"logged_in": True, "identity": "小红薯"},
                      "weibo": {"logged_in": True, "identity": "微博号"},
                      "douyin": {"logged_in": True, "identity": "抖音号"},
                      "juejin": {"login": {"delay_ms": 600000, "identity": "掘金小王"}}},
            "faults": [{"site": "xiaohongshu", "command": "publish", "kind": "exit", "code": 1,
                        "stderr": LONG_REASON + "\n"},
                       # Long enough to look at the page while the batch runs.
                       {"site": "weibo", "command": "publish", "kind": "delay", "delay_ms": 4000}],
        })
        app = webdriver.launch(desk, self.vantaro_bin(), extra_env={**state.env, **no_network_env()})
        self.addCleanup(app.close)
        window = desk.x11().wait_window(pid=app.pid, viewable=True, timeout=60)
        app.wd.set_timeouts(script_ms=60000)
        page = Page(app)
        self.resize(desk, app, window, width, height)
        wait_until(page.title, timeout=60, message="the main layout")
        page.wait_text("4 个账号在线", ".topbar")
        tag = f"{width}x{height}"
        faults = {}

        def check(name):
            page.shot(f"{name}-{tag}")
            found = page.wd.execute(FAULTS)
            if found:
                faults[name] = found

        page.wait_text("周末咖啡探店", ".recent-table")
        check("dashboard")

        page.go("账号管理")
        # The identity is long on purpose: it keeps to one line, cut with an ellipsis, and shows
        # in full on hover. (WebDriver's visible text leaves out a clipped cell: read its text.)
        identity = "知乎小号·一个很长很长的昵称用来看省略"
        cell = page.row("知乎") + "//td[contains(@class, 'identity-cell')]"
        wait_until(lambda: page.wd.find(xpath=cell).prop("textContent") == identity, timeout=30,
                   message="zhihu's identity")
        self.assertEqual(page.wd.find(xpath=cell).attribute("title"), identity)
        self.assertEqual(page.wd.execute(
            "const c = arguments[0]; return [c.scrollWidth > c.clientWidth, getComputedStyle(c).textOverflow]",
            page.wd.find(xpath=cell)), [True, "ellipsis"])
        # As tall as a row with a short identity: one line.
        self.assertEqual(*(page.wd.find(xpath=page.row(site)).prop("offsetHeight") for site in ("知乎", "抖音")))
        page.click("登录", page.row("掘金"))
        signing = page.button("请在浏览器中完成登录…", page.row("掘金"))
        page.wd.execute("arguments[0].scrollIntoView({block: 'center'})", signing)
        check("accounts-signing-in")
        # Every category's table has the same columns, "打开主页" lines up on signed-in and
        # signed-out rows, and the sign-in label keeps to one line.
        columns = page.wd.execute("return Array.from(document.querySelectorAll('.accounts-table tr:first-child'))"
                                  ".map(r => Array.from(r.cells).map(c => Math.round(c.getBoundingClientRect().left)))")
        self.assertEqual(len(set(map(tuple, columns))), 1, columns)
        signing = page.wd.find(xpath=page.row("掘金") + "//button[contains(., '请在浏览器中完成登录')]")
        self.assertLess(signing.prop("offsetHeight"), 30)
        # A row signing in keeps "打开主页" where a signed-in and a signed-out row have it,
        # and no row's actions reach past their cell.
        self.assertEqual(self.action_lefts(page, "知乎"), self.action_lefts(page, "今日头条"))
        self.assertEqual(self.action_lefts(page, "掘金"), self.action_lefts(page, "知乎"))
        outside = page.wd.execute(
            "return Array.from(document.querySelectorAll('.accounts-table .row-actions')).filter(a => {"
            " const td = a.closest('td'); const r = td.getBoundingClientRect();"
            " return a.getBoundingClientRect().right > r.right - parseFloat(getComputedStyle(td).paddingRight) + 0.5;"
            "}).map(a => a.closest('tr').cells[0].textContent)")
        self.assertEqual(outside, [])

        # A note batch in which one site fails with a long reason.
        page.go("发布内容")
        page.type_into("#compose-title", "周末咖啡探店")
        page.type_into("#compose-content", "这家店的手冲很稳。")
        page.wd.find(xpath=page.target("小红书") + "//input").click()
        page.wd.find(xpath=page.target("微博") + "//input").click()
        check("compose-note-filled")
        buttons = page.wd.execute(BUTTONS)
        page.click("发布到 2 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")
        wait_until(lambda: page.wd.find_all(".task-list .task-running"), timeout=60, message="weibo running")
        page.shot(f"compose-note-running-{width}x{height}")
        # The buttons stay under the pointer while publishing, and the progress is in view:
        # every row at the default size; at the minimum size the list may scroll in its box.
        self.assertEqual(page.wd.execute(BUTTONS), buttons)
        progress = ".task-list .task" if (width, height) == SIZES[0] else ".task-list"
        self.assertEqual(page.wd.execute(IN_VIEW, progress), [])
        self.assertEqual(page.wd.execute(SCROLL_BOX, ".task-list"), [])
        wait_until(lambda: page.wd.find_all(".task-list .task-failed")
                   and not page.wd.find_all(".task-list .task-running, .task-list .task-waiting"),
                   timeout=90, message="the batch to end with a failure")
        page.button("重发失败的 1 个")
        # Two lines of it beside the post, all of it on hover.
        self.assertIn(LONG_REASON, page.wd.find(".task-list .task-msg").attribute("title"))
        check("compose-note-failed")
        self.assertEqual(page.wd.execute(IN_VIEW, progress + ", .resend"), [])
        self.assertEqual(page.wd.execute(SCROLL_BOX, ".task-list"), [])

        for kind in ("长文章", "视频"):
            page.click(kind, exact=False)
            page.wait_text("图文笔记", ".card .progress-kind")
            if kind == "视频":
                page.wd.find(xpath=page.target("抖音") + "//input").click()
                page.wait_text("抖音还需要填", ".publish-bar")
                page.click("去填写")
                wait_until(lambda: page.wd.execute(
                    "const r = document.getElementById('field-douyin.schedule').getBoundingClientRect();"
                    " return r.top >= 0 && r.bottom <= window.innerHeight;"),
                    timeout=10, message="the schedule field in view")
            check(f"compose-{'article' if kind == '长文章' else 'video'}")
            # More sites than the box holds: a scrollbar says so, and no row runs under it; the
            # progress of the last batch and its re-send button stay in view beside them.
            self.assertEqual(page.wd.execute(SCROLL_BOX, ".target-list, .task-list"), [])
            self.assertEqual(page.wd.execute(IN_VIEW, progress + ", .resend, .target-list"), [])

        page.go("发布记录")
        wait_until(lambda: len(page.wd.find_all(".batch")) == 4, timeout=30, message="four batches")
        check("history")
        heights = page.wd.execute("return Array.from(document.querySelectorAll('.batch-tasks .task'))"
                                  ".filter(t => !t.querySelector('.task-msg')).map(t => t.clientHeight)")
        self.assertEqual(len(set(heights)), 1, heights)
        times = page.wd.execute("return Array.from(document.querySelectorAll('.batch-time'))"
                                ".filter(t => t.textContent).map(t => Math.round(t.getBoundingClientRect().right))")
        self.assertEqual(len(set(times)), 1, times)

        page.go("设置")
        check("settings")
        self.assertEqual(faults, {})

    @staticmethod
    def action_lefts(page, site):
        return page.wd.execute(
            "return Array.from(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
            ".querySelectorAll('.row-actions .btn')).map(b => Math.round(b.getBoundingClientRect().left))",
            page.row(site))

    @staticmethod
    def resize(desk, app, window, width, height):
        """Sets the window's inner size as a user would by dragging its edge."""
        x11 = desk.x11()
        win = x11.d.create_resource_object("window", window.id)
        win.configure(width=width, height=height)
        x11.d.flush()
        wait_until(lambda: app.wd.execute("return [window.innerWidth, window.innerHeight]") == [width, height],
                   timeout=30, message=f"the window at {width}x{height}")


if __name__ == "__main__":
    unittest.main()
