"""Catalog functions end to end through unixODBC and pyodbc against the emulator: SQLTables and
SQLColumns with exact, pattern and missing arguments on Hive, Spark and SQLCommand, the result-set
columns, the caches that serve a second listing without a request, failures that are not cached,
and the parallel table listing that never runs more than ten requests at once."""

import time

import pytest

pyodbc = pytest.importorskip("pyodbc")

ENGINES = ["KelvaneHive", "KelvaneSQLCommand", "KelvaneSpark"]
METADATA = r"^api/v1\.2/hive"

SAMPLE_TABLES = {("default", "customers"), ("default", "orders"), ("sales", "products"),
                 ("sales", "regions"), ("sales", "daily_sales")}

TABLES_COLUMNS = ["table_cat", "table_schem", "table_name", "table_type", "remarks"]
COLUMNS_COLUMNS = ["table_cat", "table_schem", "table_name", "column_name", "data_type", "type_name",
                   "column_size", "buffer_length", "decimal_digits", "num_prec_radix", "nullable",
                   "remarks", "column_def", "sql_data_type", "sql_datetime_sub", "char_octet_length",
                   "ordinal_position", "is_nullable"]


def names(cursor):
    return [d[0].lower() for d in cursor.description]


def metadata_requests(emulator):
    return emulator.requests(path=METADATA)


# SQLTables: (arguments, expected (schema, table) pairs).
TABLES_CASES = [
    ({}, SAMPLE_TABLES),
    ({"schema": "sales"}, {t for t in SAMPLE_TABLES if t[0] == "sales"}),
    ({"schema": "sal%"}, {t for t in SAMPLE_TABLES if t[0] == "sales"}),
    ({"schema": "%"}, SAMPLE_TABLES),
    ({"schema": "s_les", "table": "%s"}, {("sales", "products"), ("sales", "regions"), ("sales", "daily_sales")}),
    ({"table": "orders"}, {("default", "orders")}),
    ({"table": "daily\\_sales"}, {("sales", "daily_sales")}),
    ({"schema": "sales", "table": "r%"}, {("sales", "regions")}),
    ({"schema": "nosuch"}, set()),
    ({"schema": "sales", "tableType": "VIEW"}, set()),
    ({"schema": "sales", "tableType": "TABLE"}, {t for t in SAMPLE_TABLES if t[0] == "sales"}),
]


@pytest.mark.parametrize("dsn", ENGINES)
def test_tables_with_exact_pattern_and_missing_arguments(odbc_env, emulator, dsn):
    with odbc_env.connect(dsn) as conn:
        cur = conn.cursor()
        for args, expected in TABLES_CASES:
            rows = cur.tables(**args).fetchall()
            assert names(cur) == TABLES_COLUMNS
            assert {(r.table_schem, r.table_name) for r in rows} == expected, args
            assert all(r.table_type == "TABLE" and r.remarks is None for r in rows)
            assert all(r.table_cat in (None, "") for r in rows)


def test_exact_schema_reads_only_that_schema(odbc_env, emulator):
    with odbc_env.connect() as conn:
        emulator.clear_log()
        conn.cursor().tables(schema="sales").fetchall()
        assert [e["path"] for e in metadata_requests(emulator)] == ["api/v1.2/hive/sales"]


def test_schema_and_catalog_lists(odbc_env, emulator):
    with odbc_env.connect() as conn:
        cur = conn.cursor()
        rows = cur.tables(catalog="", schema="%", table="").fetchall()
        assert sorted(r.table_schem for r in rows) == ["default", "sales"]
        assert all(r.table_cat in (None, "") for r in rows)
        assert cur.tables(catalog="%", schema="", table="").fetchall() == []


def column_rows(cur, **args):
    return [tuple(r) for r in cur.columns(**args).fetchall()]


@pytest.mark.parametrize("dsn", ENGINES)
def test_columns_of_one_table_in_engine_order_with_types(odbc_env, emulator, dsn):
    with odbc_env.connect(dsn, MAX_CHAR_SIZE="255") as conn:
        cur = conn.cursor()
        rows = cur.columns(table="products", schema="sales").fetchall()
        assert names(cur)[:len(COLUMNS_COLUMNS)] == COLUMNS_COLUMNS
        got = {r.column_name: (r.data_type, r.column_size, r.decimal_digits, r.num_prec_radix,
                               r.ordinal_position) for r in rows}
        assert [r.column_name for r in rows] == ["product_id", "name", "category", "unit_price",
                                                 "weight_kg", "in_stock", "sku"]
        assert got["product_id"] == (4, 10, 0, 10, 1)
        assert got["unit_price"] == (3, 12, 2, 10, 4)   # declared precision and scale
        assert got["weight_kg"][:2] == (8, 53)
        assert got["in_stock"][:2] == (-7, 1)
        assert got["sku"][:2] == (-3, 255)
        assert got["category"][:2] == (12, 255)
        for r in rows:
            assert r.table_schem == "sales" and r.table_name == "products"
            assert r.nullable == 1 and r.is_nullable == "YES"
            assert r.sql_data_type == r.data_type


# SQLColumns: (arguments, expected (schema, table, column) rows, in order).
PRODUCTS = ["product_id", "name", "category", "unit_price", "weight_kg", "in_stock", "sku"]
COLUMNS_CASES = [
    # a table without a schema is searched in every schema
    ({"table": "orders", "column": "order%"}, [("default", "orders", "order_id"), ("default", "orders", "order_ts")]),
    # a table pattern lists the schema's tables
    ({"schema": "sales", "table": "%", "column": "region_id"},
     [("sales", "daily_sales", "region_id"), ("sales", "regions", "region_id")]),
    ({"schema": "sal%", "table": "prod%"}, [("sales", "products", c) for c in PRODUCTS]),
    ({"table": "daily\\_sales", "column": "units"}, [("sales", "daily_sales", "units")]),
    ({"column": "email"}, [("default", "customers", "email")]),
    ({"schema": "sales", "table": "nosuch"}, []),
    ({"schema": "sales", "table": "products", "column": "%id"}, [("sales", "products", "product_id")]),
]


@pytest.mark.parametrize("dsn", ENGINES)
def test_columns_with_exact_pattern_and_missing_arguments(odbc_env, emulator, dsn):
    with odbc_env.connect(dsn) as conn:
        cur = conn.cursor()
        for args, expected in COLUMNS_CASES:
            rows = cur.columns(**args).fetchall()
            assert [(r.table_schem, r.table_name, r.column_name) for r in rows] == expected, args


def test_pattern_arguments_never_reach_the_url(odbc_env, emulator):
    with odbc_env.connect() as conn:
        cur = conn.cursor()
        cur.columns(schema="sales", table="%").fetchall()
        cur.tables(schema="sa%").fetchall()
        paths = [e["raw_path"] for e in metadata_requests(emulator)]
        assert paths and not any("%" in p for p in paths)


def test_second_listing_is_served_from_the_caches(odbc_env, emulator):
    with odbc_env.connect() as conn:
        cur = conn.cursor()
        first_tables = cur.tables().fetchall()
        first_columns = column_rows(cur)
        emulator.clear_log()
        assert cur.tables().fetchall() == first_tables
        assert column_rows(cur) == first_columns
        assert column_rows(cur, schema="sales", table="products")
        assert metadata_requests(emulator) == []
    with odbc_env.connect() as conn:   # the caches belong to the connection
        emulator.clear_log()
        conn.cursor().tables().fetchall()
        assert metadata_requests(emulator)


# Failed requests: (fault, what the application sees in the diagnostic). Each lasts longer than
# the retries of a listing request.
FAILURES = [
    ({"action": "reply", "body": "<html><body>Bad gateway</body></html>", "status": 502, "content_type": "text/html"}, "502"),
    ({"action": "reply", "json": {"error": {"error_code": 401, "error_message": "Invalid Token"}}, "status": 401}, "401"),
    ({"action": "drop"}, ""),
]


@pytest.mark.parametrize("fault,message", FAILURES)
def test_failed_table_request_is_reported_and_not_cached(odbc_env, emulator, fault, message):
    with odbc_env.connect() as conn:
        cur = conn.cursor()
        emulator.fault(path=r"^api/v1\.2/hive/sales$", times=10, **fault)
        with pytest.raises(pyodbc.Error) as err:
            cur.tables(schema="sales").fetchall()
        assert message in str(err.value)
        assert emulator.token not in str(err.value)
        emulator.clear_faults()
        rows = cur.tables(schema="sales").fetchall()
        assert {r.table_name for r in rows} == {"products", "regions", "daily_sales"}


# A listing of several schemas or tables goes on past one whose listing fails: the others are
# listed, the failed one is named in a warning (SQL_SUCCESS_WITH_INFO) and nothing of it is cached,
# so the next listing reads it. (call, failing path, schema and table left out (None: all of the
# schema), what the warning names)
PARTIAL_LISTINGS = [
    ("@tables ~|~|~|~", r"^api/v1\.2/hive/default$", ("default", None), "tables of schema default"),
    ("@tables ~|%|~|~", r"^api/v1\.2/hive/sales$", ("sales", None), "tables of schema sales"),
    ("@columns ~|~|~|~", r"^api/v1\.2/hive/default/orders$", ("default", "orders"),
     "columns of table default.orders"),
    ("@columns ~|sales|~|~", r"^api/v1\.2/hive/sales/regions$", ("sales", "regions"),
     "columns of table sales.regions"),
]


def pyodbc_call(cur, call):
    """The same catalog call through pyodbc ("~" is a missing argument)."""
    kind, args = call[1:].split(" ", 1)
    values = [None if a == "~" else a for a in args.split("|")]
    if kind == "tables":
        return cur.tables(catalog=values[0], schema=values[1], table=values[2], tableType=values[3])
    return cur.columns(catalog=values[0], schema=values[1], table=values[2], column=values[3])
LISTING_FAULTS = [
    {"action": "reply", "status": 403, "json": {"error": {"error_code": 403, "error_message": "Forbidden schema"}}},
    {"action": "drop"},
]


def listing(odbc_env, call):
    """Rows (schema, table) and warnings of a catalog call made by the C client in a process of its
    own (a connection with empty caches)."""
    import subprocess
    from childenv import driver_environ
    from test_block_fetch import client
    out = subprocess.run([client(), odbc_env.driver_connection_string("KelvaneHive"), call, "getdata"],
                         capture_output=True, text=True, env=driver_environ(), timeout=120)
    assert out.returncode == 0, out.stdout + out.stderr
    rows = {tuple(c.strip("'") for c in line.split(" | ")[1:3]) for line in out.stdout.splitlines()[1:]}
    return rows, [w for w in out.stderr.splitlines() if w.startswith("DIAG [01000]")]


@pytest.mark.parametrize("call,path,left_out,named", PARTIAL_LISTINGS,
                         ids=["tables", "tables-pattern", "columns", "columns-of-a-schema"])
@pytest.mark.parametrize("fault", LISTING_FAULTS, ids=["forbidden", "dropped"])
def test_listing_goes_on_past_a_failed_schema_or_table(odbc_env, emulator, call, path, left_out, named, fault):
    complete, warnings = listing(odbc_env, call)
    expected = {k for k in complete if not (k[0] == left_out[0] and left_out[1] in (None, k[1]))}
    assert expected and expected != complete and not warnings
    emulator.fault(path=path, times=10, **fault)
    partial, warnings = listing(odbc_env, call)
    assert partial == expected
    assert len(warnings) == 1 and named in warnings[0], warnings
    if fault["action"] == "reply":
        assert "Forbidden schema" in warnings[0]
    assert emulator.token not in str(warnings)
    # Nothing was cached for the failed one: the same connection's next listing asks for it and
    # is whole.
    with odbc_env.connect() as conn:
        cur = conn.cursor()
        emulator.fault(path=path, times=10, **fault)
        assert {(r[1], r[2]) for r in pyodbc_call(cur, call).fetchall()} == expected
        emulator.clear_faults()
        emulator.clear_log()
        assert {(r[1], r[2]) for r in pyodbc_call(cur, call).fetchall()} == complete
        assert emulator.requests(path=path)


def test_parallel_table_listing_runs_at_most_ten_requests_at_once(odbc_env, emulator):
    for i in range(25):
        emulator.add_schema("s%02d" % i, {"t%02d" % i: {"columns": [["c", "int"]]}})
    # every table request waits a little, so the workers overlap
    emulator.fault(path=r"^api/v1\.2/hive/s\d\d$", action="pass", delay=0.2, times=0)
    with odbc_env.connect() as conn:
        emulator.clear_log()
        rows = conn.cursor().tables(schema="%").fetchall()
        assert {r.table_name for r in rows} >= {"t%02d" % i for i in range(25)}
        reqs = metadata_requests(emulator)
        assert sorted(e["path"] for e in reqs if e["path"].count("/") == 3) == \
            sorted(["api/v1.2/hive/default", "api/v1.2/hive/sales"] + ["api/v1.2/hive/s%02d" % i for i in range(25)])
        top = emulator.max_concurrent()
        assert 2 <= top <= 10


def test_long_names_arrive_whole(odbc_env, emulator):
    long_name = "c" * 300
    emulator.add_schema("wide", {"t" * 200: {"columns": [[long_name, "decimal(12,2)"], ["d", "int"]]}})
    with odbc_env.connect() as conn:
        rows = conn.cursor().columns(schema="wide", table="t" * 200).fetchall()
        assert [(r.table_name, r.column_name, r.column_size, r.decimal_digits) for r in rows] == \
            [("t" * 200, long_name, 12, 2), ("t" * 200, "d", 10, 0)]


def test_query_timeout_bounds_a_catalog_call_of_slow_requests(odbc_env, emulator):
    # Each metadata request takes 1.5 s, within the 2 s limit of a request, but the listing of every
    # table needs one after another: the query timeout ends the whole call with HYT00; the next call
    # works.
    with odbc_env.connect() as conn:
        conn.timeout = 2  # pyodbc: the connection timeout and the query timeout of its statements
        cur = conn.cursor()
        emulator.fault(path=METADATA, action="pass", delay=1.5, times=0)
        start = time.monotonic()
        with pytest.raises(pyodbc.Error) as err:
            cur.tables().fetchall()
        assert err.value.args[0] == "HYT00", err.value.args
        assert "query timeout of 2 seconds" in err.value.args[1]
        assert time.monotonic() - start < 10
        emulator.clear_faults()
        assert {(r.table_schem, r.table_name) for r in cur.tables().fetchall()} >= SAMPLE_TABLES
