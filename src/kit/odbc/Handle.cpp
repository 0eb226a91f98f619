#include "odbc/Handle.h"

#include <algorithm>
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
    // Changes whenever handles are retired (or a retirement is tried): a lookup remembered by a
    // thread holds while the generation it saw is still current.
    std::atomic<uint64_t> generation{1};
    // Every thread's slot: the handle its current call uses through the fast path, or null.
    std::mutex slotsMutex;
    std::vector<std::atomic<const void*>*> slots;
};

Registry& GetRegistry() {
    static Registry* r = new Registry();
    return *r;
}

// The fast path of a fetch loop: a thread that calls on the same handle again finds it without
// the registry's lock. It announces the handle in its slot, then checks that no retirement came
// since it looked the handle up; a retirement first changes the generation, then waits for the
// slots (and pins) naming its handles to clear. Either the caller sees the new generation and
// takes the locked path, or the retirement sees the slot and waits.
// Plain data, so that reading it on every call costs no initialisation check.
struct ThreadCache {
    std::atomic<const void*>* slot = nullptr;
    const void* handle = nullptr;
    HandleKind kind = HandleKind::Env;
    uint64_t generation = 0;
};
thread_local ThreadCache t_cache;

// Gives the thread's slot back when the thread ends.
struct SlotOwner {
    std::atomic<const void*>* slot = nullptr;
    ~SlotOwner() {
        if (!slot) return;
        Registry& r = GetRegistry();
        std::lock_guard<std::mutex> lock(r.slotsMutex);
        r.slots.erase(std::find(r.slots.begin(), r.slots.end(), slot));
        t_cache.slot = nullptr;
        delete slot;
    }
};
thread_local SlotOwner t_slotOwner;

std::atomic<const void*>* ThreadSlot() {
    if (!t_cache.slot) {
        auto* s = new std::atomic<const void*>(nullptr);
        Registry& r = GetRegistry();
        {
            std::lock_guard<std::mutex> lock(r.slotsMutex);
            r.slots.push_back(s);
        }
        t_slotOwner.slot = s;
        t_cache.slot = s;
    }
    return t_cache.slot;
}

// Whether a call is in progress on any of the handles: pinned, or in a thread's slot.
bool AnyInUse(const std::vector<Handle*>& handles) {
    for (Handle* h : handles) {
        if (h && h->Pins() > 0) return true;
    }
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.slotsMutex);
    for (const auto* slot : r.slots) {
        const void* used = slot->load(std::memory_order_seq_cst);
        if (used && std::find(handles.begin(), handles.end(), used) != handles.end()) return true;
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
    if (found) found->m_pins.fetch_add(1, std::memory_order_seq_cst);
    return found;
}

Handle* Handle::Acquire(SQLHANDLE h, HandleKind kind, std::atomic<const void*>*& fastSlot) {
    fastSlot = nullptr;
    if (!h) return nullptr;
    Registry& r = GetRegistry();
    ThreadCache& t = t_cache;
    if (t.handle == h && t.kind == kind && t.slot && t.slot->load(std::memory_order_relaxed) == nullptr) {
        t.slot->store(h, std::memory_order_seq_cst);
        if (r.generation.load(std::memory_order_seq_cst) == t.generation) {
            fastSlot = t.slot;
            return static_cast<Handle*>(h);
        }
        t.slot->store(nullptr, std::memory_order_release);
    }
    uint64_t generation;
    Handle* found;
    {
        std::shared_lock<std::shared_mutex> lock(r.mutex);
        found = LookupUnlocked(h, kind);
        if (!found) return nullptr;
        found->m_pins.fetch_add(1, std::memory_order_seq_cst);
        generation = r.generation.load(std::memory_order_seq_cst);
    }
    ThreadSlot();
    t.handle = h;
    t.kind = kind;
    t.generation = generation;
    return found;
}

void Handle::Release(Handle* h, std::atomic<const void*>* fastSlot) {
    if (fastSlot) {
        fastSlot->store(nullptr, std::memory_order_release);
    } else {
        h->Unpin();
    }
}

bool Handle::Retire(const std::vector<Handle*>& handles) {
    Registry& r = GetRegistry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.generation.fetch_add(1, std::memory_order_seq_cst);
    bool firstWasLive = false;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] && r.live.erase(handles[i]) > 0 && i == 0) firstWasLive = true;
    }
    return firstWasLive;
}

bool Handle::InUse(const std::vector<Handle*>& handles) { return AnyInUse(handles); }

void Handle::WaitUnpinned(const std::vector<Handle*>& handles, const std::function<void()>& whileInUse) {
    // Nothing can take up a retired handle, so the wait ends when the calls that had it end.
    auto next = std::chrono::steady_clock::now();
    while (AnyInUse(handles)) {
        if (whileInUse && std::chrono::steady_clock::now() >= next) {
            whileInUse();
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Handle::RetireIfIdle(const std::vector<Handle*>& handles) {
    Registry& r = GetRegistry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    // New calls find the handles only through the lock (held here) or the fast path, which the
    // new generation closes; calls in progress are pinned or in a slot.
    r.generation.fetch_add(1, std::memory_order_seq_cst);
    // A retired handle is not looked into: the call freeing it may have destroyed it already. A live
    // one cannot be destroyed while the lock is held (it would have to be retired first).
    for (Handle* h : handles) {
        if (h && r.live.count(h) == 0) return false;
    }
    if (AnyInUse(handles)) return false;
    for (Handle* h : handles) {
        if (h) r.live.erase(h);
    }
    return true;
}

}  // namespace ODBC
}  // namespace Simba
