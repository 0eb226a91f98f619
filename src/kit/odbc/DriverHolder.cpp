/*
 * Owns the single driver object and hands it out. g_driver holds ownership under g_mutex, while
 * g_current mirrors its address so that later lookups need no lock.
 */
#include "odbc/DriverHolder.h"

#include "base/ErrorException.h"
#include "base/KitError.h"

#include <atomic>
#include <mutex>

namespace Simba {
namespace ODBC {

namespace {
std::mutex g_mutex;
std::unique_ptr<Simba::DSI::DSIDriver> g_driver;
std::atomic<Simba::DSI::DSIDriver*> g_current{nullptr};
}  // namespace

Simba::DSI::DSIDriver& DriverHolder::Get() {
    if (Simba::DSI::DSIDriver* d = g_current.load(std::memory_order_acquire)) return *d;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Checked again under the lock: another thread may have created the driver since the load
    // above.
    if (!g_driver) {
        void* module = nullptr;
        std::unique_ptr<Simba::DSI::DSIDriver> d(DriverFactory(module));
        // Nothing has been stored yet, so the next call tries the factory again.
        if (!d) ThrowKit(KitError::DriverLoadFailed);
        d->SetModuleHandle(module);
        g_driver = std::move(d);
        // Published last, so a thread that sees the pointer also sees the module handle set.
        g_current.store(g_driver.get(), std::memory_order_release);
    }
    return *g_driver;
}

// Never creates a driver, so logging cannot trigger a load.
Simba::Support::ILogger* DriverHolder::PeekLog() noexcept {
    Simba::DSI::DSIDriver* d = g_current.load(std::memory_order_acquire);
    return d ? d->GetDriverLog() : nullptr;
}

void DriverHolder::Install(std::unique_ptr<Simba::DSI::DSIDriver> driver) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Cleared first, so that Get goes to the mutex and waits during the swap.
    g_current.store(nullptr, std::memory_order_release);
    g_driver = std::move(driver);
    g_current.store(g_driver.get(), std::memory_order_release);
}

}  // namespace ODBC
}  // namespace Simba
