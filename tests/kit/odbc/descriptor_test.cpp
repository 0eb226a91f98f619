#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "base/ErrorException.h"
#include "odbc/Descriptor.h"

using Simba::ODBC::DescKind;
using Simba::ODBC::Descriptor;
using Simba::Support::ErrorException;

namespace {

SQLPOINTER Int(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v)); }

std::string StateOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ErrorException& e) {
        return e.GetSqlState();
    }
    return "00000";
}

SQLSMALLINT Short(Descriptor& d, SQLSMALLINT rec, SQLSMALLINT field) {
    SQLSMALLINT v = -1;
    d.GetField(rec, field, &v, 0, nullptr, false);
    return v;
}

TEST(Descriptor, TypeFieldsStayConsistent) {
    struct Case {
        DescKind kind;
        SQLSMALLINT field;
        SQLSMALLINT value;
        SQLSMALLINT type, concise, code;
    };
    const Case cases[] = {
        {DescKind::ARD, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIMESTAMP, SQL_DATETIME, SQL_C_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP},
        {DescKind::ARD, SQL_DESC_TYPE, SQL_C_SLONG, SQL_C_SLONG, SQL_C_SLONG, 0},
        {DescKind::APD, SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, SQL_C_INTERVAL_DAY_TO_SECOND,
         SQL_CODE_DAY_TO_SECOND},
        {DescKind::IPD, SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE, SQL_DATETIME, SQL_TYPE_DATE, SQL_CODE_DATE},
        {DescKind::IPD, SQL_DESC_TYPE, SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, 0},
    };
    for (const Case& c : cases) {
        Descriptor d(c.kind, nullptr);
        ASSERT_EQ(d.SetField(1, c.field, Int(c.value), 0, false), SQL_SUCCESS);
        EXPECT_EQ(Short(d, 1, SQL_DESC_TYPE), c.type) << c.value;
        EXPECT_EQ(Short(d, 1, SQL_DESC_CONCISE_TYPE), c.concise) << c.value;
        EXPECT_EQ(Short(d, 1, SQL_DESC_DATETIME_INTERVAL_CODE), c.code) << c.value;
        EXPECT_EQ(Short(d, 0, SQL_DESC_COUNT), 1);
    }
    // SQL_DESC_TYPE SQL_DATETIME then the interval code gives the concise type.
    Descriptor d(DescKind::ARD, nullptr);
    d.SetField(2, SQL_DESC_TYPE, Int(SQL_DATETIME), 0, false);
    d.SetField(2, SQL_DESC_DATETIME_INTERVAL_CODE, Int(SQL_CODE_DATE), 0, false);
    EXPECT_EQ(Short(d, 2, SQL_DESC_CONCISE_TYPE), SQL_C_TYPE_DATE);
}

TEST(Descriptor, RefusesWhatOdbcRefuses) {
    Descriptor ird(DescKind::IRD, nullptr);
    Descriptor ard(DescKind::ARD, nullptr);
    Descriptor ipd(DescKind::IPD, nullptr);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* state;
    };
    const Case cases[] = {
        {"IRD is read-only", [&] { ird.SetField(1, SQL_DESC_TYPE, Int(SQL_C_CHAR), 0, false); }, "HY016"},
        {"IRD count is read-only", [&] { ird.SetField(0, SQL_DESC_COUNT, Int(2), 0, false); }, "HY016"},
        {"unknown C type", [&] { ard.SetField(1, SQL_DESC_CONCISE_TYPE, Int(12345), 0, false); }, "HY021"},
        {"unknown SQL type", [&] { ipd.SetField(1, SQL_DESC_CONCISE_TYPE, Int(12345), 0, false); }, "HY021"},
        {"interval code without datetime type", [&] { ard.SetField(3, SQL_DESC_DATETIME_INTERVAL_CODE, Int(1), 0, false); }, "HY021"},
        {"bookmark record", [&] { ard.SetField(0, SQL_DESC_DATA_PTR, Int(8), 0, false); }, "07009"},
        {"array size zero", [&] { ard.SetField(0, SQL_DESC_ARRAY_SIZE, Int(0), 0, false); }, "HY024"},
        {"array size on an implementation descriptor", [&] { ipd.SetField(0, SQL_DESC_ARRAY_SIZE, Int(4), 0, false); }, "HY091"},
        {"output parameters", [&] { ipd.SetField(1, SQL_DESC_PARAMETER_TYPE, Int(SQL_PARAM_OUTPUT), 0, false); }, "HY105"},
        {"unknown field", [&] { ard.SetField(1, 9999, Int(1), 0, false); }, "HY091"},
    };
    for (const Case& c : cases) EXPECT_EQ(StateOf(c.call), c.state) << c.what;
}

TEST(Descriptor, SettingOtherFieldsUnbindsAndCountFollowsBindings) {
    Descriptor ard(DescKind::ARD, nullptr);
    SQLINTEGER buf[2];
    SQLLEN ind;
    ard.SetField(1, SQL_DESC_CONCISE_TYPE, Int(SQL_C_SLONG), 0, false);
    ard.SetField(1, SQL_DESC_DATA_PTR, &buf[0], 0, false);
    ard.SetField(3, SQL_DESC_CONCISE_TYPE, Int(SQL_C_SLONG), 0, false);
    ard.SetField(3, SQL_DESC_INDICATOR_PTR, &ind, 0, false);
    EXPECT_TRUE(ard.FindRecord(1)->IsBound());
    EXPECT_EQ(ard.GetCount(), 3);
    // Changing the type of a bound record leaves it unbound.
    ard.SetField(1, SQL_DESC_CONCISE_TYPE, Int(SQL_C_DOUBLE), 0, false);
    EXPECT_EQ(ard.FindRecord(1)->dataPtr, nullptr);
    // Unbinding the highest record lowers the count to the highest bound one.
    ard.GetRecord(3).indicatorPtr = nullptr;
    ard.TrimUnbound();
    EXPECT_EQ(ard.GetCount(), 0);
    // Reading past the count is SQL_NO_DATA.
    SQLSMALLINT v;
    EXPECT_EQ(ard.GetField(5, SQL_DESC_TYPE, &v, 0, nullptr, false), SQL_NO_DATA);
    // Header fields.
    ASSERT_EQ(ard.SetField(0, SQL_DESC_ARRAY_SIZE, Int(25), 0, false), SQL_SUCCESS);
    SQLULEN size = 0;
    ard.GetField(0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr, false);
    EXPECT_EQ(size, 25u);
}

}  // namespace
