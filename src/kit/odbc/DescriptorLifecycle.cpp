#include "odbc/DescriptorLifecycle.h"

#include <memory>
#include <mutex>

#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/Descriptor.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"

#include <algorithm>
#include <map>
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
    for (Descriptor* d : list) {
        Handle::Unregister(d);
        {
            std::lock_guard<std::recursive_mutex> lock(d->GetMutex());
        }
        delete d;
    }
}

SQLRETURN FreeDescriptorHandle(SQLHANDLE h) {
    Handle* base = Handle::Lookup(h, HandleKind::Desc);
    if (!base) return SQL_INVALID_HANDLE;
    auto* d = static_cast<Descriptor*>(base);
    if (!d->IsExplicit()) {
        return CallFunnel::Run<Descriptor>(h, "SQLFreeHandle", [](Descriptor&) -> SQLRETURN {
            ThrowKit(KitError::InvalidUseOfImplicitDesc);
        });
    }
    Handle::Unregister(d);
    Forget(d);
    for (Statement* s : d->GetUsers()) {
        std::lock_guard<std::recursive_mutex> lock(s->GetMutex());
        s->DetachDescriptor(d);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(d->GetMutex());
    }
    delete d;
    return SQL_SUCCESS;
}

}  // namespace ODBC
}  // namespace Simba
