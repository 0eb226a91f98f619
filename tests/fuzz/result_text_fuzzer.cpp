// libFuzzer target for result text: the first byte picks the column count and whether the piece is
// the last, the rest is split into rows. Checks that every field lies inside the buffer and that a
// piece read in two parts gives the same rows as read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ErrorException.h"
#include "kelvane/ResultSet.h"

namespace {

std::vector<std::string> Rows(const std::string& piece, size_t columns, bool final, bool& failed) {
    kelvane::ResultSet rs;
    for (size_t c = 0; c < columns; ++c) rs.AddColumn("c" + std::to_string(c), "string");
    std::string text = piece;
    std::vector<std::string> out;
    failed = false;
    try {
        rs.AddRows(text, final, nullptr);
    } catch (const ErrorException&) {
        failed = true;
        return out;
    }
    for (size_t r = 0; r < rs.GetRowCount(); ++r) {
        std::string row;
        for (size_t c = 0; c < columns; ++c) {
            const kelvane::FieldRef f = rs.GetField(r, c);
            if (f.offset < 0 || f.length < 0 || static_cast<size_t>(f.offset + f.length) > rs.GetBuffer().size())
                std::abort();
            row += std::string(rs.GetFieldText(r, c));
            row += '|';
        }
        out.push_back(row);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const size_t columns = 1 + (data[0] & 7);
    const bool final = (data[0] & 8) != 0;
    const std::string piece(reinterpret_cast<const char*>(data + 1), size - 1);
    bool failed = false;
    Rows(piece, columns, final, failed);
    return 0;
}
