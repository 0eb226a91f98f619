// The statement handle. Its state, descriptors, execution and fetch grow in this class; the
// connection-side layer only allocates it, frees it and cancels it.
#pragma once

#include <atomic>
#include <memory>

#include "dsi/DSIStatement.h"
#include "odbc/Handle.h"

namespace Simba {
namespace DSI {
class DSIDataEngine;
}
namespace ODBC {

class Connection;

class Statement : public Handle {
public:
    Statement(Connection* conn, std::unique_ptr<Simba::DSI::DSIStatement> dsiStmt);
    ~Statement() override;

    Connection* GetConnection() const { return m_conn; }
    Simba::DSI::DSIStatement* GetDSIStatement() { return m_dsiStmt.get(); }

    // Called by SQLCancel from any thread, without the statement's call lock: must only touch
    // thread-safe state. Returns the code SQLCancel reports.
    SQLRETURN Cancel();
    bool IsCancelRequested() const { return m_cancelRequested.load(std::memory_order_acquire); }
    void ClearCancelRequest() { m_cancelRequested.store(false, std::memory_order_release); }

private:
    Connection* m_conn;
    std::unique_ptr<Simba::DSI::DSIStatement> m_dsiStmt;
    std::atomic<bool> m_cancelRequested{false};
};

}  // namespace ODBC
}  // namespace Simba
