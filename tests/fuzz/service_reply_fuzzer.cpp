// libFuzzer target for service replies (canned, no network): the first two bytes are the HTTP
// status, the rest the body. The reply goes through the service client's checks and the typed JSON
// readers; only ErrorException may leave them, and a reply accepted as JSON is read member by member.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ErrorException.h"
#include "kelvane/Utils.h"

namespace {

void Walk(const rapidjson::Value& v, int depth) {
    if (depth > 64) return;
    std::string s;
    int64_t i = 0;
    int n = 0;
    bool b = false;
    for (const char* name : {"status", "id", "qlog", "results", "inline", "error", "error_code", "error_message"}) {
        kelvane::json::GetString(v, name, s);
        kelvane::json::GetInt64(v, name, i);
        kelvane::json::GetInt(v, name, n);
        kelvane::json::GetBool(v, name, b);
        kelvane::json::HasNonNull(v, name);
    }
    kelvane::json::ToText(v);
    if (v.IsObject()) {
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) Walk(it->value, depth + 1);
    } else if (v.IsArray()) {
        for (const auto& e : v.GetArray()) Walk(e, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 256 * 1024) return 0;
    const int status = 100 + (data[0] | (data[1] << 8)) % 500;
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    rapidjson::Document doc;
    try {
        kelvane::Utils::ReadReply(body, status, doc, nullptr, kelvane::ReplyKind::Ordinary);
    } catch (const ErrorException&) {
        return 0;
    }
    Walk(doc, 0);
    return 0;
}
