"""The kit's ODBC statement layer through unixODBC and pyodbc, against the test engine.

unixODBC reads ODBCSYSINI once per process, so these cases run in a pytest process of their own
(test_kit_pyodbc.py starts it) with the environment pointing at the test engine's ini files."""
import datetime as dt
import decimal
import threading
import time

import pytest

pyodbc = pytest.importorskip("pyodbc")


def sqlstate(exc):
    return exc.args[0] if exc.args else ""


def test_reads_every_type_with_the_right_python_value(kit):
    cur = kit.cursor()
    cur.execute("SELECT PYTYPES")
    names = [d[0] for d in cur.description]
    assert names[:3] == ["c_int", "c_bigint", "c_smallint"]
    rows = cur.fetchall()
    assert tuple(rows[0]) == (
        42, 9000000000, -7, 5, True, 1.5, 2.25, decimal.Decimal("12345.678"), "h\u00e9llo", "w\u00efde \u2713",
        b"\xde\xad\xbe\xef", dt.date(2024, 2, 29), dt.time(13, 45, 30), dt.datetime(2024, 2, 29, 13, 45, 30, 123456))
    assert all(v is None for v in rows[1])
    assert tuple(rows[2]) == (
        -2147483648, -9223372036854775808, 32767, -128, False, -0.5, 1e300, decimal.Decimal("-0.001"), "", "", b"",
        dt.date(1970, 1, 1), dt.time(0, 0), dt.datetime(1999, 12, 31, 23, 59, 59))
    types = [d[1] for d in cur.description]
    assert types[:5] == [int, int, int, int, bool]
    assert cur.description[7][4:6] == (12, 3)  # DECIMAL(12,3): precision and scale


PARAMS = [
    None,
    0,
    -42,
    2**40,
    -(2**62),
    1.25,
    -1e-300,
    decimal.Decimal("12345.678"),
    decimal.Decimal("-0.0001"),
    "",
    "plain",
    "O'Brien; DROP TABLE x; --",
    "\u00e9\u20ac\U0001F600 wide",
    "x" * 5000,
    b"",
    b"\x00\x01\xfe\xff",
    bytes(range(256)) * 20,
    True,
    False,
    dt.date(2020, 1, 31),
    dt.time(23, 59, 58),
    dt.datetime(2020, 1, 31, 12, 34, 56, 789000),
]


@pytest.mark.parametrize("value", PARAMS, ids=lambda v: type(v).__name__ + ":" + repr(v)[:20])
def test_parameters_of_every_python_type_come_back_unchanged(kit, value):
    cur = kit.cursor()
    cur.execute("SELECT ECHO ?", value)
    row = cur.fetchone()
    assert row[0] == value
    if value is not None:
        assert type(row[0]) in (type(value), bytearray)
    assert cur.fetchone() is None


def test_several_parameters_and_a_prepared_statement_run_again(kit):
    cur = kit.cursor()
    for i in range(3):
        cur.execute("SELECT ECHO ?, ?, ?", i, "s%d" % i, None)
        assert tuple(cur.fetchone()) == (i, "s%d" % i, None)


def test_text_that_is_not_an_integer_is_refused_for_an_integer_parameter(kit):
    cur = kit.cursor()
    cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0)])
    with pytest.raises(pyodbc.Error) as e:
        cur.execute("SELECT ECHO ?", "1 OR 1=1")
    assert sqlstate(e.value) == "22018"


@pytest.mark.parametrize("fast", [False, True])
def test_executemany_stores_every_parameter_set(kit, fast):
    cur = kit.cursor()
    cur.execute("DELETE SINK")
    cur.fast_executemany = fast
    rows = [("1", "a", None), ("2", None, "x y"), ("3", "O'Brien", "\u00e9")]
    cur.executemany("INSERT INTO SINK VALUES (?, ?, ?)", rows)
    cur.execute("SELECT * FROM SINK")
    assert [tuple(r) for r in cur.fetchall()] == rows


def test_executemany_with_typed_values(kit):
    cur = kit.cursor()
    cur.execute("DELETE SINK")
    cur.executemany("INSERT INTO SINK VALUES (?, ?, ?)",
                    [(1, 2.5, dt.date(2021, 3, 4)), (2, None, dt.date(1999, 12, 31))])
    cur.execute("SELECT * FROM SINK")
    assert [tuple(r) for r in cur.fetchall()] == [("1", "2.5", "2021-03-04"), ("2", None, "1999-12-31")]


def test_cancel_from_another_thread_stops_a_slow_query(kit):
    cur = kit.cursor()
    errors = []

    def run():
        try:
            cur.execute("SLEEP 20000")
        except pyodbc.Error as e:
            errors.append(e)

    t = threading.Thread(target=run)
    start = time.monotonic()
    t.start()
    time.sleep(0.3)
    cur.cancel()
    t.join(10)
    assert not t.is_alive()
    assert time.monotonic() - start < 10
    assert errors and sqlstate(errors[0]) == "HY008"
    # The statement is usable afterwards.
    cur.execute("SELECT ROWS 2")
    assert len(cur.fetchall()) == 2


def test_cancel_on_an_idle_statement_succeeds_and_changes_nothing(kit):
    # (unixODBC itself marks an open cursor closed after SQLCancel, so the driver's part shows as a
    # statement that simply carries on.)
    cur = kit.cursor()
    cur.cancel()
    cur.execute("SELECT ROWS 4")
    assert cur.fetchone()[0] == 1
    cur.cancel()
    cur.execute("SELECT ROWS 3")
    assert [r[0] for r in cur.fetchall()] == [1, 2, 3]


def test_engine_errors_keep_their_sqlstate_and_text(kit):
    cur = kit.cursor()
    with pytest.raises(pyodbc.Error) as e:
        cur.execute("ERROR 42S02 no such table")
    assert sqlstate(e.value) == "42S02"
    assert "no such table" in str(e.value)
    with pytest.raises(pyodbc.Error) as e:
        cur.execute("NONSENSE")
    assert sqlstate(e.value) == "42000"
    cur.execute("SELECT ROWS 1")
    assert cur.fetchall()[0][0] == 1


def test_row_counts_and_several_results(kit):
    cur = kit.cursor()
    cur.execute("UPDATE 7")
    assert cur.rowcount == 7
    cur.execute("MULTI")
    assert len(cur.fetchall()) == 2
    assert cur.nextset()
    assert cur.rowcount == 5
    assert cur.nextset()
    assert [r[0] for r in cur.fetchall()] == [1, 2, 3]
    assert not cur.nextset()


def test_long_values_read_in_parts(kit):
    cur = kit.cursor()
    cur.execute("SELECT LONG 20000")
    text, wide, blob = cur.fetchone()
    assert text == "".join(str(i % 10) for i in range(20000))
    assert wide == "".join(["\u00e4", "\u20ac", "\U0001F600", "z"][i % 4] for i in range(20000))
    assert bytes(blob) == bytes(i % 256 for i in range(20000))


def tables(cur, **kw):
    return [(r.table_schem, r.table_name, r.table_type) for r in cur.tables(**kw).fetchall()]


@pytest.mark.parametrize("kw,expected", [
    ({}, [("hr", "people", "TABLE"), ("sales", "big_orders", "VIEW"), ("sales", "order_items", "TABLE"),
          ("sales", "orders", "TABLE"), ("sales", "orderXitems", "TABLE")]),
    ({"schema": "sa%"}, [("sales", "big_orders", "VIEW"), ("sales", "order_items", "TABLE"),
                         ("sales", "orders", "TABLE"), ("sales", "orderXitems", "TABLE")]),
    ({"table": "order_items"}, [("sales", "order_items", "TABLE"), ("sales", "orderXitems", "TABLE")]),
    ({"table": "order\\_items"}, [("sales", "order_items", "TABLE")]),
    ({"table": "%s", "tableType": "TABLE"}, [("sales", "order_items", "TABLE"), ("sales", "orders", "TABLE"),
                                             ("sales", "orderXitems", "TABLE")]),
    ({"tableType": "'VIEW'"}, [("sales", "big_orders", "VIEW")]),
    ({"schema": "SALES"}, []),
])
def test_tables_with_patterns(kit, kw, expected):
    assert tables(kit.cursor(), **kw) == expected


def test_tables_enumeration_forms(kit):
    cur = kit.cursor()
    assert [r.table_schem for r in cur.tables(catalog="", schema="%", table="").fetchall()] == ["hr", "sales"]
    assert [r.table_type for r in cur.tables(catalog="", schema="", table="", tableType="%").fetchall()] == [
        "TABLE", "SYSTEM TABLE", "VIEW"]
    assert cur.tables(catalog="%", schema="", table="").fetchall() == []
    assert [d[0] for d in cur.description] == ["table_cat", "table_schem", "table_name", "table_type", "remarks"]


def test_pattern_arguments_reach_the_engine_as_written(kit):
    cur = kit.cursor()
    cur.tables(schema="sa%", table="ord\\_%").fetchall()
    cur.execute("SELECT RESTRICTIONS")
    assert [tuple(r) for r in cur.fetchall()] == [(1, "sa%"), (2, "ord\\_%")]


def test_columns_with_patterns(kit):
    cur = kit.cursor()
    rows = cur.columns(table="orders").fetchall()
    assert [(r.column_name, r.data_type, r.ordinal_position) for r in rows] == [
        ("id", 4, 1), ("customer", 12, 2), ("total", 3, 3), ("placed", 93, 4)]
    assert rows[1].column_size == 50 and rows[2].decimal_digits == 2 and rows[2].num_prec_radix == 10
    assert [r.column_name for r in cur.columns(table="%", column="%id").fetchall()] == ["id", "id", "order_id", "id"]
    assert cur.columns(schema="hr", table="orders").fetchall() == []


def test_type_info(kit):
    cur = kit.cursor()
    rows = cur.getTypeInfo().fetchall()
    assert len(rows) == 10
    assert [d[0] for d in cur.description][:3] == ["type_name", "data_type", "column_size"]
    varchar = cur.getTypeInfo(pyodbc.SQL_VARCHAR).fetchall()
    assert [(r.type_name, r.data_type, r.literal_prefix, r.create_params) for r in varchar] == [
        ("VARCHAR", 12, "'", "max length")]
    assert cur.getTypeInfo(pyodbc.SQL_TYPE_DATE).fetchone().type_name == "DATE"


@pytest.mark.parametrize("call", [
    lambda c: c.primaryKeys("orders"),
    lambda c: c.foreignKeys("orders"),
    lambda c: c.statistics("orders"),
    lambda c: c.rowIdColumns("orders"),
    lambda c: c.procedures(),
    lambda c: c.procedureColumns(),
])
def test_other_catalog_functions_answer_empty_results_of_the_right_shape(kit, call):
    cur = kit.cursor()
    call(cur)
    assert cur.description and len(cur.description) >= 6
    assert cur.fetchall() == []
