/*
 * Turns the text of a result cell into a typed value in storage the caller supplies. A caller
 * looks up the column's type with CellKindFor and then uses the returned entry: its size and
 * construct function to prepare storage, its converter to fill it. Numbers go through the shared
 * Parse helper, while decimals, dates, times and intervals parse themselves through their own Set
 * methods.
 */
#include "DataEngine/KCellConversion.h"

#include <cstring>
#include <new>
#include <string>

#include "base/ErrorException.h"
#include "types/NumberConverter.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

using namespace Simba::Support;

namespace {

// At most this many bytes of a rejected cell are quoted in the diagnostic.
constexpr std::size_t kMaxQuotedCell = 64;

// Cells come as pointer and length, so the quoted text is cut by length and not by a terminator. A
// cell of 70 bytes is quoted as its first 64 followed by "...".
[[noreturn]] void ThrowBadCell(int state, TDWType kind, const char* cell, std::size_t length) {
    std::string quoted(cell, length < kMaxQuotedCell ? length : kMaxQuotedCell);
    if (length > kMaxQuotedCell) quoted += "...";
    throw ErrorException(state, KELVANE_COMPONENT_ID, state == DIAG_NUMERIC_OUT_OF_RANGE ? "KCellValueOutOfRange" : "KInvalidCellValue",
                         {simba_wstring(TDWTypeName(kind)), simba_wstring(quoted)});
}

// The kit's number parsers, with the column's type and the cell text in the diagnostic.
template <class T>
void Parse(NumberParse (*parse)(const char*, std::size_t, T&), const char* cell, std::size_t length, void* out,
           TDWType kind) {
    // Parsing goes into a local value, so a rejected cell leaves the output untouched. The memcpy
    // also spares the output pointer any alignment requirement.
    T value{};
    switch (parse(cell, length, value)) {
        case NumberParse::Ok: break;
        case NumberParse::OutOfRange: ThrowBadCell(DIAG_NUMERIC_OUT_OF_RANGE, kind, cell, length);
        // Any result other than Ok and OutOfRange counts as text that is no number.
        default: ThrowBadCell(DIAG_INVALID_CHAR_VALUE, kind, cell, length);
    }
    std::memcpy(out, &value, sizeof(T));
}

// Precision and scale are unnamed because a bit has neither; the parameters remain so that the
// function fits CellConverter.
void ConvertBit(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    bool value = false;
    if (!CellToBool(cell, length, value)) ThrowBadCell(DIAG_INVALID_CHAR_VALUE, TDW_SQL_BIT, cell, length);
    *static_cast<uint8_t*>(out) = value ? 1 : 0;
}
void ConvertInteger(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    Parse<int32_t>(NumberConverter::TryParseSInt32, cell, length, out, TDW_SQL_SINTEGER);
}
void ConvertBigint(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    Parse<int64_t>(NumberConverter::TryParseSInt64, cell, length, out, TDW_SQL_SBIGINT);
}
void ConvertReal(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    Parse<float>(NumberConverter::TryParseFloat, cell, length, out, TDW_SQL_REAL);
}
void ConvertDouble(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    Parse<double>(NumberConverter::TryParseDouble, cell, length, out, TDW_SQL_DOUBLE);
}
// Works in two steps: Set reads the number from the text, then Fit applies the column's precision
// and scale to it. The output must already hold a constructed TDWExactNumericType, since methods
// are called on it.
void ConvertDecimal(const char* cell, std::size_t length, void* out, int16_t precision, int16_t scale) {
    auto* value = static_cast<TDWExactNumericType*>(out);
    value->Set(cell, length, true);
    value->Fit(precision, scale, true);
}
void ConvertDate(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    static_cast<TDWDate*>(out)->Set(cell, length, true);
}
void ConvertTime(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    static_cast<TDWTime*>(out)->Set(cell, length, true);
}
void ConvertTimestamp(const char* cell, std::size_t length, void* out, int16_t, int16_t) {
    static_cast<TDWTimestamp*>(out)->Set(cell, length, true);
}
// Here precision is the leading precision of the interval; the scale has no use without a seconds
// field.
void ConvertYearMonth(const char* cell, std::size_t length, void* out, int16_t precision, int16_t) {
    static_cast<TDWYearMonthInterval*>(out)->Set(cell, length, static_cast<uint32_t>(precision), true,
                                                 TDW_SQL_INTERVAL_YEAR_TO_MONTH);
}
// Precision carries the leading precision and scale the fractional seconds precision.
void ConvertDaySecond(const char* cell, std::size_t length, void* out, int16_t precision, int16_t scale) {
    static_cast<TDWDaySecondInterval*>(out)->Set(cell, length, static_cast<uint32_t>(precision),
                                                 static_cast<uint32_t>(scale), true, TDW_SQL_INTERVAL_DAY_TO_SECOND);
}

// The storage must be aligned for T and hold count values of it. T() value-initializes, so plain
// numbers start at zero. With a count of 0 nothing is written.
template <class T>
void Construct(void* storage, std::size_t count) {
    T* p = static_cast<T*>(storage);
    for (std::size_t i = 0; i < count; ++i) new (p + i) T();
}

// In each row the size, converter and constructor must agree on one value type, because the
// converter casts or copies into the output as that type without a check. A new kind needs all
// four entries together.
const CellKind kKinds[] = {
    {TDW_SQL_BIT, sizeof(uint8_t), ConvertBit, Construct<uint8_t>},
    {TDW_SQL_DECIMAL, sizeof(TDWExactNumericType), ConvertDecimal, Construct<TDWExactNumericType>},
    {TDW_SQL_SINTEGER, sizeof(int32_t), ConvertInteger, Construct<int32_t>},
    {TDW_SQL_SBIGINT, sizeof(int64_t), ConvertBigint, Construct<int64_t>},
    {TDW_SQL_REAL, sizeof(float), ConvertReal, Construct<float>},
    {TDW_SQL_DOUBLE, sizeof(double), ConvertDouble, Construct<double>},
    {TDW_SQL_TYPE_DATE, sizeof(TDWDate), ConvertDate, Construct<TDWDate>},
    {TDW_SQL_TYPE_TIME, sizeof(TDWTime), ConvertTime, Construct<TDWTime>},
    {TDW_SQL_TYPE_TIMESTAMP, sizeof(TDWTimestamp), ConvertTimestamp, Construct<TDWTimestamp>},
    {TDW_SQL_INTERVAL_DAY_TO_SECOND, sizeof(TDWDaySecondInterval), ConvertDaySecond, Construct<TDWDaySecondInterval>},
    {TDW_SQL_INTERVAL_YEAR_TO_MONTH, sizeof(TDWYearMonthInterval), ConvertYearMonth, Construct<TDWYearMonthInterval>},
};

}  // namespace

bool CellToBool(const char* cell, std::size_t length, bool& value) {
    // Only the cell is lowered, so the words passed in must be lower case: "TRUE" matches "true".
    // Comparing the lengths first rejects "true " with its trailing blank and keeps the loop
    // inside both texts. Only ASCII letters are folded, so the locale plays no part.
    auto is = [cell, length](const char* word) {
        if (std::strlen(word) != length) return false;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = (cell[i] >= 'A' && cell[i] <= 'Z') ? static_cast<char>(cell[i] - 'A' + 'a') : cell[i];
            if (c != word[i]) return false;
        }
        return true;
    };
    if (is("true") || is("1")) {
        value = true;
        return true;
    }
    if (is("false") || is("0")) {
        value = false;
        return true;
    }
    return false;
}

// The pointer refers to the static table, so callers may keep it and must not free it.
const CellKind* CellKindFor(TDWType kind) {
    for (const CellKind& k : kKinds) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

}  // namespace KelvaneODBC
