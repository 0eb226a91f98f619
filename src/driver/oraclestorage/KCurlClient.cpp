#include "oraclestorage/KCurlClient.h"

#include <curl/curl.h>

#include "core/ErrorException.h"
#include "kelvane/Utils.h"
#include "s3/S3Text.h"

namespace kelvane {

namespace {

struct Transfer {
    KCurlResponse* response;
    int64_t maxBody;
};

size_t WriteBodyCallback(char* data, size_t size, size_t count, void* user) {
    Transfer* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->maxBody >= 0 && static_cast<int64_t>(t->response->text.size() + n) > t->maxBody) {
        t->response->bodyTooLarge = true;
        return 0;  // more than was asked for: stop instead of collecting it
    }
    t->response->text.append(data, n);
    return n;
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    KCurlResponse* r = static_cast<Transfer*>(user)->response;
    const size_t n = size * count;
    HttpHeaderLine line = ParseHttpHeaderLine(data, n);
    switch (line.kind) {
    case HttpHeaderLine::Status:
        // A new answer (after an interim or a proxy's answer): its headers replace the earlier ones.
        r->headers.clear();
        r->headers[line.text] = "present";
        break;
    case HttpHeaderLine::Field: r->headers[line.name] = line.value; break;
    case HttpHeaderLine::Other: r->headers[line.text] = "present"; break;
    case HttpHeaderLine::Blank: break;
    }
    return n;
}

}  // namespace

bool KCurlResponse::Header(const std::string& name, std::string& value) const {
    auto it = headers.find(name);
    if (it == headers.end()) return false;
    value = it->second;
    return true;
}

KCurlClient::KCurlClient(const std::string& host, const ProxySettings* proxy) : m_baseUrl("https://" + host) {
    Utils::GlobalInit();
    // A proxy record libcurl could not use as configured fails here, before any request.
    Utils::ValidateProxy(proxy);
    if (proxy) {
        m_hasProxy = true;
        m_proxy = *proxy;
    }
    m_handle = curl_easy_init();
    if (!m_handle) throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, 101, "KCurlInitError");
}

KCurlClient::~KCurlClient() {
    if (m_handle) curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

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

KCurlResponse KCurlClient::Get(const std::string& path, const HeaderList& extra, int64_t maxBody) {
    return Perform(path, false, extra, maxBody);
}

KCurlResponse KCurlClient::Head(const std::string& path, const HeaderList& extra) {
    return Perform(path, true, extra, -1);
}

KCurlResponse KCurlClient::Perform(const std::string& path, bool head, const HeaderList& extra, int64_t maxBody) {
    const std::string agent = UserAgent();
    std::lock_guard<std::mutex> lock(m_lock);
    CURL* h = static_cast<CURL*>(m_handle);
    KCurlResponse response;
    Transfer transfer{&response, maxBody};

    const std::string url = m_baseUrl + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBodyCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    HeaderList all = m_headers;
    for (const auto& e : extra) all[e.first] = e.second;
    curl_slist* list = nullptr;
    for (const auto& e : all) {
        const std::string line = e.first + ": " + e.second;
        list = curl_slist_append(list, line.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

    Utils::ApplyTls(h);
    Utils::ApplyProxy(h, m_hasProxy ? &m_proxy : nullptr);
    // Applications may run statements on several threads: libcurl must not use signals.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (m_timeoutSec != 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(m_timeoutSec));
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && response.bodyTooLarge)) {
        response.status = static_cast<int32_t>(status);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        response.status = 28;
        response.text = "Operation Timeout.";
    } else {
        response.status = -1;
        response.text = "Failed to query.";
        response.transferError = errorText[0] ? errorText : curl_easy_strerror(rc);
    }

    curl_slist_free_all(list);
    // Options of one request (HEAD's no-body flag) must not reach the next; the connection cache
    // survives the reset, so later requests to the host reuse the connection.
    curl_easy_reset(h);
    return response;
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
        const std::string expected = "bytes " + std::to_string(offset) + "-";
        if (!answer.Header("Content-Range", range) || range.compare(0, expected.size(), expected) != 0) {
            why = "HTTP 206 with the Content-Range \"" + range.substr(0, 100) + "\" for bytes " +
                  std::to_string(offset) + "-" + std::to_string(end);
            return false;
        }
        if (got != asked || answer.bodyTooLarge) {
            why = "HTTP 206 with " + std::to_string(got) + " bytes where " + std::to_string(asked) + " were asked for";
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
    why = answer.status == -1 ? answer.text + " " + answer.transferError
                              : answer.status == 28 ? answer.text : "HTTP " + std::to_string(answer.status);
    return false;
}

}  // namespace kelvane
