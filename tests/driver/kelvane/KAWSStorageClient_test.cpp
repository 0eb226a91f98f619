// The AWS storage client's service side: which credentials it takes, the cluster-label check, and
// the result locations it refuses before any S3 request.
#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "kelvane/KAWSStorageClient.h"
#include "support/LocalHttpServer.h"

using kelvane::KAWSStorageClient;
using testsupport::HttpReply;
using testsupport::Json;
using testsupport::LocalHttpServer;
using testsupport::RoutesHandler;

namespace {

// Keeps whatever a client registers, in order, so a test can show that a refused location left
// neither a file nor a delimiter setting behind.
struct Recorder : kelvane::ResultFileSink {
    int delimiters = 0;
    kelvane::ResultFileQueue files;
    void SetDelimiter() override { ++delimiters; }
    void AddFile(const std::string& location, int64_t size) override { files.push_back({location, size}); }
    void AddFiles(const kelvane::ResultFileQueue& more) override { files.insert(files.end(), more.begin(), more.end()); }
};

std::string Key(const ErrorException& e) { return e.GetMessageKey().GetAsUTF8(); }

// Temporary credentials count as usable only with all three fields. The cases below that lack the
// token, or have it null, end up without an S3 client.
const char* const kTempCreds =
    R"({"storage_access_key": "ASIATEMP", "storage_secret_key": "temp-secret", "session_token": "tok-1"})";

}  // namespace

// The account's own keys are tried first, and the temporary ones are requested only when that pair
// is unusable. A pair is taken whole or not at all: with a null secret, "AKLONG" is dropped
// although it is a valid string, and the access key, secret and token all come from the second
// reply.
TEST(KAWSStorageClientInit, ChoosesLongLivedKeysElseTemporaryOnes) {
    struct Case {
        const char* what;
        const char* account;
        const char* tempCreds;
        // False means that InitClient() still returns normally but leaves GetS3Client() null. Lack
        // of credentials is not a connection error.
        bool expectClient;
        const char* expectAccessKey;
        const char* expectToken;
        // The temporary reply is served in every case, so the first case proves it was not
        // requested, rather than that it was unavailable.
        bool expectGetCreds;
    } cases[] = {
        {"long-lived keys", R"({"storage_access_key": "AKLONG", "storage_secret_key": "long-secret"})", kTempCreds,
         true, "AKLONG", "", false},
        {"null secret", R"({"storage_access_key": "AKLONG", "storage_secret_key": null})", kTempCreds, true,
         "ASIATEMP", "tok-1", true},
        {"secret of the wrong type", R"({"storage_access_key": "AKLONG", "storage_secret_key": 5})", kTempCreds, true,
         "ASIATEMP", "tok-1", true},
        {"no usable credentials", R"({"id": 1})", R"({"storage_access_key": "A", "storage_secret_key": "S"})", false,
         "", "", true},
        {"temporary credentials with a null token", R"({})",
         R"({"storage_access_key": "A", "storage_secret_key": "S", "session_token": null})", false, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A server per case keeps its request record free of the requests of earlier cases.
        LocalHttpServer service(RoutesHandler({{"api/v1.2/account", Json(c.account)},
                                               {"api/v1.2/accounts/get_creds", Json(c.tempCreds)}}));
        KAWSStorageClient client("us-east-1", true);
        Simba::Support::NullLogger log;
        client.InitClient(service.Url(), "api-token", nullptr, &log);
        // Has to be an ASSERT, because the client is dereferenced further down when one is
        // expected.
        ASSERT_EQ(client.GetS3Client() != nullptr, c.expectClient);
        bool askedForTemporary = false;
        for (const auto& r : service.Requests()) {
            EXPECT_EQ(r.Header("x-auth-token"), "api-token");
            askedForTemporary = askedForTemporary || r.target == "/api/v1.2/accounts/get_creds";
        }
        EXPECT_EQ(askedForTemporary, c.expectGetCreds);
        if (c.expectClient) {
            kelvane::S3Credentials creds = client.GetS3Client()->SnapshotCredentials();
            EXPECT_EQ(creds.accessKey, c.expectAccessKey);
            // Long-lived keys go with an empty session token. A token left over from elsewhere
            // would not belong to them.
            EXPECT_EQ(creds.sessionToken, c.expectToken);
        }
    }
}

// Connecting succeeds with no credentials, so the failure has to come when results are fetched.
// Otherwise the caller would take an empty file list for an empty result.
TEST(KAWSStorageClientInit, WithoutCredentialsResultsFailInsteadOfComingBackEmpty) {
    LocalHttpServer service(RoutesHandler({{"api/v1.2/account", Json("{}")},
                                           {"api/v1.2/accounts/get_creds", Json("{}")}}));
    KAWSStorageClient client("us-east-1", true);
    Simba::Support::NullLogger log;
    client.InitClient(service.Url(), "api-token", nullptr, &log);
    rapidjson::Document locations;
    // Names both a bucket and a key, unlike the malformed locations tested further down, so the
    // missing credentials are the reason for the error.
    locations.Parse(R"(["s3://bucket/result/000000_0"])");
    Recorder sink;
    try {
        client.RegisterResultFiles(locations, sink, &log);
        ADD_FAILURE() << "registered without credentials";
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "AwsError");
    }
    // Built by hand because the registration above added nothing. Download() must fail by itself
    // and not depend on registration having failed first.
    kelvane::ResultFileQueue files{{"s3://bucket/result/000000_0", 10}};
    EXPECT_THROW(client.Download(9, false, files, 0, nullptr, &log), ErrorException);
    EXPECT_TRUE(sink.files.empty());
}

TEST(KAWSStorageClientInit, ServiceErrorsFailTheConnection) {
    // With no routes the first request is answered with a service error. That fails the
    // connection, whereas an empty "{}" reply, as in the test above, connects without a client.
    LocalHttpServer service(RoutesHandler({}));
    KAWSStorageClient client("us-east-1", true);
    Simba::Support::NullLogger log;
    try {
        client.InitClient(service.Url(), "api-token", nullptr, &log);
        ADD_FAILURE() << "no error";
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KServerError");
    }
}

// The comparison is exact in case and blanks. In the fourth row the lookup has to pass over an
// entry without a cluster, a cluster without labels, a label that is not an array and a number
// inside the array before it reaches "etl". A reply that is not an array at the top level matches
// nothing.
TEST(KAWSStorageClientLabels, MatchesALabelExactly) {
    struct Case {
        const char* clusters;
        const char* label;
        bool found;
    } cases[] = {
        {R"([{"cluster": {"label": ["a", "b"]}}])", "b", true},
        {R"([{"cluster": {"label": ["a", "b"]}}])", "B", false},
        {R"([{"cluster": {"label": ["a", "b"]}}])", "b ", false},
        {R"([{"other": 1}, {"cluster": {"id": 2}}, {"cluster": {"label": "etl"}}, {"cluster": {"label": [3, "etl"]}}])",
         "etl", true},
        {R"({"cluster": {"label": ["etl"]}})", "etl", false},
        {R"([])", "etl", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clusters) + " / " + c.label);
        LocalHttpServer service(RoutesHandler(
            {{"api/v1.2/account", Json(R"({"storage_access_key": "AK", "storage_secret_key": "SK"})")},
             {"api/v1.2/clusters", Json(c.clusters)}}));
        KAWSStorageClient client("us-east-1", true);
        Simba::Support::NullLogger log;
        client.InitClient(service.Url(), "api-token", nullptr, &log);
        EXPECT_EQ(client.CheckClusterLabel(c.label, nullptr, &log), c.found);
    }
}

TEST(KAWSStorageClientLocations, UnrecognisedLocationsAreErrors) {
    LocalHttpServer service(
        RoutesHandler({{"api/v1.2/account", Json(R"({"storage_access_key": "AK", "storage_secret_key": "SK"})")}}));
    KAWSStorageClient client("us-east-1", true);
    Simba::Support::NullLogger log;
    client.InitClient(service.Url(), "api-token", nullptr, &log);
    for (const char* locations : {R"([])", R"(["s3://b/x", "s3://b/y/", "s3://b/z"])", R"([5])",
                                  R"(["https://b/x"])", R"(["b/x"])", R"(["s3:///x"])", R"(["x", 7])",
                                  R"(["x", "wasb://c/d/"])", R"({"a": 1})"}) {
        SCOPED_TRACE(locations);
        rapidjson::Document doc;
        doc.Parse(locations);
        Recorder sink;
        try {
            client.RegisterResultFiles(doc, sink, &log);
            ADD_FAILURE() << "accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), "AwsError");
            // The key "AwsError" is also used for absent credentials, so the text is needed to
            // show that the location itself was refused.
            EXPECT_NE(e.GetParameters().at(0).GetAsUTF8().find("unrecognised result location"), std::string::npos);
        }
        EXPECT_TRUE(sink.files.empty());
        // The refusal has to come before the sink is touched at all, the delimiter setting
        // included.
        EXPECT_EQ(sink.delimiters, 0);
    }
}
