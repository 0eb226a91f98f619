// Catalog functions on the statement: the engine's row source wrapped in the kit's filtered result.
#include "dsi/DSIConnection.h"
#include "dsi/DSIDataEngine.h"
#include "dsi/DSIMetadataResult.h"
#include "dsi/DSIMetadataSources.h"
#include "dsi/DSIPropertyKeys.h"
#include "odbc/Connection.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"

namespace Simba {
namespace ODBC {

using namespace Simba::DSI;

namespace {
// The engine's quote property counts only as a string of exactly one character other than a blank;
// with anything else the double quote is used.
char16_t IdentifierQuote(Connection* conn) {
    const AttributeData* q = conn->GetDSIConnection()->GetProperty(DSI_CONN_IDENTIFIER_QUOTE_CHAR);
    if (q && q->IsString() && q->GetWStringValue().GetLength() == 1) {
        char16_t c = q->GetWStringValue()[0];
        if (c != u' ') return c;
    }
    return u'"';
}
}  // namespace

SQLRETURN Statement::Catalog(const CatalogCall& call) {
    RequireNotNeedData();
    if (m_state == State::Cursor) ThrowKit(KitError::InvalidCursorState);
    ResetExecution();

    DSIMetadataRestrictions restrictions;
    std::vector<MetadataFilter> filters;
    char16_t quote = IdentifierQuote(m_conn);
    for (const CatalogCall::Arg& a : call.args) {
        // A null argument reaches neither the restrictions nor the filters, whereas an empty
        // string is passed on as a value.
        if (!a.present) continue;
        restrictions[a.key] = a.value;
        if (a.kind >= 0) {
            // The engine gets the raw text through the restrictions; the result wrapper gets the
            // same text here, to be read with backslash as escape character and the engine's
            // quote. Kind -1 adds no filter.
            filters.push_back({a.tag, CatalogArgument(static_cast<CatalogArgKind>(a.kind), a.value, u'\\', quote)});
        }
    }
    m_dsiStmt->SetQueryTimeout(m_queryTimeout);
    std::unique_ptr<DSIMetadataSource> source = DataEngine().MakeNewMetadataTable(call.tableId, restrictions);
    // With no source from the engine, the application still gets a result set, an empty one,
    // instead of an error.
    if (!source) source = std::make_unique<DSIEmptyMetadataSource>(restrictions);
    for (const Support::ErrorException& warning : source->TakeWarnings()) GetDiagnostics().AddError(warning);
    auto result = std::make_unique<DSIMetadataResult>(call.tableId, std::move(source), std::move(filters),
                                                      call.tableId == DSI_TYPE_INFO_METADATA ? call.dataType : 0);
    m_catalogResults = std::make_unique<SimbaDataResultContainer>();
    m_catalogResults->AddResult(std::move(result));
    // m_results does not own the container, so m_catalogResults must hold it before
    // OpenCurrentResult looks up the current result.
    m_results = m_catalogResults.get();
    OpenCurrentResult();
    return SQL_SUCCESS;
}

}  // namespace ODBC
}  // namespace Simba
