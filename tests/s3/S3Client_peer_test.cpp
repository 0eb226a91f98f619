// The S3 client against s3rver behind the strict front: every request's signature is checked by
// the front, which also injects the faults.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CaptureLogger.h"
#include "S3Peers.h"
#include "base/ErrorException.h"
#include "s3/AWS.h"

using kelvane::AWS;
using kelvane::AWS_IO;
using kelvane::S3Credentials;

namespace {

std::string Json(const S3Credentials& c) {
    return "{\"access_key\": \"" + c.accessKey + "\", \"secret_key\": \"" + c.secretKey +
           "\", \"session_token\": \"" + c.sessionToken + "\"}";
}

S3Credentials Register(const S3Credentials& c) {
    s3test::FrontControl("credentials", Json(c));
    return c;
}

std::string AwsErrorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "AwsError");
        return e.GetParameters().empty() ? std::string() : e.GetParameters()[0].GetAsUTF8();
    }
    ADD_FAILURE() << "no AwsError";
    return "";
}

const std::string kSingle = [] {
    std::string s;
    for (int i = 1; i <= 100; ++i) s += std::to_string(i) + "\trow " + std::to_string(i) + "\n";
    return s;
}();

class S3PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        peers_ = &s3test::StartPeers();
        s3test::FrontControl("reset", "{}");
    }

    std::unique_ptr<AWS> Client(const S3Credentials& creds, bool virtualHost = true,
                                AWS::CredentialSource renew = nullptr) {
        kelvane::S3Settings settings;
        settings.serviceHost = "s3.localhost:" + std::to_string(peers_->frontPort);
        settings.regionalHost = "s3.{region}.localhost:" + std::to_string(peers_->frontPort);
        settings.certificateFolder = peers_->caDir;
        return std::make_unique<AWS>(creds, "us-east-1", virtualHost, &log_, nullptr, settings, std::move(renew));
    }

    std::string Requests() { return s3test::FrontControl("requests", ""); }

    const s3test::Peers* peers_ = nullptr;
    s3test::CaptureLogger log_;
};

}  // namespace

TEST_F(S3PeerTest, ReadsObjectsAndListingsInBothAddressingStyles) {
    S3Credentials keys = Register({"AKLONGLIVED", "long-lived-secret", ""});
    for (bool virtualHost : {true, false}) {
        SCOPED_TRACE(virtualHost ? "virtual-host style" : "path style");
        auto s3 = Client(keys, virtualHost);

        AWS_IO head;
        s3->HeadObject("results", "single/part-0", head);
        std::string length;
        ASSERT_TRUE(head.GetResponseHeader("Content-Length", length));
        EXPECT_EQ(length, std::to_string(kSingle.size()));

        struct Range {
            int64_t first, last;
        } ranges[] = {{0, 9}, {10, 400}, {static_cast<int64_t>(kSingle.size()) - 5, static_cast<int64_t>(kSingle.size()) - 1},
                      {900, 5000}};
        for (const auto& r : ranges) {
            std::string body;
            AWS_IO io(&body);
            s3->GetObject("results", "single/part-0", io, r.first, r.last);
            EXPECT_EQ(body, kSingle.substr(r.first, r.last - r.first + 1)) << r.first << "-" << r.last;
        }

        std::string odd;
        AWS_IO oddIo(&odd);
        s3->GetObjectFromUrl("s3://results/odd/a&b c+d.txt", oddIo, 0, 3);
        EXPECT_EQ(odd, "x\ty\n");

        // Result text that happens to hold "<Message>" is data, not an error.
        std::string message;
        AWS_IO messageIo(&message);
        s3->GetObject("results", "data/has-message", messageIo, 0, 100);
        EXPECT_EQ(message, "1\t<Message>not an error</Message>\n");

        // 1005 keys (two pages), every tenth one empty, one with "&" in its name.
        std::vector<kelvane::S3File> files = s3->GetFilesWithPrefix("s3://results/folder/");
        ASSERT_EQ(files.size(), 904u);
        EXPECT_EQ(files.front(), (kelvane::S3File{"s3://results/folder/part-00000", 5}));
        EXPECT_EQ(files.back().first, "s3://results/folder/part-01004");
        bool ampersand = false;
        for (size_t i = 1; i < files.size(); ++i) {
            EXPECT_LT(files[i - 1].first, files[i].first);
            ampersand = ampersand || files[i].first == "s3://results/folder/part-00500&x";
        }
        EXPECT_TRUE(ampersand);
    }
    // The front checked every signature.
    std::string log = Requests();
    EXPECT_EQ(log.find("bad-"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("\"verdict\": \"ok\""), std::string::npos);
}

TEST_F(S3PeerTest, ExpiredTokenIsRenewedAndTheRequestSignedWithTheNewKey) {
    S3Credentials first = Register({"ASIAFIRST", "first-secret", "first-token"});
    S3Credentials second = Register({"ASIASECOND", "second-secret", "second-token"});
    std::atomic<int> renewals{0};
    auto s3 = Client(first, true, [&](S3Credentials& c) {
        ++renewals;
        c = second;
        return true;
    });
    s3test::FrontControl("expire", "{\"access_key\": \"ASIAFIRST\"}");

    // HEAD answers carry no body: the refused HEAD of a token holder is renewed and retried too.
    AWS_IO head;
    s3->HeadObject("results", "single/part-0", head);
    EXPECT_EQ(renewals.load(), 1);
    std::string body;
    AWS_IO io(&body);
    s3->GetObject("results", "single/part-0", io, 0, 9);
    EXPECT_EQ(body, kSingle.substr(0, 10));
    EXPECT_EQ(renewals.load(), 1);
    EXPECT_EQ(s3->SnapshotCredentials().accessKey, "ASIASECOND");

    std::string log = Requests();
    size_t expired = log.find("\"access_key\": \"ASIAFIRST\", \"token\": true, \"verdict\": \"expired\"");
    size_t renewed = log.find("\"access_key\": \"ASIASECOND\", \"token\": true, \"verdict\": \"ok\"");
    EXPECT_NE(expired, std::string::npos) << log;
    EXPECT_NE(renewed, std::string::npos) << log;
    EXPECT_LT(expired, renewed);
}

TEST_F(S3PeerTest, RenewalGivesUpAfterThreeAttempts) {
    S3Credentials keys = Register({"ASIAALWAYS", "always-secret", "always-token"});
    int renewals = 0;
    auto s3 = Client(keys, true, [&](S3Credentials& c) {
        ++renewals;
        c = keys;
        return true;
    });
    s3test::FrontControl("fault", "{\"kind\": \"expired\", \"count\": 10}");
    std::string body;
    AWS_IO io(&body);
    std::string text = AwsErrorText([&] { s3->GetObject("results", "single/part-0", io, 0, 9); });
    EXPECT_NE(text.find("ExpiredToken"), std::string::npos) << text;
    EXPECT_EQ(renewals, 3);
    EXPECT_TRUE(body.empty());
}

TEST_F(S3PeerTest, FaultsGiveADiagnosticAndNoData) {
    S3Credentials keys = Register({"AKFAULTS", "faults-secret", ""});
    auto s3 = Client(keys);
    struct Case {
        const char* kind;
        bool head;
        const char* expected;
    } cases[] = {
        {"403", false, "HTTP 403 AccessDenied: Access Denied"},
        {"404", false, "HTTP 404 NoSuchKey"},
        {"502", false, "HTTP 502"},
        {"503", false, "HTTP 503 SlowDown"},
        {"ignore-range", false, "did not return the requested byte range"},
        {"short", false, "did not return the requested byte range 10-500"},
        {"403", true, "HTTP 403"},
        {"404", true, "HTTP 404"},
        {"502", true, "HTTP 502"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.head ? " HEAD" : " GET"));
        // Often enough to outlast the retries of gateway errors.
        s3test::FrontControl("reset", "{}");
        s3test::FrontControl("fault", std::string("{\"kind\": \"") + c.kind + "\", \"count\": 10}");
        std::string body;
        AWS_IO io(&body);
        std::string text = AwsErrorText([&] {
            if (c.head) s3->HeadObject("results", "single/part-0", io);
            else s3->GetObject("results", "single/part-0", io, 10, 500);
        });
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_TRUE(body.empty()) << body.substr(0, 100);
    }
    s3test::FrontControl("reset", "{}");
    // A listing page that fails fails the whole listing.
    s3test::FrontControl("fault", "{\"kind\": \"502\", \"count\": 10, \"path\": \"marker=\"}");
    std::string text = AwsErrorText([&] { s3->GetFilesWithPrefix("s3://results/folder/"); });
    EXPECT_NE(text.find("HTTP 502"), std::string::npos) << text;
    // A missing object is an error, not an empty file.
    AWS_IO head;
    text = AwsErrorText([&] { s3->HeadObject("results", "no/such/object", head); });
    EXPECT_NE(text.find("HTTP 404"), std::string::npos) << text;
}

TEST_F(S3PeerTest, PassingFaultsAreRetriedAndEveryByteArrives) {
    S3Credentials keys = Register({"AKRETRY", "retry-secret", ""});
    auto s3 = Client(keys);
    for (const char* kind : {"502", "503", "drop"}) {
        SCOPED_TRACE(kind);
        s3test::FrontControl("fault", std::string("{\"kind\": \"") + kind + "\", \"count\": 2}");
        std::string body;
        AWS_IO io(&body);
        s3->GetObject("results", "single/part-0", io, 0, static_cast<int64_t>(kSingle.size()) - 1);
        EXPECT_EQ(body, kSingle);
        AWS_IO head;
        s3test::FrontControl("fault", std::string("{\"kind\": \"") + kind + "\"}");
        s3->HeadObject("results", "single/part-0", head);
        EXPECT_EQ(head.statusCode, 200);
    }
}

TEST_F(S3PeerTest, CancelEndsAStalledRequestAtOnce) {
    S3Credentials keys = Register({"AKHANG", "hang-secret", ""});
    auto s3 = Client(keys);
    s3test::FrontControl("fault", "{\"kind\": \"hang\", \"delay\": 30}");
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::string body;
    AWS_IO io(&body);
    try {
        kelvane::CancelScope scope(&cancel);
        s3->GetObject("results", "single/part-0", io, 0, 99);
        ADD_FAILURE() << "not cancelled";
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.GetSqlState(), "HY008");
    }
    canceller.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
    EXPECT_TRUE(body.empty());
}

TEST_F(S3PeerTest, SlowRepliesDeliverEveryByte) {
    S3Credentials keys = Register({"AKSLOW", "slow-secret", ""});
    auto s3 = Client(keys);
    s3test::FrontControl("fault", "{\"kind\": \"slow\", \"delay\": 1.5}");
    std::string body;
    AWS_IO io(&body);
    s3->GetObject("results", "single/part-0", io, 0, static_cast<int64_t>(kSingle.size()) - 1);
    EXPECT_EQ(body, kSingle);
}

TEST_F(S3PeerTest, SecretsNeverReachTheLogOrTheDiagnostic) {
    Register({"ASIASECRET", "the-real-secret", "session-token-value"});
    // A wrong secret: S3 answers SignatureDoesNotMatch and echoes the string to sign, token included.
    auto s3 = Client({"ASIASECRET", "a-wrong-secret", "session-token-value"});
    std::string body;
    AWS_IO io(&body);
    std::string text = AwsErrorText([&] { s3->GetObject("results", "single/part-0", io, 0, 9); });
    EXPECT_NE(text.find("SignatureDoesNotMatch"), std::string::npos) << text;
    std::string log = log_.Text();
    for (const char* secret : {"the-real-secret", "a-wrong-secret", "session-token-value"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(log.find("StringToSign"), std::string::npos);
    EXPECT_NE(log.find("SignatureDoesNotMatch"), std::string::npos) << log;
}

TEST_F(S3PeerTest, RenewalWhileOtherStatementsSignKeepsEverySignatureWhole) {
    // Two key pairs that are both valid: a request signed with one's access key and the other's
    // secret is refused by the front.
    S3Credentials a = Register({"ASIAPAIRA", "secret-a", "token-a"});
    S3Credentials b = Register({"ASIAPAIRB", "secret-b", "token-b"});
    std::atomic<int> flips{0};
    auto s3 = Client(a, true, [&](S3Credentials& c) {
        c = (++flips % 2) ? b : a;
        return true;
    });
    std::atomic<bool> stop{false};
    std::thread renewer([&] {
        while (!stop) s3->RefreshCredentials();
    });
    std::vector<std::thread> readers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                std::string body;
                AWS_IO io(&body);
                try {
                    s3->GetObject("results", "single/part-0", io, 0, 9);
                    if (body != kSingle.substr(0, 10)) ++failures;
                } catch (const ErrorException&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& r : readers) r.join();
    stop = true;
    renewer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(flips.load(), 1);
}

TEST_F(S3PeerTest, ListingThatDoesNotAdvanceFailsInsteadOfLoopingForever) {
    S3Credentials keys = Register({"AKLISTING", "listing-secret", ""});
    auto s3 = Client(keys);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>results</Name>"
                             "<IsTruncated>true</IsTruncated>";
    struct Case {
        const char* what;
        std::string page;
    } cases[] = {
        {"truncated page without keys", head + "</ListBucketResult>"},
        {"the same last key again", head + "<Contents><Key>folder/a</Key><Size>3</Size></Contents></ListBucketResult>"},
        {"a last key before the marker",
         head + "<Contents><Key>folder/b</Key><Size>3</Size></Contents><Contents><Key>folder/a</Key><Size>3</Size>"
                "</Contents></ListBucketResult>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s3test::FrontControl("reset", "{}");
        std::string body;
        for (char ch : c.page) {
            if (ch == '"') body += "\\\"";
            else body += ch;
        }
        s3test::FrontControl("fault", "{\"kind\": \"answer\", \"count\": 5, \"path\": \"prefix=\", \"body\": \"" + body + "\"}");
        std::string text = AwsErrorText([&] { s3->GetFilesWithPrefix("s3://results/folder/"); });
        EXPECT_NE(text.find("does not advance"), std::string::npos) << text;
    }
}
