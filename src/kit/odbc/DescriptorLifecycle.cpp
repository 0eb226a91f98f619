#include "odbc/DescriptorLifecycle.h"

#include <memory>
#include <mutex>

#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/Descriptor.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace Simba {
namespace ODBC {

namespace {
// Application descriptors by connection, so that SQLDisconnect can free them.
std::mutex g_descMutex;
std::map<Connection*, std::vector<Descriptor*>>& DescriptorsByConnection() {
    static auto* m = new std::map<Connection*, std::vector<Descriptor*>>();
    return *m;
}
void Forget(Descriptor* d) {
    std::lock_guard<std::mutex> lock(g_descMutex);
    auto& list = DescriptorsByConnection()[d->GetConnection()];
    list.erase(std::remove(list.begin(), list.end(), d), list.end());
}
}  // namespace

Descriptor* CreateDescriptorHandle(Connection& conn) {
    std::unique_ptr<Descriptor> d(new Descriptor(&conn));
    {
        std::lock_guard<std::mutex> lock(g_descMutex);
        DescriptorsByConnection()[&conn].push_back(d.get());
    }
    Handle::Register(d.get());
    return d.release();
}

void DestroyAllDescriptors(Connection& conn) {
    std::vector<Descriptor*> list;
    {
        std::lock_guard<std::mutex> lock(g_descMutex);
        auto it = DescriptorsByConnection().find(&conn);
        if (it == DescriptorsByConnection().end()) return;
        list = std::move(it->second);
        DescriptorsByConnection().erase(it);
    }
    const std::vector<Handle*> handles(list.begin(), list.end());
    Handle::Retire(handles);
    Handle::WaitUnpinned(handles);
    for (Descriptor* d : list) delete d;
}

std::vector<Descriptor*> ApplicationDescriptorsOf(Connection& conn) {
    std::lock_guard<std::mutex> lock(g_descMutex);
    auto it = DescriptorsByConnection().find(&conn);
    return it == DescriptorsByConnection().end() ? std::vector<Descriptor*>() : it->second;
}

SQLRETURN FreeDescriptorHandle(SQLHANDLE h) {
    Descriptor* d;
    {
        PinnedHandle pin(h, HandleKind::Desc);
        if (!pin) return SQL_INVALID_HANDLE;
        d = static_cast<Descriptor*>(pin.get());
        if (!d->IsExplicit()) {
            return CallFunnel::Run<Descriptor>(h, "SQLFreeHandle", [](Descriptor&) -> SQLRETURN {
                ThrowKit(KitError::InvalidUseOfImplicitDesc);
            });
        }
        if (!Handle::Retire({d})) return SQL_INVALID_HANDLE;
    }
    // Calls that use the descriptor (on it, or setting it on a statement) finish first.
    Handle::WaitUnpinned({d});
    Forget(d);
    // The statements using it go back to their implicit descriptors, each pinned so that it is not
    // destroyed meanwhile. One that another thread is freeing cannot be pinned: its destructor takes
    // it off the list, which is waited for (it still refers to the descriptor until then).
    for (std::vector<Statement*> users = d->GetUsers(); !users.empty(); users = d->GetUsers()) {
        bool beingFreed = false;
        for (Statement* s : users) {
            PinnedHandle pin(s, HandleKind::Stmt);
            if (!pin) {
                beingFreed = true;
                continue;
            }
            Statement& user = static_cast<Statement&>(*pin.get());
            std::lock_guard<std::recursive_mutex> lock(user.GetMutex());
            user.DetachDescriptor(d);
            d->RemoveUser(&user);
        }
        if (beingFreed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    delete d;
    return SQL_SUCCESS;
}

}  // namespace ODBC
}  // namespace Simba
