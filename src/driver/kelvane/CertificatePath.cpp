#include "kelvane/CertificatePath.h"

namespace kelvane {

// Read on every request, so a changed setting applies to the next connection's requests.
std::string ReadCertificatePath() {
    // Wired to the driver-wide settings once their reader is available.
    return std::string();
}

}  // namespace kelvane
