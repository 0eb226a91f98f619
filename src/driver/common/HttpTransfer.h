// The one HTTP client of the driver: every request to the service and to object storage goes
// through an HttpTransfer. One transfer per client (a connection's service client, its S3 client)
// keeps its libcurl handles, and with them their open TCP and TLS connections, for the next
// request to the same host.
//
// Every request:
// - verifies the peer and host (CA bundle "cacert.pem" in the certificate folder, or the system
//   store), goes through the connection's proxy record, speaks only http and https, and sends its
//   path exactly as given (no dot-segment removal, so what is signed is what is sent);
// - has a connect limit and a low-speed limit (and, when asked, a limit on the whole transfer);
// - stops at once when its cancel flag is set (the statement's, see CancelScope): the transfer in
//   flight is aborted through libcurl's progress callback, and no retry follows;
// - refuses header values holding control characters before anything is sent.
// Idempotent requests (GET, HEAD) are retried with backoff, a bounded number of times, on
// 500/502/503/504 and on connections dropped before a complete answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "base/ILogger.h"
#include "common/ProxySettings.h"

namespace kelvane {

// What made a request fail, for code that acts on it (the message key tells it to the user).
enum class TransferFailure {
    Connect,       // the server could not be reached or dropped the connection ("KCurlConnectErr", 08S01)
    Tls,           // the TLS handshake or the server's certificate failed ("KCurlTlsErr", 08S01)
    Transport,     // any other failure of the transfer itself ("KCurlErr")
    Timeout,       // an application time limit ran out ("KLoginTimeout", "KConnectionTimeout", HYT00)
    Cancelled,     // the statement was cancelled ("KRequestCancelled", HY008)
    HttpStatus,    // an answer with a status the caller does not accept ("KHttpStatus", HY000)
    ServiceError,  // the service's error object ("KServerError", 08001)
};

// A failed request: the diagnostic, and what failed. Code() is the HTTP status of HttpStatus, the
// service's error code of ServiceError (-1 when it gave none), libcurl's code of Connect, Tls and
// Transport and of a Timeout or Cancelled that ended a transfer (0 for one reached before a request
// was sent).
class TransferError : public Simba::Support::ErrorException {
public:
    TransferError(TransferFailure failure, Simba::Support::DiagState state, const simba_wstring& messageKey,
                  std::vector<simba_wstring> parameters = {}, int64_t code = 0, std::string transportText = {});

    TransferFailure Failure() const { return m_failure; }
    int64_t Code() const { return m_code; }
    // Whether the request failed in transport (Connect, Tls, Transport): no complete answer came.
    bool IsTransport() const;
    // Whether the statement's query timeout ended the request (see QueryDeadlineScope).
    bool IsQueryTimeout() const;
    // Whether the service answered with its error object carrying this code.
    bool IsServiceError(int64_t code) const { return m_failure == TransferFailure::ServiceError && m_code == code; }
    // Whether the request had gone out (at least in part) when the transfer failed without a whole
    // answer: the server may have acted on it.
    bool SentWithoutAnswer() const { return m_sentWithoutAnswer; }
    void SetSentWithoutAnswer(bool sent) { m_sentWithoutAnswer = sent; }
    // libcurl's explanation of a transport failure (empty for the other kinds).
    const std::string& TransportText() const { return m_transportText; }
    // The same failure reported with another state: the connection step reports an unreachable
    // server as 08001.
    TransferError WithState(Simba::Support::DiagState state) const;

private:
    TransferFailure m_failure;
    int64_t m_code;
    std::string m_transportText;
    bool m_sentWithoutAnswer = false;
};

// Time limits of a transfer. A connect limit and a low-speed limit apply to every request, so a
// stalled peer fails the request while a slow but live one is left alone; a limit on the whole
// transfer ends a peer that trickles just above the low-speed limit. Service requests that read
// (GET) have a tighter one. The kill of a cancelled command has its own short limit: a cancel never
// waits long on it.
struct TransferLimits {
    long connectTimeoutSec = 30;
    long getTimeoutSec = 120;
    // Limit on the whole of a request that sets none of its own (storage listings and reads,
    // submissions): a 40 MiB range needs about 47 KiB/s to arrive within it.
    long requestTimeoutSec = 900;
    long lowSpeedLimitBytesPerSec = 1;
    long lowSpeedTimeSec = 120;
    long killTimeoutSec = 2;
    // How long the submission of a command may still take once the statement is cancelled or its
    // query timeout has run out. Only the submission's answer names the command, and so lets it be
    // stopped; a service that is up answers a submission in well under a second, and ten seconds
    // cover a busy one, while a cancel still ends the statement in seconds, not minutes. After it
    // the submission is abandoned, and the statement warns that its command may run on.
    long submissionGraceSec = 10;
    // Retries of an idempotent request after its first attempt, and the pause before the first
    // retry (doubled for each further one).
    int maxRetries = 3;
    long retryPauseMs = 250;
    // Bound on a service reply; the inline rows of a status reply pass it (Utils::GetWithInlineRows),
    // and storage results stream and have none.
    std::size_t maxServiceReplyBytes = 64u * 1024u * 1024u;
};

// The application's time limits (login timeout, connection timeout) for the requests made on this
// thread while the scope lives. Nested scopes keep the tighter limit; zero keeps the built-in
// limits. A request that runs out of an application limit fails with HYT00, without a retry:
// "KLoginTimeout" while a login deadline is set, "KConnectionTimeout" otherwise; both name the
// server (scheme, host and port).
class RequestTimeoutScope {
public:
    // perRequestSec: limit of each request (0: none); loginSec: the whole scope must end within
    // this many seconds from now (0: no deadline).
    explicit RequestTimeoutScope(long perRequestSec, long loginSec = 0);
    ~RequestTimeoutScope();
    RequestTimeoutScope(const RequestTimeoutScope&) = delete;
    RequestTimeoutScope& operator=(const RequestTimeoutScope&) = delete;

    struct State {
        long perRequestSec = 0;
        long loginSec = 0;
        bool hasDeadline = false;
        std::chrono::steady_clock::time_point deadline;
    };

private:
    State m_saved;
};

// The query timeout (SQL_ATTR_QUERY_TIMEOUT) of the statement call whose requests run on this thread:
// while the scope lives each request ends by the deadline and none starts after it; such a request
// fails with HYT00 ("KQueryTimeoutReached"), without a retry. A scope replaces the thread's deadline
// for its lifetime (seconds 0: none, as for the kill of a command after its time ran out). Work
// handed to another thread on behalf of the call opens its own scope with the same deadline.
class QueryDeadlineScope {
public:
    struct Deadline {
        uint64_t seconds = 0;  // the application's timeout (0: none)
        std::chrono::steady_clock::time_point at;
    };
    explicit QueryDeadlineScope(const Deadline& deadline);
    // A deadline `seconds` from now (0: none).
    static Deadline FromNow(uint64_t seconds);
    ~QueryDeadlineScope();
    QueryDeadlineScope(const QueryDeadlineScope&) = delete;
    QueryDeadlineScope& operator=(const QueryDeadlineScope&) = delete;
    // The thread's deadline (seconds 0: none).
    static Deadline Current();
    // The error of a statement call whose query timeout ran out (HYT00).
    static TransferError Expired(uint64_t seconds);

private:
    Deadline m_saved;
};

TransferLimits GetTransferLimits();
// For tests that stall a peer: shorter limits so a hang is seen in seconds.
void SetTransferLimits(const TransferLimits& limits);

// Pauses between the attempts of a request that its caller retries (the same growth as Perform's
// own retries). RetryPauseMs: the pause before retry number `retry` (from 1), retryPauseMs doubled
// for each later retry, at most kMaxRetryPauseMs. PauseBeforeRetry sleeps that long, less when
// a login deadline comes first, and throws "KRequestCancelled" (HY008) as soon as the thread's
// cancel flag (CancelScope) is set.
constexpr long kMaxRetryPauseMs = 2000;
long RetryPauseMs(int retry);
void PauseBeforeRetry(long ms);

// The cancel flag of the statement whose requests run on this thread. A statement's execution
// opens a scope with its flag; every transfer started on the thread inside it watches the flag.
// Work handed to another thread opens its own scope with the same flag.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>* flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    // The innermost flag of this thread, or null.
    static const std::atomic<bool>* Current();

private:
    const std::atomic<bool>* m_previous;
};

// One request. Headers are "name" / "value" pairs; signing hooks add theirs per attempt.
struct TransferRequest {
    std::string verb = KelvaneODBC::HTTP_GET;  // GET, HEAD, POST, PUT, DELETE
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with POST and PUT
    // A ranged read of bytes rangeStart..rangeEnd (inclusive); -1: the whole object.
    int64_t rangeStart = -1;
    int64_t rangeEnd = -1;

    bool IsIdempotent() const { return verb == KelvaneODBC::HTTP_GET || verb == KelvaneODBC::HTTP_HEAD; }
};

// The statement's stop signals, for a request that may start work on the server and whose answer is
// needed to undo that work (the submission of a command: only its answer names the command to
// stop). Neither the cancel flag nor the query deadline ends such a request at once: it may go on
// for graceMs after the first of them, and is then abandoned (TransferError Cancelled, its
// SentWithoutAnswer telling whether the request had gone out). A stop signal seen before the
// request is sent ends it at once, as for any request ("KRequestCancelled" or the query timeout).
// The transfer records which signal came first.
struct StopGrace {
    enum class Cause { None, Cancel, QueryTimeout };
    long graceMs = 0;
    const std::atomic<bool>* cancel = nullptr;  // the statement's cancel flag (null: none)
    QueryDeadlineScope::Deadline deadline;      // the statement's query deadline (seconds 0: none)
    // Written by the transfer: the first stop signal and when it came.
    Cause cause = Cause::None;
    std::chrono::steady_clock::time_point since;
};

// What a request may do beyond the defaults.
struct RequestOptions {
    // Limit on the whole transfer, in seconds (0: TransferLimits::requestTimeoutSec).
    long totalTimeoutSec = 0;
    // Connect limit override (0: the configured one).
    long connectTimeoutSec = 0;
    // Whether an idempotent request is retried on 5xx and dropped connections.
    bool retry = true;
    // The cancel flag; null takes the thread's (CancelScope::Current()).
    const std::atomic<bool>* cancel = nullptr;
    // A request that must not be cut short the moment its statement is stopped (see StopGrace);
    // null: the cancel flag ends it at once, and the thread's query deadline bounds it.
    StopGrace* stopGrace = nullptr;
};

// The answer of one request as it arrives: status, headers (names compared without letter case),
// and the body. The body of the expected answer goes to the caller's string, bounded when a bound
// is set; the body of any other answer is kept apart (at most kMaxErrorBody bytes) so it never
// mixes with data.
class TransferReply {
public:
    // body receives the body of an accepted answer; null selects the object's own string.
    explicit TransferReply(std::string* body = nullptr);
    virtual ~TransferReply() = default;
    TransferReply(const TransferReply&) = delete;
    TransferReply& operator=(const TransferReply&) = delete;

    virtual void StartTransfer() {}
    virtual void EndTransfer() {}
    // libcurl's write callback. Returns the bytes taken; fewer than offered aborts the transfer.
    virtual std::size_t WriteBody(const char* data, std::size_t size, std::size_t count);
    // libcurl's header callback: one header line, with or without its line end.
    virtual std::size_t ParseHeader(const char* line, std::size_t size, std::size_t count);

    void Reset(std::string* body);
    // Forgets the answer of a previous attempt (the caller's body is cut back by the transfer).
    void BeginAttempt();

    // A response header by name, letter case ignored; false when absent.
    bool GetResponseHeader(const std::string& name, std::string& value) const;

    // The answer that counts as a success: a status (0: any 2xx), and for a ranged read the range
    // asked for. A ranged answer must name in Content-Range the same first and last byte, and a
    // total that holds them (see ContentRangeMatches). Anything else is an error answer.
    void ExpectAnswer(int status, int64_t rangeStart, int64_t rangeEnd = -1);
    // Whether the answer received so far is the expected one.
    bool AnswerAccepted() const;
    // The total size named by an accepted ranged answer's Content-Range (-1: "*" or absent).
    int64_t RangeTotal() const;
    // The first and last byte the answer's Content-Range names; false when it names none.
    bool AnsweredRange(int64_t& first, int64_t& last) const;

    std::string statusText;  // the status line after the version
    int statusCode = 0;
    std::map<std::string, std::string> responseHeaders;  // lower-case names, values without line end
    std::string ownBody;
    std::string* body = nullptr;
    int64_t bytesReceived = 0;
    bool errorFlag = false;

    static constexpr std::size_t kMaxErrorBody = 64 * 1024;
    std::string errorBody;
    // A success status with the wrong content (a Range the server ignored or answered with other
    // bytes): that transfer is cut short.
    bool rejectedBody = false;
    // Capacity to reserve in the body before the first byte of an accepted answer (0: none).
    std::size_t expectedBodySize = 0;
    // Bound on the accepted body (0: none); a longer answer is cut short and tooLarge set.
    std::size_t maxBodySize = 0;
    bool tooLarge = false;
    // A ranged read from offset 0 also accepts a 200: the whole object, which maxBodySize keeps
    // within the range asked for.
    bool wholeObjectAtStart = false;

    // Bounds on an answer's header lines: each line (libcurl's own bound), and all of them
    // together. An answer beyond either is refused as a transport failure naming the limits.
    static constexpr std::size_t kMaxHeaderLineBytes = 100 * 1024;
    static constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
    // Header bytes of this attempt so far, and whether its header block is still arriving.
    std::size_t headerBytes = 0;
    bool inHeaders = true;
    bool headerTooLarge = false;

private:
    int m_expectedStatus = 0;
    int64_t m_rangeStart = -1;
    int64_t m_rangeEnd = -1;
};

class HttpTransfer {
public:
    // Called before every attempt with the request as it will be sent (a fresh copy each time) and
    // the attempt number from 1: adds the headers that sign it (date, authorization).
    using SignHook = std::function<void(TransferRequest& request, int attempt)>;

    // certificateFolder: folder holding "cacert.pem"; absent: the driver-wide "CertificatePath"
    // read at each request; empty: the system store. proxy is copied; null: no proxy. Throws
    // "KInvalidProxyPort" / "KInvalidProxyHost" for a proxy record libcurl could not use.
    HttpTransfer(const ProxySettings* proxy, Simba::Support::ILogger* logger,
                 std::optional<std::string> certificateFolder = std::nullopt);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Performs the request until an answer arrives or the attempts run out. Returns with the last
    // answer in reply (its status may be anything: the caller decides what it means; the caller's
    // body holds only the body of an accepted answer). Throws TransferError:
    //   Cancelled ("KRequestCancelled", HY008) when the cancel flag is set, before or during any attempt
    //   (with a StopGrace: once its grace has run out);
    //   Connect, Tls or Transport ("KCurlConnectErr", "KCurlTlsErr", "KCurlErr"; 08S01) for a
    //   transport failure that remains after the retries;
    //   Timeout (HYT00) when an application limit (RequestTimeoutScope, QueryDeadlineScope) runs out;
    // each telling whether the request had gone out (SentWithoutAnswer); and ErrorException
    // "KHeaderValueRefused" (28000) for a header value with a control character.
    void Perform(const TransferRequest& request, TransferReply& reply, const RequestOptions& options = RequestOptions(),
                 const SignHook& sign = SignHook());

    // Number of transfers that opened a new connection (for tests of connection reuse).
    long ConnectionsOpened() const { return m_connectionsOpened.load(); }
    Simba::Support::ILogger* Logger() const { return m_logger; }
    const ProxySettings* Proxy() const { return m_proxy.get(); }

    // Whether a status asks for a retry of an idempotent request.
    static bool IsRetryableStatus(int status);

private:
    void* TakeHandle();
    void GiveBack(void* handle, bool reusable);

    std::unique_ptr<ProxySettings> m_proxy;
    Simba::Support::ILogger* m_logger;
    std::optional<std::string> m_certificateFolder;
    std::mutex m_poolLock;
    std::vector<void*> m_idle;  // CURL easy handles with their open connections
    std::atomic<long> m_connectionsOpened{0};
};

// Options every handle of Perform gets: TLS verification with the CA bundle, the proxy record,
// http/https only, paths sent as given.
void ApplyTls(void* curlHandle, const std::optional<std::string>& certificateFolder = std::nullopt);
void ApplyProxy(void* curlHandle, const ProxySettings* proxy);
void ValidateProxy(const ProxySettings* proxy);
// libcurl proxy type for a type name ("HTTP_1_0", "SOCKS4", "SOCKS4A", "SOCKS5",
// "SOCKS5_HOSTNAME"; anything else is plain HTTP). Case-sensitive.
long ProxyTypeFromName(const std::string& name);
// The CA bundle file of a certificate folder ("" for the system store).
std::string CaBundleFile(const std::string& certificateFolder);

// Whether a Content-Range value ("bytes first-last/total", total "*" allowed) names the answer to a
// ranged read of rangeStart..rangeEnd (inclusive; rangeEnd -1: to the object's end): the same first
// byte, and the same last byte or, for a range reaching past the object, the object's last.
bool ContentRangeMatches(const std::string& contentRange, int64_t rangeStart, int64_t rangeEnd);
// The object's size that a Content-Range value names; -1 when it names none ("*") or is not of
// that form.
int64_t ContentRangeTotal(const std::string& contentRange);

// Throws "KHeaderValueRefused" (28000) naming what when value holds a byte below 0x20 (other than
// TAB) or DEL: such a value would end the header line and start another.
void CheckHeaderValue(const std::string& what, const std::string& value);

// The URL with any user name and password in its authority replaced by "***", for the log.
std::string MaskUrlCredentials(const std::string& url);

// Percent-encodes one URL path segment: everything but unreserved characters, and "." and ".."
// as whole segments (so no peer or library removes them as dot segments).
std::string EncodePathSegment(const std::string& segment);
// An object name as a URL path: each "/"-separated segment encoded by EncodePathSegment, the "/"
// kept (pseudo-folders), so "a/../b" names the object "a/../b" and never "b".
std::string EncodeObjectPath(const std::string& name);

}  // namespace kelvane
