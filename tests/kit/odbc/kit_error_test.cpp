// The kit's errors: each posts its own SQLSTATE and the text of its own message key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/KitError.h"
#include "odbc/Diagnostics.h"

using Simba::ODBC::DiagRecord;
using Simba::ODBC::Diagnostics;

TEST(KitError, PostsItsStateAndItsText) {
    struct Case {
        KitError error;
        std::vector<simba_wstring> params;
        const char* state;
        bool isError;
        const char* text;
    } cases[] = {
        // One key for every 01004 the kit posts.
        {KitError::StringRightTruncated, {}, "01004", false, "String data, right truncated."},
        {KitError::OptionValueChanged, {"SQL_ATTR_MAX_LENGTH"}, "01S02", false, "Option value changed: SQL_ATTR_MAX_LENGTH."},
        // HY011 and HY010 each say what they are.
        {KitError::AttributeCannotBeSetNow, {}, "HY011", true, "Attribute cannot be set now."},
        {KitError::FuncSequenceError, {}, "HY010", true, "Function sequence error."},
        // An unknown SQL type names the type, not the value holder.
        {KitError::InvalidSqlType, {"12345"}, "HY004", true, "Invalid SQL data type: 12345."},
        {KitError::ConnAlreadyOpen, {}, "08002", true, "The connection is already open."},
        {KitError::InvalidAttrVal, {"SQL_ATTR_CP_MATCH"}, "HY024", true, "Invalid attribute value for attribute SQL_ATTR_CP_MATCH."},
        {KitError::AttrValNotCapable, {"SQL_ATTR_TXN_ISOLATION"}, "HYC00", true,
         "Invalid attribute value for attribute SQL_ATTR_TXN_ISOLATION."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Simba::Support::MessageKeyOf(c.error));
        Diagnostics diags;
        diags.AddKitMessage(c.error, c.params);
        const DiagRecord* rec = diags.Get(1);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->sqlState, c.state);
        EXPECT_EQ(rec->isError, c.isError);
        EXPECT_EQ(rec->nativeError, Simba::Support::KIT_COMPONENT_ID);
        const std::string message = rec->message.GetAsUTF8();
        const std::string tail = std::string("(1) ") + c.text;
        ASSERT_GE(message.size(), tail.size()) << message;
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail);

        const ErrorException e = Simba::Support::KitException(c.error, c.params);
        EXPECT_STREQ(e.GetSqlState(), c.state);
        EXPECT_EQ(e.GetComponentId(), Simba::Support::KIT_COMPONENT_ID);
    }
}
