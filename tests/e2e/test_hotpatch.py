"""UI packages end to end: a package made by vantaro_ui_package, served on loopback,
installed from the page, entered, remembered across a restart and cleared.

The program must be built with the test-only key:
  cmake ... -DVANTARO_HOTPATCH_PUBKEY=$(cat tests/fixtures/ui-package/TEST-ONLY-ed25519.key.pub)
"""

import http.server
import json
import os
import subprocess
import tempfile
import threading
import unittest

import harness
from harness import REPO_ROOT, E2ETestCase, webdriver
from harness.procs import wait_until

FIXTURES = os.path.join(REPO_ROOT, "tests", "fixtures", "ui-package")
FIXTURE_KEY = os.path.join(FIXTURES, "TEST-ONLY-ed25519.key")
SAMPLE = os.path.join(FIXTURES, "sample")
HOT_URL = "hot://localhost/index.html"
SAMPLE_TITLE = "Vantaro 热更测试包"

# Calls a native command from the page; resolves to {"ok": bool, "value"|"error": ...}.
CALL = """
const [cmd, args] = arguments;
return window.__VANTARO_IPC__.invoke(cmd, args).then(
  (value) => ({ok: true, value: value === undefined ? null : value}),
  (error) => ({ok: false, error: String(error)}));
"""


def tool_bin():
    # The build puts the tool beside the program.
    path = os.environ.get("VANTARO_UI_PACKAGE_BIN")
    if not path:
        return os.path.join(os.path.dirname(harness.vantaro_bin()), "vantaro_ui_package")
    return os.path.abspath(os.path.join(REPO_ROOT, path))


class PackageServer:
    """Serves .archive at /ui.tar.gz on 127.0.0.1 and records the requests."""

    def __init__(self):
        self.requests = []
        self.archive = b""
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 - the stdlib's name
                owner.requests.append((self.path, self.headers.get("User-Agent")))
                if self.path != "/ui.tar.gz":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/gzip")
                self.send_header("Content-Length", str(len(owner.archive)))
                self.end_headers()
                self.wfile.write(owner.archive)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def make_package(url):
    """The sample UI package signed with the fixture key, to be served at url: (manifest, archive bytes)."""
    tool = tool_bin()
    with tempfile.TemporaryDirectory(prefix="vantaro-e2e-pkg-") as work:
        out = os.path.join(work, "ui.tar.gz")
        done = subprocess.run([tool, "pack", "--src", SAMPLE, "--version", "0.2.0", "--min-native", "0.1.0",
                               "--key", FIXTURE_KEY, "--out", out, "--url", url],
                              capture_output=True, text=True, timeout=60, check=False)
        if done.returncode != 0:
            raise AssertionError(f"vantaro_ui_package pack failed: {done.stderr}")
        with open(out, "rb") as f:
            return json.loads(done.stdout), f.read()


def wait_page(app, url_prefix, title, timeout=60):
    def there():
        try:
            return (app.wd.execute("return document.readyState") == "complete"
                    and app.wd.current_url().startswith(url_prefix)
                    and app.wd.execute("return document.title") == title)
        except webdriver.WebDriverError:
            return False  # between two documents
    wait_until(there, timeout=timeout, message=f"{title!r} at {url_prefix}")


def require_packages(test, binary):
    """Skips test unless the tool is built and binary carries the fixture key."""
    if not os.access(tool_bin(), os.X_OK):
        test.skipTest(f"no vantaro_ui_package at {tool_bin()} (build it or set VANTARO_UI_PACKAGE_BIN)")
    with open(FIXTURE_KEY + ".pub", encoding="ascii") as f:
        pub = f.read().strip()
    with open(binary, "rb") as f:
        built_in = pub.encode() in f.read()
    if not built_in:
        test.skipTest("the program was not built with the test-only key: configure with "
                      f"-DVANTARO_HOTPATCH_PUBKEY={pub}")


class HotpatchTest(E2ETestCase):
    def call(self, app, cmd, args=None):
        return app.wd.execute(CALL, cmd, args or {}, timeout=120)

    def test_install_enter_restart_and_clear(self):
        binary = self.vantaro_bin()
        require_packages(self, binary)

        server = PackageServer()
        self.addCleanup(server.close)
        manifest, server.archive = make_package(server.url("/ui.tar.gz"))

        desk = self.desktop()
        app = webdriver.launch(desk, binary)
        self.addCleanup(app.close)
        wait_page(app, "app://localhost/", "Vantaro")

        first = self.call(app, "apply_hotpatch", {"manifest": manifest})
        self.assertEqual(first, {"ok": True, "value": True})
        second = self.call(app, "apply_hotpatch", {"manifest": manifest})
        self.assertEqual(second, {"ok": True, "value": False})
        self.assertEqual(server.requests, [("/ui.tar.gz", "corvelle-desktop")])
        self.assertEqual(self.call(app, "hotpatch_status"),
                         {"ok": True, "value": {"activeVersion": "0.2.0", "nativeVersion": "0.1.0"}})
        self.assertEqual(app.wd.current_url().split("/")[0], "app:", "installing does not navigate")

        self.assertEqual(self.call(app, "enter_hot_ui"), {"ok": True, "value": None})
        wait_page(app, HOT_URL, SAMPLE_TITLE)
        # The package's own script asked hotpatch_status of the native side.
        wait_until(lambda: app.wd.execute("return document.getElementById('status').textContent")
                   == '{"activeVersion":"0.2.0","nativeVersion":"0.1.0"}',
                   timeout=30, message="the hot page's native call")
        color = app.wd.execute("return getComputedStyle(document.getElementById('title')).color")
        self.assertEqual(color, "rgb(0, 170, 102)", "the package's style sheet is served too")
        app.screenshot("hot-ui")

        self.assertEqual(self.call(app, "export_webstate", {"data": '{"page":"compose"}'}),
                         {"ok": True, "value": None})
        app.close()

        # A saved page state opens the hot origin at start-up.
        again = webdriver.launch(desk, binary)
        self.addCleanup(again.close)
        wait_page(again, HOT_URL, SAMPLE_TITLE)
        self.assertEqual(self.call(again, "import_webstate"), {"ok": True, "value": '{"page":"compose"}'})

        self.assertEqual(self.call(again, "clear_hotpatch"), {"ok": True, "value": None})
        again.wd.execute("location.reload()")
        wait_page(again, "hot://localhost/", "Vantaro")
        src = again.wd.execute("return document.querySelector('script[type=module]').src")
        self.assertTrue(src.startswith("hot://localhost/assets/index-"), src)
        self.assertEqual(self.call(again, "hotpatch_status"),
                         {"ok": True, "value": {"activeVersion": None, "nativeVersion": "0.1.0"}})
        again.screenshot("built-in-ui-at-hot-origin")
        self.assertEqual(len(server.requests), 1)


if __name__ == "__main__":
    unittest.main()
