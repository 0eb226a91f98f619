"""Queries end to end through unixODBC and pyodbc against the emulator: typed values, NULLs,
parameters as they reach the command text, executemany, prepared statements run again, cancel,
failed commands, cut-short inline results."""

import datetime
import decimal
import json
import threading
import time
import uuid

import pytest

pyodbc = pytest.importorskip("pyodbc")

ENGINES = ["KelvaneHive", "KelvaneSQLCommand", "KelvaneSpark"]
PRESTO_LIKE = {"KelvaneSQLCommand"}


def command_texts(emulator):
    """The statement text of every submitted command, oldest first."""
    out = []
    for e in emulator.requests(path=r"^api/v1\.2/commands$|^api/v1\.2/commands\?", method="POST"):
        doc = json.loads(e["body"])
        out.append(doc.get("query", doc.get("sql")))
    return out


def last_statement(emulator):
    """The application's statement of the last command, without the engine's set-up lines."""
    text = command_texts(emulator)[-1]
    return text.split("\n")[-1] if text.startswith("set ") else text


TYPED_COLUMNS = [
    ["i", "int"], ["b", "bigint"], ["d", "double"], ["f", "boolean"], ["m", "decimal(12,2)"],
    ["dt", "date"], ["ts", "timestamp"], ["s", "string"], ["v", "varchar(20)"], ["bin", "binary"],
]
TYPED_ROWS = (
    "42\t9007199254740993\t1.5\ttrue\t1234.50\t2020-01-31\t2020-01-31 10:11:12.345\tabc  \tŁukasz Zoë\tW-1\n"
    "-7\t-1\t-0.25\tfalse\t-0.01\t1999-12-31\t1999-12-31 23:59:59\t  lead\tx\tab  \n"
    "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
    "\t\t\t\t\t\t\t\t\t\n"
)
TYPED_EXPECTED = [
    (42, 9007199254740993, 1.5, True, decimal.Decimal("1234.50"), datetime.date(2020, 1, 31),
     datetime.datetime(2020, 1, 31, 10, 11, 12, 345000), "abc", "Łukasz Zoë", b"W-1"),
    (-7, -1, -0.25, False, decimal.Decimal("-0.01"), datetime.date(1999, 12, 31),
     datetime.datetime(1999, 12, 31, 23, 59, 59), "  lead", "x", b"ab  "),
    (None,) * 10,
    (None, None, None, None, None, None, None, "", "", b""),
]


@pytest.mark.parametrize("dsn", ENGINES)
def test_every_column_type_and_nulls(odbc, emulator, dsn):
    emulator.script(match="typed_values", columns=TYPED_COLUMNS, results=TYPED_ROWS)
    with odbc.connect(dsn) as conn:
        cur = conn.cursor()
        cur.execute("SELECT * FROM typed_values")
        rows = [tuple(r) for r in cur.fetchall()]
        assert rows == TYPED_EXPECTED
        desc = {d[0]: d for d in cur.description}
        # DECIMAL keeps the precision and scale of the engine's type.
        assert desc["m"][4] == 12 and desc["m"][5] == 2
        assert desc["i"][1] is int and desc["ts"][1] is datetime.datetime


def test_wide_text_values(odbc, emulator):
    wide = "ß" * 40000 + "end"
    emulator.script(match="wide_text", columns=[["w", "string"]], results=wide + "\n")
    with odbc.connect("KelvaneHive") as conn:
        assert conn.cursor().execute("SELECT w FROM wide_text").fetchone()[0] == wide


@pytest.mark.parametrize("dsn", ENGINES)
def test_sample_table_query(odbc, dsn):
    with odbc.connect(dsn) as conn:
        rows = conn.cursor().execute(
            "SELECT id, name, credit_limit FROM default.customers ORDER BY id").fetchall()
    assert [tuple(r) for r in rows][:2] == [(1, "Ada Lovelace", decimal.Decimal("1500.00")),
                                            (2, "Grace Hopper", decimal.Decimal("2500.50"))]
    assert len(rows) == 6


HIVE_LITERALS = [
    ("O'Brien", "'O\\'Brien'"),
    ("ends in \\", "'ends in \\\\'"),
    ("it's ? -- not a marker", "'it\\'s ? -- not a marker'"),
    (42, "42"),
    (True, "true"),
    (None, "NULL"),
    (datetime.date(2020, 1, 31), "'2020-01-31'"),
    (decimal.Decimal("12.50"), "12.50"),
    (-2.5, "-2.5"),
    (9007199254740993, "9007199254740993"),
    (datetime.datetime(2020, 1, 31, 10, 11, 12), "'2020-01-31 10:11:12'"),
    ("Łukasz", "'Łukasz'"),
    # A GUID is text to the engine: quoted like any other string.
    (uuid.UUID("12345678-1234-5678-9012-345678901234"), "'12345678-1234-5678-9012-345678901234'"),
]
PRESTO_LITERALS = [
    ("O'Brien", "'O''Brien'"),
    ("ends in \\", "'ends in \\'"),
    (datetime.date(2020, 1, 31), "date '2020-01-31'"),
    (datetime.datetime(2020, 1, 31, 10, 11, 12), "timestamp '2020-01-31 10:11:12'"),
    (None, "NULL"),
    (7, "7"),
    (-2.5, "-2.5"),
    (False, "false"),
    (decimal.Decimal("-0.01"), "-0.01"),
    ("Łukasz", "'Łukasz'"),
    (uuid.UUID("12345678-1234-5678-9012-345678901234"), "'12345678-1234-5678-9012-345678901234'"),
]


@pytest.mark.parametrize("dsn,value,literal",
                         [("KelvaneHive", v, l) for v, l in HIVE_LITERALS]
                         + [("KelvaneSpark", v, l) for v, l in HIVE_LITERALS]
                         + [("KelvaneSQLCommand", v, l) for v, l in PRESTO_LITERALS])
def test_parameter_reaches_the_command_escaped(odbc, emulator, dsn, value, literal):
    emulator.script(match="marker_probe", columns=[["a", "string"], ["b", "int"]],
                    results="x\t1\n", times=0)
    with odbc.connect(dsn) as conn:
        cur = conn.cursor()
        cur.execute("SELECT ? AS a, 5 AS b FROM marker_probe WHERE 'lit?' <> ?", value, 1)
        assert cur.fetchall()[0][1] == 1
    text = last_statement(emulator)
    assert text.startswith("SELECT " + literal + " ")
    assert text.endswith("'lit?' <> 1")


def test_null_number_keeps_the_expression(odbc, emulator):
    emulator.script(match="NULL - 5", columns=[["x", "int"]], results="\\N\n", times=0)
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0)])
        assert cur.execute("SELECT ? - 5", None).fetchone()[0] is None
    assert "NULL - 5" in last_statement(emulator)


EXECUTEMANY_EXPECTED = {
    "KelvaneHive": ["INSERT INTO t_log VALUES (1, 'a')", "INSERT INTO t_log VALUES (2, 'b\\'c')",
                    "INSERT INTO t_log VALUES (3, NULL)"],
    "KelvaneSpark": ["INSERT INTO t_log VALUES (1, 'a')", "INSERT INTO t_log VALUES (2, 'b\\'c')",
                     "INSERT INTO t_log VALUES (3, NULL)"],
    "KelvaneSQLCommand": ["INSERT INTO t_log VALUES (1, 'a')", "INSERT INTO t_log VALUES (2, 'b''c')",
                          "INSERT INTO t_log VALUES (3, NULL)"],
}


@pytest.mark.parametrize("dsn", ENGINES)
def test_executemany_one_command_per_set_and_no_probe_for_insert(odbc, emulator, dsn):
    emulator.script(match="INSERT INTO", columns=[], results="", times=0)
    with odbc.connect(dsn) as conn:
        cur = conn.cursor()
        cur.executemany("INSERT INTO t_log VALUES (?, ?)", [(1, "a"), (2, "b'c"), (3, None)])
    inserts = [t.split("\n")[-1].replace("`", "").replace('"', "")
               for t in command_texts(emulator) if "INSERT" in t]
    # No row of NULLs from the prepare step: exactly one command per parameter set.
    assert inserts == EXECUTEMANY_EXPECTED[dsn]


def test_prepared_statement_runs_again_with_fresh_rows(odbc, emulator):
    columns = [["id", "int"], ["name", "string"]]
    emulator.script(match="id < NULL", columns=columns, results="", times=0)
    emulator.script(match="id < 3", columns=columns, results="1\tAda Lovelace\n2\tGrace Hopper\n", times=0)
    emulator.script(match="id < 2", columns=columns, results="1\tAda Lovelace\n", times=0)
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        sql = "SELECT id, name FROM default.customers WHERE id < ? ORDER BY id"
        first = [tuple(r) for r in cur.execute(sql, 3).fetchall()]
        second = [tuple(r) for r in cur.execute(sql, 2).fetchall()]
        third = [tuple(r) for r in cur.execute(sql, 3).fetchall()]
    assert first == [(1, "Ada Lovelace"), (2, "Grace Hopper")]
    assert second == [(1, "Ada Lovelace")]
    assert third == first


def test_prepared_statement_without_markers_runs_each_time(odbc, emulator):
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute("SELECT count(*) FROM default.customers")
        for _ in range(3):
            cur.execute("SELECT count(*) FROM default.customers")
            assert cur.fetchone()[0] == 6
            assert cur.fetchone() is None


@pytest.mark.parametrize("dsn", ENGINES)
def test_cancel_from_another_thread_kills_the_command(odbc, emulator, dsn):
    emulator.script(match="long_running", final="running", columns=[["a", "int"]], results="1\n")
    with odbc.connect(dsn) as conn:
        cur = conn.cursor()
        errors = []

        def run():
            try:
                cur.execute("SELECT a FROM long_running")
            except pyodbc.Error as e:
                errors.append(e)

        t = threading.Thread(target=run)
        t.start()
        deadline = time.time() + 20
        while time.time() < deadline and not emulator.requests(path=r"commands/\d+", method="GET"):
            time.sleep(0.05)
        cur.cancel()
        t.join(30)
        assert not t.is_alive()
        assert errors and errors[0].args[0] == "HY008"
        kills = emulator.requests(path=r"^api/v1\.2/commands/\d+$", method="PUT")
        assert len(kills) == 1 and json.loads(kills[0]["body"]) == {"status": "kill"}
        # The statement runs normally afterwards.
        assert cur.execute("SELECT 1 AS one").fetchone()[0] == 1


def test_prepare_probe_is_killed_once_its_columns_are_known(odbc, emulator):
    # A parameterized statement is probed (values NULL) to learn its columns when prepared; the
    # execution submits its own command with the values, so the probe, left alone, would run to
    # its end on the service.
    emulator.script(match=r"probed_table.*NULL", final="running", columns=[["a", "int"]], results="1\n")
    emulator.script(match=r"probed_table.*= 1", columns=[["a", "int"]], results="1\n")
    with odbc.connect("KelvaneHive") as conn:
        assert conn.cursor().execute("SELECT a FROM probed_table WHERE a = ?", 1).fetchall()[0][0] == 1
    probe = [c for c in emulator.commands() if "probed_table" in c["query"] and "NULL" in c["query"]]
    assert len(probe) == 1 and probe[0]["killed"], emulator.commands()
    kills = emulator.requests(path=r"^api/v1\.2/commands/\d+$", method="PUT")
    assert [k["path"] for k in kills] == ["api/v1.2/commands/%d" % probe[0]["id"]]


@pytest.mark.parametrize("dsn", ENGINES)
def test_failed_command_reports_the_service_log_line(odbc, emulator, dsn):
    emulator.script(match="broken_table", error="Table not found: broken_table")
    with odbc.connect(dsn) as conn:
        with pytest.raises(pyodbc.Error) as info:
            conn.cursor().execute("SELECT * FROM broken_table")
    assert info.value.args[0] == "HY000"
    assert "FAILED: Table not found: broken_table" in str(info.value)


def test_cut_short_inline_rows_come_with_a_warning(odbc, emulator):
    emulator.script(match="big_table", columns=[["n", "int"]],
                    results="".join("%d\n" % i for i in range(100)), truncate=20)
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute("SELECT n FROM big_table")
        rows = cur.fetchall()
        assert [r[0] for r in rows] == list(range(len(rows)))
        assert 0 < len(rows) < 100
        assert any(m[0].startswith("[01000]") for m in cur.messages)


# An inline result whose last line has no line end may have been cut on its way: its rows are
# returned, the execution with SQL_SUCCESS_WITH_INFO and a 01000 warning saying so.
@pytest.mark.parametrize("results, rows, warned", [
    ("1\tabc\n2\tde", [(1, "abc"), (2, "de")], True),
    ("1\tabc\r\n2\tde\r", [(1, "abc"), (2, "de\r")], True),
    ("1\tabc\n2\tde\\n", [(1, "abc"), (2, "de\\n")], True),  # a backslash and n, not a line end
    ("1\x01a\tb\n2\x01c", [(1, "a\tb"), (2, "c")], True),     # 0x01 delimits the fields
    ("1\tabc\n2\tde\n", [(1, "abc"), (2, "de")], False),
    ("1\tabc\r\n", [(1, "abc")], False),
    ("", [], False),
])
def test_inline_rows_without_a_final_line_end_come_with_a_warning(odbc, emulator, results, rows, warned):
    emulator.script(match="open_end", columns=[["a", "int"], ["b", "string"]], results=results)
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM open_end")
        assert [tuple(r) for r in cur.fetchall()] == rows
        cut = [m for m in cur.messages if m[0].startswith("[01000]") and "may have been cut" in m[1]]
        assert len(cut) == (1 if warned else 0), cur.messages


def test_unterminated_last_line_with_too_few_fields_is_an_error(odbc, emulator):
    emulator.script(match="short_last", columns=[["a", "int"], ["b", "string"]], results="1\tabc\n2")
    with odbc.connect("KelvaneHive") as conn:
        with pytest.raises(pyodbc.Error) as err:
            conn.cursor().execute("SELECT a, b FROM short_last").fetchall()
    assert "has 1 fields" in str(err.value)


def test_inline_rows_cut_inside_a_row_return_only_whole_rows(odbc, emulator):
    # Cut 3 bytes into the fifth row: "4\trow 4\n" loses its end, so the fifth row is not returned.
    text = "".join("%d\trow %d\n" % (i, i) for i in range(10))
    emulator.script(match="cut_in_row", columns=[["n", "int"], ["s", "string"]], results=text,
                    truncate=len("".join("%d\trow %d\n" % (i, i) for i in range(4))) + 3)
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute("SELECT n, s FROM cut_in_row")
        assert [tuple(r) for r in cur.fetchall()] == [(i, "row %d" % i) for i in range(4)]
        assert any(m[0].startswith("[01000]") for m in cur.messages)


def test_done_reply_without_rows_is_an_error(odbc, emulator):
    emulator.script(match="no_rows_anywhere", columns=[["n", "int"]], results="1\n",
                    status_reply={"inline": False, "results": None})
    with odbc.connect("KelvaneHive") as conn:
        with pytest.raises(pyodbc.Error):
            conn.cursor().execute("SELECT n FROM no_rows_anywhere").fetchall()


def test_prepare_probe_with_schema_prefix_and_row_limit(odbc, emulator):
    with odbc.connect("KelvaneHive", SCHEMA_NAME="sales", APPEND_LIMIT="1") as conn:
        cur = conn.cursor()
        rows = cur.execute("SELECT region_id, name FROM regions WHERE region_id < ? ORDER BY region_id",
                           3).fetchall()
        # smallint has no numeric mapping: it is read as text.
        assert [tuple(r) for r in rows] == [("1", "North"), ("2", "South")]
    probe, run = [t.split("\n", 2)[-1].replace("`", "") for t in command_texts(emulator)]
    assert probe.startswith("USE sales;\nSELECT ") and probe.endswith("region_id < NULL ORDER BY region_id LIMIT 0")
    assert run.startswith("USE sales;\nSELECT ") and run.endswith("region_id < 3 ORDER BY region_id")


def test_prepared_delete_runs_only_when_executed(odbc, emulator):
    emulator.script(match="DELETE", columns=[], results="", times=0)
    with odbc.connect("KelvaneHive") as conn:
        cur = conn.cursor()
        cur.execute("DELETE FROM t_log WHERE id = ?", 5)
    deletes = [t for t in command_texts(emulator) if "DELETE" in t]
    assert len(deletes) == 1 and deletes[0].endswith("= 5")


def test_row_count_parameter_in_limit(odbc, emulator):
    with odbc.connect("KelvaneHive") as conn:
        rows = conn.cursor().execute("SELECT id FROM default.customers ORDER BY id LIMIT ?", 2).fetchall()
    assert [r[0] for r in rows] == [1, 2]
    probe, run = [t.split("\n")[-1].replace("`", "") for t in command_texts(emulator)]
    assert probe.endswith("LIMIT 0") and run.endswith("LIMIT 2")
