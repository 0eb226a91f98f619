// Conversion of the kit's SQL values into the application's C buffers (SQLFetch, SQLFetchScroll,
// SQLGetData), as ODBC's data conversion rules define it.
//
// One ColumnConverter exists per (source kit type, target C type) pair that ODBC allows; the
// statement layer looks it up once per bound column (FindColumnConverter) and then calls
//  - ConvertCell for one value into one buffer (SQLGetData, with the offset of the bytes already
//    returned for SQLGetData in parts, and unbound fetches), or
//  - ConvertBlock for a block of one column's values into the application's array (block fetch):
//    one call per column block, no allocation and no per-cell dispatch inside.
//
// Source values: CellRef {data, length} for one cell (SqlData::AsCellRef) and the block's
// Simba::DSI::BulkCell pairs (the same layout): UTF-8 bytes for narrow character types, UTF-16 for
// wide ones, raw bytes for binary, the typed value for fixed types; length kNullCellLength
// (= BULK_NULL_LENGTH) is NULL.
//
// Length and indicator: a NULL value writes SQL_NULL_DATA to the indicator (22002 when there is no
// indicator pointer). Any other value writes its length to the octet-length pointer when there is
// one, and 0 to the indicator when it is a different pointer. For character and binary output the
// length is the full length of the value from the offset on, in bytes (also when truncated:
// 01004), and character output is NUL-terminated; for fixed-size C types it is the C type's size.
// Character output uses the narrow encoding of the ConvContext for SQL_C_CHAR and UTF-16 for
// SQL_C_WCHAR; a truncated wide value is cut on whole code units.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "conv/ConvStatus.h"
#include "base/simba_wstring.h"
#include "dsi/IBulkProcessor.h"
#include "types/SqlData.h"
#include "types/TDWType.h"

namespace Simba {
namespace Support {

static_assert(kNullCellLength == Simba::DSI::BULK_NULL_LENGTH, "one NULL length for cells and blocks");

// Settings that hold for a whole statement or connection.
struct ConvContext {
    NarrowEncoding narrowEncoding = NarrowEncoding::UTF8;  // what SQL_C_CHAR means
};

// One application buffer, for ConvertCell.
struct CellTarget {
    void* data = nullptr;         // may be null: only the length is reported
    SQLLEN bufferLength = 0;      // bytes; used by SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY
    SQLLEN* indicator = nullptr;  // SQL_DESC_INDICATOR_PTR
    SQLLEN* octetLength = nullptr;  // SQL_DESC_OCTET_LENGTH_PTR (often the same pointer)
    // SQL_C_NUMERIC: precision (0 means 38) and scale (the ARD's SQL_DESC_PRECISION and _SCALE).
    // C interval types with seconds: precision is the fractional seconds precision (the ARD's
    // SQL_DESC_PRECISION; 0 means its default, 6), in whose units the fraction field counts.
    int16_t precision = 0;
    int16_t scale = 0;
    // C interval types: leading precision (SQL_DESC_DATETIME_INTERVAL_PRECISION); 0 checks only
    // that the leading field fits its 32-bit field.
    int16_t leadingPrecision = 0;
};

struct CellResult {
    ConvStatus status = ConvStatus::Ok;
    // Character and binary output: bytes of the value after the offset, whole (not only what fit).
    // Fixed-size output: the C type's size. NULL: SQL_NULL_DATA.
    int64_t length = 0;
    // Character and binary output: part of the value did not fit (SQLGetData can fetch the rest).
    bool moreData = false;
    // Character and binary output: bytes of the value written to the buffer (without the
    // terminator), where the next part starts. 0 when there is no buffer.
    int64_t written = 0;
};

// A column of the application's bound arrays, for ConvertBlock. Row i's data is at
// data + i * dataStride, its indicator at (char*)indicator + i * lengthStride (likewise the octet
// length). Column-wise binding: dataStride = ColumnElementSize(...), lengthStride = sizeof(SQLLEN);
// row-wise binding: both are SQL_ATTR_ROW_BIND_TYPE. Bind offsets are applied by the caller.
struct BlockTarget {
    char* data = nullptr;
    SQLLEN bufferLength = 0;
    std::size_t dataStride = 0;
    SQLLEN* indicator = nullptr;
    SQLLEN* octetLength = nullptr;
    std::size_t lengthStride = sizeof(SQLLEN);
    int16_t precision = 0;
    int16_t scale = 0;
    int16_t leadingPrecision = 0;
};

class ColumnConverter {
public:
    using CellFn = CellResult (*)(const CellRef& src, const CellTarget& target, int64_t offset,
                                  const ConvContext& ctx, TDWType source, int16_t cType);
    using BlockFn = void (*)(const Simba::DSI::BulkCell* cells, std::size_t count, const BlockTarget& target,
                             const ConvContext& ctx, ConvStatus* rowStatus, TDWType source, int16_t cType);
    using TextBlockFn = void (*)(const Simba::DSI::BulkColumnBlock& block, const BlockTarget& target,
                                 const ConvContext& ctx, ConvStatus* rowStatus, TDWType source, int16_t cType);

    ColumnConverter(TDWType source, int16_t cType, CellFn cell, BlockFn block, TextBlockFn textBlock = nullptr)
        : m_source(source), m_cType(cType), m_cell(cell), m_block(block), m_textBlock(textBlock) {}

    TDWType GetSourceType() const { return m_source; }
    int16_t GetCType() const { return m_cType; }

    // One value. offset: bytes of this value's output already returned (SQLGetData in parts);
    // 0 otherwise.
    CellResult ConvertCell(const CellRef& src, const CellTarget& target, int64_t offset,
                           const ConvContext& ctx) const {
        return m_cell(src, target, offset, ctx, m_source, m_cType);
    }
    CellResult ConvertCell(const SqlData& src, const CellTarget& target, int64_t offset,
                           const ConvContext& ctx) const {
        return m_cell(src.AsCellRef(), target, offset, ctx, m_source, m_cType);
    }
    // count values into rows 0..count-1 of the target; rowStatus[i] receives row i's outcome
    // (errors leave that row's buffers unspecified; the other rows are still converted).
    void ConvertBlock(const Simba::DSI::BulkCell* cells, std::size_t count, const BlockTarget& target, const ConvContext& ctx,
                      ConvStatus* rowStatus) const {
        m_block(cells, count, target, ctx, rowStatus, m_source, m_cType);
    }
    // A block in either form. Text form: each text is parsed into the source type's value and
    // converted at once, exactly as ConvertCell converts that value; a text that does not parse
    // throws after *block.rowsConverted is set. Text form needs a typed (not character or binary)
    // source type.
    void ConvertBlock(const Simba::DSI::BulkColumnBlock& block, const BlockTarget& target, const ConvContext& ctx,
                      ConvStatus* rowStatus) const {
        const std::size_t count = static_cast<std::size_t>(block.rowCount);
        if (block.form == Simba::DSI::BULK_FORM_TEXT_CELLS) {
            m_textBlock(block, target, ctx, rowStatus, m_source, m_cType);
        } else {
            m_block(block.cells, count, target, ctx, rowStatus, m_source, m_cType);
        }
    }
    // True when blocks of this converter may come in the text form.
    bool TakesText() const { return m_textBlock != nullptr; }

private:
    TDWType m_source;
    int16_t m_cType;
    CellFn m_cell;
    BlockFn m_block;
    TextBlockFn m_textBlock;
};

// The converter for a source type and a C type (SQL_C_DEFAULT is resolved to the source type's
// default C type; SQL_C_LONG, SQL_C_SHORT, SQL_C_TINYINT, SQL_C_DATE... mean the same as their
// signed / ODBC 3 forms). nullptr when ODBC does not allow the conversion (07006) or the C type is
// unknown (HY003); ResolveCType tells which.
const ColumnConverter* FindColumnConverter(TDWType source, int16_t cType);
// The concrete C type a (source, cType) pair means; 0 for an unknown C type.
int16_t ResolveCType(TDWType source, int16_t cType);
// SQL_C_DEFAULT's meaning for a source type.
int16_t DefaultCTypeForTDWType(TDWType source);
// True for the C types the kit knows (including SQL_C_DEFAULT).
bool IsKnownCType(int16_t cType);
// Size of a fixed-size C type's value (4 for SQL_C_SLONG, 16 for SQL_C_TYPE_TIMESTAMP...); 0 for
// SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY.
std::size_t CTypeSize(int16_t cType);
// The element size of column-wise bound arrays: bufferLength for character and binary C types,
// CTypeSize otherwise.
std::size_t ColumnElementSize(int16_t cType, SQLLEN bufferLength);

}  // namespace Support
}  // namespace Simba

using Simba::Support::BlockTarget;
using Simba::Support::CellResult;
using Simba::Support::CellTarget;
using Simba::Support::ColumnConverter;
using Simba::Support::ConvContext;
