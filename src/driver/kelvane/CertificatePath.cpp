#include "kelvane/CertificatePath.h"

#include "common/ReadDriverRegistryValue.h"

namespace kelvane {

// Read on every request, so a changed setting applies to the next connection's requests.
// No default folder: when the setting is absent the system's CA store is used.
std::string ReadCertificatePath() {
    return KelvaneODBC::ReadDriverRegistryValue("CertificatePath", "").GetAsUTF8();
}

}  // namespace kelvane
