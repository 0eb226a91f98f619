"""The setup dialogs and the connection prompt on a desktop: the driver starts its dialog helper
(kelvaneodbc-dialogs, GTK 3) when an application passes a window, and a person types into real
windows (xdotool keystrokes under Xvfb) and finds controls by their accessible names (AT-SPI).
Also what happens when no window can be shown or the helper fails: a clean failure within seconds,
the application alive, nothing written."""

import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import time

import pytest

from childenv import driver_environ
from plugin_emulator import build_dir, driver_library
from test_setup import ODBC_ADD_DSN, ODBC_CTYPES, PYTHON, SQL_DRIVER_COMPLETE, SetupFiles

MAIN = "Kelvane ODBC Driver DSN Setup"
PROMPT = "Kelvane ODBC Driver Connection Dialog"
LOGGING = "Logging Options"
ADVANCED = "Advanced Configuration"
PROXY = "Proxy Server Configuration"

# A GTK 4 application that asks for a connection from its main loop, as a desktop program would.
GTK4_CLIENT = r"""
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk
""" + ODBC_CTYPES + r"""
result = []
def connect(window):
    env, dbc = H(), H()
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))
    odbc.SQLSetEnvAttr(env, 200, H(3), 0)
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
    cs = sys.argv[1].encode()
    out = ctypes.create_string_buffer(4096); n = ctypes.c_short()
    rc = odbc.SQLDriverConnect(dbc, H(1), cs, len(cs), out, 4096, ctypes.byref(n), 1)
    if rc in (0, 1):
        odbc.SQLDisconnect(dbc)
    result.append([rc, out.value.decode()])
    window.close()
    return False
app = Gtk.Application(application_id="org.example.KelvaneGtk4Test")
def activate(a):
    w = Gtk.ApplicationWindow(application=a, title="GTK 4 application")
    w.present()
    GLib.timeout_add(300, connect, w)
app.connect("activate", activate)
app.run([])
print(json.dumps(result[0]))
"""


@pytest.fixture
def setup_files(tmp_path, emulator, test_ca):
    s = SetupFiles(str(tmp_path), emulator, test_ca)
    # The driver logs everything; no secret may reach the log.
    s.logs = str(tmp_path / "logs")
    os.makedirs(s.logs)
    s.log_everything(s.logs)
    return s


def register_copy(s, folder, helper=None):
    """Registers a copy of the driver in `folder` as KelvaneCopy, with `helper` (a shell script's
    text) beside it as the dialog helper, or none."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy(driver_library(), folder)
    shutil.copy(os.path.join(build_dir(), "KMessages"), folder)
    if helper is not None:
        path = os.path.join(folder, "kelvaneodbc-dialogs")
        with open(path, "w") as f:
            f.write(helper)
        os.chmod(path, 0o755)
    lib = os.path.join(folder, os.path.basename(driver_library()))
    with open(os.path.join(s.sys, "odbcinst.ini"), "a") as f:
        f.write("[KelvaneCopy]\nDriver = %s\nSetup = %s\nThreading = 1\n\n" % (lib, lib))


class App:
    """An application process that waits in the driver while the test acts as its user."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)

    def helper_pid(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for path in glob.glob("/proc/%d/task/*/children" % self.proc.pid):
                try:
                    with open(path) as f:
                        pids = f.read().split()
                except OSError:
                    continue
                if pids:
                    return int(pids[0])
            time.sleep(0.1)
        raise AssertionError("the application started no helper")

    def result(self, timeout=60):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError("the application hangs: " + out + err)
        assert self.proc.returncode == 0, out + err
        return json.loads(out.strip().splitlines()[-1])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


@pytest.fixture
def apps():
    started = []

    def start(argv, env):
        app = App(argv, env)
        started.append(app)
        return app
    yield start
    for app in started:
        app.kill()


def assert_no_secret_outside_the_socket(pid, secret, logs):
    for part in ("cmdline", "environ"):
        with open("/proc/%d/%s" % (pid, part), "rb") as f:
            assert secret.encode() not in f.read(), part
    logged = b""
    for path in glob.glob(os.path.join(logs, "**"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                logged += f.read()
    assert logged and secret.encode() not in logged


def test_data_source_dialog_adds_what_was_typed_and_its_sub_dialogs_store_theirs(setup_files, apps, desktop):
    s, emu, d = setup_files, setup_files.emulator, desktop
    endpoint = emu.endpoint("https")
    app = apps(s.config_argv((ODBC_ADD_DSN, ["USE_S3=0"], 1)), s.environ(desktop=d.environ()))
    d.find_window(MAIN)
    # Every control carries its caption or its label's text as its accessible name.
    [names] = d.atspi(("names", MAIN, None, None))
    for name, role in (("Data Source Name:", "text"), ("Description:", "text"), ("API Token:", "password text"),
                       ("Cluster Label:", "text"), ("EndPoint:", "text"), ("Data Source Type:", "combo box"),
                       ("Logging Options...", "push button"), ("Advanced Configuration", "push button"),
                       ("Enable Proxy", "check box"), ("Test...", "push button"), ("OK", "push button"),
                       ("Cancel", "push button")):
        assert [name, role] in names, names
    # OK stays disabled until the data source is complete; the first edit has the focus.
    assert d.atspi(("state", MAIN, "OK", None)) == [False]
    d.type("Typed")
    d.focus(MAIN, "API Token:")
    d.type(emu.token)
    assert_no_secret_outside_the_socket(app.helper_pid(), emu.token, s.logs)
    d.focus(MAIN, "EndPoint:")
    d.type(endpoint)
    d.select(MAIN, "Data Source Type:", "SQLCommand")
    d.screenshot("main-filled")

    # Each sub dialog: open it, fill it in, and press Return (its OK).
    d.press(MAIN, "Logging Options...")
    d.find_window(LOGGING)
    d.select(LOGGING, "Log Level:", "LOG_DEBUG")
    d.fill(LOGGING, ("Log Path:", s.sys), ("Max Number Files:", "3"), ("Max File Size (MB):", "5000"))
    d.key("Return")
    # A rejected value is shown in a message box over the dialog, which stays open.
    d.find_window("DSN Configuration Error")
    d.key("Return")
    d.gone("DSN Configuration Error")
    d.fill(LOGGING, ("Max File Size (MB):", "4096"))
    d.key("Return")
    d.gone(LOGGING)

    for opener, title, values in (("Advanced Configuration", ADVANCED, [("Schema Name", "sales")]),
                                  # Checking Enable Proxy opens the proxy settings.
                                  ("Enable Proxy", PROXY, [("Proxy server hostname:", "proxy.example"),
                                                           ("Proxy server port:", "3128")])):
        d.press(MAIN, opener)
        d.find_window(title)
        d.fill(title, *values)
        d.key("Return")
        d.gone(title)

    # Return in an edit presses the default button (OK), which saves.
    d.focus(MAIN, "Data Source Name:")
    d.key("Return")
    assert app.result() == [[1, []]]
    dsn = s.section(s.user_ini, "Typed")
    assert dsn["DSI"] == "SQLCommand" and dsn["ENDPOINT"] == endpoint and dsn["SCHEMA_NAME"] == "sales"
    assert dsn["PROXY_HOST"] == "proxy.example" and dsn["PROXY_PORT"] == "3128", dsn
    assert emu.token not in s.text(s.user_ini)
    driver = s.section(s.driver_ini, "Driver")
    assert driver["LogLevel"] == "5" and driver["LogPath"] == s.sys and driver["LogFileCount"] == "3"
    assert driver["LogFileSize"] == str(4096 * 1024 * 1024)
    assert_no_secret_outside_the_socket(os.getpid(), emu.token, s.logs)


class HelperOnItsOwn:
    """The dialog helper with the test in the driver's place on the other end of its socket."""

    def __init__(self, desktop):
        self.sock, theirs = socket.socketpair()
        self.proc = subprocess.Popen([os.path.join(build_dir(), "kelvaneodbc-dialogs")], stdin=subprocess.DEVNULL,
                                     env=driver_environ(**desktop.environ()), close_fds=False,
                                     preexec_fn=lambda: os.dup2(theirs.fileno(), 3))
        theirs.close()
        self.sock.settimeout(30)
        self.pending = b""

    def send(self, *lines):
        self.sock.sendall("".join(line + "\n" for line in lines).encode())

    def read(self):
        """The next line other than "alive", as words (an empty word is "\\e")."""
        while True:
            while b"\n" not in self.pending:
                chunk = self.sock.recv(4096)
                assert chunk, "the helper closed its socket"
                self.pending += chunk
            line, self.pending = self.pending.split(b"\n", 1)
            if line != b"alive":
                return line.decode().split(" ")

    def close(self):
        self.sock.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# The helper handles key presses between reads of its socket, so a person may type after a
# "refresh" line and before the state lines that follow it. Those lines reflect fewer events than
# the helper sent: they must not replace the text, or what was typed since is lost and the caret
# jumps to the start (seen as "://127.0.0.1:41641https" for a typed endpoint on a busy machine).
def test_helper_keeps_what_was_typed_after_the_refresh_that_state_lines_reflect(desktop):
    helper = HelperOnItsOwn(desktop)
    try:
        helper.send("hello 1")
        assert helper.read() == ["ready", "1"]
        edit = "state 7 0 1 1 0 -1 0 %s"
        helper.send("dialog 7 0 160 50 Typing", "control 7 0 edit 100 8 8 140 14 t \\e",
                    "control 7 1 button 1 8 28 50 14 dt OK", "refresh 7 0", edit % "\\e",
                    "state 7 1 1 1 0 -1 0 OK", "show 7")
        desktop.find_window("Typing")
        desktop.type("a")
        assert helper.read() == ["typed", "1", "7", "0", "a"]
        # The refresh for that event comes; then, before its state lines, "b" is typed.
        helper.send("refresh 7 1")
        time.sleep(0.5)
        desktop.type("b")
        assert helper.read() == ["typed", "2", "7", "0", "ab"]
        helper.send(edit % "a")
        time.sleep(0.5)
        # The state of the event that came last replaces the text: here the driver's own text.
        desktop.type("c")
        assert helper.read() == ["typed", "3", "7", "0", "abc"]
        helper.send("refresh 7 3", edit % "abc!")
        time.sleep(0.5)
        desktop.key("End")
        desktop.type("d")
        assert helper.read() == ["typed", "4", "7", "0", "abc!d"]
    finally:
        helper.close()


@pytest.mark.parametrize("how", ["Escape", "Cancel", "close button"])
def test_cancel_writes_nothing(setup_files, apps, desktop, how):
    s, d = setup_files, desktop
    app = apps(s.config_argv((ODBC_ADD_DSN, [], 1)), s.environ(desktop=d.environ()))
    window = d.find_window(MAIN)
    # Tab follows the template's order; the first edit starts with the focus.
    assert d.focused(MAIN) == "Data Source Name:"
    d.key("Tab", "Tab")
    assert d.focused(MAIN) == "API Token:"
    d.key("shift+Tab")
    d.type("Abandoned")
    if how == "Escape":
        d.key("Escape")
    elif how == "Cancel":
        d.press(MAIN, "Cancel")
    else:
        d.close_box(window)
    assert app.result(timeout=30) == [[0, []]]
    assert not os.path.exists(s.user_ini) or s.section(s.user_ini, "Abandoned") is None


def prompt_and_type_token(s, d, apps, argv, title=PROMPT):
    app = apps(argv, s.environ(desktop=d.environ()))
    d.find_window(title)
    helper = app.helper_pid()
    d.focus(title, "API Token:")
    d.type(s.emulator.token)
    assert_no_secret_outside_the_socket(helper, s.emulator.token, s.logs)
    d.key("Return")
    return app.result()


def test_connection_prompt_asks_for_the_missing_token_and_connects(setup_files, apps, desktop):
    s, emu = setup_files, setup_files.emulator
    conn = "DRIVER={Kelvane};ENDPOINT=%s;DSI=SQLCommand;USE_S3=0" % emu.endpoint("https")
    rc, out, state, message = prompt_and_type_token(s, desktop, apps, s.prompt_argv(conn, 1, SQL_DRIVER_COMPLETE))
    assert rc == 0, (state, message)
    parts = dict(p.split("=", 1) for p in out.split(";") if p)
    assert parts["APITOKEN"] == emu.token and parts["DSI"] == "SQLCommand"
    assert emu.requests(path=r"api/v1\.2/about$", method="GET")


def test_connection_prompt_from_a_gtk4_application(setup_files, apps, desktop):
    s, emu = setup_files, setup_files.emulator
    conn = "DRIVER={Kelvane};ENDPOINT=%s;DSI=SQLCommand;USE_S3=0" % emu.endpoint("https")
    rc, out = prompt_and_type_token(s, desktop, apps, ["/usr/bin/python3", "-c", GTK4_CLIENT, conn])
    assert rc == 0 and ("APITOKEN=%s" % emu.token) in out


# Each way the helper can fail while a dialog is open ends it as Cancel with an error, within
# seconds: the data-source dialog writes nothing, the prompt fails the connect.
@pytest.mark.parametrize("dialog", ["data source", "prompt"])
@pytest.mark.parametrize("how", ["kill helper", "close from outside"])
def test_helper_lost_while_the_dialog_is_open(setup_files, apps, desktop, how, dialog):
    s, d = setup_files, desktop
    if dialog == "prompt":
        app = apps(s.prompt_argv("DRIVER={Kelvane};DSI=Hive", 1, SQL_DRIVER_COMPLETE), s.environ(desktop=d.environ()))
        window = d.find_window(PROMPT)
    else:
        app = apps(s.config_argv((ODBC_ADD_DSN, ["DSN=Lost"], 1)), s.environ(desktop=d.environ()))
        window = d.find_window(MAIN)
    d.type("x")
    helper = app.helper_pid()
    if how == "kill helper":
        os.kill(helper, signal.SIGKILL)
    else:
        d._run(["xdotool", "windowkill", window], check=False)
    started = time.time()
    result = app.result(timeout=30)
    assert time.time() - started < 15
    if dialog == "prompt":
        rc, _, state, message = result
        assert rc == -1 and state == "HY000", result
        assert "The connection dialog failed: the dialog helper ended" in message, message
    else:
        [(ok, errors)] = result
        assert ok == 0 and errors and errors[0][0] == 11, errors
        assert errors[0][1].startswith("The data source dialog ended without an answer: "), errors
        assert not os.path.exists(s.user_ini) or s.section(s.user_ini, "Lost") is None


# What cannot be served fails cleanly, without Xvfb: the display is a name only (the helper beside
# the copy of the driver is a script, or missing).
@pytest.mark.parametrize("helper,display,message", [
    (None, ":93", "The data source dialog cannot be shown: the dialog helper kelvaneodbc-dialogs is not "
                  "installed (install the package kelvaneodbc-gtk)."),
    ("#!/bin/sh\nexit 3\n", ":93", "The data source dialog ended without an answer: the dialog helper did not "
                                   "start: "),
    ("real", ":93", "The data source dialog ended without an answer: the dialog helper cannot show a window: "
                    "cannot open the display."),
    # A helper that answers the handshake and then hangs (it never says it is alive).
    ("#!/bin/sh\nread line <&3\nprintf 'ready 1\\n' >&3\nexec sleep 60\n", ":93",
     "The data source dialog ended without an answer: the dialog helper stopped answering."),
])
def test_window_that_cannot_be_served_fails_cleanly(setup_files, tmp_path, helper, display, message):
    s = setup_files
    if helper == "real":
        helper_text = None
        register_copy(s, str(tmp_path / "copy"))
        shutil.copy(os.path.join(build_dir(), "kelvaneodbc-dialogs"), str(tmp_path / "copy"))
    else:
        helper_text = helper
        register_copy(s, str(tmp_path / "copy"), helper_text)
    env = s.environ(desktop={"DISPLAY": display})
    started = time.time()
    p = subprocess.run(s.config_argv((ODBC_ADD_DSN, ["DSN=Never"], 1, "KelvaneCopy")), capture_output=True,
                       text=True, env=env, timeout=60)
    assert time.time() - started < 20
    assert p.returncode == 0, p.stderr
    [(ok, errors)] = json.loads(p.stdout.strip().splitlines()[-1])
    assert ok == 0 and errors and errors[0][0] == 11 and errors[0][1].startswith(message), errors
    assert not os.path.exists(s.user_ini) or s.section(s.user_ini, "Never") is None


def test_no_helper_is_started_without_a_window(setup_files, tmp_path):
    s = setup_files
    marker = str(tmp_path / "started")
    register_copy(s, str(tmp_path / "copy"), "#!/bin/sh\ntouch '%s'\n" % marker)
    env = s.environ(desktop={"DISPLAY": ":93"})
    p = subprocess.run(s.config_argv((ODBC_ADD_DSN, ["DSN=Quiet", "DSI=Hive"], None, "KelvaneCopy")),
                       capture_output=True, text=True, env=env, timeout=60)
    assert p.returncode == 0 and '[[1, []]]' in p.stdout, p.stdout + p.stderr
    p = subprocess.run(s.prompt_argv("DRIVER={KelvaneCopy};DSI=Hive", 0, SQL_DRIVER_COMPLETE), capture_output=True,
                       text=True, env=env, timeout=60)
    assert '"28000"' in p.stdout, p.stdout + p.stderr
    assert not os.path.exists(marker)


# A stand-in for the helper that speaks the line protocol as the GTK helper does, without a
# display: it fills the data-source dialog from the controls and states the driver describes and
# presses OK, and writes every line it receives to a file beside it (tokens included: the file is
# the test's own). The file "mode" beside it makes it misbehave:
# - "never ready": it reads the handshake but never answers it, saying "alive" every 0.5 s;
# - "flood": before filling in the dialog, it sends a burst of edits without reading the answers
#   (the driver's refreshes), then reads again;
# - "stop reading": it sends the same burst and never reads again, saying "alive" every 0.5 s;
# - "read ahead": it sends the same burst, then READ_AHEAD bytes of "alive" lines at once without
#   reading (the driver, waiting to send its refreshes, reads them ahead), writes how many bytes it
#   sent to the file "sent", then reads again and leaves 2 s later without pressing OK;
# - "endless line": it starts a line and never ends it (it sends 64 MiB of it, so that a driver
#   holding all of it does not exhaust the machine), then stays silent without reading.
# It writes its process id to the file "pid" beside it and its output to the file "log" (not to
# the application's pipes); once it stops reading, it outlives a closed socket, so only a kill
# ends it.
BURST = 2000
READ_AHEAD = 7 << 19  # 3.5 MiB, below the driver's read-ahead limit of 4 MiB
PROTOCOL_HELPER = r"""#!/usr/bin/python3
import os, socket, sys, time
HERE = os.path.dirname(os.path.abspath(__file__))
def beside(name, default=""):
    path = os.path.join(HERE, name)
    return open(path).read() if os.path.exists(path) else default
MODE = beside("mode", "follow")
with open(os.path.join(HERE, "pid"), "w") as f:
    f.write(str(os.getpid()))
log = os.open(os.path.join(HERE, "log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
os.dup2(log, 1)
os.dup2(log, 2)
TYPE = {1002: "ByProtocol", 1025: beside("token"), 1037: beside("endpoint")}
BURST = @BURST@
READ_AHEAD = @READ_AHEAD@
def esc(w):
    return "\\e" if w == "" else w.replace("\\", "\\\\").replace(" ", "\\s").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")
def unesc(w):
    if w == "\\e":
        return ""
    out, i = "", 0
    while i < len(w):
        if w[i] == "\\" and i + 1 < len(w):
            out += {"s": " ", "n": "\n", "r": "\r", "t": "\t"}.get(w[i + 1], w[i + 1]); i += 2
        else:
            out += w[i]; i += 1
    return out
sock = socket.socket(fileno=3)
channel = sock.makefile("wb", buffering=0)
seen = open(os.path.join(HERE, "seen"), "w")
serial = 0
def send(*words):
    channel.write((" ".join(esc(str(w)) for w in words) + "\n").encode())
def event(verb, h, *rest):
    global serial
    serial += 1
    send(verb, serial, h, *rest)
def alive_forever():
    while True:
        try:
            send("alive")
        except OSError:
            pass
        time.sleep(0.5)
def read_ahead_then_leave():
    block, sent = b"alive\n" * 8192, 0
    while sent < READ_AHEAD:
        sock.sendall(block)
        sent += len(block)
    with open(os.path.join(HERE, "sent"), "w") as f:
        f.write(str(sent))
    sock.settimeout(0.1)
    leave = time.time() + 2
    while time.time() < leave:
        try:
            if not sock.recv(1 << 16):
                break
        except socket.timeout:
            pass
    os._exit(0)
index, items = {}, {}
for raw in sock.makefile("rb"):
    words = [unesc(w) for w in raw.decode().rstrip("\n").split(" ") if w]
    seen.write(" ".join(words) + "\n"); seen.flush()
    verb = words[0]
    if verb == "hello":
        if MODE == "never ready":
            alive_forever()
        send("ready", 1)
    elif verb == "control":
        index[int(words[4])] = index.get(int(words[4]), int(words[2]))
    elif verb == "state":
        items[int(words[2])] = words[9:]
    elif verb == "show":
        h = words[1]
        if MODE in ("flood", "stop reading", "read ahead"):
            for i in range(BURST):
                event("typed", h, index[1037], "https://flood.invalid/%d" % i)
        if MODE == "stop reading":
            alive_forever()
        if MODE == "read ahead":
            read_ahead_then_leave()
        if MODE == "endless line":
            try:
                sock.sendall(("typed 1 %s %d " % (h, index[1037])).encode())
                for _ in range(1024):
                    sock.sendall(b"x" * 65536)
            except OSError:
                pass
            while True:
                time.sleep(60)
        for cid, text in TYPE.items():
            event("typed", h, index[cid], text)
        event("chose", h, index[1034], items[index[1034]].index("SQLCommand"))
        event("clicked", h, index[1])
    elif verb == "quit":
        break
""".replace("@BURST@", str(BURST)).replace("@READ_AHEAD@", str(READ_AHEAD))


def protocol_helper_copy(s, folder, mode=None):
    """A copy of the driver with PROTOCOL_HELPER beside it, told the emulator's token and endpoint."""
    register_copy(s, folder, PROTOCOL_HELPER)
    values = [("token", s.emulator.token), ("endpoint", s.emulator.endpoint("https"))]
    for name, value in values + ([("mode", mode)] if mode else []):
        with open(os.path.join(folder, name), "w") as f:
            f.write(value)


@pytest.fixture
def helper_pids():
    """Process ids of stand-in helpers that a test started (read from their "pid" files); those
    still alive at the end are killed, so a driver that fails to end them leaves nothing behind."""
    files = []
    yield files.append
    for path in files:
        try:
            with open(path) as f:
                os.kill(int(f.read()), signal.SIGKILL)
        except (OSError, ValueError):
            pass


def is_running(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def test_driver_follows_the_line_protocol_of_its_helper(setup_files, tmp_path):
    s, emu = setup_files, setup_files.emulator
    folder = str(tmp_path / "copy")
    protocol_helper_copy(s, folder)
    p = subprocess.run(s.config_argv((ODBC_ADD_DSN, ["USE_S3=0"], 1, "KelvaneCopy")), capture_output=True, text=True,
                       env=s.environ(desktop={"DISPLAY": ":93"}), timeout=60)
    assert p.returncode == 0 and json.loads(p.stdout.strip().splitlines()[-1]) == [[1, []]], p.stdout + p.stderr
    dsn = s.section(s.user_ini, "ByProtocol")
    assert dsn["DSI"] == "SQLCommand" and dsn["ENDPOINT"] == emu.endpoint("https")
    with open(os.path.join(folder, "seen")) as f:
        seen = [l.rstrip("\n").split(" ") for l in f]
    # The dialog is described before it is shown, and refreshed after each event that leaves it open
    # (three edits and the engine; the click on OK ends it): OK, disabled at first, is enabled once
    # the data source is complete.
    verbs = [w[0] for w in seen]
    assert verbs.index("show") > verbs.index("control") and verbs.count("refresh") == 1 + 4, verbs
    main = next(w for w in seen if w[0] == "dialog")
    assert " ".join(main[5:]) == MAIN and main[3:5] == ["278", "204"]
    ok_index = next(w[2] for w in seen if w[0] == "control" and w[4] == "1")
    ok_states = [w[3] for w in seen if w[0] == "state" and w[2] == ok_index]
    assert ok_states[0] == "0" and ok_states[-1] == "1", ok_states
    assert ["destroy", main[1]] in seen and verbs[-1] == "quit"


# Runs argv[2:] and writes the CPU seconds it used itself (user and system, without its children,
# such as the dialog helper) to the file argv[1]; exits as it did. It waits for the end without
# reaping, so the finished process's /proc stat still holds its own times (fields 14 and 15). The
# program dies with this one.
CPU_TIME = r"""
import ctypes, os, sys
pid = os.fork()
if pid == 0:
    try:
        ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
        os.execv(sys.argv[2], sys.argv[2:])
    finally:
        os._exit(127)
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
with open("/proc/%d/stat" % pid) as f:
    fields = f.read().rsplit(")", 1)[1].split()
seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
_, status = os.waitpid(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(seconds))
sys.exit(os.waitstatus_to_exitcode(status))
"""


def run_with_stand_in(s, apps, folder, dialog, cpu_file=None):
    """Opens `dialog` ("data source" or "prompt") of the copy of the driver in `folder` (no
    display is needed: the stand-in draws nothing); returns the application's result and the
    seconds the call took. An application still waiting after 60 s is killed and the test fails.
    With `cpu_file`, the application's own CPU seconds are written to that file (CPU_TIME)."""
    env = s.environ(desktop={"DISPLAY": ":93"})
    if dialog == "prompt":
        argv = s.prompt_argv("DRIVER={KelvaneCopy};DSI=SQLCommand;USE_S3=0", 1, SQL_DRIVER_COMPLETE)
    else:
        argv = s.config_argv((ODBC_ADD_DSN, ["USE_S3=0"], 1, "KelvaneCopy"))
    if cpu_file:
        argv = [PYTHON, "-c", CPU_TIME, cpu_file] + argv
    started = time.time()
    app = apps(argv, env)
    result = app.result(timeout=60)
    return result, time.time() - started


# A helper that stops reading its socket while the driver writes to it, or that never finishes the
# handshake while it keeps saying it is alive, is a hung helper; one that sends a line without end
# is a broken one (the driver holds no more than 4 MiB of a line). The dialog ends as Cancel with an
# error well within the bound below (limits of 10 s for a write and 15 s for the handshake), the
# helper is killed, and nothing is stored.
@pytest.mark.parametrize("dialog", ["data source", "prompt"])
@pytest.mark.parametrize("mode,reason", [
    ("stop reading", "the dialog helper stopped reading"),
    ("never ready", "the dialog helper did not start: no answer within 15 seconds"),
    ("endless line", "the dialog helper sent a line longer than 4 MiB"),
])
def test_helper_that_hangs_while_alive_ends_the_dialog(setup_files, apps, helper_pids, tmp_path, mode, reason,
                                                       dialog):
    s = setup_files
    folder = str(tmp_path / "copy")
    protocol_helper_copy(s, folder, mode)
    helper_pids(os.path.join(folder, "pid"))
    settings = s.text(s.driver_ini)
    result, took = run_with_stand_in(s, apps, folder, dialog)
    print("%s, %s: returned after %.1f s" % (mode, dialog, took))
    assert took < 30
    if dialog == "prompt":
        rc, _, state, message = result
        assert rc == -1 and state == "HY000", result
        assert ("The connection dialog failed: " + reason) in message, message
    else:
        [(ok, errors)] = result
        assert ok == 0 and errors and errors[0][0] == 11, errors
        assert errors[0][1].startswith("The data source dialog ended without an answer: " + reason), errors
    with open(os.path.join(folder, "pid")) as f:
        assert not is_running(int(f.read()))
    assert not os.path.exists(s.user_ini) or s.section(s.user_ini, "ByProtocol") is None
    assert s.text(s.driver_ini) == settings


# Both sides write at once: the helper sends a burst of edits without reading, while the driver
# answers each edit with the dialog's state. The driver keeps reading while it waits to write, so
# neither side blocks the other: every edit is applied in order, and the last one counts.
@pytest.mark.parametrize("dialog", ["data source", "prompt"])
def test_helper_writing_while_the_driver_writes(setup_files, apps, helper_pids, tmp_path, dialog):
    s, emu = setup_files, setup_files.emulator
    folder = str(tmp_path / "copy")
    protocol_helper_copy(s, folder, "flood")
    helper_pids(os.path.join(folder, "pid"))
    result, took = run_with_stand_in(s, apps, folder, dialog)
    print("flood, %s: returned after %.1f s" % (dialog, took))
    if dialog == "prompt":
        rc, out, state, message = result
        assert rc == 0, result
        parts = dict(p.split("=", 1) for p in out.split(";") if p)
        assert parts["ENDPOINT"] == emu.endpoint("https") and parts["APITOKEN"] == emu.token, out
    else:
        assert result == [[1, []]], result
        assert s.section(s.user_ini, "ByProtocol")["ENDPOINT"] == emu.endpoint("https")
    with open(os.path.join(folder, "seen")) as f:
        refreshes = sum(1 for line in f if line.startswith("refresh "))
    # The dialog was refreshed once before it was shown and after every edit of the burst and of
    # the filling in (three edits and the engine; the click on OK ends it).
    assert refreshes == 1 + BURST + 4, refreshes


# The driver reads ahead what the helper sends while it waits to send (here about 3.5 MiB of
# "alive" lines, once the burst's refreshes fill the socket). Working through that read-ahead costs
# time in proportion to its size: once the helper leaves, the call fails within seconds and without
# spinning a CPU.
@pytest.mark.parametrize("dialog", ["data source", "prompt"])
def test_large_read_ahead_is_worked_through_quickly(setup_files, apps, helper_pids, tmp_path, dialog):
    s = setup_files
    folder = str(tmp_path / "copy")
    protocol_helper_copy(s, folder, "read ahead")
    helper_pids(os.path.join(folder, "pid"))
    cpu_file = str(tmp_path / "cpu")
    result, took = run_with_stand_in(s, apps, folder, dialog, cpu_file)
    with open(os.path.join(folder, "sent")) as f:
        sent = int(f.read())
    with open(cpu_file) as f:
        cpu = float(f.read())
    print("read ahead, %s: %.2f MiB of alive lines sent; returned after %.1f s, %.2f s of CPU" %
          (dialog, sent / 2.0 ** 20, took, cpu))
    assert sent >= READ_AHEAD
    # The helper leaves without an answer, whether the driver was reading or writing at that moment.
    reasons = ("the dialog helper ended or its window was closed from outside", "the dialog helper is gone")
    if dialog == "prompt":
        rc, _, state, message = result
        assert rc == -1 and state == "HY000", result
        assert any(("The connection dialog failed: " + r) in message for r in reasons), message
    else:
        [(ok, errors)] = result
        assert ok == 0 and errors and errors[0][0] == 11, errors
        assert any(errors[0][1].startswith("The data source dialog ended without an answer: " + r)
                   for r in reasons), errors
        assert not os.path.exists(s.user_ini) or s.section(s.user_ini, "ByProtocol") is None
    assert took < 10 and cpu < 4, (took, cpu)
