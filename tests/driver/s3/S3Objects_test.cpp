// Object and bucket URLs, "s3://" locations, listing pages and the decision whether an S3 answer
// is the one that was asked for.
#include <gtest/gtest.h>

#include <cstring>

#include "base/ErrorException.h"
#include "s3/AWS.h"
#include "s3/S3Text.h"

using kelvane::AWS;
using kelvane::AWS_IO;

namespace {

AWS MakeClient(bool virtualHost, const std::string& region = "us-east-1") {
    kelvane::S3Settings settings;
    settings.serviceHost = "s3.example.test";
    settings.regionalHost = "s3.{region}.example.test";
    return AWS(kelvane::S3Credentials{"AK", "SK", ""}, region, virtualHost, nullptr, nullptr, settings, nullptr);
}

void FeedHeaders(AWS_IO& io, std::initializer_list<const char*> lines) {
    for (const char* l : lines) io.ParseHeader(l, 1, std::strlen(l));
}

}  // namespace

TEST(S3Urls, BothAddressingStylesEncodeTheKey) {
    struct Case {
        bool virtualHost;
        const char* region;
        const char* bucket;
        const char* key;
        const char* url;
    } cases[] = {
        {true, "us-east-1", "results", "tmp/q1/part-0", "https://results.s3.example.test/tmp/q1/part-0"},
        {true, "eu-west-1", "results", "a b&c", "https://results.s3.example.test/a%20b%26c"},
        {false, "us-east-1", "results", "tmp/q1/part-0", "https://s3.us-east-1.example.test/results/tmp/q1/part-0"},
        {false, "eu-west-1", "results", "x?y#z", "https://s3.eu-west-1.example.test/results/x%3Fy%23z"},
    };
    for (const auto& c : cases) {
        AWS client = MakeClient(c.virtualHost, c.region);
        EXPECT_EQ(client.MakeObjectUrl(c.bucket, c.key), c.url) << c.key;
    }
    EXPECT_EQ(MakeClient(true).MakeBucketUrl("results"), "https://results.s3.example.test");
    EXPECT_EQ(MakeClient(false).MakeBucketUrl("results"), "https://s3.us-east-1.example.test/results");
}

TEST(S3Urls, BucketThatWouldChangeTheHostIsRefused) {
    AWS client = MakeClient(true);
    for (const char* bucket : {"", "evil.test/x", "user@host", "a b", "b?x", "b#x", "b:443"}) {
        try {
            client.MakeObjectUrl(bucket, "k");
            ADD_FAILURE() << "accepted bucket " << bucket;
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "AwsError");
        }
    }
}

TEST(S3Urls, SplitS3Url) {
    struct Case {
        const char* location;
        const char* bucket;
        const char* key;
    } cases[] = {
        {"s3://bucket/dir/file.txt", "bucket", "dir/file.txt"},
        {"bucket/dir/", "bucket", "dir/"},
        {"s3://bucket", "bucket", ""},  // a bucket alone has an empty key, not its own name
        {"s3://bucket/", "bucket", ""},
        {"s3://b/a/b/c", "b", "a/b/c"},
    };
    for (const auto& c : cases) {
        std::string bucket = "?";
        std::string key = "?";
        kelvane::SplitS3Url(c.location, bucket, key);
        EXPECT_EQ(bucket, c.bucket) << c.location;
        EXPECT_EQ(key, c.key) << c.location;
    }
}

TEST(S3Listing, DecodesKeysAndReadsSizes) {
    const std::string page =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name><Prefix>r/</Prefix>"
        "<Marker></Marker><IsTruncated>true</IsTruncated>"
        "<Contents><Key>r/a&amp;b</Key><LastModified>x</LastModified><Size>12</Size></Contents>"
        "<Contents><Key>r/empty</Key><Size>0</Size></Contents>"
        "<Contents><Key>r/&lt;&#233;&#x4E2D;&gt;&apos;&quot;&unknown;</Key><Size>9223372036854775807</Size></Contents>"
        "</ListBucketResult>";
    kelvane::S3ListingPage parsed = kelvane::ParseListingPage(page);
    ASSERT_EQ(parsed.objects.size(), 3u);
    EXPECT_EQ(parsed.objects[0], (kelvane::S3File{"r/a&b", 12}));
    EXPECT_EQ(parsed.objects[1], (kelvane::S3File{"r/empty", 0}));
    EXPECT_EQ(parsed.objects[2], (kelvane::S3File{"r/<\xC3\xA9\xE4\xB8\xAD>'\"&unknown;", INT64_MAX}));
    EXPECT_TRUE(parsed.truncated);

    EXPECT_FALSE(kelvane::ParseListingPage("<ListBucketResult><IsTruncated>True</IsTruncated></ListBucketResult>").truncated);
    EXPECT_TRUE(kelvane::ParseListingPage("<ListBucketResult></ListBucketResult>").objects.empty());
}

TEST(S3Listing, SizeThatIsNotANumberFails) {
    for (const char* size : {"", "-1", "12a", " 12", "9223372036854775808", "99999999999999999999"}) {
        std::string page =
            std::string("<ListBucketResult><Contents><Key>k</Key><Size>") + size + "</Size></Contents></ListBucketResult>";
        EXPECT_THROW(kelvane::ParseListingPage(page), ErrorException) << size;
    }
}

TEST(S3Answers, OnlyTheExpectedStatusIsAccepted) {
    struct Case {
        const char* what;
        int expectStatus;
        int64_t rangeStart;
        std::vector<const char*> headers;
        bool accepted;
    } cases[] = {
        {"ranged read", 206, 100, {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 100-199/1000\r\n"}, true},
        {"range ignored", 206, 100, {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n"}, false},
        {"wrong range", 206, 100, {"HTTP/1.1 206 Partial Content\r\n", "content-range: bytes 0-99/1000\r\n"}, false},
        {"range at 1000 is not 100", 206, 100, {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 1000-1099/2000\r\n"}, false},
        {"no content range", 206, 0, {"HTTP/1.1 206 Partial Content\r\n"}, false},
        {"HEAD", 200, -1, {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n"}, true},
        {"HTTP/2 HEAD", 200, -1, {"HTTP/2 200\r\n"}, true},
        {"not found", 200, -1, {"HTTP/1.1 404 Not Found\r\n"}, false},
        {"gateway", 206, 0, {"HTTP/1.1 502 Bad Gateway\r\n", "Content-Type: text/html\r\n"}, false},
        {"continue then ok", 200, -1, {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, true},
    };
    for (const auto& c : cases) {
        AWS_IO io;
        io.ExpectAnswer(c.expectStatus, c.rangeStart);
        for (const char* h : c.headers) io.ParseHeader(h, 1, std::strlen(h));
        EXPECT_EQ(io.AnswerAccepted(), c.accepted) << c.what;
    }
}

TEST(S3Answers, ErrorBodiesNeverReachTheResult) {
    // An error answer's body is kept apart (bounded); a 200 for a ranged read stops the transfer.
    std::string result = "kept";
    AWS_IO error(&result);
    error.ExpectAnswer(206, 0);
    FeedHeaders(error, {"HTTP/1.1 403 Forbidden\r\n"});
    std::string big(AWS_IO::kMaxErrorBody + 100, 'x');
    EXPECT_EQ(error.WriteBody(big.data(), 1, big.size()), big.size());
    EXPECT_EQ(result, "kept");
    EXPECT_EQ(error.errorBody.size(), AWS_IO::kMaxErrorBody);

    AWS_IO ignored(&result);
    ignored.ExpectAnswer(206, 0);
    FeedHeaders(ignored, {"HTTP/1.1 200 OK\r\n"});
    EXPECT_EQ(ignored.WriteBody("a\tb\n", 1, 4), 0u);
    EXPECT_TRUE(ignored.rejectedBody);
    EXPECT_EQ(result, "kept");

    AWS_IO ok(&result);
    ok.ExpectAnswer(206, 0);
    FeedHeaders(ok, {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-3/4\r\n"});
    EXPECT_EQ(ok.WriteBody("a\tb\n", 1, 4), 4u);
    EXPECT_EQ(result, "kepta\tb\n");
}

TEST(S3Answers, ErrorElementsAreDecoded) {
    std::string code;
    std::string message;
    kelvane::ParseS3Error(
        "<Error><Code>ExpiredToken</Code><Message>The provided token has expired &amp; more</Message>"
        "<StringToSign>secret</StringToSign></Error>",
        code, message);
    EXPECT_EQ(code, "ExpiredToken");
    EXPECT_EQ(message, "The provided token has expired & more");
    kelvane::ParseS3Error("<html><body>502 Bad Gateway</body></html>", code, message);
    EXPECT_EQ(code, "");
    EXPECT_EQ(message, "");
}

TEST(S3Answers, HeaderValuesKeepNoLineEnd) {
    AWS_IO io;
    FeedHeaders(io, {"HTTP/1.1 200 OK\r\n", "Content-Length:  42 \r\n", "x-amz-id: a:b\r\n", "no colon\r\n"});
    std::string v;
    ASSERT_TRUE(io.GetResponseHeader("content-length", v));
    EXPECT_EQ(v, "42");
    ASSERT_TRUE(io.GetResponseHeader("X-Amz-Id", v));
    EXPECT_EQ(v, "a:b");
    EXPECT_EQ(io.statusCode, 200);
}
