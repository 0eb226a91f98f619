// The blob layer's one place that talks to libcurl: signing, sending and judging one request.
#include <curl/curl.h>

#include <algorithm>

#include "azure/AzureBlob.h"
#include "kelvane/Utils.h"
#include "s3/AWS_IO.h"
#include "s3/S3Text.h"

using Simba::Support::ILogger;

namespace kelvane {
namespace azure {

const char* const CloudBlobClient::kApiVersion = "2020-10-02";

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "CloudBlobClient";
const std::size_t kMaxIdleHandles = 4;
const std::size_t kMaxQuoted = 300;

// Server text for a log or a diagnostic: its first line, bounded, without control characters.
std::string Printable(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    std::string out;
    for (char c : line.substr(0, kMaxQuoted)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    if (line.size() > kMaxQuoted) out += "...";
    return out;
}

// The answer of one blob request. Only the expected answer reaches the caller's body: 200, or for
// a ranged read 206 with the range that starts where it was asked (a 200 at offset 0 is the whole
// blob, of which the asked bytes are kept). Any other success status is refused, and an error
// answer's body is kept apart, bounded.
class BlobIO : public AWS_IO {
public:
    explicit BlobIO(const BlobRequest& request) : AWS_IO(request.body), m_request(request) {}

    bool Accepted() const {
        if (m_request.rangeStart < 0) return statusCode == 200;
        if (statusCode == 200) return m_request.rangeStart == 0;
        if (statusCode != 206) return false;
        std::string range;
        if (!GetResponseHeader("content-range", range)) return false;
        const std::string expected = "bytes " + std::to_string(m_request.rangeStart) + "-";
        return range.compare(0, expected.size(), expected) == 0;
    }

    std::size_t WriteBody(const char* data, std::size_t size, std::size_t count) override {
        const std::size_t n = size * count;
        if (n == 0) return 0;
        if (Accepted()) {
            std::size_t take = n;
            if (m_request.rangeStart >= 0) {
                const int64_t left = m_request.rangeLength - bytesReceived;
                if (bytesReceived == 0 && body->capacity() < body->size() + m_request.rangeLength)
                    body->reserve(body->size() + static_cast<std::size_t>(m_request.rangeLength));
                take = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
            }
            body->append(data, take);
            bytesReceived += static_cast<int64_t>(take);
            if (take < n) {
                // The asked range is complete; the rest of a whole-blob answer is not wanted.
                haveEnough = true;
                return 0;
            }
            return n;
        }
        if (statusCode >= 200 && statusCode < 300) {
            rejectedBody = true;
            return 0;
        }
        if (errorBody.size() < kMaxErrorBody) errorBody.append(data, std::min(n, kMaxErrorBody - errorBody.size()));
        return n;
    }

    bool haveEnough = false;

private:
    const BlobRequest& m_request;
};

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<BlobIO*>(user)->WriteBody(data, size, count);
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<BlobIO*>(user)->ParseHeader(data, size, count);
}

std::string QueryText(const std::map<std::string, std::string>& query) {
    std::string s;
    for (const auto& q : query) s += (s.empty() ? "?" : "&") + q.first + "=" + UriEncode(q.second, false);
    return s;
}

}  // namespace

// One easy handle from the client's pool; it goes back with its open connections after a transfer
// that ended normally, and is discarded after a transport failure.
class CloudBlobClient::Transfer {
public:
    explicit Transfer(const CloudBlobClient& owner) : m_owner(owner) {
        {
            std::lock_guard<std::mutex> lock(owner.m_poolLock);
            if (!owner.m_idleHandles.empty()) {
                h = owner.m_idleHandles.back();
                owner.m_idleHandles.pop_back();
            }
        }
        if (!h) h = curl_easy_init();
    }
    ~Transfer() {
        if (headers) curl_slist_free_all(headers);
        if (!h) return;
        if (m_reusable) {
            curl_easy_reset(h);
            std::lock_guard<std::mutex> lock(m_owner.m_poolLock);
            if (m_owner.m_idleHandles.size() < kMaxIdleHandles) {
                m_owner.m_idleHandles.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }
    void KeepForReuse() { m_reusable = true; }

    CURL* h = nullptr;
    curl_slist* headers = nullptr;

private:
    const CloudBlobClient& m_owner;
    bool m_reusable = false;
};

CloudBlobClient::CloudBlobClient(CloudStorageAccount account, const ProxySettings* proxy, ILogger* logger)
    : m_account(std::move(account)), m_proxy(proxy ? std::make_unique<ProxySettings>(*proxy) : nullptr),
      m_log(logger) {
    Utils::GlobalInit();
    Utils::ValidateProxy(m_proxy.get());
}

CloudBlobClient::~CloudBlobClient() {
    for (void* h : m_idleHandles) curl_easy_cleanup(static_cast<CURL*>(h));
}

BlobResponse CloudBlobClient::Send(BlobRequest& request) const {
    std::string ownBody;
    if (!request.body) request.body = &ownBody;
    const std::size_t bodyStart = request.body->size();

    std::map<std::string, std::string> headers = request.headers;
    headers["x-ms-date"] = HttpDateNow();
    headers["x-ms-version"] = kApiVersion;
    const std::string signature = SharedKey::Sign(
        m_account.Key(), SharedKey::StringToSign(request.verb, headers,
                                                 SharedKey::CanonicalizedResource(m_account.Name(), request.path,
                                                                                  request.query)));
    const std::string url = m_account.BlobEndpoint() + request.path + QueryText(request.query);

    BlobIO io(request);
    Transfer t(*this);
    if (!t.h) throw StorageException("cannot create an HTTP transfer");
    for (const auto& h : headers) t.headers = curl_slist_append(t.headers, (h.first + ": " + h.second).c_str());
    const std::string auth = "Authorization: SharedKey " + m_account.Name() + ":" + signature;
    t.headers = curl_slist_append(t.headers, auth.c_str());

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(t.h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(t.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &io);
    curl_easy_setopt(t.h, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(t.h, CURLOPT_HEADERDATA, &io);
    curl_easy_setopt(t.h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.verb == "HEAD") curl_easy_setopt(t.h, CURLOPT_NOBODY, 1L);
    else curl_easy_setopt(t.h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(t.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.h, CURLOPT_HTTPHEADER, t.headers);
    // A stalled peer fails the request; a slow but live one is waited for.
    const TransferLimits limits = Utils::GetTransferLimits();
    curl_easy_setopt(t.h, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSec);
    curl_easy_setopt(t.h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimitBytesPerSec);
    curl_easy_setopt(t.h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTimeSec);
    Utils::ApplyTls(t.h);
    Utils::ApplyProxy(t.h, m_proxy.get());

    CURLcode rc = curl_easy_perform(t.h);
    long status = 0;
    curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0) io.statusCode = static_cast<int>(status);
    const bool cutShort = rc == CURLE_WRITE_ERROR && (io.rejectedBody || io.haveEnough);
    if (rc != CURLE_OK && !cutShort) {
        request.body->resize(bodyStart);
        std::string text = errorText[0] ? errorText : curl_easy_strerror(rc);
        if (m_log) m_log->LogError(kNs, kCls, "Send", "%s %s: %s", request.verb.c_str(), request.path.c_str(),
                                   text.c_str());
        throw StorageException(text);
    }
    if (rc == CURLE_OK) t.KeepForReuse();

    BlobResponse response;
    response.status = io.statusCode;
    response.headers = io.responseHeaders;
    if (io.Accepted() && !io.rejectedBody) return response;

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
    if (request.rangeStart >= 0 && io.statusCode >= 200 && io.statusCode < 300) {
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
