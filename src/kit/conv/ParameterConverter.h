// Conversion of the application's parameter data (C type and buffer, as SQLBindParameter or
// SQLPutData gives them) into a value of the parameter's SQL type, checked the way ODBC's C-to-SQL
// conversion rules say. What passes is a typed value whose canonical text
// (TypeConverter::ConvertToString) is safe to write as a literal of that type: text bound as
// SQL_INTEGER must be an integer literal ("1 OR 1=1" fails with 22018), binary text must be hex,
// a date must be a date, and so on.
//
// Errors: 22018 text that is not a literal of the target type; 22003 a number out of the target's
// range (also NaN and infinities, which SQL text cannot carry); 22001 fractional digits lost
// (exact number targets) or binary data longer than the column; 22008 a non-zero time part lost
// (DATE, TIME targets), 22015 interval leading field overflow; 07006 a C type that ODBC does not
// convert to the SQL type; HY003 an unknown C type.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "conv/ConvStatus.h"
#include "conv/SqlToCConverter.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace Support {

// One parameter value as the application gave it.
struct ParamSource {
    int16_t cType = SQL_C_DEFAULT;  // SQL_C_DEFAULT means the target SQL type's default C type
    const void* data = nullptr;
    // Octet length of character/binary data, or SQL_NTS; SQL_NULL_DATA for NULL. Ignored for
    // fixed-size C types.
    SQLLEN length = 0;
    // From the APD: SQL_C_NUMERIC precision and scale (the structure's own scale describes its
    // digits and is the one used); for C interval types with seconds, the fractional seconds
    // precision the structure's fraction field counts in (6 when 0).
    int16_t precision = 0;
    int16_t scale = 0;
};

// Converts the value into out, whose type must be target's kit type. A NULL sets out's null flag.
// Returns Ok or an error; nothing is written to out on error.
ConvStatus ConvertParameter(const ParamSource& source, const SqlTypeMetadata& target, SqlData& out,
                            const ConvContext& ctx);
// Whether ODBC allows the conversion of a C type to an SQL type (SQLBindParameter can check early).
bool IsParameterConversionAllowed(int16_t cType, const SqlTypeMetadata& target);

}  // namespace Support
}  // namespace Simba

using Simba::Support::ParamSource;
