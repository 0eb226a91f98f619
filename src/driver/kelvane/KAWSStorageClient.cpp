/*
 * Serves query results that live in S3. InitClient must run first: it stores the endpoint and API
 * token the other requests use and, when the service hands out usable keys, builds the S3 client,
 * without which registering and reading throw. RegisterResultFiles then turns the location sent by
 * the service into file entries with sizes, and ReadRange later downloads byte ranges of those
 * entries. The size recorded at registration is what each range read is checked against. Problems
 * with locations, credentials or object sizes are raised as "AwsError" storage errors.
 */
#include "kelvane/KAWSStorageClient.h"

#include <cinttypes>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/ResultSet.h"
#include "kelvane/StorageLocations.h"
#include "kelvane/Utils.h"
#include "s3/S3Settings.h"
#include "s3/S3Text.h"

#include "win32/DriverComponent.h"

using Simba::Support::ILogger;
using Simba::Support::LOG_DEBUG;

namespace kelvane {

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "KAWSStorageClient";

[[noreturn]] void ThrowAwsError(const std::string& text) { ThrowStorageError("AwsError", text); }

// An "s3://bucket/..." text, or an error naming what was received instead.
std::string S3Location(const rapidjson::Value& element) {
    // The offending JSON is cut to 200 bytes, so a huge answer cannot flood the diagnostic.
    if (!element.IsString()) ThrowAwsError("unrecognised result location " + json::ToText(element).substr(0, 200));
    std::string location(element.GetString(), element.GetStringLength());
    const std::string tooLong = NameLengthProblem("the result location", location);
    if (!tooLong.empty()) ThrowAwsError(tooLong);
    std::string bucket;
    std::string key;
    SplitS3Url(location, bucket, key);
    if (location.compare(0, 5, "s3://") != 0 || bucket.empty())
        ThrowAwsError("unrecognised result location \"" + location.substr(0, 200) + "\"");
    return location;
}

}  // namespace

// Makes no request; the region and addressing style stay fixed and are used each time InitClient
// builds a client.
KAWSStorageClient::KAWSStorageClient(std::string bucketRegion, bool virtualHostStyle)
    : m_bucketRegion(std::move(bucketRegion)), m_virtualHostStyle(virtualHostStyle) {}

KAWSStorageClient::~KAWSStorageClient() = default;

// Uses the stored token, endpoint and proxy rather than parameters, because the S3 client's
// renewal callback can pass only the credentials to fill.
bool KAWSStorageClient::FetchTemporaryCredentials(S3Credentials& creds, ILogger* logger) const {
    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_GET_CREDS, reply, m_apiToken, m_endpoint, m_proxy ? &*m_proxy : nullptr,
                     logger, ReplyKind::Credentials);
    // Filled apart from creds, so an answer lacking one of the three texts leaves the caller's
    // keys as they were instead of mixing old and new parts.
    S3Credentials fresh;
    if (!json::GetString(reply, "storage_access_key", fresh.accessKey) ||
        !json::GetString(reply, "storage_secret_key", fresh.secretKey) ||
        !json::GetString(reply, "session_token", fresh.sessionToken))
        return false;
    creds = std::move(fresh);
    return true;
}

void KAWSStorageClient::RefreshCredentials(const ProxySettings* proxy, ILogger*) {
    // A null proxy keeps the stored one here, whereas InitClient clears it.
    if (proxy) m_proxy = *proxy;
    // The S3 client is the one holder of the keys it signs with; it renews them through
    // FetchTemporaryCredentials.
    if (m_s3) m_s3->RefreshCredentials();
}

void KAWSStorageClient::InitClient(const std::string& endpoint, const std::string& apiToken,
                                   const ProxySettings* proxy, ILogger* logger) {
    if (logger) logger->LogFunctionEntrance("KelvaneODBC", kCls, "InitClient");
    // These members are set before the first request because FetchTemporaryCredentials reads them,
    // both further down and at each later renewal. The logger is kept as a plain pointer, so it
    // has to outlive this object's use of it.
    m_endpoint = endpoint;
    m_apiToken = apiToken;
    m_log = logger;
    if (proxy) m_proxy = *proxy;
    else m_proxy.reset();
    // Dropped before the requests, so if one of them throws, no client with the former keys
    // remains.
    m_s3.reset();

    // The S3 client renews temporary credentials itself, through the same service request.
    AWS::CredentialSource renew = [this](S3Credentials& creds) { return FetchTemporaryCredentials(creds, m_log); };

    rapidjson::Document account;
    Utils::GetAsJson(KelvaneODBC::PATH_ACCOUNT, account, m_apiToken, m_endpoint, proxy, logger, ReplyKind::Credentials);
    // The account's own keys when it has them, else temporary credentials (all three parts given);
    // without either there is no S3 client.
    S3Credentials creds;
    // The order matters: an account with both of its own keys causes no request for temporary
    // ones. If only one key was present, FetchTemporaryCredentials replaces the whole of creds, so
    // no leftover from the first attempt is signed with.
    const bool usable = (json::GetString(account, "storage_access_key", creds.accessKey) &&
                         json::GetString(account, "storage_secret_key", creds.secretKey)) ||
                        (FetchTemporaryCredentials(creds, logger) && !creds.accessKey.empty() &&
                         !creds.secretKey.empty() && !creds.sessionToken.empty());
    // The renew callback holds a pointer to this object, which works because the client is owned
    // here through m_s3.
    if (usable)
        m_s3 = std::make_unique<AWS>(creds, m_bucketRegion, m_virtualHostStyle, logger, m_proxy ? &*m_proxy : nullptr,
                                     ReadS3Settings(), renew);
}

bool KAWSStorageClient::CheckClusterLabel(const std::string& label, const ProxySettings* proxy, ILogger* logger) {
    rapidjson::Document clusters;
    Utils::GetAsJson(KelvaneODBC::PATH_CLUSTERS, clusters, m_apiToken, m_endpoint, proxy, logger);
    // An answer that is not an array counts as "label not found", not as an error.
    if (!clusters.IsArray()) return false;
    for (const auto& entry : clusters.GetArray()) {
        const rapidjson::Value* cluster = json::Member(entry, "cluster");
        const rapidjson::Value* labels = cluster ? json::Member(*cluster, "label") : nullptr;
        // Entries without a label array are skipped, so one odd cluster does not hide a match
        // further on.
        if (!labels || !labels->IsArray()) continue;
        for (const auto& l : labels->GetArray()) {
            if (l.IsString() && std::string(l.GetString(), l.GetStringLength()) == label) return true;
        }
    }
    return false;
}

// Turns the null client that InitClient leaves when it finds no usable keys into an error at first
// use.
AWS& KAWSStorageClient::RequireS3() const {
    if (!m_s3) ThrowAwsError("no usable S3 credentials were obtained from the service");
    return *m_s3;
}

void KAWSStorageClient::RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink, ILogger* logger) {
    if (!locations.IsArray() || (locations.Size() != 1 && locations.Size() != 2))
        ThrowAwsError("unrecognised result location " + json::ToText(locations).substr(0, 200));
    AWS& s3 = RequireS3();
    // The element count alone decides the kind: one element is a single file, two are a folder.
    if (locations.Size() == 1) {
        const std::string location = S3Location(locations[0]);
        if (logger && logger->IsEnabled(LOG_DEBUG))
            logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "Received S3 file: %s", location.c_str());
        std::string bucket;
        std::string key;
        SplitS3Url(location, bucket, key);
        AWS_IO head;
        s3.HeadObject(bucket, key, head);
        std::string lengthText;
        int64_t size = 0;
        // A missing or malformed length is an error, since ReadRange needs the size to notice a
        // changed object.
        if (!head.GetResponseHeader("Content-Length", lengthText) || !ParseSize(lengthText, size))
            ThrowAwsError("the S3 object \"" + location + "\" has no valid Content-Length");
        sink.AddFile(location, size);
        return;
    }
    const std::string location = S3Location(locations[1]);
    // Set only once the location has been accepted, so a malformed one leaves the sink's delimiter
    // alone.
    sink.SetDelimiter();
    if (logger) logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "Received S3 location: %s", location.c_str());
    // Gathered first and handed over in one call, so a listing that throws adds no files to the
    // sink.
    ResultFileQueue files;
    for (auto& f : s3.GetFilesWithPrefix(location)) files.push_back(ResultFile{std::move(f.first), f.second});
    sink.AddFiles(files);
}

void KAWSStorageClient::ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                                  ILogger* logger) {
    AWS& s3 = RequireS3();
    body.clear();
    // Writes straight into the caller's buffer; if this method throws, the content of body must
    // not be used.
    AWS_IO io(&body);
    s3.GetObjectFromUrl(file.location, io, offset, end);
    // The object must be the size it was listed with: a shorter one would lose rows at its end, a
    // longer one would cut its last row.
    const std::string changed = SizeChangeProblem(io.RangeTotal(), file.size);
    if (!changed.empty()) ThrowAwsError("the S3 object \"" + file.location + "\" " + changed);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "Download", "Getting %zu bytes of chunk with offset %" PRId64 " from file %s",
                         body.size(), offset, file.location.c_str());
}

}  // namespace kelvane
