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


@pytest.mark.parametrize("call", [lambda cur: cur.tables(schema="sales"),
                                  lambda cur: cur.columns(table="regions", schema="sales")],
                         ids=["tables", "columns"])
def test_catalog_functions_without_any_catalog_are_refused(odbc, emulator, call):
    with odbc.connect(DSN, dsnless=True, CATALOG=None) as conn:
        with pytest.raises(pyodbc.Error) as err:
            call(conn.cursor()).fetchall()
        assert err.value.args[0] == "HY000"
        assert "catalog is required" in err.value.args[1]
        # With the catalog argument both work.
        assert conn.cursor().columns(catalog="hive", schema="sales", table="regions").fetchall()


REGIONS = [("region_id", "smallint"), ("priority", "tinyint"), ("name", "varchar"), ("launched", "date"),
           ("growth", "real")]


def catalog_queries(emulator):
    return [t for _, t in presto_commands(emulator) if "system.jdbc" in t or "SHOW CATALOGS" in t]


@pytest.mark.parametrize("args", [dict(catalog="hive", schema="sales"), dict(schema="sales"),
                                  dict(schema="sal%"), dict(catalog="hive")])
def test_tables_come_from_the_engines_catalog(odbc, emulator, args):
    with odbc.connect(DSN) as conn:
        rows = conn.cursor().tables(**args).fetchall()
    sales = sorted(r.table_name for r in rows if r.table_schem == "sales")
    assert sales == ["daily_sales", "products", "regions"]
    assert {r.table_cat for r in rows} == {"hive"}
    assert {r.table_type for r in rows} == {"TABLE"}
    if "catalog" in args and "schema" not in args:
        assert {"customers", "orders"} <= {r.table_name for r in rows if r.table_schem == "default"}


@pytest.mark.parametrize("args", [dict(catalog="hive", schema="sales", table="regions"),
                                  dict(schema="sales", table="regions"),
                                  dict(schema="sales", table="reg%")])
def test_columns_keep_the_engines_order_and_types(odbc, emulator, args):
    with odbc.connect(DSN) as conn:
        rows = conn.cursor().columns(**args).fetchall()
    assert [(r.column_name, r.type_name) for r in rows] == REGIONS
    assert [r.ordinal_position for r in rows] == [1, 2, 3, 4, 5]
    assert {(r.table_cat, r.table_schem, r.table_name) for r in rows} == {("hive", "sales", "regions")}


def test_decimal_columns_report_precision_and_scale(odbc, emulator):
    with odbc.connect(DSN) as conn:
        rows = conn.cursor().columns(schema="default", table="customers").fetchall()
    credit = [r for r in rows if r.column_name == "credit_limit"][0]
    assert (credit.type_name, credit.column_size, credit.decimal_digits) == ("decimal(12,2)", 12, 2)


def test_whole_listings_after_a_single_lookup_are_complete_and_cached(odbc, emulator):
    with odbc.connect(DSN) as conn:
        cur = conn.cursor()
        assert len(cur.columns(schema="sales", table="regions").fetchall()) == 5
        first = cur.columns().fetchall()
        tables = {(r.table_schem, r.table_name) for r in first}
        assert {("sales", "regions"), ("sales", "products"), ("default", "orders")} <= tables
        # Each column once, each table in ordinal order.
        regions = [r.column_name for r in first if (r.table_schem, r.table_name) == ("sales", "regions")]
        assert regions == [n for n, _ in REGIONS]
        before = len(catalog_queries(emulator))
        assert len(cur.columns().fetchall()) == len(first)
        assert len(catalog_queries(emulator)) == before
