/* Calls the test engine library directly, without the driver manager, for what the driver manager
 * hides: SQLCancel on an idle statement must leave its open cursor alone (unixODBC marks the cursor
 * closed on its own side), and SQLCancel from a second thread must stop a running execution;
 * SQLDisconnect while a statement runs on another thread is refused, freeing that statement waits
 * for the execution (cancelled, even while it is still being prepared), statements freed while
 * another thread fetches from them never leave that thread on freed memory, and neither does
 * freeing a statement while another thread disconnects its connection or names a cursor, nor
 * freeing an application descriptor while other threads free the statements using it. Prints
 * "key value" lines. */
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

static volatile int execDone;

static void* run_slow_only(void* arg) {
    (void)arg;
    execRc = SQLExecDirect(stmt, (SQLCHAR*)"SLEEP 20000", SQL_NTS);
    __atomic_store_n(&execDone, 1, __ATOMIC_SEQ_CST);
    return NULL;
}

/* Fetches until the statement fails or ends: the handle may be freed under it. */
static void* fetch_all(void* arg) {
    SQLHSTMT s = (SQLHSTMT)arg;
    SQLINTEGER v;
    SQLLEN ind;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT ROWS 500", SQL_NTS))) return NULL;
    SQLBindCol(s, 1, SQL_C_SLONG, &v, 0, &ind);
    while (SQL_SUCCEEDED(SQLFetch(s))) {
    }
    return NULL;
}

static void* run_slow_prepare(void* arg) {
    (void)arg;
    execRc = SQLExecDirect(stmt, (SQLCHAR*)"SLEEP 20000 500", SQL_NTS);
    return NULL;
}

static double seconds_since(const struct timespec* a) {
    struct timespec b;
    clock_gettime(CLOCK_MONOTONIC, &b);
    return (double)(b.tv_sec - a->tv_sec) + (double)(b.tv_nsec - a->tv_nsec) / 1e9;
}

/* One statement freed on one thread while another disconnects its connection (and a third may be
 * executing on it). */
struct FreeAndDisconnect {
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLRETURN freeRc, disconnectRc;
};

static void* exec_short(void* arg) {
    SQLExecDirect(((struct FreeAndDisconnect*)arg)->stmt, (SQLCHAR*)"SLEEP 5", SQL_NTS);
    return NULL;
}

static void* free_stmt(void* arg) {
    struct FreeAndDisconnect* r = arg;
    r->freeRc = SQLFreeHandle(SQL_HANDLE_STMT, r->stmt);
    return NULL;
}

static void* disconnect_dbc(void* arg) {
    struct FreeAndDisconnect* r = arg;
    r->disconnectRc = SQLDisconnect(r->dbc);
    return NULL;
}

/* Statements that use one application descriptor as their ARD, freed on one thread while another
 * frees the descriptor. */
#define DESC_USERS 10

struct DescAndUsers {
    SQLHDESC desc;
    SQLHSTMT users[DESC_USERS];
    int usersFreed;
    SQLRETURN descRc;
};

static void* free_users(void* arg) {
    struct DescAndUsers* r = arg;
    for (int i = 0; i < DESC_USERS; ++i) r->usersFreed += SQLFreeHandle(SQL_HANDLE_STMT, r->users[i]) == SQL_SUCCESS;
    return NULL;
}

static void* free_desc(void* arg) {
    struct DescAndUsers* r = arg;
    r->descRc = SQLFreeHandle(SQL_HANDLE_DESC, r->desc);
    return NULL;
}

/* Allocates and frees statements of a connection until told to stop. */
static volatile int churnDone;

static void* churn_statements(void* arg) {
    for (int i = 0; i < 10000; ++i) {
        SQLHSTMT s;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, (SQLHDBC)arg, &s))) break;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    __atomic_store_n(&churnDone, 1, __ATOMIC_SEQ_CST);
    return NULL;
}

static void first_state(SQLSMALLINT type, SQLHANDLE h, char* state) {
    SQLINTEGER native;
    SQLCHAR msg[256];
    SQLSMALLINT len;
    state[0] = 0;
    SQLGetDiagRec(type, h, 1, (SQLCHAR*)state, &native, msg, sizeof msg, &len);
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
    SQLCloseCursor(stmt);

    /* SQLDisconnect while the statement runs: refused, nothing freed; the statement is cancelled
     * and ends as usual, and the connection stays usable. */
    char state[8];
    pthread_create(&t, NULL, run_slow, NULL);
    usleep(300 * 1000);
    rc = SQLDisconnect(dbc);
    first_state(SQL_HANDLE_DBC, dbc, state);
    printf("busydisconnect %d %s\n", rc, state);
    SQLCancel(stmt);
    pthread_join(t, NULL);
    rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT ROWS 1", SQL_NTS);
    printf("afterdisconnect %d %s %d\n", execRc, execState, SQL_SUCCEEDED(rc));
    SQLCloseCursor(stmt);

    /* Freeing the statement while it runs cancels the execution and returns once it has ended. */
    execDone = 0;
    pthread_create(&t, NULL, run_slow_only, NULL);
    usleep(300 * 1000);
    clock_gettime(CLOCK_MONOTONIC, &a);
    rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    int ended = __atomic_load_n(&execDone, __ATOMIC_SEQ_CST);
    clock_gettime(CLOCK_MONOTONIC, &b);
    pthread_join(t, NULL);
    secs = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
    printf("busyfree %d %d %d %d\n", rc, ended, execRc, secs < 10.0);
    printf("freedagain %d\n", SQLFreeHandle(SQL_HANDLE_STMT, stmt));

    /* Statements freed while another thread executes and fetches on them. */
    int freed = 0;
    for (int i = 0; i < 200; ++i) {
        SQLHSTMT s;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s))) break;
        pthread_create(&t, NULL, fetch_all, s);
        if (i % 2) usleep(200);
        if (SQLFreeHandle(SQL_HANDLE_STMT, s) == SQL_SUCCESS) ++freed;
        pthread_join(t, NULL);
    }
    printf("freedwhilefetching %d\n", freed);

    /* Freeing a statement whose execution is still being prepared: the cancel the free sends at
     * once finds nothing to stop yet; the execution is cancelled all the same once it starts. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    pthread_create(&t, NULL, run_slow_prepare, NULL);
    usleep(150 * 1000);
    clock_gettime(CLOCK_MONOTONIC, &a);
    rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    secs = seconds_since(&a);
    pthread_join(t, NULL);
    printf("freewhilepreparing %d %d %d\n", rc, execRc, secs < 10.0);

    /* A statement freed while another thread disconnects: one of them frees it, and the disconnect
     * is refused only while the free is still in progress. */
    int consistent = 0;
    for (int i = 0; i < 300; ++i) {
        struct FreeAndDisconnect r = {dbc, NULL, 0, 0};
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &r.stmt))) break;
        pthread_t x, f, d;
        pthread_create(&x, NULL, exec_short, &r);
        usleep((useconds_t)(i % 7 * 100));
        pthread_create(&f, NULL, free_stmt, &r);
        usleep((useconds_t)(i % 5 * 50));
        pthread_create(&d, NULL, disconnect_dbc, &r);
        pthread_join(x, NULL);
        pthread_join(f, NULL);
        pthread_join(d, NULL);
        if (r.disconnectRc == SQL_SUCCESS) {
            if (r.freeRc == SQL_SUCCESS || r.freeRc == SQL_INVALID_HANDLE) ++consistent;
            SQLDriverConnect(dbc, NULL, (SQLCHAR*)"DRIVER=test", SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
        } else {
            first_state(SQL_HANDLE_DBC, dbc, state);
            if (r.freeRc == SQL_SUCCESS && strcmp(state, "HY010") == 0) ++consistent;
        }
    }
    printf("freeanddisconnect %d\n", consistent);

    /* Cursor names set on one statement while another thread allocates and frees statements of the
     * same connection (the names of the others are compared, the idle ones first). */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLHSTMT idle[100];
    for (int i = 0; i < 100; ++i) SQLAllocHandle(SQL_HANDLE_STMT, dbc, &idle[i]);
    churnDone = 0;
    pthread_create(&t, NULL, churn_statements, dbc);
    int refused = 0;
    for (long n = 0; !__atomic_load_n(&churnDone, __ATOMIC_SEQ_CST); ++n) {
        char name[32];
        snprintf(name, sizeof name, "named%ld", n % 1000);
        if (SQLSetCursorName(stmt, (SQLCHAR*)name, SQL_NTS) != SQL_SUCCESS) ++refused;
    }
    pthread_join(t, NULL);
    printf("cursornameswhilefreeing %d\n", refused);

    /* An application descriptor freed while another thread frees the statements using it. */
    int bothFreed = 0;
    for (int i = 0; i < 1000; ++i) {
        struct DescAndUsers r;
        memset(&r, 0, sizeof r);
        SQLAllocHandle(SQL_HANDLE_DESC, dbc, &r.desc);
        for (int k = 0; k < DESC_USERS; ++k) {
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &r.users[k]);
            SQLSetStmtAttr(r.users[k], SQL_ATTR_APP_ROW_DESC, r.desc, 0);
        }
        pthread_t u, d;
        pthread_create(&u, NULL, free_users, &r);
        usleep((useconds_t)(i % 5 * 20));
        pthread_create(&d, NULL, free_desc, &r);
        pthread_join(u, NULL);
        pthread_join(d, NULL);
        if (r.usersFreed == DESC_USERS && r.descRc == SQL_SUCCESS) ++bothFreed;
    }
    printf("descfreedwithusers %d\n", bothFreed);

    printf("disconnect %d\n", SQLDisconnect(dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
