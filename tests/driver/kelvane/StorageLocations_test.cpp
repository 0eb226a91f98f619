// The result-location matchers against the patterns they replace, and the listing parsers of the
// four stores against pages that must not be read as listings.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "azure/AzureBlob.h"
#include "base/ErrorException.h"
#include "kelvane/KBMCStorageClient.h"
#include "kelvane/KOPCStorageClient.h"
#include "kelvane/StorageLocations.h"
#include "s3/AWS.h"

using namespace kelvane;

namespace {

// What a pattern with groups (first, second, rest) made of a location; second and rest are
// optional groups.
struct Split {
    bool matched = false;
    std::string first, second, rest;
    bool hasRest = false;
    // Two refused locations are equal whatever else they hold, because the groups mean nothing
    // without a match. For accepted ones hasRest is compared as well as rest, so a matcher that
    // returns the right text with the wrong flag still fails.
    bool operator==(const Split& o) const {
        return matched == o.matched && (!matched || (first == o.first && second == o.second && rest == o.rest &&
                                                     hasRest == o.hasRest));
    }
};

std::ostream& operator<<(std::ostream& out, const Split& s) {
    if (!s.matched) return out << "(no match)";
    return out << "[" << s.first << "][" << s.second << "][" << (s.hasRest ? s.rest : "(none)") << "]";
}

// Runs one former pattern over the whole text and copies its groups out by number. A secondGroup
// of 0 means the pattern has no such group; second then stays empty, and the matcher has to leave
// it empty too.
Split ByPattern(const std::regex& pattern, const std::string& text, int firstGroup, int secondGroup, int restGroup) {
    Split s;
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return s;
    s.matched = true;
    s.first = m[firstGroup].str();
    if (secondGroup > 0) s.second = m[secondGroup].str();
    s.hasRest = m[restGroup].matched && !m[restGroup].str().empty();
    if (s.hasRest) s.rest = m[restGroup].str();
    return s;
}

// Brings a matcher's result into the same form as ByPattern. After a refusal parts is not read, so
// whatever the matcher left there cannot affect the comparison.
Split ByMatcher(bool matched, const LocationParts& parts) {
    Split s;
    s.matched = matched;
    if (!matched) return s;
    s.first = parts.first;
    s.second = parts.second;
    s.hasRest = parts.hasRest;
    // Copied even when hasRest is false: ByPattern leaves rest empty in that case, so the matcher
    // must do the same.
    s.rest = parts.rest;
    return s;
}

// The port belongs to the domain handed to the matcher, and AzurePattern spells out the same text;
// change one and the other must follow.
const char* const kDomain = "core.windows.net:10000";

// The patterns the matchers replace, as they stood.
const std::regex& BmcPattern() {
    static const std::regex p("^oraclebmc://(.*)@(.*?)(?:/(.+))?$");
    return p;
}
const std::regex& OpcPattern() {
    static const std::regex p("^swift://(.*).oracle/(.+)?$");
    return p;
}
const std::regex& AzurePattern() {
    // Container and account use negated classes, which accept line feeds and carriage returns,
    // whereas the dot in the rest does not. A slash after the port needs at least one character
    // behind it, so a bare trailing slash, which the other two patterns take, is refused here.
    static const std::regex p("^wasb://([^@/]+)@([^@/.]+)\\.blob\\.core\\.windows\\.net\\:10000(?:/(.+))?$");
    return p;
}

}  // namespace

// Every form, accepted or refused, is taken apart as the former patterns took it apart.
TEST(StorageLocationMatchers, AgreeWithTheFormerPatterns) {
    // The last entry is built with an explicit length because a plain literal would end at its
    // embedded NUL.
    const std::vector<std::string> bmc = {
        "oraclebmc://bkt@ns", "oraclebmc://bkt@ns/", "oraclebmc://bkt@ns/p", "oraclebmc://bkt@ns/dir/x/",
        "oraclebmc://a@b@ns/p", "oraclebmc://a@b/c@ns/p/q", "oraclebmc://@ns/p", "oraclebmc://bkt@/p",
        "oraclebmc://bkt@", "oraclebmc://bkt/p", "oraclebmc://bkt@ns//p", "oraclebmc://bkt@ns//",
        "oraclebmc://bkt@ns/p\n", "oraclebmc://b\rkt@ns/p", "oraclebmc:/bkt@ns", "ORACLEBMC://bkt@ns/p",
        "xoraclebmc://bkt@ns/p", "oraclebmc://", "oraclebmc://@", "oraclebmc://@/", std::string("oraclebmc://b\0k@ns/p", 21),
    };
    for (const auto& text : bmc) {
        SCOPED_TRACE(text);
        LocationParts parts;
        // Both arguments name the same parts, and ByMatcher takes it by reference, so it reads
        // what the matcher wrote whichever argument is evaluated first.
        EXPECT_EQ(ByMatcher(MatchBmcLocation(text, parts), parts), ByPattern(BmcPattern(), text, 1, 2, 3));
    }
    const std::vector<std::string> opc = {
        "swift://results.oracle/", "swift://results.oracle/emu/1/", "swift://a.oracle/b.oracle/c",
        "swift://c-oracle/p", "swift://results", "swift://.oracle/p", "swift://oracle/p", "swift://xoracle/",
        "swift://ab.oracle", "swift://ab.oracle/\n", "swift://a\nb.oracle/p", "swift://a.oracle/p\r",
        "swift://a.oracle/oracle/", "swift://a.oracle//", "swift://", "SWIFT://a.oracle/p", "swift://a\x01oracle/p",
    };
    for (const auto& text : opc) {
        SCOPED_TRACE(text);
        LocationParts parts;
        EXPECT_EQ(ByMatcher(MatchOpcLocation(text, parts), parts), ByPattern(OpcPattern(), text, 1, 0, 2));
    }
    const std::string host = std::string(".blob.") + kDomain;
    // An x in place of a dot, upper-case BLOB, a missing port or text directly after the port is
    // enough to refuse a location, and the account may not contain a dot.
    const std::vector<std::string> azure = {
        "wasb://c@acct" + host, "wasb://c@acct" + host + "/", "wasb://c@acct" + host + "/dir/part-0",
        "wasb://c@acct" + host + "//x", "wasb://c@acct" + host + "x", "wasb://c@acct.blob.core.windows.net",
        "wasb://c@acct.blobXcore.windows.net:10000/x", "wasb://c@ac.ct" + host + "/x", "wasb://c/d@acct" + host,
        "wasb://@acct" + host, "wasb://c@" + host, "wasb://c@@acct" + host, "wasb://c@acct" + host + "/p\n",
        "wasb://c\n@ac\rct" + host + "/p", "wasb://c@acct" + host + ":1/x", "wasb://c@acct" + host + "/a@b/./..",
        "wasbs://c@acct" + host, "wasb://c@acct.BLOB.core.windows.net:10000",
    };
    for (const auto& text : azure) {
        SCOPED_TRACE(text);
        LocationParts parts;
        EXPECT_EQ(ByMatcher(MatchAzureLocation(text, kDomain, parts), parts), ByPattern(AzurePattern(), text, 1, 2, 3));
    }
}

// Locations far longer than any real one are taken apart in one pass (the former patterns
// recursed per character and overflowed the stack).
TEST(StorageLocationMatchers, VeryLongLocationsDoNotExhaustTheStack) {
    const std::string longText(1000000, 'a');
    LocationParts parts;
    ASSERT_TRUE(MatchBmcLocation("oraclebmc://" + longText + "@ns/" + longText, parts));
    EXPECT_EQ(parts.first.size(), longText.size());
    EXPECT_EQ(parts.rest.size(), longText.size());
    ASSERT_TRUE(MatchOpcLocation("swift://" + longText + ".oracle/" + longText, parts));
    EXPECT_EQ(parts.first.size(), longText.size());
    ASSERT_TRUE(MatchAzureLocation("wasb://c@acct.blob.d/" + longText, "d", parts));
    EXPECT_EQ(parts.rest.size(), longText.size());

    // The limit is inclusive: a name of exactly kMaxStorageNameBytes gives an empty string,
    // meaning no problem.
    EXPECT_TRUE(NameLengthProblem("the result location", std::string(kMaxStorageNameBytes, 'x')).empty());
    const std::string why = NameLengthProblem("the result location", longText);
    EXPECT_NE(why.find("1000000 bytes long, over the limit of 8192 bytes"), std::string::npos) << why;
}

namespace {

// Joins the message key and its parameters with spaces into one string, so a case can look for its
// wording in whichever of them the parser put it.
std::string Describe(const ErrorException& e) {
    std::string text = e.GetMessageKey().GetAsUTF8();
    for (const auto& p : e.GetParameters()) text += " " + p.GetAsUTF8();
    return text;
}

// The store's parser applied to one page: empty when it was read as a listing, otherwise the error.
using PageReader = std::string (*)(const std::string& page);

// An empty result means the page was read without an error. The cases search it for non-empty
// wording, so a page that is accepted by mistake fails the test too. The Azure parser's own
// exception type needs its own catch; other exception types are not caught here.
template <typename Read>
std::string Refusal(Read read, const std::string& page) {
    try {
        read(page);
        return std::string();
    } catch (const ErrorException& e) {
        return Describe(e);
    } catch (const azure::StorageException& e) {
        return e.what();
    }
}

}  // namespace

// A page that is not a listing, an entry the parser cannot name or size, and a name over the limit
// are errors in every store: nothing is skipped and no page reads as an empty folder.
TEST(StorageListings, PagesThatCannotBeReadWholeAreRefused) {
    // One byte over the limit, the shortest name that has to be refused.
    const std::string longName(kMaxStorageNameBytes + 1, 'n');
    // These lambdas drop the parsed result, since Refusal only needs to know whether the parser
    // threw. They also give the four parsers one signature, although two of them take a location
    // as well.
    auto s3 = [](const std::string& page) { ParseListingPage(page); };
    auto azure = [](const std::string& page) { azure::ParseListBlobsSegment(page); };
    auto bmc = [](const std::string& page) { KBMCStorageClient::ParseListingPage(page, "oraclebmc://b@ns/p"); };
    auto opc = [](const std::string& page) { KOPCStorageClient::ParseListingPage(page, "swift://c.oracle/p"); };
    // The parsers run while this array is being initialised, so each refusal is already a finished
    // string when the loop checks it.
    struct Case {
        const char* what;
        std::string refusal;
        const char* says;
    } cases[] = {
        {"s3 html page", Refusal(s3, "<html><body><h1>Sign in</h1></body></html>"), "is not a listing"},
        {"s3 other root", Refusal(s3, "<?xml version=\"1.0\"?><Error><Contents><Key>k</Key></Contents></Error>"),
         "is not a listing"},
        {"s3 root as a prefix", Refusal(s3, "<ListBucketResults></ListBucketResults>"), "is not a listing"},
        {"s3 entry without key",
         Refusal(s3, "<ListBucketResult><Contents><Key>a</Key><Size>1</Size></Contents>"
                     "<Contents><Size>5</Size></Contents></ListBucketResult>"),
         "has no key"},
        {"s3 empty key", Refusal(s3, "<ListBucketResult><Contents><Key></Key><Size>1</Size></Contents></ListBucketResult>"),
         "has no key"},
        {"s3 long key",
         Refusal(s3, "<ListBucketResult><Contents><Key>" + longName + "</Key><Size>1</Size></Contents></ListBucketResult>"),
         "over the limit of 8192 bytes"},
        {"azure html page", Refusal(azure, "<html><EnumerationResults/></html>"), "not a listing"},
        {"azure empty name",
         Refusal(azure, "<EnumerationResults><Blobs><Blob><Name></Name><Properties><Content-Length>1</Content-Length>"
                        "</Properties></Blob></Blobs></EnumerationResults>"),
         "has no name"},
        {"azure long name",
         Refusal(azure, "<EnumerationResults><Blobs><Blob><Name>" + longName +
                            "</Name><Properties><Content-Length>1</Content-Length></Properties></Blob></Blobs>"
                            "</EnumerationResults>"),
         "over the limit of 8192 bytes"},
        {"azure long marker",
         Refusal(azure, "<EnumerationResults><Blobs/><NextMarker>" + longName + "</NextMarker></EnumerationResults>"),
         "over the limit of 8192 bytes"},
        {"bmc html page", Refusal(bmc, "<html></html>"), "cannot be read"},
        {"bmc entry without name", Refusal(bmc, R"({"objects": [{"name": "a"}, {"size": 3}]})"), "without a name"},
        {"bmc bad size", Refusal(bmc, R"({"objects": [{"name": "a", "size": -1}]})"), "without a valid size"},
        {"bmc long name", Refusal(bmc, R"({"objects": [{"name": ")" + longName + R"("}]})"),
         "over the limit of 8192 bytes"},
        {"bmc next that is no name", Refusal(bmc, R"({"objects": [], "nextStartWith": 7})"), "not a name"},
        {"bmc long next", Refusal(bmc, R"({"objects": [], "nextStartWith": ")" + longName + R"("})"),
         "over the limit of 8192 bytes"},
        {"opc html page", Refusal(opc, "<html></html>"), "not a JSON array"},
        {"opc entry without size", Refusal(opc, R"([{"name": "a", "bytes": 1}, {"name": "b"}])"), "without a name or a size"},
        {"opc long name", Refusal(opc, R"([{"name": ")" + longName + R"(", "bytes": 1}])"), "over the limit of 8192 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.refusal.find(c.says), std::string::npos) << c.refusal;
    }

    // What the stores really answer is read with every entry and its size.
    const S3ListingPage s3Page = ParseListingPage(
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- x --><ListBucketResult xmlns=\"http://s3\"><IsTruncated>true"
        "</IsTruncated><Contents><Key>p/a</Key><Size>3</Size></Contents></ListBucketResult>");
    // The byte order mark, XML declaration, comment and root attribute ahead of the entries must
    // not hide the root name from the parser.
    ASSERT_EQ(s3Page.objects.size(), 1u);
    EXPECT_EQ(s3Page.objects[0], (S3File{"p/a", 3}));
    const KBMCStorageClient::ListingPage bmcPage = KBMCStorageClient::ParseListingPage(
        R"({"objects": [{"name": "p/a", "size": 4}, {"name": "p/b"}], "nextStartWith": "p/c"})", "l");
    ASSERT_EQ(bmcPage.objects.size(), 2u);
    EXPECT_EQ(bmcPage.objects[0].size, 4);
    // A missing size is allowed and reported as -1, whereas a size of -1 written in the page is
    // refused above.
    EXPECT_EQ(bmcPage.objects[1].size, -1);
    EXPECT_EQ(bmcPage.next, "p/c");
    const std::vector<ListedObject> opcPage = KOPCStorageClient::ParseListingPage(R"([{"name": "p/a", "bytes": 5}])", "l");
    ASSERT_EQ(opcPage.size(), 1u);
    // This store calls the size bytes, and an entry without it is refused rather than given -1.
    EXPECT_EQ(opcPage[0].size, 5);
}
