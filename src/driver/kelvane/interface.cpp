/*
 * Brings up the service client of one connection, and fails as a whole if any step fails. The
 * constructor checks the proxy, creates the transfer and asks the service for its storage
 * provider, which decides the storage client that is built. That client confirms the cluster
 * label, and only then is the commands URL composed. Each step reads members the earlier ones
 * filled, so their order matters.
 */
#include "kelvane/interface.h"

#include "kelvane/EngineClientSettings.h"

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/Utils.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {
const char* const kNs = "kelvane";
}

std::string CommandPath(const std::string& commandId) { return KelvaneODBC::PATH_COMMANDS + "/" + commandId; }

namespace {
// Zero and negative settings both become 0; cast directly, a negative number would wrap to a huge
// unsigned limit.
uint64_t MaxCharSizeOf(const KelvaneODBC::EngineClientSettings& s) {
    return s.maxCharSize > 0 ? static_cast<uint64_t>(s.maxCharSize) : 0;
}
}  // namespace

// The logger and interfaceName are kept as pointers, so both must outlive this object.
Interface::Interface(const KelvaneODBC::EngineClientSettings& s, const char* interfaceName)
    : m_logger(s.log),
      m_interfaceName(interfaceName),
      m_schemaName(s.schemaName),
      m_endpoint(s.endpoint),
      m_apiToken(s.apiToken),
      m_clusterLabel(s.clusterLabel),
      m_schemaCache(this),
      m_tableCache(this),
      m_columnCache(this),
      m_bucketRegion(s.bucketRegion),
      m_proxy(s.proxy ? std::make_unique<ProxySettings>(*s.proxy) : nullptr),
      m_maxCharSize(MaxCharSizeOf(s)),
      m_appendLimit(s.appendLimit),
      m_useStorage(s.useS3),
      m_virtualHostStyle(s.virtualHostStyle) {
    if (m_logger) m_logger->LogFunctionEntrance(kNs, m_interfaceName, "Interface");
    // A bad proxy record is a bad connection setting: refuse it before anything is sent.
    Utils::ValidateProxy(m_proxy.get());
    m_http = std::make_unique<HttpTransfer>(m_proxy.get(), m_logger);
    // Request paths carry no leading slash, so the endpoint has to supply it. The empty test comes
    // first because back() on an empty string is undefined.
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
        // Failures other than transport ones, such as an HTTP error status, keep their own type
        // and state.
        throw;
    }
    SetCommandUrl(KelvaneODBC::PATH_COMMANDS + "?command_type=command_source=ODBC");
    m_catalogRequired = 0;
}

Interface::~Interface() = default;

// The label is joined with "&", so url must already contain a "?". A label "etl prod" adds
// "&label=etl%20prod".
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
