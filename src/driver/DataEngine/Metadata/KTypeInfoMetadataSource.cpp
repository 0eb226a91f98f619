#include "DataEngine/Metadata/KTypeInfoMetadataSource.h"

#include <limits>
#include <string>

#include "base/ErrorException.h"
#include "dsi/DSIStatementExceptions.h"
#include "types/DSITypeUtilities.h"
#include "types/SqlData.h"

namespace KelvaneODBC {

using namespace Simba::DSI;
using Simba::Support::SqlData;

namespace {

// ODBC SQL type codes used by the rows.
constexpr int16_t kWVarChar = -9, kBit = -7, kDate = 9, kTypeDate = 91, kInteger = 4, kReal = 7, kDecimal = 3,
                  kBigInt = -5, kTime = 10, kTypeTime = 92, kIntervalYearToMonth = 107,
                  kIntervalDayToSecond = 110, kVarBinary = -3, kDouble = 8, kVarChar = 12, kTimestamp = 11,
                  kTypeTimestamp = 93, kFloat = 6, kNumeric = 2, kTinyInt = -6, kSmallInt = 5;

bool IsApproximate(int16_t t) { return t == kFloat || t == kReal || t == kDouble; }
bool IsExactOrInteger(int16_t t) {
    return t == kNumeric || t == kDecimal || t == kTinyInt || t == kBigInt || t == kInteger || t == kSmallInt;
}
bool IsNumeric(int16_t t) { return IsApproximate(t) || IsExactOrInteger(t); }
bool IsCharOrBinary(int16_t t) {
    switch (t) {
        case 1: case 12: case -1: case -8: case -9: case -10: case -2: case -3: case -4: return true;
        default: return false;
    }
}
bool IsDateTime(int16_t t) {
    return t == kDate || t == kTime || t == kTimestamp || t == kTypeDate || t == kTypeTime || t == kTypeTimestamp;
}
bool IsInterval(int16_t t) { return t >= 101 && t <= 113; }
bool IsTimestamp(int16_t t) { return t == kTimestamp || t == kTypeTimestamp; }

int32_t DefaultColumnSize(int16_t t) {
    switch (t) {
        case kBit: return 1;
        case kDate: case kTypeDate: return 10;
        case kInteger: return 10;
        case kBigInt: return 19;
        case kSmallInt: return 5;
        case kTinyInt: return 3;
        case kIntervalYearToMonth: return 5;
        case kIntervalDayToSecond: return 18;
        default: return 0;  // DECIMAL and TIME report no fixed size
    }
}

bool PutShort(SqlData* data, int16_t value) {
    data->Set<int16_t>(value);
    return false;
}
bool PutInt(SqlData* data, int32_t value) {
    data->Set<int32_t>(value);
    return false;
}
bool PutNull(SqlData* data) {
    data->SetNull(true);
    return false;
}

}  // namespace

KTypeInfoMetadataSource::KTypeInfoMetadataSource(const DSIMetadataRestrictions& restrictions, Dialect dialect, bool odbc3,
                                                 uint64_t maxCharSize)
    : DSIMetadataSource(restrictions), m_maxCharSize(maxCharSize) {
    BuildTypeInfoRows(dialect, odbc3);
}

KTypeInfoMetadataSource::~KTypeInfoMetadataSource() = default;

void KTypeInfoMetadataSource::BuildTypeInfoRows(Dialect dialect, bool odbc3) {
    const bool prestoLike = IsPrestoLike(dialect);
    const simba_wstring stringName = prestoLike ? "varchar" : "string";
    const simba_wstring binaryName = prestoLike ? "varbinary" : "binary";
    m_rows.reserve(14);

    auto add = [this](int16_t type, const simba_wstring& name) -> TypeInfoRow& {
        TypeInfoRow row;
        row.dataType = type;
        row.typeName = name;
        m_rows.push_back(std::move(row));
        return m_rows.back();
    };
    auto quoted = [](TypeInfoRow& row) {
        row.hasPrefix = row.hasSuffix = true;
        row.literalPrefix = row.literalSuffix = "'";
    };
    auto character = [&quoted](TypeInfoRow& row) {
        quoted(row);
        row.hasCreateParams = true;
        row.createParams = "max length";
        row.caseSensitive = 1;
    };

    character(add(kWVarChar, stringName));
    add(kBit, "boolean").searchable = 2;
    add(odbc3 ? kTypeDate : kDate, "date").searchable = 2;
    add(kInteger, "int").searchable = 2;
    add(kReal, "float").searchable = 2;
    {
        TypeInfoRow& dec = add(kDecimal, "decimal");
        dec.searchable = 2;
        dec.maximumScale = 10;
    }
    if (prestoLike) {
        add(kBigInt, "bigint").searchable = 2;
        add(kTime, "time").searchable = 2;
        add(kIntervalYearToMonth, "interval year to month").searchable = 2;
        add(kIntervalDayToSecond, "interval day to second").searchable = 2;
    }
    add(kVarBinary, binaryName).searchable = 3;
    add(kDouble, "double").searchable = 2;
    character(add(kVarChar, stringName));
    {
        TypeInfoRow& ts = add(odbc3 ? kTypeTimestamp : kTimestamp, "timestamp");
        quoted(ts);
        ts.minimumScale = ts.maximumScale = 9;
    }
}

void KTypeInfoMetadataSource::CloseCursor() {
    m_started = false;
    m_current = 0;
}

bool KTypeInfoMetadataSource::Move(DSIDirection, int64_t) {
    if (!m_started) {
        m_started = true;
        m_current = 0;
    } else if (m_current < m_rows.size()) {
        ++m_current;
    }
    return m_current < m_rows.size();
}

bool KTypeInfoMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset,
                                          int64_t maxSize) {
    if (!m_started || m_current >= m_rows.size()) {
        throw Simba::Support::ErrorException(Simba::Support::DIAG_INVALID_CURSOR_STATE, DSI_COMPONENT_ID, "InvalidCursorState");
    }
    const TypeInfoRow& row = m_rows[m_current];
    const int16_t t = row.dataType;
    switch (tag) {
        case DSI_DATA_TYPE_COLUMN_TAG:
            return PutShort(data, t);
        case DSI_DATA_TYPE_NAME_COLUMN_TAG:
        case DSI_LOCAL_TYPE_NAME_COLUMN_TAG:
            return DSITypeUtilities::OutputWVarCharStringData(row.typeName, data, offset, maxSize);
        case DSI_COLUMN_SIZE_COLUMN_TAG: {
            if (IsCharOrBinary(t)) {
                const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
                return PutInt(data, static_cast<int32_t>(m_maxCharSize < cap ? m_maxCharSize : cap));
            }
            if (t == kReal) return PutInt(data, 24);
            if (t == kFloat || t == kDouble) return PutInt(data, 53);
            if (IsTimestamp(t)) return PutInt(data, row.minimumScale != 0 ? row.minimumScale + 20 : 19);
            return PutInt(data, DefaultColumnSize(t));
        }
        case DSI_NUM_PREC_RADIX_COLUMN_TAG:
            if (IsApproximate(t)) return PutInt(data, 2);
            if (IsExactOrInteger(t)) return PutInt(data, 10);
            return PutNull(data);
        case DSI_NULLABLE_COLUMN_TAG:
            return PutShort(data, row.nullable);
        case DSI_SQL_DATA_TYPE_COLUMN_TAG:
            if (IsDateTime(t)) return PutShort(data, 9);
            if (IsInterval(t)) return PutShort(data, 10);
            return PutShort(data, t);
        case DSI_SQL_DATETIME_SUB_COLUMN_TAG:
            if (t == kDate || t == kTypeDate) return PutShort(data, 1);
            if (t == kTime || t == kTypeTime) return PutShort(data, 2);
            if (IsTimestamp(t)) return PutShort(data, 3);
            if (IsInterval(t)) return PutShort(data, static_cast<int16_t>(t - 100));
            return PutNull(data);
        case DSI_LITERAL_PREFIX_COLUMN_TAG:
            return row.hasPrefix ? DSITypeUtilities::OutputWVarCharStringData(row.literalPrefix, data, offset, maxSize)
                                 : PutNull(data);
        case DSI_LITERAL_SUFFIX_COLUMN_TAG:
            return row.hasSuffix ? DSITypeUtilities::OutputWVarCharStringData(row.literalSuffix, data, offset, maxSize)
                                 : PutNull(data);
        case DSI_CREATE_PARAM_COLUMN_TAG:
            return row.hasCreateParams
                       ? DSITypeUtilities::OutputWVarCharStringData(row.createParams, data, offset, maxSize)
                       : PutNull(data);
        case DSI_CASE_SENSITIVE_COLUMN_TAG:
            return PutShort(data, row.caseSensitive);
        case DSI_SEARCHABLE_COLUMN_TAG:
            return PutShort(data, row.searchable);
        case DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG:
            return IsNumeric(t) && row.unsignedAttribute != -1 ? PutShort(data, row.unsignedAttribute)
                                                                : PutNull(data);
        case DSI_FIXED_PREC_SCALE_COLUMN_TAG:
            return PutShort(data, row.fixedPrecScale);
        case DSI_AUTO_UNIQUE_COLUMN_TAG:
            return IsNumeric(t) && row.autoUniqueValue != -1 ? PutShort(data, row.autoUniqueValue) : PutNull(data);
        case DSI_MINIMUM_SCALE_COLUMN_TAG:
        case DSI_MAXIMUM_SCALE_COLUMN_TAG: {
            const bool scaled = IsExactOrInteger(t) || t == kTime || t == kTimestamp || t == kTypeTime ||
                                t == kTypeTimestamp;
            if (!scaled) return PutNull(data);
            return PutShort(data, tag == DSI_MINIMUM_SCALE_COLUMN_TAG ? row.minimumScale : row.maximumScale);
        }
        case DSI_INTERVAL_PRECISION_COLUMN_TAG:
            return row.intervalPrecision == -1 ? PutNull(data) : PutShort(data, row.intervalPrecision);
        case DSI_USER_DATA_TYPE_COLUMN_TAG:
            return PutShort(data, 0);
        default:
            throw BadColumnException("InvalidColumnNum", {simba_wstring(std::to_string(static_cast<int>(tag)))});
    }
}

}  // namespace KelvaneODBC
