#include "kelvane/Utils.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/ErrorException.h"
#include "kelvane/CertificatePath.h"
#include "s3/S3Text.h"

using Simba::Support::LogLevel;

namespace kelvane {

namespace {

constexpr int kComponent = 101;
const char* const kNs = "kelvane";
const char* const kCls = "utils";

std::mutex g_limitsMutex;
TransferLimits g_limits;

size_t WriteToString(char* data, size_t size, size_t count, void* userData) {
    static_cast<std::string*>(userData)->append(data, size * count);
    return size * count;
}

// Reserves the reply body from its Content-Length, so that a large reply (inline rows) arrives in
// one block instead of a string grown by doubling (a copy and fresh pages at every step). Values
// above kMaxReserve are not trusted for an allocation; such a body still grows as it arrives.
size_t ReserveFromContentLength(char* data, size_t size, size_t count, void* userData) {
    constexpr uint64_t kMaxReserve = 256u << 20;
    const size_t n = size * count;
    static const char kName[] = "content-length:";
    const size_t nameLength = sizeof(kName) - 1;
    if (n <= nameLength) return n;
    for (size_t i = 0; i < nameLength; ++i) {
        const char c = data[i] >= 'A' && data[i] <= 'Z' ? static_cast<char>(data[i] - 'A' + 'a') : data[i];
        if (c != kName[i]) return n;
    }
    size_t i = nameLength;
    while (i < n && data[i] == ' ') ++i;
    uint64_t value = 0;
    for (; i < n && data[i] >= '0' && data[i] <= '9' && value <= kMaxReserve; ++i) value = value * 10 + (data[i] - '0');
    auto* out = static_cast<std::string*>(userData);
    if (value > 0 && value <= kMaxReserve) out->reserve(out->size() + static_cast<size_t>(value));
    return n;
}

// "Error: %s" at the given level.
void LogErrorText(ILogger* logger, LogLevel level, const char* fn, const std::string& text) {
    if (logger && logger->IsEnabled(level)) {
        if (level == Simba::Support::LOG_DEBUG) logger->LogDebug(kNs, kCls, fn, "Error: %s", text.c_str());
        else logger->LogError(kNs, kCls, fn, "Error: %s", text.c_str());
    }
}

// One easy handle per request, released on every path.
class Transfer {
public:
    Transfer() {
        Utils::GlobalInit();
        m_handle = curl_easy_init();
        if (!m_handle) throw ErrorException(63, kComponent, "KCurlErr", {"cannot create a libcurl transfer"});
        m_error[0] = '\0';
    }
    ~Transfer() {
        if (m_headers) curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_handle);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* Handle() { return m_handle; }
    void Setup(const std::string& path, std::string* out, const std::string& token, const std::string& endpoint,
               const ProxySettings* proxy) {
        m_headers = Utils::SetupRequest(path, out, m_handle, token, endpoint, proxy);
        curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_error);
    }
    // Runs the transfer; a failure throws "KCurlErr" with libcurl's explanation (which never holds
    // the token: it travels only in a header, and proxy credentials are separate options).
    void Perform(ILogger* logger, LogLevel level, const char* fn) {
        CURLcode rc = curl_easy_perform(m_handle);
        if (rc == CURLE_OK) return;
        std::string text = m_error[0] ? std::string(m_error) : std::string(curl_easy_strerror(rc));
        LogErrorText(logger, level, fn, text);
        throw ErrorException(63, kComponent, "KCurlErr", {simba_wstring(text)});
    }

private:
    CURL* m_handle = nullptr;
    struct curl_slist* m_headers = nullptr;
    char m_error[CURL_ERROR_SIZE];
};

void ApplyPostPutLimits(CURL* h) {
    TransferLimits l = Utils::GetTransferLimits();
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, l.connectTimeoutSec);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, l.lowSpeedLimitBytesPerSec);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, l.lowSpeedTimeSec);
}

enum class Verb { Get, Post, Put };

void ParseReply(std::string& text, rapidjson::Document& document, ILogger* logger, Verb verb, ReplyKind kind,
                bool inPlace = false) {
    // Parsing in place rewrites the text: the start of it is kept for a diagnostic.
    constexpr std::size_t kKeptForDiagnostic = 64 * 1024;
    std::string head;
    if (inPlace) {
        head.assign(text, 0, std::min(text.size(), kKeptForDiagnostic));
        document.ParseInsitu(&text[0]);
    } else {
        document.Parse(text.c_str(), text.size());
    }
    const char* logFn = verb == Verb::Get ? "Get" : verb == Verb::Post ? "PostAsJson" : "Put";
    if (document.HasParseError()) {
        std::string quoted = Utils::QuotableReply(inPlace ? head : text, kind);
        LogErrorText(logger, verb == Verb::Post ? Simba::Support::LOG_DEBUG : Simba::Support::LOG_ERROR, logFn, quoted);
        throw ErrorException(63, kComponent, "JSONParseFailure", {simba_wstring(quoted)});
    }
    if (!json::HasNonNull(document, "error")) return;

    const rapidjson::Value& error = document["error"];
    int64_t code = -1;
    json::GetInt64(error, "error_code", code);
    std::string message;
    if (!json::GetString(error, "error_message", message)) {
        message = error.IsString() ? std::string(error.GetString(), error.GetStringLength()) : json::ToText(error);
    }
    static const char kTooManyFiles[] = "Too many files to process";
    if (message.compare(0, sizeof(kTooManyFiles) - 1, kTooManyFiles) == 0) {
        const char* fn = verb == Verb::Get ? "Utils::GetAsJson"
                         : verb == Verb::Post ? "Utils::PostAsJson" : "Utils::PutAsJson";
        if (logger && logger->IsEnabled(Simba::Support::LOG_ERROR))
            logger->LogError(kNs, kCls, fn, "Error: %s Code: %lld", message.c_str(), static_cast<long long>(code));
        return;
    }
    throw ErrorException(21, kComponent, "KServerError", {simba_wstring(std::to_string(code)), simba_wstring(message)});
}

}  // namespace

size_t PutData::ReadCallback(char* buffer, size_t size, size_t count, void* putData) {
    PutData* d = static_cast<PutData*>(putData);
    if (!d || !d->body || d->done) return 0;
    int64_t room = static_cast<int64_t>(size * count);
    int64_t n = room < d->remaining ? room : d->remaining;
    if (n > 0) std::memcpy(buffer, d->body + d->offset, static_cast<size_t>(n));
    if (n < d->remaining) {
        d->offset += n;
        d->remaining -= n;
    } else {
        d->done = true;
        d->remaining = 0;
    }
    return static_cast<size_t>(n);
}

long ParseProxyPort(const std::string& port) {
    bool ok = !port.empty() && port.size() <= 5;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!ok || value < 1 || value > 65535)
        throw ErrorException(47, kComponent, "KInvalidProxyPort", {simba_wstring(port)});
    return value;
}

void Utils::GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            throw ErrorException(63, kComponent, "KCurlErr", {"cannot initialize libcurl"});
    });
}

TransferLimits Utils::GetTransferLimits() {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void Utils::SetTransferLimits(const TransferLimits& limits) {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

std::string Utils::CaBundlePath() {
    std::string dir = ReadCertificatePath();
    if (dir.empty()) return std::string();
    if (dir.back() != '/') dir += '/';
    return dir + "cacert.pem";
}

void Utils::ApplyTls(void* handle) {
    CURL* h = static_cast<CURL*>(handle);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string bundle = CaBundlePath();
    if (!bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
}

void Utils::ValidateProxy(const ProxySettings* proxy) {
    if (!proxy) return;
    ParseProxyPort(proxy->port);
    // An empty proxy host would make libcurl connect directly, silently bypassing the proxy.
    if (proxy->host.empty()) throw ErrorException(47, kComponent, "KInvalidProxyHost");
}

void Utils::ApplyProxy(void* handle, const ProxySettings* proxy) {
    if (!proxy) return;
    ValidateProxy(proxy);
    CURL* h = static_cast<CURL*>(handle);
    long port = ParseProxyPort(proxy->port);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy->host.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPORT, port);
    if (!proxy->userName.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->userName.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, ProxyTypeFromName(proxy->type));
}

curl_slist* Utils::SetupRequest(const std::string& path, std::string* out, void* handle,
                                       const std::string& apiToken, const std::string& endpoint,
                                       const ProxySettings* proxy) {
    CURL* h = static_cast<CURL*>(handle);
    curl_easy_reset(h);
    // Proxy first: a bad port fails before anything else is prepared or sent.
    ApplyProxy(h, proxy);
    struct curl_slist* headers = nullptr;
    std::string auth = "X-AUTH-TOKEN: " + apiToken;
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    ApplyTls(h);
    std::string url = endpoint + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteToString);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReserveFromContentLength);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, out);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    return headers;
}

void Utils::Get(const std::string& path, std::string& out, const std::string& apiToken, const std::string& endpoint,
                const ProxySettings* proxy, ILogger* logger) {
    Transfer t;
    t.Setup(path, &out, apiToken, endpoint, proxy);
    TransferLimits l = GetTransferLimits();
    curl_easy_setopt(t.Handle(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(t.Handle(), CURLOPT_TIMEOUT, l.getTimeoutSec);
    curl_easy_setopt(t.Handle(), CURLOPT_CONNECTTIMEOUT, l.connectTimeoutSec);
    t.Perform(logger, Simba::Support::LOG_ERROR, "Get");
}

void Utils::Post(const std::string& path, const std::string& body, std::string& out, const std::string& apiToken,
                 const std::string& endpoint, const ProxySettings* proxy, ILogger* logger) {
    Transfer t;
    t.Setup(path, &out, apiToken, endpoint, proxy);
    curl_easy_setopt(t.Handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(t.Handle(), CURLOPT_COPYPOSTFIELDS, body.c_str());
    ApplyPostPutLimits(t.Handle());
    t.Perform(logger, Simba::Support::LOG_DEBUG, "Post");
}

void Utils::Put(const std::string& path, const std::string& body, std::string& out, const std::string& apiToken,
                const std::string& endpoint, const ProxySettings* proxy, ILogger* logger) {
    Transfer t;
    t.Setup(path, &out, apiToken, endpoint, proxy);
    PutData data;
    data.body = body.data();
    data.remaining = static_cast<int64_t>(body.size());
    curl_easy_setopt(t.Handle(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(t.Handle(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(t.Handle(), CURLOPT_READFUNCTION, &PutData::ReadCallback);
    curl_easy_setopt(t.Handle(), CURLOPT_READDATA, &data);
    ApplyPostPutLimits(t.Handle());
    t.Perform(logger, Simba::Support::LOG_ERROR, "Put");
}

void Utils::GetAsJson(const std::string& path, rapidjson::Document& document, const std::string& apiToken,
                      const std::string& endpoint, const ProxySettings* proxy, ILogger* logger, ReplyKind kind) {
    std::string text;
    Get(path, text, apiToken, endpoint, proxy, logger);
    ParseReply(text, document, logger, Verb::Get, kind);
}

void Utils::GetAsJsonInPlace(const std::string& path, std::string& body, rapidjson::Document& document,
                             const std::string& apiToken, const std::string& endpoint, const ProxySettings* proxy,
                             ILogger* logger, ReplyKind kind) {
    body.clear();
    Get(path, body, apiToken, endpoint, proxy, logger);
    ParseReply(body, document, logger, Verb::Get, kind, true);
}

void Utils::PostAsJson(const std::string& path, const std::string& body, rapidjson::Document& document,
                       const std::string& apiToken, const std::string& endpoint, const ProxySettings* proxy,
                       ILogger* logger, ReplyKind kind) {
    std::string text;
    Post(path, body, text, apiToken, endpoint, proxy, logger);
    ParseReply(text, document, logger, Verb::Post, kind);
}

void Utils::PutAsJson(const std::string& path, const std::string& body, rapidjson::Document& document,
                      const std::string& apiToken, const std::string& endpoint, const ProxySettings* proxy,
                      ILogger* logger, ReplyKind kind) {
    std::string text;
    Put(path, body, text, apiToken, endpoint, proxy, logger);
    ParseReply(text, document, logger, Verb::Put, kind);
}

long Utils::ProxyTypeFromName(const std::string& name) {
    if (name == "HTTP_1_0") return CURLPROXY_HTTP_1_0;
    if (name == "SOCKS4") return CURLPROXY_SOCKS4;
    if (name == "SOCKS4A") return CURLPROXY_SOCKS4A;
    if (name == "SOCKS5") return CURLPROXY_SOCKS5;
    if (name == "SOCKS5_HOSTNAME") return CURLPROXY_SOCKS5_HOSTNAME;
    return CURLPROXY_HTTP;
}

std::string Utils::EscapeJsonString(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string Utils::EscapeUrlComponent(const std::string& text) { return UriEncode(text, false); }

void Utils::ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

bool Utils::EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Utils::QuotableReply(const std::string& reply, ReplyKind kind) {
    if (kind == ReplyKind::Credentials) return "(reply to a credential request, not shown)";
    if (reply.size() <= kMaxQuotedReply) return reply;
    // Cut at a UTF-8 character boundary.
    size_t cut = kMaxQuotedReply;
    while (cut > 0 && (static_cast<unsigned char>(reply[cut]) & 0xC0) == 0x80) --cut;
    return reply.substr(0, cut) + "...";
}

namespace json {

const rapidjson::Value* Member(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject()) return nullptr;
    auto it = value.FindMember(name);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

bool HasNonNull(const rapidjson::Value& value, const char* name) {
    const rapidjson::Value* m = Member(value, name);
    return m && !m->IsNull();
}

bool GetString(const rapidjson::Value& value, const char* name, std::string& out) {
    const rapidjson::Value* m = Member(value, name);
    if (!m || !m->IsString()) return false;
    out.assign(m->GetString(), m->GetStringLength());
    return true;
}

bool GetInt64(const rapidjson::Value& value, const char* name, int64_t& out) {
    const rapidjson::Value* m = Member(value, name);
    if (!m || !m->IsInt64()) return false;
    out = m->GetInt64();
    return true;
}

bool GetInt(const rapidjson::Value& value, const char* name, int& out) {
    const rapidjson::Value* m = Member(value, name);
    if (!m || !m->IsInt()) return false;
    out = m->GetInt();
    return true;
}

bool GetBool(const rapidjson::Value& value, const char* name, bool& out) {
    const rapidjson::Value* m = Member(value, name);
    if (!m || !m->IsBool()) return false;
    out = m->GetBool();
    return true;
}

std::string ToText(const rapidjson::Value& value) {
    if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace json
}  // namespace kelvane
