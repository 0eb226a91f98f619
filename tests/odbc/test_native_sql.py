"""SQLNativeSql through the unixODBC driver manager: the driver's translation of ODBC SQL for each
engine, the pass-through of text outside the grammar, and the "SELECT AS" error. pyodbc has no
SQLNativeSql, so the calls go through the driver manager's C interface with ctypes."""

import ctypes
import ctypes.util

import pytest

SQL_HANDLE_ENV, SQL_HANDLE_DBC = 1, 2
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_NTS = -3
SQL_DRIVER_NOPROMPT = 0
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_ERROR = 0, 1, -1


def _odbc():
    lib = ctypes.CDLL(ctypes.util.find_library("odbc") or "libodbc.so.2")
    lib.SQLAllocHandle.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.SQLSetEnvAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.SQLDriverConnect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short,
                                     ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short),
                                     ctypes.c_ushort]
    lib.SQLNativeSql.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                 ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.SQLNativeSqlW.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                                  ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.SQLGetDiagRec.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.c_short, ctypes.c_char_p,
                                  ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_short,
                                  ctypes.POINTER(ctypes.c_short)]
    lib.SQLDisconnect.argtypes = [ctypes.c_void_p]
    lib.SQLFreeHandle.argtypes = [ctypes.c_short, ctypes.c_void_p]
    return lib


class Connection:
    """One connection opened with SQLDriverConnect, for SQLNativeSql."""

    def __init__(self, connection_string):
        self.lib = _odbc()
        self.env = ctypes.c_void_p()
        self.dbc = ctypes.c_void_p()
        assert self.lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)) == SQL_SUCCESS
        self.lib.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        assert self.lib.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)) == SQL_SUCCESS
        out = ctypes.create_string_buffer(2048)
        out_len = ctypes.c_short()
        rc = self.lib.SQLDriverConnect(self.dbc, None, connection_string.encode(), SQL_NTS, out, 2048,
                                       ctypes.byref(out_len), SQL_DRIVER_NOPROMPT)
        assert rc in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO), self.diag()

    def native(self, sql):
        """(return code, translated text) for narrow text."""
        data = sql.encode("utf-8")
        out = ctypes.create_string_buffer(len(data) * 8 + 4096)
        out_len = ctypes.c_int()
        rc = self.lib.SQLNativeSql(self.dbc, data, len(data), out, len(out), ctypes.byref(out_len))
        return rc, out.value.decode("utf-8")

    def native_wide(self, sql):
        data = sql.encode("utf-16-le")
        buf = ctypes.create_string_buffer(data + b"\0\0")
        out = ctypes.create_string_buffer(len(data) * 8 + 8192)
        out_len = ctypes.c_int()
        rc = self.lib.SQLNativeSqlW(self.dbc, buf, len(data) // 2, out, len(out) // 2, ctypes.byref(out_len))
        return rc, out.raw[:out_len.value * 2].decode("utf-16-le")

    def diag(self):
        state = ctypes.create_string_buffer(6)
        native = ctypes.c_int()
        msg = ctypes.create_string_buffer(1024)
        msg_len = ctypes.c_short()
        self.lib.SQLGetDiagRec(SQL_HANDLE_DBC, self.dbc, 1, state, ctypes.byref(native), msg, 1024,
                               ctypes.byref(msg_len))
        return state.value.decode(), msg.value.decode(errors="replace")

    def close(self):
        self.lib.SQLDisconnect(self.dbc)
        self.lib.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        self.lib.SQLFreeHandle(SQL_HANDLE_ENV, self.env)


@pytest.fixture
def native(odbc):
    opened = {}

    def get(dsn, **overrides):
        key = (dsn, tuple(sorted(overrides.items())))
        if key not in opened:
            opened[key] = Connection(odbc.connection_string(dsn, **overrides))
        return opened[key]

    yield get
    for c in opened.values():
        c.close()


@pytest.mark.parametrize("dsn,sql,expected", [
    ("KelvaneHive", "SELECT \"MyCol\" FROM t WHERE s = 'O''Brien' ORDER BY 1",
     "SELECT `mycol` FROM `t` WHERE `s` = 'O\\'Brien' ORDER BY 1"),
    ("KelvaneSpark", "SELECT CAST(x AS VARCHAR(10)) FROM {oj a LEFT OUTER JOIN b ON a.k = b.k}",
     "SELECT CAST(`x` AS varchar(10)) FROM `a` LEFT OUTER JOIN `b` ON `a`.`k` = `b`.`k`"),
    # The SQL-command engine speaks Presto SQL; with CATALOG set, schema.table gains the catalog.
    ("KelvaneSQLCommand;CATALOG=hive", "SELECT a FROM s.t WHERE b = 'varchar(9)' ORDER BY a",
     "SELECT \"a\" FROM \"hive\".\"s\".\"t\" WHERE \"b\" = 'varchar(9)' ORDER BY \"a\" NULLS FIRST"),
    ("KelvaneSQLCommand", "SELECT {fn UCASE(s)}, CAST(x AS VARCHAR(10)) FROM s.t",
     "SELECT upper(\"s\" ), CAST(\"x\" AS varchar) FROM \"s\".\"t\""),
    ("KelvaneHive", "SHOW TABLES", "SHOW TABLES"),
    ("KelvaneSQLCommand", "SHOW SCHEMAS varchar(10)", "SHOW SCHEMAS varchar(10)"),
])
def test_native_sql_returns_the_translation(native, dsn, sql, expected):
    name, _, setting = dsn.partition(";")
    overrides = dict([setting.split("=", 1)]) if setting else {}
    rc, text = native(name, **overrides).native(sql)
    assert rc == SQL_SUCCESS
    assert text == expected


def test_native_sql_wide_keeps_non_ascii_names(native):
    rc, text = native("KelvaneSQLCommand").native_wide("SELECT \"Größe\", 'naïve' FROM t")
    assert rc == SQL_SUCCESS
    assert text == "SELECT \"Größe\", 'naïve' FROM \"t\""


def test_select_as_is_refused(native):
    conn = native("KelvaneHive")
    rc, _ = conn.native("  select as x from t")
    assert rc == SQL_ERROR
    state, message = conn.diag()
    assert state == "HY000"
    assert "Invalid SELECT statement" in message


def test_execute_submits_the_translation(odbc, emulator):
    # The double-quoted names would be string literals to Hive if the text went untranslated.
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute("SELECT \"region_id\", {fn UCASE(\"name\")} FROM sales.regions WHERE \"region_id\" < 3 "
                    "ORDER BY 1")
        names = [r[1] for r in cur.fetchall()]
    queries = [c["query"] for c in emulator.commands()]
    assert any(q.endswith("SELECT `region_id`, UCASE(`name`) FROM `sales`.`regions` WHERE `region_id` < 3 ORDER BY 1")
               for q in queries), queries
    assert names == ["NORTH", "SOUTH"]
