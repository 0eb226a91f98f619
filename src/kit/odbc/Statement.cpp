/*
 * Holds the state of one ODBC statement: its attributes, descriptors, cursor name, cursor and
 * execution. Most calls move it between the states Allocated, Prepared, NeedData and Cursor, and
 * closing or resetting returns it to an earlier one. Attributes are split between the statement's
 * own fields and the four descriptors it currently uses, two of which the application may replace.
 * Cancel is the exception to one call at a time: it may run beside an execution or fetch, so the
 * executor is replaced and used for cancelling under m_execMutex.
 */
#include "odbc/Statement.h"

#include <atomic>
#include <cstring>
#include <string>

#include "base/ErrorException.h"
#include "dsi/DSIConnection.h"
#include "dsi/DSIDataEngine.h"
#include "dsi/DSIDriver.h"
#include "dsi/DSIPropertyKeys.h"
#include "odbc/Connection.h"
#include "odbc/DriverHolder.h"
#include "odbc/Environment.h"
#include "odbc/OutputString.h"
#include "odbc/StatementSupport.h"
#include "types/SqlData.h"

namespace Simba {
namespace ODBC {

using Simba::Support::ErrorException;

namespace {
// Shared by the statements of all connections and atomic, because they may be created on several
// threads at once.
std::atomic<unsigned> g_cursorNumber{0};

// Copies the bytes because the application's buffer has no declared type. A null buffer is
// skipped, so the caller can still report the length.
template <class T>
void PutAttr(SQLPOINTER value, T v) {
    if (value) std::memcpy(value, &v, sizeof(T));
}

SQLULEN AsULen(SQLPOINTER value) { return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)); }
}  // namespace

// Creates the four implicit descriptors, which the statement owns for its whole life, and makes
// them the current ones. m_ard and m_apd may later point to an application's descriptor, while
// m_ird and m_ipd stay as set here.
Statement::Statement(Connection* conn, std::unique_ptr<Simba::DSI::DSIStatement> dsiStmt)
    : Handle(HandleKind::Stmt), m_conn(conn), m_dsiStmt(std::move(dsiStmt)) {
    m_implicitARD = std::make_unique<Descriptor>(DescKind::ARD, this);
    m_implicitAPD = std::make_unique<Descriptor>(DescKind::APD, this);
    m_implIRD = std::make_unique<Descriptor>(DescKind::IRD, this);
    m_implIPD = std::make_unique<Descriptor>(DescKind::IPD, this);
    m_ard = m_implicitARD.get();
    m_apd = m_implicitAPD.get();
    m_ird = m_implIRD.get();
    m_ipd = m_implIPD.get();
    // Implicit descriptors are handles the application can use (SQLGetStmtAttr(SQL_ATTR_APP_ROW_DESC)).
    for (Descriptor* d : {m_ard, m_apd, m_ird, m_ipd}) Handle::Register(d);
    // Copied once: a later change on the connection does not reach this statement through this
    // field.
    if (conn) m_metadataId = conn->metadataId;
    // Gives names such as SQL_CUR1 and SQL_CUR2. SetCursorName refuses this prefix, so an
    // application's name cannot clash with a generated one.
    m_cursorName = simba_wstring("SQL_CUR" + std::to_string(++g_cursorNumber));
}

Statement::~Statement() {
    // Goes through the owning pointers and not m_ard and m_apd, which may name an application's
    // descriptor that must stay registered. The implicit ones are unregistered before they are
    // destroyed, so their handles stop resolving first.
    for (Descriptor* d : {m_implicitARD.get(), m_implicitAPD.get(), m_implIRD.get(), m_implIPD.get()}) {
        Handle::Unregister(d);
    }
    // An application's descriptor outlives the statement, so it must forget this user. It also has
    // to be still alive here, which is why DestroyAllStatementsIfIdle deletes statements before
    // descriptors.
    if (m_ard != m_implicitARD.get()) m_ard->RemoveUser(this);
    if (m_apd != m_implicitAPD.get()) m_apd->RemoveUser(this);
    // Results refer to the executor and the engine: destroy them in order.
    m_catalogResults.reset();
    {
        std::lock_guard<std::mutex> lock(m_execMutex);
        m_executor.reset();
    }
    // Last, because the executor and the results released above depend on the engine.
    m_dataEngine.reset();
}

bool Statement::IsODBC3() const {
    Environment* env = m_conn ? m_conn->GetEnvironment() : nullptr;
    // Anything but an explicit ODBC 2 counts as ODBC 3, including a statement without a connection
    // or environment.
    return !env || env->GetOdbcVersion() != SQL_OV_ODBC2;
}

// Built afresh from the driver's property on each call. If the property is missing or names
// another encoding, the context keeps its default.
Simba::Support::ConvContext Statement::ConvCtx() const {
    Simba::Support::ConvContext ctx;
    const AttributeData* enc = DriverHolder::Get().GetProperty(Simba::DSI::DSI_DATABASE_CHAR_ENCODING);
    if (enc && enc->GetAsInt64() == static_cast<int64_t>(Simba::Support::NarrowEncoding::CP1252)) {
        ctx.narrowEncoding = Simba::Support::NarrowEncoding::CP1252;
    }
    return ctx;
}

// Created on first use and then kept. If the driver returns none, the call throws and m_dataEngine
// stays empty, so the next call tries again.
Simba::DSI::DSIDataEngine& Statement::DataEngine() {
    if (!m_dataEngine) {
        // Must be alive while CreateDataEngine runs, since it makes the ODBC version known to the
        // engine being created.
        Simba::DSI::DataEngineCreationScope scope(IsODBC3());
        m_dataEngine.reset(m_dsiStmt->CreateDataEngine());
        if (!m_dataEngine) ThrowKit(KitError::NoDataEngine);
    }
    return *m_dataEngine;
}

// May be called from another thread while a call runs on this statement, and repeatedly, as
// FreeStatementHandle does while it waits. It therefore does not wait for the call lock, and it
// reports success even if there was nothing to stop.
SQLRETURN Statement::Cancel() {
    // Raised before anything else, so the request is on record even when no executor exists yet to
    // receive it.
    m_cancelRequested.store(true, std::memory_order_release);
    if (m_dsiStmt) m_dsiStmt->Cancel();
    // A running execution: hand the cancel to its executor. The executor pointer is only swapped under
    // m_execMutex, so it stays alive while we use it.
    if (m_inExecute.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_execMutex);
        // Checked again under the lock: the execution may have ended, or its executor been
        // replaced, since the first test.
        if (m_executor && m_inExecute.load(std::memory_order_acquire)) m_executor->CancelExecute();
        return SQL_SUCCESS;
    }
    {
        // A fetch running on another thread may wait for rows: the executor ends that wait.
        std::lock_guard<std::mutex> lock(m_execMutex);
        if (m_executor) m_executor->CancelFetch();
    }
    // Waiting for data at execution: SQLCancel ends the sequence. That state is only ever left by
    // calls on this statement, so taking the call lock cannot wait on a running execution.
    std::unique_lock<std::recursive_mutex> callLock(GetMutex(), std::try_to_lock);
    // If the lock was not obtained, another call is running and the state is left to it.
    if (callLock.owns_lock() && m_state == State::NeedData) {
        m_dae.clear();
        m_daeIndex = 0;
        m_daeStarted = false;
        // A statement prepared with SQLPrepare keeps its plan and can be executed again; a
        // directly executed one starts from nothing.
        m_state = m_preparedBySQLPrepare ? State::Prepared : State::Allocated;
    }
    // Idle: nothing to cancel and nothing is closed.
    return SQL_SUCCESS;
}

// Called when an application's descriptor goes away. Both slots are tested because the same
// descriptor may serve for rows and parameters; each falls back to the implicit one, so neither is
// ever left null.
void Statement::DetachDescriptor(Descriptor* desc) {
    if (m_ard == desc) m_ard = m_implicitARD.get();
    if (m_apd == desc) m_apd = m_implicitAPD.get();
}

// While parameter data is awaited, calls that would change the statement are refused with a
// sequence error.
void Statement::RequireNotNeedData() {
    if (m_state == State::NeedData) ThrowKit(KitError::FunctionSequenceError);
}

Simba::DSI::IResult* Statement::CurrentResult() const { return m_results ? m_results->GetCurrentResult() : nullptr; }

Simba::DSI::IColumns* Statement::CurrentColumns() const {
    Simba::DSI::IResult* r = CurrentResult();
    return r ? r->GetSelectColumns() : nullptr;
}

// Drops results and fetch state but keeps the executor, so a prepared statement can run again. It
// may be called without an open cursor and then just clears what is left.
void Statement::CloseCursorInternal() {
    if (m_state == State::Cursor) {
        // The result must be closed while m_results still leads to it, hence before the pointer is
        // cleared below.
        if (Simba::DSI::IResult* r = CurrentResult()) r->CloseCursor();
    }
    m_results = nullptr;
    m_catalogResults.reset();
    m_onRow = false;
    m_cursorAtEnd = false;
    m_fetchPath = FetchPath::Undecided;
    m_bulkColumns.clear();
    // After a prepared query the statement returns to Prepared; after a direct execution or a
    // catalog result it returns to Allocated. States other than Cursor are left alone.
    if (m_state == State::Cursor) m_state = m_executor && m_preparedBySQLPrepare ? State::Prepared : State::Allocated;
}

// Takes the statement back to Allocated, forgetting the prepared text's executor and what was
// derived from it. Attributes and application bindings survive. The cursor is closed first because
// results refer to the executor.
void Statement::ResetExecution() {
    CloseCursorInternal();
    {
        // Cancel on another thread may be using the executor, so it is destroyed only under this
        // lock.
        std::lock_guard<std::mutex> lock(m_execMutex);
        m_executor.reset();
    }
    m_preparedBySQLPrepare = false;
    m_paramsPopulated = false;
    if (m_describedParams) m_describedParams->ClearRecords();
    m_dae.clear();
    m_ird->ClearRecords();
    m_state = State::Allocated;
}

// With errorWithoutCursor a missing cursor is an error; without it, as FreeStmt asks for
// SQL_CLOSE, the call succeeds and still clears leftover results.
SQLRETURN Statement::CloseCursor(bool errorWithoutCursor) {
    RequireNotNeedData();
    if (m_state != State::Cursor) {
        if (errorWithoutCursor) ThrowKit(KitError::InvalidCursorState);
        CloseCursorInternal();
        return SQL_SUCCESS;
    }
    CloseCursorInternal();
    return SQL_SUCCESS;
}

// Covers closing, unbinding and resetting parameters. SQL_DROP is not handled here, since it
// destroys the object: FreeStatementHandle does that.
SQLRETURN Statement::FreeStmt(SQLUSMALLINT option) {
    switch (option) {
        case SQL_CLOSE:
            // The state must leave NeedData first, or CloseCursor would refuse the call.
            if (m_state == State::NeedData) {
                m_dae.clear();
                m_state = m_preparedBySQLPrepare ? State::Prepared : State::Allocated;
            }
            return CloseCursor(false);
        case SQL_UNBIND:
            // Clears the descriptor in use now. If that is an application's descriptor shared by
            // several statements, they lose their column bindings too.
            m_ard->ClearRecords();
            return SQL_SUCCESS;
        case SQL_RESET_PARAMS:
            m_apd->ClearRecords();
            m_ipd->ClearRecords();
            // The parameter records were just cleared, so they no longer count as filled in.
            m_paramsPopulated = false;
            return SQL_SUCCESS;
        default:
            ThrowKit(KitError::InvalidAttrOption, {simba_wstring(std::to_string(option))});
    }
}

SQLRETURN Statement::GetCursorName(SQLPOINTER name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, bool wide) {
    if (bufferLength < 0) ThrowKit(KitError::InvalidBufferLength);
    // The length is in characters, so the wide form reports units and not bytes.
    return ReturnText<SQLSMALLINT>(GetDiagnostics(), m_cursorName, name, bufferLength, nameLength, wide, LengthUnit::Chars);
}

// Checks state, length and reserved prefixes first, then uniqueness within the connection. Any
// failure throws before the assignment, so the old name stays.
SQLRETURN Statement::SetCursorName(const simba_wstring& name) {
    RequireNotNeedData();
    if (m_state == State::Cursor) ThrowKit(KitError::InvalidCursorState);
    if (name.IsEmpty() || name.GetLength() > 128) ThrowKit(KitError::InvalidCursorName);
    if (name.StartsWith("SQLCUR", false) || name.StartsWith("SQL_CUR", false)) ThrowKit(KitError::InvalidCursorName);
    // Compared and set with the connection's statement list held: no other statement is destroyed
    // or renamed meanwhile (they may be freed or renamed on other threads).
    m_conn->WithStatements([&](const std::vector<Statement*>& statements) {
        for (Statement* other : statements) {
            // Skipping this statement lets an application set the name it already has.
            if (other != this && other->m_cursorName.IsEqual(name, false)) ThrowKit(KitError::DuplicateCursorName);
        }
        m_cursorName = name;
    });
    return SQL_SUCCESS;
}

// The value argument is either an integer carried in the pointer or a real pointer, depending on
// the attribute. No attribute here is text, so length is not used. CreateStatementHandle also
// calls this to apply the connection's defaults.
SQLRETURN Statement::SetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
    RequireNotNeedData();
    SQLULEN v = AsULen(value);
    // For values the driver cannot offer: the call succeeds with a warning and nothing is stored.
    // Asking for a static cursor, for example, warns, and GetAttr still returns
    // SQL_CURSOR_FORWARD_ONLY.
    auto optionChanged = [&](const char* name) -> SQLRETURN {
        GetDiagnostics().AddKitMessage(KitError::OptionValueChanged, {simba_wstring(name)});
        return SQL_SUCCESS_WITH_INFO;
    };
    switch (attr) {
        case SQL_ATTR_APP_ROW_DESC:
        case SQL_ATTR_APP_PARAM_DESC: {
            // A reference to the member, so one piece of code serves both the row and the
            // parameter descriptor.
            Descriptor*& slot = attr == SQL_ATTR_APP_ROW_DESC ? m_ard : m_apd;
            Descriptor* implicit = attr == SQL_ATTR_APP_ROW_DESC ? m_implicitARD.get() : m_implicitAPD.get();
            // A null value means going back to the implicit descriptor.
            Descriptor* next = implicit;
            const char* name = attr == SQL_ATTR_APP_ROW_DESC ? "SQL_ATTR_APP_ROW_DESC" : "SQL_ATTR_APP_PARAM_DESC";
            // Pinned until it is attached: a free of it from another thread waits, then detaches it.
            PinnedHandle pin(value != SQL_NULL_HDESC ? value : nullptr, HandleKind::Desc);
            if (value != nullptr && value != SQL_NULL_HDESC) {
                auto* d = static_cast<Descriptor*>(pin.get());
                if (!d) ThrowKit(KitError::InvalidAttrValue, {simba_wstring(name)});
                // The statement's own implicit descriptor may be named explicitly; otherwise it
                // must be one the application allocated, and on this same connection.
                if (d != implicit) {
                    if (!d->IsExplicit()) ThrowKit(KitError::InvalidUseOfImplicitDesc);
                    if (d->GetConnection() != m_conn) ThrowKit(KitError::InvalidAttrValue, {simba_wstring(name)});
                }
                next = d;
            }
            // Users are tracked only for application descriptors. Removing before adding also
            // makes setting the same descriptor twice end with one registration.
            if (slot != implicit) slot->RemoveUser(this);
            slot = next;
            if (next != implicit) next->AddUser(this);
            return SQL_SUCCESS;
        }
        case SQL_ATTR_IMP_ROW_DESC:
        case SQL_ATTR_IMP_PARAM_DESC:
            ThrowKit(KitError::InvalidUseOfImplicitDesc);
        case SQL_ATTR_ASYNC_ENABLE:
            // Calls run synchronously, so only the off value is accepted.
            if (v != SQL_ASYNC_ENABLE_OFF) ThrowKit(KitError::OptionalFeatureNotImplemented);
            m_asyncEnable = v;
            return SQL_SUCCESS;
        case SQL_ATTR_CONCURRENCY:
            return v == SQL_CONCUR_READ_ONLY ? SQL_SUCCESS : optionChanged("SQL_ATTR_CONCURRENCY");
        case SQL_ATTR_CURSOR_SCROLLABLE:
            return v == SQL_NONSCROLLABLE ? SQL_SUCCESS : optionChanged("SQL_ATTR_CURSOR_SCROLLABLE");
        case SQL_ATTR_CURSOR_SENSITIVITY:
            return (v == SQL_UNSPECIFIED || v == SQL_INSENSITIVE) ? SQL_SUCCESS : optionChanged("SQL_ATTR_CURSOR_SENSITIVITY");
        case SQL_ATTR_CURSOR_TYPE:
            return v == SQL_CURSOR_FORWARD_ONLY ? SQL_SUCCESS : optionChanged("SQL_ATTR_CURSOR_TYPE");
        case SQL_ATTR_ENABLE_AUTO_IPD:
            m_enableAutoIPD = v ? SQL_TRUE : SQL_FALSE;
            return SQL_SUCCESS;
        // Accepted without effect: bookmarks are not supported, and GetAttr returns a null pointer
        // for it.
        case SQL_ATTR_FETCH_BOOKMARK_PTR:
            return SQL_SUCCESS;
        case SQL_ATTR_KEYSET_SIZE: m_keysetSize = v; return SQL_SUCCESS;
        case SQL_ATTR_MAX_LENGTH: m_maxLength = v; return SQL_SUCCESS;
        case SQL_ATTR_MAX_ROWS: m_maxRows = v; return SQL_SUCCESS;
        case SQL_ATTR_METADATA_ID: m_metadataId = v ? SQL_TRUE : SQL_FALSE; return SQL_SUCCESS;
        case SQL_ATTR_NOSCAN: m_noscan = v; return SQL_SUCCESS;
        case SQL_ATTR_QUERY_TIMEOUT: m_queryTimeout = v; return SQL_SUCCESS;
        case SQL_ATTR_RETRIEVE_DATA: m_retrieveData = v; return SQL_SUCCESS;
        case SQL_ATTR_SIMULATE_CURSOR:
            return v == SQL_SC_NON_UNIQUE ? SQL_SUCCESS : optionChanged("SQL_ATTR_SIMULATE_CURSOR");
        case SQL_ATTR_USE_BOOKMARKS:
            if (v != SQL_UB_OFF) ThrowKit(KitError::OptionalFeatureNotImplemented);
            return SQL_SUCCESS;
        // From here on the settings live in descriptors, parameters in the APD and IPD and rows in
        // the ARD and IRD. Replacing the application descriptor therefore swaps its settings as
        // well, and a shared one shares them.
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR: m_apd->bindOffsetPtr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_TYPE: m_apd->bindType = v; return SQL_SUCCESS;
        case SQL_ATTR_PARAM_OPERATION_PTR: m_apd->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_STATUS_PTR: m_ipd->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_PARAMS_PROCESSED_PTR: m_ipd->rowsProcessedPtr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_PARAMSET_SIZE:
            // At least one parameter set is needed, so zero is refused and the previous size
            // stays.
            if (v == 0) ThrowKit(KitError::InvalidAttrValue, {"SQL_ATTR_PARAMSET_SIZE"});
            m_apd->arraySize = v;
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_ARRAY_SIZE:
        case SQL_ROWSET_SIZE:
            // A rowset has at least one row. Both attributes set the same field, and the error
            // names the one the application used.
            if (v == 0) {
                ThrowKit(KitError::InvalidAttrValue,
                         {simba_wstring(attr == SQL_ROWSET_SIZE ? "SQL_ROWSET_SIZE" : "SQL_ATTR_ROW_ARRAY_SIZE")});
            }
            m_ard->arraySize = v;
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_OFFSET_PTR: m_ard->bindOffsetPtr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_TYPE: m_ard->bindType = v; return SQL_SUCCESS;
        case SQL_ATTR_ROW_OPERATION_PTR: m_ard->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROW_STATUS_PTR: m_ird->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROWS_FETCHED_PTR: m_ird->rowsProcessedPtr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROW_NUMBER:
            ThrowKit(KitError::InvalidAttrOption, {simba_wstring(std::to_string(attr))});  // read-only
        default:
            ThrowKit(KitError::InvalidAttrOption, {simba_wstring(std::to_string(attr))});
    }
}

// The counterpart of SetAttr. Values are integers or pointers, never text, so the buffer length
// and the wide flag are not needed and stay unnamed.
SQLRETURN Statement::GetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* stringLength, bool) {
    // Integers are written at full SQLULEN width, 8 bytes on a 64-bit platform, even for on/off
    // attributes, so the application's variable must be that large.
    auto put = [&](SQLULEN v) {
        PutAttr<SQLULEN>(value, v);
        if (stringLength) *stringLength = sizeof(SQLULEN);
        return SQL_SUCCESS;
    };
    auto putPtr = [&](const void* p) {
        PutAttr<const void*>(value, p);
        if (stringLength) *stringLength = sizeof(SQLPOINTER);
        return SQL_SUCCESS;
    };
    switch (attr) {
        // Converted to Handle* first, as the allocation functions do, so the address returned is
        // one the handle lookup recognises when the application passes it back.
        case SQL_ATTR_APP_ROW_DESC: return putPtr(static_cast<Handle*>(m_ard));
        case SQL_ATTR_APP_PARAM_DESC: return putPtr(static_cast<Handle*>(m_apd));
        case SQL_ATTR_IMP_ROW_DESC: return putPtr(static_cast<Handle*>(m_ird));
        case SQL_ATTR_IMP_PARAM_DESC: return putPtr(static_cast<Handle*>(m_ipd));
        case SQL_ATTR_ASYNC_ENABLE: return put(m_asyncEnable);
        // Fixed answers: SetAttr stores nothing for the attributes that have one supported
        // behaviour.
        case SQL_ATTR_CONCURRENCY: return put(SQL_CONCUR_READ_ONLY);
        case SQL_ATTR_CURSOR_SCROLLABLE: return put(SQL_NONSCROLLABLE);
        case SQL_ATTR_CURSOR_SENSITIVITY: return put(SQL_INSENSITIVE);
        case SQL_ATTR_CURSOR_TYPE: return put(SQL_CURSOR_FORWARD_ONLY);
        case SQL_ATTR_ENABLE_AUTO_IPD: return put(m_enableAutoIPD);
        case SQL_ATTR_FETCH_BOOKMARK_PTR: return putPtr(nullptr);
        case SQL_ATTR_KEYSET_SIZE: return put(m_keysetSize);
        case SQL_ATTR_MAX_LENGTH: return put(m_maxLength);
        case SQL_ATTR_MAX_ROWS: return put(m_maxRows);
        case SQL_ATTR_METADATA_ID: return put(m_metadataId);
        case SQL_ATTR_NOSCAN: return put(m_noscan);
        case SQL_ATTR_QUERY_TIMEOUT: return put(m_queryTimeout);
        case SQL_ATTR_RETRIEVE_DATA: return put(m_retrieveData);
        case SQL_ATTR_SIMULATE_CURSOR: return put(SQL_SC_NON_UNIQUE);
        case SQL_ATTR_USE_BOOKMARKS: return put(SQL_UB_OFF);
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return putPtr(m_apd->bindOffsetPtr);
        case SQL_ATTR_PARAM_BIND_TYPE: return put(m_apd->bindType);
        case SQL_ATTR_PARAM_OPERATION_PTR: return putPtr(m_apd->arrayStatusPtr);
        case SQL_ATTR_PARAM_STATUS_PTR: return putPtr(m_ipd->arrayStatusPtr);
        case SQL_ATTR_PARAMS_PROCESSED_PTR: return putPtr(m_ipd->rowsProcessedPtr);
        case SQL_ATTR_PARAMSET_SIZE: return put(m_apd->arraySize);
        case SQL_ATTR_ROW_ARRAY_SIZE:
        case SQL_ROWSET_SIZE: return put(m_ard->arraySize);
        case SQL_ATTR_ROW_BIND_OFFSET_PTR: return putPtr(m_ard->bindOffsetPtr);
        case SQL_ATTR_ROW_BIND_TYPE: return put(m_ard->bindType);
        case SQL_ATTR_ROW_OPERATION_PTR: return putPtr(m_ard->arrayStatusPtr);
        case SQL_ATTR_ROW_STATUS_PTR: return putPtr(m_ird->arrayStatusPtr);
        case SQL_ATTR_ROWS_FETCHED_PTR: return putPtr(m_ird->rowsProcessedPtr);
        case SQL_ATTR_ROW_NUMBER:
            // A row number exists only while the cursor stands on a row, not before the first
            // fetch or without a cursor.
            if (m_state != State::Cursor || !m_onRow) ThrowKit(KitError::InvalidCursorState);
            return put(static_cast<SQLULEN>(m_rowsFetched));
        default:
            ThrowKit(KitError::InvalidAttrOption, {simba_wstring(std::to_string(attr))});
    }
}

}  // namespace ODBC
}  // namespace Simba
