/* Runs one query and prints its rows, one line per row, cells separated by " | ".
 * Usage: kelvane_query_client CONNECTION_STRING QUERY MODE [ROWSET]
 *   MODE getdata: SQLFetch row by row and SQLGetData per cell
 *   MODE column:  column-wise block fetch with SQLBindCol
 *   MODE row:     row-wise block fetch with SQLBindCol
 * Every column is read with the C type natural to its SQL type (integers as SQLBIGINT, floating
 * point as double, dates and timestamps as their structures, the rest, intervals included, as
 * text), so both fetch paths convert the same typed values. The first line lists the columns as
 * name:sqltype. Errors print "ERROR [state] message" and exit 1. QUERY may also name a catalog
 * function (see run_statement). */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "odbc_client.h"

#define TEXT_WIDTH 4096

/* Every diagnostic record of a handle, one "DIAG [state] message" line each, on standard error
 * (standard output holds only the result). */
static void print_diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6], msg[2048];
    SQLINTEGER native;
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len)); ++i) {
        fprintf(stderr, "DIAG [%s] %s\n", state, msg);
    }
}

static void fail(SQLSMALLINT type, SQLHANDLE h, const char* what) {
    char state[6], msg[2048];
    odbc_first_diag(type, h, state, msg, sizeof msg);
    printf("ERROR [%s] %s: %s\n", state, what, msg);
    print_diagnostics(type, h);
    exit(1);
}

typedef struct {
    SQLSMALLINT sqlType;
    SQLSMALLINT cType;
    SQLLEN width;
} Column;

static void choose(Column* c) { odbc_natural_ctype(c->sqlType, TEXT_WIDTH, &c->cType, &c->width); }

static void print_cell(const Column* c, const void* p, SQLLEN ind) {
    if (ind == SQL_NULL_DATA) { printf("NULL"); return; }
    switch (c->cType) {
        case SQL_C_SBIGINT: printf("%lld", (long long)*(const SQLBIGINT*)p); break;
        case SQL_C_DOUBLE: printf("%.17g", *(const double*)p); break;
        case SQL_C_TYPE_DATE: {
            const SQL_DATE_STRUCT* d = p;
            printf("%04d-%02u-%02u", d->year, d->month, d->day);
            break;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            const SQL_TIMESTAMP_STRUCT* t = p;
            printf("%04d-%02u-%02u %02u:%02u:%02u.%09u", t->year, t->month, t->day, t->hour, t->minute, t->second,
                   (unsigned)t->fraction);
            break;
        }
        case SQL_C_INTERVAL_DAY_TO_SECOND: {
            const SQL_INTERVAL_STRUCT* i = p;
            printf("%s%u %02u:%02u:%02u.%09u", i->interval_sign ? "-" : "", (unsigned)i->intval.day_second.day,
                   (unsigned)i->intval.day_second.hour, (unsigned)i->intval.day_second.minute,
                   (unsigned)i->intval.day_second.second, (unsigned)i->intval.day_second.fraction);
            break;
        }
        case SQL_C_INTERVAL_YEAR_TO_MONTH: {
            const SQL_INTERVAL_STRUCT* i = p;
            printf("%s%u-%u", i->interval_sign ? "-" : "", (unsigned)i->intval.year_month.year,
                   (unsigned)i->intval.year_month.month);
            break;
        }
        default: printf("'%s'", (const char*)p); break;
    }
}

/* Splits "a|b|c" into at most n arguments; "~" stands for a null pointer. */
static int split_args(char* text, SQLCHAR** out, int n) {
    int count = 0;
    for (char* p = text; count < n; ++count) {
        char* bar = strchr(p, '|');
        if (bar) *bar = '\0';
        out[count] = strcmp(p, "~") == 0 ? NULL : (SQLCHAR*)p;
        if (!bar) return count + 1;
        p = bar + 1;
    }
    return count;
}

/* QUERY runs with SQLExecDirect, except for the catalog functions:
 *   "@tables CAT|SCHEMA|TABLE|TYPES", "@columns CAT|SCHEMA|TABLE|COLUMN", "@typeinfo DATA_TYPE". */
static SQLRETURN run_statement(SQLHSTMT stmt, const char* query) {
    SQLCHAR* a[4] = {NULL, NULL, NULL, NULL};
    static char args[4096];
    if (strncmp(query, "@tables ", 8) == 0) {
        snprintf(args, sizeof args, "%s", query + 8);
        split_args(args, a, 4);
        return SQLTables(stmt, a[0], SQL_NTS, a[1], SQL_NTS, a[2], SQL_NTS, a[3], SQL_NTS);
    }
    if (strncmp(query, "@columns ", 9) == 0) {
        snprintf(args, sizeof args, "%s", query + 9);
        split_args(args, a, 4);
        return SQLColumns(stmt, a[0], SQL_NTS, a[1], SQL_NTS, a[2], SQL_NTS, a[3], SQL_NTS);
    }
    if (strncmp(query, "@typeinfo ", 10) == 0) return SQLGetTypeInfo(stmt, (SQLSMALLINT)atoi(query + 10));
    return SQLExecDirect(stmt, (SQLCHAR*)query, SQL_NTS);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s CONNECTION_STRING QUERY getdata|column|row [ROWSET]\n", argv[0]);
        return 2;
    }
    const char* mode = argv[3];
    SQLULEN rowset = argc > 4 ? (SQLULEN)strtoul(argv[4], NULL, 10) : 7;
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    if (!SQL_SUCCEEDED(odbc_connect(argv[1], &env, &dbc))) fail(SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    /* KELVANE_TEST_QUERY_TIMEOUT: SQL_ATTR_QUERY_TIMEOUT of the statement, in seconds. */
    const char* queryTimeout = getenv("KELVANE_TEST_QUERY_TIMEOUT");
    if (queryTimeout) SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)strtoul(queryTimeout, NULL, 10), 0);
    const SQLRETURN ran = run_statement(stmt, argv[2]);
    if (!SQL_SUCCEEDED(ran)) fail(SQL_HANDLE_STMT, stmt, "execute");
    if (ran == SQL_SUCCESS_WITH_INFO) print_diagnostics(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT ncols = 0;
    SQLNumResultCols(stmt, &ncols);
    Column* cols = calloc(ncols, sizeof(Column));
    for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT nameLen, digits, nullable;
        SQLULEN size;
        SQLDescribeCol(stmt, c, name, sizeof name, &nameLen, &cols[c - 1].sqlType, &size, &digits, &nullable);
        choose(&cols[c - 1]);
        printf("%s%s:%d", c > 1 ? " | " : "", name, cols[c - 1].sqlType);
    }
    printf("\n");

    if (strcmp(mode, "getdata") == 0) {
        unsigned char* buf = malloc(TEXT_WIDTH);
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
            if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, stmt, "fetch");
            for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
                SQLLEN ind = 0;
                memset(buf, 0, TEXT_WIDTH);
                if (!SQL_SUCCEEDED(SQLGetData(stmt, c, cols[c - 1].cType, buf, TEXT_WIDTH, &ind)))
                    fail(SQL_HANDLE_STMT, stmt, "getdata");
                if (c > 1) printf(" | ");
                print_cell(&cols[c - 1], buf, ind);
            }
            printf("\n");
        }
        return 0;
    }

    int rowWise = strcmp(mode, "row") == 0;
    SQLLEN* offsets = calloc(ncols, sizeof(SQLLEN));
    SQLLEN rowSize = 0;
    for (SQLSMALLINT c = 0; c < ncols; ++c) {
        offsets[c] = rowSize;
        rowSize += (cols[c].width + 7) / 8 * 8 + (SQLLEN)sizeof(SQLLEN);
    }
    unsigned char* block = calloc(rowset, rowSize);
    unsigned char** colData = calloc(ncols, sizeof(void*));
    SQLLEN** colInd = calloc(ncols, sizeof(SQLLEN*));
    SQLULEN fetched = 0;
    SQLUSMALLINT* status = calloc(rowset, sizeof(SQLUSMALLINT));
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)(rowWise ? (SQLULEN)rowSize : SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    for (SQLSMALLINT c = 0; c < ncols; ++c) {
        if (rowWise) {
            colData[c] = block + offsets[c];
            colInd[c] = (SQLLEN*)(block + offsets[c] + (cols[c].width + 7) / 8 * 8);
        } else {
            colData[c] = calloc(rowset, cols[c].width);
            colInd[c] = calloc(rowset, sizeof(SQLLEN));
        }
        if (!SQL_SUCCEEDED(SQLBindCol(stmt, c + 1, cols[c].cType, colData[c], cols[c].width, colInd[c])))
            fail(SQL_HANDLE_STMT, stmt, "bind");
    }
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, stmt, "fetch");
        for (SQLULEN r = 0; r < fetched; ++r) {
            for (SQLSMALLINT c = 0; c < ncols; ++c) {
                const void* p = rowWise ? colData[c] + r * rowSize : colData[c] + r * cols[c].width;
                SQLLEN ind = rowWise ? *(SQLLEN*)((unsigned char*)colInd[c] + r * rowSize) : colInd[c][r];
                if (c > 0) printf(" | ");
                print_cell(&cols[c], p, ind);
            }
            printf("\n");
        }
    }
    return 0;
}
