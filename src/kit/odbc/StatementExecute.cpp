// Preparing and executing: SQLPrepare, SQLExecDirect, SQLExecute, parameters (bound, in arrays and at
// execution), SQLParamData/SQLPutData, results and SQLMoreResults/SQLRowCount.
#include <algorithm>
#include <cstring>

#include "conv/ParameterConverter.h"
#include "dsi/DSIConnection.h"
#include "dsi/DSIDataEngine.h"
#include "dsi/DSIDriver.h"
#include "dsi/DSIPropertyKeys.h"
#include "odbc/Connection.h"
#include "odbc/DriverHolder.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace ODBC {

using namespace Simba::DSI;
using Simba::Support::ConvStatus;
using Simba::Support::ErrorException;
using Simba::Support::SqlData;
using Simba::Support::SqlTypeMetadata;
using Simba::Support::SqlTypeMetadataFactory;

namespace {

// Length and indicator cells of row-wise bound parameter arrays need not be aligned (applications
// pack their rows, and pyodbc's fast executemany does): read them bytewise.
SQLLEN LoadLen(const SQLLEN* p) {
    SQLLEN v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// SQL_LEN_DATA_AT_EXEC(n) yields -n - 100, so a cell announcing 10 bytes holds -110 and passes the
// second test. SQL_NULL_DATA (-1) and SQL_NTS (-3) pass neither.
bool IsDataAtExec(SQLLEN ind) { return ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// The C types whose value PutData accepts in several pieces and measures by the caller's length;
// it takes the size of other types from the type itself.
bool IsCharOrBinaryCType(SQLSMALLINT c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY; }

// Address of element 'row' of a bound buffer.
template <class T>
T* ElementAt(T* base, SQLLEN offset, SQLULEN bindType, size_t elementSize, SQLULEN row) {
    // An unbound pointer stays null whatever the bind offset is, so callers can test the result
    // for null.
    if (!base) return nullptr;
    char* p = reinterpret_cast<char*>(base) + offset;
    // Column-wise arrays step by the element's own size, row-wise ones by the row size held in
    // bindType. For row 3 and 8-byte elements that is 24 bytes column-wise, and 120 bytes row-wise
    // with bindType 40.
    p += bindType == SQL_BIND_BY_COLUMN ? row * elementSize : row * bindType;
    return reinterpret_cast<T*>(p);
}

// The SQL type of a parameter as the IPD record describes it.
std::unique_ptr<SqlTypeMetadata> ParamMetadata(const DescRecord& ipd) {
    // Reads the fields that BindParameter's switch on the SQL type fills, so the two must agree on
    // which field carries the column size and which the digits.
    std::unique_ptr<SqlTypeMetadata> meta = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(ipd.conciseType);
    if (meta->IsCharacterOrBinaryType()) {
        meta->SetLengthOrIntervalPrecision(ipd.length);
    } else if (meta->IsIntervalType()) {
        // An unset leading precision (0) is not copied, which leaves the value the factory gave
        // the metadata. The decimal precision below is treated the same way.
        if (ipd.datetimeIntervalPrecision > 0) meta->SetIntervalLeadingPrecision(static_cast<uint32_t>(ipd.datetimeIntervalPrecision));
        meta->SetFractionalSecondsPrecision(ipd.precision);
    } else if (ipd.conciseType == SQL_DECIMAL || ipd.conciseType == SQL_NUMERIC) {
        if (ipd.precision > 0) meta->SetPrecision(ipd.precision);
        meta->SetScale(ipd.scale);
    } else if (meta->IsDateTimeType()) {
        meta->SetPrecision(ipd.precision);
    }
    return meta;
}

// Lets the executor report the outcome of a set straight into the application's status array. A
// null array or an index past its end is ignored, so the executor need not know whether the
// application asked for statuses.
class StatusSet : public IParameterSetStatusSet {
public:
    explicit StatusSet(SQLUSMALLINT* array, SQLULEN size) : m_array(array), m_size(size) {}
    void SetStatus(uint64_t setIndex, ParamSetStatus status) override {
        if (m_array && setIndex < m_size) m_array[setIndex] = static_cast<SQLUSMALLINT>(status);
    }

private:
    SQLUSMALLINT* m_array;
    SQLULEN m_size;
};

// Turns warnings raised during execution into diagnostics of the statement as they arrive. It
// keeps a reference, so it must not outlive the Diagnostics object.
class WarningSink : public IWarningListener {
public:
    explicit WarningSink(Diagnostics& d) : m_diags(d) {}
    void PostWarning(const ErrorException& w) override { m_diags.AddError(w); }

private:
    Diagnostics& m_diags;
};

}  // namespace

// The parameter sets of one execution: converts the application's values of each set to the
// parameters' SQL types as the executor moves to it. A set whose values do not convert is reported
// (its status SQL_PARAM_ERROR, a diagnostic with its row number) and skipped.
class Statement::ParamIter : public IParameterSetIter {
public:
    // Builds one metadata, value and source object per parameter, which Load then refills for each
    // set. The set count is fixed here, while the bindings themselves are read from the APD again
    // on every load.
    ParamIter(Statement& st, uint16_t paramCount) : m_st(st), m_count(paramCount) {
        Descriptor& apd = st.APD();
        Descriptor& ipd = st.IPD();
        m_setCount = apd.arraySize;
        m_ctx = st.ConvCtx();
        for (uint16_t i = 1; i <= paramCount; ++i) {
            const DescRecord& ipdRec = ipd.GetRecord(static_cast<SQLSMALLINT>(i));
            m_metas.push_back(ParamMetadata(ipdRec));
            m_datas.push_back(std::make_unique<SqlData>(m_metas.back().get()));
            m_sources.push_back(std::make_unique<ParameterSource>(i, PARAMETER_TYPE_INPUT, m_metas.back().get(),
                                                                  m_datas.back().get()));
            m_ptrs.push_back(m_sources.back().get());
        }
    }

    const std::vector<ParameterSource*>& GetParameters() override { return m_ptrs; }
    // Zero-based index into the bound arrays, not a count of the sets delivered: if set 0 is
    // ignored, the first set delivered has index 1.
    uint64_t GetCurrentSetIndex() const override { return m_current; }

    // Advances to the next set that converts. Ignored sets count in no total; failed ones count as
    // processed and failed. With four sets, of which set 1 is ignored and set 2 fails to convert,
    // the executor sees sets 0 and 3, and the totals end at 3 processed, 2 valid and 1 failed.
    bool MoveNext() override {
        Descriptor& apd = m_st.APD();
        while (m_next < m_setCount) {
            // m_next moves on before the set is examined, so a set that fails or is ignored is not
            // tried again.
            SQLULEN set = m_next++;
            if (apd.arrayStatusPtr && apd.arrayStatusPtr[set] == SQL_PARAM_IGNORE) {
                SetStatus(set, PARAM_SET_UNUSED);
                continue;
            }
            ++m_processed;
            if (Load(set)) {
                m_current = set;
                ++m_valid;
                return true;
            }
            ++m_failed;
            SetStatus(set, PARAM_SET_ERROR);
        }
        return false;
    }

    // Drains the sets the executor did not ask for (an executor without parameters asks for none).
    SQLULEN Processed() const { return m_processed; }
    SQLULEN Valid() const { return m_valid; }
    SQLULEN Failed() const { return m_failed; }
    SQLULEN SetCount() const { return m_setCount; }

private:
    void SetStatus(SQLULEN set, ParamSetStatus s) {
        SQLUSMALLINT* status = m_st.IPD().arrayStatusPtr;
        if (status) status[set] = static_cast<SQLUSMALLINT>(s);
    }

    // Fills the reused value objects from row 'set' of the application's buffers. It stops at the
    // first parameter that fails, leaving the later ones with values of an earlier set, so after
    // false the values must not be used.
    bool Load(SQLULEN set) {
        Descriptor& apd = m_st.APD();
        SQLLEN offset = apd.bindOffsetPtr ? *apd.bindOffsetPtr : 0;
        for (uint16_t i = 0; i < m_count; ++i) {
            const DescRecord& rec = apd.GetRecord(static_cast<SQLSMALLINT>(i + 1));
            ParameterSource& src = *m_sources[i];
            SqlData& data = *m_datas[i];
            // The source objects are shared by all sets, so flags left by the previous set have to
            // be cleared first.
            src.SetDefault(false);
            src.SetPushed(false);
            size_t elementSize = Simba::Support::ColumnElementSize(rec.conciseType, rec.octetLength);
            // Indicator and length cells are always SQLLEN wide, so in column-wise binding their
            // arrays advance by that size and not by the size of the data element.
            SQLLEN* ind = ElementAt(rec.indicatorPtr, offset, apd.bindType, sizeof(SQLLEN), set);
            SQLLEN* len = ElementAt(rec.octetLengthPtr, offset, apd.bindType, sizeof(SQLLEN), set);
            void* ptr = ElementAt(static_cast<char*>(rec.dataPtr), offset, apd.bindType, elementSize, set);
            SQLLEN indValue = ind ? LoadLen(ind) : (len ? LoadLen(len) : 0);
            // The null, default and data-at-execution markers are tested before the data pointer,
            // since with them the pointer may be null or may not be the address of a value.
            if (ind && LoadLen(ind) == SQL_NULL_DATA) {
                data.SetNull(true);
                continue;
            }
            if (ind && LoadLen(ind) == SQL_DEFAULT_PARAM) {
                data.SetNull(true);
                src.SetDefault(true);
                continue;
            }
            if ((ind || len) && IsDataAtExec(indValue)) {
                data.SetNull(true);
                // The value has already gone to the executor through PushParamData before
                // RunExecution began. The flag tells the executor so; the null put into the value
                // object only fills the place.
                src.SetPushed(true);
                continue;
            }
            Simba::Support::ParamSource ps;
            ps.cType = rec.conciseType;
            ps.data = ptr;
            ps.precision = rec.precision;
            ps.scale = rec.scale;
            // Without a length cell, binary data is taken to fill the whole bound buffer, as it
            // has no terminator; other types get SQL_NTS.
            if (len) {
                ps.length = LoadLen(len);
            } else if (rec.conciseType == SQL_C_BINARY) {
                ps.length = rec.octetLength;
            } else {
                ps.length = SQL_NTS;
            }
            if (!ptr) {
                m_st.GetDiagnostics().AddKitMessage(KitError::InvalidNullPointer);
                return false;
            }
            ConvStatus s = Simba::Support::ConvertParameter(ps, *m_metas[i], data, m_ctx);
            if (Simba::Support::IsConvError(s)) {
                // Diagnostics number rows and parameters from 1, so a failure in set 0, parameter
                // index 1 is reported as row 1, column 2.
                AddConvDiag(m_st.GetDiagnostics(), s, static_cast<SQLLEN>(set + 1), static_cast<SQLINTEGER>(i + 1));
                return false;
            }
        }
        return true;
    }

    Statement& m_st;
    uint16_t m_count;
    SQLULEN m_setCount = 1;
    SQLULEN m_next = 0;
    uint64_t m_current = 0;
    SQLULEN m_processed = 0, m_valid = 0, m_failed = 0;
    Simba::Support::ConvContext m_ctx;
    // The sources hold plain pointers to the values and metadata. Those live on the heap, so
    // growth of the vectors does not move them, and the order of declaration destroys the sources
    // before what they point to.
    std::vector<std::unique_ptr<SqlTypeMetadata>> m_metas;
    std::vector<std::unique_ptr<SqlData>> m_datas;
    std::vector<std::unique_ptr<ParameterSource>> m_sources;
    std::vector<ParameterSource*> m_ptrs;
};

namespace {
// Passes the text through the engine's translation only if the driver property is present and not
// zero; otherwise the application's text goes to the engine unchanged.
simba_wstring NativeSql(Connection* conn, const simba_wstring& sql) {
    const AttributeData* onPrepare = DriverHolder::Get().GetProperty(DSI_NATIVE_SQL_ON_PREPARE);
    if (!onPrepare || onPrepare->GetAsInt64() == 0) return sql;
    simba_wstring out;
    conn->GetDSIConnection()->ToNativeSQL(sql, out);
    return out;
}
}  // namespace

SQLRETURN Statement::Prepare(const simba_wstring& sql) {
    RequireNotNeedData();
    if (m_state == State::Cursor) ThrowKit(KitError::InvalidCursorState);
    ResetExecution();
    simba_wstring text = NativeSql(m_conn, sql);
    DSIDataEngine& engine = DataEngine();
    // The engine has to know the mode before its Prepare is called; ExecDirect sets the opposite
    // value at the same point.
    engine.SetDirectExecute(false);
    std::unique_ptr<IQueryExecutor> executor = engine.Prepare(text);
    if (!executor) ThrowKit(KitError::PrepareFailed);
    {
        // The engine prepares into a local pointer and the mutex is held just for the swap, so a
        // Cancel on another thread does not wait for the prepare itself.
        std::lock_guard<std::mutex> lock(m_execMutex);
        m_executor = std::move(executor);
    }
    // Execute accepts an executor only with this flag set. It also decides whether the statement
    // returns to Prepared or to Allocated once its results are used up.
    m_preparedBySQLPrepare = true;
    m_state = State::Prepared;
    // The columns the prepare learned describe the result before it exists.
    if (SimbaDataResultContainer* results = m_executor->GetResults()) {
        if (IResult* first = results->GetResult(0)) m_ird->PopulateFromColumns(first->GetSelectColumns());
    }
    if (m_enableAutoIPD == SQL_TRUE) PopulateIpd();
    return SQL_SUCCESS;
}

// Prepares and runs in one call. The steps mirror Prepare, but the columns are not published
// beforehand, because OpenCurrentResult does that once the result exists.
SQLRETURN Statement::ExecDirect(const simba_wstring& sql) {
    RequireNotNeedData();
    if (m_state == State::Cursor) ThrowKit(KitError::InvalidCursorState);
    ResetExecution();
    simba_wstring text = NativeSql(m_conn, sql);
    DSIDataEngine& engine = DataEngine();
    engine.SetDirectExecute(true);
    std::unique_ptr<IQueryExecutor> executor = engine.Prepare(text);
    if (!executor) ThrowKit(KitError::PrepareFailed);
    {
        std::lock_guard<std::mutex> lock(m_execMutex);
        m_executor = std::move(executor);
    }
    // The executor stays in place after the run, yet a later Execute must be refused, because the
    // application never prepared this text itself.
    m_preparedBySQLPrepare = false;
    m_state = State::Prepared;
    return StartExecution();
}

SQLRETURN Statement::Execute() {
    RequireNotNeedData();
    if (m_state == State::Cursor) ThrowKit(KitError::InvalidCursorState);
    if (!m_executor || !m_preparedBySQLPrepare) ThrowKit(KitError::FunctionSequenceError);
    CloseCursorInternal();
    return StartExecution();
}

// Checks the bindings and looks for data-at-execution values before anything runs. If there are
// some, the statement stops in NeedData and ParamData later calls RunExecution; otherwise it runs
// at once.
SQLRETURN Statement::StartExecution() {
    uint16_t n = m_executor->GetNumParams();
    m_dae.clear();
    if (n > 0) {
        if (m_apd->GetCount() < n) ThrowKit(KitError::CountFieldIncorrect);
        for (uint16_t i = 1; i <= n; ++i) {
            const DescRecord* rec = m_apd->FindRecord(static_cast<SQLSMALLINT>(i));
            // Once this loop has passed, records 1 to n are known to exist, which is why the scan
            // below dereferences FindRecord without a test.
            if (!rec || !rec->IsBound()) ThrowKit(KitError::CountFieldIncorrect);
        }
        SQLLEN offset = m_apd->bindOffsetPtr ? *m_apd->bindOffsetPtr : 0;
        // The scan covers every set of the array because all values must be in before the executor
        // starts. The list is ordered by set, then parameter: with two sets and parameters 1 and 3
        // supplied late, it is (0,1), (0,3), (1,1), (1,3).
        for (SQLULEN set = 0; set < m_apd->arraySize; ++set) {
            if (m_apd->arrayStatusPtr && m_apd->arrayStatusPtr[set] == SQL_PARAM_IGNORE) continue;
            for (uint16_t i = 1; i <= n; ++i) {
                const DescRecord& rec = *m_apd->FindRecord(static_cast<SQLSMALLINT>(i));
                SQLLEN* len = ElementAt(rec.octetLengthPtr, offset, m_apd->bindType, sizeof(SQLLEN), set);
                SQLLEN* ind = ElementAt(rec.indicatorPtr, offset, m_apd->bindType, sizeof(SQLLEN), set);
                // A null indicator wins over whatever the length cell says, so the application is
                // not asked for such a value.
                if (ind && LoadLen(ind) == SQL_NULL_DATA) continue;
                if ((len && IsDataAtExec(LoadLen(len))) || (!len && ind && IsDataAtExec(LoadLen(ind))))
                    m_dae.push_back({set, i});
            }
        }
    }
    if (!m_dae.empty()) {
        m_daeIndex = 0;
        m_daeStarted = false;
        m_state = State::NeedData;
        return SQL_NEED_DATA;
    }
    return RunExecution();
}

// Reached directly from StartExecution or from ParamData after the last value. The executor pulls
// the parameter sets through ParamIter while it runs, so conversion errors surface during Execute
// and are counted there.
SQLRETURN Statement::RunExecution() {
    uint16_t n = m_executor->GetNumParams();
    ParamIter params(*this, n);
    StatusSet statuses(m_ipd->arrayStatusPtr, m_apd->arraySize);
    if (m_ipd->arrayStatusPtr) {
        // Preset so that sets the executor never gets to, for instance after an early failure,
        // read as unused and not as leftovers of an earlier run.
        for (SQLULEN i = 0; i < m_apd->arraySize; ++i) m_ipd->arrayStatusPtr[i] = SQL_PARAM_UNUSED;
    }
    WarningSink warnings(GetDiagnostics());
    // Set before the call that can throw, so a failed execution leaves the statement in Prepared
    // and not in NeedData.
    m_state = State::Prepared;
    // Clears the flag on both the normal and the throwing way out of Execute; it is already down
    // when the catch block runs.
    struct InExecute {
        std::atomic<bool>& flag;
        explicit InExecute(std::atomic<bool>& f) : flag(f) { flag.store(true, std::memory_order_release); }
        ~InExecute() { flag.store(false, std::memory_order_release); }
    };
    try {
        // A cancel request left over from an earlier call is dropped before the run, so that it
        // does not stop this one.
        m_executor->ClearCancel();
        ClearCancelRequest();
        m_executor->SetQueryTimeout(m_queryTimeout);
        InExecute guard(m_inExecute);
        m_executor->Execute(&warnings, n > 0 ? &params : nullptr, nullptr, &statuses);
    } catch (...) {
        // The application learns how many sets were taken up even when the execution throws.
        if (m_ipd->rowsProcessedPtr) *m_ipd->rowsProcessedPtr = params.Processed();
        throw;
    }
    // A statement without parameters counts as one processed set, although ParamIter was not
    // handed to the executor and its own count is 0.
    if (m_ipd->rowsProcessedPtr) *m_ipd->rowsProcessedPtr = n > 0 ? params.Processed() : 1;
    m_results = m_executor->GetResults();
    if (m_results) m_results->SetCurrentToFirst();
    OpenCurrentResult();
    // Sets that failed to convert lower the return code: if at least one set was valid the call
    // succeeds with info, and if none was it fails and the result just opened is dropped. One
    // failure among three sets gives SQL_SUCCESS_WITH_INFO.
    if (n > 0 && params.Failed() > 0) {
        if (params.Valid() == 0) {
            m_results = nullptr;
            m_state = State::Prepared;
            return SQL_ERROR;
        }
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Rebuilds the per-cursor state for the result now current and derives the statement state from
// it: Cursor for a result set, Prepared for a row count or no result. Execution, catalog calls and
// MoreResults all come through here.
void Statement::OpenCurrentResult() {
    m_onRow = false;
    m_cursorAtEnd = false;
    m_fetchPath = FetchPath::Undecided;
    m_rowsFetched = 0;
    // Cells, converters and offsets are sized by the columns of one result, and the next result
    // may have other columns, so nothing is carried over.
    m_bulkColumns.clear();
    m_bulkProcessors.clear();
    m_cells.clear();
    m_cellLoaded.clear();
    m_getDataOffset.clear();
    m_getDataConv.clear();
    IResult* result = CurrentResult();
    if (result && result->GetResultType() == RESULT_SET) {
        IColumns* cols = result->GetSelectColumns();
        m_ird->PopulateFromColumns(cols);
        uint16_t n = cols->GetColumnCount();
        for (uint16_t i = 0; i < n; ++i) m_cells.push_back(std::make_unique<SqlData>(cols->GetColumn(i)->GetMetadata()));
        m_cellLoaded.assign(n, false);
        m_getDataOffset.assign(n, 0);
        m_getDataConv.assign(n, GetDataConverter{});
        // The conversion settings are taken once here and then apply to the whole cursor.
        m_cursorCtx = ConvCtx();
        m_state = State::Cursor;
    } else {
        // A result without columns must not leave the column description of the previous one
        // behind. With no result at all the IRD stays as it is.
        if (result) m_ird->ClearRecords();
        m_state = State::Prepared;
    }
}

// Each call finishes the value handed out by the previous one, then hands out the next or runs the
// statement. With two late values, the first call returns the first token, the second pushes that
// value and returns the second token, and the third pushes the last value and executes.
SQLRETURN Statement::ParamData(SQLPOINTER* token) {
    if (m_state != State::NeedData) ThrowKit(KitError::FunctionSequenceError);
    if (m_daeStarted) {
        // The value of the parameter handed out last is complete: convert and push it.
        const DaeParam& p = m_dae[m_daeIndex];
        const DescRecord& apdRec = *m_apd->FindRecord(static_cast<SQLSMALLINT>(p.param));
        const DescRecord& ipdRec = m_ipd->GetRecord(static_cast<SQLSMALLINT>(p.param));
        std::unique_ptr<SqlTypeMetadata> meta = ParamMetadata(ipdRec);
        SqlData value(meta.get());
        // If SQLPutData was not called for the parameter, its value is null. A call with length 0
        // counts as data and gives an empty value.
        if (!m_daeGotData || m_daeNull) {
            value.SetNull(true);
        } else {
            Simba::Support::ParamSource ps;
            ps.cType = apdRec.conciseType;
            ps.data = m_daeBuffer.data();
            // The pieces were joined without terminators, so the length is the exact byte count
            // and not SQL_NTS.
            ps.length = static_cast<SQLLEN>(m_daeBuffer.size());
            ps.precision = apdRec.precision;
            ps.scale = apdRec.scale;
            ConvStatus s = Simba::Support::ConvertParameter(ps, *meta, value, ConvCtx());
            if (Simba::Support::IsConvError(s)) {
                m_dae.clear();
                m_state = m_preparedBySQLPrepare ? State::Prepared : State::Allocated;
                Simba::Support::ThrowConvError(s, p.param);
            }
        }
        ParameterSource chunk(p.param, PARAMETER_TYPE_INPUT, meta.get(), &value);
        try {
            m_executor->PushParamData(p.set, &chunk);
        } catch (...) {
            m_dae.clear();
            // A failed push ends the whole data-at-execution sequence. A statement from SQLPrepare
            // can be executed again; one from SQLExecDirect has nothing to return to.
            m_state = m_preparedBySQLPrepare ? State::Prepared : State::Allocated;
            throw;
        }
        ++m_daeIndex;
        m_daeStarted = false;
    }
    if (m_daeIndex < m_dae.size()) {
        const DaeParam& p = m_dae[m_daeIndex];
        const DescRecord& rec = *m_apd->FindRecord(static_cast<SQLSMALLINT>(p.param));
        SQLLEN offset = m_apd->bindOffsetPtr ? *m_apd->bindOffsetPtr : 0;
        size_t elementSize = Simba::Support::ColumnElementSize(rec.conciseType, rec.octetLength);
        // The token is the bound data address for this set, so the application gets back the
        // pointer it bound; in arrays it is moved to the set's element.
        if (token) *token = ElementAt(static_cast<char*>(rec.dataPtr), offset, m_apd->bindType, elementSize, p.set);
        m_daeStarted = true;
        // Marks of the previous parameter must go before the application sends data for this one,
        // or its first piece would be taken for a second.
        m_daeGotData = false;
        m_daeNull = false;
        m_daeBuffer.clear();
        return SQL_NEED_DATA;
    }
    // Every value is in: run the statement.
    m_executor->FinalizePushedParamData();
    // RunExecution loads the sets again and meets the same data-at-execution markers, which it
    // then passes on as pushed values.
    m_dae.clear();
    m_state = State::Prepared;
    return RunExecution();
}

// Collects raw bytes for the parameter ParamData handed out last. Nothing is converted here; that
// waits until the next ParamData call, when the value is complete.
SQLRETURN Statement::PutData(SQLPOINTER data, SQLLEN length) {
    if (m_state != State::NeedData || !m_daeStarted) ThrowKit(KitError::FunctionSequenceError);
    const DaeParam& p = m_dae[m_daeIndex];
    const DescRecord& rec = *m_apd->FindRecord(static_cast<SQLSMALLINT>(p.param));
    SQLSMALLINT cType = rec.conciseType;
    // The default C type depends on the SQL type, so it is resolved first; the checks on pieces
    // and size below need the actual type.
    if (cType == SQL_C_DEFAULT) {
        const DescRecord& ipdRec = m_ipd->GetRecord(static_cast<SQLSMALLINT>(p.param));
        std::unique_ptr<SqlTypeMetadata> meta = ParamMetadata(ipdRec);
        cType = meta->GetDefaultCType();
    }
    if (length == SQL_NULL_DATA) {
        if (m_daeGotData) ThrowKit(KitError::AttributeCannotBeSetNow);
        m_daeNull = true;
        m_daeGotData = true;
        return SQL_SUCCESS;
    }
    // Only character and binary values may come in pieces, and nothing may follow a null.
    if (m_daeGotData && (m_daeNull || !IsCharOrBinaryCType(cType))) ThrowKit(KitError::NonCharBinaryDataInPieces);
    if (!data && length != 0) ThrowKit(KitError::InvalidNullPointer);
    size_t bytes = 0;
    if (!IsCharOrBinaryCType(cType)) {
        bytes = Simba::Support::CTypeSize(cType);
    } else if (length == SQL_NTS) {
        if (cType == SQL_C_WCHAR) {
            // Counts bytes up to the terminator, which is not included: two characters give 4
            // bytes where SQLWCHAR has 2.
            const SQLWCHAR* w = static_cast<const SQLWCHAR*>(data);
            while (w[bytes / sizeof(SQLWCHAR)]) bytes += sizeof(SQLWCHAR);
        } else if (cType == SQL_C_CHAR) {
            bytes = std::strlen(static_cast<const char*>(data));
        } else {
            // Binary data has no terminator to look for, so SQL_NTS cannot give its length.
            ThrowKit(KitError::InvalidBufferLength);
        }
    } else if (length < 0) {
        ThrowKit(KitError::InvalidBufferLength);
    } else {
        bytes = static_cast<size_t>(length);
    }
    const unsigned char* b = static_cast<const unsigned char*>(data);
    // Pieces are appended, so "abc" followed by "de" becomes one value of 5 bytes. A character
    // split between two calls is whole again before conversion.
    if (bytes) m_daeBuffer.insert(m_daeBuffer.end(), b, b + bytes);
    m_daeGotData = true;
    return SQL_SUCCESS;
}

namespace {
// Lets the engine describe parameters by number while the data lands in descriptor records. The
// record objects belong to the writer, so the engine may use them only as long as the writer
// lives.
class IpdWriter : public IImplParamDescriptor {
public:
    explicit IpdWriter(Descriptor& ipd) : m_ipd(ipd) {}
    ImplParamRecord* RegisterParameter(uint16_t n) override {
        // Each object has its own allocation, so pointers returned earlier stay valid when the
        // vector grows.
        m_records.push_back(std::make_unique<Rec>(m_ipd, n));
        return m_records.back().get();
    }

private:
    class Rec : public ImplParamRecord {
    public:
        Rec(Descriptor& ipd, uint16_t n) : m_ipd(ipd), m_n(static_cast<SQLSMALLINT>(n)) {
            // Starts from a plain input VARCHAR of unknown nullability, which holds for whatever
            // the engine does not set.
            DescRecord& r = m_ipd.GetRecord(m_n);
            r.SetConciseType(SQL_VARCHAR, false);
            r.length = 0;
            r.columnSize = 0;
            r.nullable = SQL_NULLABLE_UNKNOWN;
            r.parameterType = SQL_PARAM_INPUT;
        }
        void SetSqlType(int16_t t) override { R().SetConciseType(t, false); }
        void SetParameterType(ParameterType t) override { R().parameterType = static_cast<SQLSMALLINT>(t); }
        void SetLength(uint64_t l) override {
            R().length = static_cast<SQLULEN>(l);
            // DescribeParam reports columnSize first and length only if that is 0, so both are
            // kept equal.
            R().columnSize = static_cast<SQLULEN>(l);
        }
        void SetPrecision(int16_t p) override { R().precision = p; }
        void SetScale(int16_t s) override {
            R().scale = s;
            R().decimalDigits = s;
        }
        void SetNullable(int16_t n) override { R().nullable = n; }

    private:
        // Looks the record up by number on each use, so no reference is kept while registering
        // further parameters adds records to the descriptor.
        DescRecord& R() { return m_ipd.GetRecord(m_n); }
        Descriptor& m_ipd;
        SQLSMALLINT m_n;
    };
    Descriptor& m_ipd;
    std::vector<std::unique_ptr<Rec>> m_records;
};
}  // namespace

void Statement::PopulateIpd() {
    // The engine's description of its parameters. SQLDescribeParam reads it from a descriptor of its
    // own, so that it never overwrites what SQLBindParameter put into the IPD; with
    // SQL_ATTR_ENABLE_AUTO_IPD on (at prepare time) it also fills the IPD.
    if (!m_describedParams) m_describedParams = std::make_unique<Descriptor>(DescKind::IPD, this);
    // Records of an earlier description would otherwise remain where the engine now describes
    // fewer parameters.
    m_describedParams->ClearRecords();
    IpdWriter writer(*m_describedParams);
    m_executor->PopulateParameters(&writer);
    m_paramsPopulated = true;
    if (m_enableAutoIPD == SQL_TRUE) {
        // Whole records are copied, replacing what the IPD held for these parameter numbers.
        for (SQLSMALLINT i = 1; i <= m_describedParams->GetCount(); ++i) m_ipd->GetRecord(i) = *m_describedParams->FindRecord(i);
    }
}

SQLRETURN Statement::NumParams(SQLSMALLINT* count) {
    RequireNotNeedData();
    if (!m_executor) ThrowKit(KitError::FunctionSequenceError);
    if (count) *count = static_cast<SQLSMALLINT>(m_executor->GetNumParams());
    return SQL_SUCCESS;
}

SQLRETURN Statement::DescribeParam(SQLUSMALLINT param, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                   SQLSMALLINT* nullable) {
    RequireNotNeedData();
    if (!m_executor) ThrowKit(KitError::FunctionSequenceError);
    uint16_t n = m_executor->GetNumParams();
    if (param == 0 || param > n) ThrowKit(KitError::InvalidDescIndex);
    // The engine is asked on the first call only; later calls read the stored description while
    // the flag stays set.
    if (!m_paramsPopulated) PopulateIpd();
    const DescRecord* rec = m_describedParams->FindRecord(static_cast<SQLSMALLINT>(param));
    if (!rec) ThrowKit(KitError::InvalidDescIndex);
    if (type) *type = rec->conciseType;
    if (size) *size = rec->columnSize ? rec->columnSize : rec->length;
    if (digits) *digits = rec->decimalDigits;
    if (nullable) *nullable = rec->nullable;
    return SQL_SUCCESS;
}

// Stores one binding in two halves: the APD record says where and in which C type the application
// keeps the value, the IPD record which SQL type it is to become. The checks come first, so a
// rejected call leaves the earlier binding untouched. The buffers are not read until execution.
SQLRETURN Statement::BindParameter(SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                   SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                                   SQLLEN* strLenOrInd) {
    RequireNotNeedData();
    if (param == 0) ThrowKit(KitError::InvalidDescIndex);
    if (ioType != SQL_PARAM_INPUT) {
        if (ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT_STREAM ||
            ioType == SQL_PARAM_OUTPUT_STREAM) {
            ThrowKit(KitError::OptionalFeatureNotImplemented);
        }
        ThrowKit(KitError::InvalidParamType);
    }
    if (!Simba::Support::IsKnownCType(cType)) ThrowKit(KitError::InvalidAppBufferType);
    if (!IsValidSqlType(sqlType)) ThrowKit(KitError::InvalidSqlType, {simba_wstring(std::to_string(sqlType))});
    if (bufferLength < 0) ThrowKit(KitError::InvalidBufferLength);
    // A null value pointer is accepted with an indicator, which can then say null or data at
    // execution.
    if (!value && !strLenOrInd) ThrowKit(KitError::InvalidNullPointer);
    // The SQL type must accept the C type (07006) before anything is stored.
    std::unique_ptr<SqlTypeMetadata> meta = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(sqlType);
    if (!Simba::Support::IsParameterConversionAllowed(cType, *meta)) ThrowKit(KitError::RestrictedDataTypeAttr);

    DescRecord& apd = m_apd->GetRecord(static_cast<SQLSMALLINT>(param));
    apd.SetConciseType(cType, true);
    apd.octetLength = bufferLength;
    apd.dataPtr = value;
    // One application cell serves as both indicator and length, so Load finds the null marker and
    // the byte count at the same address.
    apd.indicatorPtr = strLenOrInd;
    apd.octetLengthPtr = strLenOrInd;
    if (cType == SQL_C_NUMERIC) {
        apd.precision = static_cast<SQLSMALLINT>(columnSize);
        apd.scale = digits;
    }

    DescRecord& ipd = m_ipd->GetRecord(static_cast<SQLSMALLINT>(param));
    ipd.SetConciseType(sqlType, false);
    ipd.parameterType = ioType;
    ipd.columnSize = columnSize;
    ipd.decimalDigits = digits;
    ipd.nullable = SQL_NULLABLE;
    // Sorts columnSize and digits into the fields ParamMetadata reads for the type. DECIMAL with
    // size 10 and digits 2 gets precision 10 and scale 2, while a timestamp takes its precision
    // from digits.
    switch (sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            ipd.length = columnSize;
            break;
        case SQL_DECIMAL: case SQL_NUMERIC:
            ipd.precision = static_cast<SQLSMALLINT>(columnSize);
            ipd.scale = digits;
            break;
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
            ipd.precision = static_cast<SQLSMALLINT>(columnSize);
            break;
        case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_TIME: case SQL_TIMESTAMP:
            ipd.precision = digits;
            break;
        default:
            // The range test relies on the interval type codes being consecutive, from 101 for
            // year to 113 for minute to second.
            if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND) {
                ipd.datetimeIntervalPrecision = static_cast<SQLINTEGER>(columnSize);
                ipd.precision = digits;
            }
            break;
    }
    return SQL_SUCCESS;
}

SQLRETURN Statement::RowCount(SQLLEN* count) {
    RequireNotNeedData();
    if (m_state == State::Allocated && !m_results) ThrowKit(KitError::FunctionSequenceError);
    // -1 tells the application that the count is not known, as when there is no current result or
    // it carries no count.
    SQLLEN n = -1;
    if (IResult* r = CurrentResult()) {
        if (r->HasRowCount()) n = static_cast<SQLLEN>(r->GetRowCount());
    }
    if (count) *count = n;
    return SQL_SUCCESS;
}

SQLRETURN Statement::MoreResults() {
    RequireNotNeedData();
    if (!m_results) return SQL_NO_DATA;
    if (m_state == State::Cursor) {
        // The engine's cursor on the current result is closed before the container moves on, while
        // the result can still be reached.
        if (IResult* r = CurrentResult()) r->CloseCursor();
    }
    if (m_results->MoveToNextResult()) {
        OpenCurrentResult();
        return SQL_SUCCESS;
    }
    // For a catalog call m_results points into m_catalogResults, so it is cleared before the
    // container is destroyed.
    m_results = nullptr;
    m_catalogResults.reset();
    m_onRow = false;
    // After a direct execution this leads to Allocated, where RowCount reports a sequence error
    // because no result is left.
    m_state = m_preparedBySQLPrepare ? State::Prepared : State::Allocated;
    return SQL_NO_DATA;
}

}  // namespace ODBC
}  // namespace Simba
