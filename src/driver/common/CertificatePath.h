// The driver-wide "CertificatePath" value: the folder holding "cacert.pem". Empty when not set.
#pragma once

#include <string>

namespace kelvane {
std::string ReadCertificatePath();
}
