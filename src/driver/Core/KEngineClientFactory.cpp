/*
 * Turns the dialect in the gathered settings into a concrete command client. BuildEngineClient is
 * the entry point: it uses a replacement builder when one is set and otherwise falls through to
 * the switch in CreateEngineClient. The replacement is one process-wide atomic pointer, so setting
 * it affects all connections built afterwards.
 */
#include "Core/KEngineClientFactory.h"

#include <atomic>
#include <string>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/HiveInterface.h"
#include "kelvane/PrestoInterface.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

namespace {
// Deletes where the client classes are included; the header that declares InterfacePtr only
// forward-declares the type.
void DeleteInterface(kelvane::Interface* client) { delete client; }
}  // namespace

InterfacePtr CreateEngineClient(EngineClientSettings& s) {
    switch (s.dialect) {
    case DIALECT_HIVE: return InterfacePtr(new kelvane::HiveInterface(s), &DeleteInterface);
    case DIALECT_SQLCOMMAND: return InterfacePtr(new kelvane::TirnInterface(s), &DeleteInterface);
    case DIALECT_SPARK: return InterfacePtr(new kelvane::SparkInterface(s), &DeleteInterface);
    case DIALECT_PRESTO: return InterfacePtr(new kelvane::PrestoInterface(s), &DeleteInterface);
    default:
        // Only a dialect without a client gets here, so the message names it by its number.
        throw ErrorException(Simba::Support::DIAG_UNABLE_TO_CONNECT, KELVANE_COMPONENT_ID, "KEngineClientUnavailable",
                             {simba_wstring("dialect " + std::to_string(static_cast<int>(s.dialect)))});
    }
}

}  // namespace KelvaneODBC

namespace KelvaneODBC {

namespace {
std::atomic<EngineClientBuilder> g_builder{nullptr};
}

EngineClientBuilder SetEngineClientBuilder(EngineClientBuilder builder) { return g_builder.exchange(builder); }

InterfacePtr BuildEngineClient(EngineClientSettings& settings) {
    // Loaded once, so the null test and the call see the same builder even if another thread swaps
    // it in between.
    EngineClientBuilder b = g_builder.load();
    return b ? b(settings) : CreateEngineClient(settings);
}

}  // namespace KelvaneODBC
