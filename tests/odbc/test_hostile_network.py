"""Faults of the network and of the service's replies, and input that must not reach where it
should not, through the driver manager against the emulator: each statement ends in bounded time
with the right diagnostic, cancel ends a statement at once, and nothing is lost in silence."""

import threading
import time

import pytest

pyodbc = pytest.importorskip("pyodbc")


def run_and_cancel(cur, emulator, sql, ready):
    """Executes sql (or calls it with the cursor, e.g. a catalog function, and fetches every row)
    on another thread, cancels it once ready() holds; returns (SQLSTATE, error text, seconds from
    the cancel to the end of the execution)."""
    outcome = {}

    def execute():
        try:
            (sql(cur) if callable(sql) else cur.execute(sql)).fetchall()
            outcome["state"] = "none"
        except pyodbc.Error as e:
            outcome["state"] = e.args[0]
            outcome["text"] = str(e)
        outcome["end"] = time.monotonic()

    t = threading.Thread(target=execute)
    t.start()
    deadline = time.time() + 20
    while time.time() < deadline and not ready():
        time.sleep(0.02)
    time.sleep(0.1)
    cancelled_at = time.monotonic()
    cur.cancel()
    t.join(15)
    assert not t.is_alive(), "the statement outlived the cancel"
    return outcome.get("state"), outcome.get("text", ""), outcome["end"] - cancelled_at


def polls(emulator):
    return emulator.requests(path=r"^api/v1\.2/commands/\d+", method="GET")


def test_a_query_with_several_polls_uses_one_connection(odbc, emulator):
    emulator.script(match="several_polls", statuses=["waiting", "running", "running"],
                    columns=[["n", "int"]], results="1\n2\n")
    with odbc.connect("KelvaneHive") as conn:
        emulator.clear_log()
        rows = conn.cursor().execute("SELECT n FROM several_polls").fetchall()
        assert [r[0] for r in rows] == [1, 2]
        assert len(polls(emulator)) >= 4
        assert emulator.connections_used() == 1


@pytest.mark.parametrize("status", [1, ["done"], None, {"value": "done"}])
def test_status_that_is_not_text_is_an_error(odbc, emulator, status):
    emulator.script(match="odd_status", final="running", columns=[["a", "int"]], results="1\n",
                    status_reply={"status": status})
    with odbc.connect("KelvaneHive") as conn:
        start = time.monotonic()
        with pytest.raises(pyodbc.Error) as err:
            conn.cursor().execute("SELECT 1 FROM odd_status")
        assert time.monotonic() - start < 10
    assert err.value.args[0] == "HY000"
    assert "status" in str(err.value)


# A failed status request is tried again, up to five more times, whatever failed; the service's
# error about a failed command is not. (fault, text of the error once the fault outlasts the
# attempts, whether it is retried)
STATUS_FAILURES = [
    ({"action": "reply", "json": {"qlog": None}}, "status", True),
    ({"action": "reply", "body": "<html>busy</html>", "content_type": "text/html"}, "not valid JSON", True),
    ({"action": "reply", "status": 503, "json": {"status": "running"}}, "HTTP status 503", True),
    ({"action": "drop"}, "The request to the service at", True),
    ({"action": "reply", "json": {"status": "error", "error": {"error_code": 3, "error_message": "Query failed"}}},
     "Query failed", False),
]


@pytest.mark.parametrize("fault,text,retried", STATUS_FAILURES,
                         ids=["no-status", "not-json", "unavailable", "dropped", "failed-command"])
def test_status_request_is_retried_after_any_failure(odbc, emulator, fault, text, retried):
    emulator.script(match="flaky_status", times=0, columns=[["a", "int"]], results="1\n")
    status = r"^api/v1\.2/commands/\d+/status_with_results$"
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        if retried:
            # libcurl itself tries a dropped request once more on a new connection: more faults.
            emulator.fault(method="GET", path=status, times=5, **fault)
            assert cur.execute("SELECT a FROM flaky_status").fetchall()[0][0] == 1
            emulator.clear_faults()
        emulator.clear_log()
        emulator.fault(method="GET", path=status, times=12 if fault["action"] == "drop" else 6, **fault)
        with pytest.raises(pyodbc.Error) as err:
            cur.execute("SELECT a FROM flaky_status")
        assert text in str(err.value)
        polled = len(emulator.requests(path=status))
        if not retried:
            assert polled == 1
        elif fault["action"] == "drop":
            assert polled >= 6
        else:
            assert polled == 6


@pytest.mark.parametrize("fault", [
    {"action": "hang"},
    {"action": "drop"},
    {"action": "reply", "status": 503, "json": {"status": "running"}},
], ids=["stalled", "dropped", "unavailable"])
def test_cancel_ends_a_statement_whose_poll_fails(odbc, emulator, fault):
    # The first poll is answered; every later one stalls, is dropped or refused.
    emulator.script(match="stuck_poll", final="running", columns=[["a", "int"]], results="1\n")
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        emulator.fault(method="GET", path=r"^api/v1\.2/commands/\d+", times=0, delay=0.3, **fault)
        state, _, seconds = run_and_cancel(cur, emulator, "SELECT 1 FROM stuck_poll",
                                           lambda: polls(emulator))
        emulator.clear_faults()
        assert state == "HY008"
        assert seconds < 2.0
        kills = emulator.requests(path=r"^api/v1\.2/commands/\d+$", method="PUT")
        assert len(kills) == 1
        assert cur.execute("SELECT 1 AS one").fetchone()[0] == 1


@pytest.mark.parametrize("fault", [
    {"action": "hang"},
    {"action": "drop"},
    {"action": "reply", "status": 500, "body": "<html>Internal error</html>", "content_type": "text/html"},
], ids=["stalled", "dropped", "error-page"])
def test_failed_kill_does_not_keep_the_statement_alive(odbc, emulator, fault):
    emulator.script(match="wont_stop", final="running", columns=[["a", "int"]], results="1\n")
    emulator.fault(method="PUT", path=r"^api/v1\.2/commands/\d+$", times=0, **fault)
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        start = time.monotonic()
        state, text, seconds = run_and_cancel(cur, emulator, "SELECT 1 FROM wont_stop",
                                              lambda: len(polls(emulator)) >= 2)
        emulator.clear_faults()
        assert state == "HY008", text
        # The kill has a short limit of its own.
        assert seconds < 4.0
        cancel_returned = time.monotonic() - start
        assert cancel_returned < 30
        assert cur.execute("SELECT 1 AS one").fetchone()[0] == 1


@pytest.mark.parametrize("fault,says", [
    ({"action": "reply", "status": 500, "body": "<html>Internal error</html>", "content_type": "text/html"},
     "The service answered with HTTP status 500: <html>Internal error</html>"),
    ({"action": "drop"}, "The request to the service at https://127.0.0.1:"),
], ids=["error-page", "dropped"])
def test_failed_kill_warning_says_why_in_words(odbc, emulator, fault, says):
    """The C client's statement runs out of its query timeout; the kill that follows fails, and the
    warning beside the timeout quotes that failure as a message, not as a message key."""
    import subprocess
    from childenv import driver_environ
    from test_block_fetch import client
    emulator.script(match="kill_refused", final="running", columns=[["a", "int"]], results="1\n")
    emulator.fault(method="PUT", path=r"^api/v1\.2/commands/\d+$", times=0, **fault)
    env = dict(driver_environ(), KELVANE_TEST_QUERY_TIMEOUT="1")
    out = subprocess.run([client(), odbc.driver_connection_string("KelvaneHive"), "SELECT a FROM kill_refused",
                          "getdata"], capture_output=True, text=True, env=env, timeout=60)
    assert out.returncode == 1 and "ERROR [HYT00]" in out.stdout, out.stdout + out.stderr
    warnings = [line for line in out.stderr.splitlines() if line.startswith("DIAG [01000]")]
    assert len(warnings) == 1, out.stderr
    command = [c for c in emulator.commands() if "kill_refused" in c["query"]][0]
    assert ("The request to stop command %d on the service failed: %s" % (command["id"], says)) in warnings[0]


def test_cancel_during_the_submission_kills_the_submitted_command(odbc, emulator):
    # The service is slow to accept the command. A cancel meanwhile lets the submission finish (the
    # service may already run the command, which may change data) and then kills it by its id.
    emulator.script(match="slow_submission", final="running", columns=[["a", "int"]], results="1\n")
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        emulator.fault(method="POST", path=r"^api/v1\.2/commands", action="pass", delay=1.5)
        state, _, seconds = run_and_cancel(
            cur, emulator, "SELECT a FROM slow_submission",
            lambda: emulator.requests(path=r"^api/v1\.2/commands", method="POST"))
        emulator.clear_faults()
        assert state == "HY008"
        assert seconds < 4.0
        submitted = [c for c in emulator.commands() if "slow_submission" in c["query"]]
        assert len(submitted) == 1 and submitted[0]["killed"], emulator.commands()
        kills = emulator.requests(path=r"^api/v1\.2/commands/\d+$", method="PUT")
        assert [k["path"] for k in kills] == ["api/v1.2/commands/%d" % submitted[0]["id"]]


# Catalog functions whose service requests stall: (DSN, call, fault of the stalled request, the
# request that shows the call waits on it). The columns case stalls the second table's columns,
# read while the rows are fetched.
CATALOG_STALLS = [
    ("KelvaneHive", lambda c: c.tables(schema="sales"),
     dict(method="GET", path=r"^api/v1\.2/hive/sales$"), r"^api/v1\.2/hive/sales$"),
    ("KelvaneHive", lambda c: c.tables(),
     dict(method="GET", path=r"^api/v1\.2/hive/[^/]+$", times=0), r"^api/v1\.2/hive/[^/]+$"),
    ("KelvaneHive", lambda c: c.tables(catalog="", schema="%", table=""),
     dict(method="GET", path=r"^api/v1\.2/hive$"), r"^api/v1\.2/hive$"),
    ("KelvaneHive", lambda c: c.columns(schema="sales", table="regions"),
     dict(method="GET", path=r"^api/v1\.2/hive/sales/regions$"), r"^api/v1\.2/hive/sales/regions$"),
    ("KelvaneHive", lambda c: c.columns(schema="sales"),
     dict(method="GET", path=r"^api/v1\.2/hive/sales/products$"), r"^api/v1\.2/hive/sales/products$"),
    # A submission is let finish (then its command is killed): it is slow here, not stalled.
    ("KelvanePresto", lambda c: c.tables(catalog="hive", schema="sales"),
     dict(method="POST", path=r"^api/v1\.2/commands", action="pass", delay=1.5), r"^api/v1\.2/commands"),
]


@pytest.mark.parametrize("dsn,call,fault,stalled", CATALOG_STALLS,
                         ids=["tables", "all-tables", "schemas", "columns", "columns-while-fetching",
                              "presto-tables"])
def test_cancel_ends_a_stalled_catalog_function(odbc, emulator, dsn, call, fault, stalled):
    with odbc.connect(dsn) as conn:
        cur = conn.cursor()
        emulator.fault(**dict({"action": "hang"}, **fault))
        state, text, seconds = run_and_cancel(cur, emulator, call, lambda: emulator.requests(path=stalled))
        emulator.clear_faults()
        assert state == "HY008", text
        assert seconds < 2.0 + fault.get("delay", 0)
        # The connection and the statement stay usable.
        assert cur.tables(schema="default").fetchall()
        assert cur.execute("SELECT 1 AS one").fetchone()[0] == 1


def test_cancel_ends_a_catalog_query_that_never_finishes(odbc, emulator):
    # The engine answers catalog functions with a query of its own; a cancel ends it and kills it.
    emulator.script(match="system\\.jdbc\\.tables", final="running", columns=[["a", "string"]], results="")
    with odbc.connect("KelvanePresto") as conn:
        cur = conn.cursor()
        state, text, seconds = run_and_cancel(cur, emulator, lambda c: c.tables(catalog="hive", schema="sales"),
                                              lambda: len(polls(emulator)) >= 2)
        assert state == "HY008", text
        assert seconds < 2.0
        assert len(emulator.requests(path=r"^api/v1\.2/commands/\d+$", method="PUT")) == 1
        assert cur.execute("SELECT 1 AS one").fetchone()[0] == 1


def test_cancel_after_a_catalog_function_leaves_the_next_one_alone(odbc, emulator):
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        assert cur.tables(schema="sales").fetchall()
        cur.cancel()
        rows = cur.columns(schema="sales", table="regions").fetchall()
        assert len(rows) == 5


def test_passing_service_failures_of_polls_are_retried(odbc, emulator):
    emulator.script(match="flaky_polls", statuses=["running"], columns=[["n", "int"]], results="7\n")
    emulator.fault(method="GET", path=r"^api/v1\.2/commands/\d+", action="reply", status=502,
                   body="<html>Bad gateway</html>", content_type="text/html", times=1)
    emulator.fault(method="GET", path=r"^api/v1\.2/commands/\d+", action="drop", times=1)
    with odbc.connect("KelvaneHive") as conn:
        assert conn.cursor().execute("SELECT n FROM flaky_polls").fetchone()[0] == 7


def test_transport_failure_during_a_statement_is_08S01(odbc, emulator):
    emulator.script(match="lost_link", final="running", columns=[["a", "int"]], results="1\n")
    with odbc.connect("KelvaneHive") as conn:
        emulator.fault(method="GET", path=r"^api/v1\.2/commands/\d+", action="drop", times=0)
        with pytest.raises(pyodbc.Error) as err:
            conn.cursor().execute("SELECT 1 FROM lost_link")
    assert err.value.args[0] == "08S01"


@pytest.mark.parametrize("schema,table,path", [
    (".", None, r"^api/v1\.2/hive/%2E$"),
    ("..", None, r"^api/v1\.2/hive/%2E%2E$"),
])
def test_dot_segments_in_catalog_arguments_stay_names(odbc, emulator, schema, table, path):
    with odbc.connect("KelvaneHive") as conn:
        emulator.clear_log()
        rows = conn.cursor().tables(schema=schema).fetchall()
        # No schema has that name: no rows, and above all not the schema list.
        assert rows == []
        import re
        raw = [e["raw_path"] for e in emulator.requests()]
        assert any(re.search(path, p.lstrip("/")) for p in raw), raw
        assert not emulator.requests(path=r"^api/v1\.2/hive/?$")


def test_dot_segments_in_column_arguments_stay_names(odbc, emulator):
    with odbc.connect("KelvaneHive") as conn:
        emulator.clear_log()
        assert conn.cursor().columns(schema="..", table="v1.2").fetchall() == []
        raw = [e["raw_path"].lstrip("/") for e in emulator.requests()]
        assert "api/v1.2/hive/%2E%2E/v1.2" in raw
        assert all(p.startswith("api/v1.2/hive") for p in raw), raw


@pytest.mark.parametrize("token", ["{tok\r\nX-Injected: 1}", "{tok\nX-Injected: 1}"])
def test_line_break_in_the_token_is_refused_before_sending(odbc, emulator, token):
    emulator.clear_log()
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", APITOKEN=token)
    assert err.value.args[0] == "28000"
    assert "APITOKEN" in str(err.value)
    assert not any("X-Injected" in e["headers"] for e in emulator.requests())


@pytest.mark.parametrize("endpoint", ["file:///etc/passwd", "dict://127.0.0.1:1/"])
def test_endpoint_other_than_http_reads_nothing(odbc, emulator, endpoint):
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", ENDPOINT=endpoint)
    assert "root:" not in str(err.value)


# The submission of a command that the service does not answer: it holds the request, or trickles
# its answer (2 bytes a second, about a minute for the whole answer), or answers after 6 s. The
# statement is stopped by its query timeout (3 s), by SQLCancel from another thread, or by the
# connection timeout (3 s). Without an answer the statement ends within the grace after the stop
# (10 s) with the stop's SQLSTATE and a warning that its command may have been started and could
# not be stopped; nothing is killed, since nothing names the command. An answer within the grace
# names the command, which is killed by its id, and no warning is given.
# (fault of the submission, stop, SQLSTATE, words of the error, warned, killed)
HELD = {"action": "hang", "delay": 120}
TRICKLED = {"action": "slow", "chunk": 2, "interval": 1.0}
LATE = {"action": "pass", "delay": 6}
STALLED_SUBMISSIONS = [
    (HELD, "query timeout", "HYT00", "query timeout of 3 seconds", True, False),
    (HELD, "cancel", "HY008", "cancelled before the service named its command", True, False),
    (HELD, "connection timeout", "HYT00", "connection timeout of 3 seconds", True, False),
    (TRICKLED, "query timeout", "HYT00", "query timeout of 3 seconds", True, False),
    (TRICKLED, "cancel", "HY008", "cancelled before the service named its command", True, False),
    (TRICKLED, "connection timeout", "HYT00", "connection timeout of 3 seconds", True, False),
    (LATE, "query timeout", "HYT00", "command {id} was cancelled on the service", False, True),
    (LATE, "cancel", "HY008", "Command {id} was cancelled", False, True),
]
SUBMISSION_GRACE = 10


@pytest.mark.parametrize("fault,stop,state,words,warned,killed", STALLED_SUBMISSIONS, ids=[
    "held-query-timeout", "held-cancel", "held-connection-timeout", "trickled-query-timeout",
    "trickled-cancel", "trickled-connection-timeout", "answered-in-grace-query-timeout",
    "answered-in-grace-cancel"])
def test_unanswered_submission_ends_within_a_grace_and_warns(odbc, emulator, fault, stop, state, words, warned,
                                                             killed):
    import ctypes
    from test_connect import Odbc
    emulator.script(match="unanswered_submission", final="running", columns=[["a", "int"]], results="1\n")
    o = Odbc()
    stmt = ctypes.c_void_p()
    try:
        if stop == "connection timeout":
            assert o.lib.SQLSetConnectAttr(o.dbc, 113, ctypes.c_void_p(3), -5) == 0  # SQL_ATTR_CONNECTION_TIMEOUT
        rc, _, _ = o.driver_connect(odbc.connection_string("KelvaneHive"))
        assert rc == 0, o.diag()
        assert o.lib.SQLAllocHandle(3, o.dbc, ctypes.byref(stmt)) == 0
        if stop == "query timeout":
            assert o.lib.SQLSetStmtAttr(stmt, 0, ctypes.c_void_p(3), -5) == 0  # SQL_ATTR_QUERY_TIMEOUT
        emulator.fault(method="POST", path=r"^api/v1\.2/commands", **fault)
        outcome = {}

        def execute():
            outcome["rc"] = o.lib.SQLExecDirect(stmt, b"SELECT a FROM unanswered_submission", -3)
            outcome["end"] = time.monotonic()

        worker = threading.Thread(target=execute, daemon=True)
        started = time.monotonic()
        worker.start()
        stopped = started
        if stop == "cancel":
            deadline = time.monotonic() + 20
            while not emulator.requests(path=r"^api/v1\.2/commands$", method="POST") and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.5)
            stopped = time.monotonic()
            assert o.lib.SQLCancel(stmt) == 0
        else:
            stopped += 3
        worker.join(SUBMISSION_GRACE + 20)
        assert not worker.is_alive(), "the statement outlived its stop by more than the grace"
        seconds = outcome["end"] - stopped
        print("%s after the %s: %.1f s" % (fault["action"], stop, seconds))
        assert seconds < SUBMISSION_GRACE + 5
        assert outcome["rc"] == -1
        records = o.diag_records(3, stmt)
    finally:
        emulator.clear_faults()
        if stmt.value:
            o.lib.SQLFreeHandle(3, stmt)
        o.close()
    submitted = [c for c in emulator.commands() if "unanswered_submission" in c["query"]]
    kills = emulator.requests(path=r"^api/v1\.2/commands/\d+$", method="PUT")
    if killed:
        assert len(submitted) == 1 and submitted[0]["killed"], emulator.commands()
        assert [k["path"] for k in kills] == ["api/v1.2/commands/%d" % submitted[0]["id"]]
        words = words.format(id=submitted[0]["id"])
    else:
        assert kills == []
    assert records[0][0] == state, records
    assert words in records[0][1], records
    warnings = [text for code, text in records if code == "01000"]
    if warned:
        assert len(warnings) == 1, records
        assert "may have been started on the service and could not be stopped" in warnings[0]
    else:
        assert warnings == [], records
    # No command id is made up where the service named none.
    assert not any("-1" in text for _, text in records), records
