"""What the journey tests share: the fixture registry on the port the test
build's page names, a provisioned data folder made without the app, the
stand-in CLI's state, and a thin layer for driving the page by its texts."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

from harness import REPO_ROOT, webdriver
from harness.procs import free_port, port_open, wait_until

sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "fixtures", "registry"))
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "fixtures", "automation-cli"))
import registry  # noqa: E402
import standin  # noqa: E402
from test_provisioning import FixtureRegistry, e2e_registry_url  # noqa: E402

BUN_VERSION = "1.3.14"
CLI_SPEC = "npm:corvelle-opencli@1.0.28"
CLI_PACKAGE = "@hollisfen/opencli"
INSTALLED_JSON = '{\n  "bunVersion": "1.3.14",\n  "opencliVersion": "npm:corvelle-opencli@1.0.28"\n}'
# The commands a CLI run may carry besides publishing: status reads, profiles, sign-in.
ACCOUNT_WORDS = ("auth", "browser")


def data_dir(desk):
    return os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")


def no_network_env():
    # Platform icons come from a web service: send the page's requests to a
    # closed loopback port so the tests stay offline and show the letter badges.
    dead = f"http://127.0.0.1:{free_port()}"
    return {"http_proxy": dead, "https_proxy": dead, "HTTP_PROXY": dead, "HTTPS_PROXY": dead,
            "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}


def bun_cache():
    cache = registry.default_cache_dir()
    if not registry.fetch_bun(cache):
        raise AssertionError(f"the real Bun builds are not in {cache} and could not be fetched")
    return cache


def start_registry(cache, **faults):
    """The fixture registry on the test build's fixed port, or a clear failure."""
    url = e2e_registry_url()
    port = urllib.parse.urlsplit(url).port
    if port_open(port):
        raise AssertionError(f"port {port} is taken by another program: the test build's page "
                             f"installs from {url}, so the fixture registry must listen there")
    return FixtureRegistry(cache, port)


def make_provisioned(target, cache, registry_url):
    """A data folder as provisioning leaves it: the cached real Bun and the stand-in
    added from the registry into the prefix, with installed.json."""
    bin_dir = os.path.join(target, "runtime", "bin")
    prefix = os.path.join(target, "runtime", "prefix")
    os.makedirs(bin_dir)
    os.makedirs(prefix)
    bun = os.path.join(bin_dir, "bun")
    shutil.copy2(registry.unpacked_bun(cache), bun)
    with open(os.path.join(prefix, "bunfig.toml"), "w") as f:
        f.write(f'[install]\nregistry = "{registry_url}"\n')
    with open(os.path.join(prefix, "package.json"), "w") as f:
        f.write('{\n  "name": "vantaro-runtime",\n  "private": true\n}\n')
    env = {"PATH": os.environ.get("PATH", ""), "HOME": prefix, "BUN_INSTALL": prefix,
           "BUN_CONFIG_REGISTRY": registry_url}
    added = subprocess.run([bun, "add", f"{CLI_PACKAGE}@{CLI_SPEC}"], cwd=prefix, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if added.returncode != 0:
        raise AssertionError(f"bun add of the stand-in failed: {added.stderr}")
    with open(os.path.join(target, "runtime", "installed.json"), "w") as f:
        f.write(INSTALLED_JSON)


def copy_data_folder(template, target):
    # Bun is never written by the app: a hard link saves copying 90 MB a test.
    def link_bun(src, dst):
        if os.path.basename(src) == "bun":
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)
    shutil.copytree(template, target, copy_function=link_bun, symlinks=True)


class StandinState:
    """The stand-in CLI's state folder inside a desktop's temp tree."""

    def __init__(self, desk, state):
        self.dir = desk.path("standin")
        os.makedirs(self.dir)
        standin.write_state(self.dir, state)
        self.env = {standin.STATE_ENV: self.dir}

    def update(self, change):
        state = standin.read_state(self.dir)
        change(state)
        standin.write_state(self.dir, state)

    def runs(self):
        return standin.calls(self.dir)

    def calls(self):
        return [c["argv"] for c in self.runs()]

    def publish_calls(self):
        """Argument vectors of every run that was neither an account read nor a sign-in."""
        return [a for a in self.calls() if a[0] not in ACCOUNT_WORDS and a[1:2] != ["login"]]

    def posts(self):
        return standin.posts(self.dir)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def history_lines(desk):
    path = os.path.join(data_dir(desk), "history.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return f.read().decode("utf-8").splitlines(keepends=True)


def compact(value):
    """JSON as the page's JSON.stringify writes it."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def xq(text):
    # The page's texts hold no quotes of both kinds.
    return f"'{text}'" if "'" not in text else f'"{text}"'


class Page:
    """The running app's page, found and driven by its visible texts."""

    def __init__(self, app):
        self.app = app
        self.wd = app.wd

    def shot(self, name):
        return self.app.screenshot(name)

    def text(self, css="body"):
        return self.wd.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;",
                               css)

    def texts(self, css):
        """Text of each match, platform icons left out."""
        return self.wd.execute(
            "return Array.from(document.querySelectorAll(arguments[0])).map(e => {"
            " const c = e.cloneNode(true); c.querySelectorAll('.platform-icon').forEach(x => x.remove());"
            " return c.textContent.trim(); });", css)

    def wait_text(self, needle, css="body", timeout=30):
        return wait_until(lambda: needle in (self.text(css) or ""), timeout=timeout,
                          message=f"{needle!r} in {css}")

    def button(self, label, scope="", exact=True, timeout=30):
        test = f"normalize-space(.)={xq(label)}" if exact else f"contains(normalize-space(.), {xq(label)})"
        return self.wd.wait_for(xpath=f"{scope}//button[{test}]", timeout=timeout)

    def click(self, label, scope="", exact=True):
        self.button(label, scope, exact).click()

    def enabled(self, label, scope=""):
        return not self.button(label, scope).prop("disabled")

    def title(self):
        return self.text(".topbar-title")

    def go(self, label):
        self.click(label, "//aside[contains(@class,'sider')]", exact=False)
        wait_until(lambda: self.title() == label, timeout=30, message=f"top bar title {label}")

    def type_into(self, css, text):
        field = self.wd.find(css)
        field.click()
        # The driver types a line break only as the Enter key.
        field.send_keys(text.replace("\n", "\ue007"))
        try:
            wait_until(lambda: field.prop("value") == text, timeout=10, message=f"{css} to hold {text!r}")
        except AssertionError as exc:
            raise AssertionError(f"{exc}; it holds {field.prop('value')!r}") from None

    def clear_field(self, css):
        field = self.wd.find(css)
        field.click()
        # Select all, release the modifier, delete: typed as a user would, so the page hears it.
        field.send_keys("\ue009a\ue000\ue003")
        wait_until(lambda: field.prop("value") == "", timeout=10, message=f"{css} to be empty")

    @staticmethod
    def row(first_cell):
        """XPath of the table row whose first cell names it."""
        return f"//tr[td[1][contains(normalize-space(.), {xq(first_cell)})]]"

    def row_text(self, first_cell):
        # The page's own rendered text: the driver's leaves out a cell that clips its text
        # with an ellipsis (a long account name), though the start of it is on screen.
        return self.wd.execute("return arguments[0].innerText", self.wd.find(xpath=self.row(first_cell)))

    @staticmethod
    def target(name):
        """XPath of a compose page target row by platform name."""
        return (f"//div[contains(concat(' ', @class, ' '), ' target ')]"
                f"[.//label//span[normalize-space(.)={xq(name)}]]")


def new_temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


class ProvisionedClass:
    """Class set-up for tests of the provisioned app: the fixture registry on its port
    and a provisioned data folder (self.template/data) to copy into each desktop."""

    @classmethod
    def setUpClass(cls):
        cls.cache = bun_cache()
        cls.registry = start_registry(cls.cache)
        cls.template = new_temp_dir("vantaro-provisioned-")
        try:
            make_provisioned(os.path.join(cls.template, "data"), cls.cache, cls.registry.url)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.template, ignore_errors=True)
        cls.registry.close()

    def start_attached(self, desk, state):
        """Starts the program on `desk` (attach mode) and waits for its main layout."""
        app = webdriver.attach(desk, self.vantaro_bin(), extra_env={**state.env, **no_network_env()})
        self.addCleanup(app.close)
        desk.x11().wait_window(pid=app.pid, viewable=True, timeout=60)
        app.wd.set_timeouts(script_ms=60000)
        page = Page(app)
        wait_until(page.title, timeout=60, message="the main layout")
        return app, page

    def signed_in_desk(self, name, sites, faults=()):
        """A desktop holding a copy of the provisioned data folder, signed in to `sites`."""
        desk = self.desktop(name)
        copy_data_folder(os.path.join(self.template, "data"), data_dir(desk))
        state = StandinState(desk, {"sites": {site: {"logged_in": True} for site in sites}, "faults": list(faults)})
        return desk, state
