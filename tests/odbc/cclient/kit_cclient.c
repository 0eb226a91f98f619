/* Test client for the kit's statement layer. Usage: kit_cclient <connection string> <case> [args...]
 * Prints one line per observation ("key value ..."); the pytest side compares the lines. Any ODBC
 * failure the case does not expect prints "error <function> <sqlstate> <message>" and exits 1. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "odbc_client.h"

/* The one connection of the run. main fills both handles before it starts a case, and the cases
   take dbc from here, so no helper may be called before the connect. */
static SQLHENV env;
static SQLHDBC dbc;

/* Ends the program on the two failing codes and passes every other code back.
   SQL_SUCCESS_WITH_INFO, SQL_NO_DATA and SQL_NEED_DATA therefore reach the caller, which is what
   lets fetch loops test the result of a checked call. */
static SQLRETURN check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
        char state[8], msg[512];
        /* The diagnostic must be read before the next ODBC call on this handle, which would
           discard it. */
        odbc_first_diag(type, h, state, msg, sizeof msg);
        printf("error %s %s %s\n", what, state, msg);
        exit(1);
    }
    return rc;
}
/* #call turns the source text of the call into the name on the error line. Only for statement
   handles; calls on a connection or descriptor use check directly. */
#define OK(call, h) check((call), SQL_HANDLE_STMT, (h), #call)

/* The SQLSTATE a call left (or "00000"). */
static const char* state_of(SQLRETURN rc, SQLHSTMT h) {
    /* Static so that the text outlives the return. Each failing or warning call overwrites it, so
       use the result at once and at most once per printf. */
    static char state[8];
    char msg[512];
    /* SQL_SUCCESS_WITH_INFO is left out on purpose of this list: its warning state, such as the
       one for truncation, is read below like an error. */
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA || rc == SQL_NEED_DATA) return "00000";
    odbc_first_diag(SQL_HANDLE_STMT, h, state, msg, sizeof msg);
    return state;
}

/* Allocates on the shared connection. The caller frees the statement. */
static SQLHSTMT new_stmt(void) {
    SQLHSTMT s;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    return s;
}

/* The bytes are unsigned so that 0xff prints as "ff" and is not sign-extended. A count of zero or
   less prints nothing. */
static void hex(const unsigned char* p, SQLLEN n) {
    for (SQLLEN i = 0; i < n; ++i) printf("%02x", p[i]);
}

/* Every row of a query read with SQLGetData as text: "row <r> <c> <value|NULL>". */
static int case_getdata(const char* sql) {
    SQLHSTMT s = new_stmt();
    SQLSMALLINT cols;
    OK(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), s);
    OK(SQLNumResultCols(s, &cols), s);
    int r = 0;
    /* The loop needs the code that check passes through: SQL_NO_DATA is no failure, just the end
       of the rows. */
    while (OK(SQLFetch(s), s) != SQL_NO_DATA) {
        ++r;
        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
            char buf[512];
            SQLLEN ind;
            /* Text beyond 511 characters is cut to fit with a warning, which OK lets pass, so only
               the start of such a value is printed. */
            OK(SQLGetData(s, c, SQL_C_CHAR, buf, sizeof buf, &ind), s);
            /* The indicator is tested first because a NULL value leaves no text in buf to print. */
            printf("row %d %d %s\n", r, c, ind == SQL_NULL_DATA ? "NULL" : buf);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return 0;
}

/* Block fetch of every column as text; column-wise ("col") or row-wise ("row") binding, with row
 * status and rows fetched. Prints the same "row" lines plus "fetch <n> <status...>". */
#define MAXCOLS 20
/* Bytes per cell, terminator included, so text is cut after 63 characters. The buffers have room
   for MAXCOLS columns; a query for this case must not return more. */
#define WIDTH 64
static int case_block(const char* sql, const char* layout, int rowset) {
    SQLHSTMT s = new_stmt();
    SQLSMALLINT cols;
    SQLULEN fetched = 0;
    SQLUSMALLINT* status = calloc((size_t)rowset, sizeof(SQLUSMALLINT));
    int rowwise = strcmp(layout, "row") == 0;
    /* Sized for MAXCOLS because the buffers are allocated before the column count is known. With
       an 8-byte SQLLEN a cell takes 72 bytes and a row 20 * 72 = 1440. */
    size_t rowSize = MAXCOLS * (WIDTH + sizeof(SQLLEN));
    char* data = calloc((size_t)rowset, rowSize);
    SQLLEN* ind = calloc((size_t)rowset * MAXCOLS, sizeof(SQLLEN));
    SQLLEN offset = 0;
    /* Integer attributes travel inside the pointer argument, whereas the status and fetched
       attributes are real addresses that the driver writes at each fetch. Those variables must
       stay alive until the statement is freed. */
    OK(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)rowset, 0), s);
    OK(SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), s);
    OK(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), s);
    OK(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), s);
    OK(SQLNumResultCols(s, &cols), s);
    if (rowwise) {
        /* One struct per row: [text WIDTH][SQLLEN] per column; a bind offset moves the whole block. */
        OK(SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)rowSize, 0), s);
        /* The driver reads the offset through this address at fetch time. It stays 0 here, so the
           bound addresses are used as they are. */
        OK(SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), s);
        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
            /* Only the cell in row 0 is bound; the driver steps by rowSize for later rows. With
               72-byte cells, column 3 starts at byte 144. */
            char* base = data + (c - 1) * (WIDTH + sizeof(SQLLEN));
            OK(SQLBindCol(s, c, SQL_C_CHAR, base, WIDTH, (SQLLEN*)(base + WIDTH)), s);
        }
    } else {
        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
            /* Here each column is one array of rowset cells. With a rowset of 10, column 3 has its
               text at byte 2 * 10 * 64 = 1280 and its indicators from index 20. */
            OK(SQLBindCol(s, c, SQL_C_CHAR, data + (size_t)(c - 1) * rowset * WIDTH, WIDTH, ind + (size_t)(c - 1) * rowset), s);
        }
    }
    int base = 0;
    SQLRETURN rc;
    /* Each fetch overwrites the same buffers, so a block has to be printed before the next one is
       asked for. */
    while ((rc = OK(SQLFetchScroll(s, SQL_FETCH_NEXT, 0), s)) != SQL_NO_DATA) {
        printf("fetch %lu", (unsigned long)fetched);
        /* Prints the status of the whole rowset, not just of the fetched rows, so that a short
           last block also shows how its unused entries are marked. */
        for (int i = 0; i < rowset; ++i) printf(" %u", status[i]);
        printf("\n");
        for (SQLULEN i = 0; i < fetched; ++i) {
            for (SQLUSMALLINT c = 1; c <= cols; ++c) {
                const char* text;
                SQLLEN len;
                if (rowwise) {
                    /* Repeats the arithmetic of the row-wise binding: whole rows first, then the
                       cell within the row. A change to one must be made to the other. */
                    char* cell = data + i * rowSize + (c - 1) * (WIDTH + sizeof(SQLLEN));
                    text = cell;
                    memcpy(&len, cell + WIDTH, sizeof len);
                } else {
                    text = data + (size_t)(c - 1) * rowset * WIDTH + i * WIDTH;
                    len = ind[(size_t)(c - 1) * rowset + i];
                }
                printf("row %d %d %s\n", base + (int)i + 1, c, len == SQL_NULL_DATA ? "NULL" : text);
            }
        }
        /* Keeps row numbers running across blocks: with a rowset of 4 the second block starts at
           row 5, so the lines can be compared with those of case_getdata. */
        base += (int)fetched;
    }
    printf("fetch %lu end\n", (unsigned long)fetched);
    /* The statement goes first, as it still holds the addresses of the buffers freed below. */
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    free(status);
    free(data);
    free(ind);
    return 0;
}

/* SQLGetData in parts: "part <rc> <indicator> <hex of the bytes returned>", then "part nodata". */
static int case_parts(const char* sql, int col, const char* ctype, int bufsize) {
    SQLHSTMT s = new_stmt();
    /* Any name other than "wchar" and "binary" is read as character data. */
    SQLSMALLINT type = strcmp(ctype, "wchar") == 0 ? SQL_C_WCHAR : strcmp(ctype, "binary") == 0 ? SQL_C_BINARY : SQL_C_CHAR;
    /* The driver is told bufsize only; the 4 extra bytes are not announced to it. */
    unsigned char* buf = malloc((size_t)bufsize + 4);
    OK(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), s);
    OK(SQLFetch(s), s);
    /* The bound ends the case if the driver never reports SQL_NO_DATA for the column. */
    for (int i = 0; i < 100000; ++i) {
        /* A value that is no ODBC indicator, so the output shows when the driver did not set it. */
        SQLLEN ind = -999;
        SQLRETURN rc = OK(SQLGetData(s, (SQLUSMALLINT)col, type, buf, bufsize, &ind), s);
        if (rc == SQL_NO_DATA) {
            printf("part nodata\n");
            break;
        }
        SQLLEN got = ind == SQL_NULL_DATA ? 0 : ind;
        /* The data bytes one call can deliver, without the terminator. For a bufsize of 10 that is
           10 for binary, (5 - 1) * 2 = 8 for wide and 9 for narrow text. */
        SQLLEN room = type == SQL_C_BINARY ? bufsize : type == SQL_C_WCHAR ? (bufsize / 2 - 1) * 2 : bufsize - 1;
        /* The indicator gives the length that was left before this call, not what was copied. A
           value of 25 with room for 9 means that 9 bytes arrived; with SQL_NO_TOTAL the buffer is
           taken as full. */
        if (ind == SQL_NO_TOTAL || got > room) got = room;
        printf("part %s %ld ", rc == SQL_SUCCESS_WITH_INFO ? state_of(rc, s) : "00000", (long)ind);
        hex(buf, got);
        printf("\n");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    free(buf);
    return 0;
}

static int case_nativesql(const char* sql) {
    SQLCHAR out[1024];
    SQLINTEGER len = 0;
    check(SQLNativeSql(dbc, (SQLCHAR*)sql, SQL_NTS, out, sizeof out, &len), SQL_HANDLE_DBC, dbc, "SQLNativeSql");
    /* Printed before the wide call because that call reuses len. */
    printf("native %ld %s\n", (long)len, out);
    SQLWCHAR wide[1024];
    SQLWCHAR in[1024];
    size_t n = strlen(sql);
    /* Widens byte by byte, which is right for ASCII text. The index runs up to n to copy the
       terminator too, and the cast to unsigned char avoids sign extension. The statement must fit
       in 1024 elements. */
    for (size_t i = 0; i <= n; ++i) in[i] = (SQLWCHAR)(unsigned char)sql[i];
    /* The wide function counts its buffer in characters, so it gets 1024 and not sizeof wide. */
    check(SQLNativeSqlW(dbc, in, SQL_NTS, wide, 1024, &len), SQL_HANDLE_DBC, dbc, "SQLNativeSqlW");
    printf("nativew %ld ", (long)len);
    for (SQLINTEGER i = 0; i < len; ++i) putchar((char)wide[i]);
    printf("\n");
    return 0;
}

/* Descriptors as the store of bindings. */
static int case_desc(void) {
    SQLHSTMT s = new_stmt();
    SQLHDESC ard, ird, mine;
    SQLINTEGER id = 0;
    SQLLEN idInd = 0;
    char name[64];
    SQLLEN nameInd = 0;
    /* Both handles are implicit descriptors that belong to the statement, so they are not freed
       here. */
    OK(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL), s);
    OK(SQLGetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL), s);
    OK(SQLExecDirect(s, (SQLCHAR*)"SELECT ROWS 3", SQL_NTS), s);
    /* Bind column 1 through the ARD's fields instead of SQLBindCol. */
    check(SQLSetDescField(ard, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_SLONG, 0), SQL_HANDLE_DESC, ard, "SetDescField TYPE");
    /* Indicator and octet length share one variable, as they do after SQLBindCol, which takes a
       single pointer for both. */
    check(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &idInd, 0), SQL_HANDLE_DESC, ard, "SetDescField IND");
    check(SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &idInd, 0), SQL_HANDLE_DESC, ard, "SetDescField OLP");
    /* Setting the data pointer is what binds the column. It comes last because setting the type
       clears it, and because ODBC checks the record's consistency at this point. */
    check(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &id, 0), SQL_HANDLE_DESC, ard, "SetDescField DATA");
    OK(SQLFetch(s), s);
    printf("descbound %d %ld\n", (int)id, (long)idInd);
    SQLSMALLINT count = 0;
    /* The count is a header field, hence record number 0. */
    check(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, NULL), SQL_HANDLE_DESC, ard, "GetDescField COUNT");
    printf("ardcount %d\n", count);
    /* The IRD describes the columns. */
    SQLCHAR colName[64];
    SQLSMALLINT nameLen, type, sub, prec, scale, nullable;
    SQLLEN length;
    /* Record 2 is the second result column. The statement must have been executed first, since the
       IRD is filled from its result. */
    check(SQLGetDescRec(ird, 2, colName, sizeof colName, &nameLen, &type, &sub, &length, &prec, &scale, &nullable),
          SQL_HANDLE_DESC, ird, "GetDescRec");
    printf("irdrec %s %d %d\n", colName, type, nullable);
    check(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, NULL), SQL_HANDLE_DESC, ird, "GetDescField IRD COUNT");
    printf("irdcount %d\n", count);
    /* Not wrapped in check, because an application may not change an IRD and the refusal is the
       observation to print. */
    SQLRETURN rc = SQLSetDescField(ird, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_CHAR, 0);
    char state[8], msg[512];
    odbc_first_diag(SQL_HANDLE_DESC, ird, state, msg, sizeof msg);
    printf("irdset %d %s\n", rc, state);
    /* An application descriptor of our own, copied from the ARD and extended, put in its place. */
    check(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_HANDLE_DBC, dbc, "AllocHandle DESC");
    /* The copy includes the pointers, so column 1 of the new descriptor still writes to id and
       idInd. */
    check(SQLCopyDesc(ard, mine), SQL_HANDLE_DESC, mine, "SQLCopyDesc");
    check(SQLSetDescRec(mine, 2, SQL_C_CHAR, 0, sizeof name, 0, 0, name, &nameInd, &nameInd), SQL_HANDLE_DESC, mine,
          "SetDescRec");
    OK(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, mine, 0), s);
    /* The second row goes through the new descriptor and fills id and name in one fetch. */
    OK(SQLFetch(s), s);
    printf("mine %d %s %ld\n", (int)id, name, (long)nameInd);
    /* Freeing it puts the implicit ARD (still binding column 1) back. */
    SQLFreeHandle(SQL_HANDLE_DESC, mine);
    SQLHDESC back;
    OK(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &back, 0, NULL), s);
    /* Comparing handles shows that the very same descriptor is back, not an equal copy. */
    printf("implicitback %d\n", back == ard);
    OK(SQLFetch(s), s);
    printf("descbound %d %ld\n", (int)id, (long)idInd);
    /* "SELECT ROWS 3" has been fetched three times by now, once per binding stage, so a fourth
       fetch must find no row. */
    printf("end %d\n", SQLFetch(s) == SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    /* A descriptor left allocated is freed by SQLDisconnect. */
    SQLHDESC left;
    check(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &left), SQL_HANDLE_DBC, dbc, "AllocHandle DESC");
    printf("disconnected %d\n", SQL_SUCCEEDED(SQLDisconnect(dbc)));
    return 0;
}

/* Data at execution: two parameters sent with SQLPutData in pieces. */
static int case_dae(void) {
    SQLHSTMT s = new_stmt();
    /* Both forms ask for data at execution: SQL_LEN_DATA_AT_EXEC(0) is -100 and SQL_DATA_AT_EXEC
       is -2. The driver reads them at execute time, so they have to outlive the binding calls. */
    SQLLEN len1 = SQL_LEN_DATA_AT_EXEC(0), len2 = SQL_DATA_AT_EXEC, len3 = SQL_DATA_AT_EXEC;
    /* The address of a token is bound in place of a value. SQLParamData hands that address back,
       which tells the loop whose data is wanted. */
    int token1 = 1, token2 = 2, token3 = 3;
    OK(SQLPrepare(s, (SQLCHAR*)"SELECT ECHO ?, ?, ?", SQL_NTS), s);
    OK(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, &token1, 0, &len1), s);
    OK(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 100, 0, &token2, 0, &len2), s);
    OK(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, &token3, 0, &len3), s);
    SQLRETURN rc = SQLExecute(s);
    printf("execute %d\n", rc);
    SQLPOINTER token;
    /* Each call closes the previous parameter and asks for the next. The last call runs the
       statement and returns its result, which ends the loop and is checked after it. */
    while ((rc = SQLParamData(s, &token)) == SQL_NEED_DATA) {
        int which = *(int*)token;
        printf("needdata %d\n", which);
        if (which == 1) {
            /* The pieces are joined in order, "hello world" here, and each may give its length or
               SQL_NTS. The integer parameter is likewise built from "4" and "2". */
            OK(SQLPutData(s, "hello ", SQL_NTS), s);
            OK(SQLPutData(s, "wor", 3), s);
            OK(SQLPutData(s, "ld", SQL_NTS), s);
        } else if (which == 2) {
            /* Binary data needs explicit lengths, as it has no terminator to search for. */
            OK(SQLPutData(s, "\x01\x02", 2), s);
            OK(SQLPutData(s, "\xff", 1), s);
        } else {
            OK(SQLPutData(s, "4", 1), s);
            OK(SQLPutData(s, "2", 1), s);
        }
    }
    check(rc, SQL_HANDLE_STMT, s, "SQLParamData");
    char text[64];
    unsigned char bin[16];
    SQLINTEGER n = 0;
    SQLLEN ind;
    OK(SQLFetch(s), s);
    OK(SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &ind), s);
    printf("value1 %s\n", text);
    OK(SQLGetData(s, 2, SQL_C_BINARY, bin, sizeof bin, &ind), s);
    printf("value2 ");
    hex(bin, ind);
    printf("\n");
    /* A buffer length of 0 is fine for SQL_C_SLONG, whose size is fixed by the type. */
    OK(SQLGetData(s, 3, SQL_C_SLONG, &n, 0, &ind), s);
    printf("value3 %d\n", (int)n);
    /* A non-integer text sent at execution for an integer parameter is refused. */
    OK(SQLFreeStmt(s, SQL_CLOSE), s);
    /* Closing the cursor keeps the bindings, so this execution asks for the same three parameters
       again. */
    rc = SQLExecute(s);
    while ((rc = SQLParamData(s, &token)) == SQL_NEED_DATA) {
        int which = *(int*)token;
        /* The pieces go through OK, so the refusal must come from SQLParamData; an error already
           at SQLPutData would end the client. */
        if (which == 3) OK(SQLPutData(s, "1 OR 1=1", SQL_NTS), s);
        else OK(SQLPutData(s, "x", 1), s);
    }
    printf("badvalue %d %s\n", rc, state_of(rc, s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return 0;
}

/* A column-wise parameter array with status and processed pointers and one bad set. */
static int case_paramarray(void) {
    SQLHSTMT s = new_stmt();
    /* Set 2 holds "two" for an integer parameter and is the bad one. The element size of 16 is
       also passed as the buffer length in the bindings, where it serves as the step from one set
       to the next. */
    char ints[4][16] = {"1", "two", "3", "4"};
    SQLLEN intInd[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    char texts[4][16] = {"a", "b", "", "d"};
    SQLLEN textInd[4] = {SQL_NTS, SQL_NTS, SQL_NULL_DATA, SQL_NTS};
    /* 99 is no parameter status, so an entry that the driver leaves alone stays visible in the
       output. */
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLUSMALLINT ops[4] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
    SQLULEN processed = 0;
    /* Runs before the array attributes are set, so that it executes once and not once per
       parameter set. */
    OK(SQLExecDirect(s, (SQLCHAR*)"DELETE SINK", SQL_NTS), s);
    OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0), s);
    OK(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0), s);
    OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), s);
    OK(SQLSetStmtAttr(s, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0), s);
    OK(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, ints, 16, intInd), s);
    OK(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, texts, 16, textInd), s);
    /* Unchecked, since a set is expected to fail and the return code itself is printed. */
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"INSERT INTO SINK VALUES (?, ?)", SQL_NTS);
    printf("arrayexec %d %s processed %lu status %u %u %u %u\n", rc, state_of(rc, s), (unsigned long)processed,
           status[0], status[1], status[2], status[3]);
    /* Starts at 0, which is what gets printed if the field cannot be read. */
    SQLLEN diagRow = 0;  /* SQL_DIAG_ROW_NUMBER is an SQLLEN */
    SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_ROW_NUMBER, &diagRow, 0, NULL);
    printf("diagrow %d\n", (int)diagRow);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    /* Lists the table through a new statement to show which sets were really stored. */
    return case_getdata("SELECT * FROM SINK");
}

/* SQL_ATTR_METADATA_ID: catalog arguments become identifiers. */
static int case_identifiers(void) {
    /* As identifiers, unquoted names ignore case and "%" is no wildcard, while quoted names are
       matched exactly. Hence the same schema in both cases and with and without quotes. */
    const char* schemas[] = {"SALES", "sa%", "\"sales\"", "\"SALES\""};
    for (int i = 0; i < 4; ++i) {
        SQLHSTMT s = new_stmt();
        OK(SQLSetStmtAttr(s, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0), s);
        OK(SQLTables(s, (SQLCHAR*)"", SQL_NTS, (SQLCHAR*)schemas[i], SQL_NTS, (SQLCHAR*)"orders", SQL_NTS, NULL, 0), s);
        int n = 0;
        while (OK(SQLFetch(s), s) != SQL_NO_DATA) ++n;
        printf("ident %s %d\n", schemas[i], n);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    SQLHSTMT s = new_stmt();
    OK(SQLSetStmtAttr(s, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0), s);
    /* Identifier arguments may not be null pointers, so this call is expected to fail and is not
       wrapped in OK. */
    SQLRETURN rc = SQLTables(s, NULL, 0, NULL, 0, (SQLCHAR*)"orders", SQL_NTS, NULL, 0);
    printf("identnull %d %s\n", rc, state_of(rc, s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return 0;
}

/* Sequence and state errors applications run into. */
static int case_states(void) {
    SQLHSTMT s = new_stmt();
    char buf[16];
    SQLLEN ind;
    /* Throughout this case, calls whose outcome is under test keep their code in rc, while OK
       wraps the steps that must succeed to reach the next state. */
    SQLRETURN rc = SQLFetch(s);
    printf("fetchnoexec %d %s\n", rc, state_of(rc, s));
    OK(SQLExecDirect(s, (SQLCHAR*)"SELECT ROWS 2", SQL_NTS), s);
    rc = SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    printf("getdatabeforefetch %d %s\n", rc, state_of(rc, s));
    /* The cursor of the first execution is still open. It has to survive this attempt, since the
       fetch that follows reads from it. */
    rc = SQLExecDirect(s, (SQLCHAR*)"SELECT ROWS 2", SQL_NTS);
    printf("execwithopencursor %d %s\n", rc, state_of(rc, s));
    OK(SQLFetch(s), s);
    rc = SQLGetData(s, 9, SQL_C_CHAR, buf, sizeof buf, &ind);
    printf("badcolumn %d %s\n", rc, state_of(rc, s));
    /* A size of 3 leaves room for two characters and the terminator, while ind reports the full
       length. */
    rc = SQLGetData(s, 2, SQL_C_CHAR, buf, 3, &ind);
    printf("truncated %d %s %ld %s\n", rc, state_of(rc, s), (long)ind, buf);
    /* Leaving out the indicator is allowed as long as the value is not NULL; the 22002 check below
       is the opposite case. */
    rc = SQLGetData(s, 3, SQL_C_CHAR, buf, sizeof buf, NULL);
    printf("noindicator %d %s\n", rc, state_of(rc, s));
    rc = SQLGetData(s, 4, SQL_C_SLONG, buf, sizeof buf, &ind);
    printf("badcast %d %s\n", rc, state_of(rc, s));
    /* The cursor has its default type, which is forward-only, so it cannot move back. */
    rc = SQLFetchScroll(s, SQL_FETCH_PRIOR, 0);
    printf("prior %d %s\n", rc, state_of(rc, s));
    OK(SQLCloseCursor(s), s);
    rc = SQLCloseCursor(s);
    printf("closeclosed %d %s\n", rc, state_of(rc, s));
    /* A NULL value and no indicator pointer: 22002. */
    OK(SQLExecDirect(s, (SQLCHAR*)"SELECT ROWS 3", SQL_NTS), s);
    for (int i = 0; i < 3; ++i) OK(SQLFetch(s), s);
    rc = SQLGetData(s, 4, SQL_C_CHAR, buf, sizeof buf, NULL);
    printf("nullnoindicator %d %s\n", rc, state_of(rc, s));
    /* SQL_ATTR_MAX_LENGTH cuts character and binary values without a warning. */
    OK(SQLCloseCursor(s), s);
    /* The limit stays on the statement once set, so a check that needs full values belongs before
       this line. */
    OK(SQLSetStmtAttr(s, SQL_ATTR_MAX_LENGTH, (SQLPOINTER)3, 0), s);
    OK(SQLExecDirect(s, (SQLCHAR*)"SELECT LONG 10", SQL_NTS), s);
    OK(SQLFetch(s), s);
    rc = SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    printf("maxlength %d %ld %s\n", rc, (long)ind, buf);
    /* Cursor names. */
    OK(SQLCloseCursor(s), s);
    SQLCHAR cursor[32];
    SQLSMALLINT cursorLen = 0;
    OK(SQLGetCursorName(s, cursor, sizeof cursor, &cursorLen), s);
    /* Generated names start with SQL_CUR, and the reported length must agree with the text. */
    printf("cursordefault %d\n", strncmp((char*)cursor, "SQL_CUR", 7) == 0 && cursorLen == (SQLSMALLINT)strlen((char*)cursor));
    OK(SQLSetCursorName(s, (SQLCHAR*)"orders_cursor", SQL_NTS), s);
    /* Seven bytes hold "orders" and the terminator, while the reported length is the full 13 of
       "orders_cursor". */
    rc = SQLGetCursorName(s, cursor, 7, &cursorLen);
    printf("cursorname %d %s %s %d\n", rc, state_of(rc, s), cursor, cursorLen);
    /* The SQL_CUR prefix is reserved for generated names, so an application may not set such a
       name. */
    rc = SQLSetCursorName(s, (SQLCHAR*)"SQL_CUR9", SQL_NTS);
    printf("reservedname %d %s\n", rc, state_of(rc, s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <connection string> <case> [args]\n", argv[0]);
        return 2;
    }
    /* Line buffering gets each finished line out at once, so the observations made before a crash
       are not lost. It must be set before the first output. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    check(odbc_connect(argv[1], &env, &dbc), SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    const char* c = argv[2];
    /* Stays 2 when no case runs. Each branch also tests argc, so a known case with too few
       arguments ends in the "unknown case" message as well. */
    int rc = 2;
    if (!strcmp(c, "getdata") && argc > 3) rc = case_getdata(argv[3]);
    else if (!strcmp(c, "block") && argc > 5) rc = case_block(argv[3], argv[4], atoi(argv[5]));
    else if (!strcmp(c, "parts") && argc > 6) rc = case_parts(argv[3], atoi(argv[4]), argv[5], atoi(argv[6]));
    else if (!strcmp(c, "nativesql") && argc > 3) rc = case_nativesql(argv[3]);
    else if (!strcmp(c, "desc")) rc = case_desc();
    else if (!strcmp(c, "dae")) rc = case_dae();
    else if (!strcmp(c, "paramarray")) rc = case_paramarray();
    else if (!strcmp(c, "identifiers")) rc = case_identifiers();
    else if (!strcmp(c, "states")) rc = case_states();
    else fprintf(stderr, "unknown case %s\n", c);
    /* Reached only when the case returns; a failure in check exits before this. */
    odbc_disconnect(env, dbc);
    return rc;
}
