"""Loading the driver through the unixODBC driver manager, connecting, and what the connection
reports: diagnostics, SQLGetInfo, SQLGetFunctions, attributes, the log file."""

import ctypes
import json
import os

import pytest

pyodbc = pytest.importorskip("pyodbc")

SECRET_TOKEN = "tok-Zq8s0LwQ"
SECRET_PROXY_PASSWORD = "pw;Xk2}v"  # braced in the string: holds ';' and '}'


def isql(files, args, sql=""):
    return files.run(["isql", "-v"] + args, stdin=sql)


# --- diagnostics when the connect fails before reaching the service --------------------------

def test_dsn_without_api_token_fails_with_28000_naming_the_key(driver_files):
    driver_files.add_dsn("k1", DSI="Hive", CLUSTER_LABEL="default")
    rc, out = isql(driver_files, ["k1"])
    assert "[28000]" in out, out
    assert "APITOKEN" in out, out
    assert "Missing required connection setting" in out, out
    state, message = driver_files.connect_error("DSN=k1")
    assert state == "28000" and "APITOKEN" in message, message


@pytest.mark.parametrize("how,conn_str,state,text", [
    ("driver", "DRIVER={KelvaneTest};DSI=Foo;APITOKEN=t;CLUSTER_LABEL=c", "28000", 'Invalid DSI value "Foo"'),
    ("driver", "DRIVER=KelvaneTest;DSI=spark;APPID=;APITOKEN=t;CLUSTER_LABEL=c", "28000",
     "Spark application id (APPID) is empty"),
    ("driver", "DRIVER=KelvaneTest;DSI=Spark;APITOKEN=t;CLUSTER_LABEL=c", "28000",
     "required connection setting APPID was not found"),
    # The connection string's keys override the DSN's (the DSN says DSI=Foo).
    ("dsn", "DSN=k2;dsi=Spark;APPID=", "28000", "Spark application id (APPID) is empty"),
    ("dsn", "DSN=k2", "28000", 'Invalid DSI value "Foo"'),
    # A braced value keeps its semicolons; they do not end the pair.
    ("driver", "DRIVER={KelvaneTest};DSI={Fo;o};APITOKEN=t;CLUSTER_LABEL=c", "28000", 'Invalid DSI value "Fo;o"'),
    ("driver", "DRIVER={KelvaneTest};DSI=Hive;APITOKEN=t;CLUSTER_LABEL=c;PROXY_ENABLED=true;PROXY_HOST=h",
     "28000", "PROXY_PORT"),
])
def test_connect_errors_through_pyodbc(driver_files, how, conn_str, state, text):
    driver_files.add_dsn("k2", DSI="Foo", APITOKEN="t", CLUSTER_LABEL="c")
    got_state, message = driver_files.connect_error(conn_str)
    assert got_state == state, message
    assert text in message and "[Kelvane]" in message, message


def test_isql_by_driver_keyword_gets_the_message_file_text(driver_files):
    rc, out = isql(driver_files, ["-k", "DRIVER={KelvaneTest};DSI=Foo;APITOKEN=t;CLUSTER_LABEL=c"])
    assert rc != 0
    assert '[28000][Kelvane][KelvaneODBC] (101) Invalid DSI value "Foo"' in out, out


@pytest.mark.parametrize("layout,expected", [
    ("copy with KMessages", 'Invalid DSI value "Foo"'),
    # Without the message file the key and its parameters still say what went wrong.
    ("copy alone", "KInvalidDSI: Foo"),
    # Registered through a symlink in a folder without KMessages: the real file's folder has it.
    ("symlink", 'Invalid DSI value "Foo"'),
])
def test_messages_come_from_the_file_beside_the_library(driver_files, layout, expected):
    if layout == "symlink":
        folder = os.path.join(driver_files.folder, "lib-link")
        os.makedirs(folder)
        library = os.path.join(folder, "libkelvaneodbc.so")
        os.symlink(os.path.abspath(driver_files.library), library)
    else:
        if layout == "copy alone" and any(os.path.exists(d + "/share/kelvaneodbc/KMessages")
                                          for d in ("/usr", "/usr/local")):
            pytest.skip("an installed message file serves a copied library")
        library = driver_files.private_library_copy(layout == "copy with KMessages")
    driver_files.use_library(library)
    driver_files.driver_settings(LogLevel="3", LogPath=driver_files.log_dir)
    rc, out = isql(driver_files, ["-k", "DRIVER=KelvaneTest;DSI=Foo;APITOKEN=t;CLUSTER_LABEL=c"])
    assert "[28000]" in out and expected in out, out
    # One warning, naming the folders searched, when no message file is found.
    log = read_logs(driver_files.log_dir)
    warnings = [l for l in log.splitlines() if "Message file KMessages not found" in l]
    if layout == "copy alone":
        assert len(warnings) == 1, log
        assert os.path.dirname(library) + "/" in warnings[0], warnings[0]
    else:
        assert warnings == [], log


# --- the log file ------------------------------------------------------------------------------

LOG_SNIPPET = r"""
import pyodbc, sys
try:
    pyodbc.connect(sys.argv[1] if len(sys.argv) > 1 else %r, autocommit=True, timeout=5)
except pyodbc.Error as e:
    print(e.args[0])
"""


def read_logs(folder):
    text = ""
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), errors="replace") as f:
            text += f.read()
    return text


URL_ENDPOINT = "https://eu:ep-Vq7s@127.0.0.1:9/"
URL_PROXY_HOST = "http://pxu:px-Rt4k@127.0.0.1"


@pytest.mark.parametrize("level,endpoint,proxy_host,masked,url_secrets", [
    ("6", "http://127.0.0.1:9/", "127.0.0.1", [], []),
    # Credentials written into the URLs themselves.
    ("4", URL_ENDPOINT, URL_PROXY_HOST, ["https://***@127.0.0.1:9/", "http://***@127.0.0.1"], ["ep-Vq7s", "px-Rt4k"]),
    ("6", URL_ENDPOINT, URL_PROXY_HOST, ["https://***@127.0.0.1:9/", "http://***@127.0.0.1"], ["ep-Vq7s", "px-Rt4k"]),
    ("6", "http://127.0.0.1:9/", URL_PROXY_HOST, ["http://***@127.0.0.1"], ["px-Rt4k"]),  # reaches the transfer
])
def test_log_has_version_line_and_no_secrets(driver_files, level, endpoint, proxy_host, masked, url_secrets):
    driver_files.driver_settings(LogLevel=level, LogPath=driver_files.log_dir)
    conn_str = ("DRIVER={KelvaneTest};DSI=Hive;APITOKEN=%s;CLUSTER_LABEL=c;ENDPOINT=%s;"
                "PROXY_ENABLED=true;PROXY_HOST=%s;PROXY_PORT=9;PROXY_USERNAME=pu;"
                "PROXY_PASSWORD={%s}" % (SECRET_TOKEN, endpoint, proxy_host, SECRET_PROXY_PASSWORD.replace("}", "}}")))
    rc, out = driver_files.python(LOG_SNIPPET % conn_str)
    assert out.strip(), out  # the connect failed with some SQLSTATE (no service here)
    for secret in url_secrets:
        assert secret not in out, out
    log = read_logs(driver_files.log_dir)
    assert os.path.exists(os.path.join(driver_files.log_dir, "kelvane_driver.log"))
    assert "Kelvane Driver Version : 2.2.1" in log
    assert "APITOKEN=***" in log and "PROXY_PASSWORD=***" in log, log[-3000:]
    for secret in [SECRET_TOKEN, "Xk2", SECRET_PROXY_PASSWORD] + url_secrets:
        assert secret not in log, secret
    for text in masked:
        assert text in log, log[-3000:]
    assert "PROXY_USERNAME=pu" in log


def test_log_level_zero_writes_nothing(driver_files):
    driver_files.driver_settings(LogLevel="0", LogPath=driver_files.log_dir)
    driver_files.python(LOG_SNIPPET % "DRIVER={KelvaneTest};DSI=Foo;APITOKEN=t;CLUSTER_LABEL=c")
    assert os.listdir(driver_files.log_dir) == []


# --- connected: the driver manager sees what the connection publishes --------------------------

PRESTO_KEYWORDS = "CUBE,LIMIT,GROUPING,LOCALTIME,LOCALTIMESTAMP,NORMALIZE,RECURSIVE,ROLLUP,UESCAPE,UNNEST"


@pytest.mark.parametrize("dsn,dbms,catalog_name,catalog_term,catalog_usage,null_collation,conv_int,keywords", [
    ("KelvaneHive", "Hive", "N", "", 0, 4, 0x804100, "hive"),
    ("KelvaneSpark", "Spark", "N", "", 0, 4, 0x804100, ""),
    ("KelvanePresto", "Presto", "Y", "catalog", 31, 1, 0, PRESTO_KEYWORDS),
    ("KelvaneSQLCommand", "SQLCommand", "N", "", 0, 1, 0, PRESTO_KEYWORDS),
])
def test_getinfo_per_engine(odbc, dsn, dbms, catalog_name, catalog_term, catalog_usage, null_collation, conv_int,
                            keywords):
    try:
        cnxn = odbc.connect(dsn)
    except pyodbc.Error as e:
        if "not available in this build" in e.args[1]:
            pytest.skip("the %s command client is not built yet" % dbms)
        raise
    try:
        gi = cnxn.getinfo
        assert gi(pyodbc.SQL_DBMS_NAME) == dbms
        assert gi(pyodbc.SQL_DBMS_VER) == "0.8.1"
        assert gi(pyodbc.SQL_SERVER_NAME) == "KelvaneODBC"
        assert gi(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR) == "`"
        assert gi(pyodbc.SQL_DRIVER_ODBC_VER) == "03.80"
        assert gi(pyodbc.SQL_CATALOG_NAME) == (catalog_name == "Y")
        assert gi(pyodbc.SQL_CATALOG_TERM) == catalog_term
        assert gi(pyodbc.SQL_CATALOG_USAGE) == catalog_usage
        assert gi(pyodbc.SQL_NULL_COLLATION) == null_collation
        assert gi(pyodbc.SQL_CONVERT_INTEGER) == conv_int
        assert gi(pyodbc.SQL_CONVERT_VARCHAR) == 0x800100
        assert gi(pyodbc.SQL_CONVERT_DATE) == 0
        assert gi(pyodbc.SQL_CONVERT_FUNCTIONS) == 2
        kw = gi(pyodbc.SQL_KEYWORDS)
        if keywords == "hive":
            assert kw.startswith("ADMIN,AFTER,ANALYZE,ARCHIVE,") and kw.endswith(",WHILE,WINDOW")
        else:
            assert kw == keywords
        assert gi(pyodbc.SQL_DATA_SOURCE_NAME) == dsn
        assert gi(pyodbc.SQL_TXN_CAPABLE) == 0
    finally:
        cnxn.close()


def test_manual_commit_mode_is_honest_about_rollback(odbc):
    """pyodbc's default turns autocommit off. Commit always succeeds; rollback succeeds only while
    nothing that may have changed data ran since the transaction began."""
    cnxn = pyodbc.connect(odbc.connection_string("KelvaneHive"))
    try:
        assert not cnxn.autocommit
        cur = cnxn.cursor()
        assert cur.execute("SELECT count(*) FROM default.customers").fetchone()[0] > 0
        cur.execute("SET hive.exec.dynamic.partition=true")
        cnxn.rollback()  # only a query and a session setting ran
        cur.execute("CREATE TABLE rollback_probe (id INT)")
        with pytest.raises(pyodbc.Error) as e:
            cnxn.rollback()
        assert e.value.args[0] == "HYC00"
        assert "Rollback is not possible" in e.value.args[1]
        assert odbc.emulator.requests("commands", method="POST")  # the statement did run
        cnxn.commit()
        cnxn.rollback()  # a new transaction, nothing changed in it yet
        # Turning autocommit on commits; changes made then never block a later rollback.
        cnxn.autocommit = True
        cur.execute("DROP TABLE rollback_probe")
        cnxn.autocommit = False
        cnxn.rollback()
    finally:
        cnxn.close()


# --- through the driver manager's C interface (what pyodbc does not reach) ----------------------

class Odbc:
    """A few ODBC calls through libodbc with ctypes."""

    def __init__(self):
        self.lib = ctypes.CDLL("libodbc.so.2")
        self.env = ctypes.c_void_p()
        self.dbc = ctypes.c_void_p()
        assert self.lib.SQLAllocHandle(1, None, ctypes.byref(self.env)) == 0
        assert self.lib.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0) == 0
        assert self.lib.SQLAllocHandle(2, self.env, ctypes.byref(self.dbc)) == 0

    def driver_connect(self, conn_str, out_size=1024):
        out = ctypes.create_string_buffer(out_size)
        n = ctypes.c_short()
        rc = self.lib.SQLDriverConnect(self.dbc, None, conn_str.encode(), -3, out, out_size, ctypes.byref(n), 0)
        return rc, out.value.decode(), n.value

    def diag(self, handle_type=2, handle=None):
        state = ctypes.create_string_buffer(6)
        text = ctypes.create_string_buffer(1024)
        native = ctypes.c_int()
        n = ctypes.c_short()
        rc = self.lib.SQLGetDiagRec(handle_type, handle or self.dbc, 1, state, ctypes.byref(native), text, 1024,
                                    ctypes.byref(n))
        return (state.value.decode(), text.value.decode()) if rc in (0, 1) else (None, None)

    def diag_records(self, handle_type=2, handle=None):
        """Every diagnostic record of the handle, in order, as (SQLSTATE, text) (pyodbc shows only
        the first, so a warning beside an error is read here)."""
        records = []
        for number in range(1, 50):
            state = ctypes.create_string_buffer(6)
            text = ctypes.create_string_buffer(2048)
            native = ctypes.c_int()
            n = ctypes.c_short()
            rc = self.lib.SQLGetDiagRec(handle_type, handle or self.dbc, number, state, ctypes.byref(native), text,
                                        2048, ctypes.byref(n))
            if rc not in (0, 1):
                break
            records.append((state.value.decode(), text.value.decode()))
        return records

    def close(self):
        self.lib.SQLDisconnect(self.dbc)
        self.lib.SQLFreeHandle(2, self.dbc)
        self.lib.SQLFreeHandle(1, self.env)


def test_driver_connect_returns_the_completed_string(odbc):
    o = Odbc()
    try:
        rc, out, n = o.driver_connect(odbc.connection_string("KelvaneHive", SCHEMA_NAME="{a;b}", CATALOG="c1"))
        assert rc == 0, o.diag()
        pairs = dict(p.split("=", 1) for p in out.replace("{a;b}", "AB").split(";") if p)
        assert out.startswith("DSN=KelvaneHive;")
        assert pairs["DSI"] == "Hive" and pairs["CATALOG"] == "c1"
        assert pairs["SCHEMA_NAME"] == "AB"  # braced again, so it reconnects as given
        assert pairs["APITOKEN"] == odbc.emulator.token  # ODBC wants the full string back
        assert n == len(out)
        assert o.lib.SQLDisconnect(o.dbc) == 0

        rc, out, n = o.driver_connect(odbc.connection_string("KelvaneHive"), out_size=10)
        assert rc == 1  # SQL_SUCCESS_WITH_INFO
        assert o.diag()[0] == "01004"
        assert len(out) == 9 and n > 9
    finally:
        o.close()


FUNCTION_IDS = {
    "SQLAllocHandle": 1001, "SQLFreeHandle": 1006, "SQLConnect": 7, "SQLDriverConnect": 41,
    "SQLBrowseConnect": 55, "SQLDisconnect": 9, "SQLGetInfo": 45, "SQLGetFunctions": 44,
    "SQLSetConnectAttr": 1016, "SQLGetConnectAttr": 1007, "SQLEndTran": 1005, "SQLNativeSql": 62,
    "SQLGetDiagRec": 1011, "SQLGetDiagField": 1010, "SQLCancel": 5, "SQLExecDirect": 11, "SQLFetch": 13,
    "SQLTablePrivileges": 70, "SQLColumnPrivileges": 56,
    "SQLSetPos": 68, "SQLBulkOperations": 24, "SQLProcedures": 67, "SQLCopyDesc": 1004,
}


def test_get_functions_matches_the_exports(odbc):
    library = os.path.join(os.environ.get("KELVANE_BUILD_DIR", "build"), "libkelvaneodbc.so")
    exported = set(os.popen("nm -D --defined-only %s" % library).read().split())
    assert "SQLAllocHandle" in exported
    o = Odbc()
    try:
        rc, _, _ = o.driver_connect(odbc.connection_string("KelvaneHive"))
        assert rc == 0, o.diag()
        bitmap = (ctypes.c_ushort * 250)()
        assert o.lib.SQLGetFunctions(o.dbc, 999, bitmap) == 0
        for name, fid in FUNCTION_IDS.items():
            claimed = bool(bitmap[fid >> 4] & (1 << (fid & 15)))
            assert claimed == (name in exported or name + "W" in exported), name
    finally:
        o.close()


def test_native_sql_and_attributes(odbc):
    o = Odbc()
    try:
        rc, _, _ = o.driver_connect(odbc.connection_string("KelvaneHive"))
        assert rc == 0, o.diag()
        out = ctypes.create_string_buffer(256)
        n = ctypes.c_int()
        sql = b"SELECT {fn UCASE(name)} FROM t"
        assert o.lib.SQLNativeSql(o.dbc, sql, -3, out, 256, ctypes.byref(n)) == 0
        assert out.value and n.value == len(out.value)
        assert o.lib.SQLNativeSql(o.dbc, sql, -3, out, 5, ctypes.byref(n)) == 1
        assert len(out.value) == 4

        val = ctypes.c_uint(99)
        assert o.lib.SQLGetConnectAttr(o.dbc, 102, ctypes.byref(val), 4, None) == 0  # autocommit
        assert val.value == 1
        assert o.lib.SQLSetConnectAttr(o.dbc, 101, ctypes.c_void_p(7), 0) == -1  # access mode 7
        assert o.diag()[0] == "HY024"
        assert o.lib.SQLSetConnectAttr(o.dbc, 101, ctypes.c_void_p(1), 0) == 0  # read only
        assert o.lib.SQLEndTran(2, o.dbc, 5) == -1
        assert o.diag()[0] == "HY012"
        assert o.lib.SQLGetInfo(o.dbc, 60000, out, 256, None) == -1
        assert o.diag()[0] in ("HY096", "HYC00")
    finally:
        o.close()


def test_log_at_trace_holds_no_secret_after_a_full_session(odbc, proxy, tmp_path):
    """A connection through the proxy that runs a query, logged at level 6 in a fresh process."""
    import subprocess
    log_dir = str(tmp_path / "logs")
    os.makedirs(log_dir)
    proxy_password = "ppw-Hq3;z"
    proxy.require_auth("pu", proxy_password)
    code = r"""
import pyodbc, sys
cnxn = pyodbc.connect(sys.argv[1], autocommit=True, timeout=30)
cur = cnxn.cursor()
cur.execute("SELECT 1")
print(cur.fetchall())
cnxn.close()
"""
    conn_str = odbc.connection_string("KelvaneHive", PROXY_ENABLED="true", PROXY_HOST="127.0.0.1",
                                      PROXY_PORT=str(proxy.port), PROXY_USERNAME="pu",
                                      PROXY_PASSWORD="{%s}" % proxy_password)
    env = odbc.child_environ()
    with odbc.driver_settings(LogLevel="6", LogPath=log_dir):
        p = subprocess.run(["/usr/bin/python3", "-c", code, conn_str], capture_output=True, text=True, env=env,
                           timeout=120)
    assert p.returncode == 0, p.stdout + p.stderr
    log = read_logs(log_dir)
    assert "Kelvane Driver Version : 2.2.1" in log
    assert "APITOKEN=***" in log and "PROXY_PASSWORD=***" in log
    assert odbc.emulator.token not in log
    assert "ppw-Hq3" not in log


@pytest.mark.parametrize("args", [
    ["KelvaneHive"],
    ["-k"],  # the DSN-less connection string of the same settings
])
def test_isql_connects_by_dsn_and_by_driver_keyword(odbc, args):
    import subprocess
    if args[0] == "-k":
        args = ["-k", odbc.driver_connection_string("KelvaneHive")]
    env = odbc.child_environ()
    p = subprocess.run(["isql", "-v", "-b"] + args, input="SELECT 1\n", capture_output=True, text=True, env=env,
                       timeout=120)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "ERROR" not in p.stdout, p.stdout
