#include "kelvane/Utils.h"

#include <curl/curl.h>

#include <cstdlib>
#include <new>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/HugePages.h"
#include "common/KConstants.h"
#include "base/ErrorException.h"
#include "common/CertificatePath.h"
#include "kelvane/ResultSet.h"
#include "s3/S3Text.h"
#include "win32/DriverComponent.h"

using Simba::Support::LogLevel;

namespace kelvane {

using KelvaneODBC::HTTP_GET;
using KelvaneODBC::HTTP_POST;
using KelvaneODBC::HTTP_PUT;
using KelvaneODBC::KEY_APITOKEN;
using KelvaneODBC::PATH_V2_CLUSTERS;

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "utils";

// "Error: %s" at the given level.
void LogErrorText(ILogger* logger, LogLevel level, const char* fn, const std::string& text) {
    if (logger && logger->IsEnabled(level)) {
        if (level == Simba::Support::LOG_DEBUG) logger->LogDebug(kNs, kCls, fn, "Error: %s", text.c_str());
        else logger->LogError(kNs, kCls, fn, "Error: %s", text.c_str());
    }
}

enum class Verb { Get, Post, Put };

// What a refused login means for the user: the service answers 401 when it does not accept the
// API token, whatever words its error object uses. (The hint avoids the word for the secret itself,
// so that a check for the secret's text in a message finds only a leaked secret.)
std::string WithAuthHint(std::string text, int status) {
    if (status == 401)
        text += " (the service did not accept the credentials: check APITOKEN in the data source or the connection "
                "string)";
    return text;
}

// Parses text (in place when inPlace) into document and raises what the reply says went wrong.
// received, when given, is the reply as it arrived (text being derived from it): a diagnostic
// quotes it instead of text.
void ParseReply(std::string& text, int status, rapidjson::Document& document, ILogger* logger, Verb verb,
                ReplyKind kind, bool inPlace = false, const std::string* received = nullptr);

}  // namespace

void Utils::ReadReply(const std::string& text, int status, rapidjson::Document& document, ILogger* logger,
                      ReplyKind kind) {
    std::string copy = text;
    ParseReply(copy, status, document, logger, Verb::Get, kind);
}

namespace {

void ParseReply(std::string& text, int status, rapidjson::Document& document, ILogger* logger, Verb verb,
                ReplyKind kind, bool inPlace, const std::string* received) {
    // Parsing in place rewrites the text: the start of it is kept for a diagnostic.
    constexpr std::size_t kKeptForDiagnostic = 64 * 1024;
    std::string head;
    if (inPlace) {
        if (received == nullptr) head.assign(text, 0, std::min(text.size(), kKeptForDiagnostic));
        document.ParseInsitu(&text[0]);
    } else {
        document.Parse(text.c_str(), text.size());
    }
    const char* logFn = verb == Verb::Get ? "Get" : verb == Verb::Post ? "PostAsJson" : "Put";
    const bool success = status >= 200 && status <= 299;
    if (document.HasParseError() || (!success && !json::HasNonNull(document, "error"))) {
        std::string quoted = Utils::QuotableReply(received != nullptr ? *received : inPlace ? head : text, kind);
        if (!success) {
            // An error page, a gateway's answer or a bare 5xx: the status says what happened.
            LogErrorText(logger, Simba::Support::LOG_ERROR, logFn, "HTTP " + std::to_string(status) + ": " + quoted);
            throw TransferError(TransferFailure::HttpStatus, Simba::Support::DIAG_GENERAL_ERROR, "KHttpStatus",
                                {simba_wstring(std::to_string(status)), simba_wstring(WithAuthHint(quoted, status))},
                                status);
        }
        LogErrorText(logger, verb == Verb::Post ? Simba::Support::LOG_DEBUG : Simba::Support::LOG_ERROR, logFn, quoted);
        throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "JSONParseFailure", {simba_wstring(quoted)});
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
    if (success && message.compare(0, sizeof(kTooManyFiles) - 1, kTooManyFiles) == 0) {
        const char* fn = verb == Verb::Get ? "Utils::GetAsJson"
                         : verb == Verb::Post ? "Utils::PostAsJson" : "Utils::PutAsJson";
        if (logger && logger->IsEnabled(Simba::Support::LOG_ERROR))
            logger->LogError(kNs, kCls, fn, "Error: %s Code: %lld", message.c_str(), static_cast<long long>(code));
        return;
    }
    throw TransferError(TransferFailure::ServiceError, Simba::Support::DIAG_UNABLE_TO_CONNECT, "KServerError",
                        {simba_wstring(std::to_string(code)), simba_wstring(WithAuthHint(message, status))}, code);
}

[[noreturn]] void ThrowReplyTooLarge(std::size_t bound) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KReplyTooLarge",
                         {simba_wstring(std::to_string(bound))});
}

// A reply that may carry inline rows. Every service reply is bounded (maxServiceReplyBytes); this
// one is read past the bound when the bound falls inside its rows (the string of its "results"
// member), up to what a result's text can hold. Whether the reply apart from its rows keeps within
// the bound is checked once it is whole. Room for the whole body is reserved from its
// Content-Length at once, so a large reply is never copied as it grows.
class RowsReply : public TransferReply {
public:
    RowsReply(std::string* body, std::size_t bound) : TransferReply(body), m_bound(bound) {
        maxBodySize = ResultSet::kMaxTextBytes;
    }

    std::size_t WriteBody(const char* data, std::size_t size, std::size_t count) override {
        const std::size_t n = size * count;
        if (AnswerAccepted() && bytesReceived == 0) {
            m_rowsOpen = false;
            maxBodySize = ResultSet::kMaxTextBytes;
            Reserve();
        }
        const bool crossing = !m_rowsOpen && AnswerAccepted() && static_cast<std::size_t>(bytesReceived) + n > m_bound;
        std::size_t taken = 0;
        try {
            taken = TransferReply::WriteBody(data, size, count);
        } catch (const std::bad_alloc&) {
            return 0;  // the transfer fails (libcurl's write error); nothing is thrown through libcurl
        }
        if (crossing && taken == n) {
            const std::string_view head(body->data() + body->size() - static_cast<std::size_t>(bytesReceived), m_bound);
            if (!InlineRowsOpen(head)) {
                maxBodySize = m_bound;  // the bound the refusal names
                tooLarge = true;
                return 0;
            }
            m_rowsOpen = true;
        }
        return taken;
    }

    std::size_t Bound() const { return m_bound; }

private:
    void Reserve() {
        std::string length;
        if (!GetResponseHeader("content-length", length)) return;
        char* end = nullptr;
        const unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
        if (end == length.c_str() || *end != '\0' || announced > maxBodySize) return;
        try {
            body->reserve(body->size() + static_cast<std::size_t>(announced));
            AdviseHugePages(body->data(), body->capacity());
        } catch (const std::bad_alloc&) {
            // Grown as it arrives instead.
        }
    }

    std::size_t m_bound;
    bool m_rowsOpen = false;
};

// One service request on the client's transfer: the token and JSON headers, the reply size bound
// (reply, when given, receives the answer and sets its own bound). Returns the HTTP status; the
// body (of any status) is in out.
int ServiceRequest(HttpTransfer& http, const std::string& verb, const std::string& path, const std::string* body,
                   std::string& out, const std::string& apiToken, const std::string& endpoint,
                   const RequestOptions& options, TransferReply* reply = nullptr) {
    CheckHeaderValue(KEY_APITOKEN.GetAsUTF8(), apiToken);
    TransferRequest request;
    request.verb = verb;
    request.url = endpoint + path;
    request.headers = {{"X-AUTH-TOKEN", apiToken}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (body) request.body = *body;
    TransferReply plain(&out);
    plain.maxBodySize = GetTransferLimits().maxServiceReplyBytes;
    if (reply == nullptr) reply = &plain;
    http.Perform(request, *reply, options);
    if (reply->tooLarge) ThrowReplyTooLarge(reply->maxBodySize);
    // The body of an answer other than 2xx was kept apart; it is what the caller quotes.
    if (!reply->AnswerAccepted()) out += reply->errorBody;
    return reply->statusCode;
}

}  // namespace

RequestOptions Utils::WriteOptions() {
    RequestOptions o;
    o.retry = false;
    return o;
}

RequestOptions Utils::ReadOptions() {
    RequestOptions o;
    o.totalTimeoutSec = GetTransferLimits().getTimeoutSec;
    return o;
}

TransferLimits Utils::GetTransferLimits() { return kelvane::GetTransferLimits(); }

void Utils::SetTransferLimits(const TransferLimits& limits) { kelvane::SetTransferLimits(limits); }

std::string Utils::CaBundlePath() { return CaBundleFile(ReadCertificatePath()); }

void Utils::ValidateProxy(const ProxySettings* proxy) { kelvane::ValidateProxy(proxy); }

void Utils::Get(HttpTransfer& http, const std::string& path, std::string& out, const std::string& apiToken,
                const std::string& endpoint) {
    std::string text;
    const int status = ServiceRequest(http, HTTP_GET, path, nullptr, text, apiToken, endpoint, Utils::ReadOptions());
    if (status < 200 || status > 299) {
        throw TransferError(TransferFailure::HttpStatus, Simba::Support::DIAG_GENERAL_ERROR, "KHttpStatus",
                            {simba_wstring(std::to_string(status)),
                             simba_wstring(WithAuthHint(QuotableReply(text, ReplyKind::Ordinary), status))},
                            status);
    }
    out += text;
}

void Utils::GetAsJson(HttpTransfer& http, const std::string& path, rapidjson::Document& document,
                      const std::string& apiToken, const std::string& endpoint, ReplyKind kind,
                      const RequestOptions* options) {
    std::string text;
    const int status =
        ServiceRequest(http, HTTP_GET, path, nullptr, text, apiToken, endpoint, options ? *options : ReadOptions());
    ParseReply(text, status, document, http.Logger(), Verb::Get, kind);
}

void Utils::GetWithInlineRows(HttpTransfer& http, const std::string& path, std::string& body, std::string& rest,
                              InlineRows& rows, rapidjson::Document& document, const std::string& apiToken,
                              const std::string& endpoint, const RequestOptions* options) {
    body.clear();
    rows = InlineRows();
    RowsReply reply(&body, GetTransferLimits().maxServiceReplyBytes);
    const int status = ServiceRequest(http, HTTP_GET, path, nullptr, body, apiToken, endpoint,
                                      options ? *options : ReadOptions(), &reply);
    const bool success = status >= 200 && status <= 299;
    if (success && FindInlineRows(body, rows, rest)) {
        if (rest.size() > reply.Bound()) ThrowReplyTooLarge(reply.Bound());
        // Parsed apart from the body, which stays as received for a diagnostic.
        ParseReply(rest, status, document, http.Logger(), Verb::Get, ReplyKind::Ordinary, true, &body);
        return;
    }
    // A body past the bound has rows the parse finds malformed (they were open at the bound).
    ParseReply(body, status, document, http.Logger(), Verb::Get, ReplyKind::Ordinary, true);
}

void Utils::PostAsJson(HttpTransfer& http, const std::string& path, const std::string& body,
                       rapidjson::Document& document, const std::string& apiToken, const std::string& endpoint,
                       ReplyKind kind, const RequestOptions* options) {
    std::string text;
    const int status =
        ServiceRequest(http, HTTP_POST, path, &body, text, apiToken, endpoint, options ? *options : WriteOptions());
    ParseReply(text, status, document, http.Logger(), Verb::Post, kind);
}

void Utils::PutAsJson(HttpTransfer& http, const std::string& path, const std::string& body,
                      rapidjson::Document& document, const std::string& apiToken, const std::string& endpoint,
                      const RequestOptions& options, ReplyKind kind) {
    std::string text;
    const int status = ServiceRequest(http, HTTP_PUT, path, &body, text, apiToken, endpoint, options);
    ParseReply(text, status, document, http.Logger(), Verb::Put, kind);
}

void Utils::Get(const std::string& path, std::string& out, const std::string& apiToken, const std::string& endpoint,
                const ProxySettings* proxy, ILogger* logger) {
    HttpTransfer http(proxy, logger);
    Get(http, path, out, apiToken, endpoint);
}

bool Utils::ClusterLabelExists(const std::string& label, const std::string& apiToken, const std::string& endpoint,
                               const ProxySettings* proxy, ILogger* logger) {
    HttpTransfer http(proxy, logger);
    std::string text;
    const int status = ServiceRequest(http, HTTP_GET,
                                      PATH_V2_CLUSTERS + "/" + EncodePathSegment(label), nullptr, text,
                                      apiToken, endpoint, ReadOptions());
    rapidjson::Document cluster;
    if (status == 404) {
        // The service's answer for an unknown label; a 404 carrying a service error object is an
        // error of its own and is reported as one.
        cluster.Parse(text.c_str(), text.size());
        if (cluster.HasParseError() || !json::HasNonNull(cluster, "error")) return false;
    }
    ParseReply(text, status, cluster, logger, Verb::Get, ReplyKind::Ordinary);
    return json::Member(cluster, "id") != nullptr;
}

void Utils::GetAsJson(const std::string& path, rapidjson::Document& document, const std::string& apiToken,
                      const std::string& endpoint, const ProxySettings* proxy, ILogger* logger, ReplyKind kind) {
    HttpTransfer http(proxy, logger);
    GetAsJson(http, path, document, apiToken, endpoint, kind);
}


void Utils::PostAsJson(const std::string& path, const std::string& body, rapidjson::Document& document,
                       const std::string& apiToken, const std::string& endpoint, const ProxySettings* proxy,
                       ILogger* logger, ReplyKind kind) {
    HttpTransfer http(proxy, logger);
    PostAsJson(http, path, body, document, apiToken, endpoint, kind);
}

void Utils::PutAsJson(const std::string& path, const std::string& body, rapidjson::Document& document,
                      const std::string& apiToken, const std::string& endpoint, const ProxySettings* proxy,
                      ILogger* logger, ReplyKind kind) {
    HttpTransfer http(proxy, logger);
    PutAsJson(http, path, body, document, apiToken, endpoint, WriteOptions(), kind);
}

long Utils::ProxyTypeFromName(const std::string& name) { return kelvane::ProxyTypeFromName(name); }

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
