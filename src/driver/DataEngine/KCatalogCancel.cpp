#include "DataEngine/KCatalogCancel.h"

#include <optional>

#include "base/ErrorException.h"
#include "common/HttpTransfer.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

void KCatalogCancel::Run(const std::function<void()>& body) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A new outermost call starts uncancelled.
        if (m_depth++ == 0) m_flag.store(false, std::memory_order_release);
    }
    struct Leave {
        KCatalogCancel& self;
        ~Leave() {
            std::lock_guard<std::mutex> lock(self.m_mutex);
            --self.m_depth;
        }
    } leave{*this};
    kelvane::CancelScope scope(&m_flag);
    // An outermost call (one without a deadline in force) gets the query timeout from its start.
    std::optional<kelvane::QueryDeadlineScope> deadline;
    const uint64_t timeout = m_timeoutSec.load();
    if (timeout > 0 && kelvane::QueryDeadlineScope::Current().seconds == 0)
        deadline.emplace(kelvane::QueryDeadlineScope::FromNow(timeout));
    try {
        body();
    } catch (...) {
        if (!m_flag.load(std::memory_order_acquire)) throw;
        // Cancelled: whatever the aborted request left behind (a transport error, a cut reply) is
        // reported as the cancel.
        try {
            throw;
        } catch (const ErrorException& e) {
            if (e.GetStateCode() == Simba::Support::DIAG_OPERATION_CANCELED) throw;
        } catch (...) {
        }
        throw ErrorException(Simba::Support::DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KRequestCancelled");
    }
}

void KCatalogCancel::Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depth > 0) m_flag.store(true, std::memory_order_release);
}

}  // namespace KelvaneODBC
