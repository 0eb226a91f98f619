// Connecting through the exported functions, with an engine client that always builds.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "Core/KEngineClientFactory.h"

using namespace KelvaneODBC;

namespace {

InterfacePtr Builds(EngineClientSettings&) { return InterfacePtr(nullptr, [](kelvane::Interface*) {}); }

std::string State(SQLHDBC dbc) {
    SQLCHAR state[6] = {0};
    SQLCHAR text[512];
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, &len) != SQL_SUCCESS) return "";
    return reinterpret_cast<char*>(state);
}

struct Connected : ::testing::Test {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    EngineClientBuilder previous = nullptr;
    void SetUp() override {
        previous = SetEngineClientBuilder(&Builds);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    }
    void TearDown() override {
        SQLDisconnect(dbc);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
        SetEngineClientBuilder(previous);
    }
};

}  // namespace

TEST_F(Connected, BrowseConnectAsksForWhatIsMissingThenConnects) {
    SQLCHAR out[512];
    SQLSMALLINT len = 0;
    SQLCHAR first[] = "DRIVER={Kelvane};DSI=Hive";
    ASSERT_EQ(SQL_NEED_DATA, SQLBrowseConnect(dbc, first, SQL_NTS, out, sizeof out, &len));
    std::string request = reinterpret_cast<char*>(out);
    EXPECT_NE(std::string::npos, request.find("APITOKEN:APITOKEN=?;")) << request;
    EXPECT_NE(std::string::npos, request.find("CLUSTER_LABEL:CLUSTER_LABEL=?;")) << request;
    EXPECT_NE(std::string::npos, request.find("*ENDPOINT:ENDPOINT=?;")) << request;
    EXPECT_EQ(std::string::npos, request.find("DSI:")) << request;

    SQLCHAR second[] = "APITOKEN=t;CLUSTER_LABEL=c;ENDPOINT=https://service.example/";
    ASSERT_EQ(SQL_SUCCESS, SQLBrowseConnect(dbc, second, SQL_NTS, out, sizeof out, &len)) << State(dbc);
    std::string done = reinterpret_cast<char*>(out);
    EXPECT_NE(std::string::npos, done.find("DSI=Hive;")) << done;
    EXPECT_NE(std::string::npos, done.find("APITOKEN=t;")) << done;

    // Connected now: a second connect is a sequence error, statements can be allocated.
    SQLCHAR again[] = "DRIVER={Kelvane};DSI=Hive;APITOKEN=t;CLUSTER_LABEL=c";
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, again, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    EXPECT_EQ("08002", State(dbc));
    SQLUINTEGER dead = 99;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
    EXPECT_EQ(SQL_CD_FALSE, dead);
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
    EXPECT_EQ(SQL_CD_TRUE, dead);
}

TEST_F(Connected, DisconnectFreesTheStatementsAndAllowsReconnecting) {
    SQLCHAR in[] = "DRIVER={Kelvane};ENDPOINT=https://service.example/;DSI=Spark;APPID=7;APITOKEN=t;CLUSTER_LABEL=c";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(SQL_SUCCESS, SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))
            << State(dbc);
        SQLHSTMT a = SQL_NULL_HSTMT, b = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &a));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &b));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, a));
        // Freeing a connected connection is a sequence error.
        EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
        EXPECT_EQ("HY010", State(dbc));
        ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        // The statement left open was freed with the connection's disconnect.
        EXPECT_EQ(SQL_INVALID_HANDLE, SQLFreeHandle(SQL_HANDLE_STMT, b));
    }
}

TEST_F(Connected, AutocommitAndAttributesAreChecked) {
    SQLCHAR in[] = "DRIVER={Kelvane};ENDPOINT=https://service.example/;DSI=Hive;APITOKEN=t;CLUSTER_LABEL=c";
    ASSERT_EQ(SQL_SUCCESS, SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    struct Case {
        SQLINTEGER attr;
        SQLULEN value;
        SQLRETURN rc;
        const char* state;
    } cases[] = {
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_SUCCESS, ""},
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, ""},
        {SQL_ATTR_AUTOCOMMIT, 5, SQL_ERROR, "HY024"},
        {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS, ""},
        {SQL_ATTR_ACCESS_MODE, 2, SQL_ERROR, "HY024"},
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_ERROR, "HYC00"},
        {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_ERROR, "HYC00"},
        {SQL_ATTR_LOGIN_TIMEOUT, 30, SQL_SUCCESS, ""},
        {12345, 1, SQL_ERROR, "HY092"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, SQLSetConnectAttr(dbc, c.attr, reinterpret_cast<SQLPOINTER>(c.value), 0)) << c.attr << "=" << c.value;
        EXPECT_EQ(c.state, State(dbc)) << c.attr << "=" << c.value;
    }
    // The packet size is fixed once connected, and the refusal says so.
    EXPECT_EQ(SQL_ERROR, SQLSetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(4096), 0));
    SQLCHAR state[6] = {0};
    SQLCHAR text[512] = {0};
    SQLSMALLINT textLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, &textLen));
    EXPECT_STREQ("HY011", reinterpret_cast<char*>(state));
    EXPECT_NE(std::string::npos, std::string(reinterpret_cast<char*>(text)).find("Attribute cannot be set now.")) << text;
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr));
    EXPECT_EQ(SQL_AUTOCOMMIT_OFF, v);
    // Nothing ran since autocommit went off: both ends of the transaction succeed.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));

    SQLCHAR catalog[] = "sales";
    EXPECT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, SQL_NTS));
    SQLWCHAR wide[4];
    SQLINTEGER len = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wide, sizeof wide, &len));
    EXPECT_EQ(10, len);  // bytes of the whole value
    EXPECT_EQ("01004", State(dbc));
}

TEST_F(Connected, StatementAttributesSetOnTheConnectionAreDefaultsOfNewStatements) {
    SQLCHAR in[] = "DRIVER={Kelvane};ENDPOINT=https://service.example/;DSI=Hive;APITOKEN=t;CLUSTER_LABEL=c";
    ASSERT_EQ(SQL_SUCCESS, SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(25), 0));
    SQLULEN v = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, &v, 0, nullptr));
    EXPECT_EQ(25u, v);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    v = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &v, 0, nullptr));
    EXPECT_EQ(25u, v);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
}

// Wide text that is not valid UTF-16 is refused with HY024 before anything connects, never
// passed on with U+FFFD in place of a surrogate; the same text with a whole pair connects.
TEST_F(Connected, WideTextWithASurrogateWithoutItsPartnerIsRefused) {
    const std::u16string base = u"DRIVER={Kelvane};ENDPOINT=https://service.example/;DSI=Hive;CLUSTER_LABEL=c;";
    struct Case {
        std::u16string text;
        const char* named;  // null: connects
    } cases[] = {
        {base + u"APITOKEN=t\xD800", "The value of APITOKEN in the connection string"},
        {base + u"APITOKEN=t;PWD=\xDC00p", "The value of PWD in the connection string"},
        {base + u"APITOKEN=t;K\xDBFF=1", "A key of the connection string"},
        {base + u"APITOKEN=t\xD83D\xDE00", nullptr},
    };
    using Wide = std::basic_string<SQLWCHAR>;
    for (const auto& c : cases) {
        for (bool browse : {false, true}) {
            SCOPED_TRACE(std::string(browse ? "browse " : "driver ") + (c.named ? c.named : "valid"));
            Wide in(c.text.begin(), c.text.end());
            SQLWCHAR out[512];
            SQLSMALLINT len = 0;
            SQLRETURN rc = browse ? SQLBrowseConnectW(dbc, &in[0], SQL_NTS, out, 512, &len)
                                  : SQLDriverConnectW(dbc, nullptr, &in[0], SQL_NTS, out, 512, &len,
                                                      SQL_DRIVER_NOPROMPT);
            if (!c.named) {
                EXPECT_EQ(SQL_SUCCESS, rc) << State(dbc);
                EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
                continue;
            }
            EXPECT_EQ(SQL_ERROR, rc);
            SQLCHAR state[6] = {0};
            SQLCHAR text[512] = {0};
            ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, &len));
            EXPECT_STREQ("HY024", reinterpret_cast<char*>(state));
            EXPECT_NE(std::string::npos,
                      std::string(reinterpret_cast<char*>(text))
                          .find(std::string(c.named) +
                                " is not valid UTF-16 text: it holds a surrogate without its partner."))
                << text;
        }
    }
    // SQLConnectW checks each of its texts.
    std::u16string dsn = u"Nowhere", user = u"u", password = u"p\xDFFF";
    Wide d(dsn.begin(), dsn.end()), u(user.begin(), user.end()), p(password.begin(), password.end());
    EXPECT_EQ(SQL_ERROR, SQLConnectW(dbc, &d[0], SQL_NTS, &u[0], SQL_NTS, &p[0], SQL_NTS));
    EXPECT_EQ("HY024", State(dbc));
}
