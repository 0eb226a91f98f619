// What SQLGetInfo answers: the connection's properties first, then the driver's, then the kit's
// defaults below. Each information type has one value kind, which fixes the width written.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "base/AttributeData.h"

namespace Simba {
namespace DSI {
class DSIConnection;
class DSIDriver;
}  // namespace DSI
namespace ODBC {

enum class InfoKind { String, UInt16, UInt32 };

struct InfoDefault {
    SQLUSMALLINT infoType;
    InfoKind kind;
    const char* text;  // for String
    uint32_t number;   // for UInt16 / UInt32
};

// The default for an information type, or null for an unknown type.
const InfoDefault* FindInfoDefault(SQLUSMALLINT infoType);

// The value the application gets for infoType: connection property, driver property, default.
// Returns false for an unknown information type.
bool ResolveInfo(SQLUSMALLINT infoType, const Simba::DSI::DSIConnection* conn, const Simba::DSI::DSIDriver* driver,
                 InfoKind& kind, AttributeData& value);

}  // namespace ODBC
}  // namespace Simba
