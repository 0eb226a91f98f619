#include "s3/S3Settings.h"

#include "kelvane/CertificatePath.h"

#include "common/ReadDriverRegistryValue.h"

namespace kelvane {

S3Settings ReadS3Settings() {
    S3Settings settings;
    settings.serviceHost = KelvaneODBC::ReadDriverRegistryValue("S3ServiceHost", settings.serviceHost).GetAsUTF8();
    settings.regionalHost = KelvaneODBC::ReadDriverRegistryValue("S3RegionalHost", settings.regionalHost).GetAsUTF8();
    settings.certificateFolder = ReadCertificatePath();
    return settings;
}

}  // namespace kelvane
