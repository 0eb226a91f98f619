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
#include "common/KConstants.h"
#include "common/MessageText.h"
#include "common/ReadDriverRegistryValue.h"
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

int KResult::RangesInFlightSetting() {
    const std::string text = ReadDriverRegistryValue(DRIVER_KEY_RANGES_IN_FLIGHT, "").GetAsUTF8();
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultRangesInFlight;
    const int n = std::stoi(text);
    return n >= 1 && n <= kMaxRangesInFlight ? n : kDefaultRangesInFlight;
}

void KResult::ThrowRowTooLong(const Range& range, int64_t size) const {
    // A location names an object as the store listed it, whatever bytes that name holds.
    const std::string location = kelvane::EscapeControlBytes(range.file.location);
    if (m_log) m_log->LogError(kNs, kCls, "LoadChunk", "A row of %s is longer than %lld bytes", location.c_str(),
                               static_cast<long long>(kMaxRowBytes));
    throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KResultRowTooLong",
                         {simba_wstring(std::to_string(m_carryOffset)), simba_wstring(location),
                          simba_wstring(std::to_string(size)), simba_wstring(std::to_string(kMaxRowBytes))});
}

void KResult::PlanRanges() {
    // The window holds at most as many bytes as the ranges in flight at their full size. Ranges of
    // small files take less of it: more of them wait in the window, so a worker goes on with the
    // next file while the rows of an earlier one are still on their way.
    const std::size_t inFlight = m_workers.empty() ? 1 : static_cast<std::size_t>(m_inFlight);
    const std::size_t slots = m_workers.empty() ? 1 : 4 * inFlight;
    const int64_t budget = static_cast<int64_t>(inFlight) * m_rangeSize;
    int64_t bytes = 0;
    for (const auto& r : m_window) bytes += r->end - r->offset + 1;
    while (m_window.size() < slots && !m_files.empty()) {
        const kelvane::ResultFile& file = m_files.front();
        if (file.size <= 0 || m_fileOffset >= file.size) {
            m_files.pop_front();
            m_fileOffset = 0;
            continue;
        }
        const int64_t length = std::min(file.size - m_fileOffset, m_rangeSize);
        if (!m_window.empty() && bytes + length > budget) break;
        bytes += length;
        std::unique_ptr<Range> range;
        if (m_spare.empty()) {
            range = std::make_unique<Range>();
            const auto& names = m_resultSet->GetColumnNames();
            const auto& types = m_resultSet->GetColumnTypes();
            for (std::size_t i = 0; i < names.size(); ++i) range->rows.AddColumn(names[i], types[i]);
        } else {
            range = std::move(m_spare.back());
            m_spare.pop_back();
        }
        range->rows.SetDelimiter(m_resultSet->GetDelimiter());
        range->file = file;
        range->offset = m_fileOffset;
        range->end = std::min(file.size, m_fileOffset + m_rangeSize) - 1;
        range->state = Range::State::Pending;
        range->error = nullptr;
        range->headTaken = false;
        m_fileOffset = range->end + 1;
        if (m_fileOffset >= file.size) {
            m_files.pop_front();
            m_fileOffset = 0;
        }
        m_window.push_back(std::move(range));
    }
    m_changed.notify_all();
}

void KResult::PopRange() {
    std::unique_ptr<Range> range = std::move(m_window.front());
    m_window.pop_front();
    if (m_files.empty()) {
        // Every range is planned: none needs this memory again. It goes back at once, so a result
        // read to its end holds no more than the rows in use.
        m_spare.clear();
        return;
    }
    range->state = Range::State::Pending;
    m_spare.push_back(std::move(range));
    // A window left empty (one range in flight) gets the next range at once, so a worker reads it
    // while the rows just taken are used instead of after they run out. A window with ranges left
    // keeps the workers busy and is filled up when the rows run out, holding no more than before.
    if (m_window.empty()) PlanRanges();
}

std::exception_ptr KResult::DownloadRange(Range& range) {
    try {
        KCloudStorageClient* client = StorageClient();
        if (client == nullptr) {
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "UnsupportedCloudStorageType",
                                 {simba_wstring("no storage client")});
        }
        // The larger of the memories of this range's last text receives the new one.
        std::string text = range.rows.TakeBuffer();
        if (text.capacity() < range.raw.capacity()) text.swap(range.raw);
        std::string().swap(range.raw);
        range.split = false;
        client->ReadRange(range.file, range.offset, range.end, text, m_log);
        if (static_cast<int64_t>(text.size()) != range.end - range.offset + 1) {
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KResultRangeInvalid");
        }
        range.raw.swap(text);
        return nullptr;
    } catch (...) {
        range.rows.ClearRows();
        return std::current_exception();
    }
}

std::exception_ptr KResult::SplitRange(Range& range) {
    try {
        std::string& text = range.raw;
        const std::size_t size = text.size();
        // A range from the start of its file begins with a row; any other with the rest of the row
        // the range before it cut.
        std::size_t head = 0;
        if (range.offset > 0) {
            const void* lf = std::memchr(text.data(), '\n', size);
            head = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : size;
        }
        range.headEnd = head;
        range.tailStart = size;
        if (head < size) {
            // The rows are split where the text lies (the text becomes the rows' buffer); the
            // range's last row is complete only at the end of its file.
            const int64_t consumed = range.rows.AddRows(text, head, size - head, range.Last(), m_log);
            range.split = true;
            range.tailStart = head + static_cast<std::size_t>(consumed);
        }
        return nullptr;
    } catch (...) {
        range.rows.ClearRows();
        return std::current_exception();
    }
}

namespace {

bool IsCancel(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ErrorException& e) {
        return e.GetStateCode() == DIAG_OPERATION_CANCELED;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void ThrowCancelled() {
    throw kelvane::TransferError(kelvane::TransferFailure::Cancelled, DIAG_OPERATION_CANCELED, "KRequestCancelled");
}

}  // namespace

void KResult::FinishRange(Range& range, std::exception_ptr error) {
    if (!error) {
        range.state = Range::State::Done;
    } else if (m_stop || (IsCancel(error) && range.abort && range.abort->load())) {
        // Stopped by the abort of a fetch: read again by the next one.
        range.state = Range::State::Pending;
    } else {
        range.state = Range::State::Failed;
        range.error = error;
    }
    range.abort.reset();
    m_changed.notify_all();
}

void KResult::SplitHere(Range& range, std::unique_lock<std::mutex>& lock) {
    range.state = Range::State::Splitting;
    lock.unlock();
    std::exception_ptr error = SplitRange(range);
    lock.lock();
    FinishRange(range, error);
}

KResult::Range* KResult::NextWork() {
    // Requests first, so that every connection goes on reading while ranges already read are split.
    if (!m_abort->load() && m_downloading < m_inFlight) {
        for (auto& r : m_window) {
            if (r->state == Range::State::Pending) return r.get();
        }
    }
    for (auto& r : m_window) {
        if (r->state == Range::State::Read) return r.get();
    }
    return nullptr;
}

void KResult::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        Range* range = nullptr;
        m_changed.wait(lock, [&] {
            if (m_stop) return true;
            range = NextWork();
            return range != nullptr;
        });
        if (m_stop) return;
        if (range->state == Range::State::Read) {
            SplitHere(*range, lock);
            continue;
        }
        range->state = Range::State::Running;
        // The transfer watches the flag of the fetch it was sent under, which stays set once that
        // fetch is aborted, whenever the transfer next looks at it.
        range->abort = m_abort;
        ++m_downloading;
        lock.unlock();
        std::exception_ptr error;
        {
            kelvane::CancelScope scope(range->abort.get());
            error = DownloadRange(*range);
        }
        lock.lock();
        --m_downloading;
        if (error) {
            FinishRange(*range, error);
        } else {
            // Split by whichever thread is free first; this one takes the next request.
            range->state = Range::State::Read;
            m_changed.notify_all();
        }
    }
}

void KResult::StartWorkers() {
    if (m_workersStarted) return;
    m_workersStarted = true;
    if (m_inFlight <= 0) m_inFlight = RangesInFlightSetting();
    m_inFlight = std::min(std::max(m_inFlight, 1), kMaxRangesInFlight);
    if (!m_rangeSizeForTests) {
        m_rangeSize = m_inFlight == 1 ? kDefaultRangeSize
                                      : std::max(kMinRangeSize, std::min(kDefaultRangeSize, kParallelRangeBudget / m_inFlight));
    }
    if (!m_downloadAhead || StorageClient() == nullptr) return;
    // No more threads than the result has ranges.
    int64_t ranges = 0;
    for (const auto& file : m_files) {
        if (file.size > 0) ranges += (file.size + m_rangeSize - 1) / m_rangeSize;
        if (ranges > m_inFlight) break;
    }
    // Twice as many threads as requests in flight, so that ranges are split while the next requests
    // are on their way; when every range is in flight at once, nothing waits for a split.
    const int downloads = static_cast<int>(std::min<int64_t>(m_inFlight, ranges));
    const int threads = ranges > downloads ? 2 * downloads : downloads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_inFlight = downloads;
    }
    for (int i = 0; i < threads; ++i) {
        try {
            m_workers.emplace_back([this] { WorkerLoop(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked: the ranges are read by those there are (or here).
            if (m_log) m_log->LogWarning(kNs, kCls, "StartWorkers", "No thread to read ranges");
            break;
        }
    }
    // The workers read the number of requests in flight under the lock.
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_workers.empty()) m_inFlight = std::min(downloads, static_cast<int>(m_workers.size()));
}

void KResult::WaitForRange(Range& range, std::unique_lock<std::mutex>& lock) {
    const std::atomic<bool>* caller = kelvane::CancelScope::Current();
    const kelvane::QueryDeadlineScope::Deadline deadline = kelvane::QueryDeadlineScope::Current();
    std::atomic<bool>& abort = *m_abort;
    for (;;) {
        // A range that ended just as the time ran out is delivered.
        if (range.state == Range::State::Done || range.state == Range::State::Failed) return;
        if (abort.load() || (caller != nullptr && caller != &abort && caller->load())) {
            // Every worker's transfer ends now; what they read is read again by the next fetch.
            abort.store(true);
            ThrowCancelled();
        }
        if (deadline.seconds > 0 && std::chrono::steady_clock::now() >= deadline.at) {
            // The query timeout ran out: the workers' transfers end the same way.
            abort.store(true);
            throw kelvane::QueryDeadlineScope::Expired(deadline.seconds);
        }
        if (m_workers.empty() && range.state == Range::State::Pending) {
            range.state = Range::State::Running;
            lock.unlock();
            std::exception_ptr error = DownloadRange(range);
            lock.lock();
            if (error && IsCancel(error)) {
                range.state = Range::State::Pending;
                std::rethrow_exception(error);
            }
            if (error) {
                FinishRange(range, error);
            } else {
                SplitHere(range, lock);
            }
            continue;
        }
        // The rows this fetch waits for are read: split them here rather than wait for a worker.
        if (range.state == Range::State::Read) {
            SplitHere(range, lock);
            continue;
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

bool KResult::LoadChunk() {
    DropRows();
    if (!m_files.empty()) StartWorkers();
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_stop) return false;
        PlanRanges();
        if (m_window.empty()) return false;
        Range& range = *m_window.front();
        WaitForRange(range, lock);
        if (range.state == Range::State::Failed) {
            // Reported by this fetch; the range is read again by the next one.
            std::exception_ptr error = range.error;
            range.error = nullptr;
            range.state = Range::State::Pending;
            m_changed.notify_all();
            std::rethrow_exception(error);
        }
        const std::string& text = range.Text();
        const bool wholeHead = range.headEnd == text.size();
        // A range from the start of its file has no head (and nothing is carried into it).
        if (!range.headTaken && range.headEnd > 0) {
            if (m_carry.empty()) m_carryOffset = range.offset;
            const int64_t joined = static_cast<int64_t>(m_carry.size() + range.headEnd);
            const bool rowEnds = range.headEnd > 0 && text[range.headEnd - 1] == '\n';
            if (!rowEnds && !(wholeHead && range.Last())) {
                // No line end in this range: the row goes on in the next one.
                if (joined > kMaxRowBytes) ThrowRowTooLong(range, joined);
                m_carry.append(text, 0, range.headEnd);
                PopRange();
                continue;
            }
            if (joined > kMaxRowBytes) ThrowRowTooLong(range, joined);
            if (joined > 0) {
                // The row cut by the range boundary, joined: a copy of that row only, made in the
                // memory of the rows used up. The result set takes the text over and hands back
                // its own, so that memory goes on to the next range instead of being freed (and a
                // range's worth of fresh pages faulted in for every boundary).
                std::string row = m_resultSet->TakeBuffer();
                row.reserve(static_cast<std::size_t>(joined));
                row.append(m_carry).append(text, 0, range.headEnd);
                m_resultSet->AddRows(row, wholeHead && range.Last(), m_log);
                m_carry.clear();
            }
            range.headTaken = true;
            if (wholeHead) PopRange();
            if (m_resultSet->GetRowCount() > 0) return true;
            continue;
        }
        // The complete rows of the range become the current ones; the start of a row it cut waits
        // for the next range.
        m_carry.assign(text, range.tailStart, std::string::npos);
        m_carryOffset = range.offset + static_cast<int64_t>(range.tailStart);
        if (range.split) m_resultSet->SwapRows(range.rows);
        PopRange();
        if (m_resultSet->GetRowCount() > 0) return true;
    }
}

void KResult::StopAhead() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_abort->store(true);
        m_changed.notify_all();
    }
    for (auto& worker : m_workers) worker.join();
    m_workers.clear();
    // Nothing more is read.
    m_window.clear();
    m_spare.clear();
    m_files.clear();
    m_fileOffset = 0;
    m_carry.clear();
    m_carry.shrink_to_fit();
    DropRows();
    m_ended = true;
}

bool KResult::LoadNextChunk() { return LoadChunk(); }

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
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop || (m_files.empty() && m_window.empty())) return false;
        // An earlier fetch was aborted: this one has a flag of its own, and the workers go on with
        // the ranges it stopped. The old flag stays set for the transfers that still watch it:
        // each ends when it next looks, and its range is then read again.
        if (m_abort->load()) {
            m_abort = std::make_shared<std::atomic<bool>>(false);
            m_changed.notify_all();
        }
    }
    bool found;
    {
        FetchWait wait(m_fetchCancel.get(), m_abort.get());
        // A range read on this thread watches the same flag, unless a caller's scope is in force.
        std::unique_ptr<kelvane::CancelScope> scope;
        if (kelvane::CancelScope::Current() == nullptr) scope = std::make_unique<kelvane::CancelScope>(m_abort.get());
        // A fetch has the query timeout of its own, unless it runs within an execution's.
        std::optional<kelvane::QueryDeadlineScope> deadline;
        if (m_queryTimeoutSec > 0 && kelvane::QueryDeadlineScope::Current().seconds == 0)
            deadline.emplace(kelvane::QueryDeadlineScope::FromNow(m_queryTimeoutSec));
        do {
            found = LoadChunk();
        } while (found && m_next >= m_resultSet->GetRowCount());
    }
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
