/*
 * Reads query result files from a Swift-style object store that wants a short-lived token on each
 * request. InitClient comes first: it fetches the storage user, password and host and builds the
 * session, without which registering or reading throws. RegisterResultFiles then logs in, lists
 * the location page by page and queues one entry per non-empty object, with container and object
 * name packed into a single location string. ReadRange unpacks that string and fetches one byte
 * range. Credentials and token are shared by parallel reads, so m_lock guards them and is released
 * during network calls.
 */
#include "kelvane/KOPCStorageClient.h"

#include <cinttypes>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "common/MessageText.h"
#include "kelvane/ResultSet.h"
#include "kelvane/StorageLocations.h"
#include "kelvane/Utils.h"
#include "s3/S3Text.h"
#include "win32/DriverComponent.h"

using Simba::Support::ILogger;
using Simba::Support::LOG_DEBUG;

namespace kelvane {

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "KOPCStorageClient";
const char* const kScheme = "swift://";

[[noreturn]] void ThrowInvalidResponse(const std::string& text) { ThrowStorageError("OPCInvalidResponse", text); }

// A result location this client cannot read; why: the location (QuoteLocation), or what is wrong
// with it.
[[noreturn]] void ThrowBadLocation(const std::string& why) { ThrowStorageError("OPCResultLocationInvalid", why); }

// Log and exception carry the same text, escaped because it can quote names and answers that come
// from the server. A null logger only skips the log line.
[[noreturn]] void Fail(const std::string& what, const std::string& text, ILogger* logger) {
    const std::string message = EscapeControlBytes(what + ": " + text);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "VerifyResponse", "OPCInvalidResponse: %s", message.c_str());
    ThrowInvalidResponse(message);
}

}  // namespace

KOPCStorageClient::KOPCStorageClient() = default;
KOPCStorageClient::~KOPCStorageClient() = default;

std::string KOPCStorageClient::HostOfEndpoint(const std::string& endpoint) {
    const std::size_t scheme = endpoint.find("://");
    std::string host = scheme == std::string::npos ? endpoint : endpoint.substr(scheme + 3);
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

// True means only that the reply had a "storage_config" object, not that its fields were complete;
// InitClient checks the fields itself.
bool KOPCStorageClient::ReadCredentials(const rapidjson::Value& reply) {
    const rapidjson::Value* config = json::Member(reply, "storage_config");
    if (!config || !config->IsObject()) return false;
    // One lock spans all the fields, so CurrentCredentials can't copy a new user name beside an
    // old password.
    std::lock_guard<std::mutex> lock(m_lock);
    json::GetString(*config, "username", m_credentials.userName);
    json::GetString(*config, "password", m_credentials.password);
    std::string endpoint;
    if (json::GetString(*config, "rest_api_endpoint", endpoint)) m_credentials.host = HostOfEndpoint(endpoint);
    return true;
}

KOPCStorageClient::Credentials KOPCStorageClient::CurrentCredentials() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_credentials;
}

// Neither rebuilds the session nor drops the current token: new values take effect at the next
// Reauthenticate, which passes the stored credentials to the session. A reply without a
// configuration leaves the stored ones as they were.
void KOPCStorageClient::RefreshCredentials(const ProxySettings* proxy, ILogger* logger) {
    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_CREDS, reply, m_apiToken, m_endpoint, proxy, logger, ReplyKind::Credentials);
    ReadCredentials(reply);
}

void KOPCStorageClient::InitClient(const std::string& endpoint, const std::string& apiToken,
                                   const ProxySettings* proxy, ILogger* logger) {
    if (logger) logger->LogFunctionEntrance("KelvaneODBC", kCls, "InitClient");
    // Stored before the requests below, because RefreshCredentials takes endpoint and API token
    // from these members.
    m_endpoint = endpoint;
    m_apiToken = apiToken;
    // A copy, so that the pointer handed to the session doesn't depend on the caller's object.
    if (proxy) m_proxy = *proxy;
    else m_proxy.reset();
    // Dropped before anything can throw: after a failed InitClient, RequireSession reports missing
    // credentials and no session of the former account is used.
    m_session.reset();
    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_CREDS, reply, m_apiToken, m_endpoint, proxy, logger, ReplyKind::Credentials);
    if (!ReadCredentials(reply)) RefreshCredentials(proxy, logger);
    const Credentials c = CurrentCredentials();
    // Not an error here, so a connection can open without storage access; the first registration
    // or read throws through RequireSession.
    if (c.userName.empty() || c.password.empty() || c.host.empty()) return;
    m_session = std::make_unique<OpcObjectStoreSession>(c.userName, c.password, c.host, m_proxy ? &*m_proxy : nullptr);
}

bool KOPCStorageClient::CheckClusterLabel(const std::string& label, const ProxySettings* proxy, ILogger* logger) {
    return Utils::ClusterLabelExists(label, m_apiToken, m_endpoint, proxy, logger);
}

OpcObjectStoreSession& KOPCStorageClient::RequireSession() const {
    if (!m_session) ThrowInvalidResponse("no usable Oracle OPC storage credentials were obtained from the service");
    return *m_session;
}

// Works on a copy of the credentials and takes m_lock again only to store the token, so other
// threads can read the token during the login. m_lock isn't recursive: callers must not hold it.
std::string KOPCStorageClient::Reauthenticate() {
    OpcObjectStoreSession& session = RequireSession();
    const Credentials c = CurrentCredentials();
    std::string token = session.Authenticate(c.host, c.password, c.userName);
    std::lock_guard<std::mutex> lock(m_lock);
    m_authToken = token;
    return token;
}

// Lets one thread log in for all whose token was refused. If two reads both get 401 for token A,
// the first fetches B under m_renewLock; the second then finds B, which differs from its refused
// A, and returns it without another login. m_renewLock is taken before m_lock.
std::string KOPCStorageClient::RenewToken(const std::string& refused) {
    std::lock_guard<std::mutex> renewing(m_renewLock);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_authToken.empty() && m_authToken != refused) return m_authToken;
    }
    return Reauthenticate();
}

std::string KOPCStorageClient::CurrentToken() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_authToken;
}

// The outputs count only when the result is true: a match with an empty container has already
// overwritten them.
bool KOPCStorageClient::ParseLocation(const std::string& location, std::string& container, std::string& prefix) {
    LocationParts parts;
    if (!MatchOpcLocation(location, parts)) return false;
    container = std::move(parts.first);
    prefix = std::move(parts.rest);
    return !container.empty();
}

std::vector<ListedObject> KOPCStorageClient::ParseListingPage(const std::string& text, const std::string& location) {
    const std::string listing = "listing of " + QuoteLocation(location);
    // The page's JSON array decides: an empty array ends the listing, whatever its length in bytes
    // or its transfer encoding.
    rapidjson::Document doc;
    // One bad entry rejects the whole page, so a result can't silently lose rows. A size of 0 is
    // valid here; RegisterResultFiles leaves such objects out.
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsArray()) Fail(listing, "the answer is not a JSON array", nullptr);
    std::vector<ListedObject> objects;
    for (const auto& entry : doc.GetArray()) {
        ListedObject object;
        if (!json::GetString(entry, "name", object.name) || object.name.empty() ||
            !json::GetInt64(entry, "bytes", object.size) || object.size < 0)
            Fail(listing, "an entry without a name or a size", nullptr);
        const std::string tooLong = NameLengthProblem("a name", object.name);
        if (!tooLong.empty()) Fail(listing, tooLong, nullptr);
        objects.push_back(std::move(object));
    }
    return objects;
}

std::string KOPCStorageClient::FileLocation(const std::string& container, const std::string& object) {
    return kScheme + UriEncode(container, false) + "/" + object;
}

bool KOPCStorageClient::ParseFileLocation(const std::string& location, std::string& container, std::string& object) {
    const std::size_t start = std::char_traits<char>::length(kScheme);
    if (location.compare(0, start, kScheme) != 0) return false;
    // The search starts at index 8, past the scheme, whose own slashes would otherwise match.
    const std::size_t slash = location.find('/', start);
    if (slash == std::string::npos) return false;
    container = UriDecode(location.substr(start, slash - start));
    object = location.substr(slash + 1);
    return !container.empty() && !object.empty();
}

void KOPCStorageClient::RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                                            ILogger* logger) {
    if (!locations.IsArray() || (locations.Size() != 1 && locations.Size() != 2))
        ThrowBadLocation(json::ToText(locations).substr(0, 300));
    // The last element is the location: index 0 of one, index 1 of two.
    const rapidjson::Value& element = locations[locations.Size() - 1];
    if (!element.IsString()) ThrowBadLocation(json::ToText(element).substr(0, 300));
    const std::string location(element.GetString(), element.GetStringLength());
    const std::string tooLong = NameLengthProblem("it", location);
    if (!tooLong.empty()) ThrowBadLocation(tooLong);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "Received object storage location: %s", location.c_str());
    std::string container;
    std::string prefix;
    if (!ParseLocation(location, container, prefix)) ThrowBadLocation(QuoteLocation(location));
    // Fetched before the sink is touched, so missing credentials leave its delimiter unchanged.
    OpcObjectStoreSession& session = RequireSession();
    sink.SetDelimiter();

    // Every registration starts with a fresh token.
    std::string token = Reauthenticate();
    ResultFileQueue files;
    std::string marker;
    for (int pages = 1;; ++pages) {
        KCurlResponse page;
        session.ListObjects(container, prefix, marker, token, page);
        // The token can expire between pages. The same marker is asked again, so no entry is
        // skipped or doubled; a second 401 fails at the status check below.
        if (page.status == 401) {
            token = Reauthenticate();
            session.ListObjects(container, prefix, marker, token, page);
        }
        if (page.status != 200) Fail("listing of \"" + location + "\"", page.Describe(), logger);
        if (page.bodyTooLarge) ThrowInvalidResponse(ListingPageTooLarge(location));
        std::vector<ListedObject> entries = ParseListingPage(page.text, location);
        if (entries.empty()) break;
        for (auto& entry : entries) {
            if (logger && logger->IsEnabled(LOG_DEBUG))
                logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "file: %s size: %" PRId64, entry.name.c_str(),
                                 entry.size);
            // Empty objects hold no rows and are not queued, yet they still count for the marker,
            // which is the page's last name whatever its size.
            if (entry.size > 0) files.push_back(ResultFile{FileLocation(container, entry.name), entry.size});
        }
        std::string& last = entries.back().name;
        // Names must grow in byte order from page to page. With marker "a/2", a page ending in
        // "a/2" again would otherwise repeat and queue its files twice.
        if (last <= marker) Fail("listing of \"" + location + "\"", "the listing does not advance", logger);
        // Reached only after a page with entries, so a listing whose empty closing page is number
        // kMaxListingPages still succeeds.
        if (pages == kMaxListingPages) ThrowInvalidResponse(ListingTooLong(location));
        marker = std::move(last);
    }
    // Handed over in one go after the last page: an error on a later page leaves no partial set of
    // files in the sink.
    sink.AddFiles(files);
}

void KOPCStorageClient::ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                                  ILogger* logger) {
    OpcObjectStoreSession& session = RequireSession();
    std::string container;
    std::string object;
    if (!ParseFileLocation(file.location, container, object)) ThrowBadLocation(QuoteLocation(file.location));
    // Normally the token left by the registration; it is empty only if no login has succeeded yet.
    std::string token = CurrentToken();
    if (token.empty()) token = Reauthenticate();
    KCurlResponse answer;
    body.clear();
    // Lends the caller's buffer to the answer so its capacity is reused. The bytes return to body
    // only once the answer is accepted; after a throw, body holds no data of the range.
    answer.text.swap(body);
    session.GetRange(container, object, static_cast<uint64_t>(offset), static_cast<uint64_t>(end), token, answer);
    if (answer.status == 401) {
        // The token expired since the listing: one new one, one more try.
        token = RenewToken(token);
        session.GetRange(container, object, static_cast<uint64_t>(offset), static_cast<uint64_t>(end), token, answer);
    }
    std::string why;
    // The size noted at listing time is part of the check, so an object that changed its length
    // since then is refused and ranges of two versions don't mix.
    if (!RangeAnswerAccepted(answer, offset, end, file.size, why)) {
        Fail("read of \"" + file.location + "\"", why, logger);
    }
    body.swap(answer.text);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "Download", "Getting %zu bytes of chunk with offset %" PRId64 " from file %s",
                         body.size(), offset, file.location.c_str());
}

}  // namespace kelvane
