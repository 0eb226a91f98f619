#include "odbc/Handle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <shared_mutex>
#include <unordered_map>

namespace Simba {
namespace ODBC {

namespace {
// Live handles and their kinds. Never destroyed, so a late call during process exit still finds
// a valid (possibly empty) registry.
struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<const void*, HandleKind> live;
};

Registry& GetRegistry() {
    static Registry* r = new Registry();
    return *r;
}

bool AnyPinned(const std::vector<Handle*>& handles) {
    for (Handle* h : handles) {
        if (h && h->Pins() > 0) return true;
    }
    return false;
}
}  // namespace

Handle::Handle(HandleKind kind) : m_kind(kind) {}
Handle::~Handle() = default;

void Handle::Register(Handle* h) {
    Registry& r = GetRegistry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.live[h] = h->m_kind;
}

void Handle::Unregister(Handle* h) {
    Registry& r = GetRegistry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.live.erase(h);
}

Handle* Handle::LookupUnlocked(SQLHANDLE h, HandleKind kind) {
    if (!h) return nullptr;
    Registry& r = GetRegistry();
    auto it = r.live.find(h);
    if (it == r.live.end() || it->second != kind) return nullptr;
    return static_cast<Handle*>(h);
}

Handle* Handle::Lookup(SQLHANDLE h, HandleKind kind) {
    if (!h) return nullptr;
    Registry& r = GetRegistry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    return LookupUnlocked(h, kind);
}

Handle* Handle::Pin(SQLHANDLE h, HandleKind kind) {
    if (!h) return nullptr;
    Registry& r = GetRegistry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    Handle* found = LookupUnlocked(h, kind);
    if (found) found->m_pins.fetch_add(1, std::memory_order_acq_rel);
    return found;
}

bool Handle::Retire(const std::vector<Handle*>& handles) {
    Registry& r = GetRegistry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    bool firstWasLive = false;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] && r.live.erase(handles[i]) > 0 && i == 0) firstWasLive = true;
    }
    return firstWasLive;
}

void Handle::WaitUnpinned(const std::vector<Handle*>& handles) {
    // Nothing can pin a retired handle, so the wait ends when the calls that pinned it before end.
    while (AnyPinned(handles)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool Handle::RetireIfIdle(const std::vector<Handle*>& handles) {
    Registry& r = GetRegistry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    // Pins are only taken under the shared lock: while this lock is held none can be added.
    if (AnyPinned(handles)) return false;
    for (Handle* h : handles) {
        if (h) r.live.erase(h);
    }
    return true;
}

}  // namespace ODBC
}  // namespace Simba
