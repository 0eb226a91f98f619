/* Calls the test engine library directly, without the driver manager, for what the driver manager
 * hides: SQLCancel on an idle statement must leave its open cursor alone (unixODBC marks the cursor
 * closed on its own side), and SQLCancel from a second thread must stop a running execution.
 * Prints "key value" lines. */
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static SQLHSTMT stmt;
static SQLRETURN execRc;
static char execState[8];

static void* run_slow(void* arg) {
    (void)arg;
    execRc = SQLExecDirect(stmt, (SQLCHAR*)"SLEEP 20000", SQL_NTS);
    SQLINTEGER native;
    SQLCHAR msg[256];
    SQLSMALLINT len;
    execState[0] = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, (SQLCHAR*)execState, &native, msg, sizeof msg, &len);
    return NULL;
}

int main(void) {
    SQLHENV env;
    SQLHDBC dbc;
    setvbuf(stdout, NULL, _IOLBF, 0);
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)"DRIVER=test", SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    printf("connect %d\n", SQL_SUCCEEDED(rc));
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);

    SQLINTEGER id = 0;
    SQLLEN ind;
    SQLExecDirect(stmt, (SQLCHAR*)"SELECT ROWS 4", SQL_NTS);
    SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind);
    SQLFetch(stmt);
    printf("before %d\n", (int)id);
    printf("idlecancel %d\n", SQLCancel(stmt));
    rc = SQLFetch(stmt);
    printf("after %d %d\n", rc, (int)id);
    SQLCloseCursor(stmt);
    SQLFreeStmt(stmt, SQL_UNBIND);

    pthread_t t;
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    pthread_create(&t, NULL, run_slow, NULL);
    usleep(300 * 1000);
    printf("runningcancel %d\n", SQLCancel(stmt));
    pthread_join(t, NULL);
    clock_gettime(CLOCK_MONOTONIC, &b);
    double secs = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
    printf("cancelled %d %s %d\n", execRc, execState, secs < 5.0);
    rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT ROWS 1", SQL_NTS);
    printf("usable %d\n", SQL_SUCCEEDED(rc));

    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
