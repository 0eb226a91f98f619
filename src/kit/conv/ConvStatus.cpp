/*
 * Turns the outcome of a conversion into its diagnostic parts and, on request, into an exception.
 * Two switches hold the mapping, one to the state code and one to the message key, and the
 * SQLSTATE is derived from the state code. A new status therefore needs a case in both switches.
 * ConvException joins the two results, and ThrowConvError throws what it builds.
 */
#include "conv/ConvStatus.h"

#include <string>
#include <vector>

namespace Simba {
namespace Support {

int DiagStateForConvStatus(ConvStatus s) {
    switch (s) {
        case ConvStatus::Ok: return 0;
        case ConvStatus::Truncated: return DIAG_STR_RIGHT_TRUNC_WARNING;
        case ConvStatus::FractionTruncated: return DIAG_FRACT_TRUNC;
        case ConvStatus::NumericOutOfRange: return DIAG_NUMERIC_OUT_OF_RANGE;
        case ConvStatus::InvalidCharValue: return DIAG_INVALID_CHAR_VALUE;
        case ConvStatus::IndicatorRequired: return DIAG_INDICATOR_REQUIRED;
        case ConvStatus::StringTruncated: return DIAG_STR_RIGHT_TRUNC;
        case ConvStatus::DatetimeOverflow: return DIAG_DATETIME_OVERFLOW;
        case ConvStatus::IntervalOverflow: return DIAG_INTERVAL_FIELD_OVERFLOW;
        case ConvStatus::RestrictedType: return DIAG_RESTRICTED_DATA_TYPE;
        case ConvStatus::InvalidDatetime: return DIAG_INVALID_DATETIME_FORMAT;
        case ConvStatus::UnknownCType: return DIAG_INVALID_APP_BUFFER_TYPE;
    }
    // Reached only by a value that has no case above. Leaving out a default lets compilers warn
    // when a new status is not handled.
    return DIAG_GENERAL_ERROR;
}

const char* SqlStateForConvStatus(ConvStatus s) {
    // Ok is answered here because its state code is 0, which stands for no diagnostic.
    return s == ConvStatus::Ok ? "" : SqlStateForCode(DiagStateForConvStatus(s));
}

const char* MessageKeyForConvStatus(ConvStatus s) {
    switch (s) {
        case ConvStatus::Ok: return "";
        case ConvStatus::Truncated: return "StringRightTruncated";
        case ConvStatus::FractionTruncated: return "FractionalTruncation";
        case ConvStatus::NumericOutOfRange: return "NumericValueOutOfRange";
        case ConvStatus::InvalidCharValue: return "InvalidCharacterValue";
        case ConvStatus::IndicatorRequired: return "IndicatorRequired";
        // Shares its key with Truncated, so only the state tells them apart: 01004 is the warning,
        // 22001 the error.
        case ConvStatus::StringTruncated: return "StringRightTruncated";
        case ConvStatus::DatetimeOverflow: return "DatetimeFieldOverflow";
        case ConvStatus::IntervalOverflow: return "IntervalFieldOverflow";
        case ConvStatus::RestrictedType: return "RestrictedDataType";
        case ConvStatus::InvalidDatetime: return "InvalidDatetimeFormat";
        case ConvStatus::UnknownCType: return "InvalidApplicationBufferType";
    }
    return "";
}

ErrorException ConvException(ConvStatus s, int64_t columnOrParamNumber) {
    std::vector<simba_wstring> params;
    // Column 3 adds the parameter "3", while 0 or a negative number leaves the list empty.
    if (columnOrParamNumber > 0) params.push_back(simba_wstring(std::to_string(columnOrParamNumber)));
    // The status is not checked: Ok would give an exception with state 0 and an empty key, so pass
    // only a warning or an error.
    return ErrorException(DiagStateForConvStatus(s), KIT_COMPONENT_ID, MessageKeyForConvStatus(s), std::move(params));
}

void ThrowConvError(ConvStatus s, int64_t columnOrParamNumber) { throw ConvException(s, columnOrParamNumber); }

}  // namespace Support
}  // namespace Simba
