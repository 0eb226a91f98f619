// The outcome of converting one value. Warnings still deliver data; errors deliver none.
#pragma once

#include <cstdint>

#include "base/ErrorException.h"

namespace Simba {
namespace Support {

enum class ConvStatus : uint8_t {
    Ok = 0,
    Truncated,          // 01004 string data, right truncated (the indicator holds the full length)
    FractionTruncated,  // 01S07 fractional truncation
    // errors from here on
    NumericOutOfRange,  // 22003
    InvalidCharValue,   // 22018 invalid character value for cast
    IndicatorRequired,  // 22002 NULL value but no indicator pointer
    StringTruncated,    // 22001 string data, right truncated (parameters)
    DatetimeOverflow,   // 22008 datetime field overflow
    IntervalOverflow,   // 22015 interval field overflow
    RestrictedType,     // 07006 conversion not allowed between these types
    InvalidDatetime,    // 22007 invalid datetime format (a date, time or timestamp structure out of range)
    UnknownCType,       // HY003 invalid application buffer type
};

inline bool IsConvError(ConvStatus s) { return s >= ConvStatus::NumericOutOfRange; }
inline bool IsConvWarning(ConvStatus s) { return s == ConvStatus::Truncated || s == ConvStatus::FractionTruncated; }

// The kit state code (DiagState) of a status; 0 for Ok.
int DiagStateForConvStatus(ConvStatus s);
// "22003" and so on; "" for Ok.
const char* SqlStateForConvStatus(ConvStatus s);
// A message key for the diagnostic ("NumericValueOutOfRange", "InvalidCharacterValue"...).
const char* MessageKeyForConvStatus(ConvStatus s);
// The status as an ErrorException of the kit (KIT_COMPONENT_ID), with the column or parameter number
// (when above 0) as message parameter.
ErrorException ConvException(ConvStatus s, int64_t columnOrParamNumber);
// Raises ConvException(s, columnOrParamNumber).
[[noreturn]] void ThrowConvError(ConvStatus s, int64_t columnOrParamNumber);

// The more severe of two statuses (errors over warnings, 01004 over 01S07).
inline ConvStatus WorseConvStatus(ConvStatus a, ConvStatus b) { return a >= b ? a : b; }

}  // namespace Support
}  // namespace Simba

using Simba::Support::ConvStatus;
