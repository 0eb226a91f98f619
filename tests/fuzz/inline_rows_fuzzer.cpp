// libFuzzer target for inline rows left escaped in a status reply: the first byte picks the column
// count, the rest is the reply body. The rows are found exactly when the parsed body has a string
// as the member it reads as "results", and a head of the body is open inside the rows exactly
// between their quotes. Whenever the rows are found, the rest of the reply must parse exactly when
// the whole body does, the rows must unescape to the string the parser reads, and splitting them
// in one pass (or through the plain path it refers back to) must give the rows, or the error, and
// the note of a last line without its line end, that splitting the parser's string gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "DataEngine/KResult.h"
#include "base/ErrorException.h"
#include "kelvane/InlineRows.h"
#include "kelvane/ResultSet.h"

namespace {

std::unique_ptr<KelvaneODBC::KResult> NewResult(size_t columns) {
    auto rs = std::make_unique<kelvane::ResultSet>();
    for (size_t c = 0; c < columns; ++c) rs->AddColumn("c" + std::to_string(c), "string");
    return std::make_unique<KelvaneODBC::KResult>(std::move(rs), nullptr, true, nullptr, false);
}

std::vector<std::string> Cells(KelvaneODBC::KResult& r, size_t columns) {
    std::vector<std::string> out;
    const kelvane::ResultSet& rs = *r.GetResultSet();
    for (size_t row = 0; row < rs.GetRowCount(); ++row) {
        for (size_t c = 0; c < columns; ++c) {
            const kelvane::FieldRef f = rs.GetField(row, c);
            if (static_cast<size_t>(f.offset) + f.length > rs.GetBuffer().size()) std::abort();
            out.emplace_back(rs.GetFieldText(row, c));
        }
        out.emplace_back("\n");
    }
    out.emplace_back(r.EndsUnterminated() ? "unterminated" : "terminated");
    return out;
}

// Whether the head of body of the given length is open inside the rows (found: rows), checked at
// the edges of the rows and in the middle of the body.
void CheckOpenHeads(const std::string& body, const kelvane::InlineRows& rows) {
    std::vector<size_t> lengths = {body.size() / 3, body.size() / 2, body.size()};
    if (rows.found) {
        lengths.insert(lengths.end(), {rows.begin - 1, rows.begin, (rows.begin + rows.end) / 2, rows.end, rows.end + 1});
    }
    for (size_t length : lengths) {
        const bool inside = rows.found && length >= rows.begin && length <= rows.end;
        if (kelvane::InlineRowsOpen(std::string_view(body).substr(0, length)) != inside) std::abort();
    }
}

// The rows of a text split the plain way, or the error's key.
template <class Add>
std::vector<std::string> Rows(size_t columns, Add add) {
    auto result = NewResult(columns);
    try {
        add(*result);
    } catch (const ErrorException& e) {
        return {"error " + e.GetMessageKey().GetAsUTF8()};
    }
    return Cells(*result, columns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const size_t columns = 1 + (data[0] & 7);
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    kelvane::InlineRows rows;
    std::string rest;
    const bool found = kelvane::FindInlineRows(body, rows, rest);
    // Parsed in place, as the driver parses replies (a parse from a buffer and length would skip
    // byte order mark bytes, which the driver's parse refuses).
    std::string wholeText = body;
    rapidjson::Document whole;
    whole.ParseInsitu(&wholeText[0]);
    if (!whole.HasParseError()) {
        bool rowsString = false;
        if (whole.IsObject()) {
            const auto member = whole.FindMember("results");
            rowsString = member != whole.MemberEnd() && member->value.IsString();
        }
        if (found != rowsString) std::abort();
        CheckOpenHeads(body, rows);
    }
    if (!found) return 0;
    if (!rows.found || rows.begin > rows.end || rows.end >= body.size() || body[rows.end] != '"') std::abort();

    rapidjson::Document cut;
    cut.ParseInsitu(&rest[0]);
    if (whole.HasParseError() != cut.HasParseError()) std::abort();
    if (whole.HasParseError()) return 0;
    const auto results = whole.FindMember("results");
    const std::string expected(results->value.GetString(), results->value.GetStringLength());

    std::string unescaped(body, rows.begin, rows.end - rows.begin);
    unescaped.resize(kelvane::UnescapeJson(unescaped.data(), unescaped.size(), &unescaped[0]));
    if (unescaped != expected) std::abort();

    const std::vector<std::string> reference = Rows(columns, [&](KelvaneODBC::KResult& r) {
        std::string text = expected;
        r.AddRows(text);
    });
    const std::vector<std::string> onePass = Rows(columns, [&](KelvaneODBC::KResult& r) {
        std::string buffer = body;
        std::string_view text;
        if (r.AddInlineRows(buffer, rows, text)) return;
        // Refused: the text was unescaped where it lies, nothing else in the body changed.
        if (text.data() != buffer.data() + rows.begin || buffer.compare(0, rows.begin, body, 0, rows.begin) != 0 ||
            buffer.compare(rows.end, std::string::npos, body, rows.end, std::string::npos) != 0)
            std::abort();
        r.AddRows(buffer, rows.begin, text.size(), KelvaneODBC::KResult::kWholeText);
    });
    if (onePass != reference) std::abort();
    return 0;
}
