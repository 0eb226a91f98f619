#include "kelvane/ResultSet.h"

#include <cstring>

#include "core/ErrorException.h"

namespace kelvane {

namespace {
const char* const kNs = "kelvane";
const char* const kCls = "ResultSet";

size_t CountFields(const char* begin, const char* end, char delimiter) {
    size_t n = 1;
    while (const void* d = std::memchr(begin, delimiter, static_cast<size_t>(end - begin))) {
        ++n;
        begin = static_cast<const char*>(d) + 1;
    }
    return n;
}
}  // namespace

void ResultSet::AddColumn(const std::string& name, const std::string& typeText) {
    m_columnNames.push_back(name);
    m_columnTypes.push_back(typeText);
}

void ResultSet::ClearRows() {
    m_fields.clear();  // keeps its capacity for the next piece
    m_rowCount = 0;
}

int64_t ResultSet::AddRows(std::string& text, bool final, Simba::Support::ILogger* logger) {
    if (text.empty()) {
        if (logger && logger->IsEnabled(Simba::Support::LOG_DEBUG))
            logger->LogDebug(kNs, kCls, "AddRows", "No rows to add.");
        return 0;
    }
    const size_t columns = m_columnNames.size();
    const char* const base = text.data();
    const size_t length = text.size();
    const char delimiter = m_delimiter;
    const size_t rowsBefore = m_rowCount;
    const size_t fieldsBefore = m_fields.size();

    size_t pos = 0;
    size_t consumed = 0;
    size_t line = 0;
    while (pos < length) {
        const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', length - pos));
        if (!nl && !final) break;  // incomplete last line: the next piece starts with it again
        ++line;
        const size_t lineEnd = nl ? static_cast<size_t>(nl - base) : length;
        size_t contentEnd = lineEnd;
        if (nl && lineEnd > 0 && base[lineEnd - 1] == '\r') --contentEnd;

        if (columns > 0) {
            const size_t rowStart = m_fields.size();
            size_t start = pos;
            size_t fields = 0;
            bool tooMany = false;
            // Fields are short: a plain scan beats a memchr call per field.
            for (size_t j = pos; j < contentEnd; ++j) {
                if (base[j] != delimiter) continue;
                if (fields + 1 == columns) {
                    tooMany = true;
                    break;
                }
                m_fields.push_back(FieldRef{static_cast<int64_t>(start), static_cast<int64_t>(j - start)});
                ++fields;
                start = j + 1;
            }
            if (!tooMany) {
                m_fields.push_back(FieldRef{static_cast<int64_t>(start), static_cast<int64_t>(contentEnd - start)});
                ++fields;
            }
            if (tooMany || fields != columns) {
                const size_t found = tooMany ? CountFields(base + pos, base + contentEnd, delimiter) : fields;
                if (nl) {
                    // A row that does not fit the columns would shift or lose cells: refuse the piece.
                    m_fields.resize(fieldsBefore);
                    m_rowCount = rowsBefore;
                    if (logger && logger->IsEnabled(Simba::Support::LOG_ERROR))
                        logger->LogError(kNs, kCls, "AddRows", "Row %zu has %zu fields, expected %zu", line, found,
                                         columns);
                    throw ErrorException(63, 101, "KResultFieldCount",
                                         {simba_wstring(std::to_string(line)), simba_wstring(std::to_string(found)),
                                          simba_wstring(std::to_string(columns))});
                }
                // The unterminated end of a final piece is kept only when it is a whole row.
                m_fields.resize(rowStart);
                if (logger && logger->IsEnabled(Simba::Support::LOG_WARNING))
                    logger->LogWarning(kNs, kCls, "AddRows",
                                       "Dropped an unterminated last line with %zu fields, expected %zu", found,
                                       columns);
            } else {
                ++m_rowCount;
            }
        }
        if (!nl) break;
        pos = lineEnd + 1;
        consumed = pos;
    }

    const bool endsWithLf = base[length - 1] == '\n';
    const int64_t result = (!final && !endsWithLf) ? static_cast<int64_t>(consumed) : static_cast<int64_t>(length);
    m_buffer.swap(text);
    if (logger && logger->IsEnabled(Simba::Support::LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "AddRows", "Added %u rows.", static_cast<unsigned>(m_rowCount - rowsBefore));
    return result;
}

}  // namespace kelvane
