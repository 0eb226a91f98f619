// libFuzzer target for inline rows left escaped in a status reply: the first byte picks the column
// count, the rest is the reply body. Whenever the rows are found in the body, the rest of the reply
// must parse exactly when the whole body does, the rows must unescape to the string a JSON parser
// reads, and splitting them in one pass (or through the plain path it refers back to) must give the
// rows, or the error, that splitting the parser's string gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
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
    return out;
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
    if (!kelvane::FindInlineRows(body, rows, rest)) return 0;
    if (!rows.found || rows.begin > rows.end || rows.end >= body.size() || body[rows.end] != '"') std::abort();

    rapidjson::Document whole, cut;
    whole.Parse(body.c_str(), body.size());
    cut.Parse(rest.c_str(), rest.size());
    if (whole.HasParseError() != cut.HasParseError()) std::abort();
    if (whole.HasParseError()) return 0;
    const auto results = whole.FindMember("results");
    if (results == whole.MemberEnd() || !results->value.IsString()) std::abort();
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
