// Row sources for catalog functions. The data engine creates one per call (MakeNewMetadataTable); the
// kit's filtered metadata result walks it with Move, reads each column with GetMetadata, and drops the
// rows that fail the catalog function's arguments. A source only produces rows.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/ErrorException.h"
#include "base/simba_wstring.h"
#include "dsi/IResult.h"

namespace Simba {
namespace Support {
class SqlData;
}  // namespace Support

namespace DSI {

// Which catalog function a source answers. The numbers are the kit's metadata table ids.
enum DSIMetadataTableID : int {
    DSI_TABLES_METADATA = 0,             // SQLTables
    DSI_CATALOG_ONLY_METADATA = 1,       // SQLTables(SQL_ALL_CATALOGS, "", "")
    DSI_SCHEMA_ONLY_METADATA = 2,        // SQLTables("", SQL_ALL_SCHEMAS, "")
    DSI_TABLETYPE_ONLY_METADATA = 3,     // SQLTables("", "", "", SQL_ALL_TABLE_TYPES)
    DSI_COLUMN_PRIVILEGES_METADATA = 4,  // SQLColumnPrivileges
    DSI_COLUMNS_METADATA = 5,            // SQLColumns
    DSI_FOREIGN_KEYS_METADATA = 6,       // SQLForeignKeys
    DSI_PRIMARY_KEYS_METADATA = 7,       // SQLPrimaryKeys
    DSI_PROCEDURE_COLUMNS_METADATA = 8,  // SQLProcedureColumns
    DSI_PROCEDURES_METADATA = 9,         // SQLProcedures
    DSI_SPECIAL_COLUMNS_METADATA = 10,   // SQLSpecialColumns
    DSI_STATISTICS_METADATA = 11,        // SQLStatistics
    DSI_TABLE_PRIVILEGES_METADATA = 12,  // SQLTablePrivileges
    DSI_TYPE_INFO_METADATA = 13,         // SQLGetTypeInfo
};

// Keys of the restriction map: the catalog function's arguments that a source may use to narrow what it
// reads. Absent key: the argument was null (or, for an ordinary argument, not given).
enum DSIMetadataRestrictionKey : int {
    DSI_RESTRICT_CATALOG = 0,
    DSI_RESTRICT_SCHEMA = 1,
    DSI_RESTRICT_TABLE = 2,
    DSI_RESTRICT_TABLE_TYPE = 3,
    DSI_RESTRICT_COLUMN = 4,
    DSI_RESTRICT_DATA_TYPE = 5,          // SQLGetTypeInfo's DataType, as decimal text
    DSI_RESTRICT_PROCEDURE = 6,
    DSI_RESTRICT_FK_CATALOG = 7,
    DSI_RESTRICT_FK_SCHEMA = 8,
    DSI_RESTRICT_FK_TABLE = 9,
};

using DSIMetadataRestrictions = std::map<int, simba_wstring>;

// Column tags: the kit's names for the result columns of the catalog functions. A source is asked for
// the tags of its table's columns.
enum DSIOutputMetadataColumnTag : int {
    DSI_CATALOG_NAME_COLUMN_TAG = 0,          // TABLE_CAT
    DSI_SCHEMA_NAME_COLUMN_TAG = 1,           // TABLE_SCHEM
    DSI_TABLE_NAME_COLUMN_TAG = 2,            // TABLE_NAME
    DSI_TABLE_TYPE_COLUMN_TAG = 3,            // TABLE_TYPE
    DSI_REMARKS_COLUMN_TAG = 4,               // REMARKS
    DSI_COLUMN_NAME_COLUMN_TAG = 10,          // COLUMN_NAME
    DSI_DATA_TYPE_COLUMN_TAG = 15,            // DATA_TYPE
    DSI_DATA_TYPE_NAME_COLUMN_TAG = 16,       // TYPE_NAME
    DSI_COLUMN_SIZE_COLUMN_TAG = 17,          // COLUMN_SIZE
    DSI_BUFFER_LENGTH_COLUMN_TAG = 18,        // BUFFER_LENGTH
    DSI_DECIMAL_DIGITS_COLUMN_TAG = 19,       // DECIMAL_DIGITS
    DSI_NUM_PREC_RADIX_COLUMN_TAG = 20,       // NUM_PREC_RADIX
    DSI_NULLABLE_COLUMN_TAG = 21,             // NULLABLE
    DSI_COLUMN_DEF_COLUMN_TAG = 22,           // COLUMN_DEF
    DSI_SQL_DATA_TYPE_COLUMN_TAG = 23,        // SQL_DATA_TYPE
    DSI_SQL_DATETIME_SUB_COLUMN_TAG = 24,     // SQL_DATETIME_SUB
    DSI_CHAR_OCTET_LENGTH_COLUMN_TAG = 25,    // CHAR_OCTET_LENGTH
    DSI_ORDINAL_POSITION_COLUMN_TAG = 26,     // ORDINAL_POSITION
    DSI_IS_NULLABLE_COLUMN_TAG = 27,          // IS_NULLABLE
    DSI_LITERAL_PREFIX_COLUMN_TAG = 53,       // LITERAL_PREFIX
    DSI_LITERAL_SUFFIX_COLUMN_TAG = 54,       // LITERAL_SUFFIX
    DSI_CREATE_PARAM_COLUMN_TAG = 55,         // CREATE_PARAMS
    DSI_CASE_SENSITIVE_COLUMN_TAG = 56,       // CASE_SENSITIVE
    DSI_SEARCHABLE_COLUMN_TAG = 57,           // SEARCHABLE
    DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG = 58,   // UNSIGNED_ATTRIBUTE
    DSI_FIXED_PREC_SCALE_COLUMN_TAG = 59,     // FIXED_PREC_SCALE
    DSI_AUTO_UNIQUE_COLUMN_TAG = 60,          // AUTO_UNIQUE_VALUE
    DSI_LOCAL_TYPE_NAME_COLUMN_TAG = 61,      // LOCAL_TYPE_NAME
    DSI_MINIMUM_SCALE_COLUMN_TAG = 62,        // MINIMUM_SCALE
    DSI_MAXIMUM_SCALE_COLUMN_TAG = 63,        // MAXIMUM_SCALE
    DSI_INTERVAL_PRECISION_COLUMN_TAG = 64,   // INTERVAL_PRECISION
    DSI_USER_DATA_TYPE_COLUMN_TAG = 72,       // USER_DATA_TYPE (the kit's own last column of SQLColumns)
    DSI_NUM_PREC_RADIX_TYPEINFO_COLUMN_TAG = DSI_NUM_PREC_RADIX_COLUMN_TAG,
};

class DSIMetadataSource {
public:
    explicit DSIMetadataSource(const DSIMetadataRestrictions& restrictions);
    virtual ~DSIMetadataSource();

    // Rewinds: the next Move starts again at the first row.
    virtual void CloseCursor() = 0;

    // Writes the current row's value of the column 'tag' into 'data', whose type is the column's type in
    // the catalog function's result (SQL_SMALLINT columns hold int16_t, SQL_INTEGER int32_t, text columns
    // are SQL_WVARCHAR written with DSITypeUtilities::OutputWVarCharStringData). NULL: set the null flag.
    // Returns true when part of a text value remains (offset and maxSize as in IResult::RetrieveData).
    // An unserved tag throws BadColumnException "InvalidColumnNum".
    virtual bool GetMetadata(DSIOutputMetadataColumnTag tag, Support::SqlData* data, int64_t offset,
                             int64_t maxSize) = 0;

    // Driver-specific extra columns; not supported unless a source overrides it ("FuncNotSupported").
    virtual bool GetCustomMetadata(uint16_t columnIndex, Support::SqlData* data, int64_t offset, int64_t maxSize);

    // Rows in advance, or ROW_COUNT_UNKNOWN.
    virtual int64_t GetRowCount() { return ROW_COUNT_UNKNOWN; }

    // The first call after construction or CloseCursor positions on the first row, every later call on
    // the next. Returns whether the position is on a row.
    virtual bool Move(DSIDirection direction, int64_t offset) = 0;

    // Warnings about the rows (a part of the catalog that could not be read and is missing), taken
    // once by the statement right after the source is made; the catalog function then returns
    // SQL_SUCCESS_WITH_INFO with them.
    virtual std::vector<Support::ErrorException> TakeWarnings() { return {}; }

protected:
    const DSIMetadataRestrictions& GetRestrictions() const { return m_restrictions; }

private:
    DSIMetadataRestrictions m_restrictions;
};

}  // namespace DSI
}  // namespace Simba
