// The result of one command as the kit reads it: the column list built from the result schema, the
// current row's cells converted on demand, bulk fetch of whole column blocks, and the queue of result
// files that a storage client registered, read one byte range at a time as the rows are used up.
//
// Download ahead: while the application reads the rows of one range, a worker thread reads the
// next range of the result files into a second result set; the fetch that uses up the current rows
// waits for the worker and takes its rows over. One range is read ahead at most, so memory stays
// bounded by two ranges (each at most kDefaultRangeSize bytes of text, with its rows as (offset,
// length) references into it); bulk storage is allocated once per bound column and reused.
//
// A failure of the worker is reported by the fetch that would have used its range; the range is
// then read again by the next fetch, so no row is lost or read twice. With a query timeout, a fetch
// that reads or waits for a range ends with HYT00 when the timeout runs out (the worker is stopped
// and its range read again by the next fetch). SQLCancel reaches a fetch
// that waits for a range through FetchCancel. Closing the cursor and destroying the result stop and
// join the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DataEngine/KCellConversion.h"
#include "base/ILogger.h"
#include "dsi/DSIResultSetColumns.h"
#include "dsi/DSISimpleResultSet.h"
#include "kelvane/InlineRows.h"
#include "kelvane/KCloudStorageClient.h"
#include "kelvane/ResultSet.h"
#include "types/TDWType.h"

namespace kelvane {
class Interface;
}

namespace KelvaneODBC {

// SQLCancel of a fetch that waits for a range of a stored result. A statement's executor shares one
// with its results: a fetch registers the flag its download watches while it waits, and a cancel
// sets the registered flag. A cancel while no fetch waits changes nothing. Safe from any thread.
class FetchCancel {
public:
    void Cancel() {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_waiting) m_waiting->store(true);
    }
    void Begin(std::atomic<bool>* flag) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiting = flag;
    }
    void End() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiting = nullptr;
    }

private:
    std::mutex m_lock;
    std::atomic<bool>* m_waiting = nullptr;
};

class KResult : public Simba::DSI::DSISimpleResultSet {
public:
    // Largest byte range read from a result file in one request (40 MiB): the range in use and the
    // one read ahead, each with its field references, stay within about 200 MiB.
    static constexpr int64_t kDefaultRangeSize = 0x2800000;
    static constexpr uint64_t kDefaultMaxCharSize = 100000;

    // Takes ownership of resultSet. Unless deferColumns, the column list is built at once from the
    // result set's columns; otherwise InitializeColumns builds it once the schema is known.
    KResult(std::unique_ptr<kelvane::ResultSet> resultSet, Simba::Support::ILogger* log, bool odbc3,
            kelvane::Interface* interface, bool deferColumns);
    ~KResult() override;

    // Builds the column list from the result set's columns; does nothing once built.
    void InitializeColumns();

    // Result files registered by a storage client, read front first.
    void AddFile(const std::string& location, int64_t size);
    void AddFiles(const kelvane::ResultFileQueue& files);
    // Fields of the registered files are separated by 0x01.
    void SetDelimiter();
    // A whole inline result text; returns the bytes the result set consumed. The text is taken over.
    // rowsSent: -1 for a whole result; for a text the service cut short, the number of rows it says
    // it sent (or -1 when it did not say): an unterminated last line beyond them is part of a cut
    // row and is left out.
    int64_t AddRows(std::string& text, int64_t rowsSent = kWholeText) { return AddRows(text, 0, text.size(), rowsSent); }
    // The same for a result text at [offset, offset + length) of buffer (the rows inside a reply
    // parsed in place): the buffer is taken over whole and the rows are split where they lie.
    int64_t AddRows(std::string& buffer, size_t offset, size_t length, int64_t rowsSent);
    static constexpr int64_t kWholeText = -2;
    // A whole inline result still escaped where it lies in a reply body: split and unescaped in one
    // pass, the body taken over, when the text allows (see ResultSet::AddJsonRows); true then.
    // Otherwise nothing is added, the text is unescaped where it lies and plainText names it in
    // body, for the plain rules of AddRows; false.
    bool AddInlineRows(std::string& body, const kelvane::InlineRows& rows, std::string_view& plainText);
    // Reads the next byte range of the front result file into the result set (or takes over the
    // range read ahead), then starts reading the range after it on the worker. Returns false when
    // no file is left. A range that holds no complete row while bytes of the file remain is read
    // again larger, so no row is ever lost or cut.
    bool LoadNextChunk();
    // Whether further ranges are read ahead on a worker thread (on by default).
    void SetDownloadAhead(bool on) { m_downloadAhead = on; }
    // The statement's cancel of waiting fetches.
    void SetFetchCancel(std::shared_ptr<FetchCancel> cancel) { m_fetchCancel = std::move(cancel); }
    // The query timeout of each fetch that reads stored rows (seconds, 0: none).
    void SetQueryTimeout(uint64_t seconds) { m_queryTimeoutSec = seconds; }

    // The inline rows were cut short by the service and nothing better was available: the
    // execution reports a warning.
    void SetTruncated(bool truncated) { m_truncated = truncated; }
    bool IsTruncated() const { return m_truncated; }
    // A whole inline result whose last line has no line end: it is kept as a row, but the text may
    // have been cut on its way, and the execution reports a warning.
    bool EndsUnterminated() const { return m_unterminated; }

    kelvane::ResultSet* GetResultSet() { return m_resultSet.get(); }
    kelvane::ResultFileQueue& GetFiles() { return m_files; }
    // The storage client that reads the registered files (the connection's, unless set here).
    void SetStorageClient(KCloudStorageClient* client) { m_storageClient = client; }
    void SetRangeSizeForTests(int64_t size) { m_rangeSize = size; }
    // Zero-based kit type code of each column.
    const std::vector<Simba::Support::TDWType>& GetColumnKinds() const { return m_kinds; }

    // IResult
    Simba::DSI::IColumns* GetSelectColumns() override { return &m_columns; }
    bool HasRowCount() override;
    int64_t GetRowCount() override;
    bool RetrieveData(uint16_t column, Simba::Support::SqlData* data, int64_t offset, int64_t maxSize) override;
    bool IsBulkFetchSupported() override { return true; }
    int64_t BulkFetch(uint64_t rowsWanted, const std::vector<Simba::DSI::IBulkProcessor*>& processors) override;

protected:
    bool MoveToNextRow() override;
    void DoCloseCursor() override;

private:
    struct BulkBuffer {
        std::vector<Simba::DSI::BulkCell> cells;
        std::unique_ptr<unsigned char[]> storage;  // capacity values of 'kind'
        std::size_t capacity = 0;
        Simba::Support::TDWType kind = Simba::Support::TDW_SQL_UNKNOWN;
        uint16_t column = 0;
        const CellKind* converter = nullptr;  // null for character-like columns
        bool text = false;  // typed column handed over in the text form (converter->convert parses)
    };

    // Clears the current rows and the position in them.
    void DropRows();
    // Makes sure the row at m_next exists, loading further ranges; false at the end of the result.
    bool EnsureRowAvailable();
    // Reads the next range into target (rows cleared first), advancing the file queue; false when
    // no file is left. Runs on the worker for the range read ahead.
    bool LoadRange(kelvane::ResultSet& target);
    // The next range: the worker's (waited for) or one read here. Does not start the worker.
    bool LoadChunk();
    // Waits for the worker to end, at most until the thread's query deadline: then the worker is
    // stopped, its range left for the next read, and the query timeout thrown.
    void WaitForWorker();
    // Starts the worker on the range after the current one, when files remain.
    void StartAhead();
    // Ends the worker at once and drops what it read; the result reads no further ranges.
    void StopAhead();
    void InitializeBulkFetch(std::size_t rows, const std::vector<Simba::DSI::IBulkProcessor*>& processors);
    void AllocateBulkColumnBuffer(BulkBuffer& buffer, std::size_t rows, const CellKind* kind);
    KCloudStorageClient* StorageClient();
    uint16_t CheckColumn(uint16_t column) const;

    kelvane::Interface* m_interface;
    Simba::Support::ILogger* m_log;
    std::unique_ptr<kelvane::ResultSet> m_resultSet;
    Simba::DSI::DSIResultSetColumns m_columns;
    std::vector<Simba::Support::TDWType> m_kinds;
    std::vector<int16_t> m_precision;  // DECIMAL precision; interval leading precision
    std::vector<int16_t> m_scale;      // DECIMAL scale; interval fractional precision
    bool m_columnsBuilt = false;
    std::vector<BulkBuffer> m_bulkBuffers;
    kelvane::ResultFileQueue m_files;
    KCloudStorageClient* m_storageClient = nullptr;
    int64_t m_fileOffset = 0;
    int64_t m_rangeSize = kDefaultRangeSize;
    bool m_odbc3;
    bool m_fromStorage = false;

    // The range read ahead. The worker alone touches m_ahead, m_files, m_fileOffset, m_aheadFound
    // and m_aheadError while it runs; the fetching thread reads them after joining it.
    bool m_downloadAhead = true;
    std::unique_ptr<kelvane::ResultSet> m_ahead;
    std::thread m_worker;
    bool m_aheadFound = false;
    std::exception_ptr m_aheadError;
    std::mutex m_aheadMutex;
    std::condition_variable m_aheadEnded;
    bool m_aheadFinished = false;  // under m_aheadMutex
    uint64_t m_queryTimeoutSec = 0;
    // Watched by the worker's transfers and by downloads of a fetch: set by a cancel of the
    // waiting fetch, and by StopAhead.
    std::atomic<bool> m_abort{false};
    std::shared_ptr<FetchCancel> m_fetchCancel;
    bool m_truncated = false;
    bool m_unterminated = false;

    // Position: m_next is the index of the next row to read in the result set's current rows; the
    // current row is m_next - 1 and exists only when m_hasCurrent.
    std::size_t m_next = 0;
    bool m_hasCurrent = false;
    bool m_ended = false;
    uint64_t m_rowCounter = 0;
};

}  // namespace KelvaneODBC
