// The service command client of one connection. KConnection::Connect creates the engine's client
// (HiveInterface, TirnInterface, SparkInterface; Presto later) and owns it until Disconnect. Every
// driver object of the connection reaches the service through it.
//
// Construction reads the account's storage provider ("api/v1.2/about"), builds and initialises the
// storage client, and checks the cluster label; any failure ends the construction (the connect
// fails with the error).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "common/Dialect.h"
#include "common/HttpTransfer.h"
#include "base/ErrorException.h"
#include "base/ILogger.h"
#include "kelvane/InlineRows.h"
#include "kelvane/KCloudStorageClient.h"
#include "kelvane/MetadataCache.h"
#include "common/ProxySettings.h"

namespace KelvaneODBC {
class KResult;
struct EngineClientSettings;
}

namespace kelvane {

class KQuery;
class ResultSet;

// "api/v1.2/commands/" followed by the command id.
std::string CommandPath(const std::string& commandId);

// Listings of single schemas or tables that failed while a whole catalog was listed. While one
// lives on a thread, the bulk listings (Interface::GetAllTables, GetAllColumns) leave a schema or
// table whose listing failed out (nothing is cached for it), record the failure here and go on
// with the others; without one, such a failure is thrown. A cancel or an application time limit is
// always thrown: it ends the whole listing.
class ListingFailures {
public:
    struct Failure {
        std::string what;  // "tables of schema sales", "columns of table sales.regions"
        ErrorException error;
    };
    ListingFailures();
    ~ListingFailures();
    ListingFailures(const ListingFailures&) = delete;
    ListingFailures& operator=(const ListingFailures&) = delete;

    // Records error (of the listing named by what) in the thread's collector, or rethrows it.
    static void Record(const std::string& what, const std::exception_ptr& error);
    // One warning (01000, "KListingIncomplete") per failure, naming what is missing and why.
    std::vector<ErrorException> Warnings() const;

    // Runs list; a failure of it is recorded as Record does.
    template <class List> static void Guard(const std::string& what, List&& list) {
        try {
            list();
        } catch (...) {
            Record(what, std::current_exception());
        }
    }

    std::vector<Failure> failures;

private:
    ListingFailures* m_previous;
};

// The text of a failure as the application reads it: its message without the diagnostic prefix.
simba_wstring FailureText(const ErrorException& e);

// A status reply and the buffers its parsed form lives in.
struct StatusReply {
    std::string body;
    std::string rest;
    InlineRows rows;
    rapidjson::Document document;
};

class Interface {
public:
    // Takes what Connect gathered (the proxy record is copied). An empty settings.clusterLabel:
    // no cluster is checked and no label is sent.
    Interface(const KelvaneODBC::EngineClientSettings& settings, const char* interfaceName);
    virtual ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // Engine kind: Hive, Presto (Presto and the SQL-command engine) or Spark.
    virtual KelvaneODBC::Dialect GetDialect() const = 0;
    // The JSON body of a command for the engine.
    virtual std::string BuildCommandBody(const std::string& query) const = 0;
    // Moves the "KELV-QUERY-SCHEMA" array out of a parsed command log into out; throws
    // "JSONParseFailure" when it is not an array.
    virtual void PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) = 0;

    // Metadata listing over "api/v1.2/hive" (the fetch operations are the caches' miss handlers).
    virtual void GetSchemasForCatalog(const std::string& catalog, std::set<Schema>& out);
    virtual void GetTablesForSchema(const Schema& schema, std::set<Table>& out);
    virtual void GetColumnsForTable(const Table& table, TableData& out);
    virtual void GetAllCatalogs();
    virtual void GetAllSchemas();
    virtual void GetAllTables();
    virtual void GetAllColumns();

    // Command execution (submission, completion wait, status, kill, logs) and result delivery
    // (schema from the command log, inline rows or storage). Defined with the query code.
    // logText: the statement as the application wrote it (parameter markers in place), logged at
    // INFO; the submitted text, which holds the parameter values, is logged only at TRACE. Null:
    // the submitted text holds no parameter values and is logged at INFO.
    int IssueCommandAndFetchQueryId(const std::string& query, const std::string* logText = nullptr);
    void WaitForQueryToFinish(int commandId, KQuery* query, KelvaneODBC::KResult* result, bool isUpdate);
    // The reply is parsed in place (see Utils::GetWithInlineRows): its strings point into the
    // status reply's buffers, and inline rows stay escaped in its body.
    // Failed attempts are tried again (see the definition); query, when given, ends the retries
    // once its timeout runs out.
    void GetQueryStatusWithResult(int commandId, StatusReply& status, const KQuery* query = nullptr);
    void KillCommand(int commandId);
    std::string GetCommandLogs(int commandId);
    // Waits until the command log holds the result schema and reads it; true when the command was
    // already done.
    bool GetQlog(int commandId, ResultSet* resultSet);
    void ParseQlog(const rapidjson::Value& reply, rapidjson::Document& qlog);
    void ReadSchemaFromQlog(const rapidjson::Value& reply, int commandId, ResultSet* resultSet);
    std::string NormalizeColumnType(const std::string& typeText) const;
    // commandId, when known, lets inline rows that the service cut short be read whole from storage.
    // body, when given, is the buffer the reply was received in: inline rows that lie in it (rows,
    // still escaped, or unescaped by the parse) are split where they lie and the result takes the
    // buffer over; otherwise the rows are copied.
    void GetResults(rapidjson::Value& reply, KelvaneODBC::KResult* result, int commandId = -1,
                    std::string* body = nullptr, const InlineRows* rows = nullptr);
    // The inline rows of the reply (empty when it has none or they lie in storage, whose files are
    // then registered with result).
    std::string_view ProcessResults(rapidjson::Value& reply, KelvaneODBC::KResult* result,
                                    Simba::Support::ILogger* logger);
    void GetResultLocation(int commandId, rapidjson::Document& reply);

    // SQL_ATTR_CONNECTION_TIMEOUT: the limit of each request to the service, in seconds (0: the
    // built-in limits). May change while statements run.
    void SetRequestTimeout(long seconds) { m_requestTimeoutSec.store(seconds); }

    // Whether a statement that may have changed data or objects ran since the last ClearChanges
    // (the start or end of a transaction). Statements of the connection may run on any thread.
    void NoteChange() { m_changed.store(true); }
    bool HasChanges() const { return m_changed.load(); }
    void ClearChanges() { m_changed.store(false); }

    // Stores the commands URL; appends "&label=" and the percent-encoded cluster label when one is set.
    void SetCommandUrl(const std::string& url);
    // Member "provider" of "api/v1.2/about" (empty when absent or not a string).
    std::string GetStorageProvider();

    // Accessors for the driver objects of the connection.
    uint64_t GetMaxCharSize() const { return m_maxCharSize; }
    const std::string& GetCommandsUrl() const { return m_commandsUrl; }
    const std::string& GetEndpoint() const { return m_endpoint; }
    const std::string& GetApiToken() const { return m_apiToken; }
    const std::string& GetClusterLabel() const { return m_clusterLabel; }
    const std::string& GetSchemaName() const { return m_schemaName; }
    const std::string& GetCatalog() const { return m_catalog; }
    bool IsCatalogRequired() const { return m_catalogRequired != 0; }
    const ProxySettings* GetProxy() const { return m_proxy.get(); }
    // The connection's transfer: every service request of the connection goes through it, on
    // the connections it keeps open.
    HttpTransfer& GetTransfer() { return *m_http; }
    Simba::Support::ILogger* GetLogger() const { return m_logger; }
    const char* GetInterfaceName() const { return m_interfaceName; }
    KCloudStorageClient* GetStorageClient() const { return m_storageClient.get(); }
    const std::string& GetBucketRegion() const { return m_bucketRegion; }
    // Every statement of the connection sets it (to the same value) while others read it.
    bool IsOdbc3() const { return m_odbc3.load(std::memory_order_relaxed); }
    void SetOdbc3(bool odbc3) { m_odbc3.store(odbc3, std::memory_order_relaxed); }
    bool IsAppendLimit() const { return m_appendLimit; }
    bool IsUseStorage() const { return m_useStorage; }
    bool IsVirtualHostStyle() const { return m_virtualHostStyle; }
    // A copy taken under the catalog set's lock: GetAllCatalogs may fill the set on another thread.
    std::set<std::string> GetCatalogs() const {
        std::lock_guard<std::mutex> lock(m_catalogsMutex);
        return m_catalogs;
    }

    SchemaCache<Interface>& GetSchemaCache() { return m_schemaCache; }
    TableCache<Interface>& GetTableCache() { return m_tableCache; }
    ColumnCache<Interface>& GetColumnCache() { return m_columnCache; }

protected:
    // The query timeout ran out while waiting for commandId: cancels the query (which kills the
    // command) and throws "KQueryTimeout" (HYT00).
    [[noreturn]] void ThrowQueryTimeout(int commandId, KQuery& query);

    // Body of one prefetch worker of GetAllTables: the tables of each schema into the table cache.
    // Catches everything; each schema whose listing failed is left in errors with its failure, for
    // GetAllTables to report.
    void FetchTablesForSchemas(std::vector<Schema> schemas, std::vector<std::pair<Schema, std::exception_ptr>>& errors);

    int m_catalogRequired = 0;
    Simba::Support::ILogger* m_logger;
    const char* m_interfaceName;
    std::string m_schemaName;
    std::string m_catalog;
    std::string m_endpoint;  // always ends in "/"
    std::string m_apiToken;  // secret: never logged
    std::string m_clusterLabel;
    std::string m_commandsUrl;
    std::unique_ptr<KCloudStorageClient> m_storageClient;
    std::set<std::string> m_catalogs;  // guarded by m_catalogsMutex
    mutable std::mutex m_catalogsMutex;
    SchemaCache<Interface> m_schemaCache;
    TableCache<Interface> m_tableCache;
    ColumnCache<Interface> m_columnCache;
    std::string m_bucketRegion;
    std::unique_ptr<ProxySettings> m_proxy;
    std::unique_ptr<HttpTransfer> m_http;
    uint64_t m_maxCharSize;
    std::atomic<bool> m_odbc3{false};
    bool m_appendLimit;
    bool m_useStorage;
    bool m_virtualHostStyle;
    std::atomic<bool> m_changed{false};
    std::atomic<long> m_requestTimeoutSec{0};
};

}  // namespace kelvane
