/*
 * Reads precision and scale out of type texts and settles the type name given to a result column.
 * Both readers locate the parentheses and comma, fall back to the type's default when no number is
 * declared, and share ReadUInt16 for the digits. A number missing where the punctuation calls for
 * one raises an error.
 */
#include "DataEngine/KColumnTypes.h"

#include <sql.h>
#include <sqlext.h>

#include <sstream>

#include "DataEngine/KEngineTypes.h"
#include "base/ErrorException.h"
#include "win32/DriverComponent.h"
#include "types/TextScan.h"

namespace KelvaneODBC {

namespace {

using Simba::Support::TextScan::Trimmed;

[[noreturn]] void ThrowInvalidType(const std::string& typeName) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KInvalidDataTypeError", {typeName});
}

// Reads the first blank-separated word; if it is not made of digits alone, as in "-5", the result
// is 0.
uint16_t ReadUInt16(const std::string& text) {
    std::istringstream in(text);
    // Digits beyond the range count as the largest value (callers cap precision and scale), not
    // as "none declared".
    std::string digits;
    if (!(in >> digits) || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    // Leading zeros are skipped before digits are counted, so "0000012" gives 12.
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    // More than five significant digits cannot fit, and stopping here keeps stoul from
    // overflowing. Five digits can still be too large: 70000 is capped to 65535 below.
    if (digits.size() - first > 5) return 0xFFFF;
    const unsigned long v = std::stoul(digits.substr(first));
    return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
}

}  // namespace

uint16_t DefaultPrecisionForType(std::string typeName) {
    typeName = Trimmed(typeName);
    if (typeName == "decimal") return 10;
    if (typeName == "interval year to month" || typeName == "interval day to second") return 2;
    return 0;
}

uint16_t DefaultScaleForType(std::string_view typeName) {
    return typeName == "interval day to second" ? 6 : 0;
}

// For "decimal(12,2)" the text between parenthesis and comma gives 12. Without a comma, as in
// "varchar(20)", everything between the parentheses counts. Plain "decimal" gets the default of
// 10.
uint16_t PrecisionFromTypeName(const std::string& typeName) {
    const std::size_t open = typeName.find('(');
    const std::size_t comma = typeName.find(',');
    const std::size_t close = typeName.find(')');
    if (open == std::string::npos) return DefaultPrecisionForType(typeName);
    std::string precision;
    if (comma == std::string::npos) {
        precision = typeName.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    } else {
        if (comma < open) ThrowInvalidType(typeName);
        const std::string scale = Trimmed(typeName.substr(
            comma + 1, close == std::string::npos || close < comma ? std::string::npos : close - comma - 1));
        // The scale is not returned here, but "decimal(12,)" is refused all the same.
        if (scale.empty()) ThrowInvalidType(typeName);
        precision = typeName.substr(open + 1, comma - open - 1);
    }
    precision = Trimmed(precision);
    if (precision.empty()) ThrowInvalidType(typeName);
    return ReadUInt16(precision);
}

uint16_t ScaleFromTypeName(const std::string& typeName) {
    const std::size_t close = typeName.find(')');
    const std::size_t comma = typeName.find(',');
    // "decimal(12)" has no comma and so takes the default scale, 0.
    if (close == std::string::npos || comma == std::string::npos || close < comma) {
        return DefaultScaleForType(typeName);
    }
    const std::string scale = Trimmed(typeName.substr(comma + 1, close - comma - 1));
    if (scale.empty()) ThrowInvalidType(typeName);
    return ReadUInt16(scale);
}

std::string NormalizeColumnType(const std::string& typeName, Dialect dialect) {
    // Decimals return before the lookup so that their precision and scale stay in the text.
    if (typeName.compare(0, 7, "decimal") == 0) return typeName;
    const EngineType& type = EngineTypeForText(typeName);
    // SQL_VARCHAR is the same code for ODBC 2 and ODBC 3 applications.
    return type.SqlType(true) == SQL_VARCHAR ? type.NameIn(dialect) : typeName;
}

}  // namespace KelvaneODBC
