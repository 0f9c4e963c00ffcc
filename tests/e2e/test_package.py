"""The Debian package as a user gets it: checked by the distribution's own tools, unpacked
into a temporary root (no system install) and started from there through its menu entry."""

import configparser
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import test_startup  # noqa: E402
from harness import REPO_ROOT, E2ETestCase, vantaro_bin, webdriver  # noqa: E402
from harness.procs import wait_until  # noqa: E402

sys.path.insert(0, os.path.join(REPO_ROOT, "tools"))
import icon as icon_tool  # noqa: E402

ENTRY = "usr/share/applications/cn.vantaro.desktop.desktop"
MANUAL = "usr/share/man/man1/vantaro.1.gz"
FIXTURE_KEY = os.path.join(REPO_ROOT, "tests/fixtures/ui-package/TEST-ONLY-ed25519.key.pub")


def package_path():
    """VANTARO_DEB, else the newest out/vantaro_*.deb (what scripts/build.sh package makes)."""
    path = os.environ.get("VANTARO_DEB")
    if path:
        return os.path.abspath(os.path.join(REPO_ROOT, path))
    found = sorted(glob.glob(os.path.join(REPO_ROOT, "out", "vantaro_*.deb")), key=os.path.getmtime)
    return found[-1] if found else None


def config_version():
    with open(os.path.join(REPO_ROOT, "src/config/app_config.h"), encoding="utf-8") as f:
        return re.search(r'kPackageVersion = "([^"]+)"', f.read()).group(1)


def fixture_key():
    with open(FIXTURE_KEY) as f:
        return f.read().strip()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def png_rgba(path):
    """The pixels as rows of straight RGBA, top row first."""
    pb = GdkPixbuf.Pixbuf.new_from_file(path)
    assert pb.get_has_alpha() and pb.get_n_channels() == 4, path
    data, stride, row = pb.get_pixels(), pb.get_rowstride(), pb.get_width() * 4
    return b"".join(data[y * stride:y * stride + row] for y in range(pb.get_height()))


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kw)


class PackageTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = package_path()
        if not cls.deb or not os.path.isfile(cls.deb):
            raise unittest.SkipTest("no out/vantaro_*.deb (scripts/build.sh package, or set VANTARO_DEB)")
        cls.root = tempfile.mkdtemp(prefix="vantaro-deb-")
        out = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if out.returncode != 0:
            shutil.rmtree(cls.root)
            raise AssertionError(f"dpkg-deb -x failed: {out.stderr}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def at(self, relative):
        return os.path.join(self.root, relative)

    def test_control_names_the_program_its_libraries_and_tools(self):
        fields = run(["dpkg-deb", "-f", self.deb]).stdout
        control = dict(re.findall(r"^([A-Za-z-]+): (.*)$", fields, re.M))
        self.assertEqual(control["Package"], "vantaro")
        self.assertEqual(control["Version"], config_version())
        self.assertRegex(control["Maintainer"], r"^[^<]+ <[^@ ]+@[^> ]+\.[^> ]+>$")
        self.assertEqual((control["Section"], control["Priority"]), ("net", "optional"))
        depends = {d.split()[0] for d in control["Depends"].split(", ")}
        # libcurl4 and libarchive13 are loaded on first use, so only the explicit list names them.
        for needed in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libcurl4", "libarchive13",
                       "xdg-utils"):
            self.assertIn(needed, depends, control["Depends"])
        self.assertRegex(fields, r"\nDescription: \S.*\n \S", "synopsis and long description")

        control_dir = self.root + "-control"
        self.addCleanup(shutil.rmtree, control_dir, True)
        self.assertEqual(run(["dpkg-deb", "-e", self.deb, control_dir]).returncode, 0)
        members = set(os.listdir(control_dir))
        # No maintainer scripts: removing the package cannot touch a user's data folder.
        self.assertEqual(members & {"preinst", "postinst", "prerm", "postrm"}, set(), members)

    def test_layout_is_the_install_rules_and_carries_no_test_trust(self):
        program = self.at("usr/lib/vantaro/vantaro")
        self.assertEqual(os.readlink(self.at("usr/bin/vantaro")), "../lib/vantaro/vantaro")
        self.assertEqual(os.path.realpath(self.at("usr/bin/vantaro")), os.path.realpath(program))
        for relative in ("usr/lib/vantaro/resources/vrz.js", "usr/lib/vantaro/resources/skill/vantaro/SKILL.md",
                         ENTRY, "usr/share/doc/vantaro/copyright", "usr/share/doc/vantaro/changelog.gz",
                         MANUAL):
            self.assertTrue(os.path.isfile(self.at(relative)), relative)
        for size in (32, 128, 256):
            icon = self.at(f"usr/share/icons/hicolor/{size}x{size}/apps/cn.vantaro.desktop.png")
            self.assertEqual(png_size(icon), (size, size), icon)
            # The picture tools/icon.py draws: the page's logo, as the window and tray show it.
            self.assertTrue(png_rgba(icon) == icon_tool.render(size), f"{icon} is not the logo tools/icon.py draws")
        with open(program, "rb") as f:
            binary = f.read()
        # assertFalse, not assertNotIn: a failure would print the whole binary.
        self.assertFalse(fixture_key().encode() in binary, "the packaged program trusts the test UI-package key")
        self.assertFalse(b".debug_info" in binary, "the packaged program is not stripped")

    def test_a_build_that_trusts_the_fixture_key_is_not_packaged(self):
        build = os.path.dirname(vantaro_bin())
        try:
            with open(os.path.join(build, "CMakeCache.txt")) as f:
                cache = f.read()
        except FileNotFoundError:
            self.skipTest(f"no CMake build at {build}")
        if f"VANTARO_HOTPATCH_PUBKEY:STRING={fixture_key()}" not in cache:
            self.skipTest(f"{build} is not the test build")
        out_dir = tempfile.mkdtemp(prefix="vantaro-cpack-")
        self.addCleanup(shutil.rmtree, out_dir, True)
        out = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out_dir])
        self.assertNotEqual(out.returncode, 0, out.stdout)
        # cmake wraps its messages: compare with the line breaks folded.
        self.assertIn("test fixture's UI-package key", " ".join((out.stdout + out.stderr).split()))
        self.assertEqual(glob.glob(os.path.join(out_dir, "*.deb")), [])

    def manual_text(self):
        # As man shows it, in one line per paragraph and without hyphenation.
        out = run(["man", "--no-hyphenation", "--no-justification", "-l", self.at(MANUAL)],
                  env=dict(os.environ, MANWIDTH="1000", MANPAGER="cat", PAGER="cat"))
        self.assertEqual(out.returncode, 0, out.stderr)
        return " ".join(out.stdout.split())

    def test_manual_says_the_data_folder_stays_and_how_to_remove_it(self):
        text = self.manual_text()
        for part in ("$XDG_DATA_HOME/cn.vantaro.desktop (by default ~/.local/share/cn.vantaro.desktop)",
                     "Removing the package leaves this folder in place",
                     "remove the package and then this folder, for example rm -rf ~/.local/share/cn.vantaro.desktop"):
            self.assertIn(part, text)

    def test_manual_names_the_autostart_entry_and_how_to_turn_it_off(self):
        text = self.manual_text()
        for part in ("$XDG_CONFIG_HOME/autostart/vantaro.desktop (by default ~/.config/autostart/vantaro.desktop)",
                     "once that marker exists Vantaro never writes the entry again",
                     "remove the entry, or turn Vantaro off in the desktop's startup applications settings",
                     ".autostart-initialized", "TryExec"):
            self.assertIn(part, text)
        self.assertNotIn("cn.vantaro.desktop.desktop", text)

    def test_desktop_entry_and_package_pass_the_distribution_checks(self):
        out = run(["desktop-file-validate", self.at(ENTRY)])
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))
        # Errors and warnings both fail; the package's own overrides file says what it waives.
        out = run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning", self.deb])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertNotRegex(out.stdout, r"(?m)^[EW]: ", out.stdout)

    def test_menu_entry_starts_the_unpacked_program_which_renders(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(self.at(ENTRY), encoding="utf-8")
        entry = entry["Desktop Entry"]
        # The menu runs Exec from PATH and shows Icon from the theme: both from the unpacked root.
        command = shutil.which(entry["Exec"].split()[0], path=self.at("usr/bin"))
        self.assertEqual(command, self.at("usr/bin/vantaro"))

        desk = self.desktop()
        env = dict(desk.env, XDG_DATA_DIRS=f"{self.at('usr/share')}:/usr/share")
        icon = run([os.environ.get("VANTARO_E2E_PYTHON", "/usr/bin/python3"), "-c",
                    "import sys, gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
                    "i = Gtk.IconTheme.get_default().lookup_icon(sys.argv[1], 128, 0); "
                    "print(i.get_filename() if i else '')", entry["Icon"]], env=env)
        self.assertEqual(icon.stdout.strip(),
                         self.at("usr/share/icons/hicolor/128x128/apps/cn.vantaro.desktop.png"), icon.stderr)

        app = webdriver.launch(desk, command)
        self.addCleanup(app.close)
        window = desk.x11().wait_window(pid=app.pid, viewable=True, timeout=60)
        self.assertEqual(window.name, "Vantaro")
        # The menu groups the window under its entry by this class.
        self.assertIn(entry["StartupWMClass"], window.wm_class)
        test_startup.wait_rendered(app)
        app.screenshot("page")

        # The page has painted once the window holds more than a handful of colours.
        def colours():
            shot = desk.screenshot("window", window.id)
            return int(run(["convert", shot, "-format", "%k", "info:"]).stdout or 0)
        wait_until(lambda: colours() > 40, timeout=30, message="the window shows the page (over 40 colours)")
        # The resources beside the real executable were found through the bin/ link.
        launcher = os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop", "cli", "vrz.js")
        wait_until(lambda: os.path.isfile(launcher), timeout=30, message=f"{launcher} copied from resources/")
        with open(launcher, "rb") as got, open(self.at("usr/lib/vantaro/resources/vrz.js"), "rb") as want:
            self.assertEqual(got.read(), want.read())

        # The first start's autostart entry runs the installed program, and its TryExec lets a
        # desktop skip it once the package is removed.
        autostart = os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart", "vantaro.desktop")
        wait_until(lambda: os.path.isfile(autostart), timeout=30, message=f"{autostart} written on the first start")
        written = configparser.ConfigParser(interpolation=None)
        written.read(autostart, encoding="utf-8")
        written = written["Desktop Entry"]
        installed = os.path.realpath(self.at("usr/lib/vantaro/vantaro"))
        self.assertEqual(written["TryExec"], installed)
        self.assertEqual(written["Exec"], f'"{installed}" --hidden')
        out = run(["desktop-file-validate", autostart])
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
