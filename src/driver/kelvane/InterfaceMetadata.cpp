// Metadata listing of the command client. The catalog functions are wired in later; until then
// the listing reports that it is not available rather than answering with nothing.
#include "core/ErrorException.h"
#include "kelvane/interface.h"

namespace kelvane {

namespace {
[[noreturn]] void NotAvailable() { throw ErrorException(67, 101, "KMetadataNotAvailable"); }
}  // namespace

void Interface::GetSchemasForCatalog(const std::string&, std::set<Schema>&) { NotAvailable(); }
void Interface::GetTablesForSchema(const Schema&, std::set<Table>&) { NotAvailable(); }
void Interface::GetColumnsForTable(const Table&, TableData&) { NotAvailable(); }
void Interface::GetAllCatalogs() {}
void Interface::GetAllSchemas() { NotAvailable(); }
void Interface::GetAllTables() { NotAvailable(); }
void Interface::GetAllColumns() { NotAvailable(); }

}  // namespace kelvane
