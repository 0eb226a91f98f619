// The description of one SQL type as a column or parameter has it: the ODBC SQL type, the kit's
// type code, lengths, precision and scale, and what follows from them (column size, octet length,
// display size) in the sense of the ODBC descriptor fields.
//
// Which field means what, by kind of type:
//   character, binary    length (SetLengthOrIntervalPrecision): characters, or bytes for binary
//   DECIMAL, NUMERIC     precision (total digits) and scale
//   TIME, TIMESTAMP      precision: fractional seconds digits (0..9)
//   intervals            leading precision (SetLengthOrIntervalPrecision / SetIntervalLeadingPrecision)
//                        and, for kinds with seconds, fractional seconds precision (SetPrecision /
//                        SetFractionalSecondsPrecision)
//   other numbers        fixed by the type
#pragma once

#include <cstdint>
#include <memory>

#include "types/TDWType.h"

namespace Simba {
namespace Support {

class SqlTypeMetadata {
public:
    // sqlType is the ODBC concise type; the factory is the usual way to make one.
    SqlTypeMetadata(int16_t sqlType, TDWType tdwType);

    int16_t GetSqlType() const { return m_sqlType; }
    TDWType GetTDWType() const { return m_tdwType; }
    // SQL_DATETIME (9) for dates and times, SQL_INTERVAL (10) for intervals, else the SQL type.
    int16_t GetVerboseType() const;
    // SQL_CODE_DATE... / SQL_CODE_YEAR...; 0 for other types.
    int16_t GetDatetimeIntervalCode() const;
    // The C type SQL_C_DEFAULT stands for.
    int16_t GetDefaultCType() const;

    bool IsCharacterType() const { return Simba::Support::IsCharacterType(m_tdwType); }
    bool IsWideCharacterType() const { return Simba::Support::IsWideCharacterType(m_tdwType); }
    bool IsBinaryType() const { return Simba::Support::IsBinaryType(m_tdwType); }
    bool IsCharacterOrBinaryType() const { return Simba::Support::IsCharacterOrBinaryType(m_tdwType); }
    bool IsIntervalType() const { return Simba::Support::IsIntervalType(m_tdwType); }
    bool IsExactNumericType() const { return Simba::Support::IsExactNumericType(m_tdwType); }
    bool IsApproximateNumericType() const { return Simba::Support::IsApproximateNumericType(m_tdwType); }
    bool IsDateTimeType() const { return Simba::Support::IsDateTimeType(m_tdwType); }
    bool IsFixedLength() const { return !IsCharacterOrBinaryType(); }

    bool IsSigned() const;
    // Integer types only: switches between the signed and unsigned kit type.
    void SetSigned(bool isSigned);

    uint64_t GetLengthOrIntervalPrecision() const { return m_lengthOrIntervalPrecision; }
    void SetLengthOrIntervalPrecision(uint64_t value) { m_lengthOrIntervalPrecision = value; }
    int16_t GetPrecision() const { return m_precision; }
    void SetPrecision(int16_t value) { m_precision = value; }
    int16_t GetScale() const { return m_scale; }
    void SetScale(int16_t value) { m_scale = value; }

    uint32_t GetIntervalLeadingPrecision() const { return static_cast<uint32_t>(m_lengthOrIntervalPrecision); }
    void SetIntervalLeadingPrecision(uint32_t value) { m_lengthOrIntervalPrecision = value; }
    int16_t GetFractionalSecondsPrecision() const { return m_precision; }
    void SetFractionalSecondsPrecision(int16_t value) { m_precision = value; }

    // SQL_DESC_LENGTH / column size: characters for character types, bytes for binary, digits for
    // numbers (bits for BIT... 1), characters of the text form for dates, times and intervals.
    uint64_t GetColumnSize() const;
    // SQL_DESC_OCTET_LENGTH: bytes of the value (character types: bytes in the driver's
    // encoding, 2 per character for wide types); fixed types: the size of their C structure.
    int64_t GetOctetLength() const;
    // SQL_DESC_DISPLAY_SIZE: characters needed to show any value as text.
    uint64_t GetDisplaySize() const;
    // SQL_DESC_NUM_PREC_RADIX: 10 for numbers (their column sizes count decimal digits), 0 otherwise.
    int16_t GetNumPrecRadix() const;
    // Decimal digits as SQLDescribeCol reports them: scale for exact numbers, fractional seconds
    // for times, timestamps and intervals with seconds, else 0.
    int16_t GetDecimalDigits() const;

private:
    int16_t m_sqlType;
    TDWType m_tdwType;
    uint64_t m_lengthOrIntervalPrecision = 0;
    int16_t m_precision = 0;
    int16_t m_scale = 0;
};

class SqlTypeMetadataFactory {
public:
    // A metadata object for an ODBC SQL type (concise or ODBC 2 code: 9, 10 and 11 are taken as
    // date, time and timestamp, and the SQL type stays as given), with the type's defaults:
    // DECIMAL/NUMERIC precision 38 scale 0, TIMESTAMP fractional precision 9 and TIME 0,
    // intervals leading precision 2 and fractional 6, character and binary length 255.
    // isSigned applies to the integer types. An unknown SQL type raises HY004.
    static std::unique_ptr<SqlTypeMetadata> MakeNewSqlTypeMetadata(int16_t sqlType, bool isSigned = true);
    // The kit type of an SQL type; TDW_SQL_UNKNOWN when there is none.
    static TDWType TDWTypeForSqlType(int16_t sqlType, bool isSigned = true);
    // The ODBC 3 concise SQL type of a kit type (TDW_SQL_TYPE_DATE -> SQL_TYPE_DATE).
    static int16_t SqlTypeForTDWType(TDWType type);
};

}  // namespace Support
}  // namespace Simba

using Simba::Support::SqlTypeMetadata;
using Simba::Support::SqlTypeMetadataFactory;
