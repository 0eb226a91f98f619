// The HTTP transfer object of the Oracle object-storage request layers: requests to one host over
// HTTPS, request headers sent with every request, an optional time limit, a user-agent text and the
// connection's proxy. Every request goes through the driver's HttpTransfer, so it has the same
// limits, retries of reads, cancel and kept-alive connections as every other request. Statements on
// several threads may share one client.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/HttpHeaderLine.h"
#include "common/HttpTransfer.h"
#include "common/ProxySettings.h"

namespace kelvane {

// The answer to one request. Transfer failures are reported here, never thrown.
struct KCurlResponse {
    // The HTTP status; 28 when the transfer timed out; -1 on any other transfer failure.
    int32_t status = 0;
    // The body as received; "Operation Timeout." for 28; "Failed to query." for -1.
    std::string text;
    // Response headers of the last header block; names compare without regard to case. A status
    // line is kept under its own text with the value "present".
    HttpHeaderMap headers;
    // For -1: libcurl's explanation (no credentials: they never appear in URLs).
    std::string transferError;
    // The body grew beyond the limit the request allowed; the transfer was stopped and text holds
    // only its start.
    bool bodyTooLarge = false;

    // A response header by name, letter case ignored; false when absent.
    bool Header(const std::string& name, std::string& value) const;
    // What the store answered, for a diagnostic: the transfer failure, or the status and the
    // start of the body.
    std::string Describe() const;
};

class KCurlClient {
public:
    using HeaderList = std::map<std::string, std::string>;
    // Headers made anew for every attempt of a request (a date and the signature over it), so a
    // retried request is signed afresh. They override headers of the same name.
    using Signer = std::function<HeaderList()>;

    // host may carry ":port" and a path after it; requests go to "https://" + host + path. A proxy
    // record that cannot be used throws "KInvalidProxyPort" / "KInvalidProxyHost"; a failing
    // libcurl throws "KCurlInitError".
    KCurlClient(const std::string& host, const ProxySettings* proxy);
    ~KCurlClient();
    KCurlClient(const KCurlClient&) = delete;
    KCurlClient& operator=(const KCurlClient&) = delete;

    // Headers sent with every request, in name order.
    void SetHeader(const std::string& name, const std::string& value);
    std::size_t RemoveHeader(const std::string& name);
    void SetHeaders(const HeaderList& headers);
    HeaderList GetHeaders() const;

    void SetUserAgentPrefix(const std::string& prefix);
    // The prefix, one space and "KelvaneODBC"; "KelvaneODBC" alone without a prefix.
    std::string UserAgent() const;
    // A limit of 3600 seconds on each whole request.
    void SetDefaultTimeout();

    // GET / HEAD of base URL + path (the path starts with "/" and carries its own query). extra
    // headers go with this request only and override the client's headers of the same name.
    // maxBody (when not negative) stops a transfer whose body would grow beyond it. A cancelled
    // statement throws "KRequestCancelled"; a header value with a control character throws
    // "KHeaderValueRefused". sign, when given, adds its headers to every attempt.
    KCurlResponse Get(const std::string& path, const HeaderList& extra = {}, int64_t maxBody = -1,
                      const Signer& sign = Signer());
    KCurlResponse Head(const std::string& path, const HeaderList& extra = {}, const Signer& sign = Signer());
    // GET of bytes first..last (inclusive) of base URL + path, with a "range" header, into
    // response, whose text keeps its memory (a buffer handed back for reuse) and gets the body in
    // place of what it held. Only an answer holding those bytes is taken into the text: a 206 whose
    // Content-Range names them (ContentRangeMatches), or for a read from offset 0 a 200 no longer
    // than the range. Any other success is cut short with the text empty; the caller judges the
    // answer (RangeAnswerAccepted).
    void GetRange(const std::string& path, const HeaderList& extra, uint64_t first, uint64_t last,
                  KCurlResponse& response, const Signer& sign = Signer());

    // "verb path?query": the "(request-target)" of a signature, equal to the requested path.
    static std::string MakeRequestTarget(const std::string& verb, const std::string& path,
                                         const std::map<std::string, std::string>& query);
    // Empty for no entries; otherwise "?" and key=escaped value pairs in key order, joined by "&".
    static std::string BuildQueryString(const std::map<std::string, std::string>& query);
    // Percent-encoding of every byte outside A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
    static std::string Escape(const std::string& text);

private:
    // Fills response; rangeFirst < 0: any 2xx is the answer's body.
    void Perform(const std::string& path, bool head, const HeaderList& extra, int64_t maxBody, int64_t rangeFirst,
                 int64_t rangeLast, KCurlResponse& response, const Signer& sign);

    mutable std::mutex m_lock;  // the settings below
    std::string m_baseUrl;
    HeaderList m_headers;
    uint32_t m_timeoutSec = 0;
    std::string m_userAgentPrefix;
    std::unique_ptr<HttpTransfer> m_http;
};

}  // namespace kelvane

namespace kelvane {

// Whether an answer to a request for bytes offset..end (inclusive) of an object of fileSize bytes
// holds exactly those bytes: 206 with a Content-Range naming them (ContentRangeMatches) and the asked
// length, or 200 with the whole object when offset is 0 and the object fits in the range. Anything else
// (a 200 with the whole object at a later offset, a short body) would repeat or lose rows; why
// then says what was wrong (for an answer other than 200 or 206, its Describe()).
bool RangeAnswerAccepted(const KCurlResponse& answer, int64_t offset, int64_t end, int64_t fileSize,
                         std::string& why);

}  // namespace kelvane
