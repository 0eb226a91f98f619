"""Block fetch (column-wise and row-wise) returns the same values as SQLGetData, for every column
type including intervals, through the C query client."""

import os
import subprocess

import pytest

from childenv import driver_environ

TYPED_COLUMNS = [
    ["i", "int"], ["b", "bigint"], ["d", "double"], ["f", "boolean"], ["m", "decimal(12,2)"],
    ["dt", "date"], ["ts", "timestamp"], ["s", "string"], ["bin", "binary"],
    ["ds", "interval day to second"], ["ym", "interval year to month"],
]
ROW = "{n}\t900719925474099{d}\t{n}.5\t{flag}\t{n}.25\t2020-01-{day:02d}\t2020-01-31 10:11:12.{n:03d}\t" \
      "text {n}  \tB{n}\t{n}00 01:02:03\t{n}00-11\n"
NULL_ROW = "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"


def rows_text(count):
    out = []
    for n in range(count):
        if n % 5 == 4:
            out.append(NULL_ROW)
        else:
            out.append(ROW.format(n=n, d=n % 10, flag="true" if n % 2 else "false", day=1 + n % 28))
    return "".join(out)


def client():
    from plugin_emulator import build_dir
    return os.path.join(build_dir(), "tests", "queryclient", "kelvane_query_client")


def run(conn_str, query, mode, rowset=7):
    out = subprocess.run([client(), conn_str, query, mode, str(rowset)], capture_output=True, text=True,
                         env=driver_environ(), timeout=120)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout.splitlines()


@pytest.mark.parametrize("dsn", ["KelvaneHive", "KelvaneSQLCommand", "KelvaneSpark"])
def test_block_fetch_matches_getdata(odbc, emulator, dsn):
    emulator.script(match="typed_rows", times=0, columns=TYPED_COLUMNS, results=rows_text(23))
    cs = odbc.driver_connection_string(dsn)
    by_cell = run(cs, "SELECT * FROM typed_rows", "getdata")
    assert len(by_cell) == 24
    # Intervals keep values beyond two leading digits; decimals keep their scale.
    ds, ym = by_cell[2].split(" | ")[9:]
    assert ds.startswith("'100 01:02:03") and ym == "'100-11'"
    assert by_cell[2].split(" | ")[4] == "'1.25'"
    assert by_cell[5] == " | ".join(["NULL"] * len(TYPED_COLUMNS))
    for mode in ("column", "row"):
        for rowset in (1, 7, 100):
            assert run(cs, "SELECT * FROM typed_rows", mode, rowset) == by_cell, (mode, rowset)


def test_interval_column_types_are_reported(odbc, emulator):
    emulator.script(match="iv", columns=[["ds", "interval day to second"], ["ym", "interval year to month"]],
                    results="100 00:00:00\t-5-1\n")
    lines = run(odbc.driver_connection_string("KelvaneHive"), "SELECT ds, ym FROM iv", "getdata")
    assert lines[0] == "ds:110 | ym:107"
    ds, ym = lines[1].split(" | ")
    assert ds.startswith("'100 00:00:00") and ym == "'-5-1'"
