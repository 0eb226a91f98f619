// The kit's errors: each posts its own SQLSTATE and the text of its own message key.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/KitError.h"
#include "dsi/DSIMessageSource.h"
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

// Every kit error has a text of its own, and the text asks for no parameter its raise sites leave out
// (which would show as "Option value changed: ." to the application).
TEST(KitError, EveryErrorHasATextFilledByItsParameters) {
    using Simba::DSI::DSIMessageSource;
    // The number of parameters each error is raised with; any error not listed is raised with none.
    const std::map<KitError, std::size_t> paramCount = {
        {KitError::OptionValueChanged, 1},    {KitError::CredentialMissing, 1},
        {KitError::DSIReqSettingNotFound, 1}, {KitError::InvalidConnStr, 1},
        {KitError::FuncNotSupported, 1},      {KitError::InvalidDriverCompletion, 1},
        {KitError::InvalidInfoType, 1},       {KitError::InvalidFunctionId, 1},
        {KitError::InvalidTransactionOp, 1},  {KitError::InvalidAttrIdent, 1},
        {KitError::InvalidAttrOption, 1},     {KitError::InvalidAttrVal, 1},
        {KitError::InvalidAttrValue, 1},      {KitError::AttrValNotImplemented, 1},
        {KitError::AttrValNotCapable, 1},     {KitError::InvalidSqlType, 1},
        {KitError::InvalidDateTimeValue, 1},  {KitError::StrToNumConvFailed, 1},
        {KitError::InvalidCharacterValue, 1}, {KitError::InvalidWideText, 1},
        {KitError::InternalError, 2},
    };
    const DSIMessageSource& source = DSIMessageSource::Instance();
    for (int i = 0; i <= static_cast<int>(KitError::InternalError); ++i) {
        const KitError e = static_cast<KitError>(i);
        const std::string key = Simba::Support::MessageKeyOf(e);
        SCOPED_TRACE(key);
        auto it = paramCount.find(e);
        const std::size_t n = it == paramCount.end() ? 0 : it->second;
        // One parameter more than the raise sites give: a text that shows it asks for one they leave out.
        std::vector<simba_wstring> params;
        for (std::size_t p = 1; p <= n + 1; ++p) params.push_back(simba_wstring("<p" + std::to_string(p) + ">"));
        const std::string missing = "<p" + std::to_string(n + 1) + ">";
        const std::string withAll = source.GetMessage(Simba::Support::KIT_COMPONENT_ID, key, params).GetAsUTF8();
        EXPECT_NE(withAll.compare(0, key.size(), key), 0) << "no text: " << withAll;
        EXPECT_EQ(withAll.find(missing), std::string::npos) << "a parameter left empty: " << withAll;
        EXPECT_EQ(withAll.find('%'), std::string::npos) << withAll;
    }
    EXPECT_EQ(source.GetMessage(Simba::Support::KIT_COMPONENT_ID, "InvalidColumnNum", {"7"}).GetAsUTF8(),
              "Invalid column number: 7.");
}
