// The driver-wide settings of the S3 client: where S3 is ("S3ServiceHost", "S3RegionalHost") and
// the certificate folder ("CertificatePath"). Read afresh for each S3 client.
#pragma once

#include "s3/AWS.h"

namespace kelvane {
S3Settings ReadS3Settings();
}
