// The signature version 2 signer against AWS's published examples, and the string to sign that the
// client builds for its own requests, with and without a session token.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fstream>
#include <sstream>

#include "s3/AWS.h"
#include "s3/S3Text.h"

using kelvane::AWS;
using kelvane::AWS_IO;

namespace {

// Tries the shared vectors first and the test data directory second. If neither file opens, the
// text stays empty, the parse fails and the document is left null, which the caller has to check
// before it looks up a member.
rapidjson::Document LoadVectors() {
    std::ifstream in(std::string(KELVANE_SHARED_DIR) + "/testdata/s3-signature-v2-vectors.json");
    if (!in) in.open(std::string(KELVANE_TEST_DATA_DIR) + "/driver/s3/s3-signature-v2-vectors.json");
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    // Parse copies the strings into the document, so the temporary text may go away before the
    // document is returned.
    doc.Parse(text.str().c_str());
    return doc;
}

}  // namespace

TEST(S3Signature, ReproducesPublishedExamples) {
    rapidjson::Document doc = LoadVectors();
    ASSERT_TRUE(doc.IsObject()) << "vectors file missing or unreadable";
    const std::string secret = doc["secret_access_key"].GetString();
    const auto& vectors = doc["vectors"].GetArray();
    // Guards against a file with an empty or shortened list, for which the loop below would pass
    // without checking enough.
    ASSERT_GE(vectors.Size(), 3u);
    for (const auto& v : vectors) {
        EXPECT_EQ(AWS::Sign(secret, v["string_to_sign"].GetString()), v["signature"].GetString())
            << v["what"].GetString();
    }
}

TEST(S3Signature, StringToSignOfOwnRequests) {
    // The client's requests carry only the date and, with temporary credentials, the token header.
    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    // The token holds "/", "+" and "=", which must appear in the string to sign exactly as they
    // are, not percent-encoded.
    const std::string token =
        "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwth"
        "Ax7mSEI/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvlRd8Tx6q6fE8YQcHNVXAki"
        "Y9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA==";
    struct Case {
        const char* what;
        const char* verb;
        std::string resource;
        std::string token;
        std::string stringToSign;
        const char* signature;
    } cases[] = {
        {"object GET, long-lived keys", "GET", AWS::MakeResource("awsexamplebucket1", "photos/puppy.jpg"), "",
         "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/awsexamplebucket1/photos/puppy.jpg", "qgk2+6Sv9/oM7G3qLEjTH1a1l1g="},
        {"listing, long-lived keys", "GET", "/awsexamplebucket1/", "",
         "GET\n\n\nTue, 27 Mar 2007 19:42:41 +0000\n/awsexamplebucket1/", "m0WP8eCtspQl5Ahe6L1SozdX9YA="},
        {"object GET with a session token", "GET", AWS::MakeResource("awsexamplebucket1", "photos/puppy.jpg"), token,
         "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\nx-amz-security-token:" + token +
             "\n/awsexamplebucket1/photos/puppy.jpg",
         "SLu2ry6aWK4TokY4/ThWIhYxii0="},
    };
    for (const auto& c : cases) {
        AWS_IO io;
        // Takes the date out of the expected string so that the two cannot differ: in
        // "GET\n\n\nTue, ..." the newlines start at 3, so the date starts at 6 and "Tue, 27 Mar
        // 2007 19:36:42 +0000" is 31 characters long.
        io.date = c.stringToSign.substr(c.stringToSign.find("\n\n\n") + 3, 31);
        // Without a token the header is left out altogether, and those cases expect no line for
        // it.
        if (!c.token.empty()) io.requestHeaders["x-amz-security-token"] = c.token;
        const std::string s = AWS::MakeStringToSign(c.resource, c.verb, io);
        EXPECT_EQ(s, c.stringToSign) << c.what;
        // Signs the string the client built, not the expected one, so the signature covers both
        // steps together.
        EXPECT_EQ(AWS::Sign(secret, s), c.signature) << c.what;
    }
}

TEST(S3Signature, SignedPathIsTheEncodedPath) {
    // The signed resource is the path as sent: a key with blanks, "&", "+" and non-ASCII text.
    EXPECT_EQ(AWS::MakeResource("b", "dir one/a&b+c=\xC3\xA9.txt"), "/b/dir%20one/a%26b%2Bc%3D%C3%A9.txt");
    // An empty key keeps the slash after the bucket, the same form as the resource in the listing
    // case above.
    EXPECT_EQ(AWS::MakeResource("b", ""), "/b/");
}

TEST(S3Signature, HttpDateIsEnglishAndPadded) {
    // 1175024202 is 13599 whole days plus 70602 seconds, which is 19:36:42.
    EXPECT_EQ(kelvane::HttpDate(1175024202), "Tue, 27 Mar 2007 19:36:42 GMT");
    // Zero is formatted as a real time, and its day and hours show the padding to two digits.
    EXPECT_EQ(kelvane::HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}
