// Column types of command results: the one mapping from an engine's type text to an ODBC SQL type,
// precision and scale from the type text, and the texts that mean NULL in a result cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Dialect.h"

namespace KelvaneODBC {

// 10 for "decimal", 2 for the interval type texts, else 0. The text is trimmed first.
uint16_t DefaultPrecisionForType(std::string typeName);
// 6 for "interval day to second", else 0.
uint16_t DefaultScaleForType(std::string_view typeName);

// Precision and scale of a text such as "decimal(12,2)". Both raise KInvalidDataTypeError (HY000)
// when a number between the parentheses is missing.
uint16_t PrecisionFromTypeName(const std::string& typeName);
uint16_t ScaleFromTypeName(const std::string& typeName);

// Leading and fractional precision given to interval result columns: the ODBC maxima, so that any
// value the engine writes fits.
constexpr uint16_t kIntervalLeadingPrecision = 9;
constexpr uint16_t kIntervalFractionalPrecision = 9;

// The type text a result column is given: character types become "string" (Hive, Spark) or
// "varchar" (Presto-like dialects); every other text, decimal(p,s) included, stays as it is.
std::string NormalizeColumnType(const std::string& typeName, Dialect dialect);

// A cell is exactly "NULL" or "null".
inline bool IsNullText(const char* cell, std::size_t len) {
    return len == 4 && ((cell[0] == 'N' && cell[1] == 'U' && cell[2] == 'L' && cell[3] == 'L') ||
                        (cell[0] == 'n' && cell[1] == 'u' && cell[2] == 'l' && cell[3] == 'l'));
}
// A cell is exactly the two bytes backslash and N.
inline bool IsNullMarker(const char* cell, std::size_t len) {
    return len == 2 && cell[0] == '\\' && cell[1] == 'N';
}
// NULL in a column that is not character or binary: empty, "\N", "NULL" or "null".
inline bool IsNullCell(const char* cell, std::size_t len) {
    return len == 0 || IsNullMarker(cell, len) || IsNullText(cell, len);
}
// NULL in a character or binary column read cell by cell: "\N", "NULL" or "null" (empty is a value).
inline bool IsNullCharCell(const char* cell, std::size_t len) {
    return IsNullMarker(cell, len) || IsNullText(cell, len);
}

}  // namespace KelvaneODBC
