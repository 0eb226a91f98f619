// The Azure storage client's service side: the storage configuration it accepts or refuses at
// connect (never quoting the key), the cluster-label check, and the result locations it refuses
// before any storage request.
#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "kelvane/KAzureStorageClient.h"
#include "support/LocalHttpServer.h"

using kelvane::KAzureStorageClient;
using testsupport::Json;
using testsupport::LocalHttpServer;
using testsupport::RoutesHandler;

namespace {

std::string Key(const ErrorException& e) { return e.GetMessageKey().GetAsUTF8(); }
// Joins every parameter of the error, so that a search for the key or for a phrase covers the
// whole message and not just its first part.
std::string Text(const ErrorException& e) {
    std::string s;
    for (const auto& p : e.GetParameters()) s += p.GetAsUTF8() + " ";
    return s;
}

const char* const kKey = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

// The argument is inserted as raw JSON: "null" yields a JSON null, not the string "null".
std::string Creds(const std::string& config) { return R"({"storage_config": )" + config + "}"; }

// Collects the registered files so that a test can show a refused location added none.
struct Recorder : kelvane::ResultFileSink {
    int delimiters = 0;
    kelvane::ResultFileQueue files;
    void SetDelimiter() override { ++delimiters; }
    void AddFile(const std::string& location, int64_t size) override { files.push_back({location, size}); }
    void AddFiles(const kelvane::ResultFileQueue& more) override { files.insert(files.end(), more.begin(), more.end()); }
};

}  // namespace

// There are three outcomes: a client, a connection without a client when there is no configuration
// at all, and an error when a configuration is present but unusable. The last must stop the
// connection, because it points to a wrong setup and not to an account without storage.
TEST(KAzureStorageClientInit, StorageConfigurations) {
    struct Case {
        const char* what;
        // Owns its text, because most rows build it from temporaries that are gone once the table
        // is initialised.
        std::string creds;
        const ProxySettings* proxy;
        const char* errorKey;  // null: connects
        bool expectClient;
    };
    // 99999 is above the highest port number, 65535. The table keeps a pointer to this object, so
    // it has to be declared before the table and outlive it.
    const ProxySettings badPort("127.0.0.1", "99999", "", "");
    const std::string good = std::string(R"({"account_name": "acct", "access_key": ")") + kKey + "\"}";
    Case cases[] = {
        {"usable configuration", Creds(good), nullptr, nullptr, true},
        {"no storage_config", "{}", nullptr, nullptr, false},
        {"null storage_config", Creds("null"), nullptr, nullptr, false},
        {"key that is not Base64", Creds(R"({"account_name": "acct", "access_key": "sEcReT-KeY-*!"})"), nullptr,
         "AzureClientError", false},
        {"no access_key", Creds(R"({"account_name": "acct"})"), nullptr, "AzureClientError", false},
        {"account name of the wrong type", Creds(std::string(R"({"account_name": 7, "access_key": ")") + kKey + "\"}"),
         nullptr, "AzureClientError", false},
        {"bad proxy port", Creds(good), &badPort, "KInvalidProxyPort", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer service(RoutesHandler({{"api/v1.2/accounts/creds", Json(c.creds)}}));
        KAzureStorageClient client("core.windows.net");
        Simba::Support::NullLogger log;
        try {
            client.InitClient(service.Url(), "api-token", c.proxy, &log);
            // Reached only when InitClient() did not throw, so a row that expects an error fails
            // here.
            EXPECT_EQ(c.errorKey, nullptr);
            // The second read of the credentials, as every client refreshes them after building.
            EXPECT_EQ(service.Requests().size(), 2u);
        } catch (const ErrorException& e) {
            // Stops before the comparison below, which must not be given a null string.
            ASSERT_NE(c.errorKey, nullptr) << Key(e);
            EXPECT_EQ(Key(e), c.errorKey);
            if (Key(e) == "AzureClientError") {
                EXPECT_STREQ(e.GetSqlState(), "08001");
            }
            // Looks for the start of the malformed key instead of the whole, so that a partly
            // quoted key is caught as well.
            EXPECT_EQ(Text(e).find("sEcReT"), std::string::npos) << Text(e);
            EXPECT_EQ(Text(e).find(kKey), std::string::npos) << Text(e);
        }
        // Checked on both paths: after an exception the client must not be left with a blob client
        // from a half-finished setup.
        EXPECT_EQ(client.GetBlobClient() != nullptr, c.expectClient);
    }
}

// The domain, port included, is used twice: as EndpointSuffix in the connection string and inside
// the location pattern. If the two differed, the client would accept locations on a host it does
// not connect to.
TEST(KAzureStorageClientInit, ConnectionStringAndLocationPatternShareTheDomain) {
    EXPECT_EQ(KAzureStorageClient::MakeConnectionString("acct", "a2V5", "blob.example:8443"),
              "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=a2V5;EndpointSuffix=blob.example:8443");
    // Needs no InitClient(), since matching a location depends on the domain alone.
    KAzureStorageClient client("localhost:8443");
    // The first row splits into container "results", account "acct" and path "dir/part-0". The
    // path may be left out together with its slash, but a slash with nothing after it does not
    // match. A different port is a different domain.
    struct Case {
        const char* location;
        bool matches;
        const char* container;
        const char* path;
    } cases[] = {
        {"wasb://results@acct.blob.localhost:8443/dir/part-0", true, "results", "dir/part-0"},
        {"wasb://results@acct.blob.localhost:8443", true, "results", ""},
        {"wasb://results@acct.blob.localhost:8443/", false, "", ""},
        {"wasb://results@acct.blobXlocalhost:8443/x", false, "", ""},  // dots of the domain are literal
        {"wasb://results@acct.blob.localhost:9443/x", false, "", ""},
        {"s3://results/x", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        kelvane::LocationParts parts;
        ASSERT_EQ(client.MatchLocation(c.location, parts), c.matches);
        // The parts are compared only after a match; nothing is expected of them otherwise.
        if (!c.matches) continue;
        EXPECT_EQ(parts.first, c.container);
        EXPECT_EQ(parts.second, "acct");
        EXPECT_EQ(parts.rest, c.path);
    }
}

// The checks build on each other: first the form, then the account, which must be the configured
// "acct", then the blob name. The last row matches the pattern, as the table above shows for a
// location without a path, and is refused only because no blob is named.
TEST(KAzureStorageClientResults, LocationsRefusedBeforeAnyStorageRequest) {
    LocalHttpServer service(RoutesHandler(
        {{"api/v1.2/accounts/creds",
          Json(Creds(std::string(R"({"account_name": "acct", "access_key": ")") + kKey + "\"}"))}}));
    KAzureStorageClient client("localhost:1");
    Simba::Support::NullLogger log;
    client.InitClient(service.Url(), "api-token", nullptr, &log);
    struct Case {
        const char* locations;
        // Part of the expected message. The offending value is quoted as JSON, so a string keeps
        // its quotes and the number 17 has none.
        const char* says;
    } cases[] = {
        {R"([])", "unrecognised result location []"},
        {R"(["a", "b", "c"])", "unrecognised result location"},
        {R"(["s3://results/x"])", "unrecognised result location \"s3://results/x\""},
        {R"(["x", "wasb://c@acct.blob.localhost:1/"])", "unrecognised result location"},
        {R"([17])", "unrecognised result location 17"},
        {R"(["wasb://c@other.blob.localhost:1/x"])", "names the storage account \"other\""},
        {R"(["wasb://c@acct.blob.localhost:1"])", "names no blob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locations);
        rapidjson::Document doc;
        doc.Parse(c.locations);
        Recorder sink;
        try {
            client.RegisterResultFiles(doc, sink, &log);
            ADD_FAILURE() << "accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), "AzureError");
            EXPECT_NE(Text(e).find(c.says), std::string::npos) << Text(e);
        }
        EXPECT_TRUE(sink.files.empty());
    }
}

// Connecting works without a configuration, so registering results is where the user has to learn
// of it.
TEST(KAzureStorageClientResults, WithoutCredentialsResultsFailInsteadOfComingBackEmpty) {
    LocalHttpServer service(RoutesHandler({{"api/v1.2/accounts/creds", Json("{}")}}));
    KAzureStorageClient client("core.windows.net");
    Simba::Support::NullLogger log;
    client.InitClient(service.Url(), "api-token", nullptr, &log);
    rapidjson::Document doc;
    doc.Parse(R"(["wasb://c@acct.blob.core.windows.net/x"])");
    Recorder sink;
    try {
        client.RegisterResultFiles(doc, sink, &log);
        FAIL();
    } catch (const ErrorException& e) {
        // The text is compared, since it is what tells absent credentials from a refused location.
        EXPECT_NE(Text(e).find("no usable Azure storage credentials"), std::string::npos);
    }
}

TEST(KAzureStorageClient, ClusterLabelExistsWhenTheAnswerHasAnId) {
    // Only the presence of "id" counts, so a null id still means that the cluster exists. The
    // first element spells out its type so that the list's type can be deduced from it.
    for (auto [reply, exists] : {std::pair<const char*, bool>{R"({"id": null})", true}, {R"({"id": 5})", true},
                                 {R"({"label": "x"})", false}}) {
        SCOPED_TRACE(reply);
        // The credentials reply is empty, which shows that the label check works without a blob
        // client. The label's blank must arrive as "%20" to hit the route below.
        LocalHttpServer service(RoutesHandler({{"api/v1.2/accounts/creds", Json("{}")},
                                               {"api/v2/clusters/my%20label", Json(reply)}}));
        KAzureStorageClient client("core.windows.net");
        Simba::Support::NullLogger log;
        client.InitClient(service.Url(), "api-token", nullptr, &log);
        EXPECT_EQ(client.CheckClusterLabel("my label", nullptr, &log), exists);
    }
}
