// One statement's result columns and the most recent piece of result text, split into rows and
// fields without copying: each field is an (offset, length) reference into the text buffer.
//
// Result text: rows end with '\n' (a '\r' right before it belongs to the line end); fields are
// separated by one delimiter byte ('\t', or 0x01 for folder results and inline text containing
// 0x01); no quoting or escaping; "\N" is NULL.
//
// The field references are stored flat, row after row, column-count entries per row, so a large
// piece of short fields costs one growing array, not an allocation per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ILogger.h"

namespace kelvane {

struct FieldRef {
    int64_t offset;
    int64_t length;
};

class ResultSet {
public:
    ResultSet() = default;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    void AddColumn(const std::string& name, const std::string& typeText);

    // Splits text into rows and appends them. The text is taken over: it becomes the buffer and the
    // caller's string receives the previous buffer. Returns the number of leading bytes that formed
    // rows; with final false an unterminated last line is not consumed (the next piece starts with
    // it again). With final true an unterminated last line is a row when its field count matches
    // and is dropped otherwise. A line ended by '\n' whose field count differs from the column count
    // throws "KResultFieldCount" (HY000); nothing of that piece is kept. Without columns the text
    // yields no rows. An empty text returns 0 and keeps buffer and rows.
    //
    // Rows appended by earlier calls point into the previous buffer: callers clear the rows
    // (ClearRows) before handing over a new piece.
    int64_t AddRows(std::string& text, bool final, Simba::Support::ILogger* logger);
    void ClearRows();

    size_t GetColumnCount() const { return m_columnNames.size(); }
    size_t GetRowCount() const { return m_rowCount; }
    const std::vector<std::string>& GetColumnNames() const { return m_columnNames; }
    const std::vector<std::string>& GetColumnTypes() const { return m_columnTypes; }

    // Field references of one row: GetColumnCount() entries. Rows are contiguous, so row r + 1
    // starts right after row r (bulk fetch can walk them with one pointer).
    const FieldRef* GetRow(size_t row) const { return m_fields.data() + row * m_columnNames.size(); }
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
    std::vector<std::string> m_columnNames;
    std::vector<std::string> m_columnTypes;
    std::string m_buffer;
    std::vector<FieldRef> m_fields;  // m_rowCount * column count entries
    size_t m_rowCount = 0;
    char m_delimiter = '\t';
};

}  // namespace kelvane
