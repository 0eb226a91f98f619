// The Oracle request layers' transfer object: a failed transfer becomes the answer (status -1 with
// libcurl's explanation, or 28 for a time limit that ran out), while a cancel and a login deadline
// that passed before anything was sent reach the caller as errors.
#include "oraclestorage/KCurlClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/ErrorException.h"
#include "support/LocalHttpServer.h"

using kelvane::KCurlClient;
using kelvane::KCurlResponse;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

std::string Host(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST(KCurlClientFailures, TransferFailuresAreAnswersCancelsAndPassedDeadlinesAreErrors) {
    int closedPort = 0;
    {
        LocalHttpServer gone([](const HttpRequest&) { return HttpReply(); });
        closedPort = gone.Port();
    }
    {
        KCurlClient client(Host(closedPort), nullptr);
        const KCurlResponse r = client.Get("/o/x");
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.text, "Failed to query.");
        EXPECT_FALSE(r.transferError.empty());
        // libcurl's explanation, not the server's name the diagnostic puts before it.
        EXPECT_NE(r.transferError, "https://" + Host(closedPort) + "/");
        EXPECT_EQ(r.Describe(), "Failed to query. " + r.transferError);
    }
    // A peer that never answers the TLS handshake: the application's limit ends the transfer.
    LocalHttpServer silent([](const HttpRequest&) { return HttpReply(); });
    KCurlClient client(Host(silent.Port()), nullptr);
    {
        kelvane::RequestTimeoutScope limit(1);
        const KCurlResponse r = client.Head("/o/x");
        EXPECT_EQ(r.status, 28);
        EXPECT_EQ(r.text, "Operation Timeout.");
    }
    {
        kelvane::RequestTimeoutScope login(0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        try {
            client.Get("/o/x");
            ADD_FAILURE() << "no error";
        } catch (const ErrorException& e) {
            EXPECT_STREQ(e.GetSqlState(), "HYT00");
        }
    }
    std::atomic<bool> cancel{true};
    kelvane::CancelScope scope(&cancel);
    try {
        client.Get("/o/x");
        ADD_FAILURE() << "not cancelled";
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.GetSqlState(), "HY008");
    }
}

}  // namespace
