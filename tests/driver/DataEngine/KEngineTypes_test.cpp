// The engine type table against its readers: every type text finds its own row, and every row an
// engine text can reach becomes a result column of that row's SQL type.
#include "DataEngine/KEngineTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DataEngine/KResult.h"
#include "dsi/DSIColumn.h"
#include "kelvane/ResultSet.h"
#include "types/SqlTypeMetadata.h"

using namespace KelvaneODBC;

TEST(EngineTypes, EveryTypeTextFindsItsRowAndDescribesAResultColumn) {
    for (bool odbc3 : {true, false}) {
        for (const EngineType& row : EngineTypes()) {
            for (const char* const* text = row.texts; *text != nullptr; ++text) {
                EXPECT_EQ(&EngineTypeForText(*text), &row) << *text;
                auto rs = std::make_unique<kelvane::ResultSet>();
                rs->AddColumn("c", *text);
                std::unique_ptr<KResult> result;
                ASSERT_NO_THROW(result = std::make_unique<KResult>(std::move(rs), nullptr, odbc3, nullptr, false))
                    << *text;
                EXPECT_EQ(result->GetSelectColumns()->GetColumn(0)->GetMetadata()->GetSqlType(), row.SqlType(odbc3))
                    << *text << " odbc3 " << odbc3;
            }
        }
    }
}
