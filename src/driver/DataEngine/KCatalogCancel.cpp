#include "DataEngine/KCatalogCancel.h"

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
