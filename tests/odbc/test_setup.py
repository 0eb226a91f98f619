"""Data-source setup through unixODBC's installer (SQLConfigDataSource -> ConfigDSN) and the
connection prompt (SQLDriverConnect with a window), with private ini files. The prompt is played by
the driver built with a scripted dialog host (tests/setuphost), which reads its script from the
environment."""

import json
import os
import stat
import subprocess

import pytest

from childenv import driver_environ
from plugin_emulator import driver_library

PYTHON = "/usr/bin/python3"
ODBC_ADD_DSN, ODBC_CONFIG_DSN, ODBC_REMOVE_DSN = 1, 2, 3
ODBC_ADD_SYS_DSN, ODBC_CONFIG_SYS_DSN, ODBC_REMOVE_SYS_DSN = 4, 5, 6
SQL_DRIVER_NOPROMPT, SQL_DRIVER_COMPLETE = 0, 1

# Runs installer requests given as JSON [[request, driver, [attributes], hwnd, wide], ...] and
# prints, for each, [result, [[installer error code, text], ...]]. Wide requests go through
# SQLConfigDataSourceW with UTF-16 strings, the others with UTF-8. A library path as `wide` calls
# that setup library's ConfigDSNW directly, as an installer that loads it itself does (unixODBC's
# SQLConfigDataSourceW calls the narrow ConfigDSN), with UTF-16 strings that may hold unpaired
# surrogates.
CONFIG_CLIENT = r"""
import ctypes, json, sys
inst = ctypes.CDLL("libodbcinst.so.2")
inst.SQLConfigDataSource.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_char_p, ctypes.c_char_p]
inst.SQLConfigDataSourceW.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_char_p, ctypes.c_char_p]
out = []
for request, driver, attrs, hwnd, wide in json.loads(sys.argv[1]):
    enc = "utf-16-le" if wide else "utf-8"
    nul = "\0".encode(enc)
    blob = b"".join(a.encode(enc, "surrogatepass") + nul for a in attrs) + nul
    call = inst.SQLConfigDataSourceW if wide else inst.SQLConfigDataSource
    if isinstance(wide, str):
        call = ctypes.CDLL(wide).ConfigDSNW
        call.argtypes = inst.SQLConfigDataSourceW.argtypes
    ok = call(hwnd, request, driver.encode(enc, "surrogatepass") + nul, blob)
    errors = []
    for i in range(1, 9):
        code = ctypes.c_uint32(); text = ctypes.create_string_buffer(1024); n = ctypes.c_short()
        if inst.SQLInstallerError(i, ctypes.byref(code), text, 1024, ctypes.byref(n)) != 0:
            break
        errors.append([code.value, text.value.decode()])
    out.append([ok, errors])
print(json.dumps(out))
"""

# The driver manager through ctypes, for the application snippets below.
ODBC_CTYPES = r"""
import ctypes, json, sys
odbc = ctypes.CDLL("libodbc.so.2")
H = ctypes.c_void_p
odbc.SQLAllocHandle.argtypes = [ctypes.c_short, H, ctypes.POINTER(H)]
odbc.SQLSetEnvAttr.argtypes = [H, ctypes.c_int, H, ctypes.c_int]
odbc.SQLDriverConnect.argtypes = [H, H, ctypes.c_char_p, ctypes.c_short, ctypes.c_char_p, ctypes.c_short,
                                  ctypes.POINTER(ctypes.c_short), ctypes.c_ushort]
odbc.SQLGetDiagRec.argtypes = [ctypes.c_short, H, ctypes.c_short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                               ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short)]
"""

# SQLDriverConnect with a window value and a completion; prints [rc, out string, state, message].
PROMPT_CLIENT = ODBC_CTYPES + r"""
env, dbc = H(), H()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, H(3), 0)
odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
cs, hwnd, completion = sys.argv[1].encode(), int(sys.argv[2]), int(sys.argv[3])
out = ctypes.create_string_buffer(4096); n = ctypes.c_short()
rc = odbc.SQLDriverConnect(dbc, H(hwnd) if hwnd else None, cs, len(cs), out, 4096, ctypes.byref(n), completion)
state = ctypes.create_string_buffer(6); native = ctypes.c_int(); msg = ctypes.create_string_buffer(1024); m = ctypes.c_short()
has = odbc.SQLGetDiagRec(2, dbc, 1, state, ctypes.byref(native), msg, 1024, ctypes.byref(m)) == 0
if rc in (0, 1):
    odbc.SQLDisconnect(dbc)
print(json.dumps([rc, out.value.decode(), state.value.decode() if has else None, msg.value.decode() if has else None]))
"""


def scripted_library():
    return os.path.join(os.path.dirname(driver_library()), "tests", "setuphost", "libkelvaneodbc_scripted.so")


class SetupFiles:
    """odbcinst.ini registers "Kelvane" (the driver) and "KelvaneScripted" (the driver with the
    scripted dialog host), each with itself as Setup; system and user odbc.ini live in separate
    folders, so their protected values use the machine key and the user's key."""

    def __init__(self, folder, emulator, ca_dir):
        self.sys = os.path.join(folder, "sys")
        self.user = os.path.join(folder, "user")
        os.makedirs(self.sys)
        os.makedirs(self.user)
        self.user_ini = os.path.join(self.user, "odbc.ini")
        self.sys_ini = os.path.join(self.sys, "odbc.ini")
        self.driver_ini = os.path.join(self.sys, "kelvaneodbc.ini")
        self.report = os.path.join(folder, "dialog-report.txt")
        self.script = os.path.join(folder, "dialog-script.txt")
        self.emulator = emulator
        self.ca_dir = ca_dir
        with open(os.path.join(self.sys, "odbcinst.ini"), "w") as f:
            for name, lib in (("Kelvane", driver_library()), ("KelvaneScripted", scripted_library())):
                f.write("[%s]\nDriver = %s\nSetup = %s\nThreading = 1\n\n" % (name, lib, lib))
        with open(self.driver_ini, "w") as f:
            f.write("[Driver]\nCertificatePath = %s\nLogLevel = 0\n" % ca_dir)

    def log_everything(self, folder):
        """The driver logs at level 6 into `folder`."""
        with open(self.driver_ini, "w") as f:
            f.write("[Driver]\nCertificatePath = %s\nLogLevel = 6\nLogPath = %s\n" % (self.ca_dir, folder))

    def environ(self, script=None, desktop=None):
        """The application's environment: no display unless `desktop` (DISPLAY, ...) gives one."""
        env = driver_environ(ODBCSYSINI=self.sys, ODBCINI=self.user_ini, KELVANEODBC_INI=self.driver_ini,
                             KELVANE_TEST_DIALOG_REPORT=self.report)
        env.pop("KELVANE_TEST_DIALOG_SCRIPT", None)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(desktop or {})
        if script is not None:
            with open(self.script, "w") as f:
                f.write(script)
            env["KELVANE_TEST_DIALOG_SCRIPT"] = self.script
        return env

    def _run(self, argv, script=None):
        p = subprocess.run(argv, capture_output=True, text=True, env=self.environ(script), timeout=120)
        assert p.returncode == 0, p.stdout + p.stderr
        return json.loads(p.stdout.strip().splitlines()[-1])

    @staticmethod
    def config_argv(*calls, wide=False):
        """Each call: (request, attributes[, hwnd[, driver]])."""
        full = [[c[0], c[3] if len(c) > 3 else "Kelvane", list(c[1]), c[2] if len(c) > 2 else None, wide]
                for c in calls]
        return [PYTHON, "-c", CONFIG_CLIENT, json.dumps(full)]

    @staticmethod
    def prompt_argv(conn_str, hwnd, completion):
        return [PYTHON, "-c", PROMPT_CLIENT, conn_str, str(hwnd), str(completion)]

    def config(self, *calls, script=None, wide=False):
        """Returns [(result, errors), ...] for the calls (see config_argv)."""
        return [tuple(r) for r in self._run(self.config_argv(*calls, wide=wide), script)]

    def driver_connect(self, conn_str, hwnd, completion, script=None):
        return self._run(self.prompt_argv(conn_str, hwnd, completion), script)

    def pyodbc_dbms(self, dsn):
        code = ("import pyodbc, sys\nc = pyodbc.connect('DSN=' + sys.argv[1], autocommit=True)\n"
                "print('\"%s\"' % c.getinfo(17))\nc.cursor().execute('SELECT 1').fetchall()\nc.close()\n")
        return self._run([PYTHON, "-c", code, dsn])

    def text(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def report_lines(self):
        if not os.path.exists(self.report):
            return []
        with open(self.report) as f:
            return [l.rstrip("\n") for l in f]

    @staticmethod
    def section(path, name):
        out, current = {}, None
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    current = line[1:-1]
                    if current == name:
                        out = {}
                elif current == name and "=" in line:
                    k, v = line.split("=", 1)
                    out[k.strip()] = v.strip()
        with open(path, encoding="utf-8") as f:
            return out if ("[%s]" % name) in f.read() else None


@pytest.fixture
def setup_files(tmp_path, emulator, test_ca):
    return SetupFiles(str(tmp_path), emulator, test_ca)


# unixODBC's SQLConfigDataSourceW calls the narrow ConfigDSN with each character cut to one byte,
# so only Latin-1 text survives the wide installer call.
@pytest.mark.parametrize("wide,description", [(False, "Kühe € 東京"), (True, "Kühe ½")])
def test_non_ascii_text_is_stored_as_utf8(setup_files, wide, description):
    s = setup_files
    results = s.config((ODBC_ADD_DSN, ["DSN=Umsätze", "DESCRIPTION=" + description, "APITOKEN=pä ss"]), wide=wide)
    assert results == [(1, [])]
    section = s.section(s.user_ini, "Umsätze")
    assert section["DESCRIPTION"] == description
    assert "pä ss" not in s.text(s.user_ini)


def test_user_and_system_data_sources_without_a_window(setup_files):
    s, emu = setup_files, setup_files.emulator
    endpoint = emu.endpoint("https")
    results = s.config(
        (ODBC_ADD_DSN, ["dsi=hive", "DSN=Mine", "ENDPOINT=" + endpoint, "APITOKEN=" + emu.token,
                        "CLUSTER_LABEL=default", "USE_S3=0"]),
        (ODBC_CONFIG_DSN, ["dsn=Mine", "DESCRIPTION=edited"]),
        (ODBC_ADD_SYS_DSN, ["DSN=Shared", "ENDPOINT=" + endpoint, "APITOKEN=" + emu.token,
                            "CLUSTER_LABEL=default", "USE_S3=0", "DSI=presto"]),
        (ODBC_CONFIG_SYS_DSN, ["DSN=Shared", "CATALOG=hive"]))
    assert results == [(1, [])] * 4

    mine = s.section(s.user_ini, "Mine")
    assert mine["Driver"] == "Kelvane"
    assert mine["DSI"] == "Hive" and mine["DESCRIPTION"] == "edited"
    assert mine["APPEND_LIMIT"] == "false" and mine["VIRTUAL_HOST_STYLE"] == "true" and mine["USE_S3"] == "0"
    assert mine["APITOKEN"].startswith("KVUSER1:") and emu.token not in open(s.user_ini).read()
    assert "LogLevel" not in mine
    key = os.path.join(s.user, ".kelvaneodbc.key")
    assert stat.S_IMODE(os.stat(key).st_mode) == 0o600

    shared = s.section(s.sys_ini, "Shared")
    assert shared["APITOKEN"].startswith("KVPROT1:")
    assert shared["DSI"] == "Presto" and shared["CATALOG"] == "hive"
    assert os.path.exists(os.path.join(s.sys, "kelvaneodbc.key"))
    assert s.section(s.user_ini, "Shared") is None and s.section(s.sys_ini, "Mine") is None

    assert s.pyodbc_dbms("Mine") == "Hive"
    assert s.pyodbc_dbms("Shared") == "Presto"

    assert s.config((ODBC_REMOVE_DSN, ["DSN=Mine"]), (ODBC_REMOVE_SYS_DSN, ["DSN=Shared"])) == [(1, [])] * 2
    assert s.section(s.user_ini, "Mine") is None and s.section(s.sys_ini, "Shared") is None


@pytest.mark.parametrize("request_type,attrs,hwnd,code,text", [
    (7, ["DSN=X"], None, 5, "Invalid type of request."),
    (ODBC_CONFIG_DSN, ["X=1"], None, 8, "Invalid keyword-value pairs."),
    (ODBC_ADD_DSN, ["DESCRIPTION=no name"], None, 8, "Invalid keyword-value pairs."),
    (ODBC_REMOVE_DSN, ["DESCRIPTION=x"], None, 8, "Invalid keyword-value pairs."),
    (ODBC_REMOVE_DSN, ["DSN="], None, 11, 'Request failed. No data source name is given ("DSN" is empty).'),
    # A name the installer library refuses: the message names it and the rule it breaks.
    (ODBC_ADD_DSN, ["DSN=bad[name]"], None, 11,
     'Request failed. The data source name "bad[name]" holds "["; a data source name holds none of the characters '
     '[]{}(),;?*=!@\\.'),
    (ODBC_CONFIG_DSN, ["DSN=" + "n" * 33], None, 11,
     'Request failed. The data source name "' + "n" * 33 + '" is 33 bytes long; a data source name is no longer '
     'than 32 bytes (in UTF-8).'),
    (ODBC_REMOVE_DSN, ["DSN=" + "\u00e4" * 17], None, 11,
     'Request failed. The data source name "' + "\u00e4" * 17 + '" is 34 bytes long; a data source name is no '
     'longer than 32 bytes (in UTF-8).'),
    (ODBC_ADD_DSN, ["DSN=Ok", "PROXY_PORT=80a"], None, 11, "Request failed."),
    (ODBC_ADD_DSN, ["DSN=Ok", "LogFileSize=5000"], None, 11,
     "Invalid value for the maximum size of each log file in MB, valid values are [0, 4096]."),
    (ODBC_ADD_DSN, ["DSN=Ok", "LogFileCount=-1"], None, 11,
     "Invalid value for the maximum number of log files to use in rotation, valid values are [0, 4294967295]."),
    # A window, but no display to show the dialog on.
    (ODBC_ADD_DSN, ["DSN=Ok"], 1, 11,
     "The data source dialog cannot be shown: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."),
])
def test_setup_errors_reach_the_installer(setup_files, request_type, attrs, hwnd, code, text):
    [(ok, errors)] = setup_files.config((request_type, attrs, hwnd))
    assert ok == 0
    assert errors and errors[0] == [code, text]
    assert setup_files.section(setup_files.user_ini, "Ok") is None


def test_dialog_adds_a_data_source_and_cancel_writes_nothing(setup_files):
    s, emu = setup_files, setup_files.emulator
    endpoint = emu.endpoint("https")
    script = ("dialog 101\n"
              "enabled 1 0\n"
              "type 1002 Dialogged\n"
              "type 1025 %s\n"
              "type 1037 %s\n"
              "type 1022 default\n"
              "choose 1034 SQLCommand\n"
              "enabled 1022 0\n"
              "choose 1034 Hive\n"
              "click 1\n"
              "dialog 101\n"
              "expect 1003 first\n"
              "type 1003 second\n"
              "click 2\n" % (emu.token, endpoint))
    first = s.config((ODBC_ADD_DSN, ["DESCRIPTION=first", "USE_S3=0"], 1, "KelvaneScripted"), script=script)
    assert first == [(1, [])]
    before = open(s.user_ini, "rb").read()
    second = s.config((ODBC_CONFIG_DSN, ["DSN=Dialogged"], 1, "KelvaneScripted"), script=script.split("click 1\n")[1])
    assert second == [(0, [])]
    assert open(s.user_ini, "rb").read() == before
    assert [l for l in s.report_lines() if l.startswith("problem")] == []
    dsn = s.section(s.user_ini, "Dialogged")
    assert dsn["CLUSTER_LABEL"] == "default" and dsn["DSI"] == "Hive" and dsn["ENDPOINT"] == endpoint
    assert s.pyodbc_dbms("Dialogged") == "Hive"


def test_connection_prompt_completes_the_missing_settings(setup_files):
    s, emu = setup_files, setup_files.emulator
    endpoint = emu.endpoint("https")
    assert s.config((ODBC_ADD_DSN, ["DSN=Prompted", "ENDPOINT=" + endpoint, "APITOKEN=" + emu.token, "USE_S3=0"],
                     None, "KelvaneScripted")) == [(1, [])]
    stored_token = s.section(s.user_ini, "Prompted")["APITOKEN"]

    # Without a dialog host the missing setting is reported, as without a window.
    rc, out, state, message = s.driver_connect("DSN=Prompted", 1, SQL_DRIVER_COMPLETE)
    assert rc == -1 and state == "28000" and "CLUSTER_LABEL" in message

    script = ("dialog 101\n"
              "expect 1025 %s\n"
              "expect 1037 %s\n"
              "enabled 1002 0\n"
              "type 1022 default\n"
              "click 1\n" % (emu.token, endpoint))
    rc, out, state, message = s.driver_connect("DSN=Prompted", 1, SQL_DRIVER_COMPLETE, script=script)
    assert rc == 0, (state, message, s.report_lines())
    assert s.report_lines() == ["shown 101"]
    parts = dict(p.split("=", 1) for p in out.split(";") if p)
    assert parts["DSN"] == "Prompted" and parts["CLUSTER_LABEL"] == "default"
    # The token came from the data source in protected form and goes back that way.
    assert emu.token not in out and parts["APITOKEN"] == stored_token

    # A token the application types is returned as typed; Cancel gives SQL_NO_DATA.
    os.remove(s.report)
    typed = ("dialog 101\ntype 1025 %s\ntype 1022 default\nclick 1\ndialog 101\nclick 2\n" % emu.token)
    rc, out, _, _ = s.driver_connect("DRIVER={KelvaneScripted};ENDPOINT=%s;DSI=Hive;USE_S3=0" % endpoint, 1,
                                     SQL_DRIVER_COMPLETE, script=typed)
    assert rc == 0 and ("APITOKEN=%s" % emu.token) in out
    rc, _, _, _ = s.driver_connect("DRIVER={KelvaneScripted};DSI=Hive", 1, SQL_DRIVER_COMPLETE,
                                   script=typed.split("click 1\n")[1])
    assert rc == 100


def test_connection_prompt_is_not_shown_without_a_window_or_with_noprompt(setup_files):
    s = setup_files
    script = "dialog 101\nclick 2\n"
    for hwnd, completion in ((0, SQL_DRIVER_COMPLETE), (1, SQL_DRIVER_NOPROMPT)):
        rc, _, state, _ = s.driver_connect("DRIVER={KelvaneScripted};DSI=Hive", hwnd, completion, script=script)
        assert rc == -1 and state == "28000"
    assert s.report_lines() == []


def test_a_secret_that_cannot_be_protected_writes_nothing(setup_files):
    s = setup_files
    # The user's key cannot be created beside an odbc.ini in a folder that does not exist.
    s.user_ini = os.path.join(s.user, "missing", "odbc.ini")
    [(ok, errors)] = s.config((ODBC_ADD_DSN, ["DSN=Ok", "APITOKEN=s3cr3t"]))
    assert ok == 0
    assert errors[0] == [11, "The value could not be stored in protected form."]
    assert not os.path.exists(s.user_ini)


@pytest.mark.parametrize("completion,cluster,script,rc", [
    # SQL_DRIVER_PROMPT shows the dialog even when nothing is missing.
    (2, ";CLUSTER_LABEL=default", "dialog 101\nexpect 1022 default\nclick 2\n", 100),
    (2, ";CLUSTER_LABEL=default", "dialog 101\nclick 1\n", 0),
    # SQL_DRIVER_COMPLETE_REQUIRED asks for what is missing: the cluster label can be entered.
    (3, "", "dialog 101\nenabled 1022 1\ntype 1022 default\nclick 1\n", 0),
])
def test_prompt_modes(setup_files, completion, cluster, script, rc):
    s, emu = setup_files, setup_files.emulator
    cs = "DRIVER={KelvaneScripted};ENDPOINT=%s;DSI=Hive;USE_S3=0;APITOKEN=%s%s" % (
        emu.endpoint("https"), emu.token, cluster)
    got, _, state, message = s.driver_connect(cs, 1, completion, script=script)
    assert got == rc, (state, message)
    assert s.report_lines() == ["shown 101"]
