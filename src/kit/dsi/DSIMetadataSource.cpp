/*
 * Base-class defaults for catalog row sources: the constructor keeps its own copy of the
 * restrictions for subclasses, and custom columns are refused by throwing.
 */
#include "dsi/DSIMetadataSource.h"

#include "base/KitError.h"
#include "dsi/DSIStatementExceptions.h"

namespace Simba {
namespace DSI {

DSIMetadataSource::DSIMetadataSource(const DSIMetadataRestrictions& restrictions) : m_restrictions(restrictions) {}

DSIMetadataSource::~DSIMetadataSource() = default;

bool DSIMetadataSource::GetCustomMetadata(uint16_t, Support::SqlData*, int64_t, int64_t) {
    ThrowKit(KitError::FuncNotSupported, {"GetCustomMetadata"});
}

}  // namespace DSI
}  // namespace Simba
