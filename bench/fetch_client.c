/* Fetches every row of one query with column-wise block fetch and prints the rate.
 * Usage: kelvane_fetch_client CONNECTION_STRING QUERY [ROWSET_SIZE]
 * Output: one line "rows=<n> seconds=<s> rows_per_sec=<r>". */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "odbc_client.h"

static void fail(SQLSMALLINT type, SQLHANDLE h, const char* what) {
    char state[6], msg[1024];
    odbc_first_diag(type, h, state, msg, sizeof msg);
    fprintf(stderr, "%s failed: [%s] %s\n", what, state, msg);
    exit(1);
}

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s CONNECTION_STRING QUERY [ROWSET_SIZE]\n", argv[0]);
        return 2;
    }
    SQLULEN rowset = argc > 3 ? (SQLULEN)strtoul(argv[3], NULL, 10) : 1000;
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    if (!SQL_SUCCEEDED(odbc_connect(argv[1], &env, &dbc))) fail(SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);

    double start = now();
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)argv[2], SQL_NTS))) fail(SQL_HANDLE_STMT, stmt, "execute");
    SQLSMALLINT ncols = 0;
    SQLNumResultCols(stmt, &ncols);
    void** buffers = calloc(ncols, sizeof(void*));
    SQLLEN** lengths = calloc(ncols, sizeof(SQLLEN*));
    for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT nameLen, type, digits, nullable;
        SQLULEN size;
        SQLDescribeCol(stmt, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
        SQLSMALLINT ctype;
        SQLLEN width;
        odbc_natural_ctype(type, 128, &ctype, &width);
        buffers[c - 1] = malloc(width * rowset);
        lengths[c - 1] = malloc(sizeof(SQLLEN) * rowset);
        if (!SQL_SUCCEEDED(SQLBindCol(stmt, c, ctype, buffers[c - 1], width, lengths[c - 1])))
            fail(SQL_HANDLE_STMT, stmt, "bind");
    }
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    unsigned long long rows = 0;
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, stmt, "fetch");
        rows += fetched;
    }
    double seconds = now() - start;
    printf("rows=%llu seconds=%.3f rows_per_sec=%.0f\n", rows, seconds, rows / seconds);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    odbc_disconnect(env, dbc);
    return 0;
}
