// The signing primitives and the text of a signed Oracle BMC request: the signature against a
// vector computed with the openssl command line, keys that cannot sign, the date under a German
// locale, paths and query strings as sent and signed.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <thread>

#include "base/ErrorException.h"
#include "oraclestorage/BMCObjectStorage.h"
#include "oraclestorage/KCurlClient.h"
#include "oraclestorage/Signing.h"
#include "support/TempDir.h"

using kelvane::BMCObjectStorage;
using kelvane::KCurlClient;

namespace {

std::string Fixture(const std::string& name) {
    return TempDir::Read(std::string(KELVANE_TEST_DATA_DIR) + "/driver/oraclestorage/" + name);
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The signing string of a listing request, and its signature computed with
//   openssl dgst -sha256 -sign test-signing-key.pem message.txt | base64 -w0
const char* const kSignedTarget = "get /n/ns/b/bkt/o?prefix=results%2Fdir";
const char* const kSignedDate = "Tue, 15 Dec 2026 13:04:51 GMT";
const char* const kSignedHost = "objectstorage.example.com";
const char* const kExpectedSignature =
    "CcSq7eDu0E0cdDwH0sMDnzLHRpmVh9Y94vt9Vly234NHt9t0SO8lKn80JJmY7OFLsuatN/UnVd/yY+aqGP92pPc9WFUDtE556mRBxU6m4Pwk1ldG7"
    "D2+rX0P861Sh9m1q56rvqhKme4sZCcAZzQ3qHZxJp36j1hKscgcBsMQlNdR1dzRcVh/X5YcjqejtANf6a9HuLz4cpnSXsFkZ1Cji+99IrW3PkK0"
    "sqA2d3O26bvYk0+1yUnGiSc6StXiigy3IjIpshR7yYHeLLBnzDGg52gRa3btpOUVBOnfM+leOdrpHQtOfGWIOX1ZedGn9vL6fzFtiyMCPPohiNCu"
    "54qygg==";

}  // namespace

TEST(OracleSigning, ReproducesTheOpensslSignatureWithEitherKeyForm) {
    const std::string signingString = BMCObjectStorage::MakeSigningString(kSignedTarget, kSignedHost, kSignedDate);
    EXPECT_EQ(signingString, std::string("date: ") + kSignedDate + "\n(request-target): " + kSignedTarget +
                                 "\nhost: " + kSignedHost);
    EXPECT_EQ(Hex(kelvane::Sha256Digest(signingString)),
              "7aa423562e45541a335463051bb7673ea6c815bee48d07bafa04b9ee85f0347c");
    for (const char* key : {"test-signing-key.pem", "test-signing-key-pkcs1.pem"}) {
        SCOPED_TRACE(key);
        const std::string signature = kelvane::RsaSha256SignBase64(signingString, Fixture(key));
        EXPECT_EQ(signature, kExpectedSignature);
        EXPECT_EQ(signature.size(), 344u);
        // A key read once signs alike, again and again, from several threads at once.
        const kelvane::RsaSigningKey kept(Fixture(key));
        std::vector<std::string> signatures(4);
        std::vector<std::thread> threads;
        for (auto& s : signatures) {
            threads.emplace_back([&] {
                for (int i = 0; i < 3; ++i) s = kept.SignBase64(signingString);
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& s : signatures) EXPECT_EQ(s, kExpectedSignature);
    }
    const std::string auth = BMCObjectStorage::MakeAuthorization("ocid1.tenancy", "ocid1.user", "aa:bb", signingString,
                                                                 Fixture("test-signing-key.pem"));
    EXPECT_EQ(auth, std::string("Signature version=\"1\",headers=\"date (request-target) host\",keyId=\"ocid1.tenancy/"
                                "ocid1.user/aa:bb\",algorithm=\"rsa-sha256\",signature=\"") +
                        kExpectedSignature + "\"");
}

TEST(OracleSigning, DigestAndBase64KnownAnswers) {
    EXPECT_EQ(Hex(kelvane::Sha256Digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(kelvane::Sha256Digest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(kelvane::Base64Encode({}), "");
    EXPECT_EQ(kelvane::Base64Encode({'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

// A key that cannot sign is a clear error without the key's text, and never a passphrase prompt
// (which would block the application on its terminal).
TEST(OracleSigning, UnusableKeysAreClearErrorsWithoutTheKey) {
    const std::string good = Fixture("test-signing-key.pem");
    struct Case {
        const char* what;
        std::string pem;
        const char* reason;
    } cases[] = {
        {"encrypted PKCS#8", Fixture("test-signing-key-encrypted.pem"), "passphrase"},
        {"encrypted PKCS#1", Fixture("test-signing-key-encrypted-pkcs1.pem"), "passphrase"},
        {"not RSA", Fixture("test-ec-key.pem"), "not an RSA key"},
        {"cut short", good.substr(0, good.size() / 2), "no readable"},
        {"garbage", "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n", "no readable"},
        {"empty", "", "no private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const kelvane::RsaSigningKey kept(c.pem);
        // Read at once or kept for many signatures: refused alike, and every time.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                if (attempt == 0) {
                    kelvane::RsaSha256SignBase64("date: x", c.pem);
                } else {
                    kept.SignBase64("date: x");
                }
                ADD_FAILURE() << "signed, attempt " << attempt;
            } catch (const ErrorException& e) {
                EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "BMCPrivateKeyUnusable");
                const std::string reason = e.GetParameters().at(0).GetAsUTF8();
                EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
                EXPECT_EQ(reason.find("BEGIN"), std::string::npos);
                EXPECT_EQ(reason.find(good.substr(40, 20)), std::string::npos);
            }
        }
    }
}

namespace {

// Switches the process to a German locale for the life of the object; generates it into a
// private folder (LOCPATH) when the system does not have it.
class GermanLocale {
public:
    GermanLocale() {
        m_saved = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            const std::string cmd = "localedef -i de_DE -f UTF-8 " + m_dir.File("de_DE.UTF-8") + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) {
                setenv("LOCPATH", m_dir.path.c_str(), 1);
                m_setLocpath = true;
                std::setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
        const char* now = std::setlocale(LC_ALL, nullptr);
        m_active = now && std::string(now).find("de_DE") != std::string::npos;
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, m_saved.c_str());
        if (m_setLocpath) unsetenv("LOCPATH");
    }
    bool Active() const { return m_active; }

private:
    TempDir m_dir;
    std::string m_saved;
    bool m_setLocpath = false;
    bool m_active = false;
};

}  // namespace

TEST(OracleSigning, DateIsEnglishUtcUnderAGermanLocaleAndOnManyThreads) {
    GermanLocale german;
    if (!german.Active()) GTEST_SKIP() << "the de_DE.UTF-8 locale is neither installed nor can localedef make it";
    char probe[64];
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 3;
    tm.tm_wday = 2;
    std::strftime(probe, sizeof probe, "%a %b", &tm);
    EXPECT_STREQ(probe, "Di Mär") << "the German locale is not in effect";

    struct Case {
        std::time_t when;
        const char* date;
    } cases[] = {
        {1797339891, "Tue, 15 Dec 2026 13:04:51 GMT"},
        {1772496000, "Tue, 03 Mar 2026 00:00:00 GMT"},
        {1780272000, "Mon, 01 Jun 2026 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(BMCObjectStorage::FormatDate(c.when), c.date);

    // Two threads formatting different times never see each other's fields.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto& c = cases[t];
            for (int i = 0; i < 2000; ++i)
                if (BMCObjectStorage::FormatDate(c.when) != c.date) ++wrong;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(OracleRequestText, QueryStringsEscapesAndTargets) {
    EXPECT_EQ(KCurlClient::BuildQueryString({}), "");
    EXPECT_EQ(KCurlClient::BuildQueryString({{"prefix", ""}}), "?prefix=");
    EXPECT_EQ(KCurlClient::BuildQueryString({{"prefix", "a/b c"}, {"format", "json"}, {"marker", "x&y=z"}}),
              "?format=json&marker=x%26y%3Dz&prefix=a%2Fb%20c");
    EXPECT_EQ(KCurlClient::Escape("a/b c"), "a%2Fb%20c");
    EXPECT_EQ(KCurlClient::Escape("A-Z_0.9~"), "A-Z_0.9~");
    EXPECT_EQ(KCurlClient::Escape("100%\xc3\xa9"), "100%25%C3%A9");
    EXPECT_EQ(KCurlClient::MakeRequestTarget("get", "/n/ns/b/bkt/o", {{"prefix", "r/d"}}),
              "get /n/ns/b/bkt/o?prefix=r%2Fd");
}

TEST(OracleRequestText, EverySegmentOfABmcPathIsEncoded) {
    struct Case {
        const char* ns;
        const char* bucket;
        const char* object;
        const char* path;
    } cases[] = {
        {"ns", "bkt", "000000_0", "/n/ns/b/bkt/o/000000_0"},
        {"ns", "bkt", "results/dir/000000_0", "/n/ns/b/bkt/o/results%2Fdir%2F000000_0"},
        {"ns", "bkt", "a b%2F?#c", "/n/ns/b/bkt/o/a%20b%252F%3F%23c"},
        {"n/s", "b?k", "x", "/n/n%2Fs/b/b%3Fk/o/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(BMCObjectStorage::ObjectPath(c.ns, c.bucket, c.object), c.path);
    EXPECT_EQ(BMCObjectStorage::ObjectListPath("ns", "bkt"), "/n/ns/b/bkt/o");
}

TEST(OracleRequestText, HeaderLinesSplitLikeEveryStorageTransfer) {
    struct Case {
        const char* line;
        kelvane::HttpHeaderLine::Kind kind;
        const char* name;
        const char* value;
        int status;
    } cases[] = {
        {"Content-Length:  1234 \r\n", kelvane::HttpHeaderLine::Field, "Content-Length", "1234", 0},
        {"X-A: b: c\r\n", kelvane::HttpHeaderLine::Field, "X-A", "b: c", 0},
        {"content-range:\tbytes 0-9/20\n", kelvane::HttpHeaderLine::Field, "content-range", "bytes 0-9/20", 0},
        {"HTTP/1.1 206 Partial Content\r\n", kelvane::HttpHeaderLine::Status, "", "", 206},
        {"HTTP/2 200\r\n", kelvane::HttpHeaderLine::Status, "", "", 200},
        {"\r\n", kelvane::HttpHeaderLine::Blank, "", "", 0},
        {"garbage\r\n", kelvane::HttpHeaderLine::Other, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        kelvane::HttpHeaderLine l = kelvane::ParseHttpHeaderLine(c.line, std::strlen(c.line));
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.name, c.name);
        EXPECT_EQ(l.value, c.value);
        EXPECT_EQ(l.statusCode, c.status);
    }
    kelvane::KCurlResponse r;
    r.headers["content-length"] = "5";
    r.headers["X-Auth-Token"] = "t";
    std::string v;
    EXPECT_TRUE(r.Header("Content-Length", v));
    EXPECT_EQ(v, "5");
    EXPECT_TRUE(r.Header("x-auth-token", v));
    EXPECT_EQ(v, "t");
    EXPECT_FALSE(r.Header("Content-Range", v));
}

// A range answer must hold exactly the bytes asked for: a 200 with the whole object at a later
// offset would repeat rows.
TEST(OracleRequestText, RangeAnswersAreCheckedAgainstWhatWasAsked) {
    struct Case {
        const char* what;
        int status;
        const char* contentRange;
        std::size_t bodySize;
        bool tooLarge;
        int64_t offset;
        int64_t end;
        int64_t fileSize;
        bool accepted;
    } cases[] = {
        {"206 as asked", 206, "bytes 10-19/40", 10, false, 10, 19, 40, true},
        {"206 lower-case header", 206, "bytes 0-9/40", 10, false, 0, 9, 40, true},
        {"206 from another offset", 206, "bytes 0-9/40", 10, false, 10, 19, 40, false},
        {"206 without Content-Range", 206, nullptr, 10, false, 10, 19, 40, false},
        {"206 short body", 206, "bytes 10-19/40", 7, false, 10, 19, 40, false},
        {"206 of an object grown since it was listed", 206, "bytes 10-19/41", 10, false, 10, 19, 40, false},
        {"206 of an object shrunk since it was listed", 206, "bytes 10-19/39", 10, false, 10, 19, 40, false},
        // "*" does not show the object's size: it may have grown since, and the last row be cut.
        {"206 with an unknown total", 206, "bytes 10-19/*", 10, false, 10, 19, 40, false},
        {"206 with an unknown total at the end", 206, "bytes 30-39/*", 10, false, 30, 39, 40, false},
        {"200 whole small object at 0", 200, nullptr, 40, false, 0, 99, 40, true},
        {"200 at a later offset", 200, nullptr, 10, true, 10, 19, 40, false},
        {"200 whole object larger than the range", 200, nullptr, 10, true, 0, 9, 40, false},
        {"200 shorter than the object", 200, nullptr, 30, false, 0, 99, 40, false},
        {"404", 404, nullptr, 0, false, 0, 9, 40, false},
        {"transfer failure", -1, nullptr, 0, false, 0, 9, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kelvane::KCurlResponse r;
        r.status = c.status;
        r.text.assign(c.bodySize, 'x');
        r.bodyTooLarge = c.tooLarge;
        if (c.contentRange) {
            const bool lower = std::string(c.what).find("lower") != std::string::npos;
            r.headers[lower ? "content-range" : "Content-Range"] = c.contentRange;
        }
        std::string why;
        EXPECT_EQ(kelvane::RangeAnswerAccepted(r, c.offset, c.end, c.fileSize, why), c.accepted) << why;
        if (!c.accepted) {
            EXPECT_FALSE(why.empty());
        }
    }
}
