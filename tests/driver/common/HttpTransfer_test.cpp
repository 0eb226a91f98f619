// The transfer module against a local server: what reaches the wire, what is refused before
// anything is sent, retries, cancel, and the answer checks of ranged reads.
#include "common/HttpTransfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/ErrorException.h"
#include "kelvane/Utils.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

using namespace kelvane;
using testsupport::LocalHttpServer;

namespace {

using Reply = testsupport::HttpReply;
using Request = testsupport::HttpRequest;

Reply Answer(int status, std::string body = "{}") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

std::string Key(const ErrorException& e) { return e.GetMessageKey().GetAsUTF8(); }

struct QuickLimits {
    TransferLimits saved = GetTransferLimits();
    QuickLimits() {
        TransferLimits quick = saved;
        quick.retryPauseMs = 10;
        quick.lowSpeedTimeSec = 1;
        SetTransferLimits(quick);
    }
    ~QuickLimits() { SetTransferLimits(saved); }
};

TEST(HttpTransferInput, DotSegmentsAndPathsAreSentAsBuilt) {
    LocalHttpServer server([](const Request&) { return Answer(200); });
    HttpTransfer http(nullptr, nullptr);
    for (const char* path : {"a/./b", "a/../b", "a/%2E%2E/b"}) {
        TransferRequest req;
        req.url = server.Url() + path;
        TransferReply reply;
        http.Perform(req, reply);
    }
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/a/./b");
    EXPECT_EQ(reqs[1].target, "/a/../b");
    EXPECT_EQ(reqs[2].target, "/a/%2E%2E/b");
    // Catalog names that are dot segments travel encoded.
    EXPECT_EQ(EncodePathSegment("."), "%2E");
    EXPECT_EQ(EncodePathSegment(".."), "%2E%2E");
    EXPECT_EQ(EncodePathSegment("v1.2"), "v1.2");
    EXPECT_EQ(EncodePathSegment("a/b c"), "a%2Fb%20c");
}

TEST(HttpTransferInput, ControlCharactersInHeaderValuesAreRefusedBeforeSending) {
    LocalHttpServer server([](const Request&) { return Answer(200); });
    for (const char* token : {"tok\r\nX-Injected: 1", "tok\n", "tok\r", "a\x7f", "a\x01b"}) {
        rapidjson::Document d;
        try {
            Utils::GetAsJson("api/x", d, token, server.Url(), nullptr, nullptr);
            ADD_FAILURE() << "sent";
        } catch (const ErrorException& e) {
            EXPECT_STREQ(e.GetSqlState(), "28000");
            EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), "APITOKEN");
        }
    }
    EXPECT_TRUE(server.Requests().empty());
    // A TAB is an ordinary character of a header value.
    EXPECT_NO_THROW(CheckHeaderValue("X", "a\tb"));
}

TEST(HttpTransferInput, OnlyHttpAndHttpsAreSpoken) {
    TempDir dir;
    const std::string file = dir.Write("secret.txt", "{\"provider\": \"secret file content\"}");
    for (const std::string& endpoint : std::vector<std::string>{"file://" + file + "?", "dict://127.0.0.1:1/",
                                                                  "gopher://127.0.0.1:1/"}) {
        rapidjson::Document d;
        try {
            Utils::GetAsJson("", d, "tok", endpoint, nullptr, nullptr);
            ADD_FAILURE() << endpoint;
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), "KCurlErr") << endpoint;
            EXPECT_EQ(std::string(e.what()).find("secret file content"), std::string::npos);
        }
    }
}

TEST(HttpTransferInput, CredentialsInUrlsAreMaskedForTheLog) {
    struct Case {
        const char* url;
        const char* masked;
    } cases[] = {
        {"https://user:pass@host/api", "https://***@host/api"},
        {"https://user@host:443/", "https://***@host:443/"},
        {"http://host/a@b", "http://host/a@b"},
        {"user:pw@proxy.example", "***@proxy.example"},
        {"proxy.example", "proxy.example"},
        {"https://a:b@c@host/?q=@", "https://***@host/?q=@"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskUrlCredentials(c.url), c.masked) << c.url;
}

TEST(HttpTransferRetries, IdempotentReadsAreRetriedOnGatewayErrorsAndDrops) {
    QuickLimits limits;
    struct Case {
        const char* verb;
        std::vector<Reply> replies;  // the answers in order; the last repeats
        int expectStatus;            // 0: a transport failure
        size_t requests;
    };
    Reply dropped = Answer(200);
    dropped.drop = true;
    const int attempts = 1 + GetTransferLimits().maxRetries;
    std::vector<Case> cases = {
        {"GET", {Answer(503), Answer(502), Answer(200)}, 200, 3},
        {"GET", {Answer(500), Answer(504), Answer(200)}, 200, 3},
        {"GET", {dropped, Answer(200)}, 200, 2},
        {"HEAD", {Answer(503), Answer(200)}, 200, 2},
        {"GET", {Answer(503)}, 503, static_cast<size_t>(attempts)},
        {"GET", {dropped}, 0, static_cast<size_t>(attempts)},
        {"GET", {Answer(404)}, 404, 1},
        {"GET", {Answer(501)}, 501, 1},
        // Writes are not repeated: the service may have acted on the first.
        {"POST", {Answer(503), Answer(200)}, 503, 1},
        {"PUT", {dropped, Answer(200)}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + std::to_string(c.replies.front().status));
        size_t n = 0;
        LocalHttpServer server([&](const Request&) { return c.replies[std::min(n++, c.replies.size() - 1)]; });
        HttpTransfer http(nullptr, nullptr);
        TransferRequest req;
        req.verb = c.verb;
        req.url = server.Url() + "x";
        TransferReply reply;
        try {
            http.Perform(req, reply);
            EXPECT_EQ(reply.statusCode, c.expectStatus);
        } catch (const ErrorException& e) {
            EXPECT_EQ(c.expectStatus, 0) << e.what();
            EXPECT_STREQ(e.GetSqlState(), "08S01");
        }
        EXPECT_EQ(server.Requests().size(), c.requests);
    }
}

TEST(HttpTransferCancel, CancelAbortsTheTransferInFlightAndStopsRetries) {
    QuickLimits limits;
    Reply stalled = Answer(200);
    stalled.delayMs = 20000;
    Reply unavailable = Answer(503);
    for (const Reply& answer : {stalled, unavailable}) {
        SCOPED_TRACE(answer.status);
        TransferLimits slowRetries = GetTransferLimits();
        slowRetries.retryPauseMs = 20000;
        SetTransferLimits(slowRetries);
        LocalHttpServer server([&](const Request&) { return answer; });
        HttpTransfer http(nullptr, nullptr);
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel = true;
        });
        const auto start = std::chrono::steady_clock::now();
        TransferRequest req;
        req.url = server.Url() + "x";
        TransferReply reply;
        try {
            CancelScope scope(&cancel);
            http.Perform(req, reply);
            ADD_FAILURE() << "not cancelled";
        } catch (const ErrorException& e) {
            EXPECT_STREQ(e.GetSqlState(), "HY008");
        }
        canceller.join();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        EXPECT_EQ(server.Requests().size(), 1u);
        // Nothing starts once the flag is set.
        EXPECT_THROW(http.Perform(req, reply, RequestOptions{0, 0, true, &cancel}), ErrorException);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

// A request with a grace (the submission of a command) is not cut short by the cancel flag or the
// query deadline: it goes on for the grace after the first of them, then is abandoned, saying which
// stop came first and that the request had gone out. A stop before the request is sent ends it at
// once, with nothing sent.
TEST(HttpTransferCancel, RequestWithAGraceOutlastsTheStopByTheGraceOnly) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        int answerDelayMs;
        int cancelAfterMs;  // -1: no cancel; 0: before the request
        int deadlineMs;     // query deadline from the start; -1: passed already; 0: none
        const char* state;  // "": answered
        StopGrace::Cause cause;
        bool sent;
        std::size_t requestsSent;
    } cases[] = {
        {"cancel, no answer", 20000, 100, 0, "HY008", StopGrace::Cause::Cancel, true, 1},
        {"query deadline, no answer", 20000, -1, 300, "HY008", StopGrace::Cause::QueryTimeout, true, 1},
        {"cancel, answer within the grace", 800, 100, 0, "", StopGrace::Cause::Cancel, false, 1},
        {"cancel before the request", 0, 0, 0, "HY008", StopGrace::Cause::None, false, 0},
        {"query deadline passed before the request", 0, -1, -1, "HYT00", StopGrace::Cause::None, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply answer = Answer(200, R"({"id": 7})");
        answer.delayMs = c.answerDelayMs;
        LocalHttpServer server([&](const Request&) { return answer; });
        HttpTransfer http(nullptr, nullptr);
        std::atomic<bool> cancel{c.cancelAfterMs == 0};
        StopGrace grace;
        grace.graceMs = 1000;
        grace.cancel = &cancel;
        if (c.deadlineMs > 0) grace.deadline = {3, Clock::now() + std::chrono::milliseconds(c.deadlineMs)};
        if (c.deadlineMs < 0) grace.deadline = {3, Clock::now() - std::chrono::seconds(1)};
        std::thread canceller([&] {
            if (c.cancelAfterMs <= 0) return;
            while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.cancelAfterMs));
            cancel = true;
        });
        RequestOptions options;
        options.retry = false;
        options.stopGrace = &grace;
        TransferRequest req;
        req.verb = KelvaneODBC::HTTP_POST;
        req.url = server.Url() + "commands";
        req.body = "{}";
        TransferReply reply;
        const auto start = Clock::now();
        std::string state;
        bool sent = false;
        try {
            http.Perform(req, reply, options);
        } catch (const TransferError& e) {
            state = e.GetSqlState();
            sent = e.SentWithoutAnswer();
        }
        canceller.join();
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(grace.cause, c.cause);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(server.Requests().size(), c.requestsSent);
        if (!*c.state) {
            EXPECT_EQ(reply.statusCode, 200);
        }
        // The stop came within 0.3 s of the start; the grace is 1 s.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.8);
    }
}

TEST(HttpTransferLimits, TricklingPeerIsEndedByTheRequestLimitOrTheQueryDeadline) {
    // One byte every 300 ms passes the low-speed limit (1 byte per second over 1 s) for good.
    QuickLimits quick;
    Reply trickling = Answer(200, std::string(1000, 'x'));
    trickling.byteDelayMs = 300;
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        long requestLimitSec;
        long deadlineSec;  // query deadline from now; -1: already passed; 0: none
        const char* state;
        const char* key;   // empty: any
        std::size_t requestsSent;
    } cases[] = {
        {"the limit on the whole request", 2, 0, "08S01", "", 1},
        {"the query deadline", 900, 2, "HYT00", "KQueryTimeoutReached", 1},
        {"a query deadline already passed", 900, -1, "HYT00", "KQueryTimeoutReached", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferLimits limits = GetTransferLimits();
        limits.requestTimeoutSec = c.requestLimitSec;
        SetTransferLimits(limits);
        LocalHttpServer server([&](const Request&) { return trickling; });
        HttpTransfer http(nullptr, nullptr);
        QueryDeadlineScope::Deadline deadline = QueryDeadlineScope::FromNow(c.deadlineSec > 0 ? c.deadlineSec : 0);
        if (c.deadlineSec < 0) {
            deadline.seconds = 3;
            deadline.at = Clock::now() - std::chrono::seconds(1);
        }
        QueryDeadlineScope scope(deadline);
        TransferRequest req;
        req.url = server.Url() + "object";
        TransferReply reply;
        const auto start = Clock::now();
        try {
            http.Perform(req, reply);
            ADD_FAILURE() << "the trickle was read to its end";
        } catch (const ErrorException& e) {
            EXPECT_STREQ(e.GetSqlState(), c.state) << Key(e);
            if (*c.key) EXPECT_EQ(Key(e), c.key);
        }
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
        EXPECT_EQ(server.Requests().size(), c.requestsSent);
    }
}

// A listening socket on the loopback address: the kernel completes TCP connections to it whether
// or not anyone accepts them. A peer that never accepts stalls every TLS handshake.
class SilentPeer {
public:
    SilentPeer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(m_fd, 4) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listening socket";
        m_port = ntohs(a.sin_port);
    }
    ~SilentPeer() { close(m_fd); }
    int Port() const { return m_port; }

protected:
    int m_fd = -1;
    int m_port = 0;
};

// A peer that answers every connection at once with a plain HTTP reply, before reading anything:
// a TLS handshake with it fails.
class PlainTextPeer : public SilentPeer {
public:
    PlainTextPeer() {
        m_thread = std::thread([this] {
            static const char kReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            for (int c; (c = accept(m_fd, nullptr, nullptr)) >= 0;) {
                (void)!write(c, kReply, sizeof(kReply) - 1);
                close(c);
            }
        });
    }
    ~PlainTextPeer() {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
    }

private:
    std::thread m_thread;
};

// Each failure says what failed, and a transport failure carries libcurl's explanation (the text
// the diagnostic quotes, which the storage clients put in their own diagnostics). A cancel is no
// transport failure: the storage clients pass it on instead of reporting it as one.
TEST(HttpTransferFailures, FailuresAreTypedAndTransportFailuresCarryLibcurlsExplanation) {
    QuickLimits limits;
    TransferLimits shortConnect = GetTransferLimits();
    shortConnect.connectTimeoutSec = 1;
    SetTransferLimits(shortConnect);
    int closedPort = 0;
    {
        LocalHttpServer gone([](const Request&) { return Answer(200); });
        closedPort = gone.Port();
    }
    PlainTextPeer plain;
    SilentPeer silent;
    Reply dropped = Answer(200);
    dropped.drop = true;
    LocalHttpServer dropping([&](const Request&) { return dropped; });
    struct Case {
        const char* name;
        std::string url;
        const char* verb;
        TransferFailure failure;
        int curlCode;
        const char* key;
        std::size_t textParameter;  // the parameter that holds libcurl's explanation
        const char* words;          // what the explanation adds for the user
    } cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", "GET", TransferFailure::Connect,
         CURLE_COULDNT_CONNECT, "KCurlConnectErr", 1, "nothing accepts connections"},
        {"TLS with a plain peer", "https://127.0.0.1:" + std::to_string(plain.Port()) + "/x", "GET",
         TransferFailure::Tls, CURLE_SSL_CONNECT_ERROR, "KCurlTlsErr", 1, "no TLS on this port"},
        {"other scheme", "dict://127.0.0.1:1/", "GET", TransferFailure::Transport, CURLE_UNSUPPORTED_PROTOCOL,
         "KCurlErr", 1, "dict"},
        // Plain HTTP to a server that closes without answering, as an HTTPS port does.
        {"dropped write", dropping.Url() + "x", "POST", TransferFailure::Connect, CURLE_GOT_NOTHING,
         "KCurlConnectErr", 1, "needs an https:// URL"},
        {"stalled TLS handshake", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/x", "GET",
         TransferFailure::Transport, CURLE_OPERATION_TIMEDOUT, "KCurlErr", 1,
         "did not complete the TLS handshake within the connect limit of 1 s"},
    };
    HttpTransfer http(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRequest req;
        req.verb = c.verb;
        req.url = c.url;
        TransferReply reply;
        try {
            http.Perform(req, reply);
            ADD_FAILURE() << "no failure";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.Failure(), c.failure);
            EXPECT_TRUE(e.IsTransport());
            EXPECT_EQ(e.Code(), c.curlCode);
            EXPECT_EQ(Key(e), c.key);
            EXPECT_STREQ(e.GetSqlState(), "08S01");
            EXPECT_FALSE(e.TransportText().empty());
            EXPECT_EQ(e.TransportText(), e.GetParameters().at(c.textParameter).GetAsUTF8());
            EXPECT_NE(e.TransportText().find(c.words), std::string::npos) << e.TransportText();
            // Every transport failure names where it went: scheme, host and port.
            EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), c.url.substr(0, c.url.find('/', 8) + 1));
        }
    }
    std::atomic<bool> cancel{true};
    TransferRequest req;
    req.url = dropping.Url() + "x";
    TransferReply reply;
    try {
        http.Perform(req, reply, RequestOptions{0, 0, true, &cancel});
        ADD_FAILURE() << "not cancelled";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.Failure(), TransferFailure::Cancelled);
        EXPECT_FALSE(e.IsTransport());
        EXPECT_TRUE(e.TransportText().empty());
    }
}

TEST(HttpTransferReuse, SequentialRequestsShareOneConnection) {
    LocalHttpServer server([](const Request&) { return Answer(200, R"({"ok": true})"); });
    HttpTransfer http(nullptr, nullptr);
    for (int i = 0; i < 5; ++i) {
        rapidjson::Document d;
        Utils::GetAsJson(http, "api/x", d, "tok", server.Url());
    }
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(http.ConnectionsOpened(), 1);
}

TEST(HttpTransferReplies, ServiceRepliesAboveTheBoundAreErrors) {
    TransferLimits saved = GetTransferLimits();
    TransferLimits small = saved;
    small.maxServiceReplyBytes = 1000;
    SetTransferLimits(small);
    LocalHttpServer server([](const Request&) { return Answer(200, "[\"" + std::string(5000, 'x') + "\"]"); });
    rapidjson::Document d;
    try {
        Utils::GetAsJson("api/x", d, "tok", server.Url(), nullptr, nullptr);
        ADD_FAILURE();
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KReplyTooLarge");
    }
    SetTransferLimits(saved);
}

void Feed(TransferReply& r, std::initializer_list<const char*> lines) {
    for (const char* l : lines) r.ParseHeader(l, 1, std::strlen(l));
}

TEST(HttpTransferReplies, RangedAnswersMustMatchStartEndAndTotal) {
    struct Case {
        const char* what;
        int64_t start, end;
        const char* range;
        bool accepted;
        int64_t total;
    } cases[] = {
        {"exact", 0, 99, "bytes 0-99/1000", true, 1000},
        {"last range of the object", 900, 1099, "bytes 900-999/1000", true, 1000},
        {"short with an honest range", 0, 99, "bytes 0-50/1000", false, 1000},
        {"longer than asked", 0, 99, "bytes 0-199/1000", false, 1000},
        {"other start", 0, 99, "bytes 1-99/1000", false, 1000},
        {"end beyond total", 0, 99, "bytes 0-99/50", false, -1},
        {"unknown total", 0, 99, "bytes 0-99/*", true, -1},
        {"garbage", 0, 99, "bytes 0-99/1000x", false, -1},
        {"other unit", 0, 99, "items 0-99/1000", false, -1},
        {"negative", 0, 99, "bytes -1-99/1000", false, -1},
    };
    for (const Case& c : cases) {
        TransferReply r;
        r.ExpectAnswer(206, c.start, c.end);
        const std::string header = std::string("Content-Range: ") + c.range + "\r\n";
        Feed(r, {"HTTP/1.1 206 Partial Content\r\n", header.c_str()});
        EXPECT_EQ(r.AnswerAccepted(), c.accepted) << c.what;
        if (c.accepted) EXPECT_EQ(r.RangeTotal(), c.total) << c.what;
    }
}

// A 200 (the whole object) answers a ranged read only from offset 0 and only where the reader takes
// whole objects; it is taken no further than the range.
TEST(HttpTransferReplies, WholeObjectAnswersOnlyAReadFromTheStart) {
    struct Case {
        const char* what;
        int64_t start;
        bool wholeAllowed;
        bool accepted;
    } cases[] = {
        {"from the start", 0, true, true},
        {"from a later offset", 10, true, false},
        {"not allowed", 0, false, false},
    };
    for (const Case& c : cases) {
        std::string body;
        TransferReply r(&body);
        r.ExpectAnswer(206, c.start, c.start + 9);
        r.wholeObjectAtStart = c.wholeAllowed;
        r.maxBodySize = 10;
        Feed(r, {"HTTP/1.1 200 OK\r\n", "Content-Length: 20\r\n"});
        EXPECT_EQ(r.AnswerAccepted(), c.accepted) << c.what;
        // A refused success answer is cut short at its first byte.
        EXPECT_EQ(r.WriteBody("0123456789", 1, 10), c.accepted ? 10u : 0u) << c.what;
        EXPECT_EQ(r.rejectedBody, !c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(body, "0123456789") << c.what;
            EXPECT_EQ(r.WriteBody("abcdefghij", 1, 10), 0u) << c.what;  // beyond the range: cut
            EXPECT_TRUE(r.tooLarge) << c.what;
        }
        EXPECT_EQ(body, c.accepted ? "0123456789" : "") << c.what;
    }
}

}  // namespace

// Header lines beyond the bounds refuse the answer, naming the bounds (libcurl's own text for a
// line over its limit is "Out of memory"), once and without a retry; headers within them pass.
TEST(HttpTransferAnswers, HeadersOverTheLimitRefuseTheAnswer) {
    auto lines = [](std::size_t count, std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += "X-H" + std::to_string(i) + ": " + std::string(length, 'a') + "\r\n";
        return out;
    };
    struct Case {
        const char* what;
        std::string headers;
        bool refused;
    } cases[] = {
        {"one line of 10 MiB", lines(1, 10u << 20), true},
        {"one line just over 100 KiB", lines(1, 100 * 1024), true},
        {"300 KiB in lines of 1 KiB", lines(300, 1024), true},
        {"one line of 90 KiB", lines(1, 90 * 1024), false},
        {"200 KiB in lines of 1 KiB", lines(200, 1024), false},
    };
    QuickLimits quick;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer server([&c](const Request&) {
            Reply r = Answer(200);
            r.extraHeaders = c.headers;
            return r;
        });
        HttpTransfer http(nullptr, nullptr);
        TransferRequest req;
        req.url = server.Url() + "x";
        TransferReply reply;
        try {
            http.Perform(req, reply);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(reply.statusCode, 200);
        } catch (const TransferError& e) {
            EXPECT_TRUE(c.refused) << e.TransportText();
            EXPECT_TRUE(e.IsTransport());
            EXPECT_STREQ(e.GetSqlState(), "HY000");
            EXPECT_NE(e.TransportText().find("over the limit of 100 KiB a line or 256 KiB in all"), std::string::npos)
                << e.TransportText();
        }
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}
