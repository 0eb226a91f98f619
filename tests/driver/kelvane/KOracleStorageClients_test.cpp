// The Oracle BMC and OPC storage clients' service side and their locations: which credentials they
// take, the cluster-label check, result locations they read and refuse, and the self-contained
// locations their files are registered under.
#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "kelvane/KBMCStorageClient.h"
#include "kelvane/KOPCStorageClient.h"
#include "support/LocalHttpServer.h"

using kelvane::KBMCStorageClient;
using kelvane::KOPCStorageClient;
using testsupport::Json;
using testsupport::LocalHttpServer;
using testsupport::RoutesHandler;

namespace {

// Overrides AddFiles() but not AddFile(), so a file added singly would go to the base class's
// version and not be recorded here directly.
struct Recorder : kelvane::ResultFileSink {
    int delimiters = 0;
    kelvane::ResultFileQueue files;
    void SetDelimiter() override { ++delimiters; }
    void AddFiles(const kelvane::ResultFileQueue& more) override { files.insert(files.end(), more.begin(), more.end()); }
};

std::string Key(const ErrorException& e) { return e.GetMessageKey().GetAsUTF8(); }

// Compares the whole target, leading "/" included. The comparison adds 1 for a match and 0
// otherwise.
int CountRequests(const LocalHttpServer& service, const std::string& target) {
    int n = 0;
    for (const auto& r : service.Requests()) n += r.target == target;
    return n;
}

// Complete for the BMC client, which needs all four fields: the row below without the private key
// builds no request layer.
const char* const kBmcConfig =
    R"({"storage_config": {"tenant_id": "t", "user_id": "u", "key_finger_print": "f", "api_private_rsa_key": "k"}})";
// Complete for the OPC client only. Feeding each configuration to both clients shows that neither
// mistakes the other's fields for its own.
const char* const kOpcConfig =
    R"({"storage_config": {"username": "/dom/user", "password": "pw", "rest_api_endpoint": "https://store.example:8443/"}})";

}  // namespace

// Each row runs against both clients. The credentials are requested again only when
// "storage_config" is null or absent. A configuration that is there but incomplete is not asked
// for twice: kBmcConfig given to the OPC client means one request and no session. None of these
// rows is an error at connect time; the request layer or session just stays null.
TEST(OracleStorageClientsInit, BuildTheRequestLayerOnlyWithCompleteCredentials) {
    struct Case {
        const char* what;
        const char* first;   // the first answer to "api/v1.2/accounts/creds"
        bool askedTwice;     // a null or missing "storage_config" asks again
        bool bmcLayer;
        bool opcSession;
    } cases[] = {
        {"BMC credentials", kBmcConfig, false, true, false},
        {"OPC credentials", kOpcConfig, false, false, true},
        {"null config", R"({"storage_config": null})", true, false, false},
        {"no config", R"({})", true, false, false},
        {"BMC key missing", R"({"storage_config": {"tenant_id": "t", "user_id": "u", "key_finger_print": "f"}})", false,
         false, false},
        {"OPC password of the wrong type",
         R"({"storage_config": {"username": "/d/u", "password": 5, "rest_api_endpoint": "https://h"}})", false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int opc = 0; opc < 2; ++opc) {
            // A new server per client, so that the count below starts from zero for each.
            LocalHttpServer service(RoutesHandler({{"api/v1.2/accounts/creds", Json(c.first)}}));
            Simba::Support::NullLogger log;
            bool built;
            if (opc) {
                KOPCStorageClient client;
                client.InitClient(service.Url(), "api-token", nullptr, &log);
                built = client.GetSession() != nullptr;
                EXPECT_EQ(built, c.opcSession);
            } else {
                KBMCStorageClient client;
                client.InitClient(service.Url(), "api-token", nullptr, &log);
                built = client.GetRequestLayer() != nullptr;
                EXPECT_EQ(built, c.bmcLayer);
            }
            EXPECT_EQ(CountRequests(service, "/api/v1.2/accounts/creds"), c.askedTwice ? 2 : 1);
            // The token must accompany every request, a repeated one included.
            for (const auto& r : service.Requests()) EXPECT_EQ(r.Header("x-auth-token"), "api-token");
        }
    }
}

TEST(OracleStorageClientsInit, BmcHostComesFromTheDriverSettingOrItsDefault) {
    LocalHttpServer service(RoutesHandler({{"api/v1.2/accounts/creds", Json(kBmcConfig)}}));
    Simba::Support::NullLogger log;
    KBMCStorageClient client;
    client.InitClient(service.Url(), "api-token", nullptr, &log);
    // An ASSERT, because the next check dereferences the request layer.
    ASSERT_NE(client.GetRequestLayer(), nullptr);
    // The test run's settings file names no BMC host.
    EXPECT_EQ(client.GetRequestLayer()->Host(), KBMCStorageClient::kDefaultHost);
    EXPECT_EQ(KOPCStorageClient::HostOfEndpoint("https://store.example:8443/"), "store.example:8443");
    EXPECT_EQ(KOPCStorageClient::HostOfEndpoint("https://store.example/base"), "store.example/base");
    EXPECT_EQ(KOPCStorageClient::HostOfEndpoint("store.example"), "store.example");
}

// The label has to stay a single path segment. In "a/../b?x" the slashes become "%2F" and the
// question mark "%3F"; left raw, they would lead to another path and start a query. As the second
// row shows, a null id still counts as found, since its presence decides.
TEST(OracleStorageClientsLabels, LabelIsOneEscapedSegmentAndIdDecides) {
    struct Case {
        const char* label;
        const char* target;
        const char* answer;
        bool found;
    } cases[] = {
        {"etl", "/api/v2/clusters/etl", R"({"id": 3})", true},
        {"etl", "/api/v2/clusters/etl", R"({"id": null})", true},
        {"etl", "/api/v2/clusters/etl", R"({"message": "no such cluster"})", false},
        {"a/../b?x", "/api/v2/clusters/a%2F..%2Fb%3Fx", R"({"id": 1})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Written out instead of using a route table, so that any other target gets a 404 with an
        // error body. A wrongly escaped label then shows up as a service error and not as "not
        // found". The handler refers to c, which outlives the server within this pass.
        LocalHttpServer service([&c](const testsupport::HttpRequest& r) {
            // Both clients get the BMC configuration. The OPC client therefore has no session, and
            // its label check must work all the same.
            if (r.target == "/api/v1.2/accounts/creds") return Json(kBmcConfig);
            if (r.target == c.target) return Json(c.answer);
            testsupport::HttpReply missing;
            missing.status = 404;
            missing.body = R"({"error": {"error_code": 404, "error_message": "wrong path"}})";
            return missing;
        });
        Simba::Support::NullLogger log;
        KBMCStorageClient bmc;
        bmc.InitClient(service.Url(), "api-token", nullptr, &log);
        EXPECT_EQ(bmc.CheckClusterLabel(c.label, nullptr, &log), c.found);
        KOPCStorageClient opc;
        opc.InitClient(service.Url(), "api-token", nullptr, &log);
        EXPECT_EQ(opc.CheckClusterLabel(c.label, nullptr, &log), c.found);
    }
}

// The last "@" separates bucket and namespace, so "a@b@ns" has the bucket "a@b". The first "/"
// after the namespace starts the prefix, but only if something follows it: in "bkt@ns/" the slash
// stays with the namespace. An empty bucket, no "@" or another scheme is refused.
TEST(OracleStorageClientsLocations, BmcResultLocations) {
    struct Case {
        const char* location;
        bool matches;
        const char* bucket;
        const char* ns;
        const char* prefix;
    } cases[] = {
        {"oraclebmc://bkt@ns", true, "bkt", "ns", ""},
        {"oraclebmc://bkt@ns/", true, "bkt", "ns/", ""},
        {"oraclebmc://bkt@ns/results/dir/", true, "bkt", "ns", "results/dir/"},
        {"oraclebmc://a@b@ns/p", true, "a@b", "ns", "p"},
        {"oraclebmc://@ns/p", false, "", "", ""},
        {"oraclebmc://bkt/p", false, "", "", ""},
        {"s3://bkt@ns/p", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        std::string bucket, ns, prefix;
        ASSERT_EQ(KBMCStorageClient::ParseLocation(c.location, bucket, ns, prefix), c.matches);
        if (!c.matches) continue;
        EXPECT_EQ(bucket, c.bucket);
        EXPECT_EQ(ns, c.ns);
        EXPECT_EQ(prefix, c.prefix);
    }
    // A registered file carries its own bucket and namespace, whatever characters they hold.
    for (const char* object : {"results/000000_0", "a b%2F@c", "x@y/z"}) {
        std::string bucket, ns, name;
        ASSERT_TRUE(KBMCStorageClient::ParseFileLocation(KBMCStorageClient::FileLocation("b@k/t", "n%s", object), bucket,
                                                         ns, name));
        EXPECT_EQ(bucket, "b@k/t");
        EXPECT_EQ(ns, "n%s");
        EXPECT_EQ(name, object);
    }
}

// The container runs up to the last "oracle/", not the first: "a.oracle/b.oracle/c" gives
// container "a.oracle/b" and prefix "c". The character before "oracle" need not be a dot, as
// "c-oracle/p" shows, but it belongs to neither part. The container must not be empty, while the
// prefix may be.
TEST(OracleStorageClientsLocations, OpcResultLocations) {
    struct Case {
        const char* location;
        bool matches;
        const char* container;
        const char* prefix;
    } cases[] = {
        {"swift://results.oracle/", true, "results", ""},
        {"swift://results.oracle/emu/1/", true, "results", "emu/1/"},
        {"swift://a.oracle/b.oracle/c", true, "a.oracle/b", "c"},
        {"swift://c-oracle/p", true, "c", "p"},
        {"swift://results", false, "", ""},
        {"swift://.oracle/p", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        std::string container, prefix;
        ASSERT_EQ(KOPCStorageClient::ParseLocation(c.location, container, prefix), c.matches);
        if (!c.matches) continue;
        EXPECT_EQ(container, c.container);
        EXPECT_EQ(prefix, c.prefix);
    }
    std::string container, name;
    // The container itself includes ".oracle/" and the object name a slash and a blank, so this
    // checks that a registered location still splits at the right place.
    ASSERT_TRUE(KOPCStorageClient::ParseFileLocation(KOPCStorageClient::FileLocation("a.oracle/b", "d/e f"), container,
                                                     name));
    EXPECT_EQ(container, "a.oracle/b");
    EXPECT_EQ(name, "d/e f");
}

// Result locations that cannot be read are errors naming them, never an empty result; nothing is
// registered and no storage request is made.
TEST(OracleStorageClientsLocations, UnreadableLocationsAreErrors) {
    // This configuration suits the BMC client alone, so the BMC client has a request layer while
    // the OPC client has no session.
    LocalHttpServer service(RoutesHandler({{"api/v1.2/accounts/creds", Json(kBmcConfig)}}));
    Simba::Support::NullLogger log;
    KBMCStorageClient bmc;
    bmc.InitClient(service.Url(), "api-token", nullptr, &log);
    KOPCStorageClient opc;
    opc.InitClient(service.Url(), "api-token", nullptr, &log);  // no OPC credentials: no session
    struct Case {
        const char* locations;
        const char* bmcKey;
        const char* opcKey;
    } cases[] = {
        {R"([])", "BMCResultLocationInvalid", "OPCResultLocationInvalid"},
        {R"(["a", "b", "c"])", "BMCResultLocationInvalid", "OPCResultLocationInvalid"},
        {R"([7])", "BMCResultLocationInvalid", "OPCResultLocationInvalid"},
        {R"(["x", "wasb://c@h/d"])", "BMCResultLocationInvalid", "OPCResultLocationInvalid"},
        {R"({"a": 1})", "BMCResultLocationInvalid", "OPCResultLocationInvalid"},
        {R"(["x", "swift://c.oracle/p"])", "BMCResultLocationInvalid", "OPCInvalidResponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locations);
        rapidjson::Document doc;
        doc.Parse(c.locations);
        // Shared by both clients, so the check at the end of the pass fails if either of them
        // registered a file.
        Recorder sink;
        try {
            bmc.RegisterResultFiles(doc, sink, &log);
            // Does not leave the test, so the OPC client is still tried with the same locations.
            ADD_FAILURE() << "BMC accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), c.bmcKey);
        }
        try {
            opc.RegisterResultFiles(doc, sink, &log);
            ADD_FAILURE() << "OPC accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), c.opcKey);
        }
        EXPECT_TRUE(sink.files.empty());
    }
}
