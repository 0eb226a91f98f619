"""Statement execution through the driver manager against the emulator: default parameters,
replies that carry an error with their rows, statements without result columns, names that are
reserved words, the query timeout and what the log shows of a statement."""

import ctypes

import pytest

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
