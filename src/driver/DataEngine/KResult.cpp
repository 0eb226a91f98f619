#include "DataEngine/KResult.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <type_traits>

#include "DataEngine/KColumnTypes.h"
#include "DataEngine/KEngineTypes.h"
#include "base/ErrorException.h"
#include "common/HttpTransfer.h"
#include "dsi/DSIColumn.h"
#include "dsi/DSIStatementExceptions.h"
#include "kelvane/interface.h"
#include "types/DSITypeUtilities.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

using namespace Simba::Support;
using Simba::DSI::BULK_NULL_LENGTH;
using Simba::DSI::BulkCell;
using Simba::DSI::IBulkProcessor;

static_assert(std::is_trivially_destructible<TDWExactNumericType>::value, "bulk storage is not destroyed per value");
static_assert(std::is_trivially_destructible<TDWTimestamp>::value, "bulk storage is not destroyed per value");
static_assert(std::is_trivially_destructible<TDWDaySecondInterval>::value, "bulk storage is not destroyed per value");

namespace {

const char* const kNs = "KelvaneODBC";
const char* const kCls = "KResult";

[[noreturn]] void ThrowUnsupported(ILogger* log, const char* fn, TDWType kind) {
    if (log) log->LogError("kelvane", "KResult", fn, "Unsupported Type");
    throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KUnsupportedType", {simba_wstring(TDWTypeName(kind))});
}

inline bool IsNarrowCharKind(TDWType k) { return IsNarrowCharacterType(k); }

// Trailing blanks of a character value are not part of it.
inline std::size_t TrimTrailingBlanks(const char* cell, std::size_t len) {
    while (len > 0 && cell[len - 1] == ' ') --len;
    return len;
}

}  // namespace

KResult::KResult(std::unique_ptr<kelvane::ResultSet> resultSet, ILogger* log, bool odbc3, kelvane::Interface* interface,
                 bool deferColumns)
    : m_interface(interface), m_log(log), m_resultSet(std::move(resultSet)), m_odbc3(odbc3) {
    if (!m_resultSet) m_resultSet = std::make_unique<kelvane::ResultSet>();
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "KResult");
    if (!deferColumns) InitializeColumns();
}

KResult::~KResult() { StopAhead(); }

KCloudStorageClient* KResult::StorageClient() {
    if (m_storageClient == nullptr && m_interface != nullptr) m_storageClient = m_interface->GetStorageClient();
    return m_storageClient;
}

void KResult::InitializeColumns() {
    if (m_columnsBuilt) return;
    const uint64_t maxChar = m_interface ? m_interface->GetMaxCharSize() : kDefaultMaxCharSize;
    const Dialect dialect = m_interface ? m_interface->GetDialect() : DIALECT_HIVE;
    const auto& names = m_resultSet->GetColumnNames();
    const auto& types = m_resultSet->GetColumnTypes();
    std::vector<std::unique_ptr<Simba::DSI::IColumn>> columns;
    std::vector<TDWType> kinds;
    std::vector<int16_t> precisions, scales;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& typeText = types[i];
        if (m_log && m_log->IsEnabled(LOG_DEBUG)) {
            m_log->LogDebug(kNs, kCls, "InitializeColumns", "Column %u, Type: %s, Name: %s", static_cast<unsigned>(i),
                            typeText.c_str(), names[i].c_str());
        }
        auto columnMeta = std::make_unique<Simba::DSI::DSIColumnMetadata>();
        columnMeta->m_name = simba_wstring(names[i]);
        columnMeta->m_label = columnMeta->m_name;
        columnMeta->m_unnamed = false;
        columnMeta->m_nullable = Simba::DSI::DSI_NULLABLE;

        const EngineType& type = EngineTypeForText(typeText);
        std::unique_ptr<SqlTypeMetadata> typeMeta =
            SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(type.SqlType(m_odbc3), true);
        const TDWType kind = typeMeta->GetTDWType();
        int16_t precision = 0, scale = 0;
        const char* typeName = type.NameIn(dialect);
        if (typeMeta->IsCharacterOrBinaryType()) {
            columnMeta->m_columnLength = static_cast<uint32_t>(std::min<uint64_t>(maxChar, UINT32_MAX));
            columnMeta->m_caseSensitive = true;
            typeMeta->SetLengthOrIntervalPrecision(maxChar);
            // Binary columns too are named as the character type.
            typeName = CharacterType().NameIn(dialect);
        } else {
            switch (kind) {
                case TDW_SQL_BIT: break;
                case TDW_SQL_DECIMAL: {
                    precision = static_cast<int16_t>(std::min<uint16_t>(PrecisionFromTypeName(typeText),
                                                                        TDWExactNumericType::kMaxPrecision));
                    if (precision == 0) precision = static_cast<int16_t>(DefaultPrecisionForType("decimal"));
                    scale = static_cast<int16_t>(std::min<uint16_t>(ScaleFromTypeName(typeText), precision));
                    typeMeta->SetPrecision(precision);
                    typeMeta->SetScale(scale);
                    break;
                }
                case TDW_SQL_SINTEGER:
                case TDW_SQL_SBIGINT:
                case TDW_SQL_REAL:
                case TDW_SQL_DOUBLE:
                case TDW_SQL_TYPE_DATE:
                case TDW_SQL_TYPE_TIME: break;
                case TDW_SQL_TYPE_TIMESTAMP:
                    typeMeta->SetPrecision(static_cast<int16_t>(type.decimalDigits));
                    break;
                case TDW_SQL_INTERVAL_DAY_TO_SECOND:
                    precision = kIntervalLeadingPrecision;
                    scale = kIntervalFractionalPrecision;
                    typeMeta->SetIntervalLeadingPrecision(precision);
                    typeMeta->SetFractionalSecondsPrecision(scale);
                    break;
                case TDW_SQL_INTERVAL_YEAR_TO_MONTH:
                    precision = kIntervalLeadingPrecision;
                    typeMeta->SetIntervalLeadingPrecision(precision);
                    break;
                default:
                    if (m_log) m_log->LogError("kelvane", "KResult", "Intialize Columns", "Unsupported Column Type");
                    throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KUnsupportedType", {simba_wstring(TDWTypeName(kind))});
            }
        }
        columnMeta->m_typeName = simba_wstring(typeName);
        columnMeta->m_localTypeName = columnMeta->m_typeName;
        kinds.push_back(kind);
        precisions.push_back(precision);
        scales.push_back(scale);
        columns.push_back(std::make_unique<Simba::DSI::DSIColumn>(std::move(typeMeta), std::move(columnMeta)));
    }
    // Built completely before anything is stored, so a failure leaves the result without columns.
    m_columns.Clear();
    for (auto& c : columns) m_columns.AddColumn(std::move(c));
    m_kinds.swap(kinds);
    m_precision.swap(precisions);
    m_scale.swap(scales);
    m_columnsBuilt = true;
}

void KResult::AddFile(const std::string& location, int64_t size) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "AddFile");
    m_files.push_back(kelvane::ResultFile{location, size});
    m_fromStorage = true;
}

void KResult::AddFiles(const kelvane::ResultFileQueue& files) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "AddFiles");
    for (const auto& f : files) m_files.push_back(f);
    m_fromStorage = true;
}

void KResult::SetDelimiter() {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "SetDelimiter");
    m_resultSet->SetDelimiter('\x01');
}

void KResult::DropRows() {
    m_resultSet->ClearRows();
    m_next = 0;
    m_hasCurrent = false;
}

bool KResult::AddInlineRows(std::string& body, const kelvane::InlineRows& rows, std::string_view& plainText) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "AddInlineRows");
    DropRows();
    // Rows ending with the escape "\n" end with a line end (one written as \u000a is a control
    // escape, which the plain path sees unescaped).
    const bool lineEnd = rows.end > rows.begin && body[rows.end - 1] == 'n' &&
                         kelvane::IsEscaped(body.data(), rows.begin, rows.end - 1);
    const bool unterminated = !lineEnd && m_resultSet->GetColumnCount() > 0;
    if (!rows.controlEscapes && m_resultSet->AddJsonRows(body, rows.begin, rows.end, rows.escapes, m_log)) {
        m_unterminated = unterminated;
        return true;
    }
    char* const text = &body[rows.begin];
    plainText = std::string_view(text, kelvane::UnescapeJson(text, rows.end - rows.begin, text));
    return false;
}

int64_t KResult::AddRows(std::string& buffer, size_t offset, size_t length, int64_t rowsSent) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "AddRows");
    const char* const text = buffer.data() + offset;
    if (std::memchr(text, '\x01', length) != nullptr) m_resultSet->SetDelimiter('\x01');
    if (length == 1 && text[0] == '\n') {
        length = 0;
    } else if (length >= 2 && text[length - 1] == '\n' && text[length - 2] == '\n') {
        --length;
    }
    DropRows();
    if (rowsSent == kWholeText) {
        m_unterminated = length > 0 && text[length - 1] != '\n' && m_resultSet->GetColumnCount() > 0;
    }
    bool final = true;
    if (rowsSent != kWholeText) {
        // A text cut short ends inside a row or with a whole one whose line end the cut removed:
        // the unterminated last line is a row only when the rows before it are fewer than sent.
        const auto lines = static_cast<int64_t>(std::count(text, text + length, '\n'));
        final = rowsSent >= 0 && lines < rowsSent;
    }
    return m_resultSet->AddRows(buffer, offset, length, final, m_log);
}

bool KResult::LoadRange(kelvane::ResultSet& target) {
    while (!m_files.empty()) {
        target.ClearRows();
        const int64_t size = m_files.front().size;
        if (size <= 0 || m_fileOffset >= size) {
            m_files.pop_front();
            m_fileOffset = 0;
            continue;
        }
        KCloudStorageClient* client = StorageClient();
        if (client == nullptr) {
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "UnsupportedCloudStorageType",
                                 {simba_wstring("no storage client")});
        }
        int64_t range = m_rangeSize;
        for (;;) {
            const int64_t end = (size - m_fileOffset <= range) ? size - 1 : m_fileOffset + range - 1;
            const bool isLast = end == size - 1;
            const int64_t consumed = client->Download(end, isLast, m_files, m_fileOffset, &target, m_log);
            if (consumed < 0 || consumed > end - m_fileOffset + 1) {
                throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KResultRangeInvalid");
            }
            m_fileOffset += consumed;
            if (isLast || m_fileOffset >= size) {
                // The range reached the end of the file: every byte of it has been read.
                m_files.pop_front();
                m_fileOffset = 0;
                break;
            }
            if (target.GetRowCount() > 0) break;
            if (consumed == 0) range *= 2;  // a row longer than the range: read a larger one
        }
        if (target.GetRowCount() > 0) return true;
    }
    return false;
}

void KResult::WaitForWorker() {
    const kelvane::QueryDeadlineScope::Deadline deadline = kelvane::QueryDeadlineScope::Current();
    if (deadline.seconds == 0) return;
    {
        std::unique_lock<std::mutex> lock(m_aheadMutex);
        if (m_aheadEnded.wait_until(lock, deadline.at, [this] { return m_aheadFinished; })) return;
    }
    m_abort.store(true);
    m_worker.join();
    // A worker that ended with its range just as the time ran out delivers it.
    if (!m_aheadError) return;
    m_aheadError = nullptr;
    if (m_ahead) m_ahead->ClearRows();
    throw kelvane::QueryDeadlineScope::Expired(deadline.seconds);
}

bool KResult::LoadChunk() {
    DropRows();
    if (!m_worker.joinable()) return LoadRange(*m_resultSet);
    WaitForWorker();
    if (m_worker.joinable()) m_worker.join();
    if (m_aheadError) {
        // The range is read again by the next call: the queue stands where the failed read began.
        std::exception_ptr error = m_aheadError;
        m_aheadError = nullptr;
        std::rethrow_exception(error);
    }
    // The worker's rows become the current ones; the used-up rows' buffer receives the next range.
    m_resultSet->SwapRows(*m_ahead);
    return m_aheadFound;
}

void KResult::StartAhead() {
    if (!m_downloadAhead || m_worker.joinable() || m_files.empty() || StorageClient() == nullptr) return;
    if (!m_ahead) {
        m_ahead = std::make_unique<kelvane::ResultSet>();
        const auto& names = m_resultSet->GetColumnNames();
        const auto& types = m_resultSet->GetColumnTypes();
        for (std::size_t i = 0; i < names.size(); ++i) m_ahead->AddColumn(names[i], types[i]);
    }
    m_ahead->SetDelimiter(m_resultSet->GetDelimiter());
    m_aheadFound = false;
    m_aheadError = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_aheadMutex);
        m_aheadFinished = false;
    }
    // A cancel that came after the last wait ended has nothing to end.
    m_abort.store(false);
    try {
        m_worker = std::thread([this] {
            kelvane::CancelScope scope(&m_abort);
            try {
                m_aheadFound = LoadRange(*m_ahead);
            } catch (...) {
                m_aheadError = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(m_aheadMutex);
            m_aheadFinished = true;
            m_aheadEnded.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the next range is read when it is needed.
        if (m_log) m_log->LogWarning(kNs, kCls, "StartAhead", "No thread to read ahead");
    }
}

void KResult::StopAhead() {
    if (!m_worker.joinable()) return;
    m_abort.store(true);
    m_worker.join();
    m_aheadError = nullptr;
    if (m_ahead) m_ahead->ClearRows();
    // The queue may stand past rows the worker read and nobody will use: nothing more is read.
    m_files.clear();
    m_fileOffset = 0;
    DropRows();
    m_ended = true;
}

bool KResult::LoadNextChunk() {
    const bool found = LoadChunk();
    if (found) StartAhead();
    return found;
}

namespace {

// A fetch that waits for a range: SQLCancel (through the statement's FetchCancel) sets the flag
// that the range's download watches, while the wait lasts.
class FetchWait {
public:
    FetchWait(FetchCancel* cancel, std::atomic<bool>* flag) : m_cancel(cancel) {
        if (m_cancel) m_cancel->Begin(flag);
    }
    ~FetchWait() {
        if (m_cancel) m_cancel->End();
    }
    FetchWait(const FetchWait&) = delete;
    FetchWait& operator=(const FetchWait&) = delete;

private:
    FetchCancel* m_cancel;
};

}  // namespace

bool KResult::EnsureRowAvailable() {
    if (m_next < m_resultSet->GetRowCount()) return true;
    // The queue is the worker's while it runs.
    if (!m_worker.joinable() && m_files.empty()) return false;
    // A cancel of an earlier wait is over (no worker runs while it could still be set).
    if (!m_worker.joinable()) m_abort.store(false);
    bool found;
    {
        FetchWait wait(m_fetchCancel.get(), &m_abort);
        // A download on this thread watches the same flag, unless a caller's scope is in force.
        std::unique_ptr<kelvane::CancelScope> scope;
        if (kelvane::CancelScope::Current() == nullptr) scope = std::make_unique<kelvane::CancelScope>(&m_abort);
        // A fetch has the query timeout of its own, unless it runs within an execution's.
        std::optional<kelvane::QueryDeadlineScope> deadline;
        if (m_queryTimeoutSec > 0 && kelvane::QueryDeadlineScope::Current().seconds == 0)
            deadline.emplace(kelvane::QueryDeadlineScope::FromNow(m_queryTimeoutSec));
        do {
            found = LoadChunk();
        } while (found && m_next >= m_resultSet->GetRowCount());
    }
    if (found) StartAhead();
    return found;
}

bool KResult::MoveToNextRow() {
    if (m_ended) return false;
    if (!EnsureRowAvailable()) {
        m_ended = true;
        m_hasCurrent = false;
        return false;
    }
    ++m_next;
    m_hasCurrent = true;
    ++m_rowCounter;
    return true;
}

void KResult::DoCloseCursor() {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "DoCloseCursor");
    StopAhead();
}

bool KResult::HasRowCount() {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "HasRowCount");
    return !m_fromStorage && !m_kinds.empty();
}

int64_t KResult::GetRowCount() {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "GetRowCount");
    // Rows of a storage result are read range by range: their number is not known. A statement
    // without columns reports no affected-row count either.
    if (m_fromStorage || m_kinds.empty()) return Simba::DSI::ROW_COUNT_UNKNOWN;
    return static_cast<int64_t>(m_resultSet->GetRowCount());
}

uint16_t KResult::CheckColumn(uint16_t column) const {
    if (column >= m_kinds.size()) {
        throw ErrorException(DIAG_INVALID_DESC_INDEX, KELVANE_COMPONENT_ID, "InvalidColumnNum", {simba_wstring(std::to_string(column + 1))});
    }
    return column;
}

bool KResult::RetrieveData(uint16_t column, SqlData* data, int64_t offset, int64_t maxSize) {
    CheckColumn(column);
    if (!m_hasCurrent || m_next == 0 || m_next > m_resultSet->GetRowCount()) {
        throw ErrorException(DIAG_INVALID_CURSOR_STATE, KELVANE_COMPONENT_ID, "KNoCurrentRow");
    }
    const kelvane::FieldRef f = m_resultSet->GetField(m_next - 1, column);
    const char* cell = m_resultSet->GetBuffer().data() + f.offset;
    std::size_t len = static_cast<std::size_t>(f.length);
    const TDWType kind = m_kinds[column];
    switch (kind) {
        case TDW_SQL_VARCHAR:
        case TDW_SQL_CHAR:
        case TDW_SQL_LONGVARCHAR:
            if (IsNullCharCell(cell, len)) {
                data->SetNull(true);
                return false;
            }
            return DSITypeUtilities::OutputVarCharStringData(cell, TrimTrailingBlanks(cell, len), data, offset,
                                                             maxSize);
        case TDW_SQL_WVARCHAR:
        case TDW_SQL_WCHAR:
        case TDW_SQL_WLONGVARCHAR: {
            if (IsNullCharCell(cell, len)) {
                data->SetNull(true);
                return false;
            }
            const simba_wstring wide = simba_wstring::FromUtf8(cell, TrimTrailingBlanks(cell, len));
            return DSITypeUtilities::OutputWVarCharStringData(wide, data, offset, maxSize);
        }
        case TDW_SQL_BINARY:
        case TDW_SQL_VARBINARY:
        case TDW_SQL_LONGVARBINARY:
            if (IsNullCharCell(cell, len)) {
                data->SetNull(true);
                return false;
            }
            return DSITypeUtilities::OutputVarBinaryData(cell, len, data, offset, maxSize);
        default:
            break;
    }
    const CellKind* ck = CellKindFor(kind);
    if (ck == nullptr) ThrowUnsupported(m_log, "Interface", kind);
    if (IsNullCell(cell, len)) {
        data->SetNull(true);
        return false;
    }
    ck->convert(cell, len, data->GetBuffer(), m_precision[column], m_scale[column]);
    data->SetNull(false);
    return false;
}

void KResult::AllocateBulkColumnBuffer(BulkBuffer& buffer, std::size_t rows, const CellKind* kind) {
    buffer.converter = kind;
    if (buffer.storage && buffer.kind == kind->kind && buffer.capacity >= rows) return;
    // New storage when it is too small or holds values of another type (the column was re-bound).
    const std::size_t count = std::max<std::size_t>(rows, 1);
    buffer.storage.reset(new unsigned char[count * kind->elementSize]);
    kind->construct(buffer.storage.get(), count);
    buffer.capacity = count;
    buffer.kind = kind->kind;
}

void KResult::InitializeBulkFetch(std::size_t rows, const std::vector<IBulkProcessor*>& processors) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "InitializeBulkFetch");
    m_bulkBuffers.resize(processors.size());
    for (std::size_t j = 0; j < processors.size(); ++j) {
        BulkBuffer& b = m_bulkBuffers[j];
        b.column = CheckColumn(processors[j]->GetColumnNumber());
        if (b.cells.size() < rows) b.cells.resize(rows);
        const TDWType kind = m_kinds[b.column];
        if (IsNarrowCharKind(kind) || IsBinaryType(kind)) {
            b.converter = nullptr;
            b.kind = kind;
            continue;
        }
        const CellKind* ck = CellKindFor(kind);
        if (ck == nullptr) ThrowUnsupported(m_log, "Intialize Bulk Fetch", kind);
        b.text = processors[j]->TakesText();
        if (b.text) {
            // The processor parses each text straight into the application's buffer.
            b.converter = ck;
            b.kind = kind;
            continue;
        }
        AllocateBulkColumnBuffer(b, rows, ck);
    }
}

int64_t KResult::BulkFetch(uint64_t rowsWanted, const std::vector<IBulkProcessor*>& processors) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "BulkFetch");
    if (m_ended || rowsWanted == 0) return 0;
    if (!EnsureRowAvailable()) {
        m_ended = true;
        m_hasCurrent = false;
        return 0;
    }
    const std::size_t start = m_next;
    std::size_t n = std::min<std::size_t>(rowsWanted, m_resultSet->GetRowCount() - start);
    InitializeBulkFetch(n, processors);

    const char* buf = m_resultSet->GetBuffer().data();
    const std::size_t ncols = m_resultSet->GetColumnCount();
    const kelvane::FieldRef* row = m_resultSet->GetRow(start);
    std::size_t filled = 0;
    try {
        for (; filled < n; ++filled, row += ncols) {
            for (BulkBuffer& b : m_bulkBuffers) {
                const kelvane::FieldRef f = row[b.column];
                const char* cell = buf + f.offset;
                const std::size_t len = static_cast<std::size_t>(f.length);
                BulkCell& out = b.cells[filled];
                if (b.converter == nullptr) {
                    if (IsNullCharCell(cell, len)) {
                        out = BulkCell{cell, BULK_NULL_LENGTH};
                    } else if (IsBinaryType(b.kind)) {
                        out = BulkCell{cell, static_cast<int64_t>(len)};
                    } else {
                        out = BulkCell{cell, static_cast<int64_t>(TrimTrailingBlanks(cell, len))};
                    }
                    continue;
                }
                if (IsNullCell(cell, len)) {
                    out = BulkCell{nullptr, BULK_NULL_LENGTH};
                    continue;
                }
                if (b.text) {
                    out = BulkCell{cell, static_cast<int64_t>(len)};
                    continue;
                }
                unsigned char* value = b.storage.get() + filled * b.converter->elementSize;
                b.converter->convert(cell, len, value, m_precision[b.column], m_scale[b.column]);
                out = BulkCell{value, static_cast<int64_t>(b.converter->elementSize)};
            }
        }
    } catch (...) {
        // The rows before the failing one are delivered; the next call starts at the failing row
        // and reports its error.
        if (filled == 0) throw;
    }
    n = filled;
    for (std::size_t j = 0; j < processors.size(); ++j) {
        const BulkBuffer& b = m_bulkBuffers[j];
        Simba::DSI::BulkColumnBlock block;
        block.rowCount = static_cast<int64_t>(n);
        block.cells = b.cells.data();
        int64_t converted = 0;
        if (b.text) {
            block.form = Simba::DSI::BULK_FORM_TEXT_CELLS;
            block.parse = b.converter->convert;
            block.precision = m_precision[b.column];
            block.scale = m_scale[b.column];
            block.rowsConverted = &converted;
        }
        try {
            processors[j]->Process(block);
        } catch (...) {
            // A text that is not a value of its column: the rows before it are delivered (the
            // columns after this one are converted for them only); the next call starts at the
            // failing row and reports its error.
            if (!b.text || converted <= 0 || static_cast<std::size_t>(converted) >= n) throw;
            n = static_cast<std::size_t>(converted);
        }
    }
    m_next = start + n;
    m_hasCurrent = true;
    m_rowCounter += n;
    return static_cast<int64_t>(n);
}

}  // namespace KelvaneODBC
