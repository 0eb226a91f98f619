// Descriptors: the single store of bindings and of what the driver says about columns and parameters.
// Every statement has four implicit ones (ARD, APD, IRD, IPD); the application may allocate its own
// and put them in place of the implicit ARD or APD. SQLBindCol, SQLBindParameter, the array and
// offset statement attributes and SQLSetDescField all write here, and the fetch and execute paths read
// only from here.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/simba_wstring.h"
#include "odbc/Handle.h"

namespace Simba {
namespace Support {
class SqlTypeMetadata;
}
namespace DSI {
class IColumns;
}
namespace ODBC {

class Connection;
class Statement;

enum class DescKind { ARD, APD, IRD, IPD };

struct DescRecord {
    // Type fields (kept consistent with each other by SetType).
    SQLSMALLINT type = SQL_C_DEFAULT;
    SQLSMALLINT conciseType = SQL_C_DEFAULT;
    SQLSMALLINT datetimeIntervalCode = 0;
    SQLINTEGER datetimeIntervalPrecision = 0;
    SQLULEN length = 0;
    SQLLEN octetLength = 0;
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    SQLINTEGER numPrecRadix = 0;
    // Application buffers (ARD, APD).
    SQLPOINTER dataPtr = nullptr;
    SQLLEN* indicatorPtr = nullptr;
    SQLLEN* octetLengthPtr = nullptr;
    // Parameters (APD/IPD).
    SQLSMALLINT parameterType = SQL_PARAM_INPUT;
    // Implementation fields (IRD, IPD).
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    SQLSMALLINT unnamed = SQL_UNNAMED;
    SQLSMALLINT isUnsigned = SQL_FALSE;
    SQLSMALLINT fixedPrecScale = SQL_FALSE;
    SQLSMALLINT caseSensitive = SQL_FALSE;
    SQLSMALLINT searchable = SQL_PRED_SEARCHABLE;
    SQLSMALLINT updatable = SQL_ATTR_READONLY;
    SQLINTEGER autoUniqueValue = SQL_FALSE;
    SQLLEN displaySize = 0;
    // What SQLDescribeCol / SQLDescribeParam report (implementation descriptors).
    SQLULEN columnSize = 0;
    SQLSMALLINT decimalDigits = 0;
    simba_wstring name;
    simba_wstring label;
    simba_wstring baseColumnName;
    simba_wstring baseTableName;
    simba_wstring tableName;
    simba_wstring schemaName;
    simba_wstring catalogName;
    simba_wstring typeName;
    simba_wstring localTypeName;
    simba_wstring literalPrefix;
    simba_wstring literalSuffix;

    // Sets TYPE, CONCISE_TYPE and DATETIME_INTERVAL_CODE together from a concise type (or from a
    // verbose type plus code), and the defaults ODBC gives the other fields for that type.
    void SetConciseType(SQLSMALLINT concise, bool application);
    // Whether the application bound a buffer (ARD) or a value (APD).
    bool IsBound() const { return dataPtr != nullptr || indicatorPtr != nullptr || octetLengthPtr != nullptr; }
};

class Descriptor : public Handle {
public:
    // An implicit descriptor of 'owner'.
    Descriptor(DescKind kind, Statement* owner);
    // An application descriptor the application allocated on 'conn' (SQLAllocHandle(SQL_HANDLE_DESC)).
    explicit Descriptor(Connection* conn);
    ~Descriptor() override;

    DescKind GetDescKind() const { return m_kind; }
    bool IsApplication() const { return m_kind == DescKind::ARD || m_kind == DescKind::APD; }
    bool IsExplicit() const { return m_explicit; }
    Connection* GetConnection() const { return m_conn; }

    // Header fields.
    SQLULEN arraySize = 1;
    SQLUSMALLINT* arrayStatusPtr = nullptr;
    SQLLEN* bindOffsetPtr = nullptr;
    SQLULEN bindType = SQL_BIND_BY_COLUMN;
    SQLULEN* rowsProcessedPtr = nullptr;

    // Number of the highest record in use (SQL_DESC_COUNT).
    SQLSMALLINT GetCount() const { return m_count; }
    void SetCount(SQLSMALLINT count);
    // Record 'n' (1-based), created with defaults when it does not exist yet. Record 0 is the bookmark.
    DescRecord& GetRecord(SQLSMALLINT n);
    // Record 'n' or null when n is above the count.
    const DescRecord* FindRecord(SQLSMALLINT n) const;
    // After unbinding: lowers the count to the highest record still bound (application descriptors).
    void TrimUnbound();
    // Removes every record (SQLFreeStmt(SQL_UNBIND / SQL_RESET_PARAMS)).
    void ClearRecords();

    // The IRD from a result's columns (or no records when null).
    void PopulateFromColumns(Simba::DSI::IColumns* columns);
    // An IPD record from the type the engine gave.
    static void FillFromTypeMetadata(DescRecord& rec, const Simba::Support::SqlTypeMetadata& meta);

    // SQLGetDescField / SQLSetDescField. 'wide' chooses UTF-16 strings.
    SQLRETURN GetField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value, SQLINTEGER bufferLength,
                       SQLINTEGER* stringLength, bool wide);
    SQLRETURN SetField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value, SQLINTEGER bufferLength,
                       bool wide);
    // Copies everything but the allocation type from 'source' (SQLCopyDesc).
    void CopyFrom(const Descriptor& source);

    // The statement whose implicit descriptor this is (null for explicit ones).
    Statement* GetOwner() const { return m_owner; }
    // Explicit descriptors: statements currently using this as their ARD or APD. A statement takes
    // itself off the list when it is destroyed; the list has its own lock, as statements on other
    // threads change it.
    void AddUser(Statement* s);
    void RemoveUser(Statement* s);
    std::vector<Statement*> GetUsers() const;

    // Checks the consistency of an application record (SQL_DESC_DATA_PTR set, SQLSetDescRec): HY021.
    void CheckConsistency(SQLSMALLINT recNumber) const;

private:
    DescKind m_kind;
    Statement* m_owner = nullptr;
    Connection* m_conn = nullptr;
    bool m_explicit = false;
    SQLSMALLINT m_count = 0;
    std::vector<DescRecord> m_records;  // index 0 = bookmark record
    mutable std::mutex m_usersMutex;
    std::vector<Statement*> m_users;
};

// Byte size of one element of a fixed-size C type; 0 for character and binary C types.
SQLLEN FixedCTypeSize(SQLSMALLINT cType);
// Whether 'cType' is a C type this driver accepts (SQL_C_*). SQL_C_DEFAULT included.
bool IsValidCType(SQLSMALLINT cType);
// Whether 'sqlType' is an SQL type an application may name (SQL_VARCHAR, ... including ODBC 2 date codes).
bool IsValidSqlType(SQLSMALLINT sqlType);

}  // namespace ODBC
}  // namespace Simba
