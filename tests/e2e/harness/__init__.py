"""End-to-end harness: the real program under Xvfb, driven through
WebKitWebDriver, its tray over D-Bus and its windows over X11.

    class MyTest(harness.E2ETestCase):
        def test_x(self):
            desk = self.desktop()
            app = webdriver.launch(desk, self.vantaro_bin())
"""

import os
import unittest

from .display import Desktop

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SAMPLE_APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_app.py")


def vantaro_bin():
    """Absolute path of the program under test (VANTARO_BIN, default build/src/vantaro)."""
    path = os.environ.get("VANTARO_BIN") or os.path.join(REPO_ROOT, "build", "src", "vantaro")
    return os.path.abspath(os.path.join(REPO_ROOT, path))


class E2ETestCase(unittest.TestCase):
    def desktop(self, tag=None, **options):
        """A fresh Desktop named after this test (and tag), torn down after it."""
        name = self.id().removeprefix("__main__.") + (f"-{tag}" if tag else "")
        desk = Desktop(name, **options)
        self.addCleanup(desk.close)
        desk.start()
        return desk

    def vantaro_bin(self):
        path = vantaro_bin()
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            self.skipTest(f"no Vantaro binary at {path} (build it or set VANTARO_BIN)")
        return path
