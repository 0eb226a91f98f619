// The blob layer's one place that sends requests: signing, sending (through HttpTransfer) and judging
// one request.
#include <algorithm>

#include "azure/AzureBlob.h"
#include "base/ErrorException.h"
#include "common/MessageText.h"
#include "s3/S3Text.h"

using Simba::Support::ILogger;

namespace kelvane {
namespace azure {

const char* const CloudBlobClient::kApiVersion = "2020-10-02";

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "CloudBlobClient";
const std::size_t kMaxQuoted = 300;

// Server text for a log or a diagnostic: its first line, bounded, its control bytes escaped.
std::string Printable(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    std::string out = EscapeControlBytes(line.substr(0, kMaxQuoted));
    if (line.size() > kMaxQuoted) out += "...";
    return out;
}

// The answer of one blob request. Only the expected answer reaches the caller's body: 200, or for
// a ranged read 206 with a Content-Range that names the asked bytes (TransferReply checks it; the
// caller checks the length), of which no more than the asked bytes are taken. At offset 0 a 200 is
// the whole blob, of which only the asked bytes are kept. Any other success status is refused, and
// an error answer's body is kept apart, bounded.
class BlobIO : public TransferReply {
public:
    BlobIO(const BlobRequest& request, std::string* body) : TransferReply(body), m_request(request) {
        if (request.rangeStart < 0) {
            ExpectAnswer(200, -1);
            maxBodySize = request.maxBody;
        } else {
            ExpectAnswer(206, request.rangeStart, request.rangeStart + request.rangeLength - 1);
            expectedBodySize = static_cast<std::size_t>(request.rangeLength);
            maxBodySize = expectedBodySize;
        }
    }

    // A 200 with the whole blob for a read from offset 0.
    bool WholeBlob() const { return m_request.rangeStart == 0 && statusCode == 200; }
    bool Accepted() const { return WholeBlob() ? !rejectedBody || haveEnough : AnswerAccepted() && !rejectedBody; }

    // Each attempt starts afresh.
    void StartTransfer() override {
        whole.clear();
        haveEnough = false;
    }

    std::size_t WriteBody(const char* data, std::size_t size, std::size_t count) override {
        if (!WholeBlob()) return TransferReply::WriteBody(data, size, count);
        // Kept apart until the answer is complete: the transfer hands the caller's body only the
        // answer it expected.
        const std::size_t n = size * count;
        const int64_t left = m_request.rangeLength - static_cast<int64_t>(whole.size());
        const std::size_t take = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
        whole.append(data, take);
        if (take < n) {
            // The asked range is complete; the rest of the blob is not wanted.
            haveEnough = true;
            rejectedBody = true;  // ends the transfer as cut short on purpose
            return 0;
        }
        return n;
    }

    std::string whole;
    bool haveEnough = false;

private:
    const BlobRequest& m_request;
};

std::string QueryText(const std::map<std::string, std::string>& query) {
    std::string s;
    for (const auto& q : query) s += (s.empty() ? "?" : "&") + q.first + "=" + UriEncode(q.second, false);
    return s;
}

}  // namespace

CloudBlobClient::CloudBlobClient(CloudStorageAccount account, const ProxySettings* proxy, ILogger* logger)
    : m_account(std::move(account)), m_log(logger), m_http(std::make_unique<HttpTransfer>(proxy, logger)) {}

CloudBlobClient::~CloudBlobClient() = default;

BlobResponse CloudBlobClient::Send(BlobRequest& request) const {
    std::string ownBody;
    if (!request.body) request.body = &ownBody;
    const std::size_t bodyStart = request.body->size();

    TransferRequest transfer;
    transfer.verb = request.verb;
    transfer.url = m_account.BlobEndpoint() + request.path + QueryText(request.query);
    // Every attempt is signed with its own date.
    auto sign = [&](TransferRequest& r, int) {
        std::map<std::string, std::string> headers = request.headers;
        headers["x-ms-date"] = HttpDateNow();
        headers["x-ms-version"] = kApiVersion;
        const std::string signature = SharedKey::Sign(
            m_account.Key(), SharedKey::StringToSign(request.verb, headers,
                                                     SharedKey::CanonicalizedResource(m_account.Name(), request.path,
                                                                                      request.query)));
        for (const auto& h : headers) r.headers.emplace_back(h.first, h.second);
        r.headers.emplace_back("Authorization", "SharedKey " + m_account.Name() + ":" + signature);
    };

    BlobIO io(request, request.body);
    try {
        m_http->Perform(transfer, io, RequestOptions(), sign);
    } catch (const TransferError& e) {
        if (!e.IsTransport()) throw;
        const std::string& text = e.TransportText();
        request.body->resize(bodyStart);
        if (m_log) m_log->LogError(kNs, kCls, "Send", "%s %s: %s", request.verb.c_str(), request.path.c_str(),
                                   text.c_str());
        throw StorageException(text);
    }
    if (io.WholeBlob() && io.Accepted()) request.body->append(io.whole);

    BlobResponse response;
    response.status = io.statusCode;
    response.headers = io.responseHeaders;
    response.tooLarge = io.tooLarge;
    if (io.Accepted()) return response;

    // Whatever reached the caller's body belongs to no result.
    request.body->resize(bodyStart);
    std::string code;
    std::string message;
    io.GetResponseHeader("x-ms-error-code", code);
    std::size_t p = 0;
    std::string element;
    if (code.empty() && XmlTagText(p, "Code", io.errorBody, element)) code = XmlDecode(element);
    p = 0;
    if (XmlTagText(p, "Message", io.errorBody, element)) message = XmlDecode(element);
    // A HEAD answer carries no message; a refusal most often means a wrong account name or key.
    if (message.empty() && io.statusCode == 403)
        message = "the storage service refused the request; check the storage account name and key";
    std::string text;
    int64_t first = 0;
    int64_t last = 0;
    if (request.rangeStart >= 0 && io.statusCode == 206 && io.AnsweredRange(first, last) &&
        first == request.rangeStart && last - first + 1 < request.rangeLength) {
        text = "the blob storage server returned " + std::to_string(last - first + 1) + " of the " +
               std::to_string(request.rangeLength) + " bytes asked for at offset " + std::to_string(first) +
               " (HTTP 206)";
    } else if (request.rangeStart >= 0 && io.statusCode >= 200 && io.statusCode < 300) {
        text = "the blob storage server did not return the requested byte range starting at " +
               std::to_string(request.rangeStart) + " (HTTP " + std::to_string(io.statusCode) + ")";
    } else {
        text = "HTTP " + std::to_string(io.statusCode);
        if (!code.empty()) text += " " + Printable(code);
        if (!message.empty()) text += ": " + Printable(message);
    }
    if (m_log) m_log->LogError(kNs, kCls, "Send", "%s %s: %s", request.verb.c_str(), request.path.c_str(), text.c_str());
    throw StorageException(text, io.statusCode, Printable(code));
}

}  // namespace azure
}  // namespace kelvane
