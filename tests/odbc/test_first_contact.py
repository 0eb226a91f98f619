"""What a new user meets first, through the unixODBC driver manager: errors that name the setting
to change, USE and SET that warn that they do not last, and a driver log that is never lost in
silence (a warning at connect when it cannot be written; a folder shared by several users keeps
each user's log apart)."""

import json
import os
import shutil
import socket
import subprocess
import tempfile

import pyodbc
import pytest

from childenv import driver_environ
from plugin_emulator import DRIVER_NAME, build_dir

PYTHON = "/usr/bin/python3"


def message(exc):
    return exc.args[1] if len(exc.args) > 1 else str(exc)


def silent_listener():
    """A socket that completes TCP connections and never answers: a TLS handshake with it stalls."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    return s


# Each case: connection overrides, driver-wide setting changes, the SQLSTATE and the words the
# message must hold ({https}/{http} stand for the emulator's ports), and words it must not hold.
CONNECT_CASES = {
    "refused token names APITOKEN": (
        {"APITOKEN": "kv-not-the-token"}, {}, "08001",
        ["Invalid Token", "APITOKEN"], ["kv-not-the-token"]),
    "CA file not found names CertificatePath and the file": (
        {}, {"CertificatePath": "{ca}/other"}, "08001",
        ["CertificatePath", "{ca}/other/cacert.pem", "https://127.0.0.1:{https}/"], []),
    "untrusted server names CertificatePath and the system store": (
        {}, {"CertificatePath": None}, "08001",
        ["CertificatePath", "the system CA store", "https://127.0.0.1:{https}/"], []),
    "empty ENDPOINT is missing": (
        {"ENDPOINT": ""}, {}, "28000", ["ENDPOINT", "is missing"], ["not valid"]),
    "ENDPOINT with credentials is refused for them": (
        {"ENDPOINT": "https://ann:s3cret-pw@127.0.0.1:{https}/"}, {}, "28000",
        ["ENDPOINT", "user name or password", "https://***@127.0.0.1:{https}/"], ["s3cret-pw", "not valid"]),
    "plain HTTP to the HTTPS port says to use https": (
        {"ENDPOINT": "http://127.0.0.1:{https}"}, {}, "08001",
        ["http://127.0.0.1:{https}/", "Empty reply from server", "https://"], []),
}


@pytest.mark.parametrize("case", CONNECT_CASES)
def test_connect_errors_name_the_setting_to_change(odbc, emulator, case):
    overrides, driver, state, words, absent = CONNECT_CASES[case]
    fill = lambda t: t.format(https=emulator.https_port, ca=odbc.ca_dir)
    overrides = {k: fill(v) for k, v in overrides.items()}
    driver = {k: fill(v) if v else v for k, v in driver.items()}
    with odbc.driver_settings(**driver):
        with pytest.raises(pyodbc.Error) as err:
            odbc.connect("KelvaneHive", **overrides)
    assert err.value.args[0] == state
    text = message(err.value)
    for w in words:
        assert fill(w) in text
    for w in absent:
        assert fill(w) not in text


# A server that accepts the connection and never completes the TLS handshake, reached directly or
# through a proxy: the handshake belongs to the connect, so the driver's connect limit (30 s, no
# application time-out set) or the login timeout ends it, and the error names the URL, the cause
# and the limit. One SQLDriverConnect each (pyodbc calls SQLDriverConnectW and, when that fails,
# SQLDriverConnect again, so it waits twice as long). (proxy type, login timeout, SQLSTATE, words,
# seconds at most)
TLS_STALLS = [
    (None, 0, "08001", ["TLS handshake within the connect limit of 30 s"], 40),
    ("HTTP", 0, "08001", ["TLS handshake within the connect limit of 30 s"], 40),
    ("SOCKS5", 0, "08001", ["TLS handshake within the connect limit of 30 s"], 40),
    (None, 3, "HYT00", ["login timeout of 3 seconds"], 10),
]


@pytest.mark.parametrize("proxy_type,login_timeout,state,words,limit", TLS_STALLS,
                         ids=["direct", "http-proxy", "socks5-proxy", "login-timeout"])
def test_stalled_tls_handshake_ends_within_the_connect_limit(odbc, proxy, proxy_type, login_timeout, state, words,
                                                            limit):
    import ctypes
    import time
    from test_connect import Odbc
    listener = silent_listener()
    o = Odbc()
    try:
        endpoint = "https://127.0.0.1:%d" % listener.getsockname()[1]
        settings = {"ENDPOINT": endpoint}
        if proxy_type:
            settings.update(PROXY_ENABLED="true", PROXY_HOST="127.0.0.1", PROXY_PORT=str(proxy.port),
                            PROXY_TYPE=proxy_type)
        if login_timeout:
            assert o.lib.SQLSetConnectAttr(o.dbc, 103, ctypes.c_void_p(login_timeout), -5) == 0
        started = time.monotonic()
        rc, _, _ = o.driver_connect(odbc.connection_string("KelvaneHive", **settings))
        seconds = time.monotonic() - started
        records = o.diag_records()
    finally:
        o.close()
        listener.close()
    print("stalled TLS handshake (%s): %.1f s" % (proxy_type or "direct", seconds))
    assert rc == -1
    assert seconds < limit
    code, text = records[0]
    assert code == state, records
    assert endpoint + "/" in text, text
    for w in words:
        assert w in text, text


def test_result_in_unsupported_storage_names_use_s3(odbc, emulator):
    # The emulator's account has no object storage the driver can read.
    with odbc.connect("KelvaneHive", USE_S3="1") as conn:
        with pytest.raises(pyodbc.Error) as err:
            conn.cursor().execute("SELECT id FROM default.customers").fetchall()
    assert "USE_S3" in message(err.value)
    with odbc.connect("KelvaneHive", USE_S3="0") as conn:
        assert conn.cursor().execute("SELECT id FROM default.customers").fetchall()


@pytest.mark.parametrize("statement", ["USE sales", "use sales;", "SET hive.exec.parallel=true",
                                       "  set x=1"])
def test_use_and_set_run_and_warn_that_they_do_not_last(odbc, emulator, statement):
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute(statement)
        assert len(cur.messages) == 1
        state, text = cur.messages[0]
        assert "[01000]" in state
        assert "next statement" in text and "SCHEMA_NAME" in text
        # The statement was run on the service all the same.
        assert any(statement.strip().rstrip(";").split()[-1] in c.get("query", "")
                   for c in emulator.commands())
        cur.execute("SELECT 1")
        assert cur.messages == []


# A program that connects through the driver manager and prints the return code and every
# diagnostic record of the connect as JSON; then runs one query so the log has something in it.
CONNECT_AND_REPORT = r"""
import ctypes, json, sys
lib = ctypes.CDLL("libodbc.so.2")
env, dbc, stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
lib.SQLAllocHandle(1, None, ctypes.byref(env))
lib.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
lib.SQLAllocHandle(2, env, ctypes.byref(dbc))
rc = lib.SQLDriverConnect(dbc, None, sys.argv[1].encode(), -3, None, 0, None, 0)
records = []
for i in range(1, 10):
    state, text, native, n = ctypes.create_string_buffer(6), ctypes.create_string_buffer(2048), ctypes.c_int(), ctypes.c_short()
    if lib.SQLGetDiagRec(2, dbc, i, state, ctypes.byref(native), text, 2048, ctypes.byref(n)) not in (0, 1):
        break
    records.append([state.value.decode(), text.value.decode()])
if rc in (0, 1):
    lib.SQLAllocHandle(3, dbc, ctypes.byref(stmt))
    lib.SQLExecDirect(stmt, b"SELECT 1", -3)
    lib.SQLFreeHandle(3, stmt)
    lib.SQLDisconnect(dbc)
print(json.dumps({"rc": rc, "records": records}))
"""


class LogSetup:
    """The driver, its ini files and the CA in a folder every user can read (pytest's folders and
    the build folder may be private to the user running the tests), so that a process of another
    user can connect too."""

    def __init__(self, odbc):
        self.odbc = odbc
        self.folder = tempfile.mkdtemp(prefix="kelvane-logs-")
        os.chmod(self.folder, 0o755)
        for name in ("libkelvaneodbc.so", "KMessages"):
            shutil.copy(os.path.join(build_dir(), name), self.folder)
        with open(os.path.join(self.folder, "odbcinst.ini"), "w") as f:
            f.write("[ODBC]\nTrace = No\n\n[%s]\nDriver = %s\n"
                    % (DRIVER_NAME, os.path.join(self.folder, "libkelvaneodbc.so")))
        shutil.copy(os.path.join(odbc.folder, "odbc.ini"), self.folder)
        shutil.copy(os.path.join(odbc.ca_dir, "cacert.pem"), self.folder)
        for name in os.listdir(self.folder):
            os.chmod(os.path.join(self.folder, name), 0o644)
        self.driver_ini = os.path.join(self.folder, "kelvaneodbc.ini")

    def settings(self, **values):
        values.setdefault("CertificatePath", self.folder)
        with open(self.driver_ini, "w") as f:
            f.write("[Driver]\n" + "".join("%s = %s\n" % kv for kv in values.items()))
        os.chmod(self.driver_ini, 0o644)

    def connect(self, uid=None):
        """Connects in a fresh process (as the user uid when given); returns (rc, records)."""
        env = driver_environ(ODBCSYSINI=self.folder, ODBCINI=os.path.join(self.folder, "odbc.ini"),
                             KELVANEODBC_INI=self.driver_ini)
        argv = [PYTHON, "-c", CONNECT_AND_REPORT, self.odbc.connection_string("KelvaneHive")]
        if uid is not None:
            argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + argv
            env["HOME"] = "/"
        p = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=60, cwd="/")
        assert p.returncode == 0, p.stderr
        result = json.loads(p.stdout.strip().splitlines()[-1])
        return result["rc"], result["records"]

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


@pytest.fixture
def logs(odbc, emulator):
    setup = LogSetup(odbc)
    yield setup
    setup.close()


OTHER_UID = 65534  # nobody


def as_root():
    return os.geteuid() == 0


def test_missing_log_folder_is_a_warning_at_connect(logs):
    missing = os.path.join(logs.folder, "no-such-folder")
    logs.settings(LogLevel="4", LogPath=missing)
    rc, records = logs.connect()
    assert rc == 1  # SQL_SUCCESS_WITH_INFO: the connection works, its log does not
    assert len(records) == 1
    state, text = records[0]
    assert state == "01000"
    assert missing in text and "No such file or directory" in text and "LogPath" in text
    # With logging off nothing is said, whatever LogPath names.
    logs.settings(LogLevel="0", LogPath=missing)
    assert logs.connect() == (0, [])


def test_unwritable_log_folder_is_a_warning_at_connect(logs):
    locked = os.path.join(logs.folder, "locked")
    os.mkdir(locked)
    os.chmod(locked, 0o555)
    logs.settings(LogLevel="4", LogPath=locked)
    # Root may write anywhere: the process runs as another user, for whom the folder is closed.
    rc, records = logs.connect(uid=OTHER_UID if as_root() else None)
    assert rc == 1
    assert [r[0] for r in records] == ["01000"]
    assert locked in records[0][1] and "Permission denied" in records[0][1]


@pytest.mark.skipif(not as_root(), reason="runs a process as another user")
def test_users_sharing_a_log_folder_each_keep_a_private_log(logs):
    shared = os.path.join(logs.folder, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)  # as /var/log/kelvane is made for several users
    logs.settings(LogLevel="4", LogPath=shared)
    assert logs.connect() == (0, [])
    assert logs.connect(uid=OTHER_UID) == (0, [])
    assert logs.connect(uid=OTHER_UID) == (0, [])  # the second time the subfolder is there
    own = os.path.join(shared, "kelvane_driver.log")
    other_folder = os.path.join(shared, "nobody")
    other = os.path.join(other_folder, "kelvane_driver.log")
    for path, uid in ((own, 0), (other, OTHER_UID)):
        st = os.stat(path)
        assert st.st_uid == uid and st.st_mode & 0o077 == 0, path
        with open(path) as f:
            text = f.read()
        assert "Kelvane Driver Version" in text and "SELECT 1" in text
    assert os.stat(other_folder).st_mode & 0o777 == 0o700
