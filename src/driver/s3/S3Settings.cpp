#include "s3/S3Settings.h"

#include "kelvane/CertificatePath.h"

namespace kelvane {

S3Settings ReadS3Settings() {
    S3Settings settings;
    settings.certificateFolder = ReadCertificatePath();
    return settings;
}

}  // namespace kelvane
