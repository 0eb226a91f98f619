// The result of one command as the kit reads it: the column list built from the result schema, the
// current row's cells converted on demand, bulk fetch of whole column blocks, and the queue of result
// files that a storage client registered, read in byte ranges as the rows are used up.
//
// Parallel ranges: the result files are cut into ranges of a fixed size, taken in order. Up to
// "RangesInFlight" ranges (a driver-wide setting, 4 by default) are read at once, each on a
// kept-alive connection of the storage client, and split into rows where they were read. Worker
// threads do both, twice as many as ranges in flight: a worker that has read a range goes on with
// the next request at once and leaves the split to another worker (or to the fetching thread), so
// a connection is never idle while rows are split, which counts when many small files are read
// one request after another. The fetching thread takes the ranges in file order: a row cut by a range boundary is
// joined from the end of one range and the start of the next (a copy of that row only), so every
// row is delivered once and in order. Memory stays bounded by the ranges in flight, each at most
// the range size (smaller when more are in flight), with their rows as (offset, length) references:
// ranges of small files wait for the fetching thread within the same number of bytes, several to a
// full range, so the workers go on with the next files meanwhile.
//
// A failed range is reported by the fetch that needs its rows; the range is then read again by the
// next fetch, so no row is lost or read twice. With a query timeout, a fetch that waits for a range
// ends with HYT00 when the timeout runs out (the workers' transfers stop, and their ranges are read
// again by the next fetch). SQLCancel reaches a fetch that waits for a range through FetchCancel (or
// the statement's cancel scope): every worker's transfer stops, and the ranges they read are read
// again by the next fetch. A transfer sees its abort only when it next looks at its flag (libcurl
// looks now and then, not at once), so an abort flag is never cleared: the next fetch starts with a
// fresh one, and the transfers of the fetch that ended still see theirs and end, which puts their
// ranges back to be read again. Closing the cursor and destroying the result stop and join the
// workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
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
    // Byte range read from a result file in one request with one range in flight (40 MiB): the range
    // in use and the one read ahead, each with its field references, stay within about 200 MiB.
    static constexpr int64_t kDefaultRangeSize = 0x2800000;
    // With more ranges in flight each is smaller, so that together they stay within about 32 MiB of
    // text; never below 4 MiB, where the round trip of each request would begin to count.
    static constexpr int64_t kParallelRangeBudget = 0x2000000;
    static constexpr int64_t kMinRangeSize = 0x400000;
    // Ranges read at once unless the driver-wide "RangesInFlight" says otherwise (1 to 16).
    static constexpr int kDefaultRangesInFlight = 4;
    static constexpr int kMaxRangesInFlight = 16;
    // Longest row read from a result file (100 MiB): a longer one fails with an error naming it.
    static constexpr int64_t kMaxRowBytes = 0x6400000;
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
    // Reads the rows of the next ranges of the result files into the result set, starting the
    // workers that read further ranges. Returns false when no file is left. A row that runs over
    // several ranges is joined from them, so no row is ever lost or cut.
    bool LoadNextChunk();
    // Whether ranges are read on worker threads (on by default); off reads one range at a time on
    // the fetching thread.
    void SetDownloadAhead(bool on) { m_downloadAhead = on; }
    // Ranges in flight at once (tests; the driver reads the "RangesInFlight" setting).
    void SetRangesInFlightForTests(int ranges) { m_inFlight = ranges; }
    // The driver-wide "RangesInFlight" setting (1 to 16; anything else gives the default).
    static int RangesInFlightSetting();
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
    void SetRangeSizeForTests(int64_t size) {
        m_rangeSize = size;
        m_rangeSizeForTests = true;
    }
    // Worker threads that read ranges now (tests).
    std::size_t WorkerCountForTests() const { return m_workers.size(); }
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

    // One byte range of a result file, read and split into rows by a worker (or by the fetching
    // thread when there is none). The text holds, in order: the end of a row begun in an earlier
    // range ([0, headEnd)), the complete rows, and the start of a row that ends in a later range
    // ([tailStart, size)).
    struct Range {
        // Pending: to be read; Running: its request is in flight; Read: its text is in raw, to be
        // split; Splitting: being split; Done: split (or its text is all head); Failed: error set.
        enum class State { Pending, Running, Read, Splitting, Done, Failed };
        kelvane::ResultFile file;
        int64_t offset = 0;
        int64_t end = 0;  // inclusive
        State state = State::Pending;
        std::exception_ptr error;
        std::shared_ptr<std::atomic<bool>> abort;  // the flag its worker's transfer watches
        kelvane::ResultSet rows;   // the complete rows; its buffer holds the text once split
        std::string raw;           // the text when no row was split from it
        bool split = false;        // whether the text is rows' buffer
        std::size_t headEnd = 0;
        std::size_t tailStart = 0;
        bool headTaken = false;    // the fetching thread has joined the head to its row
        bool Last() const { return end == file.size - 1; }
        const std::string& Text() const { return split ? rows.GetBuffer() : raw; }
    };

    // Clears the current rows and the position in them.
    void DropRows();
    // Makes sure the row at m_next exists, loading further ranges; false at the end of the result.
    bool EnsureRowAvailable();
    // The next rows: of the front range, or the row joined across ranges. False when no file is left.
    bool LoadChunk();
    // Adds ranges of the front files to the window up to the ranges in flight. Under m_lock.
    void PlanRanges();
    // Waits until the front range is read (reads it here when no worker runs). Throws the cancel of
    // a waiting fetch. Under m_lock (held by lock).
    void WaitForRange(Range& range, std::unique_lock<std::mutex>& lock);
    // Reads a range taken by this thread into its raw text; returns the failure, if any.
    std::exception_ptr DownloadRange(Range& range);
    // Splits the text of a range that was read into its head, rows and tail; returns the failure.
    std::exception_ptr SplitRange(Range& range);
    // Splits a range that was read on this thread (taken from the Read state). Under m_lock (held by
    // lock, released while splitting).
    void SplitHere(Range& range, std::unique_lock<std::mutex>& lock);
    // The range a worker should take next: a pending one while fewer than the ranges in flight are
    // being read, else one read and waiting for its split; null when there is none. Under m_lock.
    Range* NextWork();
    // Records what a read of the range ended with. Under m_lock.
    void FinishRange(Range& range, std::exception_ptr error);
    // Drops the front range of the window, keeping its memory for the next one (planned at once
    // when the window is left empty) while ranges remain to be planned. Under m_lock.
    void PopRange();
    void StartWorkers();
    void WorkerLoop();
    // Ends every worker at once and drops what they read; the result reads no further ranges.
    void StopAhead();
    [[noreturn]] void ThrowRowTooLong(const Range& range, int64_t size) const;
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
    bool m_rangeSizeForTests = false;
    bool m_odbc3;
    bool m_fromStorage = false;

    // The ranges in flight, in file order. m_lock guards the window, the states of its ranges, the
    // plan (m_files, m_fileOffset) and the flags below; a worker alone touches the other members of
    // a range while it is Running, the fetching thread alone m_carry.
    bool m_downloadAhead = true;
    int m_inFlight = 0;  // 0: the setting
    std::mutex m_lock;
    std::condition_variable m_changed;  // a range finished, or the workers may go on
    std::deque<std::unique_ptr<Range>> m_window;
    std::vector<std::unique_ptr<Range>> m_spare;
    std::vector<std::thread> m_workers;
    int m_downloading = 0;  // ranges whose requests are in flight
    bool m_workersStarted = false;
    bool m_stop = false;
    std::string m_carry;  // the start of a row that goes on in the next range
    int64_t m_carryOffset = 0;  // where that row starts in its file
    uint64_t m_queryTimeoutSec = 0;
    // The abort flag of the current fetch, watched by the transfers sent under it (the workers'
    // and the fetch's own): set by a cancel of the waiting fetch, by its query timeout and by
    // StopAhead, and never cleared. A fetch that finds it set replaces it with a fresh one (only the
    // fetching thread does, under m_lock); the transfers it stopped keep the old one.
    std::shared_ptr<std::atomic<bool>> m_abort = std::make_shared<std::atomic<bool>>(false);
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
