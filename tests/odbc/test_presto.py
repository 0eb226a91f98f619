"""Presto end to end through unixODBC and pyodbc against the emulator: commands of the Presto
engine, its quoting (backticks, standard literals) and parameter escaping, and the catalog rule."""

import decimal
import json

import pytest

pyodbc = pytest.importorskip("pyodbc")

DSN = "KelvanePresto"


def presto_commands(emulator):
    """(query string, statement text) of every submitted command, oldest first."""
    return [(e["query"], json.loads(e["body"])["query"])
            for e in emulator.requests(path=r"^api/v1\.2/commands$", method="POST")]


def test_queries_run_as_presto_commands(odbc, emulator):
    with odbc.connect(DSN) as conn:
        assert conn.getinfo(pyodbc.SQL_DBMS_NAME) == "Presto"
        cur = conn.cursor()
        rows = cur.execute("SELECT id, name, credit_limit FROM default.customers WHERE id < 3 ORDER BY id").fetchall()
        assert [tuple(r) for r in rows] == [(1, "Ada Lovelace", decimal.Decimal("1500.00")),
                                            (2, "Grace Hopper", decimal.Decimal("2500.50"))]
        assert [d[0] for d in cur.description] == ["id", "name", "credit_limit"]
    query, text = presto_commands(emulator)[-1]
    assert "command_type=PrestoCommand" in query and "label=default" in query
    assert "customers" in text


@pytest.mark.parametrize("value,literal", [
    ("O'Brien", "'O''Brien'"),
    ("ends in \\", "'ends in \\'"),
    ("tick ` inside", "'tick ` inside'"),
    ("x'; DROP TABLE t; --", "'x''; DROP TABLE t; --'"),
])
def test_parameters_become_standard_literals_and_come_back_unchanged(odbc, emulator, value, literal):
    with odbc.connect(DSN) as conn:
        cur = conn.cursor()
        rows = cur.execute("SELECT ? AS v, `name` FROM sales.regions WHERE region_id = ?", value, 1).fetchall()
        assert [tuple(r) for r in rows] == [(value, "North")]
    text = presto_commands(emulator)[-1][1]
    # The value is one standard literal (quotes doubled, backslash as it stands); nothing of it
    # is read as SQL.
    assert text.startswith("SELECT " + literal + " ")
    assert text.endswith(" = 1")


def test_backtick_identifiers_work_and_literals_keep_theirs(odbc, emulator):
    with odbc.connect(DSN) as conn:
        cur = conn.cursor()
        cur.execute("SELECT `name` FROM sales.regions WHERE name = 'a`b' OR name = 'North'")
        assert [r[0] for r in cur.fetchall()] == ["North"]
    text = presto_commands(emulator)[-1][1]
    assert "`" not in text.replace("'a`b'", "")
    assert "'a`b'" in text


def test_failed_presto_command_is_an_error(odbc, emulator):
    with odbc.connect(DSN) as conn:
        cur = conn.cursor()
        with pytest.raises(pyodbc.Error) as err:
            cur.execute("SELECT * FROM sales.no_such_table")
        assert err.value.args[0] == "HY000"


def test_tables_without_any_catalog_is_refused(odbc, emulator):
    with odbc.connect(DSN, dsnless=True, CATALOG=None) as conn:
        with pytest.raises(pyodbc.Error) as err:
            conn.cursor().tables(schema="sales").fetchall()
        assert err.value.args[0] == "HY000"
        assert "catalog is required" in err.value.args[1]
