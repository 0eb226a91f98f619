// The statement handle: its state, attributes, descriptors, execution, parameters, cursor and fetch.
// Every member function except Cancel runs under the statement's call lock (the call funnel takes it);
// Cancel may run on any thread at any time.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "conv/SqlToCConverter.h"
#include "dsi/DSIMetadataSource.h"
#include "dsi/DSIStatement.h"
#include "dsi/IQueryExecutor.h"
#include "odbc/Descriptor.h"
#include "odbc/Handle.h"

namespace Simba {
namespace Support {
class SqlData;
class SqlTypeMetadata;
}  // namespace Support
namespace DSI {
class DSIDataEngine;
class IResult;
}  // namespace DSI
namespace ODBC {

class Connection;

// The arguments of one catalog function call, as the entry point decoded them.
struct CatalogCall {
    Simba::DSI::DSIMetadataTableID tableId = Simba::DSI::DSI_TABLES_METADATA;
    struct Arg {
        int key;              // restriction key
        bool present;         // false: the application passed a null pointer
        simba_wstring value;
        int kind;             // Simba::DSI::CatalogArgKind, or -1: not used for filtering
        Simba::DSI::DSIOutputMetadataColumnTag tag;
    };
    std::vector<Arg> args;
    int16_t dataType = 0;     // SQLGetTypeInfo
};

class Statement : public Handle {
public:
    Statement(Connection* conn, std::unique_ptr<Simba::DSI::DSIStatement> dsiStmt);
    ~Statement() override;

    Connection* GetConnection() const { return m_conn; }
    Simba::DSI::DSIStatement* GetDSIStatement() { return m_dsiStmt.get(); }

    // SQLCancel, from any thread: reaches the running execution's executor without the call lock.
    // Returns the code SQLCancel reports.
    SQLRETURN Cancel();
    bool IsCancelRequested() const { return m_cancelRequested.load(std::memory_order_acquire); }
    void ClearCancelRequest() { m_cancelRequested.store(false, std::memory_order_release); }

    // Descriptors in use (the application's own ARD/APD when it set one).
    Descriptor& ARD() { return *m_ard; }
    Descriptor& APD() { return *m_apd; }
    Descriptor& IRD() { return *m_ird; }
    Descriptor& IPD() { return *m_ipd; }
    // An explicit descriptor is being freed: statements using it go back to their implicit ones.
    void DetachDescriptor(Descriptor* desc);
    // The four implicit descriptors (handles of their own, destroyed with the statement).
    std::vector<Descriptor*> ImplicitDescriptors() const {
        return {m_implicitARD.get(), m_implicitAPD.get(), m_implIRD.get(), m_implIPD.get()};
    }

    // Statement functions.
    SQLRETURN Prepare(const simba_wstring& sql);
    SQLRETURN ExecDirect(const simba_wstring& sql);
    SQLRETURN Execute();
    SQLRETURN ParamData(SQLPOINTER* token);
    SQLRETURN PutData(SQLPOINTER data, SQLLEN length);
    SQLRETURN NumParams(SQLSMALLINT* count);
    SQLRETURN DescribeParam(SQLUSMALLINT param, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                            SQLSMALLINT* nullable);
    SQLRETURN BindParameter(SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                            SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                            SQLLEN* strLenOrInd);
    SQLRETURN NumResultCols(SQLSMALLINT* count);
    SQLRETURN DescribeCol(SQLUSMALLINT col, SQLPOINTER name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                          SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable, bool wide);
    SQLRETURN ColAttribute(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr, SQLSMALLINT bufferLength,
                           SQLSMALLINT* stringLength, SQLLEN* numericAttr, bool wide);
    SQLRETURN BindCol(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* strLenOrInd);
    SQLRETURN Fetch();
    SQLRETURN FetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    SQLRETURN GetData(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* strLenOrInd);
    SQLRETURN RowCount(SQLLEN* count);
    SQLRETURN MoreResults();
    SQLRETURN CloseCursor(bool errorWithoutCursor);
    SQLRETURN FreeStmt(SQLUSMALLINT option);
    SQLRETURN SetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length);
    SQLRETURN GetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength, bool wide);
    SQLRETURN GetCursorName(SQLPOINTER name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, bool wide);
    SQLRETURN SetCursorName(const simba_wstring& name);
    SQLRETURN Catalog(const CatalogCall& call);

    // Attribute values the kit keeps for the application.
    bool IsMetadataIdOn() const { return m_metadataId == SQL_TRUE; }

private:
    enum class State {
        Allocated,  // nothing prepared
        Prepared,   // prepared (SQLPrepare) or executed without a cursor
        Cursor,     // a result set is open
        NeedData,   // SQLExecute/SQLExecDirect returned SQL_NEED_DATA
    };
    enum class FetchPath { Undecided, Row, Bulk };

    class ParamIter;
    class BulkColumn;
    struct DaeParam {
        uint64_t set;
        SQLUSMALLINT param;
    };

    Simba::DSI::DSIDataEngine& DataEngine();
    Simba::Support::ConvContext ConvCtx() const;
    bool IsODBC3() const;

    void ResetExecution();          // forget executor, results, cursor (SQLPrepare again, SQLFreeStmt)
    void CloseCursorInternal();
    SQLRETURN RunExecution();       // after every data-at-execution value is in
    SQLRETURN StartExecution();     // SQLExecute / SQLExecDirect after the checks
    void OpenCurrentResult();       // state after the current result changes
    void RequireNotNeedData();
    void PopulateIpd();
    Simba::DSI::IResult* CurrentResult() const;
    Simba::DSI::IColumns* CurrentColumns() const;

    SQLRETURN FetchRowset();
    SQLRETURN FetchRowsByRow(SQLULEN rowsetSize, SQLULEN& fetched, std::vector<SQLUSMALLINT>& status);
    SQLRETURN FetchRowsInBulk(SQLULEN rowsetSize, SQLULEN& fetched, std::vector<SQLUSMALLINT>& status);
    // Converts one cell of the current row into bound column 'col' of row 'row' of the rowset.
    Simba::Support::ConvStatus FetchBoundCell(uint16_t col, SQLULEN row);
    void PostConvDiag(Simba::Support::ConvStatus s, SQLLEN row, SQLINTEGER col);
    Simba::Support::SqlData& CellData(uint16_t col);

    Connection* m_conn;
    std::unique_ptr<Simba::DSI::DSIStatement> m_dsiStmt;
    std::atomic<bool> m_cancelRequested{false};

    std::unique_ptr<Simba::DSI::DSIDataEngine> m_dataEngine;
    std::unique_ptr<Descriptor> m_implicitARD, m_implicitAPD, m_implIRD, m_implIPD;
    Descriptor* m_ard;
    Descriptor* m_apd;
    Descriptor* m_ird;
    Descriptor* m_ipd;
    std::unique_ptr<Descriptor> m_describedParams;  // the engine's description of the parameters

    // The executor; swapped only under m_execMutex so that Cancel never sees a destroyed one.
    std::mutex m_execMutex;
    std::unique_ptr<Simba::DSI::IQueryExecutor> m_executor;
    std::atomic<bool> m_inExecute{false};
    bool m_preparedBySQLPrepare = false;
    bool m_paramsPopulated = false;

    // Results of a catalog function (the executor keeps those of a query).
    std::unique_ptr<Simba::DSI::SimbaDataResultContainer> m_catalogResults;
    Simba::DSI::SimbaDataResultContainer* m_results = nullptr;

    State m_state = State::Allocated;
    FetchPath m_fetchPath = FetchPath::Undecided;
    bool m_onRow = false;        // a row is current (SQLGetData may read it)
    bool m_cursorAtEnd = false;
    SQLULEN m_lastRowsetSize = 1;
    uint64_t m_rowsFetched = 0;  // rows returned by this cursor (SQL_ATTR_MAX_ROWS)
    std::vector<std::unique_ptr<Simba::Support::SqlData>> m_cells;  // one per column, reused
    std::vector<bool> m_cellLoaded;                                   // loaded for the current row
    std::vector<std::unique_ptr<Simba::DSI::IBulkProcessor>> m_bulkColumns;  // BulkColumn objects
    std::vector<Simba::DSI::IBulkProcessor*> m_bulkProcessors;              // the same, for BulkFetch
    std::vector<Simba::Support::ConvStatus> m_bulkStatus;
    std::vector<SQLUSMALLINT> m_rowStatus;  // the rowset's row statuses, reused by every fetch
    // Settings of the open cursor's conversions, read once when it opens.
    Simba::Support::ConvContext m_cursorCtx;
    // SQLGetData: per column, the C type last asked for and its converter.
    struct GetDataConverter {
        SQLSMALLINT cType = 0;
        const Simba::Support::ColumnConverter* conv = nullptr;
    };
    std::vector<GetDataConverter> m_getDataConv;

    // SQLGetData in parts: per column, the bytes of converted output already returned (-1: all).
    std::vector<int64_t> m_getDataOffset;

    // Data at execution.
    std::vector<DaeParam> m_dae;
    size_t m_daeIndex = 0;
    bool m_daeStarted = false;   // SQLParamData has handed out m_dae[m_daeIndex]
    bool m_daeGotData = false;   // SQLPutData was called for it
    bool m_daeNull = false;
    std::vector<unsigned char> m_daeBuffer;
    bool m_execDirectPending = false;

    // Statement attributes not held in descriptors.
    SQLULEN m_maxLength = 0;
    SQLULEN m_maxRows = 0;
    SQLULEN m_queryTimeout = 0;
    SQLULEN m_keysetSize = 0;
    SQLULEN m_noscan = SQL_NOSCAN_OFF;
    SQLULEN m_retrieveData = SQL_RD_ON;
    SQLULEN m_metadataId = SQL_FALSE;
    SQLULEN m_enableAutoIPD = SQL_FALSE;
    SQLULEN m_asyncEnable = SQL_ASYNC_ENABLE_OFF;
    simba_wstring m_cursorName;
};

}  // namespace ODBC
}  // namespace Simba
