#include "odbc/Handle.h"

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

bool Handle::LockRegistryShared() {
    GetRegistry().mutex.lock_shared();
    return true;
}

void Handle::UnlockRegistryShared() { GetRegistry().mutex.unlock_shared(); }

}  // namespace ODBC
}  // namespace Simba
