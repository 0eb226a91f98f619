// Writes a parsed ODBC statement in the engine's dialect: HiveQL for Hive and Spark, Presto SQL for
// Presto and the SQLCommand engine. It overrides the SQL-92 generator where the engines need
// another form: identifiers, string literals, table names, joins, set operations, the query
// specification, sort order, scalar functions, CAST and intervals.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/ILogger.h"
#include "common/Dialect.h"
#include "sql/PSSql92Generator.h"

namespace KelvaneODBC {

// (key, value) pairs, looked up in order by whole name without regard to case.
using TranslationTable = std::vector<std::pair<simba_wstring, simba_wstring>>;

// Scalar-function names for the Presto-like dialects (DAYOFWEEK -> day_of_week ...).
const TranslationTable& GetFunctionNameMap();
// CAST and CONVERT target types for the Presto-like dialects (float -> double ...).
const TranslationTable& GetConvertTypeMap();

class HiveQLGenerator : public Simba::SQLEngine::PSSql92Generator {
public:
    HiveQLGenerator(Dialect dialect, Simba::Support::ILogger* log);
    HiveQLGenerator(Dialect dialect, Simba::Support::ILogger* log, const simba_wstring* catalog);
    ~HiveQLGenerator() override;

    // The function name after the name table (Presto-like dialects); unchanged for Hive and Spark.
    simba_wstring MapFunctionName(const simba_wstring& name) const;
    // A CAST/CONVERT target type: the type table (Presto-like dialects), then a leading "SQL_"
    // is removed (every dialect).
    void MapConvertType(simba_wstring& type) const;

protected:
    using PSParseNode = Simba::SQLEngine::PSParseNode;

    simba_wstring GenerateQuerySpecification(PSParseNode* node) override;
    simba_wstring GenerateCrossJoin(PSParseNode* node) override;
    simba_wstring GenerateFullOuterJoin(PSParseNode* node) override;
    simba_wstring GenerateInnerJoin(PSParseNode* node) override;
    simba_wstring GenerateLeftOuterJoin(PSParseNode* node) override;
    simba_wstring GenerateRightOuterJoin(PSParseNode* node) override;
    simba_wstring GenerateUnion(PSParseNode* node) override;
    simba_wstring GenerateUnionAll(PSParseNode* node) override;
    simba_wstring GenerateTableName(PSParseNode* node) override;
    simba_wstring GenerateSortSpecification(PSParseNode* node) override;
    simba_wstring GenerateScalarFn(PSParseNode* node) override;
    simba_wstring GenerateCastFn(PSParseNode* node) override;
    simba_wstring GenerateIdentifier(PSParseNode* node) override;
    simba_wstring GenerateTsiInterval(PSParseNode* node) override;
    simba_wstring GenerateIntervalLiteral(PSParseNode* node) override;
    simba_wstring QuoteCharacterString(const simba_wstring& text) override;

    // The function text for the Presto-like dialects, without its closing parenthesis.
    simba_wstring RewriteScalarFn(const simba_wstring& name, PSParseNode* arguments);

private:
    simba_wstring WriteJoin(PSParseNode* node);
    simba_wstring WriteSetOperation(PSParseNode* node);
    bool GroupsByAggregateOrdinal(PSParseNode* querySpec);

    Dialect m_dialect;
    Simba::Support::ILogger* m_log;
    const simba_wstring* m_catalog;
};

}  // namespace KelvaneODBC
