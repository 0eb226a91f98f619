/*
 * Serves query results kept in Oracle BMC object storage. InitClient reads four credential texts
 * from the service and builds the storage client only when none is empty; registering and reading
 * depend on that client. RegisterResultFiles sizes a single object with a HEAD or walks a paged
 * listing, then hands the sink locations that carry bucket, ns and object name. ReadRange decodes
 * such a location again and accepts an answer only if it fits the requested range and the
 * registered size. Text from the service is checked for form and length before it is used, and a
 * bad one raises an error that names the problem.
 */
#include "kelvane/KBMCStorageClient.h"

#include <cinttypes>

#include "base/ErrorException.h"
#include "kelvane/ResultSet.h"
#include "kelvane/StorageLocations.h"
#include "kelvane/Utils.h"
#include "s3/S3Text.h"

#include "common/ReadDriverRegistryValue.h"
#include "common/KConstants.h"
#include "common/MessageText.h"
#include "win32/DriverComponent.h"

using Simba::Support::ILogger;
using Simba::Support::LOG_DEBUG;

namespace kelvane {

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "KBMCStorageClient";
const char* const kScheme = "oraclebmc://";

[[noreturn]] void ThrowInvalidResponse(const std::string& text) { ThrowStorageError("BMCInvalidResponse", text); }

// A result location this client cannot read; why: the location (QuoteLocation), or what is wrong
// with it.
[[noreturn]] void ThrowBadLocation(const std::string& why) { ThrowStorageError("BMCResultLocationInvalid", why); }

// Control bytes are escaped once, before both the log line and the exception, because the text can
// carry names and answers from outside.
[[noreturn]] void Fail(const std::string& what, const std::string& why, ILogger* logger) {
    const std::string text = EscapeControlBytes(what + ": " + why);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "VerifyResponse", "BMCInvalidResponse: %s", text.c_str());
    ThrowInvalidResponse(text);
}

// Accepts 206 beside 200, the status HTTP uses for partial content. ReadRange does not come
// through here; it has the stricter RangeAnswerAccepted.
void Verify(const KCurlResponse& answer, const std::string& what, ILogger* logger) {
    if (answer.status == 200 || answer.status == 206) return;
    Fail(what, answer.Describe(), logger);
}

std::string ElementText(const rapidjson::Value& element) {
    if (!element.IsString()) ThrowBadLocation(json::ToText(element).substr(0, 300));
    // Built with the explicit length, so a zero byte inside the JSON string does not cut the
    // location short.
    return std::string(element.GetString(), element.GetStringLength());
}

}  // namespace

KBMCStorageClient::KBMCStorageClient() = default;
KBMCStorageClient::~KBMCStorageClient() = default;

// The results of the four reads are not checked here; InitClient tests the members for emptiness
// afterwards.
void KBMCStorageClient::ReadCredentials(const rapidjson::Value& config) {
    json::GetString(config, "tenant_id", m_tenantId);
    json::GetString(config, "user_id", m_userId);
    json::GetString(config, "key_finger_print", m_keyFingerprint);
    json::GetString(config, "api_private_rsa_key", m_privateKey);
}

void KBMCStorageClient::RefreshCredentials(const ProxySettings* proxy, ILogger* logger) {
    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_CREDS, reply, m_apiToken, m_endpoint, proxy, logger, ReplyKind::Credentials);
    const rapidjson::Value* config = json::Member(reply, "storage_config");
    // Anything but an object, a JSON null included, leaves the four stored texts as they are.
    // m_storage is not touched; only InitClient builds it.
    if (config && config->IsObject()) ReadCredentials(*config);
}

void KBMCStorageClient::InitClient(const std::string& endpoint, const std::string& apiToken,
                                   const ProxySettings* proxy, ILogger* logger) {
    if (logger) logger->LogFunctionEntrance("KelvaneODBC", kCls, "InitClient");
    m_endpoint = endpoint;
    m_apiToken = apiToken;
    if (proxy) m_proxy = *proxy;
    else m_proxy.reset();
    // Dropped before the request, so neither an exception nor the early return below leaves a
    // client from an earlier call in place.
    m_storage.reset();

    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_CREDS, reply, m_apiToken, m_endpoint, proxy, logger, ReplyKind::Credentials);
    const rapidjson::Value* config = json::Member(reply, "storage_config");
    if (config && config->IsObject()) ReadCredentials(*config);
    else RefreshCredentials(proxy, logger);
    // Missing credentials are not an error yet: the client stays null and RequireStorage throws
    // when a result is first needed.
    if (m_tenantId.empty() || m_userId.empty() || m_keyFingerprint.empty() || m_privateKey.empty()) return;
    const std::string host =
        KelvaneODBC::ReadDriverRegistryValue(KelvaneODBC::DRIVER_KEY_BMC_STORAGE_HOST, kDefaultHost).GetAsUTF8();
    // A registry value that is present but empty falls back to the default host too.
    m_storage = std::make_unique<BMCObjectStorage>(m_tenantId, m_userId, m_keyFingerprint, m_privateKey,
                                                   m_proxy ? &*m_proxy : nullptr, host.empty() ? kDefaultHost : host);
}

bool KBMCStorageClient::CheckClusterLabel(const std::string& label, const ProxySettings* proxy, ILogger* logger) {
    return Utils::ClusterLabelExists(label, m_apiToken, m_endpoint, proxy, logger);
}

BMCObjectStorage& KBMCStorageClient::RequireStorage() const {
    if (!m_storage) ThrowInvalidResponse("no usable Oracle BMC object storage credentials were obtained from the service");
    return *m_storage;
}

// The prefix may come back empty, which callers must check where an object is needed. The outputs
// can be overwritten even when the result is false.
bool KBMCStorageClient::ParseLocation(const std::string& location, std::string& bucket, std::string& ns,
                                      std::string& prefix) {
    LocationParts parts;
    if (!MatchBmcLocation(location, parts)) return false;
    bucket = std::move(parts.first);
    ns = std::move(parts.second);
    prefix = std::move(parts.rest);
    return !bucket.empty() && !ns.empty();
}

// Turns one page of JSON into entries plus the start of the next page:
// {"objects":[{"name":"a/1","size":10}],"nextStartWith":"a/2"} yields one object of size 10 and
// next "a/2".
KBMCStorageClient::ListingPage KBMCStorageClient::ParseListingPage(const std::string& text,
                                                                  const std::string& location) {
    const std::string listing = "the listing of " + QuoteLocation(location);
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    // Unparsable text and a missing "objects" member end in the same error, so a damaged page is
    // never taken for an empty folder.
    const rapidjson::Value* objects = doc.HasParseError() ? nullptr : json::Member(doc, "objects");
    if (!objects || !objects->IsArray()) ThrowInvalidResponse(listing + " cannot be read");
    ListingPage page;
    for (const auto& entry : objects->GetArray()) {
        ListedObject object;
        if (!json::GetString(entry, "name", object.name) || object.name.empty())
            ThrowInvalidResponse(listing + " holds an entry without a name");
        const std::string tooLong = NameLengthProblem("a name in " + listing, object.name);
        if (!tooLong.empty()) ThrowInvalidResponse(tooLong);
        // The size comes with the entry only when the listing was asked for it.
        const rapidjson::Value* size = json::Member(entry, "size");
        // An absent or null size is allowed and is settled later with a HEAD. A negative one is
        // refused because RegisterResultFiles reads a negative size as "not given".
        if (size && !size->IsNull() && (!json::GetInt64(entry, "size", object.size) || object.size < 0))
            ThrowInvalidResponse(listing + " holds an entry without a valid size");
        page.objects.push_back(std::move(object));
    }
    // A page ends with "nextStartWith" while more objects follow.
    const rapidjson::Value* next = json::Member(doc, "nextStartWith");
    // A wrong type must throw: treating it as the last page would silently drop the remaining
    // files and their rows.
    if (next && !next->IsNull() && !json::GetString(doc, "nextStartWith", page.next))
        ThrowInvalidResponse(listing + " continues with a \"nextStartWith\" that is not a name");
    const std::string tooLong = NameLengthProblem("the \"nextStartWith\" of " + listing, page.next);
    if (!tooLong.empty()) ThrowInvalidResponse(tooLong);
    return page;
}

std::string KBMCStorageClient::FileLocation(const std::string& bucket, const std::string& ns,
                                            const std::string& object) {
    return kScheme + UriEncode(bucket, false) + "@" + UriEncode(ns, false) + "/" + object;
}

bool KBMCStorageClient::ParseFileLocation(const std::string& location, std::string& bucket, std::string& ns,
                                          std::string& object) {
    const std::size_t start = std::char_traits<char>::length(kScheme);
    if (location.compare(0, start, kScheme) != 0) return false;
    const std::size_t at = location.find('@', start);
    // A missing "@" is passed on as npos, so the one test below covers both separators.
    const std::size_t slash = at == std::string::npos ? at : location.find('/', at);
    if (slash == std::string::npos) return false;
    std::string rawBucket = location.substr(start, at - start);
    std::string rawNs = location.substr(at + 1, slash - at - 1);
    bucket = UriDecode(rawBucket);
    ns = UriDecode(rawNs);
    object = location.substr(slash + 1);
    return !bucket.empty() && !ns.empty() && !object.empty();
}

int64_t KBMCStorageClient::ObjectSize(BMCObjectStorage& storage, const std::string& ns, const std::string& bucket,
                                      const std::string& name) {
    KCurlResponse head;
    storage.HeadObject(ns, bucket, name, head);
    Verify(head, "HEAD of \"" + name + "\"", nullptr);
    std::string lengthText;
    int64_t size = 0;
    // A size that cannot be read is an error rather than 0, since 0 would look like an empty
    // object.
    if (!head.Header("Content-Length", lengthText) || !ParseSize(lengthText, size))
        ThrowInvalidResponse("the object \"" + name + "\" has no valid Content-Length");
    return size;
}

void KBMCStorageClient::RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                                            ILogger* logger) {
    if (!locations.IsArray() || (locations.Size() != 1 && locations.Size() != 2))
        ThrowBadLocation(json::ToText(locations).substr(0, 300));
    // The last element is the location in both forms: index 0 of one, index 1 of two.
    const std::string location = ElementText(locations[locations.Size() - 1]);
    const std::string tooLong = NameLengthProblem("it", location);
    if (!tooLong.empty()) ThrowBadLocation(tooLong);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "Received object storage location: %s", location.c_str());
    std::string bucket;
    std::string ns;
    std::string prefix;
    // Checked before the storage client is required, so a malformed location is reported as such
    // even when there are no credentials.
    if (!ParseLocation(location, bucket, ns, prefix)) ThrowBadLocation(QuoteLocation(location));
    BMCObjectStorage& storage = RequireStorage();

    // Collected here and given to the sink only after the last page, so a listing that fails
    // halfway registers nothing.
    ResultFileQueue files;
    if (locations.Size() == 1) {
        // A single file needs an object name; in the folder form an empty prefix is let through to
        // the listing.
        if (prefix.empty()) ThrowBadLocation(QuoteLocation(location));
        files.push_back(ResultFile{FileLocation(bucket, ns, prefix), ObjectSize(storage, ns, bucket, prefix)});
        sink.AddFiles(files);
        return;
    }
    sink.SetDelimiter();
    // Empty for the first page, then the "nextStartWith" of the page before.
    std::string start;
    for (int pages = 1;; ++pages) {
        KCurlResponse answer;
        storage.ListObjects(ns, bucket, prefix, start, answer);
        if (answer.status != 200) Verify(answer, "listing of \"" + location + "\"", logger);
        // Tested before parsing, so an oversized page is reported for its size and not as
        // unreadable JSON.
        if (answer.bodyTooLarge) ThrowInvalidResponse(ListingPageTooLarge(location));
        ListingPage page = ParseListingPage(answer.text, location);
        for (auto& entry : page.objects) {
            // The size the listing gives; a listing without it costs a HEAD of the object.
            const int64_t size = entry.size >= 0 ? entry.size : ObjectSize(storage, ns, bucket, entry.name);
            if (logger && logger->IsEnabled(LOG_DEBUG))
                logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "file: %s size: %" PRId64, entry.name.c_str(), size);
            files.push_back(ResultFile{FileLocation(bucket, ns, entry.name), size});
        }
        if (page.next.empty()) break;
        // Each page must start after the previous one, or the loop could repeat pages and register
        // files twice. With start "a/5", a next of "a/5" or "a/4" is refused; on the first page
        // start is empty, so any name passes.
        if (page.next <= start)
            ThrowInvalidResponse("the listing of \"" + location + "\" continues but does not advance");
        // Reached only when more objects follow, so a listing that ends exactly on page
        // kMaxListingPages is still accepted.
        if (pages == kMaxListingPages) ThrowInvalidResponse(ListingTooLong(location));
        start = std::move(page.next);
    }
    sink.AddFiles(files);
}

void KBMCStorageClient::ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                                  ILogger* logger) {
    BMCObjectStorage& storage = RequireStorage();
    std::string bucket;
    std::string ns;
    std::string object;
    if (!ParseFileLocation(file.location, bucket, ns, object)) ThrowBadLocation(QuoteLocation(file.location));
    KCurlResponse answer;
    body.clear();
    // Lends the caller's buffer to the answer, so memory it already holds can be reused for the
    // download. Until the swap back, body is empty, so a failed read hands no partial bytes to the
    // caller.
    answer.text.swap(body);
    // Both offsets must not be negative, as the casts would turn -1 into a huge unsigned value.
    storage.GetObjectRange(ns, bucket, object, static_cast<uint64_t>(offset), static_cast<uint64_t>(end), answer);
    std::string why;
    // The registered size goes into the check along with the range, and the reason for a refusal
    // comes back in why.
    if (!RangeAnswerAccepted(answer, offset, end, file.size, why)) Fail("read of \"" + file.location + "\"", why, logger);
    body.swap(answer.text);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "Download", "Getting %zu bytes of chunk with offset %" PRId64 " from file %s",
                         body.size(), offset, file.location.c_str());
}

}  // namespace kelvane
