"""Statement execution through the driver manager against the emulator: default parameters,
replies that carry an error with their rows, statements without result columns, names that are
reserved words, the query timeout and what the log shows of a statement."""

import ctypes
import re

import pytest

from childenv import driver_environ
from test_connect import Odbc

pyodbc = pytest.importorskip("pyodbc")

SQL_HANDLE_STMT = 3
SQL_PARAM_INPUT = 1
SQL_C_CHAR = 1
SQL_INTEGER = 4
SQL_DEFAULT_PARAM = -5


def test_default_parameter_is_refused_and_nothing_is_submitted(odbc, emulator):
    o = Odbc()
    stmt = ctypes.c_void_p()
    try:
        rc, _, _ = o.driver_connect(odbc.connection_string("KelvaneHive"))
        assert rc == 0, o.diag()
        assert o.lib.SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, ctypes.byref(stmt)) == 0
        value = ctypes.create_string_buffer(b"1", 8)
        ind = ctypes.c_ssize_t(SQL_DEFAULT_PARAM)
        assert o.lib.SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, ctypes.c_size_t(10), 0,
                                      value, ctypes.c_ssize_t(8), ctypes.byref(ind)) == 0
        emulator.clear_log()
        rc = o.lib.SQLExecDirect(stmt, b"DELETE FROM default.customers WHERE id = ? OR 1 = 1", -3)
        assert rc == -1
        state, text = o.diag(SQL_HANDLE_STMT, stmt)
        assert state == "07S01"
        assert "Default values for parameters are not permitted" in text
        assert emulator.requests("commands") == []
    finally:
        if stmt.value:
            o.lib.SQLFreeHandle(SQL_HANDLE_STMT, stmt)
        o.close()


def test_rows_that_come_with_a_service_error_carry_its_message(odbc, emulator):
    # The one error the service sends together with rows: it read only part of the result files.
    message = "Too many files to process, only the first 1000 were read"
    emulator.script(match="partial_rows", columns=[["n", "int"]], results="1\n2\n",
                    status_reply={"error": {"error_code": 5012, "error_message": message + "\r\n\n"}})
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute("SELECT n FROM partial_rows")
        assert [r[0] for r in cur.fetchall()] == [1, 2]
        assert len(cur.messages) == 1
        state_and_code, text = cur.messages[0]
        assert "[01000]" in state_and_code
        assert text.endswith("(code 5012): " + message)
        # The next statement's reply has no error: no message.
        cur.execute("SELECT 1")
        assert cur.messages == []


def test_failed_command_message_has_no_trailing_line_ends(odbc, emulator):
    emulator.script(match="broken", final="error", logs="starting\nFAILED: SemanticException bad column\n")
    with odbc.connect("KelvaneHive") as conn:
        with pytest.raises(pyodbc.Error) as e:
            conn.cursor().execute("SELECT broken FROM t")
    text = e.value.args[1]
    assert "FAILED: SemanticException bad column" in text
    assert not text.rstrip(")").endswith(("\n", "\r"))


@pytest.mark.parametrize("storage", ["inline", "local-storage", "aws"])
@pytest.mark.parametrize("statement", ["SET hive.exec.parallel=true", "GRANT SELECT ON t TO USER bob",
                                       "MSCK REPAIR TABLE default.customers"])
def test_statement_without_result_columns_needs_no_result_location(odbc, emulator, request, storage, statement):
    if storage == "aws":
        request.getfixturevalue("s3")
    emulator.script(match=statement.split()[0], columns=[], results="", inline=False)
    use_s3 = "0" if storage == "inline" else "1"
    with odbc.connect("KelvaneHive", USE_S3=use_s3) as conn:
        cur = conn.cursor()
        cur.execute(statement)
        assert cur.description is None
    assert not emulator.requests(r"/results")


def test_reserved_word_as_schema_name_is_translated(odbc, emulator):
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        names = [r[0] for r in cur.execute("SELECT {fn UCASE(name)} FROM default.customers").fetchall()]
        assert names and all(n == n.upper() for n in names)
    sent = [c["query"] for c in emulator.commands() if "customers" in c["query"]]
    assert sent and "{fn" not in sent[-1] and "`default`.`customers`" in sent[-1]


LOG_SCRIPT = r"""
import sys, pyodbc
conn = pyodbc.connect(sys.argv[1], autocommit=True)
cur = conn.cursor()
cur.execute("SELECT name FROM default.customers WHERE name = ?", "secret-value-123").fetchall()
cur.execute("SHOW TABLES").fetchall()
cur.execute("SELECT 1 FROM slow_poll").fetchall()
conn.close()
"""


def run_with_log_level(odbc, tmp_path, level):
    """Runs LOG_SCRIPT in a fresh process whose driver log is at level; returns the log text (the
    driver reads its log settings when it loads)."""
    import subprocess
    ini = tmp_path / ("driver-%d.ini" % level)
    log_dir = tmp_path / ("logs-%d" % level)
    log_dir.mkdir()
    ini.write_text("[Driver]\nCertificatePath = %s\nLogLevel = %d\nLogPath = %s\n" % (odbc.ca_dir, level, log_dir))
    env = driver_environ(KELVANEODBC_INI=str(ini))
    done = subprocess.run(["/usr/bin/python3", "-c", LOG_SCRIPT, odbc.connection_string("KelvaneHive")],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return "".join(p.read_text(errors="replace") for p in sorted(log_dir.iterdir()))


@pytest.mark.parametrize("level,submitted,values,passthrough,polls", [
    (2, False, False, False, False),  # ERROR: nothing of a statement that works
    (4, True, False, False, False),   # INFO: what ran, without parameter values
    (5, True, False, True, True),     # DEBUG: pass-through and progress
    (6, True, True, True, True),      # TRACE: the values too
])
def test_log_levels_show_statements_values_and_progress(odbc, emulator, tmp_path, level, submitted, values,
                                                        passthrough, polls):
    emulator.script(match="slow_poll", statuses=["running", "running"], columns=[["x", "int"]], results="1\n")
    log = run_with_log_level(odbc, tmp_path, level)
    assert ("Submitted command" in log and "WHERE `name` = ?" in log) == submitted
    assert ("secret-value-123" in log) == values
    assert ("Passed through unchanged" in log) == passthrough
    assert bool(re.search(r"Command \d+: state running after \d+\.\d s", log)) == polls


def test_query_timeout_cancels_the_command_on_the_service(odbc, emulator):
    import time
    emulator.script(match="endless", final="running", columns=[["x", "int"]], results="1\n")
    with odbc.connect("KelvaneHive") as conn:
        conn.timeout = 2  # pyodbc: SQL_ATTR_QUERY_TIMEOUT of every statement
        cur = conn.cursor()
        started = time.monotonic()
        with pytest.raises(pyodbc.Error) as e:
            cur.execute("SELECT x FROM endless")
        assert 1.5 < time.monotonic() - started < 10
        assert e.value.args[0] == "HYT00"
        assert "query timeout of 2 seconds" in e.value.args[1]
        kills = emulator.requests(r"commands/\d+$", method="PUT")
        assert len(kills) == 1
        # The statement works again afterwards, and zero means no limit.
        conn.timeout = 0
        assert cur.execute("SELECT 1").fetchone()[0] == 1
