// Application descriptors (SQLAllocHandle / SQLFreeHandle with SQL_HANDLE_DESC).
#pragma once

#include <sql.h>

#include <vector>

namespace Simba {
namespace ODBC {

class Connection;
class Descriptor;

// Creates and registers an application descriptor of 'conn' (the caller holds the connection's lock).
Descriptor* CreateDescriptorHandle(Connection& conn);
// Frees an application descriptor: statements using it as their ARD or APD go back to their implicit
// ones. Implicit descriptors cannot be freed (HY017).
SQLRETURN FreeDescriptorHandle(SQLHANDLE h);
// Frees every application descriptor allocated on 'conn' (SQLDisconnect, freeing the connection).
// Call after the connection's statements are gone.
void DestroyAllDescriptors(Connection& conn);
// The application descriptors allocated on 'conn'.
std::vector<Descriptor*> ApplicationDescriptorsOf(Connection& conn);

}  // namespace ODBC
}  // namespace Simba
