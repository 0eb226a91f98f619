// Result columns and fetching: SQLNumResultCols, SQLDescribeCol, SQLColAttribute, SQLBindCol, SQLFetch,
// SQLFetchScroll and SQLGetData.
//
// A cursor is read along one of two paths, chosen at its first fetch and kept until it closes:
//  - block path: a rowset of more than one row into bound columns, when the result can fill column
//    blocks (IResult::BulkFetch). One conversion call per column block.
//  - row path: everything else. IResult::Move per row, RetrieveData per bound cell, and SQLGetData.
// The two never mix on one cursor, so no row is skipped or read twice whatever the application does
// between fetches. SQLGetData needs a rowset of one row (SQL_GD_BLOCK is not offered).
#include <algorithm>
#include <cstring>

#include "conv/SqlToCConverter.h"
#include "dsi/IResult.h"
#include "odbc/OutputString.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace ODBC {

using namespace Simba::DSI;
using Simba::Support::BlockTarget;
using Simba::Support::CellRef;
using Simba::Support::CellResult;
using Simba::Support::CellTarget;
using Simba::Support::ColumnConverter;
using Simba::Support::ConvStatus;
using Simba::Support::ErrorException;
using Simba::Support::SqlData;

namespace {

// Never returns null: a missing pair becomes an error. A C type that ResolveCType cannot resolve
// for this source is reported as a bad buffer type; one that resolves but has no converter is
// reported as a restricted conversion.
const ColumnConverter* ConverterFor(Simba::Support::TDWType source, SQLSMALLINT cType) {
    const ColumnConverter* conv = Simba::Support::FindColumnConverter(source, cType);
    if (!conv) {
        if (Simba::Support::ResolveCType(source, cType) == 0) ThrowKit(KitError::InvalidAppBufferType);
        ThrowKit(KitError::RestrictedDataTypeAttr);
    }
    return conv;
}

// Moves by bytes, not by elements, because bind offsets and row-wise strides need not be multiples
// of sizeof(SQLLEN). Null stays null, so an absent length buffer never turns into a small bogus
// address.
SQLLEN* ShiftLength(SQLLEN* p, SQLLEN bytes) {
    return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + bytes) : nullptr;
}

// A bound column's buffers from the ARD, as values of type cType: row 0 (bind offset applied) and
// the strides to the next rows (column-wise or row-wise binding).
BlockTarget TargetFor(const Descriptor& ard, const DescRecord& rec, SQLSMALLINT cType) {
    // The application may store a new value behind bindOffsetPtr, so it is read when the target is
    // built. The same byte offset goes to the data, indicator and length pointers.
    const SQLLEN offset = ard.bindOffsetPtr ? *ard.bindOffsetPtr : 0;
    BlockTarget t;
    if (rec.dataPtr) t.data = static_cast<char*>(rec.dataPtr) + offset;
    t.bufferLength = rec.octetLength;
    // With row-wise binding, bindType is itself the size in bytes of one application row. With
    // bindType 48, row 2 lies 96 bytes after row 0 for data and lengths alike.
    t.dataStride = ard.bindType == SQL_BIND_BY_COLUMN ? Simba::Support::ColumnElementSize(cType, rec.octetLength)
                                                      : ard.bindType;
    t.indicator = ShiftLength(rec.indicatorPtr, offset);
    t.octetLength = ShiftLength(rec.octetLengthPtr, offset);
    // Column-wise lengths form a plain SQLLEN array whatever the data type, so this stride can
    // differ from dataStride.
    t.lengthStride = ard.bindType == SQL_BIND_BY_COLUMN ? sizeof(SQLLEN) : ard.bindType;
    t.precision = rec.precision;
    t.scale = rec.scale;
    t.leadingPrecision = static_cast<int16_t>(rec.datetimeIntervalPrecision);
    return t;
}

// The same column from row 'row' of the rowset on.
BlockTarget FromRow(BlockTarget t, SQLULEN row) {
    // Rows count from 0, and data and lengths advance by their own strides. With a data stride of
    // 20 and a length stride of 8, row 3 is 60 bytes into the data and 24 bytes into the lengths.
    if (t.data) t.data += row * t.dataStride;
    t.indicator = ShiftLength(t.indicator, static_cast<SQLLEN>(row * t.lengthStride));
    t.octetLength = ShiftLength(t.octetLength, static_cast<SQLLEN>(row * t.lengthStride));
    return t;
}

// The first row of a block target, as the target of one cell.
CellTarget FirstCell(const BlockTarget& b) {
    CellTarget t;
    t.data = b.data;
    t.bufferLength = b.bufferLength;
    t.indicator = b.indicator;
    t.octetLength = b.octetLength;
    t.precision = b.precision;
    t.scale = b.scale;
    t.leadingPrecision = b.leadingPrecision;
    return t;
}

// The C types whose value GetData may hand out in pieces over several calls; any other type is
// finished after one call.
bool IsVarOutput(SQLSMALLINT cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY; }

}  // namespace

// The column processor of one bound column on the block path.
class Statement::BulkColumn : public IBulkProcessor {
public:
    // Takes the target of rowset row 0. Aim must run before Process, since until then m_target
    // points nowhere and m_status is null.
    BulkColumn(uint16_t column, const ColumnConverter* conv, const BlockTarget& first, Simba::Support::ConvContext ctx)
        : m_column(column), m_conv(conv), m_first(first), m_ctx(ctx) {}

    // Zero-based, unlike the column numbers of the ODBC calls, so diagnostics add 1.
    uint16_t GetColumnNumber() const override { return m_column; }

    // The next block goes to rows base.. of the rowset; statuses to status[base..].
    void Aim(SQLULEN base, ConvStatus* status) {
        // Computed from m_first each time, not from the previous m_target, so base is a position
        // in the whole rowset and repeated calls do not add up.
        m_target = FromRow(m_first, base);
        m_status = status;
    }

    bool TakesText() const override { return m_conv->TakesText(); }

    // One call converts the whole block straight into the application's buffers. The statuses land
    // in the slice Aim was given, and the caller turns them into diagnostics later.
    void Process(const BulkColumnBlock& block) override { m_conv->ConvertBlock(block, m_target, m_ctx, m_status); }

private:
    uint16_t m_column;
    const ColumnConverter* m_conv;
    // Row 0 of the bound buffers, kept unchanged while m_target moves from block to block.
    BlockTarget m_first;
    BlockTarget m_target;
    Simba::Support::ConvContext m_ctx;
    // Borrowed pointer into the statement's m_bulkStatus, which must not be resized between Aim
    // and Process.
    ConvStatus* m_status = nullptr;
};

// Loads a cell on first use and then serves it until the row changes, so a bound column and a
// later SQLGetData on it share one retrieval. The column is zero-based, and the reference points
// to storage that the next row reuses.
SqlData& Statement::CellData(uint16_t col) {
    SqlData& d = *m_cells[col];
    if (!m_cellLoaded[col]) {
        // The object still holds the previous row's value, so its null flag and variable length
        // are cleared before the new value is retrieved.
        d.SetNull(false);
        if (!d.IsFixedSize()) d.SetLength(0);
        CurrentResult()->RetrieveData(col, &d, 0, -1);
        // Applies the statement's maximum length to variable-size values only. This is the one
        // place it is enforced, which is why a limit also rules out the block path.
        if (m_maxLength > 0 && !d.IsNull() && !d.IsFixedSize() && static_cast<SQLULEN>(d.GetLength()) > m_maxLength) {
            SQLULEN keep = m_maxLength;
            // An odd limit is rounded down so that wide text is not cut inside a two-byte unit: a
            // limit of 7 bytes keeps 6.
            if (Simba::Support::IsWideCharacterType(d.GetType())) keep &= ~static_cast<SQLULEN>(1);
            d.SetLength(static_cast<int64_t>(keep));
        }
        // Set only after retrieval succeeded. If RetrieveData throws, the next call for this cell
        // starts again from the cleared state.
        m_cellLoaded[col] = true;
    }
    return d;
}

SQLRETURN Statement::NumResultCols(SQLSMALLINT* count) {
    RequireNotNeedData();
    if (m_state == State::Allocated) ThrowKit(KitError::FunctionSequenceError);
    if (count) *count = m_ird->GetCount();
    return SQL_SUCCESS;
}

SQLRETURN Statement::DescribeCol(SQLUSMALLINT col, SQLPOINTER name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                 SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable,
                                 bool wide) {
    RequireNotNeedData();
    if (m_state == State::Allocated) ThrowKit(KitError::FunctionSequenceError);
    if (bufferLength < 0) ThrowKit(KitError::InvalidBufferLength);
    // Columns count from 1. Checking the range here is what allows the FindRecord result to be
    // dereferenced without a null test.
    if (col == 0 || col > static_cast<SQLUSMALLINT>(m_ird->GetCount())) ThrowKit(KitError::InvalidDescIndex);
    const DescRecord& r = *m_ird->FindRecord(static_cast<SQLSMALLINT>(col));
    if (type) *type = r.conciseType;
    if (size) *size = r.columnSize;
    if (digits) *digits = r.decimalDigits;
    if (nullable) *nullable = r.nullable;
    // The name's buffer length and returned length count characters here, whereas ColAttribute
    // counts them in bytes.
    return ReturnText<SQLSMALLINT>(GetDiagnostics(), r.name, name, bufferLength, nameLength, wide, LengthUnit::Chars);
}

SQLRETURN Statement::ColAttribute(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* stringLength, SQLLEN* numericAttr, bool wide) {
    RequireNotNeedData();
    if (m_state == State::Allocated) ThrowKit(KitError::FunctionSequenceError);
    // The column count belongs to the whole result, so it is answered before the column number is
    // checked and works with any col, including 0.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (numericAttr) *numericAttr = m_ird->GetCount();
        return SQL_SUCCESS;
    }
    if (col == 0 || col > static_cast<SQLUSMALLINT>(m_ird->GetCount())) ThrowKit(KitError::InvalidDescIndex);
    const DescRecord& r = *m_ird->FindRecord(static_cast<SQLSMALLINT>(col));
    auto num = [&](SQLLEN v) {
        if (numericAttr) *numericAttr = v;
        return SQL_SUCCESS;
    };
    auto str = [&](const simba_wstring& s) -> SQLRETURN {
        // A negative length is an error only when there is a buffer to fill; a caller asking just
        // for the length may pass a null charAttr.
        if (bufferLength < 0 && charAttr) ThrowKit(KitError::InvalidBufferLength);
        return ReturnText<SQLSMALLINT>(GetDiagnostics(), s, charAttr, bufferLength, stringLength, wide, LengthUnit::Bytes);
    };
    switch (field) {
        case SQL_DESC_AUTO_UNIQUE_VALUE: return num(r.autoUniqueValue);
        case SQL_DESC_BASE_COLUMN_NAME: return str(r.baseColumnName);
        case SQL_DESC_BASE_TABLE_NAME: return str(r.baseTableName);
        case SQL_DESC_CASE_SENSITIVE: return num(r.caseSensitive);
        case SQL_DESC_CATALOG_NAME: return str(r.catalogName);
        case SQL_DESC_CONCISE_TYPE: return num(r.conciseType);
        case SQL_DESC_DISPLAY_SIZE: return num(r.displaySize);
        case SQL_DESC_FIXED_PREC_SCALE: return num(r.fixedPrecScale);
        case SQL_DESC_LABEL: return str(r.label);
        // A zero length means none was recorded, so the column size stands in for it.
        case SQL_DESC_LENGTH: return num(static_cast<SQLLEN>(r.length ? r.length : r.columnSize));
        // The older SQL_COLUMN_LENGTH, SQL_COLUMN_PRECISION and SQL_COLUMN_SCALE are not aliases
        // of the SQL_DESC_ fields with similar names: they read the octet length, column size and
        // decimal digits, so the cases must stay separate.
        case SQL_COLUMN_LENGTH: return num(r.octetLength);
        case SQL_DESC_LITERAL_PREFIX: return str(r.literalPrefix);
        case SQL_DESC_LITERAL_SUFFIX: return str(r.literalSuffix);
        case SQL_DESC_LOCAL_TYPE_NAME: return str(r.localTypeName);
        case SQL_DESC_NAME: case SQL_COLUMN_NAME: return str(r.name);
        case SQL_DESC_NULLABLE: case SQL_COLUMN_NULLABLE: return num(r.nullable);
        case SQL_DESC_NUM_PREC_RADIX: return num(r.numPrecRadix);
        case SQL_DESC_OCTET_LENGTH: return num(r.octetLength);
        case SQL_DESC_PRECISION: return num(r.precision);
        case SQL_COLUMN_PRECISION: return num(static_cast<SQLLEN>(r.columnSize));
        case SQL_DESC_SCALE: return num(r.scale);
        case SQL_COLUMN_SCALE: return num(r.decimalDigits);
        case SQL_DESC_SCHEMA_NAME: return str(r.schemaName);
        case SQL_DESC_SEARCHABLE: return num(r.searchable);
        case SQL_DESC_TABLE_NAME: return str(r.tableName);
        case SQL_DESC_TYPE: return num(r.type);
        case SQL_DESC_TYPE_NAME: return str(r.typeName);
        case SQL_DESC_UNNAMED: return num(r.unnamed);
        case SQL_DESC_UNSIGNED: return num(r.isUnsigned);
        case SQL_DESC_UPDATABLE: return num(r.updatable);
        default: ThrowKit(KitError::InvalidDescFieldId);
    }
}

SQLRETURN Statement::BindCol(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                             SQLLEN* strLenOrInd) {
    RequireNotNeedData();
    if (col == 0) ThrowKit(KitError::InvalidDescIndex);  // bookmarks are not supported
    // The upper limit applies only while a cursor is open. Before that the number of columns may
    // not be known, and binding ahead of execution is allowed.
    if (m_state == State::Cursor && col > static_cast<SQLUSMALLINT>(m_ird->GetCount())) ThrowKit(KitError::InvalidDescIndex);
    // Unbinding needs both pointers null. With only value null, the column stays bound for its
    // length or indicator.
    if (!value && !strLenOrInd) {
        // Looked up first so that unbinding a column without a record leaves the ARD as it is.
        if (const DescRecord* existing = m_ard->FindRecord(static_cast<SQLSMALLINT>(col))) {
            DescRecord& r = m_ard->GetRecord(static_cast<SQLSMALLINT>(col));
            (void)existing;
            r.dataPtr = nullptr;
            r.indicatorPtr = nullptr;
            r.octetLengthPtr = nullptr;
            m_ard->TrimUnbound();
        }
        // The cached block columns hold copies of the old pointers; dropping them keeps the next
        // block fetch from writing into a buffer the application has given up.
        m_bulkColumns.clear();
        return SQL_SUCCESS;
    }
    if (!Simba::Support::IsKnownCType(cType)) ThrowKit(KitError::InvalidAppBufferType);
    if (bufferLength < 0) ThrowKit(KitError::InvalidBufferLength);
    DescRecord& r = m_ard->GetRecord(static_cast<SQLSMALLINT>(col));
    r.SetConciseType(cType, true);
    r.octetLength = bufferLength;
    r.dataPtr = value;
    r.indicatorPtr = strLenOrInd;
    r.octetLengthPtr = strLenOrInd;
    // Each bind sets these defaults again, so an application that wants another precision or scale
    // must set the ARD fields after binding.
    if (cType == SQL_C_NUMERIC) {
        r.precision = 38;
        r.scale = 0;
    }
    m_bulkColumns.clear();  // the block path re-reads the bindings
    return SQL_SUCCESS;
}

SQLRETURN Statement::Fetch() { return FetchScroll(SQL_FETCH_NEXT, 0); }

// Only forward fetching is supported, which is why the offset parameter has no name and is
// ignored.
SQLRETURN Statement::FetchScroll(SQLSMALLINT orientation, SQLLEN) {
    RequireNotNeedData();
    if (m_state != State::Cursor) {
        if (m_state == State::Allocated) ThrowKit(KitError::FunctionSequenceError);
        ThrowKit(KitError::InvalidCursorState);
    }
    if (orientation != SQL_FETCH_NEXT) ThrowKit(KitError::FetchTypeOutOfRange);
    return FetchRowset();
}

void Statement::PostConvDiag(ConvStatus s, SQLLEN row, SQLINTEGER col) { AddConvDiag(GetDiagnostics(), s, row, col); }

ConvStatus Statement::FetchBoundCell(uint16_t col, SQLULEN row) {
    const DescRecord* rec = m_ard->FindRecord(static_cast<SQLSMALLINT>(col + 1));
    // An unbound column is not retrieved at all here; SQLGetData can still load it later through
    // CellData.
    if (!rec || !rec->IsBound()) return ConvStatus::Ok;
    SqlData* d;
    // A failure to read one cell becomes a diagnostic for that row and column, so the remaining
    // cells and rows are still fetched. A missing converter, looked up after this block, is thrown
    // on and ends the fetch.
    try {
        d = &CellData(col);
    } catch (const ErrorException& e) {
        GetDiagnostics().AddError(e, static_cast<SQLLEN>(row + 1), col + 1);
        return ConvStatus::InvalidCharValue;  // any error: the row is in error
    }
    const ColumnConverter* conv = ConverterFor(d->GetType(), rec->conciseType);
    // Sized by the converter's C type rather than the bound one, so the stride matches what is
    // actually written.
    const CellTarget t = FirstCell(FromRow(TargetFor(*m_ard, *rec, conv->GetCType()), row));
    CellResult res = conv->ConvertCell(*d, t, 0, m_cursorCtx);
    PostConvDiag(res.status, static_cast<SQLLEN>(row + 1), col + 1);
    return res.status;
}

SQLRETURN Statement::FetchRowsByRow(SQLULEN limit, SQLULEN& fetched, std::vector<SQLUSMALLINT>& status) {
    IResult* result = CurrentResult();
    uint16_t ncols = static_cast<uint16_t>(m_cells.size());
    for (SQLULEN r = 0; r < limit; ++r) {
        // Running out of rows just ends the loop; the caller learns it from fetched being lower
        // than limit.
        if (!result->Move(DSI_DIR_NEXT, 0)) break;
        // Must follow each Move and precede any CellData call, otherwise the new row would be
        // given the previous row's values.
        std::fill(m_cellLoaded.begin(), m_cellLoaded.end(), false);
        ConvStatus worst = ConvStatus::Ok;
        // With retrieval off the cursor still advances and rows count as successful, but no bound
        // buffer is touched.
        if (m_retrieveData == SQL_RD_ON) {
            // Goes through every column even after an error, so one fetch reports all the bad
            // cells of a row.
            for (uint16_t c = 0; c < ncols; ++c) worst = Simba::Support::WorseConvStatus(worst, FetchBoundCell(c, r));
        }
        status[r] = Simba::Support::IsConvError(worst) ? SQL_ROW_ERROR
                    : (worst != ConvStatus::Ok ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS);
        ++fetched;
    }
    return SQL_SUCCESS;
}

SQLRETURN Statement::FetchRowsInBulk(SQLULEN limit, SQLULEN& fetched, std::vector<SQLUSMALLINT>& status) {
    IResult* result = CurrentResult();
    const Simba::Support::ConvContext ctx = m_cursorCtx;
    // Built on the first block fetch and again after BindCol has emptied the list; otherwise the
    // converters and targets are reused.
    if (m_bulkColumns.empty()) {
        // These are raw pointers to the objects m_bulkColumns owned. BindCol clears only the
        // owners, so the old pointers must go before new ones are added.
        m_bulkProcessors.clear();
        // Stops at the result's last column, so bindings beyond it are ignored.
        for (SQLSMALLINT c = 1; c <= m_ard->GetCount() && c <= static_cast<SQLSMALLINT>(m_cells.size()); ++c) {
            const DescRecord& rec = *m_ard->FindRecord(c);
            if (!rec.IsBound()) continue;
            const ColumnConverter* conv = ConverterFor(m_cells[c - 1]->GetType(), rec.conciseType);
            m_bulkColumns.push_back(std::make_unique<BulkColumn>(static_cast<uint16_t>(c - 1), conv,
                                                                 TargetFor(*m_ard, rec, conv->GetCType()), ctx));
            m_bulkProcessors.push_back(m_bulkColumns.back().get());
        }
    }
    size_t ncols = m_bulkColumns.size();
    // One status per cell, stored column after column: with a limit of 100, column index 2 and row
    // 5 are at 205. Sized before the loop because Aim hands out pointers into it.
    m_bulkStatus.assign(ncols * limit, ConvStatus::Ok);
    const std::vector<IBulkProcessor*>& processors = m_bulkProcessors;
    // BulkFetch may return fewer rows than asked. With a limit of 100 and a first block of 60, the
    // columns are aimed at row 60 and the next call asks for 40.
    while (fetched < limit) {
        for (size_t j = 0; j < ncols; ++j) static_cast<BulkColumn*>(m_bulkColumns[j].get())->Aim(fetched, &m_bulkStatus[j * limit + fetched]);
        int64_t n = result->BulkFetch(limit - fetched, processors);
        if (n <= 0) break;
        fetched += static_cast<SQLULEN>(n);
    }
    // Conversion ran column by column, but diagnostics are posted only now, so that they come out
    // in row order and, within a row, in column order.
    for (SQLULEN r = 0; r < fetched; ++r) {
        ConvStatus worst = ConvStatus::Ok;
        for (size_t j = 0; j < ncols; ++j) {
            const ConvStatus s = m_bulkStatus[j * limit + r];
            if (s == ConvStatus::Ok) continue;
            PostConvDiag(s, static_cast<SQLLEN>(r + 1), m_bulkColumns[j]->GetColumnNumber() + 1);
            worst = Simba::Support::WorseConvStatus(worst, s);
        }
        status[r] = Simba::Support::IsConvError(worst) ? SQL_ROW_ERROR
                    : (worst != ConvStatus::Ok ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS);
    }
    return SQL_SUCCESS;
}

SQLRETURN Statement::FetchRowset() {
    SQLULEN rowsetSize = m_ard->arraySize;
    std::vector<SQLUSMALLINT>& status = m_rowStatus;
    // Rows that are never reached keep SQL_ROW_NOROW, so a short rowset needs no extra marking.
    status.assign(rowsetSize, SQL_ROW_NOROW);  // keeps its storage from the last fetch
    SQLULEN fetched = 0;
    // Called on every way out, including end of data and exceptions. It copies the full rowset
    // size, so the application's status array must have arraySize entries.
    auto publish = [&]() {
        if (m_ird->rowsProcessedPtr) *m_ird->rowsProcessedPtr = fetched;
        if (m_ird->arrayStatusPtr) std::copy(status.begin(), status.end(), m_ird->arrayStatusPtr);
    };
    // Cleared before anything can fail, so that after an unsuccessful fetch GetData refuses to
    // read instead of returning an old row.
    m_onRow = false;
    std::fill(m_getDataOffset.begin(), m_getDataOffset.end(), 0);
    SQLULEN limit = rowsetSize;
    // Limits the rowset to what the row maximum leaves. With a maximum of 10, 8 rows fetched and a
    // rowset of 5, the limit is 2; the fetch after that gets 0 and reports no data.
    if (m_maxRows > 0) limit = m_rowsFetched >= m_maxRows ? 0 : std::min<SQLULEN>(limit, m_maxRows - m_rowsFetched);
    if (m_cursorAtEnd || limit == 0) {
        // Stays set, so later fetches return SQL_NO_DATA without calling the result again.
        m_cursorAtEnd = true;
        publish();
        return SQL_NO_DATA;
    }
    if (m_fetchPath == FetchPath::Undecided) {
        bool anyBound = false;
        for (SQLSMALLINT c = 1; c <= m_ard->GetCount(); ++c) anyBound = anyBound || m_ard->FindRecord(c)->IsBound();
        // Every condition guards something the block path does not do: it never calls CellData, so
        // it cannot apply a maximum length, and it always writes to the bound buffers, so
        // retrieval must be on.
        bool bulk = rowsetSize > 1 && anyBound && m_maxLength == 0 && m_retrieveData == SQL_RD_ON &&
                    CurrentResult()->IsBulkFetchSupported();
        m_fetchPath = bulk ? FetchPath::Bulk : FetchPath::Row;
    }
    try {
        if (m_fetchPath == FetchPath::Bulk) {
            FetchRowsInBulk(limit, fetched, status);
        } else {
            FetchRowsByRow(limit, fetched, status);
        }
    } catch (...) {
        publish();
        throw;
    }
    publish();
    // Records the requested size, not the rows received: a rowset of 10 that yields a single row
    // still bars SQLGetData.
    m_lastRowsetSize = rowsetSize;
    if (fetched == 0) {
        m_cursorAtEnd = true;
        return SQL_NO_DATA;
    }
    m_rowsFetched += fetched;
    m_onRow = true;
    size_t errors = static_cast<size_t>(std::count(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(fetched), SQL_ROW_ERROR));
    // Only a rowset in which every fetched row failed is an error. With 3 bad rows out of 10 the
    // result is SQL_SUCCESS_WITH_INFO, and the status array tells which they are.
    if (errors == fetched) return SQL_ERROR;
    if (errors > 0 || GetDiagnostics().HasWarnings()) return SQL_SUCCESS_WITH_INFO;
    return SQL_SUCCESS;
}

SQLRETURN Statement::GetData(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                             SQLLEN* strLenOrInd) {
    RequireNotNeedData();
    if (m_state != State::Cursor || !m_onRow) ThrowKit(KitError::InvalidCursorState);
    if (m_fetchPath == FetchPath::Bulk || m_lastRowsetSize > 1) ThrowKit(KitError::GetDataOnBlockCursor);
    if (col == 0 || col > m_cells.size()) ThrowKit(KitError::InvalidDescIndex);
    if (!Simba::Support::IsKnownCType(cType)) ThrowKit(KitError::InvalidAppBufferType);
    if (bufferLength < 0) ThrowKit(KitError::InvalidBufferLength);
    uint16_t c = static_cast<uint16_t>(col - 1);
    // The offset is 0 for a column not yet read on this row, positive while pieces remain, and -1
    // once it has been delivered. FetchRowset sets it back to 0.
    int64_t offset = m_getDataOffset[c];
    if (offset < 0) return SQL_NO_DATA;
    SqlData& d = CellData(c);
    // The converter is chosen once per column and C type, not on every call.
    GetDataConverter& cached = m_getDataConv[c];
    // Asking for another C type replaces the cached entry, but the read offset is kept.
    if (cached.conv == nullptr || cached.cType != cType) cached = GetDataConverter{cType, ConverterFor(d.GetType(), cType)};
    const ColumnConverter* conv = cached.conv;
    CellTarget t;
    t.data = value;
    t.bufferLength = bufferLength;
    t.indicator = strLenOrInd;
    t.octetLength = strLenOrInd;
    if (conv->GetCType() == SQL_C_NUMERIC) {
        // SQLGetData with SQL_C_NUMERIC uses the ARD record's precision and scale.
        const DescRecord* rec = m_ard->FindRecord(static_cast<SQLSMALLINT>(col));
        t.precision = rec ? rec->precision : 38;
        t.scale = rec ? rec->scale : 0;
        // A precision of 0 in the record means it was not set, so the maximum of 38 is used.
        if (t.precision == 0) t.precision = 38;
    }
    CellResult res = conv->ConvertCell(d, t, offset, m_cursorCtx);
    // Returns before the offset changes, so the application can ask for the same value again, for
    // instance as another C type.
    if (Simba::Support::IsConvError(res.status)) {
        PostConvDiag(res.status, SQL_ROW_NUMBER_UNKNOWN, col);
        return SQL_ERROR;
    }
    // If a first call writes 99 and more remains, the offset becomes 99. If the second writes the
    // last 50, it becomes -1 and a third call returns SQL_NO_DATA.
    if (res.moreData && IsVarOutput(conv->GetCType())) {
        m_getDataOffset[c] = offset + res.written;
    } else {
        m_getDataOffset[c] = -1;
    }
    // Warnings come after the offset update because the data was delivered; a truncated piece must
    // still move the read position forward.
    if (res.status != ConvStatus::Ok) {
        PostConvDiag(res.status, SQL_ROW_NUMBER_UNKNOWN, col);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

}  // namespace ODBC
}  // namespace Simba
