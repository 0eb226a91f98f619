"""The applications users run against the driver, with their own defaults, against the emulator:
pyodbc (autocommit off, query timeout through connection.timeout), pandas.read_sql through a
pyodbc connection, and node's odbc package (tests/apps/node, built against unixODBC by
scripts/install-deps.sh)."""

import json
import os
import shutil
import subprocess

import pytest

from childenv import driver_environ

pyodbc = pytest.importorskip("pyodbc")

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NODE_APP = os.path.join(REPO, "tests", "apps", "node")


def test_pyodbc_with_its_defaults(odbc, emulator):
    # No autocommit argument: pyodbc turns autocommit off.
    conn = pyodbc.connect(odbc.connection_string("KelvaneHive"))
    try:
        assert not conn.autocommit
        conn.timeout = 30  # SQL_ATTR_QUERY_TIMEOUT of each cursor's statements
        cur = conn.cursor()
        rows = cur.execute("SELECT id, name FROM default.customers WHERE id IN (?, ?) ORDER BY id", 1, 2).fetchall()
        assert [tuple(r) for r in rows] == [(1, "Ada Lovelace"), (2, "Grace Hopper")]
        conn.commit()
        conn.rollback()
    finally:
        conn.close()
    # The context manager commits at its end.
    with pyodbc.connect(odbc.connection_string("KelvanePresto")) as conn:
        assert conn.cursor().execute("SELECT count(*) FROM customers").fetchone()[0] == 6


def test_pandas_read_sql_through_pyodbc(odbc, emulator):
    pandas = pytest.importorskip("pandas")
    import warnings
    with pyodbc.connect(odbc.connection_string("KelvaneHive")) as conn:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # pandas prefers SQLAlchemy connections
            frame = pandas.read_sql("SELECT id, name, credit_limit FROM default.customers WHERE country = ? "
                                    "ORDER BY id", conn, params=["US"])
    assert list(frame.columns) == ["id", "name", "credit_limit"]
    assert frame.to_dict("records") == [{"id": 2, "name": "Grace Hopper", "credit_limit": pytest.approx(2500.5)}]


def test_node_odbc_package(odbc, emulator):
    node = shutil.which("node")
    if node is None or not os.path.isdir(os.path.join(NODE_APP, "node_modules", "odbc")):
        pytest.skip("node's odbc package is not built: run scripts/install-deps.sh")
    done = subprocess.run([node, os.path.join(NODE_APP, "app.js"), odbc.connection_string("KelvaneHive")],
                          cwd=NODE_APP, env=driver_environ(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out["rows"] == [[1, "Ada Lovelace"], [2, "Grace Hopper"], [3, "Łukasz Nowak"]]
    assert out["columns"] == ["id", "name"]
    assert out["orderCount"] > 0
    assert {"customers", "orders"} <= set(out["tables"])
    assert out["customerColumns"][:3] == ["id", "name", "email"]
    assert out["error"] and out["error"][0]["state"] == "HY000"
    assert "no_such_table" in out["error"][0]["message"]
    sent = [c["query"] for c in emulator.commands()]
    # node binds each value as the driver describes the parameter (VARCHAR): quoted and escaped.
    assert any("`id` <= '3'" in q and "'O\\'Brien'" in q for q in sent), sent
