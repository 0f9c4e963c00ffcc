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


# The CMake build puts the program at the top of its build folder.
DEFAULT_BINS = ("build/src/vantaro", "build/vantaro")


def vantaro_bin():
    """Absolute path of the program under test: VANTARO_BIN (relative to the
    repo root), else the first of DEFAULT_BINS that exists."""
    path = os.environ.get("VANTARO_BIN")
    if not path:
        found = [p for p in DEFAULT_BINS if os.access(os.path.join(REPO_ROOT, p), os.X_OK)]
        path = (found or DEFAULT_BINS)[0]
    return os.path.abspath(os.path.join(REPO_ROOT, path))


class E2ETestCase(unittest.TestCase):
    def desktop(self, tag=None, **options):
        """A fresh Desktop named after this test (and tag), torn down after it."""
        name = self.id().removeprefix("__main__.") + (f"-{tag}" if tag else "")
        desk = Desktop(name, **options)
        # Cleanups run last in, first out: the check comes after every program has ended.
        self.addCleanup(self._no_sanitizer_reports, desk)
        self.addCleanup(desk.close)
        desk.start()
        return desk

    def vantaro_bin(self):
        path = vantaro_bin()
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            self.skipTest(f"no Vantaro binary at {path} (build it or set VANTARO_BIN)")
        return path

    def _no_sanitizer_reports(self, desk):
        reports = desk.sanitizer_reports()
        if reports:
            text = "\n".join(f"--- {name}\n{body[:20000]}" for name, body in reports)
            self.fail(f"a sanitizer reported an error:\n{text}")
