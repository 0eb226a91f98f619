/* Helpers the small ODBC C clients share (tests/odbc/cclient, tests/queryclient, bench): the first
 * diagnostic record of a handle, a connection through the driver manager, and the C type each
 * client reads a column with. Header only, so each client stays a single C file. */
#ifndef KELVANE_TESTS_ODBC_CLIENT_H
#define KELVANE_TESTS_ODBC_CLIENT_H

#include <sql.h>
#include <sqlext.h>
#include <stddef.h>

/* The SQLSTATE and message of the handle's first diagnostic record (empty when there is none). */
static inline void odbc_first_diag(SQLSMALLINT type, SQLHANDLE h, char* state, char* msg, size_t msgLen) {
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    state[0] = 0;
    msg[0] = 0;
    SQLGetDiagRec(type, h, 1, (SQLCHAR*)state, &native, (SQLCHAR*)msg, (SQLSMALLINT)msgLen, &len);
}

/* Allocates an ODBC 3 environment and a connection and connects it with the connection string,
 * without prompting. Returns SQLDriverConnect's code; diagnostics are on *dbc. */
static inline SQLRETURN odbc_connect(const char* connStr, SQLHENV* env, SQLHDBC* dbc) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
    SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc);
    return SQLDriverConnect(*dbc, NULL, (SQLCHAR*)connStr, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
}

/* Disconnects and frees what odbc_connect allocated. */
static inline void odbc_disconnect(SQLHENV env, SQLHDBC dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

/* The C type natural to a column's SQL type and the bytes one value takes: integers as SQLBIGINT,
 * floating point as double, dates and timestamps as their structures, the rest as text of
 * textWidth bytes. */
static inline void odbc_natural_ctype(SQLSMALLINT sqlType, SQLLEN textWidth, SQLSMALLINT* cType, SQLLEN* width) {
    switch (sqlType) {
        case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIGINT: case SQL_BIT:
            *cType = SQL_C_SBIGINT; *width = sizeof(SQLBIGINT); break;
        case SQL_DOUBLE: case SQL_FLOAT: case SQL_REAL:
            *cType = SQL_C_DOUBLE; *width = sizeof(double); break;
        case SQL_TYPE_DATE: *cType = SQL_C_TYPE_DATE; *width = sizeof(SQL_DATE_STRUCT); break;
        case SQL_TYPE_TIMESTAMP: *cType = SQL_C_TYPE_TIMESTAMP; *width = sizeof(SQL_TIMESTAMP_STRUCT); break;
        default: *cType = SQL_C_CHAR; *width = textWidth; break;
    }
}

#endif
