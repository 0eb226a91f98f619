// Conversion of one result cell (text read in place from the result buffer) into the kit's typed
// value. The same converters serve SQLGetData (RetrieveData) and bulk fetch, so both paths give the
// same values. Converters never allocate; a text that is not a value of the column's type raises an
// ErrorException (22018, or 22003 when it is out of range).
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/TDWType.h"

namespace KelvaneODBC {

// Writes the value of cell text into 'out' (storage of the kind's value type). precision and scale
// are the column's: DECIMAL precision and scale; intervals leading and fractional precision.
using CellConverter = void (*)(const char* cell, std::size_t length, void* out, int16_t precision, int16_t scale);

struct CellKind {
    Simba::Support::TDWType kind;
    std::size_t elementSize;  // bytes of one value
    CellConverter convert;
    // Placement-constructs 'count' default values at 'storage' (initial values of bulk storage).
    void (*construct)(void* storage, std::size_t count);
};

// The converter of a typed column kind (BIT, DECIMAL, INTEGER, BIGINT, REAL, DOUBLE, DATE, TIME,
// TIMESTAMP and the two interval kinds); null for character-like and unsupported kinds.
const CellKind* CellKindFor(Simba::Support::TDWType kind);

// A BIT cell: "true" and "1" are true, "false" and "0" false (any letter case); any other text is
// no BIT value (false returned, value untouched).
bool CellToBool(const char* cell, std::size_t length, bool& value);

}  // namespace KelvaneODBC
