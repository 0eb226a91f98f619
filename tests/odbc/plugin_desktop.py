"""A headless desktop for the dialog tests: Xvfb on a display it picks itself (-displayfd) and a
private D-Bus session bus (which starts the accessibility bus on demand), one per pytest worker.
Keystrokes go in through xdotool (XTEST, as a keyboard would); controls are found by their
accessible names through AT-SPI (pyatspi, run in a child process on the private bus).

Each dialog window a test finds is photographed; when the test fails the pictures are kept in
<build>/dialog-screenshots/<test>/ and their folder is printed with the failure.

The fixture skips only when Xvfb is not installed. The sanitizer pass does not run these tests:
the helper program is not instrumented, and the preloaded sanitizer runtimes would be inherited by
it; the driver's side of the channel is covered there by the tests that need no display."""

import json
import os
import re
import shutil
import subprocess
import time

import pytest

from childenv import SANITIZER_PRELOAD
from plugin_emulator import build_dir

PYTHON = "/usr/bin/python3"

# Drives the accessibility tree of the helper: argv[1] is a JSON list of [verb, window title, name,
# argument]; prints a JSON list of results. Verbs: names (the names of a window's controls, in
# tree order), focused (the name of the control with the focus), focus (grabs the focus of the
# control named), select (chooses the item with this
# text of the combo box named), state (whether the control named is enabled).
ATSPI_CLIENT = r"""
import json, sys, time
import pyatspi

def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "kelvaneodbc-dialogs":
            return a
    return None

def window(title):
    a = app()
    for w in (a or []):
        if w is not None and w.name == title:
            return w
    return None

def walk(node, out):
    for child in node:
        if child is None:
            continue
        out.append(child)
        walk(child, out)
    return out

def control(title, name):
    w = window(title)
    if w is None:
        return None
    roles = (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX,
             pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_RADIO_BUTTON,
             pyatspi.ROLE_ENTRY)
    for c in walk(w, []):
        if c.name == name and c.getRole() in roles:
            return c
    return None

def names(title):
    w = window(title)
    if w is None:
        return None
    keep = ("text", "password text", "push button", "check box", "combo box", "list box", "list", "entry")
    return [[c.name, c.getRoleName()] for c in walk(w, []) if c.getRoleName() in keep]

out = []
for verb, title, name, arg in json.loads(sys.argv[1]):
    deadline = time.time() + 20
    while True:
        result = None
        try:
            if verb == "names":
                result = names(title)
            elif verb == "focused":
                w = window(title)
                result = next((c.name for c in walk(w, []) if c.getState().contains(pyatspi.STATE_FOCUSED)), None)
            else:
                c = control(title, name)
                if c is not None:
                    if verb == "focus":
                        result = c.queryComponent().grabFocus()
                    elif verb == "select":
                        items = [c[0][i].name for i in range(c[0].childCount)] if c.childCount else []
                        result = c.querySelection().selectChild(items.index(arg)) if arg in items else None
                    elif verb == "state":
                        result = c.getState().contains(pyatspi.STATE_SENSITIVE)
        except Exception as e:  # the tree changes while a dialog opens; look again
            result = None
        if result is not None or time.time() > deadline:
            break
        time.sleep(0.2)
    out.append(result)
print(json.dumps(out))
"""


# Presses the close button of window argv[1], as a window manager does: WM_DELETE_WINDOW.
CLOSE_CLIENT = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
e = ClientMessage(type=33, window=int(sys.argv[1]), format=32)
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(d, int(sys.argv[1]), 0, 0, ctypes.byref(e))
x.XFlush(d)
"""


class Desktop:
    def __init__(self, display, bus, runtime_dir):
        self.display = display
        self.bus = bus
        self.runtime_dir = runtime_dir
        self.shots = None  # the current test's picture folder

    def environ(self):
        # The accessibility bus keeps its socket in the runtime folder: one per worker.
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus, "XDG_RUNTIME_DIR": self.runtime_dir}

    def _run(self, argv, timeout=30, check=True):
        env = dict(os.environ)
        env.pop(SANITIZER_PRELOAD, None)
        env.pop("LD_PRELOAD", None)
        env.update(self.environ())
        p = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=timeout)
        if check:
            assert p.returncode == 0, "%s: %s%s" % (argv, p.stdout, p.stderr)
        return p

    def find_window(self, title, timeout=30):
        """The X window id of the window titled `title`, waiting for it to appear; it gets the
        keyboard focus and is photographed."""
        deadline = time.time() + timeout
        while True:
            p = self._run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)], check=False)
            ids = p.stdout.split()
            if ids:
                window = ids[-1]
                break
            assert time.time() < deadline, "no window titled %r appeared" % title
            time.sleep(0.2)
        # The window is mapped; give GTK a moment to draw it before focusing and photographing.
        time.sleep(0.6)
        self._run(["xdotool", "windowfocus", "--sync", window], check=False)
        self.screenshot(title, window)
        return window

    def gone(self, title, timeout=30):
        deadline = time.time() + timeout
        while self._run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                        check=False).stdout.split():
            assert time.time() < deadline, "the window %r stayed open" % title
            time.sleep(0.2)

    def close_box(self, window):
        """The window's close button."""
        self._run([PYTHON, "-c", CLOSE_CLIENT, window])

    def screenshot(self, name, window="root"):
        if not self.shots:
            return None
        os.makedirs(self.shots, exist_ok=True)
        path = os.path.join(self.shots, re.sub(r"[^A-Za-z0-9_.-]+", "-", name) + ".png")
        self._run(["import", "-window", window, path], check=False)
        return path

    def type(self, text):
        self._run(["xdotool", "type", "--delay", "15", text])

    def key(self, *keys):
        self._run(["xdotool", "key", "--delay", "40"] + list(keys))

    def replace(self, text):
        """Selects the focused edit's text and types `text` over it."""
        self.key("ctrl+a")
        self.type(text)

    def atspi(self, *commands):
        p = self._run([PYTHON, "-c", ATSPI_CLIENT, json.dumps([list(c) for c in commands])], timeout=120)
        return json.loads(p.stdout.strip().splitlines()[-1])

    def focused(self, title):
        [name] = self.atspi(("focused", title, None, None))
        return name

    def focus(self, title, name):
        [ok] = self.atspi(("focus", title, name, None))
        assert ok, "no control named %r in %r" % (name, title)
        time.sleep(0.1)

    def fill(self, title, *values):
        """Types each (edit name, text) over the edit's text."""
        for name, text in values:
            self.focus(title, name)
            self.replace(text)

    def select(self, title, name, item):
        [ok] = self.atspi(("select", title, name, item))
        assert ok, "cannot choose %r in %r of %r" % (item, name, title)
        time.sleep(0.2)

    def press(self, title, name):
        """Focuses the button named and presses it with the space bar."""
        self.focus(title, name)
        self.key("space")


def _start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.time() + 30
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.strip().decode()


def _start_bus(display, runtime_dir):
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime_dir)
    env.pop("LD_PRELOAD", None)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, env=env)
    address = bus.stdout.readline().strip()
    if not address:
        bus.kill()
        raise RuntimeError("no D-Bus session bus")
    return bus, address


@pytest.fixture(scope="session")
def desktop_session(tmp_path_factory):
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed")
    if os.environ.get(SANITIZER_PRELOAD):
        pytest.skip("the desktop tests run against the regular build")
    runtime_dir = str(tmp_path_factory.mktemp("runtime"))
    os.chmod(runtime_dir, 0o700)
    xvfb, display = _start_xvfb()
    bus, address = _start_bus(display, runtime_dir)
    try:
        yield Desktop(display, address, runtime_dir)
    finally:
        for p in (bus, xvfb):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)


@pytest.fixture
def desktop(desktop_session, request, tmp_path):
    """The worker's desktop, with a picture folder for this test; pictures are kept on failure."""
    desktop_session.shots = str(tmp_path / "screenshots")
    yield desktop_session
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.failed and os.path.isdir(desktop_session.shots):
        desktop_session.screenshot("at-failure")
        kept = os.path.join(build_dir(), "dialog-screenshots", re.sub(r"[^A-Za-z0-9_.-]+", "-", request.node.name))
        shutil.rmtree(kept, ignore_errors=True)
        shutil.copytree(desktop_session.shots, kept)
        report.sections.append(("dialog screenshots", kept))
        print("dialog screenshots kept in " + kept)
    desktop_session.shots = None
