"""A small W3C WebDriver client for WebKitWebDriver, and the two ways of
getting a session on our program:

- launch(): the driver starts the binary itself (capabilities name it);
- attach(): we start the program with an inspector port and point the driver
  at it, so the program outlives delete-session (lifecycle tests).

Every HTTP request has a timeout: the driver has none of its own.
"""

import base64
import json
import os
import threading
import urllib.error
import urllib.request

from . import procs
from .procs import wait_until

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DRIVER = os.environ.get("VANTARO_E2E_DRIVER", "WebKitWebDriver")
LOCATORS = {"css": "css selector", "xpath": "xpath", "link_text": "link text",
            "partial_link_text": "partial link text", "tag": "tag name"}


class WebDriverError(Exception):
    def __init__(self, status, error, message, body=None):
        super().__init__(f"{error}: {message} (HTTP {status})")
        self.status = status
        self.error = error
        self.message = message
        self.body = body


class Client:
    def __init__(self, port, host="127.0.0.1", timeout=30.0):
        self.base = f"http://{host}:{port}"
        self.timeout = timeout
        self.session_id = None
        self.capabilities = None

    # -- transport -----------------------------------------------------

    def request(self, method, path, body=None, timeout=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as exc:
            raw = exc.read()
            try:
                value = json.loads(raw).get("value", {})
            except ValueError:
                value = {"error": "unknown error", "message": raw.decode("utf-8", "replace")}
            raise WebDriverError(exc.code, value.get("error"), value.get("message"), value) from None
        return payload.get("value")

    def _s(self, path=""):
        if not self.session_id:
            raise RuntimeError("no WebDriver session")
        return f"/session/{self.session_id}{path}"

    # -- session -------------------------------------------------------

    def status(self):
        return self.request("GET", "/status", timeout=5)

    def new_session(self, capabilities=None, timeout=90):
        value = self.request("POST", "/session", {"capabilities": capabilities or {}}, timeout=timeout)
        self.session_id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})
        return self.session_id

    def delete_session(self, timeout=30):
        if self.session_id:
            try:
                self.request("DELETE", self._s(), timeout=timeout)
            finally:
                self.session_id = None

    def set_timeouts(self, script_ms=None, page_load_ms=None, implicit_ms=None):
        body = {k: v for k, v in (("script", script_ms), ("pageLoad", page_load_ms),
                                  ("implicit", implicit_ms)) if v is not None}
        self.request("POST", self._s("/timeouts"), body)

    # -- page ----------------------------------------------------------

    def execute(self, script, *args, timeout=None):
        """Runs a function body in the page; a returned promise is awaited."""
        return self._unwrap(self.request("POST", self._s("/execute/sync"),
                                         {"script": script, "args": [self._wrap(a) for a in args]},
                                         timeout=timeout))

    def execute_async(self, script, *args, timeout=None):
        """Runs a function body whose last argument is the callback to call with the result."""
        return self._unwrap(self.request("POST", self._s("/execute/async"),
                                         {"script": script, "args": [self._wrap(a) for a in args]},
                                         timeout=timeout))

    def title(self):
        return self.request("GET", self._s("/title"))

    def current_url(self):
        return self.request("GET", self._s("/url"))

    def navigate(self, url, timeout=60):
        self.request("POST", self._s("/url"), {"url": url}, timeout=timeout)

    def page_source(self):
        return self.request("GET", self._s("/source"))

    def screenshot(self, path):
        png = base64.b64decode(self.request("GET", self._s("/screenshot"), timeout=60))
        with open(path, "wb") as f:
            f.write(png)
        return path

    def press(self, *keys):
        """Presses and releases each key in turn wherever focus is, as a keyboard would; a key is
        a character or a WebDriver key code ("\ue004" Tab, "\ue00c" Escape, "\ue007" Enter), or
        a tuple of keys held together (("\ue008", "\ue004") is Shift+Tab)."""
        steps = []
        for key in keys:
            held = key if isinstance(key, tuple) else (key,)
            steps += [{"type": "keyDown", "value": k} for k in held]
            steps += [{"type": "keyUp", "value": k} for k in reversed(held)]
        self.request("POST", self._s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
        self.request("DELETE", self._s("/actions"))

    def window_handles(self):
        return self.request("GET", self._s("/window/handles"))

    def find(self, css=None, **locator):
        """One element: find(css="#root"), find(xpath=...), find(link_text=...)."""
        using, value = self._locator(css, locator)
        return Element(self, self._element_id(self.request("POST", self._s("/element"),
                                                            {"using": using, "value": value})))

    def find_all(self, css=None, **locator):
        using, value = self._locator(css, locator)
        found = self.request("POST", self._s("/elements"), {"using": using, "value": value})
        return [Element(self, self._element_id(e)) for e in found]

    def wait_for(self, css=None, timeout=30, **locator):
        """find(), retried until the element exists."""
        return wait_until(lambda: self.find_all(css, **locator) and self.find(css, **locator),
                          timeout=timeout, message=f"element {css or locator}")

    # -- helpers -------------------------------------------------------

    @staticmethod
    def _locator(css, locator):
        if css is not None:
            return "css selector", css
        if len(locator) != 1 or next(iter(locator)) not in LOCATORS:
            raise ValueError(f"one locator of {sorted(LOCATORS)} expected, got {locator}")
        kind, value = next(iter(locator.items()))
        return LOCATORS[kind], value

    @staticmethod
    def _element_id(value):
        return value[ELEMENT_KEY]

    @staticmethod
    def _wrap(arg):
        return {ELEMENT_KEY: arg.id} if isinstance(arg, Element) else arg

    def _unwrap(self, value):
        if isinstance(value, dict) and ELEMENT_KEY in value:
            return Element(self, value[ELEMENT_KEY])
        if isinstance(value, list):
            return [self._unwrap(v) for v in value]
        return value


class Element:
    def __init__(self, client, element_id):
        self.client = client
        self.id = element_id

    def _p(self, suffix=""):
        return self.client._s(f"/element/{self.id}{suffix}")

    def click(self):
        self.client.request("POST", self._p("/click"), {})

    def send_keys(self, text):
        self.client.request("POST", self._p("/value"), {"text": text})

    def clear(self):
        self.client.request("POST", self._p("/clear"), {})

    @property
    def text(self):
        return self.client.request("GET", self._p("/text"))

    def attribute(self, name):
        return self.client.request("GET", self._p(f"/attribute/{name}"))

    def prop(self, name):
        return self.client.request("GET", self._p(f"/property/{name}"))

    def screenshot(self, path):
        png = base64.b64decode(self.client.request("GET", self._p("/screenshot"), timeout=60))
        with open(path, "wb") as f:
            f.write(png)
        return path


class Driver:
    """A WebKitWebDriver process on a free loopback port."""

    def __init__(self, desktop, target=None, extra_env=None, name="webdriver"):
        self.desktop = desktop
        self.port = procs.free_port()
        argv = [DRIVER, f"--port={self.port}", "--host=local"]
        if target:
            argv.append(f"--target={target}")
        # The driver hands its own environment to a program it launches.
        env = {"VANTARO_AUTOMATION": "1", **(extra_env or {})}
        self.proc = desktop.spawn(argv, name=name, extra_env=env)
        self.client = Client(self.port)
        wait_until(lambda: self.client.status() is not None, timeout=30,
                   message="WebKitWebDriver to answer /status", process=self.proc)

    def stop(self):
        self.desktop.forget(self.proc)


class App:
    """Our program under WebDriver: .wd (Client), .pid, .driver, .proc (attach mode only)."""

    def __init__(self, desktop, driver, pid, proc=None):
        self.desktop = desktop
        self.driver = driver
        self.wd = driver.client
        self.pid = pid
        self.proc = proc

    def alive(self):
        return procs.pid_alive(self.pid)

    def wait_loaded(self, timeout=60):
        """document.readyState is complete."""
        return wait_until(lambda: self.wd.execute("return document.readyState") == "complete",
                          timeout=timeout, message="document.readyState complete")

    def settle(self):
        """Waits two animation frames, so that what the DOM says has been painted.

        A hidden page gets no frames: then it gives up after a second.
        """
        return self.wd.execute(
            "return new Promise(r => { setTimeout(() => r(false), 1000);"
            " requestAnimationFrame(() => requestAnimationFrame(() => r(true))); })", timeout=30)

    def screenshot(self, name):
        # Without settling, a screenshot right after a DOM change can show the frame before it.
        self.settle()
        return self.wd.screenshot(self.desktop.artifact(f"{name}.png"))

    def close(self):
        """Ends the session, the driver and the program (by its own pid)."""
        try:
            if self.wd.session_id:
                try:
                    self.wd.delete_session(timeout=15)
                except Exception:  # noqa: BLE001 - the program may be gone already
                    pass
        finally:
            self.driver.stop()
            if self.proc is not None:
                self.desktop.forget(self.proc)
            else:
                procs.kill_pid(self.pid)


def launch(desktop, binary, args=(), extra_env=None, timeout=90):
    """The driver starts binary with args; returns a ready App."""
    driver = Driver(desktop, extra_env=extra_env)
    caps = {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": os.path.abspath(binary),
                                                          "args": list(args)}}}
    seen = set()

    def program_died():
        # The driver waits for ever on a program that exited: notice it ourselves.
        # A child that exited stays a zombie until the driver reaps it: seen all the same.
        children = procs.children_of(driver.proc.pid)
        seen.update(children)
        return bool(seen) and not any(procs.pid_alive(pid) for pid in children)

    try:
        _in_thread(lambda: driver.client.new_session(caps, timeout=timeout), timeout, program_died,
                   "the launched program exited before the session was created")
        pid = wait_until(lambda: procs.children_of(driver.proc.pid), timeout=30,
                         message="the launched program's pid")[0]
    except BaseException as exc:
        _fail_with_log(driver, cause=exc)
    return App(desktop, driver, pid)


def _in_thread(call, timeout, gave_up, why):
    """call() in a thread; raises early when gave_up() turns true."""
    result = {}

    def run():
        try:
            result["value"] = call()
        except BaseException as exc:  # noqa: BLE001 - handed to the caller
            result["error"] = exc

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    wait_until(lambda: not worker.is_alive() or gave_up(), timeout=timeout + 5,
               interval=0.05, message="WebDriver new session")
    if worker.is_alive():
        raise RuntimeError(why)
    if "error" in result:
        raise result["error"]
    return result["value"]


def start_inspectable(desktop, binary, args=(), extra_env=None, name="app", prefix=()):
    """Starts the program itself with automation allowed and an inspector port.

    prefix: a command that execs the program (nohup, say), so that its pid stays the program's.
    Returns (process, "127.0.0.1:port") for attach().
    """
    port = procs.free_port()
    env = {"VANTARO_AUTOMATION": "1", "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}", **(extra_env or {})}
    proc = desktop.spawn([*prefix, binary, *args], name=name, extra_env=env)
    wait_until(lambda: procs.port_open(port), timeout=60,
               message=f"the program's inspector server on port {port}", process=proc)
    return proc, f"127.0.0.1:{port}"


def attach(desktop, binary, args=(), extra_env=None, timeout=90, prefix=()):
    """Starts the program ourselves and attaches a driver to it; returns a ready App."""
    proc, target = start_inspectable(desktop, binary, args, extra_env, prefix=prefix)
    driver = Driver(desktop, target=target)
    try:
        _in_thread(lambda: driver.client.new_session({}, timeout=timeout), timeout,
                   lambda: not proc.alive(), "the program exited before the session was created")
    except BaseException as exc:
        _fail_with_log(driver, proc, cause=exc)
    return App(desktop, driver, proc.pid, proc)


def _fail_with_log(driver, proc=None, cause=None):
    logs = f"{cause!r}\ndriver log:\n{driver.proc.log_text()[-4000:]}"
    if proc is not None:
        logs += f"\nprogram log:\n{proc.log_text()[-4000:]}"
    driver.stop()
    if proc is not None:
        driver.desktop.forget(proc)
    raise RuntimeError(f"WebDriver session not created: {logs}") from cause
