#include "odbc/DescriptorLifecycle.h"

#include <memory>
#include <mutex>

#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/Descriptor.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"

namespace Simba {
namespace ODBC {

Descriptor* CreateDescriptorHandle(Connection& conn) {
    std::unique_ptr<Descriptor> d(new Descriptor(&conn));
    Handle::Register(d.get());
    return d.release();
}

SQLRETURN FreeDescriptorHandle(SQLHANDLE h) {
    Handle* base = Handle::Lookup(h, HandleKind::Desc);
    if (!base) return SQL_INVALID_HANDLE;
    auto* d = static_cast<Descriptor*>(base);
    if (!d->IsExplicit()) {
        return CallFunnel::Run<Descriptor>(h, "SQLFreeHandle", [](Descriptor&) -> SQLRETURN {
            ThrowKit("HY017", "InvalidUseOfImplicitDesc");
        });
    }
    Handle::Unregister(d);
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
