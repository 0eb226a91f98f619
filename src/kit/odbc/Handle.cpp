#include "odbc/Handle.h"

#include <atomic>
#include <cstdint>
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
    // Changes whenever a handle stops being live: a lookup remembered by a thread holds while the
    // generation it saw is still current.
    std::atomic<uint64_t> generation{1};
};

// The last handle this thread found live, so the calls of a fetch loop on one statement take no
// lock and no hash lookup.
struct LastLookup {
    const void* handle = nullptr;
    HandleKind kind = HandleKind::Env;
    uint64_t generation = 0;
};
thread_local LastLookup t_last;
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
    r.generation.fetch_add(1, std::memory_order_acq_rel);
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
    const uint64_t generation = r.generation.load(std::memory_order_acquire);
    if (t_last.handle == h && t_last.kind == kind && t_last.generation == generation) {
        return static_cast<Handle*>(h);
    }
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    Handle* found = LookupUnlocked(h, kind);
    if (found) t_last = LastLookup{h, kind, r.generation.load(std::memory_order_relaxed)};
    return found;
}

bool Handle::LockRegistryShared() {
    GetRegistry().mutex.lock_shared();
    return true;
}

void Handle::UnlockRegistryShared() { GetRegistry().mutex.unlock_shared(); }

}  // namespace ODBC
}  // namespace Simba
