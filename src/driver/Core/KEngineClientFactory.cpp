#include "Core/KEngineClientFactory.h"

#include <atomic>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/HiveInterface.h"
#include "kelvane/PrestoInterface.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

namespace {
void DeleteInterface(kelvane::Interface* client) { delete client; }
}  // namespace

InterfacePtr CreateEngineClient(EngineClientSettings& s) {
    const uint64_t maxCharSize = s.maxCharSize > 0 ? static_cast<uint64_t>(s.maxCharSize) : 0;
    switch (s.dialect) {
    case DIALECT_HIVE:
        return InterfacePtr(new kelvane::HiveInterface(s.endpoint, s.apiToken, s.clusterLabel, maxCharSize,
                                                       std::move(s.proxy), s.log, s.schemaName, s.appendLimit,
                                                       s.useS3, s.bucketRegion, s.virtualHostStyle),
                            &DeleteInterface);
    case DIALECT_SQLCOMMAND:
        // The SQL-command engine takes no cluster label.
        return InterfacePtr(new kelvane::TirnInterface(s.endpoint, s.apiToken, std::string(), maxCharSize,
                                                       std::move(s.proxy), s.log, s.schemaName, s.appendLimit,
                                                       s.useS3, s.bucketRegion, s.virtualHostStyle),
                            &DeleteInterface);
    case DIALECT_SPARK:
        return InterfacePtr(new kelvane::SparkInterface(s.endpoint, s.apiToken, s.clusterLabel, s.appId,
                                                        maxCharSize, std::move(s.proxy), s.log, s.schemaName,
                                                        s.appendLimit, s.useS3, s.bucketRegion, s.virtualHostStyle),
                            &DeleteInterface);
    case DIALECT_PRESTO:
        return InterfacePtr(new kelvane::PrestoInterface(s.endpoint, s.apiToken, s.clusterLabel, maxCharSize,
                                                         std::move(s.proxy), s.log, s.schemaName, s.appendLimit,
                                                         s.catalog, s.useS3, s.bucketRegion, s.virtualHostStyle),
                            &DeleteInterface);
    default: {
        static const std::string* const names[] = {nullptr, &ENGINE_HIVE, &ENGINE_PRESTO, &ENGINE_SPARK,
                                                   &ENGINE_SQLCOMMAND};
        int d = s.dialect >= 0 && s.dialect <= 4 ? s.dialect : 0;
        throw ErrorException(Simba::Support::DIAG_UNABLE_TO_CONNECT, KELVANE_COMPONENT_ID, "KEngineClientUnavailable",
                             {simba_wstring(names[d] ? *names[d] : std::string())});
    }
    }
}

}  // namespace KelvaneODBC

namespace KelvaneODBC {

namespace {
std::atomic<EngineClientBuilder> g_builder{nullptr};
}

EngineClientBuilder SetEngineClientBuilder(EngineClientBuilder builder) { return g_builder.exchange(builder); }

InterfacePtr BuildEngineClient(EngineClientSettings& settings) {
    EngineClientBuilder b = g_builder.load();
    return b ? b(settings) : CreateEngineClient(settings);
}

}  // namespace KelvaneODBC
