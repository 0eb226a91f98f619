/*
 * Turns statement text into a query executor and opens the row sources behind the catalog
 * functions. Prepare completes the text, locates its parameter markers and, unless the statement
 * is executed directly, may run a probe to learn the result columns. The statement, the query and
 * a first result then move into a KQueryExecutor, which sends the real command later. Catalog
 * requests pass through MakeNewMetadataTable, which logs them and puts them under the catalog
 * cancel, to MakeMetadataSource, which picks the source. Both paths read their settings through
 * the same Interface pointer, which the engine does not own.
 */
#include "DataEngine/KDataEngine.h"
#include "DataEngine/KCatalogCancel.h"
#include "DataEngine/Metadata/KCatalogSchemaMetadataSources.h"
#include "DataEngine/Metadata/KTableColumnMetadataSources.h"
#include "DataEngine/Metadata/KTypeInfoMetadataSource.h"

#include "DataEngine/KQueryExecutor.h"
#include "DataEngine/KResult.h"
#include "DataEngine/KSqlText.h"
#include "base/ErrorException.h"
#include "dsi/DSIMetadataSources.h"
#include "kelvane/KQuery.h"
#include "kelvane/ResultSet.h"
#include "kelvane/interface.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

using Simba::Support::ILogger;

namespace {
const char* const kNs = "KelvaneODBC";
const char* const kCls = "KDataEngine";
}  // namespace

KDataEngine::KDataEngine(Simba::DSI::DSIStatement* statement, kelvane::Interface* interface,
                         KCatalogCancel* catalogCancel)
    : DSIDataEngine(statement), m_interface(interface), m_catalogCancel(catalogCancel) {
    if (m_interface) {
        if (ILogger* log = m_interface->GetLogger()) log->LogFunctionEntrance(kNs, kCls, "KDataEngine");
        // The interface learns the application's ODBC version here, so it is set before this
        // engine prepares a statement or opens a catalog source.
        m_interface->SetOdbc3(IsODBC3());
    }
}

KDataEngine::~KDataEngine() = default;

std::unique_ptr<Simba::DSI::IQueryExecutor> KDataEngine::Prepare(const simba_wstring& sqlText) {
    ILogger* log = m_interface->GetLogger();
    if (log) log->LogFunctionEntrance(kNs, kCls, "Prepare");
    const Dialect dialect = m_interface->GetDialect();

    PreparedStatement statement;
    // The text must be complete before the marker search, because the markers are offsets into
    // exactly this string. The prefix is kept apart for the same reason: in "a = ?" the marker is
    // at offset 4, and a prefix put in front would shift it.
    statement.text = CompleteShowSchemas(sqlText.GetAsUTF8(), m_interface->GetCatalog());
    statement.prefix = SchemaPrefix(m_interface->GetCatalog(), m_interface->GetSchemaName());
    statement.markers = FindParameterMarkers(statement.text, LexRulesForDialect(dialect));
    if (log) {
        log->LogDebug(kNs, kCls, "Prepare", "Executing Query: %s%s", statement.prefix.c_str(), statement.text.c_str());
    }

    // Both objects are needed on every path. When no probe runs, the result set stays empty and
    // the columns are read at execution.
    auto query = std::make_unique<kelvane::KQuery>(m_interface, log);
    auto resultSet = std::make_unique<kelvane::ResultSet>();
    if (IsDirectExecute()) {
        if (log) log->LogDebug(kNs, kCls, "Prepare", "SQLExecDirect");
        query->SetDirectExecution(true);
    } else {
        query->SetNoParameters(statement.markers.empty());
        // Only a query is run ahead of its execution: running an INSERT, DELETE or DROP here
        // would change data before the application executes it (or even if it never does).
        if (ReturnsRows(statement.text)) {
            // Markers are replaced before the limit is added, since the offsets fit only the
            // unchanged text.
            std::string probe = SpliceParameters(statement.text, statement.markers,
                                                 ProbeLiterals(statement.text, statement.markers));
            // A statement that returns rows but is not a SELECT is probed as it stands, even when
            // the limit setting is on.
            if (m_interface->IsAppendLimit() && IsSelectStatement(statement.text)) {
                probe = MakeLimitProbe(probe);
                query->SetLimitProbe(true);
            }
            query->GetQueryMetadata(statement.prefix + probe, resultSet.get());
            // Reached only when the probe succeeded: if it throws, Prepare ends and no executor is
            // made.
            statement.probed = true;
            // Names and type texts are paired by index and copied, because the result set itself
            // moves into the first KResult. The executor fills a new result set from these copies
            // on each run.
            for (std::size_t i = 0; i < resultSet->GetColumnCount(); ++i) {
                statement.columns.emplace_back(resultSet->GetColumnNames()[i], resultSet->GetColumnTypes()[i]);
            }
            if (log) {
                log->LogDebug(kNs, kCls, "Prepare", "Total number of columns: %u",
                              static_cast<unsigned>(resultSet->GetColumnCount()));
            }
        }
        query->SetDirectExecution(false);
    }
    const bool odbc3 = IsODBC3();
    // The last argument asks for the schema to be read later when no probe supplied it. It has to
    // be evaluated here, before the statement is moved into the executor.
    auto result = std::make_unique<KResult>(std::move(resultSet), log, odbc3, m_interface, !statement.probed);
    return std::make_unique<KQueryExecutor>(std::move(query), std::move(statement), std::move(result), m_interface,
                                            odbc3, log);
}

std::unique_ptr<Simba::DSI::DSIMetadataSource> KDataEngine::MakeNewMetadataTable(
    Simba::DSI::DSIMetadataTableID tableId, const Simba::DSI::DSIMetadataRestrictions& restrictions) {
    // Unlike Prepare, the catalog path accepts a null interface, so the logger is fetched
    // conditionally.
    ILogger* log = m_interface ? m_interface->GetLogger() : nullptr;
    if (log) {
        log->LogFunctionEntrance(kNs, kCls, "MakeNewMetadataTable");
        log->LogDebug("Kelvane", kCls, "MakeNewMetadataTable", "%d", static_cast<int>(tableId));
        for (const auto& r : restrictions) {
            log->LogDebug("Kelvane", "Interface", "KDataEngine", "%s",
                          (std::to_string(r.first) + " " + r.second.GetAsUTF8()).c_str());
        }
    }
    // The requests of the call run under the statement's catalog cancel: SQLCancel ends them with
    // HY008.
    std::unique_ptr<Simba::DSI::DSIMetadataSource> source;
    // The callback fills the local variable by reference, and an exception thrown while the source
    // is built leaves no source to return.
    RunCatalogCall(m_catalogCancel, [&] { source = MakeMetadataSource(tableId, restrictions); });
    return source;
}

std::unique_ptr<Simba::DSI::DSIMetadataSource> KDataEngine::MakeMetadataSource(
    Simba::DSI::DSIMetadataTableID tableId, const Simba::DSI::DSIMetadataRestrictions& restrictions) {
    // Presto names every table within a catalog: without the argument or the CATALOG setting there
    // is nothing to ask for.
    const bool catalogMissing = m_interface && m_interface->IsCatalogRequired() &&
                                restrictions.find(Simba::DSI::DSI_RESTRICT_CATALOG) == restrictions.end() &&
                                m_interface->GetCatalog().empty();
    // A case that needs the interface breaks out when there is none and ends at the empty source
    // below.
    switch (tableId) {
        case Simba::DSI::DSI_TABLES_METADATA:
            // Only the presence of the restriction is tested, not its value. The error is raised
            // when the interface requires a catalog, the caller passed none and the connection's
            // catalog is empty; either one of the two is enough to go on.
            if (catalogMissing) throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KCatalogNameMissing");
            if (m_interface) return std::make_unique<KTablesMetadataSource>(restrictions, m_interface, m_catalogCancel);
            break;
        case Simba::DSI::DSI_CATALOG_ONLY_METADATA:
            // Listing catalogs needs no catalog name, so the missing-catalog check is not applied
            // here, nor to the schema list below.
            if (m_interface) return std::make_unique<KCatalogOnlyMetadataSource>(restrictions, m_interface);
            break;
        case Simba::DSI::DSI_SCHEMA_ONLY_METADATA:
            if (m_interface) {
                return std::make_unique<KSchemaOnlyMetadataSource>(restrictions, m_interface, m_catalogCancel);
            }
            break;
        case Simba::DSI::DSI_COLUMNS_METADATA:
            if (catalogMissing) throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KCatalogNameMissing");
            if (m_interface) {
                return std::make_unique<KColumnsMetadataSource>(restrictions, m_interface, IsODBC3(), m_catalogCancel);
            }
            break;
        case Simba::DSI::DSI_TABLETYPE_ONLY_METADATA:
            return std::make_unique<Simba::DSI::DSITableTypeOnlyMetadataSource>(restrictions);
        case Simba::DSI::DSI_TYPE_INFO_METADATA:
            // Type information can be given without a connection: the dialect then falls back to
            // Hive and the character size to 100000.
            return std::make_unique<KTypeInfoMetadataSource>(restrictions,
                                                             m_interface ? m_interface->GetDialect() : DIALECT_HIVE,
                                                             IsODBC3(),
                                                             m_interface ? m_interface->GetMaxCharSize() : 100000);
        default:
            break;
    }
    // Table ids without a case above also end here, so the caller gets a source without rows
    // instead of an error or a null pointer.
    return std::make_unique<Simba::DSI::DSIEmptyMetadataSource>(restrictions);
}

}  // namespace KelvaneODBC
