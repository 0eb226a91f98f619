#include "dsi/DSIMetadataSource.h"

#include "dsi/DSIStatementExceptions.h"

namespace Simba {
namespace DSI {

DSIMetadataSource::DSIMetadataSource(const DSIMetadataRestrictions& restrictions) : m_restrictions(restrictions) {}

DSIMetadataSource::~DSIMetadataSource() = default;

bool DSIMetadataSource::GetCustomMetadata(uint16_t, Support::SqlData*, int64_t, int64_t) {
    throw Support::ErrorException(Support::DIAG_DRIVER_NOT_CAPABLE, DSI_COMPONENT_ID, "FuncNotSupported");
}

}  // namespace DSI
}  // namespace Simba
