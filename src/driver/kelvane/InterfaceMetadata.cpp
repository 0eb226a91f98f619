// Metadata listing over the service's "api/v1.2/hive" API: the schema list, the tables of one
// schema, the columns of one table. The fetch operations are the caches' miss handlers; the bulk
// operations fill the caches for whole-catalog listings, the tables of many schemas on up to ten
// worker threads.
//
// Only what the service answered is cached: a schema or table the service reports as not found is
// cached as empty, but a failed request (transport error, a reply that is not JSON, an
// authorisation or other service error) caches nothing. Its error reaches the caller, or, in a
// whole-catalog listing under a ListingFailures, leaves that schema or table out.
#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "dsi/DSIMessageSource.h"
#include "kelvane/Utils.h"
#include "kelvane/interface.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {

constexpr char kNs[] = "kelvane";
constexpr std::size_t kMaxWorkers = 10;

// The service's own "not found" answer for a schema or table: a service error object with code 404.
bool IsNotFound(const TransferError& e) { return e.IsServiceError(404); }

// A listing reply that is not what the service sends (not an array, an element of the wrong type):
// an error, so that nothing of it is cached as "no tables" or "no columns".
[[noreturn]] void ThrowBadListing(const rapidjson::Value& value) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KUnexpectedReply",
                         {simba_wstring(Utils::QuotableReply(json::ToText(value), ReplyKind::Ordinary))});
}

// The strings of a listing array, checked whole.
std::vector<std::string> StringElements(const rapidjson::Value& reply) {
    if (!reply.IsArray()) ThrowBadListing(reply);
    std::vector<std::string> out;
    for (const rapidjson::Value& v : reply.GetArray()) {
        if (!v.IsString()) ThrowBadListing(v);
        out.emplace_back(v.GetString(), v.GetStringLength());
    }
    return out;
}

// Joins every started worker on every path out of the prefetch, a failed thread start included.
struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
        for (std::thread& t : threads) {
            if (t.joinable()) t.join();
        }
    }
};

thread_local ListingFailures* t_listingFailures = nullptr;

std::string TablesOf(const Schema& schema) { return "tables of schema " + schema.GetName(); }

}  // namespace

ListingFailures::ListingFailures() : m_previous(t_listingFailures) { t_listingFailures = this; }

ListingFailures::~ListingFailures() { t_listingFailures = m_previous; }

void ListingFailures::Record(const std::string& what, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ErrorException& e) {
        const int state = e.GetStateCode();
        const std::atomic<bool>* cancel = CancelScope::Current();
        if (t_listingFailures == nullptr || state == Simba::Support::DIAG_OPERATION_CANCELED ||
            state == Simba::Support::DIAG_TIMEOUT_EXPIRED || (cancel != nullptr && cancel->load())) {
            throw;
        }
        t_listingFailures->failures.push_back({what, e});
    }
}

std::vector<ErrorException> ListingFailures::Warnings() const {
    std::vector<ErrorException> out;
    for (const Failure& f : failures) {
        out.emplace_back(Simba::Support::DIAG_GENERAL_WARNING, KELVANE_COMPONENT_ID, "KListingIncomplete",
                         std::vector<simba_wstring>{simba_wstring(f.what), FailureText(f.error)});
    }
    return out;
}

simba_wstring FailureText(const ErrorException& e) {
    return Simba::DSI::DSIMessageSource::Instance().GetMessage(e.GetComponentId(), e.GetMessageKey(),
                                                               e.GetParameters());
}

void Interface::GetSchemasForCatalog(const std::string&, std::set<Schema>& out) {
    RequestTimeoutScope limits(m_requestTimeoutSec.load());
    rapidjson::Document reply;
    Utils::GetAsJson(*m_http, KelvaneODBC::PATH_HIVE, reply, m_apiToken, m_endpoint);
    for (std::string& name : StringElements(reply)) out.insert(Schema(std::move(name), ""));
}

void Interface::GetTablesForSchema(const Schema& schema, std::set<Table>& out) {
    RequestTimeoutScope limits(m_requestTimeoutSec.load());
    const std::string name = schema.GetName();
    if (m_logger) m_logger->LogDebug(kNs, m_interfaceName, "GetTablesForSchema", "Getting tables for schema %s", name.c_str());
    // An empty segment would address the schema list itself; no schema has an empty name.
    if (name.empty()) return;
    rapidjson::Document reply;
    try {
        Utils::GetAsJson(*m_http, KelvaneODBC::PATH_HIVE + "/" + EncodePathSegment(name), reply, m_apiToken,
                         m_endpoint);
    } catch (const TransferError& e) {
        if (!IsNotFound(e)) throw;
        if (m_logger) m_logger->LogDebug(kNs, m_interfaceName, "GetTablesForSchema", "No tables found for schema: %s", name.c_str());
        return;
    }
    for (std::string& table : StringElements(reply)) out.insert(Table(std::move(table), schema));
}

void Interface::GetColumnsForTable(const Table& table, TableData& out) {
    RequestTimeoutScope limits(m_requestTimeoutSec.load());
    const std::string name = table.GetName();
    const std::string schemaName = table.GetSchemaName();
    if (m_logger) m_logger->LogDebug(kNs, m_interfaceName, "GetColumnsForTable", "Getting columns for table %s", name.c_str());
    if (name.empty() || schemaName.empty()) return;
    rapidjson::Document reply;
    try {
        Utils::GetAsJson(*m_http, KelvaneODBC::PATH_HIVE + "/" + EncodePathSegment(schemaName) + "/" +
                             EncodePathSegment(name),
                         reply, m_apiToken, m_endpoint);
    } catch (const TransferError& e) {
        if (!IsNotFound(e)) throw;
        if (m_logger) m_logger->LogDebug(kNs, m_interfaceName, "GetColumnsForTable", "No columns found for table: %s", name.c_str());
        return;
    }
    if (!reply.IsArray()) ThrowBadListing(reply);
    for (const rapidjson::Value& v : reply.GetArray()) {
        std::string columnName, typeText;
        if (!json::GetString(v, "name", columnName) || !json::GetString(v, "type", typeText)) ThrowBadListing(v);
    }
    for (const rapidjson::Value& v : reply.GetArray()) {
        std::string columnName, typeText;
        json::GetString(v, "name", columnName);
        json::GetString(v, "type", typeText);
        out.AddColumn(std::move(columnName), NormalizeColumnType(typeText));
    }
}

void Interface::GetAllCatalogs() {}

void Interface::GetAllSchemas() {
    if (m_schemaCache.Size() != 0) {
        m_schemaCache.GetOrFetch("");
        return;
    }
    std::set<Schema> schemas;
    GetSchemasForCatalog("", schemas);
    m_schemaCache.Add("", schemas);
}

void Interface::FetchTablesForSchemas(std::vector<Schema> schemas,
                                      std::vector<std::pair<Schema, std::exception_ptr>>& errors) {
    for (const Schema& schema : schemas) {
        try {
            m_tableCache.GetOrFetch(schema);
        } catch (...) {
            // The failed schema gets no cache entry; the others are still listed. GetAllTables
            // reports the failures once every worker has ended.
            errors.emplace_back(schema, std::current_exception());
        }
    }
}

void Interface::GetAllTables() {
    if (!m_schemaName.empty()) {
        m_schemaCache.Add("", std::set<Schema>{Schema(m_schemaName, "")});
    } else {
        GetAllSchemas();
    }
    const std::set<Schema> schemas = *m_schemaCache.GetOrFetch("");
    const std::size_t n = schemas.size();

    if (m_tableCache.Size() != 0) {
        for (const Schema& key : m_tableCache.GetAllKeys()) {
            if (schemas.find(key) == schemas.end()) m_tableCache.Remove(key);
        }
        for (const Schema& schema : schemas) {
            ListingFailures::Guard(TablesOf(schema), [&] { m_tableCache.GetOrFetch(schema); });
        }
        return;
    }
    if (n == 0) return;

    // The workers' requests watch the caller's cancel flag and keep its query deadline, as the
    // caller's own would.
    const std::atomic<bool>* cancel = CancelScope::Current();
    const QueryDeadlineScope::Deadline deadline = QueryDeadlineScope::Current();
    const std::size_t workers = std::min(n, kMaxWorkers);
    const std::size_t chunk = std::max<std::size_t>(n / kMaxWorkers, 1);
    std::vector<std::vector<std::pair<Schema, std::exception_ptr>>> errors(workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    {
        JoinAll joiner{threads};
        auto it = schemas.begin();
        for (std::size_t k = 0; k < workers; ++k) {
            std::vector<Schema> part;
            const bool last = k + 1 == workers;
            for (std::size_t i = 0; it != schemas.end() && (last || i < chunk); ++i, ++it) part.push_back(*it);
            try {
                threads.emplace_back([this, cancel, deadline, part = std::move(part), &failed = errors[k]]() mutable {
                    CancelScope scope(cancel);
                    QueryDeadlineScope limit(deadline);
                    FetchTablesForSchemas(std::move(part), failed);
                });
            } catch (const std::system_error& e) {
                if (m_logger) m_logger->LogError(kNs, m_interfaceName, "GetAllTables", "Thread start failed: %s", e.what());
                throw ErrorException(Simba::Support::DIAG_MEMORY_ALLOC, KELVANE_COMPONENT_ID, "KThreadStartFailed", {simba_wstring(e.what())});
            }
        }
    }
    // A cancel or time limit met by any worker ends the listing; other failures leave their
    // schemas out.
    for (const auto& failed : errors) {
        for (const auto& [schema, error] : failed) {
            try {
                std::rethrow_exception(error);
            } catch (const ErrorException& e) {
                const int state = e.GetStateCode();
                if (state == Simba::Support::DIAG_OPERATION_CANCELED || state == Simba::Support::DIAG_TIMEOUT_EXPIRED) throw;
            } catch (...) {
            }
        }
    }
    for (const auto& failed : errors) {
        for (const auto& [schema, error] : failed) ListingFailures::Record(TablesOf(schema), error);
    }
}

void Interface::GetAllColumns() {
    GetAllTables();
    const std::set<Schema> schemaKeys = m_tableCache.GetAllKeys();
    for (const Table& table : m_columnCache.GetAllKeys()) {
        const Schema schema = table.GetSchema();
        if (schemaKeys.find(schema) == schemaKeys.end()) {
            m_columnCache.Remove(table);
            continue;
        }
        const auto tables = m_tableCache.GetOrFetch(schema);
        if (tables->find(table) == tables->end()) m_columnCache.Remove(table);
    }
    for (const Schema& schema : schemaKeys) {
        std::set<Table> tables;
        ListingFailures::Guard(TablesOf(schema), [&] { tables = *m_tableCache.GetOrFetch(schema); });
        for (const Table& table : tables) {
            ListingFailures::Guard("columns of table " + schema.GetName() + "." + table.GetName(),
                                   [&] { m_columnCache.GetOrFetch(table); });
        }
    }
}

}  // namespace kelvane
