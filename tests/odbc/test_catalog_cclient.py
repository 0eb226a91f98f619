"""Catalog functions through the C client on every engine: SQLTables, SQLColumns and SQLGetTypeInfo
read row by row with SQLGetData and in column-wise and row-wise blocks give the same rows; and
pyodbc's getTypeInfo() returns each dialect's fixed type list."""

import pytest

from test_block_fetch import run

pyodbc = pytest.importorskip("pyodbc")

ENGINES = {
    # dsn: (catalog argument the engine lists under, number of SQLGetTypeInfo rows)
    "KelvaneHive": ("~", 10),
    "KelvaneSpark": ("~", 10),
    "KelvaneSQLCommand": ("~", 14),
    "KelvanePresto": ("hive", 14),
}


def cells(line):
    return [c.strip("'") for c in line.split(" | ")]


def run_all_modes(cs, query):
    by_cell = run(cs, query, "getdata")
    for mode in ("column", "row"):
        for rowset in (1, 3, 50):
            assert run(cs, query, mode, rowset) == by_cell, (query, mode, rowset)
    return by_cell


@pytest.mark.parametrize("dsn", sorted(ENGINES))
def test_catalog_functions_through_the_c_client(odbc, emulator, dsn):
    catalog, type_rows = ENGINES[dsn]
    cs = odbc.driver_connection_string(dsn)

    tables = run_all_modes(cs, "@tables %s|sal%%|%%|~" % catalog)
    assert cells(tables[0])[0].startswith("TABLE_CAT")
    assert sorted(cells(r)[2] for r in tables[1:]) == ["daily_sales", "products", "regions"]
    assert {cells(r)[1] for r in tables[1:]} == {"sales"}

    columns = run_all_modes(cs, "@columns %s|default|customers|~" % catalog)
    header = [c.split(":")[0] for c in cells(columns[0])]
    assert header[:6] == ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME"]
    positions = [int(cells(r)[header.index("ORDINAL_POSITION")]) for r in columns[1:]]
    assert positions == list(range(1, len(positions) + 1)) and positions

    types = run_all_modes(cs, "@typeinfo 0")
    assert len(types) - 1 == type_rows
    varchar = run(cs, "@typeinfo 12", "getdata")
    assert len(varchar) == 2 and cells(varchar[1])[0] in ("string", "varchar")


@pytest.mark.parametrize("dsn", sorted(ENGINES))
def test_pyodbc_type_info_per_dialect(odbc, emulator, dsn):
    _, type_rows = ENGINES[dsn]
    presto_like = type_rows == 14
    with odbc.connect(dsn) as conn:
        cur = conn.cursor()
        rows = cur.getTypeInfo().fetchall()
        assert len(rows) == type_rows
        by_type = {r.data_type: r for r in rows}
        assert by_type[pyodbc.SQL_VARCHAR].type_name == ("varchar" if presto_like else "string")
        assert by_type[pyodbc.SQL_VARCHAR].literal_prefix == "'"
        assert by_type[pyodbc.SQL_TYPE_TIMESTAMP].column_size == 29
        assert by_type[pyodbc.SQL_DECIMAL].maximum_scale == 10
        assert (pyodbc.SQL_BIGINT in by_type) == presto_like
        one = cur.getTypeInfo(pyodbc.SQL_WVARCHAR).fetchall()
        assert [r.data_type for r in one] == [pyodbc.SQL_WVARCHAR]
