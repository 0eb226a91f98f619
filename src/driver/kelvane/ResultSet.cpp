#include "kelvane/ResultSet.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ErrorException.h"
#include "common/HugePages.h"
#include "kelvane/InlineRows.h"
#include "types/TextScan.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {
const char* const kNs = "kelvane";
const char* const kCls = "ResultSet";

size_t CountByte(const char* begin, const char* end, char byte) {
    size_t n = 0;
    const char* p = begin;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(byte);
    const __m128i zero = _mm_setzero_si128();
    // Byte counters (a match subtracts -1) summed every 255 loads, before any can overflow.
    while (end - p >= 16) {
        __m128i counts = zero;
        for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, needle));
        }
        const __m128i sums = _mm_sad_epu8(counts, zero);
        n += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; p < end; ++p) n += *p == byte;
    return n;
}

size_t CountFields(const char* begin, const char* end, char delimiter) { return CountByte(begin, end, delimiter) + 1; }

[[noreturn]] void ThrowFieldCount(const char* base, size_t lineStart, size_t contentEnd, char delimiter, size_t columns,
                                  Simba::Support::ILogger* logger) {
    const size_t line = CountByte(base, base + lineStart, '\n') + 1;
    const size_t found = CountFields(base + lineStart, base + contentEnd, delimiter);
    if (logger && logger->IsEnabled(Simba::Support::LOG_ERROR))
        logger->LogError(kNs, kCls, "AddRows", "Row %zu has %zu fields, expected %zu", line, found, columns);
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KResultFieldCount",
                         {simba_wstring(std::to_string(line)), simba_wstring(std::to_string(found)),
                          simba_wstring(std::to_string(columns))});
}

// One pass over the text: the positions of field and line separators drive the field references.
// In plain text the separators are the delimiter byte and '\n'; in the escaped content of a JSON
// string (Json) they are the escapes "\t" and "\n", two bytes each, and a field holding any other
// escape is noted in dirty, to be unescaped in place once the whole text is known to fit.
// State that outlives one call of the loop body lives here.
template <bool Json>
struct Splitter {
    static constexpr size_t kWidth = Json ? 2 : 1;  // bytes of a separator

    const char* base;
    char delimiter;
    size_t columns;
    FieldRef* out;        // the current row's first reference
    FieldRef* first = nullptr;                // the first reference of the piece (Json)
    std::vector<size_t>* dirty = nullptr;     // indexes of references to unescape (Json)
    bool fieldDirty = false;                  // the current field holds an escape (Json)
    size_t lineStart = 0;
    size_t fieldStart = 0;
    size_t field = 0;     // fields of the current line ended so far
    bool tooMany = false;
    size_t rows = 0;
    size_t lastLineEnd = 0;  // bytes up to and including the last line end seen
    bool bad = false;        // a line with the wrong field count ended at badEnd
    size_t badStart = 0, badEnd = 0;

    inline void CloseField(size_t end) {
        out[field] = FieldRef{static_cast<uint32_t>(fieldStart), static_cast<uint32_t>(end - fieldStart)};
        if (Json && fieldDirty) {
            dirty->push_back(static_cast<size_t>(out - first) + field);
            fieldDirty = false;
        }
    }

    inline void Delimiter(size_t pos) {
        if (field + 1 == columns) {
            tooMany = true;
            return;
        }
        if (tooMany) return;
        CloseField(pos);
        ++field;
        fieldStart = pos + kWidth;
    }

    // Ends the line whose content ends at contentEnd. False when its field count is wrong.
    inline bool EndLine(size_t contentEnd) {
        if (tooMany || field + 1 != columns) {
            bad = true;
            badStart = lineStart;
            badEnd = contentEnd;
            return false;
        }
        CloseField(contentEnd);
        out += columns;
        ++rows;
        return true;
    }

    // The line separator at pos; the line's content ends at contentEnd (before a carriage return).
    inline bool LineEnd(size_t pos, size_t contentEnd) {
        if (!EndLine(contentEnd)) return false;
        lastLineEnd = pos + kWidth;
        lineStart = fieldStart = pos + kWidth;
        field = 0;
        tooMany = false;
        return true;
    }

    inline bool LineFeed(size_t pos) {
        return LineEnd(pos, pos > lineStart && base[pos - 1] == '\r' ? pos - 1 : pos);
    }

    // Splits base[lineStart, length); stops at the first line with the wrong field count.
    void Run(size_t length) {
        size_t i = lineStart;
#if defined(__SSE2__)
        const __m128i vd = _mm_set1_epi8(delimiter);
        const __m128i vn = _mm_set1_epi8('\n');
        for (; i + 16 <= length; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vd), _mm_cmpeq_epi8(v, vn))));
            while (mask != 0) {
                const size_t pos = i + static_cast<size_t>(__builtin_ctz(mask));
                mask &= mask - 1;
                if (base[pos] == '\n') {
                    if (!LineFeed(pos)) return;
                } else {
                    Delimiter(pos);
                }
            }
        }
#endif
        for (; i < length; ++i) {
            if (base[i] == '\n') {
                if (!LineFeed(i)) return;
            } else if (base[i] == delimiter) {
                Delimiter(i);
            }
        }
    }

    // Splits the escaped content base[lineStart, length), whose escapes are all complete.
    void RunEscaped(size_t length) {
        size_t i = lineStart;
        size_t next = lineStart;  // backslashes before it lie inside an escape already read
        size_t crEnd = 0;         // the end of the last "\r" escape
        // One escape at pos; false when the line it ends has the wrong field count.
        auto escape = [&](size_t pos) __attribute__((always_inline)) {
            const char e = base[pos + 1];
            next = pos + 2;
            if (e == 't') {
                Delimiter(pos);
            } else if (e == 'n') {
                return LineEnd(pos, crEnd == pos && pos >= lineStart + 2 ? pos - 2 : pos);
            } else {
                fieldDirty = true;
                if (e == 'u') next = pos + 6;
                else if (e == 'r') crEnd = next;
            }
            return true;
        };
#if defined(__SSE2__)
        const __m128i vb = _mm_set1_epi8('\\');
        for (; i + 16 <= length; i += 16) {
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), vb)));
            while (mask != 0) {
                const size_t pos = i + static_cast<size_t>(__builtin_ctz(mask));
                mask &= mask - 1;
                if (pos >= next && !escape(pos)) return;
            }
        }
#endif
        for (; i < length; ++i) {
            if (base[i] == '\\' && i >= next && !escape(i)) return;
        }
    }
};

}  // namespace

void ResultSet::AddColumn(const std::string& name, const std::string& typeText) {
    m_columnNames.push_back(name);
    m_columnTypes.push_back(typeText);
}

void ResultSet::ClearRows() {
    m_rowCount = 0;  // the reference array is kept for the next piece
}

void ResultSet::ReserveFields(size_t needed) {
    if (needed <= m_fieldCapacity) return;
    const size_t kept = m_rowCount * m_columnNames.size();
    // Without rows to keep, the old array goes before the new one is allocated; the slack spares a
    // new array for the next piece of about the same size.
    if (kept == 0) {
        m_fields.reset();
        m_fieldCapacity = 0;
    }
    const size_t capacity = kept == 0 ? needed + needed / 16 : needed;
    std::unique_ptr<FieldRef[]> grown(new FieldRef[capacity]);
    AdviseHugePages(grown.get(), capacity * sizeof(FieldRef));
    if (kept > 0) std::memcpy(grown.get(), m_fields.get(), kept * sizeof(FieldRef));
    m_fields = std::move(grown);
    m_fieldCapacity = capacity;
}

bool ResultSet::AddJsonRows(std::string& buffer, size_t begin, size_t end, size_t escapes,
                            Simba::Support::ILogger* logger) {
    const size_t columns = m_columnNames.size();
    if (columns == 0 || m_rowCount != 0 || m_delimiter != '\t' || begin >= end || end > buffer.size() ||
        end > kMaxTextBytes) {
        return false;
    }
    // Every row before the last one ends after columns separators, each an escape: the rows can
    // never need more references than that.
    ReserveFields(escapes + columns);
    char* const base = &buffer[0];
    std::vector<size_t> dirty;
    Splitter<true> s{base, '\t', columns, m_fields.get()};
    s.first = m_fields.get();
    s.dirty = &dirty;
    s.lineStart = s.fieldStart = s.lastLineEnd = begin;
    s.RunEscaped(end);
    if (!s.bad && s.lineStart < end) s.EndLine(end);
    // What the plain split handles apart goes that way: a line of another field count (its
    // diagnostic names the line), and a single column whose last line is empty (an empty last
    // line is not a row there).
    if (s.bad || s.rows == 0) return false;
    const FieldRef last = m_fields[s.rows * columns - 1];
    if (columns == 1 && last.length == 0 && s.lastLineEnd == end) return false;
    // Rows the service cut short end with its note, which the caller looks for in the plain text:
    // a last field ending like the note's line goes that way.
    const std::string_view noteLine(kCutRowsNoteEnd, sizeof(kCutRowsNoteEnd) - 2);  // without its '\n'
    if (last.length >= noteLine.size()) {
        std::string tail(last.length, '\0');
        tail.resize(UnescapeJson(base + last.offset, last.length, &tail[0]));
        if (Simba::Support::TextScan::EndsWith(tail, noteLine)) return false;
    }
    for (size_t index : dirty) {
        FieldRef& f = m_fields[index];
        f.length = static_cast<uint32_t>(UnescapeJson(base + f.offset, f.length, base + f.offset));
    }
    m_rowCount = s.rows;
    m_buffer.swap(buffer);
    if (logger && logger->IsEnabled(Simba::Support::LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "AddRows", "Added %u rows.", static_cast<unsigned>(m_rowCount));
    return true;
}

int64_t ResultSet::AddRows(std::string& text, size_t offset, size_t length, bool final,
                           Simba::Support::ILogger* logger) {
    if (length == 0) {
        if (logger && logger->IsEnabled(Simba::Support::LOG_DEBUG))
            logger->LogDebug(kNs, kCls, "AddRows", "No rows to add.");
        return 0;
    }
    const size_t columns = m_columnNames.size();
    if (offset > text.size() || length > text.size() - offset) {
        throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KResultRangeInvalid");
    }
    // Field references are absolute offsets into the buffer; the range is split in place.
    const char* const base = text.data();
    const size_t begin = offset;
    const size_t end = offset + length;
    if (end > kMaxTextBytes) {
        throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KResultRangeInvalid");
    }
    const bool endsWithLf = base[end - 1] == '\n';
    const size_t rowsBefore = m_rowCount;

    size_t consumed = length;
    if (columns == 0) {
        if (!final && !endsWithLf) {
            const void* last = memrchr(base + begin, '\n', length);
            consumed = last ? static_cast<size_t>(static_cast<const char*>(last) - (base + begin)) + 1 : 0;
        }
    } else {
        // Room for every line of the piece, counted first, so the split never reallocates.
        const size_t lines = CountByte(base + begin, base + end, '\n') + (endsWithLf ? 0 : 1);
        ReserveFields((rowsBefore + lines) * columns);
        Splitter<false> s{base, m_delimiter, columns, m_fields.get() + rowsBefore * columns};
        s.lineStart = s.fieldStart = s.lastLineEnd = begin;
        s.Run(end);
        if (!s.bad && s.lineStart < end) {
            // The unterminated end of the piece.
            if (!final) {
                consumed = s.lastLineEnd - begin;
            } else {
                s.EndLine(end);
            }
        }
        if (s.bad) {
            // A row that does not fit the columns would shift or lose cells: refuse the piece.
            m_rowCount = rowsBefore;
            ThrowFieldCount(base + begin, s.badStart - begin, s.badEnd - begin, m_delimiter, columns, logger);
        }
        m_rowCount = rowsBefore + s.rows;
    }
    m_buffer.swap(text);
    if (logger && logger->IsEnabled(Simba::Support::LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "AddRows", "Added %u rows.", static_cast<unsigned>(m_rowCount - rowsBefore));
    return static_cast<int64_t>(consumed);
}

}  // namespace kelvane
