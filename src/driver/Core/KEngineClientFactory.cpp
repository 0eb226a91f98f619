#include "Core/KEngineClientFactory.h"

#include "core/ErrorException.h"

namespace KelvaneODBC {

InterfacePtr CreateEngineClient(EngineClientSettings& settings) {
    // The service command clients are not part of this build yet.
    static const char* const names[] = {"", "Hive", "Presto", "Spark", "SQLCommand"};
    int d = settings.dialect >= 0 && settings.dialect <= 4 ? settings.dialect : 0;
    throw ErrorException(Simba::Support::DIAG_UNABLE_TO_CONNECT, 101, "KEngineClientUnavailable",
                         {simba_wstring(names[d])});
}

}  // namespace KelvaneODBC
