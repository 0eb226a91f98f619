#include "kelvane/KBMCStorageClient.h"

#include <cinttypes>
#include <regex>

#include "base/ErrorException.h"
#include "kelvane/ResultSet.h"
#include "kelvane/Utils.h"
#include "s3/S3Text.h"

#include "common/ReadDriverRegistryValue.h"
#include "common/KConstants.h"
#include "win32/DriverComponent.h"

using Simba::Support::ILogger;
using Simba::Support::LOG_DEBUG;

namespace kelvane {

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "KBMCStorageClient";
const char* const kScheme = "oraclebmc://";

[[noreturn]] void ThrowInvalidResponse(const std::string& text) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "BMCInvalidResponse", {simba_wstring(text)});
}

[[noreturn]] void ThrowBadLocation(const std::string& text) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "BMCResultLocationInvalid",
                         {simba_wstring(text.substr(0, 300))});
}

[[noreturn]] void Fail(const std::string& what, const std::string& why, ILogger* logger) {
    const std::string text = what + ": " + why;
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "VerifyResponse", "BMCInvalidResponse: %s", text.c_str());
    ThrowInvalidResponse(text);
}

void Verify(const KCurlResponse& answer, const std::string& what, ILogger* logger) {
    if (answer.status == 200 || answer.status == 206) return;
    Fail(what, answer.Describe(), logger);
}

std::string ElementText(const rapidjson::Value& element) {
    if (!element.IsString()) ThrowBadLocation(json::ToText(element));
    return std::string(element.GetString(), element.GetStringLength());
}

}  // namespace

KBMCStorageClient::KBMCStorageClient() = default;
KBMCStorageClient::~KBMCStorageClient() = default;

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
    if (config && config->IsObject()) ReadCredentials(*config);
}

void KBMCStorageClient::InitClient(const std::string& endpoint, const std::string& apiToken,
                                   const ProxySettings* proxy, ILogger* logger) {
    if (logger) logger->LogFunctionEntrance("KelvaneODBC", kCls, "InitClient");
    m_endpoint = endpoint;
    m_apiToken = apiToken;
    if (proxy) m_proxy = *proxy;
    else m_proxy.reset();
    m_storage.reset();

    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_CREDS, reply, m_apiToken, m_endpoint, proxy, logger, ReplyKind::Credentials);
    const rapidjson::Value* config = json::Member(reply, "storage_config");
    if (config && config->IsObject()) ReadCredentials(*config);
    else RefreshCredentials(proxy, logger);
    if (m_tenantId.empty() || m_userId.empty() || m_keyFingerprint.empty() || m_privateKey.empty()) return;
    const std::string host =
        KelvaneODBC::ReadDriverRegistryValue(KelvaneODBC::DRIVER_KEY_BMC_STORAGE_HOST, kDefaultHost).GetAsUTF8();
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

bool KBMCStorageClient::ParseLocation(const std::string& location, std::string& bucket, std::string& ns,
                                      std::string& prefix) {
    static const std::regex pattern("^oraclebmc://(.*)@(.*?)(?:/(.+))?$");
    std::smatch m;
    if (!std::regex_match(location, m, pattern)) return false;
    bucket = m[1].str();
    ns = m[2].str();
    prefix = m[3].matched ? m[3].str() : std::string();
    return !bucket.empty() && !ns.empty();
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
    if (!head.Header("Content-Length", lengthText) || !ParseSize(lengthText, size))
        ThrowInvalidResponse("the object \"" + name + "\" has no valid Content-Length");
    return size;
}

void KBMCStorageClient::RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                                            ILogger* logger) {
    if (!locations.IsArray() || (locations.Size() != 1 && locations.Size() != 2))
        ThrowBadLocation(json::ToText(locations));
    const std::string location = ElementText(locations[locations.Size() - 1]);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "Received object storage location: %s", location.c_str());
    std::string bucket;
    std::string ns;
    std::string prefix;
    if (!ParseLocation(location, bucket, ns, prefix)) ThrowBadLocation(location);
    BMCObjectStorage& storage = RequireStorage();

    ResultFileQueue files;
    if (locations.Size() == 1) {
        if (prefix.empty()) ThrowBadLocation(location);
        files.push_back(ResultFile{FileLocation(bucket, ns, prefix), ObjectSize(storage, ns, bucket, prefix)});
        sink.AddFiles(files);
        return;
    }
    sink.SetDelimiter();
    std::string start;
    for (;;) {
        KCurlResponse page;
        storage.ListObjects(ns, bucket, prefix, start, page);
        if (page.status != 200) Verify(page, "listing of \"" + location + "\"", logger);
        rapidjson::Document listing;
        listing.Parse(page.text.c_str(), page.text.size());
        const rapidjson::Value* objects = listing.HasParseError() ? nullptr : json::Member(listing, "objects");
        if (!objects || !objects->IsArray())
            ThrowInvalidResponse("the listing of \"" + location + "\" cannot be read");
        for (const auto& entry : objects->GetArray()) {
            std::string name;
            if (!json::GetString(entry, "name", name) || name.empty())
                ThrowInvalidResponse("the listing of \"" + location + "\" holds an entry without a name");
            // The size the listing gives; a listing without it costs a HEAD of the object.
            int64_t size = 0;
            if (!json::Member(entry, "size")) size = ObjectSize(storage, ns, bucket, name);
            else if (!json::GetInt64(entry, "size", size) || size < 0)
                ThrowInvalidResponse("the listing of \"" + location + "\" gives \"" + name + "\" no valid size");
            if (logger && logger->IsEnabled(LOG_DEBUG))
                logger->LogDebug(kNs, kCls, "ProcessResultsHelper", "file: %s size: %" PRId64, name.c_str(), size);
            files.push_back(ResultFile{FileLocation(bucket, ns, name), size});
        }
        // A page ends with "nextStartWith" while more objects follow.
        std::string next;
        if (!json::GetString(listing, "nextStartWith", next) || next.empty()) break;
        if (next <= start)
            ThrowInvalidResponse("the listing of \"" + location + "\" continues but does not advance");
        start = next;
    }
    sink.AddFiles(files);
}

void KBMCStorageClient::ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                                  ILogger* logger) {
    BMCObjectStorage& storage = RequireStorage();
    std::string bucket;
    std::string ns;
    std::string object;
    if (!ParseFileLocation(file.location, bucket, ns, object)) ThrowBadLocation(file.location);
    KCurlResponse answer;
    body.clear();
    answer.text.swap(body);
    storage.GetObjectRange(ns, bucket, object, static_cast<uint64_t>(offset), static_cast<uint64_t>(end), answer);
    std::string why;
    if (!RangeAnswerAccepted(answer, offset, end, file.size, why)) Fail("read of \"" + file.location + "\"", why, logger);
    body.swap(answer.text);
    if (logger && logger->IsEnabled(LOG_DEBUG))
        logger->LogDebug(kNs, kCls, "Download", "Getting %zu bytes of chunk with offset %" PRId64 " from file %s",
                         body.size(), offset, file.location.c_str());
}

}  // namespace kelvane
