// The SQL dialect of an engine. The connection takes it from the "DSI" setting; the engine clients
// report their own kind, where the SQL-command engine counts as Presto (it speaks Presto SQL).
#pragma once

#include <cstdint>

namespace KelvaneODBC {

// The numbers are the engine codes the driver has always used: 1 Hive, 2 Presto, 3 Spark,
// 4 SQLCommand, 0 anything else.
enum Dialect : int32_t {
    DIALECT_UNKNOWN = 0,
    DIALECT_HIVE = 1,
    DIALECT_PRESTO = 2,
    DIALECT_SPARK = 3,
    DIALECT_SQLCOMMAND = 4
};

// Presto and the SQL-command engine: Presto SQL, standard string literals and Presto type names.
// Every other dialect is written as HiveQL.
constexpr bool IsPrestoLike(Dialect dialect) { return dialect == DIALECT_PRESTO || dialect == DIALECT_SQLCOMMAND; }

}  // namespace KelvaneODBC
