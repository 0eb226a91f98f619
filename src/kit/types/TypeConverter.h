// The canonical SQL text of a typed value, for building statement text from parameter values.
// The value has already been checked against its SQL type (see conv/ParameterConversion.h), so
// the text of a number is a plain number, of a date a plain date, and so on:
//   integers "-42"; REAL/FLOAT/DOUBLE the shortest text that reads back exactly ("0.1", "1e+20");
//   DECIMAL/NUMERIC "-12.50" (the value's scale); BIT "0" or "1"; DATE "2020-01-31";
//   TIME "12:34:56" (".5" and so on when there is a fraction); TIMESTAMP "2020-01-31 12:34:56.123";
//   intervals "-1-02", "3 04:05:06.5"; GUID "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
//   binary: upper-case hex digits, two per byte; character: the text as UTF-8.
// A NULL value gives the empty string (the caller decides how NULL is written).
#pragma once

#include <cstdint>
#include <string>

#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace Support {

class TypeConverter {
public:
    static std::string ConvertToString(const SqlData& value);
    // data/length as SqlData::GetBuffer()/GetLength() of a value of the metadata's type.
    static std::string ConvertToString(const void* data, int64_t length, const SqlTypeMetadata& metadata);
};

}  // namespace Support
}  // namespace Simba

using Simba::Support::TypeConverter;
