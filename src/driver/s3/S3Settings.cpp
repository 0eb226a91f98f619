/*
 * Builds the S3 client's settings from registry values and the certificate path.
 */
#include "s3/S3Settings.h"

#include "common/CertificatePath.h"

#include "common/ReadDriverRegistryValue.h"
#include "common/KConstants.h"

namespace kelvane {

S3Settings ReadS3Settings() {
    S3Settings settings;
    // The member still holds its in-class default when it is passed as the second argument.
    settings.serviceHost = KelvaneODBC::ReadDriverRegistryValue(KelvaneODBC::DRIVER_KEY_S3_SERVICE_HOST, settings.serviceHost).GetAsUTF8();
    settings.regionalHost = KelvaneODBC::ReadDriverRegistryValue(KelvaneODBC::DRIVER_KEY_S3_REGIONAL_HOST, settings.regionalHost).GetAsUTF8();
    settings.certificateFolder = ReadCertificatePath();
    return settings;
}

}  // namespace kelvane
