#include "kelvane/interface.h"

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/Utils.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {
const char* const kNs = "kelvane";
}

std::string CommandPath(const std::string& commandId) { return KelvaneODBC::PATH_COMMANDS + "/" + commandId; }

Interface::Interface(const std::string& endpoint, const std::string& apiToken, const std::string& clusterLabel,
                     uint64_t maxCharSize, std::unique_ptr<ProxySettings> proxy, Simba::Support::ILogger* logger,
                     const char* interfaceName, const std::string& schemaName, bool appendLimit, bool useStorage,
                     const std::string& bucketRegion, bool virtualHostStyle)
    : m_logger(logger),
      m_interfaceName(interfaceName),
      m_schemaName(schemaName),
      m_endpoint(endpoint),
      m_apiToken(apiToken),
      m_clusterLabel(clusterLabel),
      m_schemaCache(this),
      m_tableCache(this),
      m_columnCache(this),
      m_bucketRegion(bucketRegion),
      m_proxy(std::move(proxy)),
      m_maxCharSize(maxCharSize),
      m_appendLimit(appendLimit),
      m_useStorage(useStorage),
      m_virtualHostStyle(virtualHostStyle) {
    if (m_logger) m_logger->LogFunctionEntrance(kNs, m_interfaceName, "Interface");
    Utils::GlobalInit();
    // A bad proxy record is a bad connection setting: refuse it before anything is sent.
    Utils::ValidateProxy(m_proxy.get());
    m_http = std::make_unique<HttpTransfer>(m_proxy.get(), m_logger);
    if (m_endpoint.empty() || m_endpoint.back() != '/') m_endpoint += '/';

    try {
        std::string provider = GetStorageProvider();
        m_storageClient = CreateStorageClient(provider, m_bucketRegion, m_virtualHostStyle);
        m_storageClient->InitClient(m_endpoint, m_apiToken, m_proxy.get(), m_logger);
        if (!m_clusterLabel.empty() && !m_storageClient->CheckClusterLabel(m_clusterLabel, m_proxy.get(), m_logger)) {
            if (m_logger && m_logger->IsEnabled(Simba::Support::LOG_ERROR))
                m_logger->LogError(kNs, m_interfaceName, "Interface", "Cluster Label Not Found");
            throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "ClusterLabelNotFound", {simba_wstring(m_clusterLabel)});
        }
    } catch (const TransferError& e) {
        // A service that cannot be reached (refused, unresolvable, TLS refused) means the
        // connection could not be established: SQLSTATE 08001, with libcurl's reason.
        if (e.IsTransport()) throw e.WithState(Simba::Support::DIAG_UNABLE_TO_CONNECT);
        throw;
    }
    m_maxCharSize = maxCharSize;
    SetCommandUrl(KelvaneODBC::PATH_COMMANDS + "?command_type=command_source=ODBC");
    m_catalogRequired = 0;
}

Interface::~Interface() = default;

void Interface::SetCommandUrl(const std::string& url) {
    m_commandsUrl = url;
    if (!m_clusterLabel.empty()) m_commandsUrl += "&label=" + Utils::EscapeUrlComponent(m_clusterLabel);
}

std::string Interface::GetStorageProvider() {
    rapidjson::Document reply;
    Utils::GetAsJson(*m_http, KelvaneODBC::PATH_ABOUT, reply, m_apiToken, m_endpoint);
    std::string provider;
    json::GetString(reply, "provider", provider);
    return provider;
}

}  // namespace kelvane
