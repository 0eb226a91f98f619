// REST and JSON helpers: every request the driver sends to the service goes through here.
// One libcurl transfer per request, the headers "X-AUTH-TOKEN", "Content-Type" and "Accept",
// TLS verification always on, the connection's proxy when one is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "common/HttpTransfer.h"
#include "base/ErrorException.h"
#include "base/ILogger.h"
#include "kelvane/InlineRows.h"
#include "common/ProxySettings.h"

using ILogger = Simba::Support::ILogger;

namespace kelvane {

// Whether a reply may be quoted in a diagnostic or the log when it is not JSON. Replies to
// credential requests (storage keys, session tokens) are never quoted.
enum class ReplyKind { Ordinary, Credentials };

class Utils {
public:
    // JSON requests over a client's transfer. The document receives the reply. The HTTP status is
    // checked first: an answer other than 2xx carrying a service error object throws
    // "KServerError" (08001) with the service's code, any other throws "KHttpStatus" (HY000)
    // naming the status. A 2xx reply with a service error object throws "KServerError" unless its
    // message begins with "Too many files to process"; a reply that is not JSON throws
    // "JSONParseFailure" (HY000); a reply above TransferLimits::maxServiceReplyBytes throws
    // "KReplyTooLarge"; a transport failure throws "KCurlErr" (08S01); a cancel "KRequestCancelled"
    // (HY008). "KServerError", "KHttpStatus" and the failures of the transfer are TransferErrors
    // (ServiceError with the service's code, HttpStatus with the status). GET requests are retried
    // on 5xx and dropped connections and have a total limit.
    // options: the limits and retries of the request (null: those of a read, see ReadOptions).
    static void GetAsJson(HttpTransfer& http, const std::string& path, rapidjson::Document& document,
                          const std::string& apiToken, const std::string& endpoint,
                          ReplyKind kind = ReplyKind::Ordinary, const RequestOptions* options = nullptr);
    // GetAsJson for a reply that may hold inline rows, parsed in place. 'body' (cleared first)
    // receives the reply. When it holds inline rows (FindInlineRows), they stay escaped in body,
    // described by rows, and the document is parsed from rest, the body without them; otherwise
    // from body. The document's strings point into rest or body, which must outlive it.
    static void GetWithInlineRows(HttpTransfer& http, const std::string& path, std::string& body, std::string& rest,
                                  InlineRows& rows, rapidjson::Document& document, const std::string& apiToken,
                                  const std::string& endpoint, const RequestOptions* options = nullptr);
    // The options of a service read: a limit on the whole transfer (getTimeoutSec) and the
    // transfer's retries on 5xx answers and dropped connections.
    static RequestOptions ReadOptions();
    // The options of a service write (submission, kill, other POST and PUT): sent once.
    static RequestOptions WriteOptions();
    // options: limits of the request (null: those of a write, sent once).
    static void PostAsJson(HttpTransfer& http, const std::string& path, const std::string& body,
                           rapidjson::Document& document, const std::string& apiToken, const std::string& endpoint,
                           ReplyKind kind = ReplyKind::Ordinary, const RequestOptions* options = nullptr);
    // options: limits of the request (the kill of a command has a short one and no retry).
    static void PutAsJson(HttpTransfer& http, const std::string& path, const std::string& body,
                          rapidjson::Document& document, const std::string& apiToken, const std::string& endpoint,
                          const RequestOptions& options, ReplyKind kind = ReplyKind::Ordinary);
    // A raw GET: the reply body is appended to out when the status is 2xx; another status throws
    // "KHttpStatus".
    static void Get(HttpTransfer& http, const std::string& path, std::string& out, const std::string& apiToken,
                    const std::string& endpoint);

    // The checks of a reply body with its HTTP status, as the JSON requests make them.
    static void ReadReply(const std::string& text, int status, rapidjson::Document& document, ILogger* logger,
                          ReplyKind kind);

    // The same requests on a transfer made for the one request (no connection is kept).
    // Whether the account has a cluster with this label ("api/v2/clusters/{label}", the label one
    // path segment): a cluster object with an id is true; the service's 404 for an unknown label
    // (without an error object) is false; any other failure throws as GetAsJson does.
    static bool ClusterLabelExists(const std::string& label, const std::string& apiToken, const std::string& endpoint,
                                   const ProxySettings* proxy, ILogger* logger);
    static void GetAsJson(const std::string& path, rapidjson::Document& document, const std::string& apiToken,
                          const std::string& endpoint, const ProxySettings* proxy, ILogger* logger,
                          ReplyKind kind = ReplyKind::Ordinary);
    static void PostAsJson(const std::string& path, const std::string& body, rapidjson::Document& document,
                           const std::string& apiToken, const std::string& endpoint, const ProxySettings* proxy,
                           ILogger* logger, ReplyKind kind = ReplyKind::Ordinary);
    static void PutAsJson(const std::string& path, const std::string& body, rapidjson::Document& document,
                          const std::string& apiToken, const std::string& endpoint, const ProxySettings* proxy,
                          ILogger* logger, ReplyKind kind = ReplyKind::Ordinary);
    static void Get(const std::string& path, std::string& out, const std::string& apiToken,
                    const std::string& endpoint, const ProxySettings* proxy, ILogger* logger);

    // Throws "KInvalidProxyPort" / "KInvalidProxyHost" (28000) for a proxy record libcurl could not
    // use as configured; does nothing for null.
    static void ValidateProxy(const ProxySettings* proxy);
    // The CA bundle file in use, empty for the system store.
    static std::string CaBundlePath();

    // libcurl proxy type for a type name ("HTTP_1_0", "SOCKS4", "SOCKS4A", "SOCKS5",
    // "SOCKS5_HOSTNAME"; anything else is plain HTTP). Case-sensitive.
    static long ProxyTypeFromName(const std::string& name);

    // Text made safe to stand between double quotes in JSON: backslash, double quote and every byte
    // below 0x20 escaped (\t, \n, \r, \b, \f, \u00XX); every other byte unchanged.
    static std::string EscapeJsonString(const std::string& text);

    // Percent-encodes everything but unreserved characters (RFC 3986), for one URL path segment or
    // query value.
    static std::string EscapeUrlComponent(const std::string& text);

    // Forwards to the transfer module's limits (see HttpTransfer.h).
    static TransferLimits GetTransferLimits();
    static void SetTransferLimits(const TransferLimits& limits);

    // At most this many bytes of a reply are quoted in a diagnostic or the log.
    static constexpr size_t kMaxQuotedReply = 256;
    // The reply text as it may be quoted: cut to kMaxQuotedReply bytes (marked with "..."), or a
    // placeholder for replies to credential requests.
    static std::string QuotableReply(const std::string& reply, ReplyKind kind);
};

// Type-checked readers of untrusted JSON. A member of the wrong type counts as missing.
namespace json {
// The member, or null when value is not an object or has no such member.
const rapidjson::Value* Member(const rapidjson::Value& value, const char* name);
// True when the member exists and is not null.
bool HasNonNull(const rapidjson::Value& value, const char* name);
bool GetString(const rapidjson::Value& value, const char* name, std::string& out);
bool GetInt64(const rapidjson::Value& value, const char* name, int64_t& out);
bool GetInt(const rapidjson::Value& value, const char* name, int& out);
bool GetBool(const rapidjson::Value& value, const char* name, bool& out);
// A compact JSON text of any value (for diagnostics).
std::string ToText(const rapidjson::Value& value);
}  // namespace json

}  // namespace kelvane
