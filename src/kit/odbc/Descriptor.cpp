/*
 * Keeps the ODBC descriptor records for columns, parameters and bindings, and turns
 * SQLGetDescField-style reads and writes into typed accesses on them. Type changes go through
 * DescRecord::SetConciseType, which keeps the concise type, verbose type and subcode in step and
 * resets the defaults that depend on them. Records live in one vector whose slot 0 is the
 * bookmark, and methods that resize it keep its size at the count plus one. PopulateFromColumns
 * fills records from result metadata, while SetField fills them from the application and creates
 * them on demand. The list of statements using a descriptor has its own mutex; the records are not
 * locked here.
 */
#include "odbc/Descriptor.h"

#include <algorithm>
#include <cstring>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "dsi/DSIColumn.h"
#include "dsi/DSIResultSetColumns.h"
#include "odbc/OutputString.h"
#include "odbc/Statement.h"
#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace ODBC {

using Simba::Support::ErrorException;

namespace {

// The interval codes run without a gap from 101 to 113, and the SQL_C_INTERVAL_ codes have the
// same values, so this one range test serves both SQL and C types.
bool IsIntervalCode(SQLSMALLINT t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

// Accepts the ODBC 2 codes (SQL_DATE and so on) beside the ODBC 3 ones, so both lead to the same
// verbose type and subcode.
bool IsDateTimeConcise(SQLSMALLINT t) {
    switch (t) {
        case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
        case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

// Call only after IsDateTimeConcise has said yes: the default branch takes anything that is
// neither date nor time to be a timestamp.
SQLSMALLINT DateTimeCode(SQLSMALLINT concise) {
    switch (concise) {
        case SQL_TYPE_DATE: case SQL_DATE: return SQL_CODE_DATE;
        case SQL_TYPE_TIME: case SQL_TIME: return SQL_CODE_TIME;
        default: return SQL_CODE_TIMESTAMP;
    }
}

// Concise type from a verbose type and its subcode.
SQLSMALLINT ConciseFrom(SQLSMALLINT verbose, SQLSMALLINT code) {
    // A result of 0 means that the type and subcode do not go together. Callers must test for it
    // before they hand the result to SetConciseType.
    if (verbose == SQL_DATETIME) {
        switch (code) {
            case SQL_CODE_DATE: return SQL_TYPE_DATE;
            case SQL_CODE_TIME: return SQL_TYPE_TIME;
            case SQL_CODE_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
            default: return 0;
        }
    }
    if (verbose == SQL_INTERVAL) {
        // Subcodes 1 to 13 map onto 101 to 113: SQL_INTERVAL with code 3 gives 103,
        // SQL_INTERVAL_DAY. SetConciseType subtracts the same 100 to go back.
        return (code >= 1 && code <= 13) ? static_cast<SQLSMALLINT>(100 + code) : 0;
    }
    // Outside date/time and interval types the verbose and concise types are the same number, so
    // the subcode plays no part.
    return verbose;
}

// Tells SetConciseType which intervals have fractional seconds, and so get a default precision of
// 6 instead of 0.
bool IsIntervalWithSeconds(SQLSMALLINT concise) {
    switch (concise) {
        case SQL_INTERVAL_SECOND: case SQL_INTERVAL_DAY_TO_SECOND: case SQL_INTERVAL_HOUR_TO_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            return true;
        default:
            return false;
    }
}

// T fixes how many bytes are written to the caller's buffer, so each use must name the exact type
// ODBC defines for that field, not the type of the member. memcpy also copes with a buffer that is
// not aligned for T. A null buffer is skipped without an error.
template <class T>
void Put(SQLPOINTER value, T v) {
    if (value) std::memcpy(value, &v, sizeof(T));
}

// SQLSetDescField passes integers in the pointer itself.
SQLLEN AsInt(SQLPOINTER value) { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(value)); }

}  // namespace

// A result of 0 does not by itself mean a bad type: SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY and
// SQL_C_DEFAULT give 0, and so do unknown codes. IsValidCType tells the two apart.
SQLLEN FixedCTypeSize(SQLSMALLINT cType) {
    switch (cType) {
        case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return sizeof(SQLSMALLINT);
        case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: return sizeof(SQLINTEGER);
        case SQL_C_FLOAT: return sizeof(SQLREAL);
        case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
        case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
        case SQL_C_SBIGINT: case SQL_C_UBIGINT: return sizeof(SQLBIGINT);
        case SQL_C_TYPE_DATE: case SQL_C_DATE: return sizeof(SQL_DATE_STRUCT);
        case SQL_C_TYPE_TIME: case SQL_C_TIME: return sizeof(SQL_TIME_STRUCT);
        case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
        case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_GUID: return sizeof(SQLGUID);
        default:
            if (IsIntervalCode(cType)) return sizeof(SQL_INTERVAL_STRUCT);
            return 0;
    }
}

// The types listed here are valid but have no fixed size. For the rest, having a size in
// FixedCTypeSize is the proof of validity, so a new fixed-size C type needs adding only there.
bool IsValidCType(SQLSMALLINT cType) {
    switch (cType) {
        case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: case SQL_C_DEFAULT:
            return true;
        default:
            return FixedCTypeSize(cType) != 0;
    }
}

// SQL_C_DEFAULT is not among these, which is why new IPD records are switched to SQL_VARCHAR when
// they are created. SQL_DATE and SQL_TIME have the same values, 9 and 10, as the verbose
// SQL_DATETIME and SQL_INTERVAL, so SetField must pick out the verbose meaning before it calls
// this for SQL_DESC_TYPE.
bool IsValidSqlType(SQLSMALLINT t) {
    switch (t) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR: case SQL_DECIMAL: case SQL_NUMERIC: case SQL_SMALLINT: case SQL_INTEGER:
        case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT:
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: case SQL_TYPE_DATE: case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP: case SQL_GUID:
            return true;
        default:
            return IsIntervalCode(t);
    }
}

// Overwrites precision, and for some types scale or length, so callers set the type first and the
// finer fields afterwards. conciseType keeps the code as given: 9 (SQL_DATE) and 91
// (SQL_TYPE_DATE) both give SQL_DATETIME with subcode 1, yet remain 9 and 91.
void DescRecord::SetConciseType(SQLSMALLINT concise, bool application) {
    conciseType = concise;
    if (IsDateTimeConcise(concise)) {
        type = SQL_DATETIME;
        datetimeIntervalCode = DateTimeCode(concise);
        // For date and time types, precision counts fractional second digits: 6 for a timestamp, 0
        // for a date or a time.
        precision = (datetimeIntervalCode == SQL_CODE_TIMESTAMP) ? 6 : 0;
    } else if (IsIntervalCode(concise)) {
        type = SQL_INTERVAL;
        // SQL_INTERVAL_DAY_TO_SECOND is 110, so its subcode is 10; it then gets a leading
        // precision of 2 and, as it contains seconds, a precision of 6.
        datetimeIntervalCode = static_cast<SQLSMALLINT>(concise - 100);
        datetimeIntervalPrecision = 2;
        precision = IsIntervalWithSeconds(concise) ? 6 : 0;
    } else {
        type = concise;
        datetimeIntervalCode = 0;
        // The C codes for character, numeric, float and double data equal SQL type codes
        // (SQL_C_NUMERIC is SQL_NUMERIC, SQL_C_FLOAT is SQL_REAL), so this switch serves
        // application records too. Types not listed keep the length, precision and scale the
        // record already had.
        switch (concise) {
            case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
                if (!application) length = 1;
                precision = 0;
                break;
            // A numeric binding therefore starts as precision 38, scale 0. An application that
            // wants, say, 10 and 2 has to set them after the type.
            case SQL_DECIMAL: case SQL_NUMERIC:
                scale = 0;
                precision = 38;
                break;
            case SQL_FLOAT: case SQL_DOUBLE:
                precision = 53;
                break;
            case SQL_REAL:
                precision = 24;
                break;
            default:
                break;
        }
    }
    // In application records the octet length is the size of the buffer element. A fixed-size type
    // dictates it, for example 8 for SQL_C_SBIGINT; for character and binary types the size is 0
    // and the value already stored stays.
    if (application) {
        SQLLEN size = FixedCTypeSize(concise);
        if (size) octetLength = size;
    }
}

// Slot 0 exists from the start, so the count can be 0 while the vector still has the bookmark
// record. A null owner gives a null connection.
Descriptor::Descriptor(DescKind kind, Statement* owner)
    : Handle(HandleKind::Desc), m_kind(kind), m_owner(owner), m_conn(owner ? owner->GetConnection() : nullptr) {
    m_records.resize(1);
}

// The kind is ARD even if a statement later uses the descriptor for parameters. That works because
// the code here tells application descriptors from IRD and IPD, but never ARD from APD.
Descriptor::Descriptor(Connection* conn)
    : Handle(HandleKind::Desc), m_kind(DescKind::ARD), m_conn(conn), m_explicit(true) {
    m_records.resize(1);
}

Descriptor::~Descriptor() = default;

// Lowering the count destroys the records above it, bindings included; raising it adds default
// ones. Pointers and references to records do not survive a resize.
void Descriptor::SetCount(SQLSMALLINT count) {
    if (count < 0) ThrowKit(KitError::InvalidDescIndex);
    m_count = count;
    if (m_records.size() < static_cast<size_t>(count) + 1) {
        m_records.resize(static_cast<size_t>(count) + 1);
        for (size_t i = 1; i < m_records.size(); ++i) {
            // Going from 2 to 4 on an IPD turns records 3 and 4 into SQL_VARCHAR of length 1.
            // Starting the loop at 1 does not disturb typed records, since only those still at
            // SQL_C_DEFAULT are changed.
            if (m_records[i].conciseType == SQL_C_DEFAULT && !IsApplication()) m_records[i].SetConciseType(SQL_VARCHAR, false);
        }
    }
    if (m_records.size() > static_cast<size_t>(count) + 1) m_records.resize(static_cast<size_t>(count) + 1);
}

// Asking for a record above the count raises the count to it and creates the ones between. The
// reference is valid only until the vector is next resized, so don't hold one across another call
// that may add or trim records.
DescRecord& Descriptor::GetRecord(SQLSMALLINT n) {
    if (n < 0) ThrowKit(KitError::InvalidDescIndex);
    if (n > m_count) {
        size_t old = m_records.size();
        m_records.resize(static_cast<size_t>(n) + 1);
        // Only the new slots are touched. Application records stay at SQL_C_DEFAULT, which is a
        // valid C type for them.
        for (size_t i = old; i < m_records.size(); ++i) {
            if (m_kind == DescKind::IPD) m_records[i].SetConciseType(SQL_VARCHAR, false);
        }
        m_count = n;
    }
    return m_records[static_cast<size_t>(n)];
}

// Never creates a record, unlike GetRecord, so it suits code that only looks. The pointer is lost
// when the vector is resized.
const DescRecord* Descriptor::FindRecord(SQLSMALLINT n) const {
    if (n < 0 || n > m_count) return nullptr;
    return &m_records[static_cast<size_t>(n)];
}

// Stops at the first bound record from the top. With 1 and 3 bound, unbinding 3 lowers the count
// to 1, as 2 is unbound too; unbinding 1 instead leaves it at 3. Record 0 is not examined.
void Descriptor::TrimUnbound() {
    while (m_count > 0 && !m_records[static_cast<size_t>(m_count)].IsBound()) --m_count;
    m_records.resize(static_cast<size_t>(m_count) + 1);
}

void Descriptor::ClearRecords() {
    m_records.resize(1);
    // resize(1) keeps the old contents of slot 0, so it is reset separately. The header fields,
    // such as the array size and bind type, are left alone.
    m_records[0] = DescRecord();
    m_count = 0;
}

void Descriptor::FillFromTypeMetadata(DescRecord& rec, const Simba::Support::SqlTypeMetadata& meta) {
    // Must come first: it writes type defaults, such as length 1 for SQL_VARCHAR, that the lines
    // below replace with the real values.
    rec.SetConciseType(meta.GetSqlType(), false);
    rec.length = static_cast<SQLULEN>(meta.GetColumnSize());
    rec.octetLength = static_cast<SQLLEN>(meta.GetOctetLength());
    rec.displaySize = static_cast<SQLLEN>(meta.GetDisplaySize());
    rec.columnSize = static_cast<SQLULEN>(meta.GetColumnSize());
    rec.decimalDigits = meta.GetDecimalDigits();
    rec.numPrecRadix = meta.GetNumPrecRadix();
    rec.isUnsigned = meta.IsSigned() ? SQL_FALSE : SQL_TRUE;
    if (meta.IsExactNumericType() || meta.IsApproximateNumericType()) {
        // Only DECIMAL and NUMERIC have a precision of their own in the metadata. Integer and
        // approximate types report their column size as precision.
        rec.precision = meta.IsExactNumericType() && !(meta.GetTDWType() == Simba::Support::TDW_SQL_DECIMAL ||
                                                       meta.GetTDWType() == Simba::Support::TDW_SQL_NUMERIC)
                            ? static_cast<SQLSMALLINT>(meta.GetColumnSize())
                            : (meta.IsApproximateNumericType() ? static_cast<SQLSMALLINT>(meta.GetColumnSize())
                                                               : meta.GetPrecision());
        rec.scale = meta.GetScale();
    } else if (meta.IsIntervalType()) {
        rec.datetimeIntervalPrecision = static_cast<SQLINTEGER>(meta.GetIntervalLeadingPrecision());
        rec.precision = meta.GetFractionalSecondsPrecision();
    } else if (meta.IsDateTimeType()) {
        rec.precision = meta.GetPrecision();
    }
    // Runs after the general assignments because it overrides them: character and binary types are
    // reported as unsigned whatever IsSigned says.
    if (meta.IsCharacterOrBinaryType()) {
        rec.precision = 0;
        rec.scale = 0;
        rec.isUnsigned = SQL_TRUE;
    }
    rec.fixedPrecScale = SQL_FALSE;
}

void Descriptor::PopulateFromColumns(Simba::DSI::IColumns* columns) {
    // Clearing first means that records 1 to n are newly built below, so nothing from an earlier
    // result shows through where a column has no metadata.
    ClearRecords();
    if (!columns) return;
    uint16_t n = columns->GetColumnCount();
    m_records.resize(static_cast<size_t>(n) + 1);
    m_count = static_cast<SQLSMALLINT>(n);
    for (uint16_t i = 0; i < n; ++i) {
        Simba::DSI::IColumn* col = columns->GetColumn(i);
        // Columns are counted from 0 and records from 1, so column 0 fills record 1.
        DescRecord& rec = m_records[i + 1];
        const Simba::DSI::DSIColumnMetadata& cm = col->GetColumnMetadata();
        const Simba::Support::SqlTypeMetadata* meta = col->GetMetadata();
        if (meta) FillFromTypeMetadata(rec, *meta);
        // A non-zero length on the column wins over the one in the type metadata. For length 10, a
        // wide character column gets 20 octets and display size 10; a binary column gets 10 octets
        // and display size 20, two hex digits a byte.
        if (cm.m_columnLength != 0 && meta && meta->IsCharacterOrBinaryType()) {
            rec.length = cm.m_columnLength;
            rec.columnSize = cm.m_columnLength;
            rec.octetLength = meta->IsWideCharacterType() ? static_cast<SQLLEN>(cm.m_columnLength) * 2
                                                          : static_cast<SQLLEN>(cm.m_columnLength);
            rec.displaySize = meta->IsBinaryType() ? static_cast<SQLLEN>(cm.m_columnLength) * 2
                                                   : static_cast<SQLLEN>(cm.m_columnLength);
        }
        rec.name = cm.m_name;
        rec.label = cm.m_label.IsEmpty() ? cm.m_name : cm.m_label;
        rec.baseColumnName = cm.m_name;
        rec.unnamed = cm.m_unnamed ? SQL_UNNAMED : SQL_NAMED;
        rec.nullable = cm.m_nullable;
        rec.caseSensitive = cm.m_caseSensitive ? SQL_TRUE : SQL_FALSE;
        rec.searchable = cm.m_searchable;
        rec.updatable = cm.m_updatable;
        rec.autoUniqueValue = cm.m_autoUnique ? SQL_TRUE : SQL_FALSE;
        rec.tableName = cm.m_tableName;
        rec.baseTableName = cm.m_tableName;
        rec.schemaName = cm.m_schemaName;
        rec.catalogName = cm.m_catalogName;
        if (meta) {
            rec.typeName = cm.m_typeName.IsEmpty() ? simba_wstring(Simba::Support::TDWTypeName(meta->GetTDWType()))
                                                   : cm.m_typeName;
            // Falls back on rec.typeName, so it has to follow the assignment above.
            rec.localTypeName = cm.m_localTypeName.IsEmpty() ? rec.typeName : cm.m_localTypeName;
            if (meta->IsCharacterType()) {
                rec.literalPrefix = "'";
                rec.literalSuffix = "'";
            } else if (meta->IsBinaryType()) {
                // Binary literals have a prefix only; the suffix stays empty.
                rec.literalPrefix = "0x";
            }
        }
    }
}

// Throws InconsistentDescInfo on a mismatch and changes nothing. A record above the count passes,
// and IRD records are not checked.
void Descriptor::CheckConsistency(SQLSMALLINT recNumber) const {
    const DescRecord* rec = FindRecord(recNumber);
    if (!rec) return;
    if (IsApplication()) {
        if (!IsValidCType(rec->conciseType)) ThrowKit(KitError::InconsistentDescInfo);
        // Numeric bindings need a precision of 1 to 38 and a scale no greater than it: precision
        // 10 with scale 12 is refused.
        if (rec->type == SQL_C_NUMERIC && (rec->precision < 1 || rec->precision > 38 || rec->scale > rec->precision)) {
            ThrowKit(KitError::InconsistentDescInfo);
        }
    } else if (m_kind == DescKind::IPD) {
        if (!IsValidSqlType(rec->conciseType)) ThrowKit(KitError::InconsistentDescInfo);
    }
}

// Adding the same statement twice leaves one entry, so one RemoveUser is enough.
void Descriptor::AddUser(Statement* s) {
    std::lock_guard<std::mutex> lock(m_usersMutex);
    if (std::find(m_users.begin(), m_users.end(), s) == m_users.end()) m_users.push_back(s);
}

void Descriptor::RemoveUser(Statement* s) {
    std::lock_guard<std::mutex> lock(m_usersMutex);
    m_users.erase(std::remove(m_users.begin(), m_users.end(), s), m_users.end());
}

// Returns a copy so that the caller can walk it without the lock, even while it calls RemoveUser.
// The copy can go stale, which is why FreeDescriptorHandle fetches it again until it is empty.
std::vector<Statement*> Descriptor::GetUsers() const {
    std::lock_guard<std::mutex> lock(m_usersMutex);
    return m_users;
}

// Kind, owner, connection, allocation type and user list stay those of the target. The pointers
// are copied as they are, so both descriptors then refer to the same application buffers.
void Descriptor::CopyFrom(const Descriptor& source) {
    arraySize = source.arraySize;
    arrayStatusPtr = source.arrayStatusPtr;
    bindOffsetPtr = source.bindOffsetPtr;
    bindType = source.bindType;
    rowsProcessedPtr = source.rowsProcessedPtr;
    // Count and records must be copied together, since lookups test against the count and then
    // index the vector.
    m_count = source.m_count;
    m_records = source.m_records;
}

SQLRETURN Descriptor::GetField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength, bool wide) {
    // Header fields.
    switch (fieldId) {
        // Header fields are answered before the record number is looked at, so any recNumber will
        // do for them.
        case SQL_DESC_ALLOC_TYPE: Put<SQLSMALLINT>(value, m_explicit ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO); return SQL_SUCCESS;
        case SQL_DESC_ARRAY_SIZE: Put<SQLULEN>(value, arraySize); return SQL_SUCCESS;
        case SQL_DESC_ARRAY_STATUS_PTR: Put<SQLUSMALLINT*>(value, arrayStatusPtr); return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR: Put<SQLLEN*>(value, bindOffsetPtr); return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE: Put<SQLINTEGER>(value, static_cast<SQLINTEGER>(bindType)); return SQL_SUCCESS;
        case SQL_DESC_COUNT: Put<SQLSMALLINT>(value, m_count); return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR: Put<SQLULEN*>(value, rowsProcessedPtr); return SQL_SUCCESS;
        default: break;
    }
    if (recNumber == 0) ThrowKit(KitError::InvalidDescIndex);  // bookmarks are not supported
    if (recNumber < 0) ThrowKit(KitError::InvalidDescIndex);
    // Reading past the count reports no data and, unlike SetField, does not create the record.
    if (recNumber > m_count) return SQL_NO_DATA;
    const DescRecord& r = m_records[static_cast<size_t>(recNumber)];

    // Lengths for these strings are in bytes, also for wide text. The string cases return this
    // result directly, so that its code is not replaced by the SQL_SUCCESS at the end.
    auto putString = [&](const simba_wstring& s) -> SQLRETURN {
        return ReturnText<SQLINTEGER>(GetDiagnostics(), s, value, bufferLength, stringLength, wide, LengthUnit::Bytes);
    };

    switch (fieldId) {
        case SQL_DESC_AUTO_UNIQUE_VALUE: Put<SQLINTEGER>(value, r.autoUniqueValue); break;
        case SQL_DESC_BASE_COLUMN_NAME: return putString(r.baseColumnName);
        case SQL_DESC_BASE_TABLE_NAME: return putString(r.baseTableName);
        // Stored as a 16-bit value but handed out as SQLINTEGER, so all four bytes of the caller's
        // variable are written.
        case SQL_DESC_CASE_SENSITIVE: Put<SQLINTEGER>(value, r.caseSensitive); break;
        case SQL_DESC_CATALOG_NAME: return putString(r.catalogName);
        case SQL_DESC_CONCISE_TYPE: Put<SQLSMALLINT>(value, r.conciseType); break;
        case SQL_DESC_DATA_PTR: Put<SQLPOINTER>(value, r.dataPtr); break;
        case SQL_DESC_DATETIME_INTERVAL_CODE: Put<SQLSMALLINT>(value, r.datetimeIntervalCode); break;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: Put<SQLINTEGER>(value, r.datetimeIntervalPrecision); break;
        case SQL_DESC_DISPLAY_SIZE: Put<SQLLEN>(value, r.displaySize); break;
        case SQL_DESC_FIXED_PREC_SCALE: Put<SQLSMALLINT>(value, r.fixedPrecScale); break;
        case SQL_DESC_INDICATOR_PTR: Put<SQLLEN*>(value, r.indicatorPtr); break;
        case SQL_DESC_LABEL: return putString(r.label);
        case SQL_DESC_LENGTH: Put<SQLULEN>(value, r.length); break;
        case SQL_DESC_LITERAL_PREFIX: return putString(r.literalPrefix);
        case SQL_DESC_LITERAL_SUFFIX: return putString(r.literalSuffix);
        case SQL_DESC_LOCAL_TYPE_NAME: return putString(r.localTypeName);
        case SQL_DESC_NAME: return putString(r.name);
        case SQL_DESC_NULLABLE: Put<SQLSMALLINT>(value, r.nullable); break;
        case SQL_DESC_NUM_PREC_RADIX: Put<SQLINTEGER>(value, r.numPrecRadix); break;
        case SQL_DESC_OCTET_LENGTH: Put<SQLLEN>(value, r.octetLength); break;
        case SQL_DESC_OCTET_LENGTH_PTR: Put<SQLLEN*>(value, r.octetLengthPtr); break;
        case SQL_DESC_PARAMETER_TYPE: Put<SQLSMALLINT>(value, r.parameterType); break;
        case SQL_DESC_PRECISION: Put<SQLSMALLINT>(value, r.precision); break;
        case SQL_DESC_ROWVER: Put<SQLSMALLINT>(value, SQL_FALSE); break;
        case SQL_DESC_SCALE: Put<SQLSMALLINT>(value, r.scale); break;
        case SQL_DESC_SCHEMA_NAME: return putString(r.schemaName);
        case SQL_DESC_SEARCHABLE: Put<SQLSMALLINT>(value, r.searchable); break;
        case SQL_DESC_TABLE_NAME: return putString(r.tableName);
        case SQL_DESC_TYPE: Put<SQLSMALLINT>(value, r.type); break;
        case SQL_DESC_TYPE_NAME: return putString(r.typeName);
        case SQL_DESC_UNNAMED: Put<SQLSMALLINT>(value, r.unnamed); break;
        case SQL_DESC_UNSIGNED: Put<SQLSMALLINT>(value, r.isUnsigned); break;
        case SQL_DESC_UPDATABLE: Put<SQLSMALLINT>(value, r.updatable); break;
        default: ThrowKit(KitError::InvalidDescFieldId);
    }
    return SQL_SUCCESS;
}

SQLRETURN Descriptor::SetField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value, SQLINTEGER bufferLength,
                               bool wide) {
    const bool isIRD = m_kind == DescKind::IRD;
    // Header fields.
    switch (fieldId) {
        // Relies on ThrowKit not returning: without the throw, control would fall into the array
        // size case.
        case SQL_DESC_ALLOC_TYPE: ThrowKit(KitError::InvalidDescFieldId);
        case SQL_DESC_ARRAY_SIZE:
            if (!IsApplication()) ThrowKit(KitError::InvalidDescFieldId);
            // The value is read as signed, so one with the top bit set is refused along with zero.
            if (AsInt(value) <= 0) ThrowKit(KitError::InvalidAttrVal, {"SQL_DESC_ARRAY_SIZE"});
            arraySize = static_cast<SQLULEN>(AsInt(value));
            return SQL_SUCCESS;
        case SQL_DESC_ARRAY_STATUS_PTR: arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            if (!IsApplication()) ThrowKit(KitError::InvalidDescFieldId);
            bindOffsetPtr = static_cast<SQLLEN*>(value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            if (!IsApplication()) ThrowKit(KitError::InvalidDescFieldId);
            bindType = static_cast<SQLULEN>(AsInt(value));
            return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            if (IsApplication()) ThrowKit(KitError::InvalidDescFieldId);
            rowsProcessedPtr = static_cast<SQLULEN*>(value);
            return SQL_SUCCESS;
        case SQL_DESC_COUNT:
            if (isIRD) ThrowKit(KitError::CannotModifyIRD);
            SetCount(static_cast<SQLSMALLINT>(AsInt(value)));
            return SQL_SUCCESS;
        default: break;
    }
    // Comes after the header switch because an IRD still accepts the array status and rows
    // processed pointers. From here on the fields belong to records, which are read-only in an
    // IRD.
    if (isIRD) ThrowKit(KitError::CannotModifyIRD);
    if (recNumber <= 0) ThrowKit(KitError::InvalidDescIndex);
    // Setting a field of record 5 when the count is 2 raises the count to 5. Nothing below resizes
    // the vector, so r stays valid to the end.
    DescRecord& r = GetRecord(recNumber);
    auto text = [&]() -> simba_wstring {
        if (!value) return simba_wstring();
        // bufferLength is in bytes, while InputWide is given UTF-16 units. SQL_NTS is -3 and has
        // to pass unchanged, since halving it would give -1.
        return wide ? InputWide(static_cast<SQLWCHAR*>(value), bufferLength == SQL_NTS ? SQL_NTS : bufferLength / 2)
                    : InputNarrow(static_cast<SQLCHAR*>(value), bufferLength);
    };
    // Marks the three pointer fields, whose setting keeps the data pointer. Because other fields
    // clear it on application records, an application sets type, precision and scale first and the
    // data pointer last.
    bool deferred = false;
    switch (fieldId) {
        case SQL_DESC_DATA_PTR:
            r.dataPtr = value;
            deferred = true;
            // Binding is the point at which the record must make sense as a whole. A null pointer
            // unbinds, so there is nothing to check.
            if (value && IsApplication()) CheckConsistency(recNumber);
            break;
        case SQL_DESC_INDICATOR_PTR: r.indicatorPtr = static_cast<SQLLEN*>(value); deferred = true; break;
        case SQL_DESC_OCTET_LENGTH_PTR: r.octetLengthPtr = static_cast<SQLLEN*>(value); deferred = true; break;
        case SQL_DESC_CONCISE_TYPE: {
            auto t = static_cast<SQLSMALLINT>(AsInt(value));
            if (IsApplication() ? !IsValidCType(t) : !IsValidSqlType(t)) ThrowKit(KitError::InconsistentDescInfo);
            r.SetConciseType(t, IsApplication());
            break;
        }
        case SQL_DESC_TYPE: {
            auto t = static_cast<SQLSMALLINT>(AsInt(value));
            // With code 0, as in a new record, ConciseFrom gives 0 and only the verbose type
            // changes. With code 3 already set, SQL_INTERVAL becomes concise type 103 at once.
            if (t == SQL_DATETIME || t == SQL_INTERVAL) {
                r.type = t;  // the concise type follows when the interval code is set
                SQLSMALLINT c = ConciseFrom(t, r.datetimeIntervalCode);
                if (c) r.SetConciseType(c, IsApplication());
            } else {
                if (IsApplication() ? !IsValidCType(t) : !IsValidSqlType(t)) ThrowKit(KitError::InconsistentDescInfo);
                r.SetConciseType(t, IsApplication());
            }
            break;
        }
        case SQL_DESC_DATETIME_INTERVAL_CODE: {
            auto code = static_cast<SQLSMALLINT>(AsInt(value));
            // The subcode has a meaning only beside a verbose type, so SQL_DESC_TYPE must be set
            // before it. SQL_DATETIME followed by code 2 gives SQL_TYPE_TIME.
            if (r.type != SQL_DATETIME && r.type != SQL_INTERVAL) ThrowKit(KitError::InconsistentDescInfo);
            SQLSMALLINT c = ConciseFrom(r.type, code);
            if (!c) ThrowKit(KitError::InconsistentDescInfo);
            r.SetConciseType(c, IsApplication());
            break;
        }
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: r.datetimeIntervalPrecision = static_cast<SQLINTEGER>(AsInt(value)); break;
        case SQL_DESC_LENGTH: r.length = static_cast<SQLULEN>(AsInt(value)); break;
        case SQL_DESC_OCTET_LENGTH: r.octetLength = AsInt(value); break;
        case SQL_DESC_PRECISION: r.precision = static_cast<SQLSMALLINT>(AsInt(value)); break;
        case SQL_DESC_SCALE: r.scale = static_cast<SQLSMALLINT>(AsInt(value)); break;
        case SQL_DESC_NUM_PREC_RADIX: r.numPrecRadix = static_cast<SQLINTEGER>(AsInt(value)); break;
        case SQL_DESC_PARAMETER_TYPE:
            if (m_kind != DescKind::IPD) ThrowKit(KitError::InvalidDescFieldId);
            r.parameterType = static_cast<SQLSMALLINT>(AsInt(value));
            if (r.parameterType != SQL_PARAM_INPUT) ThrowKit(KitError::InvalidParamType);
            break;
        case SQL_DESC_NAME:
            if (m_kind != DescKind::IPD) ThrowKit(KitError::InvalidDescFieldId);
            r.name = text();
            // Any name marks the parameter as named, even an empty one from a null pointer.
            r.unnamed = SQL_NAMED;
            break;
        case SQL_DESC_UNNAMED:
            // A parameter becomes named only by setting SQL_DESC_NAME, so this field accepts just
            // the step back to unnamed.
            if (m_kind != DescKind::IPD || AsInt(value) == SQL_NAMED) ThrowKit(KitError::InvalidDescFieldId);
            r.unnamed = SQL_UNNAMED;
            break;
        default:
            ThrowKit(KitError::InvalidDescFieldId);
    }
    // Setting any field but the three deferred ones leaves an application record unbound.
    if (!deferred && IsApplication()) r.dataPtr = nullptr;
    return SQL_SUCCESS;
}

}  // namespace ODBC
}  // namespace Simba
