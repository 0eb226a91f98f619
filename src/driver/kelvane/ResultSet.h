// One statement's result columns and the most recent piece of result text, split into rows and
// fields without copying: each field is an (offset, length) reference into the text buffer.
//
// Result text: rows end with '\n' (a '\r' right before it belongs to the line end); fields are
// separated by one delimiter byte ('\t', or 0x01 for folder results and inline text containing
// 0x01); no quoting or escaping; "\N" is NULL.
//
// The field references are stored flat, row after row, column-count entries per row, in one array
// sized from the piece's line count before splitting and reused by the next piece. A reference is
// 8 bytes (32-bit offset and length), so a piece holds less than 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ILogger.h"

namespace kelvane {

struct FieldRef {
    uint32_t offset;
    uint32_t length;
};

class ResultSet {
public:
    // The most text one piece can hold: field offsets and lengths are 32 bits.
    static constexpr size_t kMaxTextBytes = 0xFFFFFFFEu;

    ResultSet() = default;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    void AddColumn(const std::string& name, const std::string& typeText);

    // Splits text into rows and appends them. The text is taken over: it becomes the buffer and the
    // caller's string receives the previous buffer. Returns the number of leading bytes that formed
    // rows; with final false an unterminated last line is not consumed (the next piece starts with
    // it again). With final true an unterminated last line is a row like any other. A line whose
    // field count differs from the column count, the unterminated last one included, throws
    // "KResultFieldCount" (HY000); nothing of that piece is kept. Without columns the text yields no
    // rows. An empty text returns 0 and keeps buffer and rows.
    //
    // Rows appended by earlier calls point into the previous buffer: callers clear the rows
    // (ClearRows) before handing over a new piece.
    int64_t AddRows(std::string& text, bool final, Simba::Support::ILogger* logger) {
        return AddRows(text, 0, text.size(), final, logger);
    }
    // The same for the rows text that lies at [offset, offset + length) of buffer, such as the
    // unescaped rows inside a reply parsed in place: the whole buffer is taken over (no copy of the
    // rows) and the return value counts bytes from offset. An empty range keeps buffer and rows.
    int64_t AddRows(std::string& buffer, size_t offset, size_t length, bool final, Simba::Support::ILogger* logger);
    // The rows of the escaped content of a JSON string at [begin, end) of buffer, which
    // FindInlineRows accepted (escapes: its escape count), split and unescaped in one pass: fields
    // are separated by the escape "\t" and lines by "\n", and only a field that holds another
    // escape is rewritten, in place. Returns true with the rows added and the buffer taken over,
    // like AddRows with final true. Returns false, buffer unchanged and no rows added, for what the
    // plain split must decide: no columns, rows already held, a delimiter other than '\t', an
    // empty text, a line of another field count, a single column ending with an empty line, or a
    // last field ending like the service's note on rows it cut (".</font>"). The caller then
    // unescapes the text (UnescapeJson) and calls AddRows.
    bool AddJsonRows(std::string& buffer, size_t begin, size_t end, size_t escapes, Simba::Support::ILogger* logger);
    void ClearRows();
    // Clears the rows and hands over the (emptied) text buffer with its capacity, so that the next
    // piece is read into the memory of the previous one instead of beside it.
    std::string TakeBuffer() {
        std::string buffer;
        buffer.swap(m_buffer);
        buffer.clear();
        m_rowCount = 0;
        return buffer;
    }
    // Exchanges text, rows and field references with another result set of the same columns and
    // delimiter (the piece read ahead becomes the current one without a copy).
    void SwapRows(ResultSet& other) {
        m_buffer.swap(other.m_buffer);
        m_fields.swap(other.m_fields);
        std::swap(m_fieldCapacity, other.m_fieldCapacity);
        std::swap(m_rowCount, other.m_rowCount);
    }

    size_t GetColumnCount() const { return m_columnNames.size(); }
    size_t GetRowCount() const { return m_rowCount; }
    const std::vector<std::string>& GetColumnNames() const { return m_columnNames; }
    const std::vector<std::string>& GetColumnTypes() const { return m_columnTypes; }

    // Field references of one row: GetColumnCount() entries. Rows are contiguous, so row r + 1
    // starts right after row r (bulk fetch can walk them with one pointer).
    const FieldRef* GetRow(size_t row) const { return m_fields.get() + row * m_columnNames.size(); }
    FieldRef GetField(size_t row, size_t column) const { return GetRow(row)[column]; }
    // The field's bytes in the buffer; valid until the next AddRows.
    std::string_view GetFieldText(size_t row, size_t column) const {
        FieldRef f = GetField(row, column);
        return std::string_view(m_buffer.data() + f.offset, static_cast<size_t>(f.length));
    }
    const std::string& GetBuffer() const { return m_buffer; }

    char GetDelimiter() const { return m_delimiter; }
    void SetDelimiter(char delimiter) { m_delimiter = delimiter; }

private:
    // Room for needed references, keeping those of the rows held.
    void ReserveFields(size_t needed);

    std::vector<std::string> m_columnNames;
    std::vector<std::string> m_columnTypes;
    std::string m_buffer;
    // m_rowCount * column count entries in use; not initialised beyond them.
    std::unique_ptr<FieldRef[]> m_fields;
    size_t m_fieldCapacity = 0;
    size_t m_rowCount = 0;
    char m_delimiter = '\t';

};

}  // namespace kelvane
