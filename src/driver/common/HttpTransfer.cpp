#include "common/HttpTransfer.h"
#include "common/HugePages.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/HttpHeaderLine.h"
#include "base/ErrorException.h"
#include "common/CertificatePath.h"
#include "odbc/ConnectionString.h"
#include "win32/DriverComponent.h"

using Simba::Support::ILogger;

namespace kelvane {

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "HttpTransfer";
constexpr std::size_t kMaxIdleHandles = 4;
const char* const kQueryTimeoutKey = "KQueryTimeoutReached";
// How much earlier than the application's limit a libcurl time-out may come and still be that limit.
constexpr long kTimerSlackMs = 50;

std::mutex g_limitsMutex;
TransferLimits g_limits;

thread_local const std::atomic<bool>* t_cancel = nullptr;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsSet(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_acquire); }

// code: libcurl's code when a transfer under way was aborted, 0 when none was started.
TransferError CancelledError(int64_t code = 0) {
    return TransferError(TransferFailure::Cancelled, Simba::Support::DIAG_OPERATION_CANCELED, "KRequestCancelled", {},
                         code);
}

[[noreturn]] void ThrowCancelled() { throw CancelledError(); }

// Connections that ended before a complete answer: worth another attempt of an idempotent request.
bool IsDroppedConnection(CURLcode rc) {
    return rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_PARTIAL_FILE ||
           rc == CURLE_HTTP2 || rc == CURLE_HTTP2_STREAM;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<TransferReply*>(user)->WriteBody(data, size, count);
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<TransferReply*>(user);
    const std::size_t n = size * count;
    if (reply->headerBytes + n > TransferReply::kMaxHeaderBytes) {
        reply->headerTooLarge = true;
        return 0;
    }
    reply->headerBytes += n;
    // A status line starts a header block (also after an interim answer); the blank line ends it.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) reply->inHeaders = true;
    else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) reply->inHeaders = false;
    return reply->ParseHeader(data, size, count);
}

// The failure of an answer whose header lines are beyond the bounds: libcurl refuses a line over
// its own bound as "out of memory" while the header block is still arriving.
bool HeadersOverLimit(CURLcode rc, const TransferReply& reply) {
    return reply.headerTooLarge || (rc == CURLE_OUT_OF_MEMORY && reply.inHeaders);
}

// Notes the first stop signal of a grace (the cancel flag, or the query deadline passed); true once
// the grace after it has run out.
bool GraceRunOut(StopGrace& grace) {
    const auto now = std::chrono::steady_clock::now();
    if (grace.cause == StopGrace::Cause::None) {
        if (IsSet(grace.cancel)) {
            grace.cause = StopGrace::Cause::Cancel;
            grace.since = now;
        } else if (grace.deadline.seconds > 0 && now >= grace.deadline.at) {
            grace.cause = StopGrace::Cause::QueryTimeout;
            grace.since = grace.deadline.at;
        }
    }
    return grace.cause != StopGrace::Cause::None && now - grace.since >= std::chrono::milliseconds(grace.graceMs);
}

// What the progress callback of a transfer watches: the cancel flag, or the stop signals of a grace.
struct ProgressWatch {
    const std::atomic<bool>* cancel = nullptr;
    StopGrace* grace = nullptr;
};

int ProgressCallback(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<ProgressWatch*>(data);
    if (watch->grace) return GraceRunOut(*watch->grace) ? 1 : 0;
    return IsSet(watch->cancel) ? 1 : 0;
}

// Sleeps for ms milliseconds in short steps, returning early (true) when the flag is set.
bool PauseUnlessCancelled(long ms, const std::atomic<bool>* cancel) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (IsSet(cancel)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return IsSet(cancel);
}

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            throw TransferError(TransferFailure::Transport, Simba::Support::DIAG_GENERAL_ERROR, "KCurlErr",
                                {"the service", "cannot initialize libcurl"}, 0, "cannot initialize libcurl");
    });
}

}  // namespace

TransferError::TransferError(TransferFailure failure, Simba::Support::DiagState state, const simba_wstring& messageKey,
                             std::vector<simba_wstring> parameters, int64_t code, std::string transportText)
    : ErrorException(state, KELVANE_COMPONENT_ID, messageKey, std::move(parameters)),
      m_failure(failure),
      m_code(code),
      m_transportText(std::move(transportText)) {}

bool TransferError::IsTransport() const {
    return m_failure == TransferFailure::Connect || m_failure == TransferFailure::Tls ||
           m_failure == TransferFailure::Transport;
}

bool TransferError::IsQueryTimeout() const {
    return m_failure == TransferFailure::Timeout && GetMessageKey() == simba_wstring(kQueryTimeoutKey);
}

TransferError TransferError::WithState(Simba::Support::DiagState state) const {
    return TransferError(m_failure, state, GetMessageKey(), GetParameters(), m_code, m_transportText);
}

TransferLimits GetTransferLimits() {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void SetTransferLimits(const TransferLimits& limits) {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

namespace {
thread_local RequestTimeoutScope::State t_appLimits;
}  // namespace

RequestTimeoutScope::RequestTimeoutScope(long perRequestSec, long loginSec) : m_saved(t_appLimits) {
    State& s = t_appLimits;
    if (perRequestSec > 0 && (s.perRequestSec == 0 || perRequestSec < s.perRequestSec)) s.perRequestSec = perRequestSec;
    if (loginSec > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(loginSec);
        if (!s.hasDeadline || deadline < s.deadline) {
            s.hasDeadline = true;
            s.deadline = deadline;
            s.loginSec = loginSec;
        }
    }
}

RequestTimeoutScope::~RequestTimeoutScope() { t_appLimits = m_saved; }

namespace {
thread_local QueryDeadlineScope::Deadline t_queryDeadline;
}  // namespace

QueryDeadlineScope::QueryDeadlineScope(const Deadline& deadline) : m_saved(t_queryDeadline) { t_queryDeadline = deadline; }
QueryDeadlineScope::~QueryDeadlineScope() { t_queryDeadline = m_saved; }

QueryDeadlineScope::Deadline QueryDeadlineScope::FromNow(uint64_t seconds) {
    Deadline d;
    d.seconds = seconds;
    if (seconds > 0) d.at = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    return d;
}

QueryDeadlineScope::Deadline QueryDeadlineScope::Current() { return t_queryDeadline; }

TransferError QueryDeadlineScope::Expired(uint64_t seconds) {
    return TransferError(TransferFailure::Timeout, Simba::Support::DIAG_TIMEOUT_EXPIRED, kQueryTimeoutKey,
                         {simba_wstring(std::to_string(seconds))}, CURLE_OPERATION_TIMEDOUT);
}

CancelScope::CancelScope(const std::atomic<bool>* flag) : m_previous(t_cancel) { t_cancel = flag; }
CancelScope::~CancelScope() { t_cancel = m_previous; }
const std::atomic<bool>* CancelScope::Current() { return t_cancel; }

long RetryPauseMs(int retry) {
    const long first = GetTransferLimits().retryPauseMs;
    long ms = first;
    for (int i = 1; i < retry && ms < kMaxRetryPauseMs; ++i) ms *= 2;
    return std::min(ms, std::max(first, kMaxRetryPauseMs));
}

void PauseBeforeRetry(long ms) {
    const RequestTimeoutScope::State& app = t_appLimits;
    if (app.hasDeadline) {
        // The pause ends at the login deadline: the next attempt then fails with it at once.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(app.deadline - std::chrono::steady_clock::now()).count();
        ms = std::max<long>(0, std::min<long>(ms, static_cast<long>(left)));
    }
    if (PauseUnlessCancelled(ms, CancelScope::Current())) ThrowCancelled();
}

// ---- TransferReply ----

TransferReply::TransferReply(std::string* newBody) { Reset(newBody); }

void TransferReply::Reset(std::string* newBody) {
    BeginAttempt();
    body = newBody ? newBody : &ownBody;
}

void TransferReply::BeginAttempt() {
    responseHeaders.clear();
    statusText.clear();
    statusCode = 0;
    bytesReceived = 0;
    errorFlag = false;
    errorBody.clear();
    rejectedBody = false;
    tooLarge = false;
    headerBytes = 0;
    inHeaders = true;
    headerTooLarge = false;
}

void TransferReply::ExpectAnswer(int status, int64_t rangeStart, int64_t rangeEnd) {
    m_expectedStatus = status;
    m_rangeStart = rangeStart;
    m_rangeEnd = rangeEnd;
}

namespace {
// "bytes first-last/total" with total "*" allowed (-1). False when the text is not of that form.
bool ParseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    static const char kUnit[] = "bytes ";
    if (text.compare(0, sizeof(kUnit) - 1, kUnit) != 0) return false;
    const char* p = text.c_str() + sizeof(kUnit) - 1;
    auto number = [&p](int64_t& out) {
        if (*p < '0' || *p > '9') return false;
        out = 0;
        while (*p >= '0' && *p <= '9') {
            if (out > (INT64_MAX - 9) / 10) return false;
            out = out * 10 + (*p++ - '0');
        }
        return true;
    };
    if (!number(first) || *p++ != '-' || !number(last) || *p++ != '/') return false;
    if (*p == '*' && p[1] == '\0') {
        total = -1;
        return first <= last;
    }
    if (!number(total) || *p != '\0') return false;
    return first <= last && last < total;
}
}  // namespace

bool ContentRangeMatches(const std::string& contentRange, int64_t rangeStart, int64_t rangeEnd) {
    int64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(contentRange, first, last, total) || first != rangeStart) return false;
    // The answer may end early only where the object ends.
    return rangeEnd < 0 || last == rangeEnd || (total >= 0 && last == total - 1 && last <= rangeEnd);
}

bool TransferReply::AnswerAccepted() const {
    if (wholeObjectAtStart && m_rangeStart == 0 && statusCode == 200) return true;
    if (m_expectedStatus == 0 ? (statusCode < 200 || statusCode > 299) : statusCode != m_expectedStatus) return false;
    if (m_rangeStart < 0) return true;
    std::string range;
    return GetResponseHeader("content-range", range) && ContentRangeMatches(range, m_rangeStart, m_rangeEnd);
}

bool TransferReply::AnsweredRange(int64_t& first, int64_t& last) const {
    std::string range;
    int64_t total = 0;
    return GetResponseHeader("content-range", range) && ParseContentRange(range, first, last, total);
}

int64_t ContentRangeTotal(const std::string& contentRange) {
    int64_t first = 0, last = 0, total = -1;
    return ParseContentRange(contentRange, first, last, total) ? total : -1;
}

int64_t TransferReply::RangeTotal() const {
    std::string range;
    return GetResponseHeader("content-range", range) ? ContentRangeTotal(range) : -1;
}

std::size_t TransferReply::WriteBody(const char* data, std::size_t size, std::size_t count) {
    const std::size_t n = size * count;
    if (n == 0) return 0;
    if (AnswerAccepted()) {
        if (maxBodySize > 0 && static_cast<std::size_t>(bytesReceived) + n > maxBodySize) {
            tooLarge = true;
            return 0;
        }
        if (bytesReceived == 0) {
            // Room for the whole body at once (a large inline result arrives in one block instead
            // of a string grown by doubling): the size asked for, or the announced Content-Length
            // where it is within the reply bound and a sane allocation.
            std::size_t room = expectedBodySize;
            std::string length;
            if (room == 0 && GetResponseHeader("content-length", length)) {
                constexpr std::size_t kMaxReserve = 256u << 20;
                const std::size_t limit = maxBodySize > 0 ? std::min(maxBodySize, kMaxReserve) : kMaxReserve;
                char* end = nullptr;
                const unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
                if (end != length.c_str() && *end == '\0' && announced <= limit) room = static_cast<std::size_t>(announced);
            }
            if (room > 0 && body->capacity() < body->size() + room) {
                body->reserve(body->size() + room);
                AdviseHugePages(body->data(), body->capacity());
            }
        }
        body->append(data, n);
        bytesReceived += static_cast<int64_t>(n);
        return n;
    }
    if (statusCode >= 200 && statusCode < 300) {
        // A success status with the wrong content (the whole object for a ranged read): stop the
        // transfer instead of taking bytes that would be read as rows.
        rejectedBody = true;
        return 0;
    }
    if (errorBody.size() < kMaxErrorBody) errorBody.append(data, std::min(n, kMaxErrorBody - errorBody.size()));
    return n;
}

std::size_t TransferReply::ParseHeader(const char* data, std::size_t size, std::size_t count) {
    const std::size_t n = size * count;
    const HttpHeaderLine line = ParseHttpHeaderLine(data, n);
    if (line.kind == HttpHeaderLine::Status) {
        // A new status line (after a 100 Continue, or of any protocol version) starts a new answer.
        const std::size_t blank = line.text.find(' ');
        statusText = blank == std::string::npos ? std::string() : line.text.substr(blank + 1);
        statusCode = line.statusCode;
        responseHeaders.clear();
    } else if (line.kind == HttpHeaderLine::Field) {
        responseHeaders[Lower(line.name)] = line.value;
    }
    return n;
}

bool TransferReply::GetResponseHeader(const std::string& name, std::string& value) const {
    auto it = responseHeaders.find(Lower(name));
    if (it == responseHeaders.end()) return false;
    value = it->second;
    return true;
}

// ---- shared handle options ----

long ProxyTypeFromName(const std::string& name) {
    if (name == "HTTP_1_0") return CURLPROXY_HTTP_1_0;
    if (name == "SOCKS4") return CURLPROXY_SOCKS4;
    if (name == "SOCKS4A") return CURLPROXY_SOCKS4A;
    if (name == "SOCKS5") return CURLPROXY_SOCKS5;
    if (name == "SOCKS5_HOSTNAME") return CURLPROXY_SOCKS5_HOSTNAME;
    return CURLPROXY_HTTP;
}


std::string CaBundleFile(const std::string& folder) {
    if (folder.empty()) return std::string();
    std::string file = folder;
    if (file.back() != '/') file += '/';
    return file + "cacert.pem";
}

namespace {
// The error for a transfer that failed in transport (08S01): where the server could not be reached,
// the message names it (scheme, host and port of the URL, never its path or credentials); where
// TLS failed, also the CA file the certificate was checked against.
std::string OriginOf(const std::string& url) {
    std::string origin = MaskUrlCredentials(url);
    const std::size_t scheme = origin.find("://");
    const std::size_t end = origin.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    if (end != std::string::npos) origin.resize(end);
    return origin + '/';
}

// Which application limit bounds an attempt.
enum class AppLimit { None, Request, Login, Query };

// The application's limit on the next attempt in milliseconds (0: none) and which limit it is.
// Throws "KLoginTimeout" once the login deadline has passed, "KQueryTimeoutReached" once the query
// deadline has (withQueryDeadline false: the thread's query deadline is left to the caller).
long ApplicationLimitMs(const std::string& url, AppLimit& kind, bool withQueryDeadline) {
    const RequestTimeoutScope::State& app = t_appLimits;
    long ms = app.perRequestSec > 0 ? app.perRequestSec * 1000 : 0;
    kind = ms > 0 ? AppLimit::Request : AppLimit::None;
    const auto now = std::chrono::steady_clock::now();
    if (app.hasDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(app.deadline - now).count();
        if (left <= 0)
            throw TransferError(TransferFailure::Timeout, Simba::Support::DIAG_TIMEOUT_EXPIRED, "KLoginTimeout",
                                {simba_wstring(OriginOf(url)), simba_wstring(std::to_string(app.loginSec))});
        if (ms == 0 || left < ms) {
            ms = static_cast<long>(left);
            kind = AppLimit::Login;
        }
    }
    const QueryDeadlineScope::Deadline& query = t_queryDeadline;
    if (withQueryDeadline && query.seconds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(query.at - now).count();
        if (left <= 0) throw QueryDeadlineScope::Expired(query.seconds);
        if (ms == 0 || left < ms) {
            ms = static_cast<long>(left);
            kind = AppLimit::Query;
        }
    }
    return ms;
}

TransferError ApplicationTimeout(const std::string& url, AppLimit kind) {
    const RequestTimeoutScope::State& app = t_appLimits;
    if (kind == AppLimit::Query) return QueryDeadlineScope::Expired(t_queryDeadline.seconds);
    if (kind == AppLimit::Login)
        return TransferError(TransferFailure::Timeout, Simba::Support::DIAG_TIMEOUT_EXPIRED, "KLoginTimeout",
                             {simba_wstring(OriginOf(url)), simba_wstring(std::to_string(app.loginSec))},
                             CURLE_OPERATION_TIMEDOUT);
    return TransferError(TransferFailure::Timeout, Simba::Support::DIAG_TIMEOUT_EXPIRED, "KConnectionTimeout",
                         {simba_wstring(OriginOf(url)), simba_wstring(std::to_string(app.perRequestSec))},
                         CURLE_OPERATION_TIMEDOUT);
}

// libcurl's explanation of a failed transfer, followed by what it means where libcurl's words leave
// the user guessing (which end failed, which setting to look at). Storage clients quote this text
// in their own diagnostics too.
// connectLimitSec: the connect limit when the transfer failed in its connect phase (0: after it), so
// that a time-out names the limit it ran out of.
std::string DescribeFailure(int curlCode, const std::string& text, const std::string& url, long connectLimitSec) {
    const bool plainHttp = Lower(url.substr(0, 7)) == "http://";
    switch (curlCode) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return text + " (the host name is not known: check the host in the URL)";
        case CURLE_COULDNT_CONNECT:
            return text + " (nothing accepts connections at that host and port: check the URL and that the server runs)";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            if (plainHttp)
                return text + " (the server closed the connection without an answer; a server that speaks HTTPS on "
                              "this port needs an https:// URL)";
            return text + " (the server closed the connection without an answer)";
        case CURLE_SSL_CONNECT_ERROR:
            if (text.find("wrong version number") != std::string::npos ||
                text.find("packet length too long") != std::string::npos)
                return text + " (no TLS on this port: check the scheme and port of the URL)";
            return text;
        case CURLE_OPERATION_TIMEDOUT: {
            const std::string limit =
                connectLimitSec > 0 ? "within the connect limit of " + std::to_string(connectLimitSec) + " s" : "in time";
            if (text.find("SSL") != std::string::npos)
                return text + " (the server accepted the connection but did not complete the TLS handshake " + limit +
                       ": check that the URL names an HTTPS port of the service)";
            if (connectLimitSec > 0) return text + " (no connection to the server " + limit + ")";
            return text + " (the server did not answer in time)";
        }
        default:
            return text;
    }
}

TransferError TransportFailure(int curlCode, const std::string& curlText, const std::string& url,
                               const std::optional<std::string>& certificateFolder, long connectLimitSec) {
    const std::string origin = OriginOf(url);
    const std::string text = DescribeFailure(curlCode, curlText, url, connectLimitSec);
    switch (curlCode) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return TransferError(TransferFailure::Connect, Simba::Support::DIAG_COMM_LINK_FAILURE, "KCurlConnectErr",
                                 {simba_wstring(origin), simba_wstring(text)}, curlCode, text);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR: {
            const std::string bundle = CaBundleFile(certificateFolder ? *certificateFolder : ReadCertificatePath());
            return TransferError(TransferFailure::Tls, Simba::Support::DIAG_COMM_LINK_FAILURE, "KCurlTlsErr",
                                 {simba_wstring(origin), simba_wstring(text),
                                  simba_wstring(bundle.empty() ? std::string("the system CA store") : bundle)},
                                 curlCode, text);
        }
        default:
            return TransferError(TransferFailure::Transport, Simba::Support::DIAG_COMM_LINK_FAILURE, "KCurlErr",
                                 {simba_wstring(origin), simba_wstring(text)}, curlCode, text);
    }
}
}  // namespace

void ApplyTls(void* handle, const std::optional<std::string>& certificateFolder) {
    CURL* h = static_cast<CURL*>(handle);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string bundle = CaBundleFile(certificateFolder ? *certificateFolder : ReadCertificatePath());
    if (!bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
    // Only web protocols, also after a redirect: a "file:" or "dict:" URL is never followed.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The path goes out as given: libcurl would otherwise remove "." and ".." segments, sending a
    // path other than the one built (and signed).
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
}

void ValidateProxy(const ProxySettings* proxy) {
    if (!proxy) return;
    ParseProxyPort(proxy->port);
    // An empty proxy host would make libcurl connect directly, silently bypassing the proxy.
    if (proxy->host.empty()) throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID, "KInvalidProxyHost");
}

void ApplyProxy(void* handle, const ProxySettings* proxy) {
    if (!proxy) return;
    ValidateProxy(proxy);
    CURL* h = static_cast<CURL*>(handle);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy->host.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPORT, ParseProxyPort(proxy->port));
    // Whatever scheme the proxy asks for (Basic, Digest, NTLM, Negotiate): libcurl's default,
    // Basic alone, fails every request through a proxy that wants another one.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    if (!proxy->userName.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->userName.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, ProxyTypeFromName(proxy->type));
}

void CheckHeaderValue(const std::string& what, const std::string& value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID, "KHeaderValueRefused",
                                 {simba_wstring(what)});
    }
}

std::string MaskUrlCredentials(const std::string& url) { return Simba::ODBC::MaskUrlUserInfo(url); }

std::string EncodePathSegment(const std::string& segment) {
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string EncodeObjectPath(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        out += EncodePathSegment(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        out.push_back('/');
        start = slash + 1;
    }
}

// ---- HttpTransfer ----

HttpTransfer::HttpTransfer(const ProxySettings* proxy, ILogger* logger, std::optional<std::string> certificateFolder)
    : m_proxy(proxy ? std::make_unique<ProxySettings>(*proxy) : nullptr),
      m_logger(logger),
      m_certificateFolder(std::move(certificateFolder)) {
    GlobalInitOnce();
    ValidateProxy(m_proxy.get());
}

HttpTransfer::~HttpTransfer() {
    for (void* h : m_idle) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpTransfer::TakeHandle() {
    {
        std::lock_guard<std::mutex> lock(m_poolLock);
        if (!m_idle.empty()) {
            void* h = m_idle.back();
            m_idle.pop_back();
            return h;
        }
    }
    CURL* h = curl_easy_init();
    if (!h) throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KCurlInitError");
    return h;
}

void HttpTransfer::GiveBack(void* handle, bool reusable) {
    CURL* h = static_cast<CURL*>(handle);
    if (reusable) {
        // Reset drops the options but keeps the handle's open connections.
        curl_easy_reset(h);
        std::lock_guard<std::mutex> lock(m_poolLock);
        if (m_idle.size() < kMaxIdleHandles) {
            m_idle.push_back(h);
            return;
        }
    }
    curl_easy_cleanup(h);
}

bool HttpTransfer::IsRetryableStatus(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

void HttpTransfer::Perform(const TransferRequest& request, TransferReply& reply, const RequestOptions& options,
                           const SignHook& sign) {
    // A request with a grace watches the statement's stop signals through it instead.
    StopGrace* grace = options.stopGrace;
    const std::atomic<bool>* cancel = grace ? nullptr : options.cancel ? options.cancel : CancelScope::Current();
    const TransferLimits limits = GetTransferLimits();
    const bool mayRetry = options.retry && request.IsIdempotent();
    std::string* sink = reply.body;
    const std::size_t bodyStart = sink->size();

    for (int attempt = 1;; ++attempt) {
        if (IsSet(cancel)) ThrowCancelled();
        if (grace) {
            // Stopped before anything is sent: nothing to wait for.
            if (IsSet(grace->cancel)) ThrowCancelled();
            if (grace->deadline.seconds > 0 && std::chrono::steady_clock::now() >= grace->deadline.at)
                throw QueryDeadlineScope::Expired(grace->deadline.seconds);
        }
        // Read before a handle is taken: a login or query deadline that has passed throws here.
        AppLimit appLimit = AppLimit::None;
        const long appLimitMs = ApplicationLimitMs(request.url, appLimit, grace == nullptr);
        TransferRequest r = request;
        if (sign) sign(r, attempt);
        curl_slist* headers = nullptr;
        struct HeaderList {
            curl_slist*& list;
            ~HeaderList() {
                if (list) curl_slist_free_all(list);
            }
        } freeHeaders{headers};
        for (const auto& h : r.headers) {
            CheckHeaderValue(h.first, h.second);
            const std::string line = h.first + ": " + h.second;
            headers = curl_slist_append(headers, line.c_str());
        }

        reply.BeginAttempt();
        sink->resize(bodyStart);
        CURL* h = static_cast<CURL*>(TakeHandle());
        char errorText[CURL_ERROR_SIZE] = {0};
        ApplyProxy(h, m_proxy.get());
        ApplyTls(h, m_certificateFolder);
        curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCallback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        if (r.verb == KelvaneODBC::HTTP_GET) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (r.verb == KelvaneODBC::HTTP_HEAD) {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (r.verb == KelvaneODBC::HTTP_POST || r.verb == KelvaneODBC::HTTP_PUT) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
            if (r.verb == KelvaneODBC::HTTP_PUT)
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, KelvaneODBC::HTTP_PUT.c_str());
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
        }
        std::string range;
        if (r.rangeStart >= 0) {
            range = std::to_string(r.rangeStart) + "-" + (r.rangeEnd >= 0 ? std::to_string(r.rangeEnd) : std::string());
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        }
        // The application's limit applies where it is tighter than the built-in ones.
        const long connectSec = options.connectTimeoutSec > 0 ? options.connectTimeoutSec : limits.connectTimeoutSec;
        const long connectMs = 1000L * connectSec;
        const long totalMs = 1000L * (options.totalTimeoutSec > 0 ? options.totalTimeoutSec : limits.requestTimeoutSec);
        const bool appLimitRules = appLimitMs > 0 && (totalMs == 0 || appLimitMs < totalMs);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, appLimitMs > 0 && appLimitMs < connectMs ? appLimitMs : connectMs);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimitBytesPerSec);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTimeSec);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, appLimitRules ? appLimitMs : totalMs);
        const auto started = std::chrono::steady_clock::now();
        ProgressWatch watch{cancel, grace};
        if (cancel || grace) {
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
        }

        reply.StartTransfer();
        const CURLcode rc = curl_easy_perform(h);
        reply.EndTransfer();
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status != 0) reply.statusCode = static_cast<int>(status);
        long opened = 0;
        if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
            m_connectionsOpened += opened;

        // Whether the connect phase (TCP, proxy, TLS handshake) was over, and whether the request
        // had then gone out (its header at least): a failed transfer may have been acted on by the
        // server. (The request size alone counts a proxy's CONNECT too.)
        curl_off_t pretransferUs = 0;
        long requestBytes = 0;
        const bool connected = rc != CURLE_OK &&
                               curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransferUs) == CURLE_OK &&
                               pretransferUs > 0;
        const bool sent = rc != CURLE_OK && connected &&
                          curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK && requestBytes > 0;
        const auto failed = [sent](TransferError e) {
            e.SetSentWithoutAnswer(sent);
            return e;
        };
        if (rc != CURLE_OK && HeadersOverLimit(rc, reply)) {
            GiveBack(h, false);
            sink->resize(bodyStart);
            reply.errorFlag = true;
            const std::string text = "the server's answer was refused: its header lines are over the limit of " +
                                     std::to_string(TransferReply::kMaxHeaderLineBytes / 1024) + " KiB a line or " +
                                     std::to_string(TransferReply::kMaxHeaderBytes / 1024) + " KiB in all";
            if (m_logger)
                m_logger->LogError(kNs, kCls, "Perform", "%s %s: %s", r.verb.c_str(), MaskUrlCredentials(r.url).c_str(),
                                   text.c_str());
            // Not a broken link: the answer came and was refused, so it is not tried again.
            throw failed(TransferError(TransferFailure::Transport, Simba::Support::DIAG_GENERAL_ERROR, "KCurlErr",
                                       {simba_wstring(text)}, rc, text));
        }
        const bool cutOnPurpose = rc == CURLE_WRITE_ERROR && (reply.rejectedBody || reply.tooLarge);
        if (rc != CURLE_OK && !cutOnPurpose) {
            GiveBack(h, false);
            sink->resize(bodyStart);
            reply.errorFlag = true;
            if (rc == CURLE_ABORTED_BY_CALLBACK || IsSet(cancel)) throw failed(CancelledError(rc));
            // libcurl's timers run in whole milliseconds and may fire a little before the limit
            // as this clock counts it: a time-out that close to the application's limit is that limit.
            if (rc == CURLE_OPERATION_TIMEDOUT && appLimitMs > 0 &&
                std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(appLimitMs - kTimerSlackMs))
                throw failed(ApplicationTimeout(r.url, appLimit));
            const std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
            if (mayRetry && IsDroppedConnection(rc) && attempt <= limits.maxRetries) {
                if (m_logger)
                    m_logger->LogWarning(kNs, kCls, "Perform", "%s %s: %s; attempt %d failed, retrying", r.verb.c_str(),
                                         MaskUrlCredentials(r.url).c_str(), text.c_str(), attempt);
                if (PauseUnlessCancelled(limits.retryPauseMs << (attempt - 1), cancel)) ThrowCancelled();
                continue;
            }
            if (m_logger)
                m_logger->LogError(kNs, kCls, "Perform", "%s %s: %s", r.verb.c_str(), MaskUrlCredentials(r.url).c_str(),
                                   text.c_str());
            // In the connect phase the tighter of the connect limit and the limit on the whole request ran out.
            const long connectLimitSec = totalMs > 0 ? std::min(connectSec, std::max(1L, totalMs / 1000)) : connectSec;
            throw failed(TransportFailure(rc, text, r.url, m_certificateFolder, connected ? 0 : connectLimitSec));
        }
        GiveBack(h, rc == CURLE_OK);
        if (!reply.AnswerAccepted()) sink->resize(bodyStart);
        if (mayRetry && IsRetryableStatus(reply.statusCode) && attempt <= limits.maxRetries) {
            if (m_logger)
                m_logger->LogWarning(kNs, kCls, "Perform", "%s %s: HTTP %d; attempt %d failed, retrying", r.verb.c_str(),
                                     MaskUrlCredentials(r.url).c_str(), reply.statusCode, attempt);
            if (PauseUnlessCancelled(limits.retryPauseMs << (attempt - 1), cancel)) ThrowCancelled();
            continue;
        }
        return;
    }
}

}  // namespace kelvane
