#include "oraclestorage/KCurlClient.h"

#include <curl/curl.h>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/StorageLocations.h"
#include "kelvane/Utils.h"
#include "s3/S3Text.h"

namespace kelvane {

namespace {

// Collects the answer as KCurlResponse presents it: every header line of the last header block,
// split by the same parser as every other transfer, besides what TransferReply keeps.
class KCurlReply : public TransferReply {
public:
    explicit KCurlReply(KCurlResponse& response) : TransferReply(&response.text), m_response(response) {}

    std::size_t ParseHeader(const char* data, std::size_t size, std::size_t count) override {
        const HttpHeaderLine line = ParseHttpHeaderLine(data, size * count);
        switch (line.kind) {
        case HttpHeaderLine::Status:
            // A new answer (after an interim or a proxy's answer): its headers replace the earlier ones.
            m_response.headers.clear();
            m_response.headers[line.text] = "present";
            break;
        case HttpHeaderLine::Field: m_response.headers[line.name] = line.value; break;
        case HttpHeaderLine::Other: m_response.headers[line.text] = "present"; break;
        case HttpHeaderLine::Blank: break;
        }
        return TransferReply::ParseHeader(data, size, count);
    }

private:
    KCurlResponse& m_response;
};

bool SameName(const std::string& a, const std::string& b) {
    return !HeaderNameLess()(a, b) && !HeaderNameLess()(b, a);
}

}  // namespace

bool KCurlResponse::Header(const std::string& name, std::string& value) const {
    auto it = headers.find(name);
    if (it == headers.end()) return false;
    value = it->second;
    return true;
}

std::string KCurlResponse::Describe() const {
    if (status == -1) return text + " " + transferError;
    if (status == 28) return text;
    std::string out = "HTTP " + std::to_string(status);
    if (!text.empty()) out += " " + Utils::QuotableReply(text, ReplyKind::Ordinary);
    return out;
}

KCurlClient::KCurlClient(const std::string& host, const ProxySettings* proxy)
    : m_baseUrl("https://" + host),
      // A proxy record libcurl could not use as configured fails here, before any request.
      m_http(std::make_unique<HttpTransfer>(proxy, nullptr)) {}

KCurlClient::~KCurlClient() = default;

void KCurlClient::SetHeader(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_headers[name] = value;
}

std::size_t KCurlClient::RemoveHeader(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_headers.erase(name);
}

void KCurlClient::SetHeaders(const HeaderList& headers) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_headers = headers;
}

KCurlClient::HeaderList KCurlClient::GetHeaders() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_headers;
}

void KCurlClient::SetUserAgentPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_userAgentPrefix = prefix;
}

std::string KCurlClient::UserAgent() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userAgentPrefix.empty() ? std::string("KelvaneODBC") : m_userAgentPrefix + " KelvaneODBC";
}

void KCurlClient::SetDefaultTimeout() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timeoutSec = 3600;
}

KCurlResponse KCurlClient::Get(const std::string& path, const HeaderList& extra, int64_t maxBody,
                               const Signer& sign) {
    KCurlResponse response;
    Perform(path, false, extra, maxBody, -1, -1, response, sign);
    return response;
}

KCurlResponse KCurlClient::Head(const std::string& path, const HeaderList& extra, const Signer& sign) {
    KCurlResponse response;
    Perform(path, true, extra, -1, -1, -1, response, sign);
    return response;
}

void KCurlClient::GetRange(const std::string& path, const HeaderList& extra, uint64_t first, uint64_t last,
                           KCurlResponse& response, const Signer& sign) {
    HeaderList withRange = extra;
    withRange["range"] = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
    Perform(path, false, withRange, static_cast<int64_t>(last - first + 1), static_cast<int64_t>(first),
            static_cast<int64_t>(last), response, sign);
}

void KCurlClient::Perform(const std::string& path, bool head, const HeaderList& extra, int64_t maxBody,
                          int64_t rangeFirst, int64_t rangeLast, KCurlResponse& response, const Signer& sign) {
    const std::string agent = UserAgent();
    TransferRequest request;
    RequestOptions options;
    request.verb = head ? KelvaneODBC::HTTP_HEAD : KelvaneODBC::HTTP_GET;
    HeaderList all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        request.url = m_baseUrl + path;
        all = m_headers;
        options.totalTimeoutSec = static_cast<long>(m_timeoutSec);
    }
    for (const auto& e : extra) all[e.first] = e.second;
    // The headers of one attempt, in name order.
    const auto setHeaders = [&agent](TransferRequest& r, const HeaderList& headers) {
        r.headers.clear();
        bool haveAgent = false;
        for (const auto& e : headers) {
            r.headers.emplace_back(e.first, e.second);
            haveAgent = haveAgent || SameName(e.first, "User-Agent");
        }
        if (!haveAgent) r.headers.emplace_back("User-Agent", agent);
    };
    setHeaders(request, all);
    HttpTransfer::SignHook signEachAttempt;
    if (sign) {
        signEachAttempt = [&](TransferRequest& r, int) {
            HeaderList signedHeaders = all;
            for (const auto& e : sign()) signedHeaders[e.first] = e.second;
            setHeaders(r, signedHeaders);
        };
    }

    // A fresh answer; the text keeps its capacity for the body.
    response.status = 0;
    response.text.clear();
    response.headers.clear();
    response.transferError.clear();
    response.bodyTooLarge = false;
    KCurlReply reply(response);
    if (rangeFirst >= 0) {
        reply.ExpectAnswer(206, rangeFirst, rangeLast);
        reply.wholeObjectAtStart = true;
        reply.expectedBodySize = static_cast<std::size_t>(rangeLast - rangeFirst + 1);
    } else {
        // Any 2xx is the answer's body; the caller judges it.
        reply.ExpectAnswer(0, -1);
    }
    if (maxBody >= 0) reply.maxBodySize = static_cast<std::size_t>(maxBody);
    try {
        m_http->Perform(request, reply, options, signEachAttempt);
    } catch (const TransferError& e) {
        // A transport failure, or a time limit that ran out during a transfer, becomes the answer;
        // a cancel, the statement's query timeout, or a login deadline passed before anything was
        // sent goes on as it is (as does a refused header, which is no TransferError).
        const bool endedTransfer =
            e.IsTransport() || (e.Failure() == TransferFailure::Timeout && e.Code() != 0 && !e.IsQueryTimeout());
        if (!endedTransfer) throw;
        response.headers.clear();
        response.text.clear();
        if (e.Code() == CURLE_OPERATION_TIMEDOUT) {
            response.status = 28;
            response.text = "Operation Timeout.";
        } else {
            response.status = -1;
            response.text = "Failed to query.";
            response.transferError = e.TransportText();
        }
        return;
    }
    response.status = static_cast<int32_t>(reply.statusCode);
    // A body beyond the limit: text holds its start, as far as it was taken.
    response.bodyTooLarge = reply.tooLarge;
    if (!reply.AnswerAccepted()) response.text = reply.errorBody;
}

std::string KCurlClient::MakeRequestTarget(const std::string& verb, const std::string& path,
                                           const std::map<std::string, std::string>& query) {
    return verb + " " + path + BuildQueryString(query);
}

std::string KCurlClient::BuildQueryString(const std::map<std::string, std::string>& query) {
    std::string out;
    for (const auto& e : query) {
        out += out.empty() ? "?" : "&";
        out += e.first + "=" + Escape(e.second);
    }
    return out;
}

std::string KCurlClient::Escape(const std::string& text) { return UriEncode(text, false); }

}  // namespace kelvane

namespace kelvane {

bool RangeAnswerAccepted(const KCurlResponse& answer, int64_t offset, int64_t end, int64_t fileSize,
                         std::string& why) {
    const int64_t asked = end - offset + 1;
    const int64_t got = static_cast<int64_t>(answer.text.size());
    if (answer.status == 206) {
        std::string range;
        if (!answer.Header("Content-Range", range) || !ContentRangeMatches(range, offset, end)) {
            why = "HTTP 206 with the Content-Range \"" + range.substr(0, 100) + "\" for bytes " +
                  std::to_string(offset) + "-" + std::to_string(end);
            return false;
        }
        if (got != asked || answer.bodyTooLarge) {
            why = "HTTP 206 with " + std::to_string(got) + " bytes where " + std::to_string(asked) + " were asked for";
            return false;
        }
        // The object must still be the size it was registered with: a shorter one would lose rows
        // at its end, a longer one would cut its last row. An answer that gives no size ("*") does
        // not show it.
        const std::string changed = SizeChangeProblem(ContentRangeTotal(range), fileSize);
        if (!changed.empty()) {
            why = "the object " + changed;
            return false;
        }
        return true;
    }
    if (answer.status == 200) {
        if (offset == 0 && !answer.bodyTooLarge && got == fileSize && fileSize <= asked) return true;
        why = "the server did not return the requested byte range starting at " + std::to_string(offset) +
              " (HTTP 200)";
        return false;
    }
    why = answer.Describe();
    return false;
}

}  // namespace kelvane
