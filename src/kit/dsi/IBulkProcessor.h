// Column processors for bulk fetch. The kit hands a result one processor per bound column; the result
// fills, for a run of rows, one (data pointer, length) pair per row of that column and calls the
// processor once with the whole array, which converts the block into the application's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "types/SqlData.h"

namespace Simba {
namespace DSI {

// The length of a pair whose cell is SQL NULL.
constexpr int64_t BULK_NULL_LENGTH = Simba::Support::kNullCellLength;

// One cell of a column block.
//  - Character-like columns (character, wide character, binary): data points at the cell's bytes and
//    length is their byte count. Narrow character cells are in the driver's narrow encoding, wide ones
//    in UTF-16; the bytes need not be NUL-terminated and stay valid only during the processor call.
//  - Typed columns: data points at a value of the column's kit type (int32_t for TDW_SQL_SINTEGER,
//    TDWDate for TDW_SQL_TYPE_DATE, ...; the layout SqlData uses) and length is that value's size.
//  - NULL: length is BULK_NULL_LENGTH; data is not read.
using BulkCell = Simba::Support::CellRef;

// The form of a block handed to a processor.
//  - Pair form: cells as described above.
//  - Text form (typed columns only): each cell is the value's text (data and byte count; NULL
//    already marked with BULK_NULL_LENGTH), and 'parse' turns one text into the column's kit value.
//    The processor converts each text straight into the application's buffer, with no block of
//    kit values in between.
enum BulkDataForm : int32_t {
    BULK_FORM_CELL_PAIRS = 2,
    BULK_FORM_TEXT_CELLS = 3,
};

// Writes the kit value of a cell's text into 'out' (a default-constructed value of the column's
// kit type). Throws ErrorException for a text that is not a value of the type. precision and scale
// are the block's.
using BulkTextParser = void (*)(const char* text, std::size_t length, void* out, int16_t precision, int16_t scale);

struct BulkColumnBlock {
    int32_t form = BULK_FORM_CELL_PAIRS;
    int64_t rowCount = 0;            // number of pairs in 'cells'
    const BulkCell* cells = nullptr;  // rowCount pairs, first row first
    // Text form only.
    BulkTextParser parse = nullptr;
    int16_t precision = 0;  // DECIMAL precision; interval leading precision
    int16_t scale = 0;      // DECIMAL scale; interval fractional precision
    // Text form: when a text fails to parse, the processor stores here the rows before it (which it
    // converted) and lets the error propagate.
    int64_t* rowsConverted = nullptr;
};

class IBulkProcessor {
public:
    virtual ~IBulkProcessor() = default;
    // Zero-based result column this processor converts.
    virtual uint16_t GetColumnNumber() const = 0;
    // True when the processor takes blocks of a typed column in the text form.
    virtual bool TakesText() const { return false; }
    // Called once per BulkFetch run with the column's block. A conversion error of one cell is recorded
    // for that row by the processor; only failures that end the fetch are thrown (in the text form, a
    // text that is not a value of the column's type, after setting *rowsConverted).
    virtual void Process(const BulkColumnBlock& block) = 0;
};

}  // namespace DSI
}  // namespace Simba
