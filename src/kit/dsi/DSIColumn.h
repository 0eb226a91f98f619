// One result column: its SQL type metadata joined with its descriptive metadata.
#pragma once

#include <memory>

#include "dsi/DSIColumnMetadata.h"

namespace Simba {
namespace Support {
class SqlTypeMetadata;
}  // namespace Support

namespace DSI {

// What the kit asks of a result column (SQLDescribeCol, SQLColAttribute and the IRD).
class IColumn {
public:
    virtual ~IColumn() = default;
    virtual Support::SqlTypeMetadata* GetMetadata() = 0;
    virtual const DSIColumnMetadata& GetColumnMetadata() const = 0;
};

// The kit's column: owns both halves.
class DSIColumn : public IColumn {
public:
    DSIColumn(std::unique_ptr<Support::SqlTypeMetadata> typeMetadata,
              std::unique_ptr<DSIColumnMetadata> columnMetadata);
    ~DSIColumn() override;

    Support::SqlTypeMetadata* GetMetadata() override { return m_typeMetadata.get(); }
    const DSIColumnMetadata& GetColumnMetadata() const override { return *m_columnMetadata; }
    DSIColumnMetadata& GetColumnMetadata() { return *m_columnMetadata; }

private:
    std::unique_ptr<Support::SqlTypeMetadata> m_typeMetadata;
    std::unique_ptr<DSIColumnMetadata> m_columnMetadata;
};

}  // namespace DSI
}  // namespace Simba
