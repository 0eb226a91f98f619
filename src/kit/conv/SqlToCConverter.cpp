/*
 * Turns one stored SQL value, or a block of rows, into the C type and buffer an ODBC application
 * has bound. The SQL type and the C type are each reduced to a small class number, and the pair
 * picks a template instance from a table built out of those numbers. Registry wraps the permitted
 * pairs in ColumnConverter objects, which FindColumnConverter hands out once ResolveCType has
 * normalised the C type. Inside an instance, character and binary output can resume at an offset,
 * numbers pass through Num, and intervals through total months or seconds. Cell holds the rules of
 * a pair; the block functions repeat it per row.
 */
#include "conv/SqlToCConverter.h"

#include <array>
#include <cstdio>
#include <vector>
#include <new>
#include <type_traits>
#include <string>
#include <utility>

#include "conv/ConvValues.h"
#include "base/TextCodec.h"
#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace Support {

using namespace ConvValues;

namespace {

// ---- classes of sources and targets ------------------------------------------------------------

enum Src : int {
    // The order carries meaning: IsIntS and IsNumS test ranges of these numbers, so sI8 to sU64
    // must stay contiguous and the floating and decimal classes must follow directly, up to sDec.
    // The numbers are also the first index of the Entries() table.
    sNarrow, sWide, sBinary, sBit, sI8, sU8, sI16, sU16, sI32, sU32, sI64, sU64, sF32, sF64, sDec,
    sDate, sTime, sTs, sYM, sDS, sGuid, kSrcCount
};
enum Dst : int {
    // Same rule as for Src: dI8 to dU64 are the integers and dI8 to dNumeric the numbers besides
    // dBit. The numbers are the second index of the Entries() table.
    dChar, dWChar, dBinary, dBit, dI8, dU8, dI16, dU16, dI32, dU32, dI64, dU64, dF32, dF64, dNumeric,
    dDate, dTime, dTs, dYM, dDS, dGuid, kDstCount
};

// Returns -1 for a type with no source class, and Registry then creates no converter for it. The
// character, binary and interval groups are tested by predicate first because several SQL types
// share one class; the exact kind reaches Cell separately as a TDWType.
int SrcOf(TDWType t) {
    if (IsNarrowCharacterType(t)) return sNarrow;
    if (IsWideCharacterType(t)) return sWide;
    if (IsBinaryType(t)) return sBinary;
    if (IsYearMonthIntervalType(t)) return sYM;
    if (IsDaySecondIntervalType(t)) return sDS;
    switch (t) {
        case TDW_SQL_BIT: return sBit;
        case TDW_SQL_STINYINT: return sI8;
        case TDW_SQL_UTINYINT: return sU8;
        case TDW_SQL_SSMALLINT: return sI16;
        case TDW_SQL_USMALLINT: return sU16;
        case TDW_SQL_SINTEGER: return sI32;
        case TDW_SQL_UINTEGER: return sU32;
        case TDW_SQL_SBIGINT: return sI64;
        case TDW_SQL_UBIGINT: return sU64;
        case TDW_SQL_REAL: return sF32;
        // FLOAT shares the 64-bit class with DOUBLE; REAL is the one that is loaded as a 4-byte
        // float.
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: return sF64;
        case TDW_SQL_DECIMAL:
        case TDW_SQL_NUMERIC: return sDec;
        case TDW_SQL_TYPE_DATE: return sDate;
        case TDW_SQL_TYPE_TIME: return sTime;
        case TDW_SQL_TYPE_TIMESTAMP: return sTs;
        case TDW_SQL_GUID: return sGuid;
        default: return -1;
    }
}

// Expects a C type that ResolveCType has already normalised. Older names such as SQL_C_LONG or
// SQL_C_DATE, and SQL_C_DEFAULT, give -1 here, and ResolveCType in turn uses that -1 to recognise
// an unknown type.
int DstOf(int16_t c) {
    switch (c) {
        case SQL_C_CHAR: return dChar;
        case SQL_C_WCHAR: return dWChar;
        case SQL_C_BINARY: return dBinary;
        case SQL_C_BIT: return dBit;
        case SQL_C_STINYINT: return dI8;
        case SQL_C_UTINYINT: return dU8;
        case SQL_C_SSHORT: return dI16;
        case SQL_C_USHORT: return dU16;
        case SQL_C_SLONG: return dI32;
        case SQL_C_ULONG: return dU32;
        case SQL_C_SBIGINT: return dI64;
        case SQL_C_UBIGINT: return dU64;
        case SQL_C_FLOAT: return dF32;
        case SQL_C_DOUBLE: return dF64;
        case SQL_C_NUMERIC: return dNumeric;
        case SQL_C_TYPE_DATE: return dDate;
        case SQL_C_TYPE_TIME: return dTime;
        case SQL_C_TYPE_TIMESTAMP: return dTs;
        // All interval types of a family share one class, so the class alone does not say which
        // fields to fill. That is why cType is passed along down to MonthsToStruct and
        // SecondsToStruct.
        case SQL_C_INTERVAL_YEAR:
        case SQL_C_INTERVAL_MONTH:
        case SQL_C_INTERVAL_YEAR_TO_MONTH: return dYM;
        case SQL_C_INTERVAL_DAY:
        case SQL_C_INTERVAL_HOUR:
        case SQL_C_INTERVAL_MINUTE:
        case SQL_C_INTERVAL_SECOND:
        case SQL_C_INTERVAL_DAY_TO_HOUR:
        case SQL_C_INTERVAL_DAY_TO_MINUTE:
        case SQL_C_INTERVAL_DAY_TO_SECOND:
        case SQL_C_INTERVAL_HOUR_TO_MINUTE:
        case SQL_C_INTERVAL_HOUR_TO_SECOND:
        case SQL_C_INTERVAL_MINUTE_TO_SECOND: return dDS;
        case SQL_C_GUID: return dGuid;
        default: return -1;
    }
}

// These range tests are constexpr so that the templates below can branch on them with if
// constexpr.
constexpr bool IsIntS(int s) { return s >= sI8 && s <= sU64; }
constexpr bool IsNumS(int s) { return s == sBit || (s >= sI8 && s <= sDec); }
constexpr bool IsIntD(int d) { return d >= dI8 && d <= dU64; }
constexpr bool IsNumD(int d) { return d == dBit || (d >= dI8 && d <= dNumeric); }
constexpr bool IsTextD(int d) { return d == dChar || d == dWChar; }

// Which class pairs ODBC converts at all (finer checks by kind are in Allowed()).
constexpr bool ClassAllowed(int s, int d) {
    // Text may go to every target class; whether a given text really fits the target is decided at
    // run time by parsing it, with InvalidCharValue as the answer when it does not.
    if (s == sNarrow || s == sWide) return true;
    if (s == sBinary) return IsTextD(d) || d == dBinary;
    // Bit and floating sources stop at numbers, while the exact numbers in the next line may also
    // become intervals.
    if (s == sBit || s == sF32 || s == sF64) return IsTextD(d) || d == dBinary || IsNumD(d);
    if (IsIntS(s) || s == sDec) return IsTextD(d) || d == dBinary || IsNumD(d) || d == dYM || d == dDS;
    if (s == sDate) return IsTextD(d) || d == dBinary || d == dDate || d == dTs;
    if (s == sTime) return IsTextD(d) || d == dBinary || d == dTime || d == dTs;
    if (s == sTs) return IsTextD(d) || d == dBinary || d == dDate || d == dTime || d == dTs;
    // Intervals reach integers and SQL_C_NUMERIC but not bit, floating or binary targets, and the
    // two interval families do not convert into each other.
    if (s == sYM) return IsTextD(d) || d == dYM || IsIntD(d) || d == dNumeric;
    if (s == sDS) return IsTextD(d) || d == dDS || IsIntD(d) || d == dNumeric;
    if (s == sGuid) return IsTextD(d) || d == dBinary || d == dGuid;
    return false;
}

// Takes an SQL interval type code or a C interval type alike, because ODBC defines
// SQL_C_INTERVAL_YEAR and its siblings as the same values as the SQL codes. Allowed() calls it
// both ways.
bool IsSingleFieldInterval(int code) {
    return code == SQL_INTERVAL_YEAR || code == SQL_INTERVAL_MONTH || code == SQL_INTERVAL_DAY ||
           code == SQL_INTERVAL_HOUR || code == SQL_INTERVAL_MINUTE || code == SQL_INTERVAL_SECOND;
}

// Adds to ClassAllowed the checks that need the exact type. For example, an INTEGER may go to
// SQL_C_INTERVAL_DAY but not to SQL_C_INTERVAL_DAY_TO_SECOND, although both targets are class dDS.
bool Allowed(TDWType source, int16_t cType) {
    const int s = SrcOf(source);
    const int d = DstOf(cType);
    if (s < 0 || d < 0 || !ClassAllowed(s, d)) return false;
    // Exact numbers reach only single-field intervals, and only single-field intervals reach numbers.
    if ((IsIntS(s) || s == sDec) && (d == dYM || d == dDS)) return IsSingleFieldInterval(cType);
    // In this direction the source decides: a DAY interval can be read as an integer, a DAY TO
    // HOUR interval cannot. IntervalNum relies on this, as it handles just the single-field kinds.
    if ((s == sYM || s == sDS) && (IsIntD(d) || d == dNumeric)) {
        return IsSingleFieldInterval(SqlTypeMetadataFactory::SqlTypeForTDWType(source));
    }
    return true;
}

// ---- output of lengths ---------------------------------------------------------------------------

inline ConvStatus PutNull(const CellTarget& t) {
    // A NULL can be reported through the indicator alone, so a missing one is an error and not a
    // silent success. The data buffer is left as it was.
    if (t.indicator == nullptr) return ConvStatus::IndicatorRequired;
    *t.indicator = SQL_NULL_DATA;
    return ConvStatus::Ok;
}

// Many applications bind one variable as both length and indicator, in which case the pointers are
// equal and the length must survive. Only a separate indicator is set to 0, to say that the value
// is not NULL.
inline void PutLength(const CellTarget& t, int64_t length) {
    if (t.octetLength) *t.octetLength = static_cast<SQLLEN>(length);
    if (t.indicator && t.indicator != t.octetLength) *t.indicator = 0;
}

// Builds the result for a fixed-size target. On an error status the application's length and
// indicator stay untouched, but r.length still carries the size; a warning such as
// FractionTruncated counts as success and writes them.
inline CellResult Fixed(const CellTarget& t, ConvStatus st, std::size_t size) {
    CellResult r;
    r.status = st;
    r.length = static_cast<int64_t>(size);
    if (!IsConvError(st)) PutLength(t, r.length);
    return r;
}

// Copies with memcpy because a bound address need not be aligned for T, for instance in row-wise
// binding. A null data pointer is accepted and means that only the length is wanted. T must have
// exactly the layout the application expects, since its raw bytes are what arrives.
template <class T>
inline void Store(const CellTarget& t, const T& v) {
    if (t.data) std::memcpy(t.data, &v, sizeof(T));
}

// ---- character and binary output in parts -------------------------------------------------------

// Collects output bytes: skips the first 'skip' bytes (returned by earlier parts), writes what fits
// and counts everything after the skip. Wide output is written in whole 2-byte units.
class Sink {
public:
    // A negative skip counts as 0. The constructor writes nothing, so a caller may still give up
    // after creating the sink and leave the buffer unchanged, as EmitAscii does.
    Sink(void* out, SQLLEN bufferLength, bool wide, int64_t skip)
        : m_out(static_cast<unsigned char*>(out)), m_wide(wide), m_skip(skip < 0 ? 0 : skip) {
        if (m_out == nullptr || bufferLength <= 0) {
            m_cap = 0;
        } else if (wide) {
            // Room for the 2-byte terminator is taken off after rounding down to whole units: a
            // bufferLength of 7 gives 3 * 2 - 2 = 4 bytes, which is two characters, with the
            // terminator in bytes 4 and 5.
            m_cap = bufferLength >= 2 ? static_cast<std::size_t>(bufferLength / 2) * 2 - 2 : 0;
        } else {
            // One byte is kept for the terminator, so a buffer of 10 takes 9 bytes of text.
            m_cap = static_cast<std::size_t>(bufferLength) - 1;
        }
        m_bufferLength = bufferLength;
    }

    // In bytes and without the terminator, also for wide output; EmitAscii halves it to get
    // characters.
    std::size_t Capacity() const { return m_cap; }

    // Takes a unit that must not be split, n bytes long. It is written whole or not at all, but
    // m_pos advances in either case so that Finish knows the full length.
    inline void Unit(const unsigned char* b, std::size_t n) {
        // Units before m_skip were delivered by an earlier part and are merely counted.
        if (m_pos >= m_skip) {
            if (!m_full && m_written + n <= m_cap) {
                std::memcpy(m_out + m_written, b, n);
                m_written += n;
            } else {
                // Once a unit has not fitted, nothing after it may be written, even if it is
                // smaller. Otherwise the output would have a gap and the next offset would be
                // wrong.
                m_full = true;
            }
        }
        m_pos += static_cast<int64_t>(n);
    }
    inline void Byte(unsigned char b) { Unit(&b, 1); }
    inline void WideUnit(char16_t u) {
        unsigned char b[2];
        std::memcpy(b, &u, 2);
        Unit(b, 2);
    }
    // A run of bytes copied as they are (n even for wide output).
    void Bulk(const unsigned char* b, std::size_t n) {
        // Does for a run what Unit does for one unit, with a single memcpy. With m_pos 0, m_skip 5
        // and n 8, start is 5 and 3 bytes are available; a run that ends at or before m_skip only
        // moves m_pos.
        const int64_t end = m_pos + static_cast<int64_t>(n);
        if (end > m_skip) {
            const std::size_t start = m_pos >= m_skip ? 0 : static_cast<std::size_t>(m_skip - m_pos);
            std::size_t avail = n - start;
            std::size_t room = m_full ? 0 : m_cap - m_written;
            std::size_t k = avail < room ? avail : room;
            // An odd count would cut a 2-byte unit in half, so the low bit is cleared for wide
            // output.
            if (m_wide) k &= ~static_cast<std::size_t>(1);
            if (k) std::memcpy(m_out + m_written, b + start, k);
            m_written += k;
            if (k < avail) m_full = true;
        }
        m_pos = end;
    }

    // Must be called once, after the last output, because the length is known only then. For 10
    // bytes of text and a narrow buffer of 5, offset 0 yields written 4 and length 10, offset 4
    // yields 4 and 6, and offset 8 yields 2 and 2 with moreData false. Adding written to the
    // offset therefore gives the next part.
    CellResult Finish(const CellTarget& t) {
        // The terminator always fits here, since m_cap left room for it and m_written never
        // exceeds m_cap. A wide buffer of one byte gets none.
        if (m_out && m_bufferLength > 0) {
            if (!m_wide) m_out[m_written] = 0;
            else if (m_bufferLength >= 2) m_out[m_written] = m_out[m_written + 1] = 0;
        }
        CellResult r;
        // The length is what remained before this call, not the length of the whole text.
        r.length = m_pos > m_skip ? m_pos - m_skip : 0;
        r.written = static_cast<int64_t>(m_written);
        r.moreData = r.written < r.length;
        // Without a buffer the call just asks for the length: moreData is set when there is text,
        // but the status stays Ok because nothing was cut.
        r.status = r.moreData && m_out != nullptr ? ConvStatus::Truncated : ConvStatus::Ok;
        PutLength(t, r.length);
        return r;
    }

private:
    unsigned char* m_out;
    bool m_wide;
    // Bytes of output, not of source, that earlier parts have already returned.
    int64_t m_skip;
    // Data bytes that may be written, with the terminator already subtracted; 0 without a usable
    // buffer, which makes every write below fail its room check.
    std::size_t m_cap = 0;
    SQLLEN m_bufferLength = 0;
    // Bytes produced so far, including those skipped and those that no longer fitted.
    int64_t m_pos = 0;
    // Bytes actually placed in m_out; stays at or below m_cap.
    std::size_t m_written = 0;
    bool m_full = false;
};

// Encodes one code point for the target. Each byte or UTF-16 unit goes to the sink on its own, so
// a part can end between the units of one character, and the next part continues with the rest of
// it.
inline void PutCodePoint(Sink& s, char32_t cp, bool wide, NarrowEncoding enc) {
    if (wide) {
        char16_t u[2];
        const int n = TextCodec::EncodeUtf16(cp, u);
        for (int i = 0; i < n; ++i) s.WideUnit(u[i]);
    } else if (enc == NarrowEncoding::CP1252) {
        s.Byte(TextCodec::EncodeCp1252(cp));
    } else {
        unsigned char b[4];
        const int n = TextCodec::EncodeUtf8(cp, b);
        for (int i = 0; i < n; ++i) s.Byte(b[i]);
    }
}

// UTF-8 text into SQL_C_CHAR or SQL_C_WCHAR.
CellResult EmitUtf8(const unsigned char* p, std::size_t n, const CellTarget& t, int64_t offset, bool wide,
                    const ConvContext& ctx) {
    // The offset counts output bytes, which cannot be mapped back to a source position when the
    // text is recoded. Each part therefore encodes from the beginning and lets the sink drop what
    // was already delivered.
    Sink s(t.data, t.bufferLength, wide, offset);
    // Source and target encoding agree, so no decoding is needed and the bytes go through
    // unchanged.
    if (!wide && ctx.narrowEncoding == NarrowEncoding::UTF8) {
        s.Bulk(p, n);
    } else if (!wide) {
        const unsigned char* end = p + n;
        // ASCII runs go through in bulk; only the rest is recoded.
        while (p != end) {
            const unsigned char* q = p;
            while (q != end && *q < 0x80) ++q;
            if (q != p) {
                s.Bulk(p, static_cast<std::size_t>(q - p));
                p = q;
                continue;
            }
            // NextUtf8 moves p past the character it reads, which is what lets the loop advance on
            // this path.
            PutCodePoint(s, TextCodec::NextUtf8(p, end), false, ctx.narrowEncoding);
        }
    } else {
        const unsigned char* end = p + n;
        while (p != end) {
            // ASCII bytes have the same value as a UTF-16 unit, so they skip the decoder.
            if (*p < 0x80) s.WideUnit(*p++);
            else PutCodePoint(s, TextCodec::NextUtf8(p, end), true, ctx.narrowEncoding);
        }
    }
    return s.Finish(t);
}

// UTF-16 text into SQL_C_CHAR or SQL_C_WCHAR.
CellResult EmitUtf16(const unsigned char* bytes, std::size_t n, const CellTarget& t, int64_t offset, bool wide,
                     const ConvContext& ctx) {
    Sink s(t.data, t.bufferLength, wide, offset);
    // An odd trailing byte cannot form a unit and is ignored.
    const std::size_t units = n / 2;
    if (wide) {
        // UTF-16 to UTF-16 is a plain copy, so surrogates are passed on as they stand, paired or
        // not.
        s.Bulk(bytes, units * 2);
    } else {
        // Copy out of the (possibly unaligned) bytes unit by unit.
        std::size_t i = 0;
        char16_t pending[2];
        while (i < units) {
            char16_t u;
            std::memcpy(&u, bytes + 2 * i, 2);
            ++i;
            // A high surrogate needs the next unit to form a character, so both are copied to an
            // aligned pair first. If it is the last unit, the other branch decodes it alone.
            if (u >= 0xD800 && u <= 0xDBFF && i < units) {
                pending[0] = u;
                std::memcpy(&pending[1], bytes + 2 * i, 2);
                const char16_t* p = pending;
                const char32_t cp = TextCodec::NextUtf16(p, pending + 2);
                // The second unit is used up only if the decoder consumed both. For D83D DE00 it
                // does, giving U+1F600; for D83D 0041 the 0041 has to be read again as a character
                // of its own in the next round.
                if (p == pending + 2) ++i;
                PutCodePoint(s, cp, false, ctx.narrowEncoding);
            } else {
                const char16_t* p = &u;
                PutCodePoint(s, TextCodec::NextUtf16(p, &u + 1), false, ctx.narrowEncoding);
            }
        }
    }
    return s.Finish(t);
}

// Follows the same part protocol as Sink, but the full bufferLength holds data. With n 10, offset
// 4 and a buffer of 4, rest is 6 and k is 4, so length is 6, written 4 and the status Truncated.
CellResult EmitBytes(const void* p, std::size_t n, const CellTarget& t, int64_t offset) {
    // Binary output: no terminator, cut anywhere.
    CellResult r;
    // Clamped to n, so an offset at or past the end yields an empty part with length 0 and the
    // subtraction below cannot wrap.
    const std::size_t start = offset <= 0 ? 0 : (static_cast<std::size_t>(offset) < n ? static_cast<std::size_t>(offset) : n);
    const std::size_t rest = n - start;
    std::size_t k = 0;
    if (t.data && t.bufferLength > 0) {
        k = rest < static_cast<std::size_t>(t.bufferLength) ? rest : static_cast<std::size_t>(t.bufferLength);
        if (k) std::memcpy(t.data, static_cast<const unsigned char*>(p) + start, k);
    }
    r.length = static_cast<int64_t>(rest);
    r.written = static_cast<int64_t>(k);
    r.moreData = k < rest;
    r.status = r.moreData && t.data ? ConvStatus::Truncated : ConvStatus::Ok;
    PutLength(t, r.length);
    return r;
}

// Two upper-case digits per byte, high half first: 0x3F becomes "3F". Length and offset count
// bytes of that text, so n source bytes make 2n bytes of narrow or 4n bytes of wide output.
CellResult EmitHex(const unsigned char* p, std::size_t n, const CellTarget& t, int64_t offset, bool wide) {
    static const char kHex[] = "0123456789ABCDEF";
    Sink s(t.data, t.bufferLength, wide, offset);
    for (std::size_t i = 0; i < n; ++i) {
        if (wide) {
            s.WideUnit(static_cast<char16_t>(kHex[p[i] >> 4]));
            s.WideUnit(static_cast<char16_t>(kHex[p[i] & 15]));
        } else {
            s.Byte(static_cast<unsigned char>(kHex[p[i] >> 4]));
            s.Byte(static_cast<unsigned char>(kHex[p[i] & 15]));
        }
    }
    return s.Finish(t);
}

// ASCII text of a non-character value. minChars characters must fit whole (22003 otherwise); the
// rest may be cut (01004).
CellResult EmitAscii(const char* text, std::size_t n, std::size_t minChars, const CellTarget& t, int64_t offset,
                     bool wide) {
    Sink s(t.data, t.bufferLength, wide, offset);
    // Checked for the first part only; a later part carries the rest of a text whose beginning was
    // already accepted. With no buffer there is nothing to cut and only the length is reported.
    if (offset == 0 && t.data != nullptr) {
        const std::size_t capChars = wide ? s.Capacity() / 2 : s.Capacity();
        // For "123.45" minChars is 3. A narrow buffer of 4 holds "123" and ends as Truncated,
        // while a buffer of 3 has room for two characters and fails. In that case neither text nor
        // terminator nor length is written.
        if (capChars < minChars) {
            CellResult r;
            r.status = ConvStatus::NumericOutOfRange;
            return r;
        }
    }
    if (wide) {
        for (std::size_t i = 0; i < n; ++i) s.WideUnit(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    } else {
        s.Bulk(reinterpret_cast<const unsigned char*>(text), n);
    }
    return s.Finish(t);
}

// ---- loading source values -----------------------------------------------------------------------

template <class T>
inline T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The characters of a text source as narrow UTF-8 (wide sources are recoded into buf or spill).
template <int S>
inline const char* SourceText(const CellRef& src, char* buf, std::size_t bufSize, std::string& spill,
                              std::size_t& len) {
    // The returned pointer refers to the cell itself, to buf or to spill, depending on the path
    // taken, so it must not be used after any of these is gone. len receives the byte count; the
    // text need not end in a zero.
    if constexpr (S == sNarrow) {
        len = static_cast<std::size_t>(src.length);
        return static_cast<const char*>(src.data);
    } else {
        const std::size_t units = static_cast<std::size_t>(src.length) / 2;
        // Wide cells may sit at any address (row-wise buffers, result text): copy to aligned storage.
        if (reinterpret_cast<uintptr_t>(src.data) % alignof(char16_t) != 0) {
            std::u16string tmp(units, u'\0');
            std::memcpy(&tmp[0], src.data, units * 2);
            return WideToNarrow(tmp.data(), units, buf, bufSize, spill, len);
        }
        return WideToNarrow(static_cast<const char16_t*>(src.data), units, buf, bufSize, spill, len);
    }
}

template <int S>
inline Num LoadNum(const CellRef& src) {
    // Brings each numeric source to the common Num form, so that StoreNum needs one routine per
    // target and not one per pair. Any non-zero bit byte counts as 1.
    if constexpr (S == sBit) return Num::FromInt(Load<uint8_t>(src.data) ? 1 : 0);
    else if constexpr (S == sI8) return Num::FromInt(Load<int8_t>(src.data));
    else if constexpr (S == sU8) return Num::FromInt(Load<uint8_t>(src.data));
    else if constexpr (S == sI16) return Num::FromInt(Load<int16_t>(src.data));
    else if constexpr (S == sU16) return Num::FromInt(Load<uint16_t>(src.data));
    else if constexpr (S == sI32) return Num::FromInt(Load<int32_t>(src.data));
    else if constexpr (S == sU32) return Num::FromInt(Load<uint32_t>(src.data));
    else if constexpr (S == sI64) return Num::FromInt(Load<int64_t>(src.data));
    else if constexpr (S == sU64) return Num::FromUInt(Load<uint64_t>(src.data));
    else if constexpr (S == sF32) return Num::FromDouble(Load<float>(src.data));
    else if constexpr (S == sF64) return Num::FromDouble(Load<double>(src.data));
    else return Num::FromDec(Load<TDWExactNumericType>(src.data));
}

// The value of a single-field interval as a number.
inline Num IntervalNum(const CellRef& src, TDWType kind) {
    // The kind picks the unit of the result: a YEAR interval gives its years, a MONTH interval all
    // its months, so 2 years and 3 months would count as 27. The sign is kept apart from the
    // fields and applied last.
    if (IsYearMonthIntervalType(kind)) {
        const auto v = Load<TDWYearMonthInterval>(src.data);
        const int64_t x = kind == TDW_SQL_INTERVAL_YEAR ? v.Year : static_cast<int64_t>(v.Year) * 12 + v.Month;
        return Num::FromInt(v.IsNegative ? -x : x);
    }
    const auto v = Load<TDWDaySecondInterval>(src.data);
    // Hours and minutes are worked out from the total seconds and not read from their own field,
    // so a total of 93600 seconds reads as 26 hours.
    const uint64_t secs = v.TotalSeconds();
    switch (kind) {
        case TDW_SQL_INTERVAL_DAY: return Num::FromInt(v.IsNegative ? -static_cast<int64_t>(v.Day) : v.Day);
        case TDW_SQL_INTERVAL_HOUR: { const int64_t x = static_cast<int64_t>(secs / 3600); return Num::FromInt(v.IsNegative ? -x : x); }
        case TDW_SQL_INTERVAL_MINUTE: { const int64_t x = static_cast<int64_t>(secs / 60); return Num::FromInt(v.IsNegative ? -x : x); }
        default: {
            // Seconds become an exact decimal of scale 9 so that the fraction is not rounded: 12
            // seconds and a Fraction of 500000000 give the unscaled value 12500000000, which is
            // 12.5. The product is formed in 128 bits because a 64-bit one could overflow.
            TDWExactNumericType d;
            d.SetUnscaled(static_cast<TDWExactNumericType::uint128>(secs) * 1000000000u + v.Fraction, 9, v.IsNegative);
            return Num::FromDec(d);
        }
    }
}

// ---- intervals into C structures -----------------------------------------------------------------

int CountDigits(uint64_t v) {
    int n = 1;
    while (v >= 10) { v /= 10; ++n; }
    return n;
}

// Guards the leading field, the one that absorbs everything larger than its unit. It must fit the
// 32-bit field, and the precision if one is given: 100 with a leadingPrecision of 2 has three
// digits and fails. A precision of 0 or less sets no digit limit.
ConvStatus LeadingCheck(uint64_t lead, const CellTarget& t) {
    if (lead > UINT32_MAX) return ConvStatus::IntervalOverflow;
    if (t.leadingPrecision > 0 && CountDigits(lead) > t.leadingPrecision) return ConvStatus::IntervalOverflow;
    return ConvStatus::Ok;
}

ConvStatus MonthsToStruct(uint64_t months, bool negative, int16_t cType, const CellTarget& t, SQL_INTERVAL_STRUCT& out) {
    // The whole structure is later copied into the application's buffer, so fields that this
    // interval type does not use are zeroed first.
    std::memset(&out, 0, sizeof(out));
    // ODBC numbers the C interval types as 100 plus the interval code, so SQL_C_INTERVAL_YEAR,
    // 101, gives SQL_IS_YEAR, 1.
    out.interval_type = static_cast<SQLINTERVAL>(cType - 100);
    out.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    ConvStatus st = ConvStatus::Ok;
    uint64_t lead = 0;
    if (cType == SQL_C_INTERVAL_MONTH) {
        lead = months;
        out.intval.year_month.month = static_cast<SQLUINTEGER>(months);
    } else {
        // 30 months become year 2 and month 6 as YEAR TO MONTH. As YEAR the 6 months have no
        // field, so the year 2 is stored with FractionTruncated.
        lead = months / 12;
        out.intval.year_month.year = static_cast<SQLUINTEGER>(lead);
        if (cType == SQL_C_INTERVAL_YEAR_TO_MONTH) out.intval.year_month.month = static_cast<SQLUINTEGER>(months % 12);
        else if (months % 12) st = ConvStatus::FractionTruncated;
    }
    // An overflow of the leading field outranks the truncation warning. The fields set above may
    // then hold a shortened number, but callers do not store the structure on an error.
    const ConvStatus lc = LeadingCheck(lead, t);
    return lc != ConvStatus::Ok ? lc : st;
}

// seconds + nanos into the fields of a day-second C interval type.
ConvStatus SecondsToStruct(uint64_t seconds, uint32_t nanos, bool negative, int16_t cType, const CellTarget& t,
                           SQL_INTERVAL_STRUCT& out) {
    std::memset(&out, 0, sizeof(out));
    out.interval_type = static_cast<SQLINTERVAL>(cType - 100);
    out.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    // Indexes into kUnit and fields: 0 day, 1 hour, 2 minute, 3 second. DaySecondFieldRange
    // narrows them to the first and last field of the type.
    int first = 3, last = 3;  // any other type is held as seconds
    DaySecondFieldRange(SqlTypeMetadataFactory::TDWTypeForSqlType(cType), first, last);
    static const uint64_t kUnit[] = {86400, 3600, 60, 1};
    SQLUINTEGER* fields[] = {&out.intval.day_second.day, &out.intval.day_second.hour, &out.intval.day_second.minute,
                             &out.intval.day_second.second};
    // The first field takes the whole quotient and the later ones split the remainder. 93784
    // seconds as HOUR TO MINUTE give hour 26, a remainder of 184, minute 3, and 4 seconds left
    // over, which makes the result truncated.
    const uint64_t lead = seconds / kUnit[first];
    uint64_t rem = seconds % kUnit[first];
    *fields[first] = static_cast<SQLUINTEGER>(lead);
    // For a single-field type first equals last, and the loop does not run.
    for (int f = first + 1; f <= last; ++f) {
        *fields[f] = static_cast<SQLUINTEGER>(rem / kUnit[f]);
        rem %= kUnit[f];
    }
    bool truncated = rem != 0;
    if (last == 3) {
        // 0 stands for the default fractional seconds precision of interval types, 6.
        int p = t.precision <= 0 ? 6 : (t.precision > 9 ? 9 : t.precision);
        // Nanoseconds are cut, not rounded, to p digits: with p 6 the unit is 1000, so 123456789
        // becomes 123456 and the remaining 789 sets truncated.
        uint32_t unit = 1;
        for (int i = p; i < 9; ++i) unit *= 10;
        out.intval.day_second.fraction = nanos / unit;
        if (nanos % unit) truncated = true;
    } else if (nanos) {
        // A type that ends before seconds has no fraction field, so any nanoseconds count as lost.
        truncated = true;
    }
    // Overflow is an error and takes precedence over the truncation warning.
    const ConvStatus lc = LeadingCheck(lead, t);
    if (lc != ConvStatus::Ok) return lc;
    return truncated ? ConvStatus::FractionTruncated : ConvStatus::Ok;
}

// A number into a single-field C interval.
ConvStatus NumToInterval(const Num& n, int16_t cType, const CellTarget& t, SQL_INTERVAL_STRUCT& out) {
    // SplitForInterval delivers the sign, the whole part and the nanoseconds separately, with
    // flags for what could not be kept. The whole part is then scaled to months or seconds so that
    // the two struct functions can be reused; they divide it back, 3 years becoming 36 months and
    // then year 3 again.
    bool negative = false, lost = false, beyondNanos = false;
    uint64_t whole = 0;
    uint32_t nanos = 0;
    if (!SplitForInterval(n, negative, whole, lost, nanos, beyondNanos)) return ConvStatus::IntervalOverflow;
    ConvStatus st;
    switch (cType) {
        case SQL_C_INTERVAL_YEAR: st = MonthsToStruct(whole * 12, negative && (whole || nanos), cType, t, out); break;
        case SQL_C_INTERVAL_MONTH: st = MonthsToStruct(whole, negative && (whole || nanos), cType, t, out); break;
        case SQL_C_INTERVAL_DAY: st = SecondsToStruct(whole * 86400, 0, negative, cType, t, out); break;
        case SQL_C_INTERVAL_HOUR: st = SecondsToStruct(whole * 3600, 0, negative, cType, t, out); break;
        case SQL_C_INTERVAL_MINUTE: st = SecondsToStruct(whole * 60, 0, negative, cType, t, out); break;
        default: st = SecondsToStruct(whole, nanos, negative, cType, t, out); break;
    }
    // For units other than seconds the nanoseconds were not passed on as the last field, so the
    // loss has to be reported here. For SECOND the struct function has judged the nanoseconds
    // already, and only digits finer than those remain to be reported.
    if (st == ConvStatus::Ok && (cType != SQL_C_INTERVAL_SECOND ? lost : beyondNanos)) st = ConvStatus::FractionTruncated;
    // Tests the whole part itself because the products above can wrap in 64 bits for a huge value
    // and then look small. Up to UINT32_MAX even whole * 86400 stays far below the 64-bit limit,
    // so an accepted result was computed without wrapping.
    if (whole > UINT32_MAX) return ConvStatus::IntervalOverflow;
    return st;
}

// The text is parsed as the interval kind that matches the C type. The application's
// leadingPrecision and precision are not given to the parsers; they take effect afterwards in
// MonthsToStruct and SecondsToStruct, just as for stored intervals.
ConvStatus TextToInterval(const char* p, std::size_t n, int16_t cType, const CellTarget& t, SQL_INTERVAL_STRUCT& out) {
    const TDWType kind = SqlTypeMetadataFactory::TDWTypeForSqlType(cType);
    if (IsYearMonthIntervalType(kind)) {
        TDWYearMonthInterval v;
        const IntervalParse r = TryParseYearMonthInterval(p, n, kind, 0, v);
        if (r == IntervalParse::Invalid) return ConvStatus::InvalidCharValue;
        if (r == IntervalParse::LeadingOverflow) return ConvStatus::IntervalOverflow;
        return MonthsToStruct(static_cast<uint64_t>(v.Year) * 12 + v.Month, v.IsNegative, cType, t, out);
    }
    TDWDaySecondInterval v;
    const IntervalParse r = TryParseDaySecondInterval(p, n, kind, 0, 9, v);
    if (r == IntervalParse::Invalid) return ConvStatus::InvalidCharValue;
    if (r == IntervalParse::LeadingOverflow) return ConvStatus::IntervalOverflow;
    return SecondsToStruct(v.TotalSeconds(), v.Fraction, v.IsNegative, cType, t, out);
}

// ---- GUID text -------------------------------------------------------------------------------------

std::size_t FormatGuid(const SQLGUID& g, char* out) {
    return static_cast<std::size_t>(std::snprintf(out, 40, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                                                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0],
                                                  g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                                                  g.Data4[6], g.Data4[7]));
}

// ---- the text of typed values ----------------------------------------------------------------------

// Writes the value's text; minChars gets the part that must fit whole.
template <int S>
std::size_t FormatValue(const CellRef& src, TDWType kind, char* out, std::size_t& minChars) {
    // out must hold the longest text of any typed value; Cell passes 64 characters. The text is
    // handed on by its length, so a terminator is not relied on.
    if constexpr (IsNumS(S)) {
        std::size_t n;
        if constexpr (S == sDec) {
            n = Load<TDWExactNumericType>(src.data).ToChars(out);
        } else if constexpr (S == sF32) {
            n = NumberConverter::ConvertFloatToString(Load<float>(src.data), out);
        } else if constexpr (S == sF64) {
            n = NumberConverter::ConvertDoubleToString(Load<double>(src.data), out);
        } else {
            const Num v = LoadNum<S>(src);
            n = v.kind == Num::UInt ? NumberConverter::ConvertUInt64ToString(v.u, out)
                                    : NumberConverter::ConvertSInt64ToString(v.i, out);
        }
        // Whole digits must fit; fraction digits may be cut. Exponent forms cannot be cut.
        minChars = n;
        // In a form such as 1.5E10 a cut would drop the exponent and change the size of the
        // number, so minChars keeps the full length.
        bool exponent = false;
        for (std::size_t i = 0; i < n; ++i) if (out[i] == 'e' || out[i] == 'E') exponent = true;
        if (!exponent) {
            for (std::size_t i = 0; i < n; ++i) {
                // For "-123.45" the point is at index 4, so "-123" must fit, sign included.
                if (out[i] == '.') { minChars = i; break; }
            }
        }
        return n;
    } else if constexpr (S == sDate) {
        // The lengths for date, time and timestamp, 10, 8 and 19, are those of yyyy-mm-dd,
        // hh:mm:ss and both joined by one character. Fraction digits come after them and may be
        // cut.
        minChars = 10;
        return Load<TDWDate>(src.data).ToChars(out);
    } else if constexpr (S == sTime) {
        const auto v = Load<TDWTime>(src.data);
        minChars = 8;
        return v.ToChars(out, SignificantFractionDigits(v.Fraction));
    } else if constexpr (S == sTs) {
        const auto v = Load<TDWTimestamp>(src.data);
        minChars = 19;
        return v.ToChars(out, SignificantFractionDigits(v.Fraction));
    } else if constexpr (S == sYM) {
        const std::size_t n = Load<TDWYearMonthInterval>(src.data).ToChars(out, kind);
        // Year-month text has no fraction, so no part of it may be cut.
        minChars = n;
        return n;
    } else if constexpr (S == sDS) {
        const auto v = Load<TDWDaySecondInterval>(src.data);
        const std::size_t n = v.ToChars(out, SignificantFractionDigits(v.Fraction), kind);
        minChars = n;
        // Stops before the fraction of the seconds; without a point the whole text is required.
        for (std::size_t i = 0; i < n; ++i) {
            if (out[i] == '.') { minChars = i; break; }
        }
        return n;
    } else if constexpr (S == sGuid) {
        minChars = 36;
        return FormatGuid(Load<SQLGUID>(src.data), out);
    } else {
        minChars = 0;
        return 0;
    }
}

// The bytes of a typed value as SQL_C_BINARY receives them (the C structure of the value).
template <int S>
std::size_t ValueBytes(const CellRef& src, unsigned char* out) {
    if constexpr (S == sDec) {
        SQL_NUMERIC_STRUCT ns;
        const auto v = Load<TDWExactNumericType>(src.data);
        // The precision must cover the scale even when the number has few digits. For 0.005, with
        // one digit and scale 3, it is 3 + 1 = 4; for 123.45 the digit count of 5 is the larger
        // one.
        ToNumericStruct(Num::FromDec(v), static_cast<int16_t>(v.GetDigitCount() > v.GetScale() ? v.GetDigitCount() : v.GetScale() + 1),
                        v.GetScale(), ns);
        std::memcpy(out, &ns, sizeof(ns));
        return sizeof(ns);
    } else if constexpr (S == sTime) {
        // Built field by field because TDWTime also carries a Fraction, which SQL_TIME_STRUCT has
        // no place for.
        const auto v = Load<TDWTime>(src.data);
        SQL_TIME_STRUCT ts{v.Hour, v.Minute, v.Second};
        std::memcpy(out, &ts, sizeof(ts));
        return sizeof(ts);
    } else if constexpr (S == sDate) {
        // Relies on TDWDate starting with the same fields in the same layout as SQL_DATE_STRUCT;
        // the timestamp below makes the same assumption, as do the places that store these kit
        // types directly.
        std::memcpy(out, src.data, sizeof(SQL_DATE_STRUCT));
        return sizeof(SQL_DATE_STRUCT);
    } else if constexpr (S == sTs) {
        std::memcpy(out, src.data, sizeof(SQL_TIMESTAMP_STRUCT));
        return sizeof(SQL_TIMESTAMP_STRUCT);
    } else {
        // Takes the size from the cell, so src.length must be the size of the value and no more
        // than out can hold. TextBlockEntry sets it to sizeof(T) for this reason.
        const std::size_t n = static_cast<std::size_t>(src.length);
        std::memcpy(out, src.data, n);
        return n;
    }
}

// Defined for the integer targets only, so using it with another class fails to compile.
template <int D>
struct CInt;
template <> struct CInt<dI8> { using T = int8_t; };
template <> struct CInt<dU8> { using T = uint8_t; };
template <> struct CInt<dI16> { using T = int16_t; };
template <> struct CInt<dU16> { using T = uint16_t; };
template <> struct CInt<dI32> { using T = int32_t; };
template <> struct CInt<dU32> { using T = uint32_t; };
template <> struct CInt<dI64> { using T = int64_t; };
template <> struct CInt<dU64> { using T = uint64_t; };

// A number into a numeric C type.
template <int D>
inline CellResult StoreNum(const Num& n, const CellTarget& t) {
    // Each branch converts into a local first and copies it out only if the status is not an
    // error. A warning, such as a lost fraction, still delivers the value.
    if constexpr (IsIntD(D)) {
        typename CInt<D>::T v{};
        const ConvStatus st = ToInteger(n, v);
        if (!IsConvError(st)) Store(t, v);
        return Fixed(t, st, sizeof(v));
    } else if constexpr (D == dBit) {
        uint8_t v = 0;
        const ConvStatus st = ToBit(n, v);
        if (!IsConvError(st)) Store(t, v);
        return Fixed(t, st, 1);
    } else if constexpr (D == dF32) {
        float v = 0;
        const ConvStatus st = ToFloating(n, v);
        if (!IsConvError(st)) Store(t, v);
        return Fixed(t, st, sizeof(v));
    } else if constexpr (D == dF64) {
        double v = 0;
        const ConvStatus st = ToFloating(n, v);
        if (!IsConvError(st)) Store(t, v);
        return Fixed(t, st, sizeof(v));
    } else {
        SQL_NUMERIC_STRUCT v;
        // Precision and scale come from the application's target description, not from the source
        // number.
        const ConvStatus st = ToNumericStruct(n, t.precision, t.scale, v);
        if (!IsConvError(st)) Store(t, v);
        return Fixed(t, st, sizeof(v));
    }
}

// For failures found before there is any value: neither the data nor the length or indicator has
// been written at this point.
inline CellResult Error(ConvStatus st) {
    CellResult r;
    r.status = st;
    return r;
}

// Text (UTF-8) into a fixed-size C type.
template <int D>
CellResult TextToFixed(const char* p, std::size_t n, const CellTarget& t, int16_t cType) {
    // Numeric text takes the same route as numeric columns once it is parsed, so range and
    // truncation checks are shared with StoreNum.
    if constexpr (IsNumD(D)) {
        Num v;
        const ConvStatus st = ParseNum(p, n, v);
        if (st != ConvStatus::Ok) return Error(st);
        return StoreNum<D>(v, t);
    } else if constexpr (D == dDate) {
        TDWDate d;
        // A plain date is tried first, then a timestamp. "2024-03-05 00:00:00" gives the date with
        // Ok, while "2024-03-05 10:30:00" gives the same date with FractionTruncated because a
        // non-zero time was dropped.
        if (d.Set(p, n, false)) {
            Store(t, d);
            return Fixed(t, ConvStatus::Ok, sizeof(SQL_DATE_STRUCT));
        }
        TDWTimestamp ts;
        if (!ts.Set(p, n, false)) return Error(ConvStatus::InvalidCharValue);
        Store(t, ts.GetDate());
        const bool timeLost = ts.Hour || ts.Minute || ts.Second || ts.Fraction;
        return Fixed(t, timeLost ? ConvStatus::FractionTruncated : ConvStatus::Ok, sizeof(SQL_DATE_STRUCT));
    } else if constexpr (D == dTime) {
        TDWTime tm;
        TDWTimestamp ts;
        // Accepts a time, or a timestamp from which the time is taken. Only a lost fraction of a
        // second leads to a warning; the date part is dropped without one.
        if (!tm.Set(p, n, false)) {
            if (!ts.Set(p, n, false)) return Error(ConvStatus::InvalidCharValue);
            tm = ts.GetTime();
        }
        SQL_TIME_STRUCT v{tm.Hour, tm.Minute, tm.Second};
        Store(t, v);
        return Fixed(t, tm.Fraction ? ConvStatus::FractionTruncated : ConvStatus::Ok, sizeof(v));
    } else if constexpr (D == dTs) {
        TDWTimestamp ts;
        TDWDate d;
        // Three forms are accepted in turn: a date becomes midnight of that day, a timestamp is
        // taken as it is, and a bare time is placed on today's date. The last result therefore
        // depends on the day of the call.
        if (d.Set(p, n, false)) {
            ts = TDWTimestamp(d.Year, d.Month, d.Day, 0, 0, 0);
        } else if (!ts.Set(p, n, false)) {
            TDWTime tm;
            if (!tm.Set(p, n, false)) return Error(ConvStatus::InvalidCharValue);
            const TDWDate today = Today();
            ts = TDWTimestamp(today.Year, today.Month, today.Day, tm.Hour, tm.Minute, tm.Second, tm.Fraction);
        }
        Store(t, ts);
        return Fixed(t, ConvStatus::Ok, sizeof(SQL_TIMESTAMP_STRUCT));
    } else if constexpr (D == dYM || D == dDS) {
        SQL_INTERVAL_STRUCT v;
        const ConvStatus st = TextToInterval(p, n, cType, t, v);
        // v is filled completely only when the text could be parsed, so it must not be copied out
        // on an error.
        if (!IsConvError(st)) Store(t, v);
        return Fixed(t, st, sizeof(v));
    } else if constexpr (D == dGuid) {
        SQLGUID g;
        if (!ParseGuid(p, n, g)) return Error(ConvStatus::InvalidCharValue);
        Store(t, g);
        return Fixed(t, ConvStatus::Ok, sizeof(g));
    } else {
        return Error(ConvStatus::RestrictedType);
    }
}

// ---- one cell ----------------------------------------------------------------------------------------

template <int S, int D>
inline CellResult Cell(const CellRef& src, const CellTarget& t, int64_t offset, const ConvContext& ctx,
                       TDWType kind, int16_t cType) {
    // Must come before anything touches src.data, which may be null for a NULL cell;
    // TextBlockEntry passes exactly that.
    if (src.length == kNullCellLength) {
        CellResult r;
        r.status = PutNull(t);
        r.length = SQL_NULL_DATA;
        return r;
    }
    // A negative length other than the NULL mark is treated as empty here, so that it cannot turn
    // into a huge unsigned size.
    const std::size_t len = src.length > 0 ? static_cast<std::size_t>(src.length) : 0;
    const auto* bytes = static_cast<const unsigned char*>(src.data);

    // The branches are chosen at compile time and their order matters: character and binary
    // sources are settled first, then character and binary targets, so that the later ones see
    // typed values going to typed targets only. The offset matters just to the Emit functions.
    if constexpr (S == sNarrow || S == sWide) {
        if constexpr (D == dChar || D == dWChar) {
            if constexpr (S == sNarrow) return EmitUtf8(bytes, len, t, offset, D == dWChar, ctx);
            else return EmitUtf16(bytes, len, t, offset, D == dWChar, ctx);
        } else if constexpr (D == dBinary) {
            return EmitBytes(bytes, len, t, offset);
        } else {
            // Long enough for usual numbers and dates; spill takes over for wide text that needs
            // more.
            char buf[256];
            std::string spill;
            std::size_t n = 0;
            const char* p = SourceText<S>(src, buf, sizeof(buf), spill, n);
            return TextToFixed<D>(p, n, t, cType);
        }
    } else if constexpr (S == sBinary) {
        if constexpr (D == dBinary) return EmitBytes(bytes, len, t, offset);
        else return EmitHex(bytes, len, t, offset, D == dWChar);
    } else if constexpr (D == dChar || D == dWChar) {
        char buf[64];
        std::size_t minChars = 0;
        const std::size_t n = FormatValue<S>(src, kind, buf, minChars);
        return EmitAscii(buf, n, minChars, t, offset, D == dWChar);
    } else if constexpr (D == dBinary) {
        unsigned char buf[64];
        const std::size_t n = ValueBytes<S>(src, buf);
        // The C structure of a value is delivered whole or not at all, since a part of it would
        // mean nothing. A negative bufferLength counts as 0, and without a buffer only the size is
        // reported.
        if (t.data && static_cast<std::size_t>(t.bufferLength < 0 ? 0 : t.bufferLength) < n) {
            return Error(ConvStatus::NumericOutOfRange);
        }
        if (t.data) std::memcpy(t.data, buf, n);
        return Fixed(t, ConvStatus::Ok, n);
    } else if constexpr (IsNumS(S)) {
        const Num v = LoadNum<S>(src);
        if constexpr (D == dYM || D == dDS) {
            SQL_INTERVAL_STRUCT iv;
            const ConvStatus st = NumToInterval(v, cType, t, iv);
            if (!IsConvError(st)) Store(t, iv);
            return Fixed(t, st, sizeof(iv));
        } else {
            return StoreNum<D>(v, t);
        }
    } else if constexpr (S == sDate) {
        const auto d = Load<TDWDate>(src.data);
        if constexpr (D == dDate) {
            Store(t, d);
            return Fixed(t, ConvStatus::Ok, sizeof(SQL_DATE_STRUCT));
        } else {
            // A date has no time, so the timestamp is set to midnight and nothing is lost.
            Store(t, TDWTimestamp(d.Year, d.Month, d.Day, 0, 0, 0, 0));
            return Fixed(t, ConvStatus::Ok, sizeof(SQL_TIMESTAMP_STRUCT));
        }
    } else if constexpr (S == sTime) {
        const auto tm = Load<TDWTime>(src.data);
        if constexpr (D == dTime) {
            SQL_TIME_STRUCT v{tm.Hour, tm.Minute, tm.Second};
            Store(t, v);
            return Fixed(t, tm.Fraction ? ConvStatus::FractionTruncated : ConvStatus::Ok, sizeof(v));
        } else {
            // A time alone has no date, so the current one is used, the same as for time text.
            const TDWDate today = Today();
            Store(t, TDWTimestamp(today.Year, today.Month, today.Day, tm.Hour, tm.Minute, tm.Second, tm.Fraction));
            return Fixed(t, ConvStatus::Ok, sizeof(SQL_TIMESTAMP_STRUCT));
        }
    } else if constexpr (S == sTs) {
        const auto ts = Load<TDWTimestamp>(src.data);
        if constexpr (D == dDate) {
            Store(t, ts.GetDate());
            // The date is stored in either case; the status only tells whether a time other than
            // midnight went missing.
            const bool lost = ts.Hour || ts.Minute || ts.Second || ts.Fraction;
            return Fixed(t, lost ? ConvStatus::FractionTruncated : ConvStatus::Ok, sizeof(SQL_DATE_STRUCT));
        } else if constexpr (D == dTime) {
            SQL_TIME_STRUCT v{ts.Hour, ts.Minute, ts.Second};
            Store(t, v);
            return Fixed(t, ts.Fraction ? ConvStatus::FractionTruncated : ConvStatus::Ok, sizeof(v));
        } else {
            Store(t, ts);
            return Fixed(t, ConvStatus::Ok, sizeof(SQL_TIMESTAMP_STRUCT));
        }
    } else if constexpr (S == sYM || S == sDS) {
        // Going through total months or seconds lets any field combination feed any other of the
        // same family, with values carried into the target's leading field.
        if constexpr (D == dYM || D == dDS) {
            SQL_INTERVAL_STRUCT iv;
            ConvStatus st;
            if constexpr (S == sYM) {
                const auto v = Load<TDWYearMonthInterval>(src.data);
                st = MonthsToStruct(static_cast<uint64_t>(v.Year) * 12 + v.Month, v.IsNegative, cType, t, iv);
            } else {
                const auto v = Load<TDWDaySecondInterval>(src.data);
                st = SecondsToStruct(v.TotalSeconds(), v.Fraction, v.IsNegative, cType, t, iv);
            }
            if (!IsConvError(st)) Store(t, iv);
            return Fixed(t, st, sizeof(iv));
        } else {
            // Relies on Allowed() having admitted just single-field intervals, because IntervalNum
            // would take any other day-second kind as seconds.
            return StoreNum<D>(IntervalNum(src, kind), t);
        }
    } else if constexpr (S == sGuid) {
        Store(t, Load<SQLGUID>(src.data));
        return Fixed(t, ConvStatus::Ok, sizeof(SQLGUID));
    } else {
        return Error(ConvStatus::RestrictedType);
    }
}

// Has the exact signature of the cell pointer in Entry, so that its address can go into the table.
template <int S, int D>
CellResult CellEntry(const CellRef& src, const CellTarget& t, int64_t offset, const ConvContext& ctx, TDWType kind,
                     int16_t cType) {
    return Cell<S, D>(src, t, offset, ctx, kind, cType);
}

// One column block: the same cell conversion, inlined, row after row.
template <int S, int D>
void BlockEntry(const Simba::DSI::BulkCell* cells, std::size_t count, const BlockTarget& bt, const ConvContext& ctx,
                ConvStatus* rowStatus, TDWType kind, int16_t cType) {
    // These settings are the same for all rows; only the three pointers move.
    CellTarget t;
    t.bufferLength = bt.bufferLength;
    t.precision = bt.precision;
    t.scale = bt.scale;
    t.leadingPrecision = bt.leadingPrecision;
    char* ind = reinterpret_cast<char*>(bt.indicator);
    char* oct = reinterpret_cast<char*>(bt.octetLength);
    for (std::size_t i = 0; i < count; ++i) {
        // Strides are in bytes, so column-wise and row-wise binding use the same arithmetic: with
        // a dataStride of 8, row 2 starts at byte 16. A null base stays null instead of becoming a
        // small invalid address.
        t.data = bt.data ? bt.data + i * bt.dataStride : nullptr;
        t.indicator = ind ? reinterpret_cast<SQLLEN*>(ind + i * bt.lengthStride) : nullptr;
        t.octetLength = oct ? reinterpret_cast<SQLLEN*>(oct + i * bt.lengthStride) : nullptr;
        // Only the status is kept per row, and a row that fails does not stop the rows after it.
        // The offset is 0, because a block always delivers values from their start.
        rowStatus[i] = Cell<S, D>(CellRef{cells[i].data, cells[i].length}, t, 0, ctx, kind, cType).status;
    }
}

// The kit value type of a typed source class (void: the class has no text form).
template <int S> struct SrcValue { using T = void; };
// The type must match the one that LoadNum, FormatValue and Cell load for the class. Narrow, wide,
// binary and GUID sources have no entry and keep void.
template <> struct SrcValue<sBit> { using T = uint8_t; };
template <> struct SrcValue<sI8> { using T = int8_t; };
template <> struct SrcValue<sU8> { using T = uint8_t; };
template <> struct SrcValue<sI16> { using T = int16_t; };
template <> struct SrcValue<sU16> { using T = uint16_t; };
template <> struct SrcValue<sI32> { using T = int32_t; };
template <> struct SrcValue<sU32> { using T = uint32_t; };
template <> struct SrcValue<sI64> { using T = int64_t; };
template <> struct SrcValue<sU64> { using T = uint64_t; };
template <> struct SrcValue<sF32> { using T = float; };
template <> struct SrcValue<sF64> { using T = double; };
template <> struct SrcValue<sDec> { using T = TDWExactNumericType; };
template <> struct SrcValue<sDate> { using T = TDWDate; };
template <> struct SrcValue<sTime> { using T = TDWTime; };
template <> struct SrcValue<sTs> { using T = TDWTimestamp; };
template <> struct SrcValue<sYM> { using T = TDWYearMonthInterval; };
template <> struct SrcValue<sDS> { using T = TDWDaySecondInterval; };

// One column block of value texts: each text parsed into one local value and converted at once,
// the same cell conversion as above, so nothing but the application's buffers is written.
template <int S, int D>
void TextBlockEntry(const Simba::DSI::BulkColumnBlock& block, const BlockTarget& bt, const ConvContext& ctx,
                    ConvStatus* rowStatus, TDWType kind, int16_t cType) {
    using T = typename SrcValue<S>::T;
    CellTarget t;
    t.bufferLength = bt.bufferLength;
    t.precision = bt.precision;
    t.scale = bt.scale;
    t.leadingPrecision = bt.leadingPrecision;
    char* ind = reinterpret_cast<char*>(bt.indicator);
    char* oct = reinterpret_cast<char*>(bt.octetLength);
    const std::size_t count = static_cast<std::size_t>(block.rowCount);
    const Simba::DSI::BulkCell* cells = block.cells;
    // Declared outside the try block so that the handler can still read it.
    std::size_t i = 0;
    try {
        for (; i < count; ++i) {
            t.data = bt.data ? bt.data + i * bt.dataStride : nullptr;
            t.indicator = ind ? reinterpret_cast<SQLLEN*>(ind + i * bt.lengthStride) : nullptr;
            t.octetLength = oct ? reinterpret_cast<SQLLEN*>(oct + i * bt.lengthStride) : nullptr;
            // A NULL has no text to parse, so it goes straight to the cell conversion with a null
            // pointer.
            if (cells[i].length == kNullCellLength) {
                rowStatus[i] = Cell<S, D>(CellRef{nullptr, kNullCellLength}, t, 0, ctx, kind, cType).status;
                continue;
            }
            // Room for the largest value type, so that no load of the cell conversion reads past it.
            alignas(16) unsigned char storage[sizeof(T) < 64 ? 64 : sizeof(T)] = {};
            // A fresh value for every row, so nothing from the previous text can remain in it.
            T* value = new (storage) T();
            // precision and scale here describe the column, unlike those in bt, which describe the
            // application's target.
            block.parse(static_cast<const char*>(cells[i].data), static_cast<std::size_t>(cells[i].length), value,
                        block.precision, block.scale);
            rowStatus[i] = Cell<S, D>(CellRef{value, static_cast<int64_t>(sizeof(T))}, t, 0, ctx, kind, cType).status;
        }
    } catch (...) {
        // An exception leaves i at the row that failed, so rows 0 to i - 1 are complete and their
        // buffers and statuses are valid. On a normal end the counter is not written here.
        if (block.rowsConverted) *block.rowsConverted = static_cast<int64_t>(i);
        throw;
    }
}

// ---- the table -----------------------------------------------------------------------------------------

struct Entry {
    // All three are null for a pair that is not allowed, and textBlock alone is null for a source
    // class without a value type, so it has to be checked before use.
    ColumnConverter::CellFn cell;
    ColumnConverter::BlockFn block;
    ColumnConverter::TextBlockFn textBlock;
};

template <int S, int D>
constexpr Entry MakeEntry() {
    // if constexpr keeps the cell conversion from being instantiated for forbidden pairs, which
    // saves code and makes a missing rule in ClassAllowed show up as a null entry.
    if constexpr (!ClassAllowed(S, D)) {
        return Entry{nullptr, nullptr, nullptr};
    } else if constexpr (std::is_void<typename SrcValue<S>::T>::value) {
        return Entry{&CellEntry<S, D>, &BlockEntry<S, D>, nullptr};
    } else {
        return Entry{&CellEntry<S, D>, &BlockEntry<S, D>, &TextBlockEntry<S, D>};
    }
}

template <int S, std::size_t... D>
constexpr std::array<Entry, kDstCount> Row(std::index_sequence<D...>) {
    // Expands the indexes 0, 1, 2 and so on, so position in the array equals the enumerator's
    // value. Reordering Dst needs no change here.
    return {MakeEntry<S, static_cast<int>(D)>()...};
}

template <std::size_t... S>
constexpr std::array<std::array<Entry, kDstCount>, kSrcCount> Table(std::index_sequence<S...>) {
    return {Row<static_cast<int>(S)>(std::make_index_sequence<kDstCount>())...};
}

const std::array<std::array<Entry, kDstCount>, kSrcCount>& Entries() {
    // The function-local static is initialised once, even if several threads arrive together.
    static const auto table = Table(std::make_index_sequence<kSrcCount>());
    return table;
}

// The position in this list is the slot number used by Registry. It holds resolved names only;
// each must be known to DstOf and lie between kMinCType and kMaxCType, since the constructor
// indexes an array with it.
const int16_t kCTypes[] = {
    SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_BIT, SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SSHORT, SQL_C_USHORT,
    SQL_C_SLONG, SQL_C_ULONG, SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_NUMERIC,
    SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_INTERVAL_YEAR, SQL_C_INTERVAL_MONTH,
    SQL_C_INTERVAL_DAY, SQL_C_INTERVAL_HOUR, SQL_C_INTERVAL_MINUTE, SQL_C_INTERVAL_SECOND,
    SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_DAY_TO_HOUR, SQL_C_INTERVAL_DAY_TO_MINUTE,
    SQL_C_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_HOUR_TO_MINUTE, SQL_C_INTERVAL_HOUR_TO_SECOND,
    SQL_C_INTERVAL_MINUTE_TO_SECOND, SQL_C_GUID,
};

// Every allowed (source type, C type) pair, built once, found by two array indexes.
class Registry {
public:
    Registry() {
        // -1 marks a C type without a slot; Find tests for it.
        m_cTypeSlot.fill(-1);
        for (std::size_t i = 0; i < sizeof(kCTypes) / sizeof(kCTypes[0]); ++i) {
            // Shifts the signed C type to an index from 0: SQL_C_CHAR is 1, so its slot number 0
            // is stored at 1 + 32 = 33.
            m_cTypeSlot[static_cast<std::size_t>(kCTypes[i] - kMinCType)] = static_cast<int8_t>(i);
        }
        // Reserves the upper bound, one converter for each source and C type, so the vector never
        // has to grow while it is filled.
        m_converters.reserve(kSourceCount * kCTypeCount);
        // Walks the enumeration by number, so all source types must lie between TDW_SQL_CHAR and
        // TDW_SQL_GUID; values without a class are skipped.
        for (int t = TDW_SQL_CHAR; t <= TDW_SQL_GUID; ++t) {
            const TDWType source = static_cast<TDWType>(t);
            const int s = SrcOf(source);
            if (s < 0) continue;
            for (int16_t c : kCTypes) {
                if (!Allowed(source, c)) continue;
                const Entry& e = Entries()[s][DstOf(c)];
                m_converters.emplace_back(source, c, e.cell, e.block, e.textBlock);
            }
        }
        // Indexes only once the vector no longer moves.
        for (const ColumnConverter& conv : m_converters) {
            // Pairs that are not allowed keep the null pointer that m_index was initialised with.
            // As the pointers lead into m_converters, a Registry must not be copied: the copy
            // would point into the original's vector.
            m_index[static_cast<std::size_t>(conv.GetSourceType() - TDW_SQL_CHAR)]
                   [static_cast<std::size_t>(m_cTypeSlot[static_cast<std::size_t>(conv.GetCType() - kMinCType)])] = &conv;
        }
    }
    const ColumnConverter* Find(TDWType source, int16_t c) const {
        // The range test has to come before the casts, since a value below the minimum would
        // become a huge unsigned index.
        if (source < TDW_SQL_CHAR || source > TDW_SQL_GUID || c < kMinCType || c > kMaxCType) return nullptr;
        const int8_t slot = m_cTypeSlot[static_cast<std::size_t>(c - kMinCType)];
        if (slot < 0) return nullptr;
        return m_index[static_cast<std::size_t>(source - TDW_SQL_CHAR)][static_cast<std::size_t>(slot)];
    }

private:
    // Wide enough for the listed types: the extended and unsigned ones are negative, such as
    // SQL_C_UTINYINT at -28, and the interval types run from 101 to 113.
    static constexpr int16_t kMinCType = -32;
    static constexpr int16_t kMaxCType = 127;
    static constexpr std::size_t kCTypeCount = sizeof(kCTypes) / sizeof(kCTypes[0]);
    static constexpr std::size_t kSourceCount = TDW_SQL_GUID - TDW_SQL_CHAR + 1;
    std::array<int8_t, kMaxCType - kMinCType + 1> m_cTypeSlot{};
    std::vector<ColumnConverter> m_converters;
    std::array<std::array<const ColumnConverter*, kCTypeCount>, kSourceCount> m_index{};
};

const Registry& TheRegistry() {
    // Built on first use and unchanged afterwards, so lookups need no lock.
    static const Registry registry;
    return registry;
}

}  // namespace

// Builds metadata from the ODBC code and the kit type just to ask for the default, so the rule for
// default C types stays in SqlTypeMetadata.
int16_t DefaultCTypeForTDWType(TDWType source) {
    return SqlTypeMetadata(SqlTypeMetadataFactory::SqlTypeForTDWType(source), source).GetDefaultCType();
}

// Maps the default and the ODBC 2 names to the one name the tables use. Returns 0 for an unknown
// type, which is unambiguous because DstOf knows no C type 0. The source matters for SQL_C_DEFAULT
// only.
int16_t ResolveCType(TDWType source, int16_t cType) {
    switch (cType) {
        case SQL_C_DEFAULT: return DefaultCTypeForTDWType(source);
        case SQL_C_LONG: return SQL_C_SLONG;
        case SQL_C_SHORT: return SQL_C_SSHORT;
        case SQL_C_TINYINT: return SQL_C_STINYINT;
        case SQL_C_DATE: return SQL_C_TYPE_DATE;
        case SQL_C_TIME: return SQL_C_TYPE_TIME;
        case SQL_C_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
        default: return DstOf(cType) >= 0 ? cType : 0;
    }
}

// VARCHAR is merely a stand-by argument: the default is accepted before the call, and for other C
// types the source has no influence.
bool IsKnownCType(int16_t cType) { return cType == SQL_C_DEFAULT || ResolveCType(TDW_SQL_VARCHAR, cType) != 0; }

const ColumnConverter* FindColumnConverter(TDWType source, int16_t cType) {
    const int16_t c = ResolveCType(source, cType);
    // Null means either an unknown C type or a pair that is not allowed; a caller that must tell
    // them apart can ask IsKnownCType. A pointer that is returned belongs to the registry and must
    // not be deleted.
    if (c == 0) return nullptr;
    return TheRegistry().Find(source, c);
}

std::size_t CTypeSize(int16_t cType) {
    // Aliases are resolved first, so SQL_C_LONG has the size of SQL_C_SLONG. SQL_C_DEFAULT is
    // sized as the default C type of VARCHAR, because no source type is known here.
    switch (ResolveCType(TDW_SQL_VARCHAR, cType)) {
        case SQL_C_BIT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT: return 1;
        case SQL_C_SSHORT:
        case SQL_C_USHORT: return 2;
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_FLOAT: return 4;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_DOUBLE: return 8;
        case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
        case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
        case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
        case SQL_C_GUID: return sizeof(SQLGUID);
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
        case SQL_C_BINARY:
        // 0 covers both types whose size depends on the buffer and unknown types.
        case 0: return 0;
        // What is left after resolving are the interval types, which share one structure. A new C
        // type in DstOf needs its own case above, or it would get this size.
        default: return sizeof(SQL_INTERVAL_STRUCT);
    }
}

std::size_t ColumnElementSize(int16_t cType, SQLLEN bufferLength) {
    // Distance between elements of a column-wise bound array: the type's own size if it is fixed,
    // and the buffer length otherwise. SQL_C_SLONG gives 4 whatever the buffer length is,
    // SQL_C_CHAR with 20 gives 20, and a negative length counts as 0.
    const std::size_t n = CTypeSize(cType);
    return n ? n : static_cast<std::size_t>(bufferLength < 0 ? 0 : bufferLength);
}

}  // namespace Support
}  // namespace Simba
