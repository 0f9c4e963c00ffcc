"""Start-up of the real program: window, built-in page, hidden start."""

import unittest

from harness import E2ETestCase, webdriver
from harness.procs import wait_until

ROOT_RENDERED = ("return document.readyState === 'complete' && "
                 "!!document.getElementById('root') && document.getElementById('root').children.length > 0")


def wait_rendered(app, timeout=60):
    wait_until(lambda: app.wd.execute(ROOT_RENDERED), timeout=timeout,
               message="page loaded and #root rendered")


class StartupTest(E2ETestCase):
    def test_window_appears_and_built_in_page_renders(self):
        binary = self.vantaro_bin()
        desk = self.desktop()
        app = webdriver.launch(desk, binary)
        self.addCleanup(app.close)

        window = desk.x11().wait_window(pid=app.pid, viewable=True, timeout=60)
        wait_rendered(app)
        self.assertEqual(app.wd.execute("return document.title"), "Vantaro")
        src = app.wd.execute("return document.querySelector('script[type=module]').src")
        self.assertTrue(src.startswith("app://localhost/assets/index-"), src)
        self.assertTrue(src.endswith(".js"), src)

        app.screenshot("page")
        desk.screenshot("screen")
        desk.screenshot("window", window.id)

    def test_hidden_start_loads_page_without_a_window(self):
        binary = self.vantaro_bin()
        desk = self.desktop()
        # Attach mode: the program starts exactly as autostart would start it.
        app = webdriver.attach(desk, binary, ["--hidden"])
        self.addCleanup(app.close)

        wait_rendered(app)
        self.assertEqual(desk.x11().find(pid=app.pid, viewable=True), [],
                         [str(w) for w in desk.x11().windows()])
        self.assertTrue(app.alive())


if __name__ == "__main__":
    unittest.main()
