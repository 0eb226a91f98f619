// The base most engines derive from: a forward-only row set that moves one row at a time.
#pragma once

#include "dsi/IResult.h"

namespace Simba {
namespace DSI {

class DSISimpleResultSet : public IResult {
public:
    ~DSISimpleResultSet() override = default;

    // Forward-only: every Move is MoveToNextRow.
    bool Move(DSIDirection direction, int64_t offset) final;
    void CloseCursor() final;

protected:
    // Advances to the next row; the first call positions on the first row. False at the end.
    virtual bool MoveToNextRow() = 0;
    // The cursor was closed; the object may keep its rows (it is destroyed with the statement's result).
    virtual void DoCloseCursor() = 0;
};

}  // namespace DSI
}  // namespace Simba
