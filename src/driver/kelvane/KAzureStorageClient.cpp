#include "kelvane/KAzureStorageClient.h"

#include <cctype>
#include <cinttypes>
#include <set>

#include "common/KConstants.h"
#include "common/MessageText.h"
#include "common/ReadDriverRegistryValue.h"
#include "base/ErrorException.h"
#include "kelvane/ResultSet.h"
#include "kelvane/Utils.h"

#include "win32/DriverComponent.h"

using Simba::Support::ILogger;
using Simba::Support::LOG_DEBUG;

namespace kelvane {

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "KAzureStorageClient";
const char* const kDefaultDomain = "core.windows.net";
const char* const kScheme = "wasb://";

[[noreturn]] void ThrowAzureError(const std::string& text) { ThrowStorageError("AzureError", text); }

// Compares without regard to ASCII case, so "MyStore" equals "mystore". The casts to unsigned char
// are needed because std::tolower is undefined for negative values, which bytes above 127 can be
// where char is signed.
bool SameAccount(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string ReadAzureStorageDomain() {
    return KelvaneODBC::ReadDriverRegistryValue(KelvaneODBC::DRIVER_KEY_AZURE_STORAGE_DOMAIN, kDefaultDomain).GetAsUTF8();
}

KAzureStorageClient::KAzureStorageClient(std::string storageDomain) : m_storageDomain(std::move(storageDomain)) {}

KAzureStorageClient::~KAzureStorageClient() = default;

// Joins the parts with ";": account "acct" in the default domain gives
// "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=<key>;EndpointSuffix=core.windows.net".
std::string KAzureStorageClient::MakeConnectionString(const std::string& accountName, const std::string& accessKey,
                                                      const std::string& storageDomain) {
    return "DefaultEndpointsProtocol=https;AccountName=" + accountName + ";" + "AccountKey=" + accessKey + ";" +
           "EndpointSuffix=" + storageDomain;
}

// Has three outcomes: true with both texts read; false with present false when there is no
// configuration; false with present true when it is incomplete. After false, name and key may be
// half filled and must not be used.
bool KAzureStorageClient::ReadStorageConfig(const ProxySettings* proxy, ILogger* logger, std::string& name,
                                            std::string& key, bool& present) {
    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_CREDS, reply, m_apiToken, m_endpoint, proxy, logger,
                     ReplyKind::Credentials);
    const rapidjson::Value* config = json::Member(reply, "storage_config");
    // A JSON null counts as absent, the same as a missing member.
    present = config && !config->IsNull();
    if (!present) return false;
    return json::GetString(*config, "account_name", name) && json::GetString(*config, "access_key", key);
}

void KAzureStorageClient::InitClient(const std::string& endpoint, const std::string& apiToken,
                                     const ProxySettings* proxy, ILogger* logger) {
    if (logger) logger->LogFunctionEntrance("KelvaneODBC", kCls, "InitClient");
    m_apiToken = apiToken;
    m_endpoint = endpoint;
    // Dropped first, so a failure below leaves no client built from earlier credentials.
    m_blobClient.reset();
    std::string name;
    std::string key;
    bool present = false;
    if (ReadStorageConfig(proxy, logger, name, key, present)) {
        m_accountName = name;
        m_accessKey = key;
        // Both parsing the connection string and building the client are covered, so either
        // failure becomes a connection diagnostic instead of an Azure exception.
        try {
            azure::CloudStorageAccount account = azure::CloudStorageAccount::Parse(
                MakeConnectionString(m_accountName, m_accessKey, m_storageDomain));
            m_blobClient = std::make_unique<azure::CloudBlobClient>(std::move(account), proxy, logger);
        } catch (const azure::StorageException& e) {
            // The text names what is wrong, never the key or the connection string.
            if (logger) logger->LogError(kNs, kCls, "InitClient", "Azure Storage Exception: %s", e.what());
            throw ErrorException(Simba::Support::DIAG_UNABLE_TO_CONNECT, KELVANE_COMPONENT_ID, "AzureClientError",
                                 {simba_wstring(EscapeControlBytes(e.what()))});
        }
    } else if (present) {
        // Only an incomplete configuration fails here. An absent one passes without an error and
        // leaves the blob client null, which RequireClient reports at first use.
        if (logger) logger->LogError(kNs, kCls, "InitClient", "storage_config lacks account_name or access_key");
        throw ErrorException(Simba::Support::DIAG_UNABLE_TO_CONNECT, KELVANE_COMPONENT_ID, "AzureClientError",
                             {simba_wstring("the service's storage configuration has no account_name or access_key")});
    }
    // Reads the configuration a second time; this can change the stored name and key, but not the
    // client already built from the first answer.
    RefreshCredentials(proxy, logger);
}

void KAzureStorageClient::RefreshCredentials(const ProxySettings* proxy, ILogger* logger) {
    std::string name;
    std::string key;
    bool present = false;
    // An absent or incomplete answer keeps the name and key held so far.
    if (!ReadStorageConfig(proxy, logger, name, key, present)) return;
    m_accountName = name;
    m_accessKey = key;
}

bool KAzureStorageClient::CheckClusterLabel(const std::string& label, const ProxySettings* proxy, ILogger* logger) {
    return Utils::ClusterLabelExists(label, m_apiToken, m_endpoint, proxy, logger);
}

azure::CloudBlobClient& KAzureStorageClient::RequireClient() const {
    if (!m_blobClient) ThrowAzureError("no usable Azure storage credentials were obtained from the service");
    return *m_blobClient;
}

void KAzureStorageClient::SplitLocation(const rapidjson::Value& element, std::string& container,
                                        std::string& path) const {
    if (!element.IsString()) ThrowAzureError("unrecognised result location " + json::ToText(element).substr(0, 200));
    const std::string location(element.GetString(), element.GetStringLength());
    const std::string tooLong = NameLengthProblem("the result location", location);
    if (!tooLong.empty()) ThrowAzureError(tooLong);
    LocationParts parts;
    // The form is checked before the account, so text that is no location at all gets its own
    // message.
    if (!MatchLocation(location, parts))
        ThrowAzureError("unrecognised result location " + QuoteLocation(location));
    // Compared with the account the client was built for, not with m_accountName, which a refresh
    // may have changed since. Requests go to the client's account, so a location naming another
    // one would be looked up in the wrong place.
    if (m_blobClient && !SameAccount(parts.second, m_blobClient->Account().Name()))
        ThrowAzureError("the result location \"" + location.substr(0, 200) + "\" names the storage account \"" +
                        parts.second.substr(0, 200) + "\", not the account of the service's credentials");
    container = std::move(parts.first);
    path = std::move(parts.rest);
}

bool KAzureStorageClient::MatchLocation(const std::string& location, LocationParts& parts) const {
    return MatchAzureLocation(location, m_storageDomain, parts);
}

std::string KAzureStorageClient::MakeLocation(const std::string& container, const std::string& blob) const {
    return kScheme + container + "@" + m_blobClient->Account().Name() + ".blob." + m_storageDomain + "/" + blob;
}

bool KAzureStorageClient::ParseFileLocation(const std::string& location, std::string& container,
                                            std::string& blob) const {
    const std::size_t start = std::char_traits<char>::length(kScheme);
    if (location.compare(0, start, kScheme) != 0) return false;
    // The container, from a matched location, holds no "@".
    const std::size_t at = location.find('@', start);
    if (at == std::string::npos) return false;
    // Includes the "@" and the closing "/", so the whole host is matched in one comparison and the
    // blob name may itself hold "@" or "/". The match is exact, which works because MakeLocation
    // writes the name in the same spelling.
    const std::string host = "@" + m_blobClient->Account().Name() + ".blob." + m_storageDomain + "/";
    if (location.compare(at, host.size(), host) != 0) return false;
    container = location.substr(start, at - start);
    blob = location.substr(at + host.size());
    return !container.empty() && !blob.empty();
}

void KAzureStorageClient::RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink, ILogger* logger) {
    if (!locations.IsArray() || (locations.Size() != 1 && locations.Size() != 2))
        ThrowAzureError("unrecognised result location " + json::ToText(locations).substr(0, 200));
    // Required before the location is looked at: the account check in SplitLocation is skipped
    // without a client, and MakeLocation dereferences it.
    azure::CloudBlobClient& client = RequireClient();
    const bool folder = locations.Size() == 2;
    if (folder) sink.SetDelimiter();
    const rapidjson::Value& element = locations[folder ? 1 : 0];
    // The string test is needed because this runs before SplitLocation has rejected elements of
    // other types.
    if (logger && logger->IsEnabled(LOG_DEBUG) && element.IsString())
        logger->LogDebug(kNs, kCls, folder ? "ProcessResults" : "ProcessResultsHelper",
                         "Received Container location: %s", element.GetString());
    std::string containerName;
    std::string path;
    SplitLocation(element, containerName, path);
    try {
        azure::CloudBlobContainer container = client.GetContainerReference(containerName);
        if (!folder) {
            // Only a single file must name a blob; for a folder, an empty path lists with an empty
            // prefix.
            if (path.empty()) ThrowAzureError("the result location \"" + std::string(element.GetString()).substr(0, 200) +
                                              "\" names no blob");
            azure::CloudBlob blob = container.GetBlobReference(path);
            // Has to come before the size is read, as it is the request that fills in the
            // properties.
            blob.DownloadAttributes();
            // An empty blob is left out, so the command may end up with no files at all.
            if (blob.Properties().size > 0) sink.AddFile(MakeLocation(containerName, path), blob.Properties().size);
            return;
        }
        azure::ContinuationToken token;
        std::set<std::string> markers;
        int pages = 0;
        // The empty token asks for the first page. Blobs reach the sink page by page, so an error
        // on a later page leaves the earlier ones registered.
        do {
            // Counted before the request: exactly kMaxListingPages pages may be fetched, and
            // needing one more is an error.
            if (++pages > kMaxListingPages) ThrowAzureError(ListingTooLong(std::string(element.GetString())));
            azure::ListBlobsSegment segment = container.ListBlobsSegmented(path, token);
            // The listing gives each blob's size: no request per blob. Every range read checks it.
            for (const auto& item : segment.results) sink.AddFile(MakeLocation(containerName, item.name), item.size);
            // A marker handed out twice would make the listing go round forever.
            if (!segment.continuationToken.Empty() && !markers.insert(segment.continuationToken.nextMarker).second)
                ThrowAzureError("the blob listing of \"" + containerName + "/" + path + "\" does not advance");
            token = segment.continuationToken;
        } while (!token.Empty());
    } catch (const azure::StorageException& e) {
        ThrowAzureError(e.what());
    }
}

void KAzureStorageClient::ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                                    ILogger* logger) {
    azure::CloudBlobClient& client = RequireClient();
    std::string containerName;
    std::string blobName;
    if (!ParseFileLocation(file.location, containerName, blobName))
        ThrowAzureError("unrecognised result file " + QuoteLocation(file.location));
    body.clear();
    try {
        azure::CloudBlob blob = client.GetContainerReference(containerName).GetBlockBlobReference(blobName);
        // The end offset is inclusive, hence the + 1: offset 0 with end 1048575 asks for 1048576
        // bytes. The value returned is the blob's full size, not the number of bytes read.
        int64_t size = blob.DownloadRangeToStream(body, offset, end - offset + 1);
        if (size < 0) {
            // The answer does not say how long the blob is now: ask.
            blob.DownloadAttributes();
            size = blob.Properties().size;
        }
        // A blob rewritten since it was registered would mix rows of two versions.
        const std::string changed = SizeChangeProblem(size, file.size);
        // Detected only after the download, so body may already be filled when this throws and
        // must then be discarded.
        if (!changed.empty()) ThrowAzureError("the blob \"" + blobName + "\" " + changed);
    } catch (const azure::StorageException& e) {
        ThrowAzureError(e.what());
    }
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "Download", "Getting %zu bytes of chunk with offset %" PRId64 " from file %s",
                         body.size(), offset, file.location.c_str());
}

}  // namespace kelvane
