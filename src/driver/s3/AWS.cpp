/*
 * Lists, reads and probes S3 objects with requests signed by the secret key. GetObject, HeadObject
 * and ListObjects each build a URL and the matching resource string and pass both to Send, which
 * signs, transfers, checks the answer and tries again after an expired token. GetFilesWithPrefix
 * calls ListObjects page by page and turns each body into file entries through ParseListingPage.
 * The credentials are shared between statements under m_credentialsLock, while each request's
 * headers, answer and body buffer live in the caller's AWS_IO.
 */
#include "s3/AWS.h"

#include <curl/curl.h>

#include <cinttypes>
#include <cstdlib>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "common/MessageText.h"
#include "kelvane/StorageLocations.h"
#include "kelvane/Utils.h"
#include "s3/S3Text.h"
#include "win32/DriverComponent.h"

using Simba::Support::ILogger;

namespace kelvane {

namespace {

// Send makes at most four rounds: the first one and three more after an expired token.
const int kMaxRenewals = 3;
const std::size_t kMaxLoggedText = 512;

[[noreturn]] void ThrowAwsError(const std::string& text) { ThrowStorageError("AwsError", text); }

// Server text for a log or a diagnostic: bounded, its control bytes escaped.
std::string Printable(const std::string& text) {
    // The cut comes before the escaping, so no escape sequence is split, but the result can be
    // longer than kMaxLoggedText.
    std::string out = EscapeControlBytes(text.substr(0, kMaxLoggedText));
    if (text.size() > kMaxLoggedText) out += "...";
    return out;
}

// The name goes into URLs unencoded, in virtual-host style as part of the host name, so characters
// such as "/", ":", "?" and "@", which would change the host or the path, are refused.
bool ValidBucketName(const std::string& bucket) {
    if (bucket.empty() || bucket.size() > 255) return false;
    for (char c : bucket) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void CheckBucket(const std::string& bucket) {
    if (!ValidBucketName(bucket)) ThrowAwsError("invalid S3 bucket name \"" + Printable(bucket) + "\"");
}

bool IsExpiredToken(int status, const std::string& code, const std::string& message) {
    if (status < 400) return false;
    return code == "ExpiredToken" || message.find("The provided token has expired") != std::string::npos;
}

}  // namespace

void ParseS3Error(const std::string& body, std::string& code, std::string& message) {
    std::size_t pos = 0;
    std::string text;
    code.clear();
    message.clear();
    if (XmlTagText(pos, "Code", body, text)) code = XmlDecode(text);
    // The search starts over, so the order of the two elements does not matter. If neither is
    // found both strings stay empty, and Send reports the status alone.
    pos = 0;
    if (XmlTagText(pos, "Message", body, text)) message = XmlDecode(text);
}

S3ListingPage ParseListingPage(const std::string& body) {
    // Anything else with a 200 (a proxy's HTML page) would read as an empty folder.
    if (!XmlRootIs(body, "ListBucketResult"))
        ThrowAwsError("the answer to the S3 listing is not a listing (it starts \"" + Printable(body.substr(0, 100)) +
                      "\")");
    S3ListingPage page;
    std::size_t pos = 0;
    std::string contents;
    while (XmlTagText(pos, "Contents", body, contents)) {
        std::size_t p = 0;
        std::string key;
        std::string sizeText;
        // An entry that cannot be named would silently lose its rows.
        if (!XmlTagText(p, "Key", contents, key) || key.empty())
            ThrowAwsError("an entry of the S3 listing has no key");
        key = XmlDecode(key);
        const std::string tooLong = NameLengthProblem("a key of the S3 listing", key);
        if (!tooLong.empty()) ThrowAwsError(tooLong);
        // Size is searched from the start of the entry again, so it may stand before or after Key.
        p = 0;
        int64_t size = 0;
        if (!XmlTagText(p, "Size", contents, sizeText) || !ParseSize(sizeText, size))
            ThrowAwsError("invalid object size \"" + Printable(sizeText) + "\" in the S3 listing");
        page.objects.emplace_back(std::move(key), size);
    }
    std::size_t p = 0;
    std::string truncated;
    // Without an IsTruncated element the page counts as the last one.
    page.truncated = XmlTagText(p, "IsTruncated", body, truncated) && truncated == "true";
    return page;
}

AWS::~AWS() = default;

// The transfer object is built from the members, since settings has been moved from by then.
// Members are initialized in the order of their declaration, so m_proxy and m_settings have to be
// declared before m_http.
AWS::AWS(const S3Credentials& credentials, std::string region, bool virtualHostStyle, ILogger* logger,
         const ProxySettings* proxy, S3Settings settings, CredentialSource renew)
    : m_log(logger),
      m_credentials(credentials),
      m_region(std::move(region)),
      m_virtualHostStyle(virtualHostStyle),
      m_proxy(proxy ? std::make_unique<ProxySettings>(*proxy) : nullptr),
      m_settings(std::move(settings)),
      m_renew(std::move(renew)),
      m_http(std::make_unique<HttpTransfer>(m_proxy.get(), logger, m_settings.certificateFolder)) {}

std::string AWS::MakeBucketUrl(const std::string& bucket) const {
    CheckBucket(bucket);
    if (m_virtualHostStyle) return "https://" + bucket + "." + m_settings.serviceHost;
    // Path style: a regionalHost of "s3.{region}.host" with region "eu-west-1" becomes
    // "s3.eu-west-1.host", followed by "/" and the bucket. The 8 is the length of "{region}"; a
    // host without that mark is used as it stands.
    std::string host = m_settings.regionalHost;
    std::size_t at = host.find("{region}");
    if (at != std::string::npos) host.replace(at, 8, m_region);
    return "https://" + host + "/" + bucket;
}

std::string AWS::MakeObjectUrl(const std::string& bucket, const std::string& key) const {
    return MakeBucketUrl(bucket) + "/" + UriEncode(key, true);
}

// The signed resource names the bucket in both URL styles, even where the URL has it in the host
// name. The key is encoded exactly as in MakeObjectUrl, because the server computes the signature
// over the path it receives.
std::string AWS::MakeResource(const std::string& bucket, const std::string& key) {
    return "/" + bucket + "/" + UriEncode(key, true);
}

std::string AWS::MakeStringToSign(const std::string& resource, const std::string& verb, const AWS_IO& io) {
    auto header = [&io](const char* name) {
        auto it = io.requestHeaders.find(name);
        return it == io.requestHeaders.end() ? std::string() : it->second;
    };
    // An absent header still contributes its empty line. A plain GET of key "k" in bucket "b"
    // gives "GET", two empty lines, the date and "/b/k", each but the last ended by a newline.
    std::string s = verb + "\n" + header("Content-MD5") + "\n" + header("Content-Type") + "\n" + io.date + "\n";
    // The prefix test is case-sensitive, so these header names have to be stored in lower case to
    // be signed.
    for (const auto& h : io.requestHeaders)
        if (h.first.compare(0, 6, "x-amz-") == 0) s += h.first + ":" + h.second + "\n";
    return s + resource;
}

std::string AWS::Sign(const std::string& secretKey, const std::string& text) { return SignHmacSha1(secretKey, text); }

S3Credentials AWS::SnapshotCredentials() const {
    std::lock_guard<std::mutex> lock(m_credentialsLock);
    return m_credentials;
}

// Asks m_renew for new keys outside the lock, so a slow renewal does not hold up statements that
// are signing. Without a source, or when the source fails or leaves either key empty, the old
// credentials stay and the result is false. An empty session token is accepted.
bool AWS::RefreshCredentials() {
    if (!m_renew) return false;
    S3Credentials fresh;
    if (!m_renew(fresh) || fresh.accessKey.empty() || fresh.secretKey.empty()) return false;
    std::lock_guard<std::mutex> lock(m_credentialsLock);
    m_credentials = std::move(fresh);
    return true;
}

// Returns only with an accepted answer; other outcomes throw or start another round. A negative
// rangeStart asks for the whole answer; otherwise both range ends are inclusive.
void AWS::Send(const std::string& url, const std::string& resource, const std::string& verb, AWS_IO& io,
               int64_t rangeStart, int64_t rangeEnd) {
    const bool ranged = rangeStart >= 0;
    const bool head = verb == KelvaneODBC::HTTP_HEAD;
    TransferRequest request;
    request.verb = verb;
    request.url = url;
    request.rangeStart = rangeStart;
    request.rangeEnd = ranged ? rangeEnd : -1;
    for (int renewal = 0;; ++renewal) {
        // Declared outside the hook because the check for an expired token below needs the session
        // token the last attempt was signed with.
        S3Credentials creds;
        // Each attempt signs with one consistent copy of the keys: a renewal on another statement
        // may replace them at any time.
        auto sign = [&](TransferRequest& r, int) {
            creds = SnapshotCredentials();
            io.date = HttpDateNow();
            // Cleared for each attempt so that a token from replaced credentials is not sent
            // again. The headers have to be complete before MakeStringToSign reads them.
            io.requestHeaders.clear();
            if (!creds.sessionToken.empty()) io.requestHeaders["x-amz-security-token"] = creds.sessionToken;
            const std::string signature = Sign(creds.secretKey, MakeStringToSign(resource, verb, io));
            r.headers.emplace_back("Date", io.date);
            r.headers.emplace_back("Authorization", "AWS " + creds.accessKey + ":" + signature);
            for (const auto& h : io.requestHeaders) r.headers.emplace_back(h.first, h.second);
        };
        io.ExpectAnswer(ranged ? 206 : 200, ranged ? rangeStart : -1, ranged ? rangeEnd : -1);
        // Bytes 100 to 199 give 100. An end before the start gives 0 instead of a negative number
        // turned into a huge size.
        io.expectedBodySize = ranged && rangeEnd >= rangeStart ? static_cast<std::size_t>(rangeEnd - rangeStart + 1) : 0;
        const std::size_t bodyStart = io.body->size();
        try {
            m_http->Perform(request, io, RequestOptions(), sign);
        } catch (const TransferError& e) {
            // Failures that are not transport failures go on with their own type, so callers can
            // still tell them apart.
            if (!e.IsTransport()) throw;
            const std::string& text = e.TransportText();
            if (m_log) m_log->LogError("Kelvane", "Aws", "Send", "exception %s", text.c_str());
            // A broken link is 08S01; an answer refused as it came (headers over the limit) keeps its HY000.
            throw ErrorException(e.GetStateCode(), KELVANE_COMPONENT_ID, "AwsError", {simba_wstring(text)});
        }
        if (io.AnswerAccepted() && !io.rejectedBody) {
            // Every byte the answer announced must have arrived.
            if (ranged) {
                std::string range;
                io.GetResponseHeader("content-range", range);
                // The length is checked against the end the server announced, not against
                // rangeEnd: "bytes 100-149/150" gives last = 149, so 50 bytes must have arrived.
                const std::size_t dash = range.find('-');
                const int64_t last = std::strtoll(range.c_str() + dash + 1, nullptr, 10);
                if (io.bytesReceived != last - rangeStart + 1) {
                    io.body->resize(bodyStart);
                    ThrowAwsError("the S3 server sent " + std::to_string(io.bytesReceived) + " bytes for the range \"" +
                                  Printable(range) + "\"");
                }
            }
            return;
        }

        // An error answer: whatever reached the caller's body belongs to no result.
        io.body->resize(bodyStart);
        std::string code;
        std::string message;
        ParseS3Error(io.errorBody, code, message);
        // A HEAD answer has no body, so an expired token shows only as a refused request.
        bool expired = IsExpiredToken(io.statusCode, code, message) ||
                       (head && !creds.sessionToken.empty() && (io.statusCode == 400 || io.statusCode == 403));
        std::string text;
        // A success status that does not fit the requested range is described by its
        // Content-Range, since it carries no S3 error to quote.
        if (io.rejectedBody || (ranged && io.statusCode >= 200 && io.statusCode < 300)) {
            std::string range;
            io.GetResponseHeader("content-range", range);
            text = "the S3 server did not return the requested byte range " + std::to_string(rangeStart) + "-" +
                   std::to_string(rangeEnd) + " (HTTP " + std::to_string(io.statusCode) +
                   (range.empty() ? std::string() : ", Content-Range \"" + Printable(range) + "\"") + ")";
        } else {
            text = "HTTP " + std::to_string(io.statusCode);
            if (!code.empty()) text += " " + Printable(code);
            if (!message.empty()) text += ": " + Printable(message);
        }
        if (m_log) m_log->LogError("Kelvane", "Aws", "Send", "Error %s", text.c_str());
        if (expired && renewal < kMaxRenewals) {
            // The result is not checked: the next round runs either way and signs with the
            // credentials stored by then, which another statement may have renewed.
            RefreshCredentials();
            if (m_log) m_log->LogDebug("Kelvane", "Aws", "Send", "retry %d", renewal + 1);
            continue;
        }
        ThrowAwsError(text);
    }
}

void AWS::GetObject(const std::string& bucket, const std::string& key, AWS_IO& io, int64_t rangeStart,
                    int64_t rangeEnd) {
    Send(MakeObjectUrl(bucket, key), MakeResource(bucket, key), KelvaneODBC::HTTP_GET, io, rangeStart, rangeEnd);
}

void AWS::GetObjectFromUrl(const std::string& location, AWS_IO& io, int64_t rangeStart, int64_t rangeEnd) {
    std::string bucket;
    std::string key;
    SplitS3Url(location, bucket, key);
    GetObject(bucket, key, io, rangeStart, rangeEnd);
}

void AWS::HeadObject(const std::string& bucket, const std::string& key, AWS_IO& io) {
    Send(MakeObjectUrl(bucket, key), MakeResource(bucket, key), KelvaneODBC::HTTP_HEAD, io, -1, -1);
}

void AWS::ListObjects(const std::string& bucket, const std::string& prefix, AWS_IO& io, const std::string& marker) {
    // Stops an oversized page early; the caller has to look at io.tooLarge before it parses the
    // body.
    io.maxBodySize = kMaxListingPageBytes;
    std::string url = MakeBucketUrl(bucket) + "/?prefix=" + UriEncode(prefix, false);
    if (!marker.empty()) url += "&marker=" + UriEncode(marker, false);
    // Only the bucket path is signed; this signature scheme leaves prefix and marker out of the
    // resource.
    Send(url, "/" + bucket + "/", KelvaneODBC::HTTP_GET, io, -1, -1);
}

std::vector<S3File> AWS::GetFilesWithPrefix(const std::string& location) {
    std::string bucket;
    std::string prefix;
    SplitS3Url(location, bucket, prefix);
    std::vector<S3File> files;
    std::string marker;
    for (int pages = 1;; ++pages) {
        // A new buffer for each page, because Send keeps what the body already holds and the
        // parser must see one page only.
        std::string body;
        AWS_IO io(&body);
        ListObjects(bucket, prefix, io, marker);
        if (io.tooLarge) ThrowAwsError(ListingPageTooLarge(location));
        S3ListingPage page = ParseListingPage(body);
        for (const auto& object : page.objects) {
            std::string fileLocation = "s3://" + bucket + "/" + object.first;
            if (m_log)
                m_log->LogDebug("AWS", "AWS", "GetFilesWithPrefix", "file: %s size: %" PRId64, fileLocation.c_str(),
                                object.second);
            // Empty objects, such as folder placeholders, hold no rows and are left out of the
            // result.
            if (object.second > 0) files.emplace_back(std::move(fileLocation), object.second);
        }
        if (!page.truncated) break;
        // Reached only when more pages follow, so a listing that ends exactly on page
        // kMaxListingPages still succeeds.
        if (pages == kMaxListingPages) ThrowAwsError(ListingTooLong(location));
        // The next page starts after the last key of this one; a page that does not move the
        // marker forward would be asked for again forever.
        if (page.objects.empty() || page.objects.back().first <= marker)
            ThrowAwsError("the S3 listing of \"" + Printable(location) + "\" is truncated but does not advance");
        // Taken from the page and not from files, so a page that ends with an empty object still
        // moves the marker to its true end.
        marker = page.objects.back().first;
    }
    return files;
}

}  // namespace kelvane
