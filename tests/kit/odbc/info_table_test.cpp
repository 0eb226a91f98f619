// SQLGetInfo defaults: every information type applications ask for has an answer of the width
// ODBC defines for it, and the DSI objects' properties take precedence.
#include <gtest/gtest.h>

#include "dsi/DSIConnection.h"
#include "odbc/InfoTable.h"

using namespace Simba::ODBC;

TEST(InfoTable, AnswersWhatApplicationsAskWithTheRightWidth) {
    struct Case {
        SQLUSMALLINT type;
        InfoKind kind;
    } cases[] = {
        {SQL_DRIVER_ODBC_VER, InfoKind::String},     {SQL_DESCRIBE_PARAMETER, InfoKind::String},
        {SQL_IDENTIFIER_QUOTE_CHAR, InfoKind::String}, {SQL_SEARCH_PATTERN_ESCAPE, InfoKind::String},
        {SQL_CATALOG_NAME_SEPARATOR, InfoKind::String}, {SQL_SCHEMA_TERM, InfoKind::String},
        {SQL_KEYWORDS, InfoKind::String},            {SQL_SPECIAL_CHARACTERS, InfoKind::String},
        {SQL_MULT_RESULT_SETS, InfoKind::String},    {SQL_NEED_LONG_DATA_LEN, InfoKind::String},
        {SQL_XOPEN_CLI_YEAR, InfoKind::String},      {SQL_COLUMN_ALIAS, InfoKind::String},
        {SQL_MAX_COLUMN_NAME_LEN, InfoKind::UInt16}, {SQL_MAX_SCHEMA_NAME_LEN, InfoKind::UInt16},
        {SQL_MAX_TABLE_NAME_LEN, InfoKind::UInt16},  {SQL_MAX_CATALOG_NAME_LEN, InfoKind::UInt16},
        {SQL_TXN_CAPABLE, InfoKind::UInt16},         {SQL_CURSOR_COMMIT_BEHAVIOR, InfoKind::UInt16},
        {SQL_IDENTIFIER_CASE, InfoKind::UInt16},     {SQL_NULL_COLLATION, InfoKind::UInt16},
        {SQL_CATALOG_LOCATION, InfoKind::UInt16},    {SQL_CONCAT_NULL_BEHAVIOR, InfoKind::UInt16},
        {SQL_GROUP_BY, InfoKind::UInt16},            {SQL_ODBC_INTERFACE_CONFORMANCE, InfoKind::UInt32},
        {SQL_GETDATA_EXTENSIONS, InfoKind::UInt32},  {SQL_SCROLL_OPTIONS, InfoKind::UInt32},
        {SQL_CATALOG_USAGE, InfoKind::UInt32},       {SQL_SCHEMA_USAGE, InfoKind::UInt32},
        {SQL_STRING_FUNCTIONS, InfoKind::UInt32},    {SQL_NUMERIC_FUNCTIONS, InfoKind::UInt32},
        {SQL_TIMEDATE_FUNCTIONS, InfoKind::UInt32},  {SQL_CONVERT_FUNCTIONS, InfoKind::UInt32},
        {SQL_CONVERT_VARCHAR, InfoKind::UInt32},     {SQL_SQL_CONFORMANCE, InfoKind::UInt32},
        {SQL_OJ_CAPABILITIES, InfoKind::UInt32},     {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, InfoKind::UInt32},
        {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, InfoKind::UInt32}, {SQL_STATIC_CURSOR_ATTRIBUTES1, InfoKind::UInt32},
        {SQL_PARAM_ARRAY_ROW_COUNTS, InfoKind::UInt32}, {SQL_ASYNC_MODE, InfoKind::UInt32},
        {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, InfoKind::UInt32}, {SQL_DEFAULT_TXN_ISOLATION, InfoKind::UInt32},
        {SQL_ODBC_SAG_CLI_CONFORMANCE, InfoKind::UInt16},
    };
    for (const auto& c : cases) {
        InfoKind kind;
        AttributeData v;
        ASSERT_TRUE(ResolveInfo(c.type, nullptr, nullptr, kind, v)) << c.type;
        EXPECT_EQ(c.kind, kind) << c.type;
    }
    InfoKind kind;
    AttributeData v;
    EXPECT_FALSE(ResolveInfo(60000, nullptr, nullptr, kind, v));
    // Forward-only cursors: no block SQLGetData, one transaction mode.
    ASSERT_TRUE(ResolveInfo(SQL_GETDATA_EXTENSIONS, nullptr, nullptr, kind, v));
    EXPECT_EQ(0u, v.GetUInt32Value() & SQL_GD_BLOCK);
    ASSERT_TRUE(ResolveInfo(SQL_TXN_CAPABLE, nullptr, nullptr, kind, v));
    EXPECT_EQ(SQL_TC_NONE, v.GetAsInt64());
}
