// The AWS storage client end to end below the ODBC layer: credentials from a local service, result
// files registered from the S3 peers, and every byte range downloaded into a ResultSet the way the
// result object reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "CaptureLogger.h"
#include "S3Peers.h"
#include "base/ErrorException.h"
#include "kelvane/KAWSStorageClient.h"
#include "kelvane/ResultSet.h"
#include "support/LocalHttpServer.h"

using kelvane::KAWSStorageClient;
using kelvane::ResultSet;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

// Registers files into a queue and sets the delimiter of the result set, like the result object.
struct QueueSink : kelvane::ResultFileSink {
    kelvane::ResultFileQueue files;
    ResultSet* rs = nullptr;
    void SetDelimiter() override { rs->SetDelimiter('\x01'); }
    void AddFile(const std::string& location, int64_t size) override { files.push_back({location, size}); }
    void AddFiles(const kelvane::ResultFileQueue& more) override { files.insert(files.end(), more.begin(), more.end()); }
};

// Reads every registered file range by range, as the result object does, and returns the rows as
// "field|field" lines.
std::vector<std::string> ReadAll(KAWSStorageClient& client, QueueSink& sink, int64_t rangeSize,
                                 Simba::Support::ILogger* log) {
    std::vector<std::string> rows;
    int64_t offset = 0;
    while (!sink.files.empty()) {
        sink.rs->ClearRows();
        const kelvane::ResultFile file = sink.files.front();
        if (file.size == 0) {
            sink.files.pop_front();
            offset = 0;
            continue;
        }
        int64_t end = std::min(offset + rangeSize - 1, file.size - 1);
        int64_t consumed = client.Download(end, false, sink.files, offset, sink.rs, log);
        for (size_t r = 0; r < sink.rs->GetRowCount(); ++r) {
            std::string row;
            for (size_t c = 0; c < sink.rs->GetColumnCount(); ++c)
                row += (c ? "|" : "") + std::string(sink.rs->GetFieldText(r, c));
            rows.push_back(row);
        }
        offset += consumed;
        if (offset >= file.size - 1) {
            sink.files.pop_front();
            offset = 0;
        } else if (consumed == 0) {
            ADD_FAILURE() << "a range of " << file.location << " yielded no row";
            break;
        }
    }
    return rows;
}

std::string Json(const std::string& access, const std::string& secret, const std::string& token) {
    return "{\"access_key\": \"" + access + "\", \"secret_key\": \"" + secret + "\", \"session_token\": \"" + token +
           "\"}";
}

class AWSStorageClientPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const s3test::Peers& peers = s3test::StartPeers();
        s3test::FrontControl("reset", "{}");
        // The driver-wide settings: the peers' CA and hosts.
        iniPath_ = peers.caDir + "/kelvaneodbc.ini";
        std::ofstream ini(iniPath_);
        ini << "[Driver]\nCertificatePath=" << peers.caDir << "\nS3ServiceHost=s3.localhost:" << peers.frontPort
            << "\nS3RegionalHost=s3.{region}.localhost:" << peers.frontPort << "\n";
        ini.close();
        setenv("KELVANEODBC_INI", iniPath_.c_str(), 1);
        s3test::FrontControl("credentials", Json("AKSERVICE", "service-secret", ""));
    }
    void TearDown() override { unsetenv("KELVANEODBC_INI"); }

    // A service whose account has long-lived keys, or (temporary) none, handing out ASIAKAWS<n>.
    std::unique_ptr<LocalHttpServer> Service(bool longLived) {
        return std::make_unique<LocalHttpServer>([this, longLived](const HttpRequest& req) {
            HttpReply r;
            if (req.target.find("api/v1.2/account") != std::string::npos &&
                req.target.find("get_creds") == std::string::npos) {
                r.body = longLived ? R"({"storage_access_key": "AKSERVICE", "storage_secret_key": "service-secret"})"
                                   : R"({"storage_access_key": null})";
            } else if (req.target.find("api/v1.2/accounts/get_creds") != std::string::npos) {
                int n = ++served_;
                std::string n1 = std::to_string(n);
                r.body = "{\"storage_access_key\": \"ASIAKAWS" + n1 + "\", \"storage_secret_key\": \"kaws-secret-" +
                         n1 + "\", \"session_token\": \"kaws-token-" + n1 + "\"}";
            } else {
                r.status = 404;
                r.body = R"({"error": {"error_code": 404, "error_message": "no route"}})";
            }
            return r;
        });
    }

    std::string iniPath_;
    std::atomic<int> served_{0};
    s3test::CaptureLogger log_;
};

// "i|<prefix>i" for i in first..last.
std::vector<std::string> Expected(int first, int last, const std::string& prefix) {
    std::vector<std::string> rows;
    for (int i = first; i <= last; ++i) rows.push_back(std::to_string(i) + "|" + prefix + std::to_string(i));
    return rows;
}

}  // namespace

TEST_F(AWSStorageClientPeerTest, EveryRowExactlyOnceInBothAddressingStyles) {
    auto service = Service(true);
    std::vector<std::string> folder;
    for (int i = 0; i < 1005; ++i)
        if (i % 10 != 3) folder.push_back(std::to_string(i) + "|f" + std::to_string(i));
    struct Case {
        const char* what;
        const char* locations;
        int64_t rangeSize;
        std::vector<std::string> rows;
    } cases[] = {
        {"one file, one range", R"(["s3://results/single/part-0"])", 100 << 20, Expected(1, 100, "row ")},
        {"one file, many ranges", R"(["s3://results/single/part-0"])", 37, Expected(1, 100, "row ")},
        {"no final line end", R"(["s3://results/nofinal/part-0"])", 100 << 20, {"1|one", "2|two"}},
        {"no final line end, small ranges", R"(["s3://results/nofinal/part-0"])", 7, {"1|one", "2|two"}},
        {"key with & and blanks", R"(["s3://results/odd/a&b c+d.txt"])", 100, {"x|y"}},
        {"folder of 1005 keys", R"(["s3://results/folder", "s3://results/folder/"])", 100 << 20, folder},
    };
    for (bool virtualHost : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (virtualHost ? ", virtual-host style" : ", path style"));
            KAWSStorageClient client("us-east-1", virtualHost);
            client.InitClient(service->Url(), "api-token", nullptr, &log_);
            ResultSet rs;
            rs.AddColumn("a", "string");
            rs.AddColumn("b", "string");
            QueueSink sink;
            sink.rs = &rs;
            rapidjson::Document locations;
            locations.Parse(c.locations);
            client.RegisterResultFiles(locations, sink, &log_);
            EXPECT_EQ(ReadAll(client, sink, c.rangeSize, &log_), c.rows);
        }
    }
    EXPECT_EQ(s3test::FrontControl("requests", "").find("bad-"), std::string::npos);
}

TEST_F(AWSStorageClientPeerTest, EmptyAndMissingFilesAreNotSilent) {
    auto service = Service(true);
    KAWSStorageClient client("us-east-1", true);
    client.InitClient(service->Url(), "api-token", nullptr, &log_);
    ResultSet rs;
    rs.AddColumn("a", "string");
    rs.AddColumn("b", "string");
    QueueSink sink;
    sink.rs = &rs;
    rapidjson::Document missing;
    missing.Parse(R"(["s3://results/no/such/file"])");
    try {
        client.RegisterResultFiles(missing, sink, &log_);
        ADD_FAILURE() << "a missing file was registered";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "AwsError");
    }
    EXPECT_TRUE(sink.files.empty());
    // An empty folder registers nothing, but still switches to the folder delimiter.
    rapidjson::Document empty;
    empty.Parse(R"(["x", "s3://results/nothing-here/"])");
    client.RegisterResultFiles(empty, sink, &log_);
    EXPECT_TRUE(sink.files.empty());
    EXPECT_EQ(rs.GetDelimiter(), '\x01');
}

TEST_F(AWSStorageClientPeerTest, ExpiredTemporaryCredentialsAreRenewedFromTheService) {
    auto service = Service(false);
    s3test::FrontControl("credentials", Json("ASIAKAWS1", "kaws-secret-1", "kaws-token-1"));
    s3test::FrontControl("credentials", Json("ASIAKAWS2", "kaws-secret-2", "kaws-token-2"));
    KAWSStorageClient client("us-east-1", true);
    client.InitClient(service->Url(), "api-token", nullptr, &log_);
    ASSERT_NE(client.GetS3Client(), nullptr);
    EXPECT_EQ(served_.load(), 1);
    s3test::FrontControl("expire", "{\"access_key\": \"ASIAKAWS1\"}");

    ResultSet rs;
    rs.AddColumn("a", "string");
    rs.AddColumn("b", "string");
    QueueSink sink;
    sink.rs = &rs;
    rapidjson::Document locations;
    locations.Parse(R"(["s3://results/single/part-0"])");
    client.RegisterResultFiles(locations, sink, &log_);
    EXPECT_EQ(served_.load(), 2);
    EXPECT_EQ(ReadAll(client, sink, 1000, &log_), Expected(1, 100, "row "));
    EXPECT_EQ(served_.load(), 2);
    std::string log = log_.Text();
    for (const char* secret : {"kaws-secret-1", "kaws-secret-2", "kaws-token-1", "kaws-token-2", "service-secret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
