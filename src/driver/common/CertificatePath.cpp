#include "common/CertificatePath.h"

#include "common/ReadDriverRegistryValue.h"
#include "common/KConstants.h"

namespace kelvane {

// Read on every request, so a changed setting applies to the next connection's requests.
// No default folder: when the setting is absent the system's CA store is used.
std::string ReadCertificatePath() {
    return KelvaneODBC::ReadDriverRegistryValue(KelvaneODBC::DRIVER_KEY_CERTIFICATE_PATH, "").GetAsUTF8();
}

}  // namespace kelvane
