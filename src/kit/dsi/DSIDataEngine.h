// The per-statement engine object: prepares statement texts into query executors and opens the row
// sources of catalog functions. The kit creates it through DSIStatement::CreateDataEngine and keeps it
// for the statement's life.
#pragma once

#include <memory>

#include "base/simba_wstring.h"
#include "dsi/DSIMetadataSource.h"
#include "dsi/IQueryExecutor.h"

namespace Simba {
namespace DSI {

class DSIStatement;

class DSIDataEngine {
public:
    // The ODBC-3 flag is fixed here from the application's SQL_ATTR_ODBC_VERSION (see
    // DataEngineCreationScope); outside such a scope (unit tests) it is true.
    explicit DSIDataEngine(DSIStatement* statement);
    virtual ~DSIDataEngine();
    DSIDataEngine(const DSIDataEngine&) = delete;
    DSIDataEngine& operator=(const DSIDataEngine&) = delete;

    // Prepares 'sqlText' (already through the connection's native SQL translation) and returns its
    // executor. For SQLExecDirect the kit has called SetDirectExecute(true) first; for SQLPrepare false.
    virtual std::unique_ptr<IQueryExecutor> Prepare(const simba_wstring& sqlText) = 0;

    // The row source of a catalog function. Pattern arguments reach the source in 'restrictions' as the
    // application wrote them (escape characters included); the kit filters the rows afterwards.
    virtual std::unique_ptr<DSIMetadataSource> MakeNewMetadataTable(DSIMetadataTableID tableId,
                                                                     const DSIMetadataRestrictions& restrictions) = 0;

    void SetDirectExecute(bool direct) { m_isDirectExecute = direct; }
    bool IsDirectExecute() const { return m_isDirectExecute; }
    // True unless the application asked for ODBC 2 behaviour (SQL_OV_ODBC2).
    bool IsODBC3() const { return m_isODBC3; }

    DSIStatement* GetParentStatement() const { return m_statement; }

private:
    DSIStatement* m_statement;
    bool m_isDirectExecute = false;
    bool m_isODBC3;
};

// While one of these lives on a thread, data engines constructed on that thread take its ODBC-3 flag.
// The kit's statement handle opens one around DSIStatement::CreateDataEngine, so the flag is known in
// the engine's constructor.
class DataEngineCreationScope {
public:
    explicit DataEngineCreationScope(bool isODBC3);
    ~DataEngineCreationScope();
    DataEngineCreationScope(const DataEngineCreationScope&) = delete;
    DataEngineCreationScope& operator=(const DataEngineCreationScope&) = delete;

private:
    int m_previous;
};

}  // namespace DSI
}  // namespace Simba
