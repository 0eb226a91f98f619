// Handle allocation, the call funnel and the diagnostic functions, called as the driver manager
// calls them (the exported functions are linked into the test binary).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <new>
#include <stdexcept>
#include <string>

#include "odbc/CallFunnel.h"
#include "odbc/Environment.h"

using namespace Simba::ODBC;

namespace {

std::string FirstState(SQLSMALLINT type, SQLHANDLE h, std::string* message = nullptr) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR text[512];
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len) != SQL_SUCCESS) return "";
    if (message) *message = reinterpret_cast<char*>(text);
    return reinterpret_cast<char*>(state);
}

struct EnvFixture : ::testing::Test {
    SQLHENV env = SQL_NULL_HENV;
    void SetUp() override {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
    }
    void TearDown() override {
        if (env) EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
    }
};

}  // namespace

TEST_F(EnvFixture, ConnectionNeedsOdbcVersionFirst) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    EXPECT_EQ("HY010", FirstState(SQL_HANDLE_ENV, env));
    ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    // The successful call cleared the earlier record.
    SQLCHAR state[6];
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_ENV, env, 1, state, nullptr, nullptr, 0, nullptr));

    // Freeing the environment while it still has a connection is a sequence error.
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_ENV, env));
    EXPECT_EQ("HY010", FirstState(SQL_HANDLE_ENV, env));

    // A statement needs an open connection.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    EXPECT_EQ(SQL_NULL_HSTMT, stmt);
    std::string msg;
    EXPECT_EQ("08003", FirstState(SQL_HANDLE_DBC, dbc, &msg));
    EXPECT_NE(std::string::npos, msg.find("not open")) << msg;
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
}

TEST_F(EnvFixture, WrongOrFreedHandlesAreRejected) {
    int notAHandle = 0;
    SQLHDBC dbc = SQL_NULL_HDBC;
    struct Case {
        const char* name;
        SQLRETURN rc;
    } cases[] = {
        {"null env", SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_ODBC_VERSION, nullptr, 0)},
        {"random pointer", SQLSetEnvAttr(&notAHandle, SQL_ATTR_ODBC_VERSION, nullptr, 0)},
        {"env passed as dbc", SQLFreeHandle(SQL_HANDLE_DBC, env)},
        {"env passed as stmt", SQLFreeHandle(SQL_HANDLE_STMT, env)},
        {"diag on wrong type", SQLGetDiagRec(SQL_HANDLE_STMT, env, 1, nullptr, nullptr, nullptr, 0, nullptr)},
        {"alloc dbc on random pointer", SQLAllocHandle(SQL_HANDLE_DBC, &notAHandle, &dbc)},
    };
    for (const auto& c : cases) EXPECT_EQ(SQL_INVALID_HANDLE, c.rc) << c.name;

    SQLHENV other = SQL_NULL_HENV;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &other));
    ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, other));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeHandle(SQL_HANDLE_ENV, other));
}

TEST_F(EnvFixture, FunnelTurnsEveryExceptionIntoADiagnostic) {
    struct Case {
        const char* name;
        void (*thrower)();
        const char* state;
    } cases[] = {
        {"kit error", [] { throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, 101, "KInvalidDSI", {"Foo"}); }, "28000"},
        {"out of memory", [] { throw std::bad_alloc(); }, "HY001"},
        {"std exception", [] { throw std::runtime_error("boom"); }, "HY000"},
        {"anything", [] { throw 42; }, "HY000"},
    };
    for (const auto& c : cases) {
        SQLRETURN rc = CallFunnel::Run<Environment>(env, "SQLTest", [&](Environment&) -> SQLRETURN {
            c.thrower();
            return SQL_SUCCESS;
        });
        EXPECT_EQ(SQL_ERROR, rc) << c.name;
        EXPECT_EQ(c.state, FirstState(SQL_HANDLE_ENV, env)) << c.name;
        SQLSMALLINT rcField = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_ENV, env, 0, SQL_DIAG_RETURNCODE, &rcField, 0, nullptr));
        EXPECT_EQ(SQL_ERROR, rcField) << c.name;
    }
}

TEST_F(EnvFixture, DiagnosticTextIsTruncatedWithFullLengthReported) {
    CallFunnel::Run<Environment>(env, "SQLTest", [&](Environment& e) -> SQLRETURN {
        e.GetDiagnostics().AddRaw("01000", simba_wstring("abcdefghij"), false);
        e.GetDiagnostics().AddRaw("HY000", simba_wstring("error text"), true);
        return SQL_ERROR;
    });
    // Errors come first.
    EXPECT_EQ("HY000", FirstState(SQL_HANDLE_ENV, env));
    SQLCHAR state[6];
    SQLCHAR text[5];
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDiagRec(SQL_HANDLE_ENV, env, 2, state, nullptr, text, sizeof text, &len));
    EXPECT_STREQ("01000", reinterpret_cast<char*>(state));
    EXPECT_STREQ("abcd", reinterpret_cast<char*>(text));
    EXPECT_EQ(10, len);

    SQLWCHAR wtext[4];
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 2, SQL_DIAG_MESSAGE_TEXT, wtext, sizeof wtext, &len));
    EXPECT_EQ(20, len);  // bytes
    EXPECT_EQ(u'a', wtext[0]);
    EXPECT_EQ(0, wtext[3]);

    SQLINTEGER count = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_ENV, env, 0, SQL_DIAG_NUMBER, &count, 0, nullptr));
    EXPECT_EQ(2, count);
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_ENV, env, 3, state, nullptr, text, sizeof text, &len));
    EXPECT_EQ(SQL_ERROR, SQLGetDiagRec(SQL_HANDLE_ENV, env, 0, state, nullptr, text, sizeof text, &len));
}

TEST_F(EnvFixture, MissingSettingsAreReportedInEveryCompletionMode) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    int fakeWindow = 0;
    SQLCHAR in[] = "DRIVER={Kelvane};DSI=Hive;CLUSTER_LABEL=c";
    // No dialog exists, so even with a parent window nothing is prompted: the missing key is
    // reported instead of a silent "cancelled" (SQL_NO_DATA).
    for (SQLUSMALLINT mode : {SQL_DRIVER_NOPROMPT, SQL_DRIVER_COMPLETE, SQL_DRIVER_PROMPT, SQL_DRIVER_COMPLETE_REQUIRED}) {
        for (SQLHWND window : {static_cast<SQLHWND>(nullptr), static_cast<SQLHWND>(&fakeWindow)}) {
            SQLCHAR out[256];
            SQLSMALLINT outLen = 0;
            EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, window, in, SQL_NTS, out, sizeof out, &outLen, mode)) << mode;
            std::string msg;
            EXPECT_EQ("28000", FirstState(SQL_HANDLE_DBC, dbc, &msg)) << mode;
            EXPECT_NE(std::string::npos, msg.find("APITOKEN")) << msg;
        }
    }
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, 99));
    EXPECT_EQ("HY110", FirstState(SQL_HANDLE_DBC, dbc));
    // Calls that need an open connection say so.
    SQLCHAR native[16];
    SQLINTEGER nativeLen = 0;
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, in, SQL_NTS, native, sizeof native, &nativeLen));
    EXPECT_EQ("08003", FirstState(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(dbc));
    EXPECT_EQ("08003", FirstState(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
}
