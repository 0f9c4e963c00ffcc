"""The user's whole journey in the real window: first start and setup, the
dashboard, signing in, composing and publishing to two platforms, the history,
re-sending a failed site, and an AI assistant publishing through vrz."""

import json
import os
import subprocess
import time
import unittest

from harness import REPO_ROOT, E2ETestCase, webdriver
from harness.procs import wait_until
from journey_kit import (Page, ProvisionedClass, StandinState, compact, copy_data_folder, data_dir,
                         history_lines, no_network_env, read_text)

BUN_TARBALL = "/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz"
SETUP_STEPS = ("正在准备运行环境", "核心组件", "正在展开核心组件", "正在安装平台组件")
SKILL = os.path.join(REPO_ROOT, "resources", "skill", "vantaro", "SKILL.md")

# Records every step text and bar value the setup screen shows, from the first
# call on; each call hands back what was seen so far.
WATCH_SETUP = """
if (!window.__setupSeen) {
  window.__setupSeen = [];
  const note = () => {
    const step = document.querySelector('.setup-step');
    const bar = document.querySelector('.setup-bar');
    if (!step) return;
    const now = [step.textContent, bar ? bar.getAttribute('aria-valuenow') : null];
    const last = window.__setupSeen[window.__setupSeen.length - 1];
    if (!last || last[0] !== now[0] || last[1] !== now[1]) window.__setupSeen.push(now);
  };
  note();
  new MutationObserver(note).observe(document.body,
    {subtree: true, childList: true, characterData: true, attributes: true});
}
return window.__setupSeen;
"""

LAYOUT_METRICS = """
const box = (sel) => document.querySelector(sel).getBoundingClientRect();
const style = (sel) => getComputedStyle(document.querySelector(sel));
return {
  sider: box('.sider').width, topbar: box('.topbar').height,
  siderBg: style('.sider').backgroundColor, font: style('body').fontFamily,
  lang: document.documentElement.lang,
  cards: document.querySelectorAll('.stat-card').length,
  active: document.querySelector('.sider-item.is-active').textContent,
};
"""


def article_call(site, title, body, *options):
    return [site, "article", title, body, *options, "--execute", "-f", "json"]


class JourneyTest(ProvisionedClass, E2ETestCase):
    def start(self, desk, state):
        app = webdriver.launch(desk, self.vantaro_bin(), extra_env={**state.env, **no_network_env()})
        self.addCleanup(app.close)
        desk.x11().wait_window(pid=app.pid, viewable=True, timeout=60)
        app.wd.set_timeouts(script_ms=60000)
        return Page(app)

    def run_vrz(self, desk, state, *args):
        launcher = os.path.join(data_dir(desk), "runtime", "bin", "vrz")
        return subprocess.run([launcher, "publish", *args], env={**desk.env, **state.env},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    # First start: the setup screen, the dashboard, then an assistant publishes.
    def test_first_start_sets_up_then_an_assistant_publishes_through_vrz(self):
        # The first download fails; the retried one is slow enough to watch the bar fill.
        self.registry.fault(BUN_TARBALL, "slow", chunk=1 << 20, delay_ms=120)
        self.registry.fault(BUN_TARBALL, "status", code=503, times=1)
        self.addCleanup(self.registry.reset)
        desk = self.desktop()
        os.makedirs(os.path.join(desk.env["HOME"], ".claude"))
        state = StandinState(desk, {})
        self.assertFalse(os.path.exists(data_dir(desk)))
        page = self.start(desk, state)

        page.wait_text("发布组件没装上", ".setup-box", timeout=120)
        self.assertIn("503", page.text(".setup-error"))
        self.assertIn("试了几次都不行，加客服微信 vantaro-kefu，我们直接帮你装。", page.text(".setup-box"))
        page.shot("setup-failed")
        page.wd.execute(WATCH_SETUP)
        page.click("重试")

        wait_until(lambda: [s for s in page.wd.execute(WATCH_SETUP) if s[0] == "核心组件"
                            and s[1] is not None and 0 < int(s[1]) < 100],
                   timeout=120, message="the Bun download on the setup screen")
        page.shot("setup-screen")
        setup = page.text(".setup-box")
        for line in ("Vantaro", "一次写好，发到你所有平台账号", "首次使用要下载约 60MB 的发布组件",
                     "组件装在Vantaro自己的目录里，不改你电脑的任何环境",
                     "平台账号在你自己的浏览器里登录，密码不经过我们",
                     # The folders as this run's environment puts them.
                     f"数据和组件都在 {data_dir(desk)} 里，"
                     f"网页缓存在 {os.path.join(desk.env['XDG_CACHE_HOME'], 'cn.vantaro.desktop')}，"
                     f"开机启动项在 {os.path.join(desk.env['XDG_CONFIG_HOME'], 'autostart', 'vantaro.desktop')}（开启时才有）"
                     "：卸载软件后删掉这些就不留残留"):
            self.assertIn(line, setup)

        # Ends at the main layout, or at once on the failure view.
        wait_until(lambda: page.title() or "发布组件没装上" in page.text(), timeout=180,
                   message="the main layout after setup")
        seen = page.wd.execute(WATCH_SETUP)
        steps = [s[0] for s in seen]
        self.assertEqual(steps[0], "发布组件没装上", seen)
        self.assertNotIn("发布组件没装上", steps[1:], page.text())
        self.assertTrue(set(steps) & set(SETUP_STEPS), seen)
        download = [int(v) for step, v in seen if step == "核心组件" and v is not None]
        self.assertGreaterEqual(len(set(download)), 2, f"the bar did not move: {seen}")
        self.assertEqual(download, sorted(download), seen)

        self.assertEqual(page.title(), "工作台")
        page.wait_text("0 个账号在线", ".topbar")
        page.wait_text("三步开始用")
        metrics = page.wd.execute(LAYOUT_METRICS)
        self.assertEqual(metrics["sider"], 200, metrics)
        self.assertEqual(metrics["topbar"], 56, metrics)
        self.assertEqual(metrics["siderBg"], "rgb(0, 21, 41)", metrics)
        self.assertEqual(metrics["cards"], 4, metrics)
        self.assertEqual(metrics["lang"], "zh-CN", metrics)
        self.assertIn("工作台", metrics["active"])
        self.assertIn("Noto Sans CJK SC", metrics["font"])
        page.shot("dashboard-first-start")

        # The assistant is connected from the settings page.
        page.go("设置")
        page.click("一键接入")
        page.wait_text("已接入 Claude Code。")
        page.shot("settings")
        installed = os.path.join(desk.env["HOME"], ".claude", "skills", "vantaro", "SKILL.md")
        self.assertEqual(read_text(installed), read_text(SKILL))

        # It then publishes through the launcher provisioning wrote.
        state.update(lambda s: s.setdefault("sites", {}).update(
            zhihu={"logged_in": True, "identity": "知乎小号"}))
        refused = self.run_vrz(desk, state, "--kind", "article", "--site", "zhihu", "--body", "没有标题")
        self.assertEqual(refused.returncode, 2, refused)
        self.assertEqual(refused.stderr, "知乎还需要填：标题\n一个平台都没发。\n")
        self.assertEqual(state.publish_calls(), [])

        body = "# 远程办公一年\n\n" + "在家写代码，节奏自己定。" * 50 + "\n"
        body_file = desk.path("tmp", "remote.md")
        with open(body_file, "w", encoding="utf-8") as f:
            f.write(body)
        before = int(time.time() * 1000)
        run = self.run_vrz(desk, state, "--kind", "article", "--site", "zhihu,juejin",
                           "--title", "远程办公一年的体会", "--body-file", body_file, "--topics", "远程 效率")
        after = int(time.time() * 1000)
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(run.stdout, "[1/2] 知乎：已发布 https://example.com/zhihu/post/1\n"
                                     "[2/2] 掘金：失败，这个账号的登录已失效，请重新登录后再发\n"
                                     "成功 1/2\n")
        calls = state.publish_calls()
        self.assertEqual(len(calls), 2, calls)
        zhihu_file = calls[0][4]
        self.assertEqual(calls[0], ["zhihu", "article", "远程办公一年的体会", "--file", zhihu_file,
                                    "--execute", "-f", "json"])
        juejin_file = calls[1][6]
        self.assertEqual(calls[1], ["juejin", "article", "远程办公一年的体会", "--tags", "远程,效率",
                                    "--file", juejin_file, "--execute", "-f", "json"])
        self.assertEqual([p["body"] for p in state.posts()], [body])
        for run in state.runs():
            self.assertEqual((run["runtime"], run["env"]["BUN_INSTALL"]),
                             ("bun", os.path.join(data_dir(desk), "runtime", "prefix")))

        lines = history_lines(desk)
        self.assertEqual(len(lines), 1, lines)
        record = json.loads(lines[0])
        # The start time and random bits: two writers never share an id.
        started, bits = record["id"].split("-")
        self.assertTrue(before <= int(started) <= record["at"] <= after and len(bits) == 12, record)
        self.assertEqual(lines[0], compact({
            "id": record["id"], "at": record["at"], "from": "cli", "kind": "article", "title": "远程办公一年的体会",
            "results": [
                {"site": "zhihu", "ok": True, "message": "已发布", "link": "https://example.com/zhihu/post/1"},
                {"site": "juejin", "ok": False, "message": "这个账号的登录已失效，请重新登录后再发", "link": ""},
            ]}) + "\n")

        page.go("发布记录")
        page.wait_text("远程办公一年的体会", ".batch")
        head = page.text(".batch-head")
        for part in ("远程办公一年的体会", "长文章", "AI 发布", "成功 1/2"):
            self.assertIn(part, head)
        self.assertEqual(self.tasks(page, ".batch-tasks"), [
            ["知乎", "已完成", "查看"], ["掘金", "失败", "这个账号的登录已失效，请重新登录后再发"]])
        page.shot("history-ai")

    # Sign in, publish to two sites, the history, re-send a failed site.
    def test_sign_in_publish_to_two_sites_and_resend_the_failed_one(self):
        desk = self.desktop()
        copy_data_folder(os.path.join(self.template, "data"), data_dir(desk))
        state = StandinState(desk, {
            "sites": {"zhihu": {"logged_in": True, "identity": "知乎小号"},
                      "juejin": {"login": {"delay_ms": 4000, "identity": "掘金小王"}}},
            # Holds the first site of the first batch long enough to see the second one wait.
            "faults": [{"site": "juejin", "command": "article", "kind": "delay", "ms": 4000, "times": 1}],
        })
        page = self.start(desk, state)

        # Provisioned already: straight to the dashboard, Bun left as it was.
        wait_until(page.title, timeout=60, message="the main layout")
        self.assertEqual(page.title(), "工作台")
        page.wait_text("1 个账号在线", ".topbar")
        page.wait_text("还没发过内容。")
        self.assertEqual(self.figures(page), [["已登录账号", "1/ 15"], ["今日发布成功", "0"],
                                              ["今日失败", "0"], ["累计发布批次", "0"]])
        # The registry's port is shared, so ask the files, not its log.
        self.assertEqual(os.stat(os.path.join(data_dir(desk), "runtime", "bin", "bun")).st_ino,
                         os.stat(os.path.join(self.template, "data", "runtime", "bin", "bun")).st_ino)
        page.shot("dashboard")

        # -- sign in to juejin
        page.go("账号管理")
        wait_until(lambda: "知乎小号" in page.row_text("知乎"), timeout=30, message="zhihu's identity")
        self.assertIn("已登录", page.row_text("知乎"))
        self.assertIn("未登录", page.row_text("掘金"))
        page.click("登录", page.row("掘金"))
        page.button("请在浏览器中完成登录…", page.row("掘金"))
        page.shot("accounts-signing-in")
        wait_until(lambda: "掘金小王" in page.row_text("掘金"), timeout=60, message="juejin signed in")
        row = page.row_text("掘金")
        self.assertIn("已登录", row)
        self.assertIn("检测登录", row)
        page.wait_text("2 个账号在线", ".topbar")
        self.assertIn("已登录 2 个", page.text(".card-desc"))
        page.shot("accounts")
        page.click("检测登录", page.row("知乎"))
        full_read = ["auth", "status", "--site", "zhihu", "--full", "-f", "json"]
        wait_until(lambda: full_read in state.calls(), timeout=30, message="zhihu's full state read")
        page.button("检测登录", page.row("知乎"))
        self.assertIn("知乎小号", page.row_text("知乎"))
        # Besides status reads of all platforms: the sign-in read juejin's state, then logged in.
        reads = ["auth", "status", "-f", "json"]
        account_calls = [a for a in state.calls() if a != reads]
        self.assertEqual(account_calls, [["auth", "status", "--site", "juejin", "-f", "json"],
                                         ["juejin", "login", "--window", "foreground", "-f", "json"],
                                         full_read])

        # -- compose an article for juejin, then zhihu
        title, body = "写给新人的 Git 笔记", "## 分支\n先建分支再改代码。\n- 小步提交"
        page.go("发布内容")
        page.click("长文章", exact=False)
        page.type_into("#compose-title", title)
        page.type_into("#compose-content", body)
        page.type_into("#compose-topics", "#效率，工具")
        self.assertIn("请至少选择一个要发布的账号", page.text(".publish-bar"))
        self.assertFalse(page.enabled("发布到 0 个账号"))
        page.wd.find(xpath=page.target("掘金") + "//input").click()
        page.wd.find(xpath=page.target("知乎") + "//input").click()
        self.assertTrue(page.enabled("发布到 2 个账号"))
        page.shot("compose-filled")

        page.click("发布到 2 个账号")
        page.wd.wait_for(".modal")
        self.assertEqual(page.text(".modal-text"), "这条内容会立刻发到下面 2 个账号，发出去无法撤回。")
        self.assertEqual(page.text(".modal-quote"), title)
        self.assertEqual(page.texts(".modal .chip"), ["掘金", "知乎"])
        page.shot("confirm-dialog")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")
        wait_until(lambda: not page.wd.find_all(".modal"), timeout=10, message="the dialog to close")
        page.wd.wait_for(".task-list .task", timeout=10)

        first_juejin = article_call("juejin", title, body, "--tags", "效率,工具")
        first_zhihu = article_call("zhihu", title, body)
        # Sites go one at a time: zhihu waits while juejin runs.
        wait_until(lambda: state.publish_calls() == [first_juejin], timeout=30, message="juejin's run")
        self.assertEqual(self.tasks(page), [["掘金", "发布中…"], ["知乎", "排队中"]])
        self.assertIn("正在发布，已完成 0/2", page.text(".publish-bar"))
        self.assertFalse(page.enabled("发布中…"))
        page.shot("progress")
        self.wait_batch_done(page, 2)
        self.assertEqual(state.publish_calls(), [first_juejin, first_zhihu])
        for run in state.runs()[-2:]:
            self.assertEqual((run["runtime"], run["env"]["OPENCLI_WINDOW"], run["env"]["CORVELLE_SITE_SESSION"],
                              run["env"]["BUN_INSTALL"]),
                             ("bun", "background", "persistent", os.path.join(data_dir(desk), "runtime", "prefix")))
        self.assertEqual([(p["site"], p["title"], p["body"]) for p in state.posts()],
                         [("juejin", title, body), ("zhihu", title, body)])
        self.assertEqual(self.tasks(page), [["掘金", "已完成"], ["知乎", "已完成"]])
        page.shot("progress-done")

        wait_until(lambda: len(history_lines(desk)) == 1, timeout=30, message="the batch's history line")
        first = self.assert_history_line(history_lines(desk)[0], "app", title, [
            ("juejin", True, "已发布", "https://example.com/juejin/post/1"),
            ("zhihu", True, "已发布", "https://example.com/zhihu/post/2")])

        page.go("发布记录")
        page.wait_text(title, ".batch")
        head = page.text(".batch-head")
        for part in (title, "长文章", "成功 2/2"):
            self.assertIn(part, head)
        self.assertNotIn("AI 发布", head)
        self.assertEqual(len(page.wd.find_all(xpath="//div[contains(@class,'batch-tasks')]//button[.='查看']")), 2)
        page.shot("history")

        # -- a batch in which zhihu fails once, then the re-send of zhihu alone
        state.update(lambda s: s.update(faults=[
            {"site": "zhihu", "command": "article", "kind": "exit", "code": 1,
             "stderr": "Error: rate limit: too many articles today\n", "times": 1}]))
        # Longer than 500 code units: the body goes to the CLI through a file the client writes.
        title2, body2 = "第二篇：代码评审", "评审看意图，不看格式。\n" + "先读测试，再读实现。" * 50
        page.go("发布内容")
        # The post and its sites waited on the page while the user looked at the history.
        self.assertEqual(page.wd.find("#compose-title").prop("value"), title)
        self.assertEqual(page.wd.find("#compose-topics").prop("value"), "#效率，工具")
        self.assertTrue(page.wd.find(xpath=page.target("掘金") + "//input").prop("checked"))
        self.assertEqual(self.tasks(page), [["掘金", "已完成"], ["知乎", "已完成"]])
        page.clear_field("#compose-title")
        page.clear_field("#compose-content")
        page.clear_field("#compose-topics")
        page.click("取消全选")
        page.type_into("#compose-title", title2)
        page.type_into("#compose-content", body2)
        page.wd.find(xpath=page.target("知乎") + "//input").click()
        page.wd.find(xpath=page.target("掘金") + "//input").click()
        page.click("发布到 2 个账号")
        page.click("确认发布", "//div[contains(@class,'modal-foot')]")
        self.wait_batch_done(page, 2)
        self.assertEqual(self.tasks(page), [["知乎", "失败", "平台提示操作过于频繁，先歇一会儿再发"],
                                            ["掘金", "已完成"]])
        calls = state.publish_calls()
        self.assertEqual(calls[:2], [first_juejin, first_zhihu])
        second_zhihu, second_juejin = calls[2:]
        self.assertEqual(second_zhihu, self.body_file_call("zhihu", title2, second_zhihu, body2, desk))
        self.assertEqual(second_juejin, self.body_file_call("juejin", title2, second_juejin, body2, desk))
        self.assertNotEqual(second_zhihu[4], second_juejin[4])
        page.shot("progress-failed")

        page.click("重发失败的 1 个")
        wait_until(lambda: self.tasks(page) == [["知乎", "已完成"]],
                   timeout=60, message="the re-sent zhihu to finish")
        self.wait_batch_done(page, 1)
        calls = state.publish_calls()
        self.assertEqual(calls[:4], [first_juejin, first_zhihu, second_zhihu, second_juejin])
        self.assertEqual(calls[4:], [self.body_file_call("zhihu", title2, calls[4], body2, desk)])
        self.assertEqual([p["body"] for p in state.posts()], [body, body, body2, body2])
        self.assertEqual(page.wd.find_all(xpath="//button[contains(., '失败的')]"), [])

        wait_until(lambda: len(history_lines(desk)) == 3, timeout=30, message="three history lines")
        lines = history_lines(desk)
        self.assertEqual(lines[0], first)
        self.assert_history_line(lines[1], "app", title2, [
            ("zhihu", False, "平台提示操作过于频繁，先歇一会儿再发", ""),
            ("juejin", True, "已发布", "https://example.com/juejin/post/3")])
        self.assert_history_line(lines[2], "app", title2, [
            ("zhihu", True, "已发布", "https://example.com/zhihu/post/4")])

        page.go("发布记录")
        wait_until(lambda: len(page.wd.find_all(".batch")) == 3, timeout=30, message="three batches")
        heads = page.texts(".batch-head")
        self.assertIn("成功 1/1", heads[0])
        self.assertIn("成功 1/2", heads[1])
        self.assertIn("成功 2/2", heads[2])
        page.shot("history-after-resend")

        page.go("工作台")
        self.assertEqual(self.figures(page), [["已登录账号", "2/ 15"], ["今日发布成功", "4"], ["今日失败", "1"],
                                   ["累计发布批次", "3"]])
        self.assertIn("is-danger", page.wd.find_all(".stat-value")[2].attribute("class"))
        self.assertEqual(len(page.wd.find_all(".recent-table tbody tr")), 3)
        page.shot("dashboard-after")

        page.go("发布记录")
        page.click("清空记录")
        page.wait_text("还没有发布记录。")
        self.assertEqual(history_lines(desk), [])
        page.go("工作台")
        self.assertEqual(self.figures(page)[3], ["累计发布批次", "0"])

    @staticmethod
    def figures(page):
        return [[label, value] for label, value in zip(page.texts(".stat-label"), page.texts(".stat-value"))]

    @staticmethod
    def tasks(page, within=".task-list"):
        """Each task row of the progress card (or a history batch) as its cells' texts."""
        return page.wd.execute("return Array.from(document.querySelectorAll(arguments[0] + ' .task'))"
                               ".map(t => Array.from(t.children).map(c => c.textContent));", within)

    @classmethod
    def wait_batch_done(cls, page, sites):
        wait_until(lambda: len(cls.tasks(page)) == sites
                   and not page.wd.find_all(".task-list .task-running, .task-list .task-waiting")
                   and "正在发布" not in page.text(".publish-bar"), timeout=90, message="the batch to end")

    def body_file_call(self, site, title, call, body, desk):
        """The vector with the body in a file: the client's temp file, holding the body as typed."""
        path = call[4] if len(call) > 4 else ""
        # The running program's own folder inside the user's private temporary folder.
        own = os.path.dirname(path)
        folder = os.path.dirname(own)
        self.assertIn(os.path.dirname(folder), (desk.env["XDG_RUNTIME_DIR"], desk.env["TMPDIR"]), path)
        self.assertRegex(os.path.basename(folder), r"^vantaro(-\d+)?$")
        self.assertRegex(os.path.basename(own), r"^run-\d+-\d+$")
        for private in (folder, own):
            self.assertEqual(os.stat(private).st_mode & 0o777, 0o700)
        self.assertRegex(os.path.basename(path), r"^body-\d+\.md$")
        self.assertEqual(read_text(path), body)
        return [site, "article", title, "--file", path, "--execute", "-f", "json"]

    def assert_history_line(self, line, origin, title, results):
        record = json.loads(line)
        started, _, bits = record["id"].partition("-")
        self.assertTrue(started.isdigit() and int(started) <= record["at"] and len(bits) == 12, record)
        self.assertEqual(line, compact({
            "id": record["id"], "at": record["at"], "from": origin, "kind": "article", "title": title,
            "results": [{"site": s, "ok": ok, "message": m, "link": link} for s, ok, m, link in results],
        }) + "\n")
        return line


if __name__ == "__main__":
    unittest.main()
