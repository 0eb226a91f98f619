/*
 * Joins a column's type metadata with its descriptive record and owns both.
 */
#include "dsi/DSIColumn.h"

#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace DSI {

DSIColumn::DSIColumn(std::unique_ptr<Support::SqlTypeMetadata> typeMetadata,
                     std::unique_ptr<DSIColumnMetadata> columnMetadata)
    : m_typeMetadata(std::move(typeMetadata)), m_columnMetadata(std::move(columnMetadata)) {
    // GetColumnMetadata dereferences this pointer, so a null argument becomes a default record.
    if (!m_columnMetadata) m_columnMetadata = std::make_unique<DSIColumnMetadata>();
}

DSIColumn::~DSIColumn() = default;

}  // namespace DSI
}  // namespace Simba
