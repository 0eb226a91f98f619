// The blob layer: the Shared Key signer against answers computed with the openssl command line,
// connection strings, listing pages, and how answers of a local server are judged (ranges, header
// letter case, error answers).
#include <gtest/gtest.h>

#include <atomic>

#include "azure/AzureBlob.h"
#include "support/LocalHttpServer.h"

using namespace kelvane::azure;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

const char* const kDevKey = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

std::vector<unsigned char> DevKey() { return CloudStorageAccount::Parse(std::string("AccountName=a;AccountKey=") + kDevKey).Key(); }

}  // namespace

// Expected signatures: printf '<string to sign>' | openssl dgst -sha256 -mac HMAC
//   -macopt hexkey:$(printf '%s' "$KEY" | base64 -d | xxd -p -c 256) -binary | base64
TEST(AzureSharedKey, ReproducesOpensslKnownAnswers) {
    const std::string date = "Thu, 17 Dec 2026 05:00:00 GMT";
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        std::string path;
        std::map<std::string, std::string> query;
        std::string stringToSign;
        const char* signature;
    } cases[] = {
        {"ranged blob read, name with a space",
         {{"x-ms-date", date}, {"x-ms-version", "2020-10-02"}, {"x-ms-range", "bytes=0-99"}},
         "/results/single/part%200.txt",
         {},
         "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:" + date +
             "\nx-ms-range:bytes=0-99\nx-ms-version:2020-10-02\n/devstoreaccount1/results/single/part%200.txt",
         "w1K70TlWdxUtd47+x1MaE8EZXGRw1dKn3ZEx/VNAE6s="},
        {"listing page with prefix and marker",
         {{"x-ms-date", date}, {"x-ms-version", "2020-10-02"}},
         "/results",
         {{"restype", "container"}, {"comp", "list"}, {"prefix", "folder/"}, {"marker", "folder/part-00500"}},
         "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:" + date +
             "\nx-ms-version:2020-10-02\n/devstoreaccount1/results\ncomp:list\nmarker:folder/part-00500\nprefix:"
             "folder/\nrestype:container",
         "s71SH7BlByKicy+JRXS14ChL99tLvmHK3i9UlD6eqlQ="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sts =
            SharedKey::StringToSign("GET", c.headers, SharedKey::CanonicalizedResource("devstoreaccount1", c.path, c.query));
        EXPECT_EQ(sts, c.stringToSign);
        EXPECT_EQ(SharedKey::Sign(DevKey(), sts), c.signature);
    }
}

TEST(AzureConnectionString, ParsedAsTheStorageLibraryDoes) {
    auto account = CloudStorageAccount::Parse(std::string("DefaultEndpointsProtocol=https;AccountName=acct1;AccountKey=") +
                                              kDevKey + ";EndpointSuffix=blob.example:8443");
    EXPECT_EQ(account.Name(), "acct1");
    EXPECT_EQ(account.Key(), DevKey());  // split at the first "=": the padding stays in the key
    EXPECT_EQ(account.BlobEndpoint(), "https://acct1.blob.blob.example:8443");
    EXPECT_EQ(CloudStorageAccount::Parse(std::string("AccountName=a;AccountKey=") + kDevKey + ";").BlobEndpoint(),
              "https://a.blob.core.windows.net");

    const std::string secretKey = "c2VjcmV0LWtleS10ZXh0";  // valid Base64 that must never be quoted
    struct Bad {
        std::string text;
        const char* says;
    } bad[] = {
        {"AccountName=a;AccountKey=not*base64" + secretKey, "not valid Base64"},
        {"AccountName=a;AccountKey=" + secretKey + "x", "not valid Base64"},
        {"AccountName=a", "no AccountKey"},
        {"AccountKey=" + secretKey, "no AccountName"},
        {"AccountName=a;AccountKey=" + secretKey + ";" + secretKey, "name=value"},
        {"AccountName=a.evil.example/x;AccountKey=" + secretKey, "not valid"},
        {"AccountName=a;AccountKey=" + secretKey + ";EndpointSuffix=", "empty EndpointSuffix"},
        {"AccountName=a;AccountKey=" + secretKey + ";DefaultEndpointsProtocol=ftp", "protocol"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.says);
        try {
            CloudStorageAccount::Parse(b.text);
            ADD_FAILURE() << "accepted";
        } catch (const StorageException& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("c2VjcmV0"), std::string::npos) << e.what();
        }
    }
}

TEST(AzureListing, ParsesPagesAndRefusesWhatIsNotOne) {
    auto page = ParseListBlobsSegment(
        R"(<?xml version="1.0" encoding="utf-8"?><EnumerationResults ServiceEndpoint="x" ContainerName="c">)"
        R"(<Prefix>f/</Prefix><Marker/><Blobs><Blob><Name>f/a&amp;b</Name><Properties><Content-Length>12</Content-Length>)"
        R"(</Properties></Blob><Blob><Name>f/empty</Name><Properties><Content-Length>0</Content-Length></Properties></Blob>)"
        R"(</Blobs><NextMarker>f/empty</NextMarker></EnumerationResults>)");
    ASSERT_EQ(page.results.size(), 2u);
    EXPECT_EQ(page.results[0].name, "f/a&b");
    EXPECT_EQ(page.results[0].size, 12);
    EXPECT_EQ(page.results[1].size, 0);
    EXPECT_EQ(page.continuationToken.nextMarker, "f/empty");

    auto last = ParseListBlobsSegment(R"(<EnumerationResults><Blobs /><NextMarker /></EnumerationResults>)");
    EXPECT_TRUE(last.results.empty());
    EXPECT_TRUE(last.continuationToken.Empty());

    for (const char* bad : {"<html><body>502 Bad Gateway</body></html>",
                            "<EnumerationResults><Blobs><Blob><Properties/></Blob></Blobs></EnumerationResults>",
                            "<EnumerationResults><Blobs><Blob><Name>x</Name><Properties><Content-Length>-1"
                            "</Content-Length></Properties></Blob></Blobs></EnumerationResults>"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseListBlobsSegment(bad), StorageException);
    }
}

namespace {

// Transfer limits for the length of a test: retries of reads off (tables of single answers), or on
// with short pauses.
struct ScopedRetries {
    explicit ScopedRetries(int retries) {
        kelvane::TransferLimits limits = saved;
        limits.maxRetries = retries;
        limits.retryPauseMs = 1;
        kelvane::SetTransferLimits(limits);
    }
    ~ScopedRetries() { kelvane::SetTransferLimits(saved); }
    const kelvane::TransferLimits saved = kelvane::GetTransferLimits();
};

// A blob client of account "acct" whose blob host "acct.blob.localhost:<port>" is the local server.
// Each answer of the handler counts: reads are not tried again.
struct LocalBlobService {
    explicit LocalBlobService(LocalHttpServer::Handler handler, int retries = 0)
        : retryLimits(retries),
          server(std::move(handler)),
          client(CloudStorageAccount::Parse(std::string("DefaultEndpointsProtocol=http;AccountName=acct;AccountKey=") +
                                            kDevKey + ";EndpointSuffix=localhost:" + std::to_string(server.Port())),
                 nullptr, nullptr) {}
    ScopedRetries retryLimits;
    LocalHttpServer server;
    CloudBlobClient client;
};

HttpReply Reply(int status, std::string body, std::string headers) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "application/octet-stream";
    r.extraHeaders = std::move(headers);
    return r;
}

}  // namespace

TEST(AzureTransfer, RangedReadsTakeOnlyTheAskedBytes) {
    const std::string blob = "0123456789abcdefghij";
    struct Case {
        const char* what;
        int64_t offset;
        int64_t length;
        HttpReply reply;
        const char* expect;  // null: must fail
        const char* says;
    } cases[] = {
        {"206 with the range", 5, 5, Reply(206, "56789", "content-RANGE: bytes 5-9/20\r\n"), "56789", ""},
        {"200 at offset 0: the asked bytes of the whole blob", 0, 4, Reply(200, blob, ""), "0123", ""},
        {"200 at offset 0 for the whole of a small blob", 0, 20, Reply(200, blob, ""), "0123456789abcdefghij", ""},
        {"200 to a range at offset 5", 5, 5, Reply(200, blob, ""), nullptr, "byte range starting at 5"},
        {"206 of another range", 5, 5, Reply(206, "01234", "Content-Range: bytes 0-4/20\r\n"), nullptr,
         "byte range starting at 5"},
        {"206 without Content-Range", 5, 5, Reply(206, "56789", ""), nullptr, "byte range"},
        {"short 206", 5, 5, Reply(206, "567", "Content-Range: bytes 5-7/20\r\n"), nullptr, "returned 3 of the 5 bytes"},
        {"HTML error page", 5, 5, Reply(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", ""), nullptr,
         "HTTP 502"},
        {"storage error", 0, 5,
         Reply(403, "<?xml version=\"1.0\"?><Error><Code>AuthenticationFailed</Code><Message>Server failed to "
                    "authenticate the request.\nRequestId:1</Message></Error>", ""),
         nullptr, "HTTP 403 AuthenticationFailed: Server failed to authenticate the request."},
        {"storage error with control bytes, shown escaped", 0, 5,
         Reply(403, "<Error><Code>Bad\x01" "Code</Code><Message>Denied\x1b[2J here.</Message></Error>", ""), nullptr,
         "HTTP 403 Bad\\x01Code: Denied\\x1b[2J here."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpReply reply = c.reply;
        LocalBlobService svc([reply](const HttpRequest&) { return reply; });
        std::string out = "kept";
        CloudBlob b = svc.client.GetContainerReference("c").GetBlobReference("dir/part 0");
        try {
            b.DownloadRangeToStream(out, c.offset, c.length);
            ASSERT_NE(c.expect, nullptr) << "accepted: " << out;
            EXPECT_EQ(out, std::string("kept") + c.expect);
        } catch (const StorageException& e) {
            ASSERT_EQ(c.expect, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(out, "kept");  // nothing of a refused answer reaches the buffer
        }
        auto requests = svc.server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const HttpRequest& r = requests[0];
        EXPECT_EQ(r.target, "/c/dir/part%200");
        EXPECT_EQ(r.Header("host"), "acct.blob.localhost:" + std::to_string(svc.server.Port()));
        EXPECT_EQ(r.Header("x-ms-range"),
                  "bytes=" + std::to_string(c.offset) + "-" + std::to_string(c.offset + c.length - 1));
        EXPECT_EQ(r.Header("x-ms-version"), CloudBlobClient::kApiVersion);
        EXPECT_FALSE(r.Header("x-ms-date").empty());
        EXPECT_EQ(r.Header("authorization").rfind("SharedKey acct:", 0), 0u);
    }
}

TEST(AzureTransfer, PropertiesAndErrorCodesWhateverTheHeaderCase) {
    struct Case {
        const char* what;
        HttpReply reply;
        int64_t size;  // -1: must fail
        const char* says;
    } cases[] = {
        {"size from Content-Length", Reply(200, std::string(1234, 'x'), ""), 1234, ""},
        {"error code header in other letter case", Reply(404, "", "X-MS-ERROR-CODE: BlobNotFound\r\n"), -1,
         "HTTP 404 BlobNotFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpReply reply = c.reply;
        LocalBlobService svc([reply](const HttpRequest&) { return reply; });
        CloudBlob b = svc.client.GetContainerReference("c").GetBlobReference("x");
        try {
            b.DownloadAttributes();
            EXPECT_EQ(b.Properties().size, c.size);
            EXPECT_EQ(svc.server.Requests().at(0).method, "HEAD");
        } catch (const StorageException& e) {
            EXPECT_EQ(c.size, -1) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(AzureTransfer, ListingRequestCarriesPrefixAndMarker) {
    LocalBlobService svc([](const HttpRequest&) {
        return Reply(200, "<EnumerationResults><Blobs/><NextMarker/></EnumerationResults>", "");
    });
    ContinuationToken token;
    token.nextMarker = "f/a&b c";
    svc.client.GetContainerReference("c").ListBlobsSegmented("f/", token);
    svc.client.GetContainerReference("c").ListBlobsSegmented("", ContinuationToken());
    // A name from a result location cannot add to the query.
    svc.client.GetContainerReference("c?comp=x#").ListBlobsSegmented("", ContinuationToken());
    auto requests = svc.server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/c?comp=list&marker=f%2Fa%26b%20c&prefix=f%2F&restype=container");
    EXPECT_EQ(requests[1].target, "/c?comp=list&restype=container");
    EXPECT_EQ(requests[2].target, "/c%3Fcomp%3Dx%23?comp=list&restype=container");
}

// A read that meets a server error is sent again, signed anew, until the expected answer arrives;
// what the error answers brought never reaches the buffer.
TEST(AzureTransfer, ReadsAreTriedAgainAfterServerErrors) {
    for (int status : {500, 502, 503, 504}) {
        SCOPED_TRACE(status);
        std::atomic<int> answered{0};
        LocalBlobService svc(
            [&answered, status](const HttpRequest&) {
                return ++answered < 3 ? Reply(status, "<html>busy</html>", "")
                                      : Reply(206, "56789", "Content-Range: bytes 5-9/20\r\n");
            },
            3);
        std::string out;
        svc.client.GetContainerReference("c").GetBlobReference("b").DownloadRangeToStream(out, 5, 5);
        EXPECT_EQ(out, "56789");
        const auto requests = svc.server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        for (const auto& r : requests) EXPECT_EQ(r.Header("authorization").rfind("SharedKey acct:", 0), 0u);
    }
    // A refusal is final.
    std::atomic<int> answered{0};
    LocalBlobService svc(
        [&answered](const HttpRequest&) {
            ++answered;
            return Reply(404, "", "x-ms-error-code: BlobNotFound\r\n");
        },
        3);
    std::string out;
    EXPECT_THROW(svc.client.GetContainerReference("c").GetBlobReference("b").DownloadRangeToStream(out, 5, 5),
                 StorageException);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(out, "");
}
