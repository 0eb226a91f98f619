// Parameter values as the kit hands them to a query executor, and the records through which an engine
// describes its parameters (the implementation parameter descriptor).
//
// The kit converts each application value (C type, buffer, indicator) to the parameter's SQL type
// before the executor sees it, so a value that is not valid for its SQL type is refused by the kit with
// the right SQLSTATE and never reaches the engine. The executor reads the converted value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ErrorException.h"

namespace Simba {
namespace Support {
class SqlData;
class SqlTypeMetadata;
}  // namespace Support

namespace DSI {

// SQL_PARAM_INPUT and friends.
enum ParameterType : int16_t {
    PARAMETER_TYPE_UNKNOWN = 0,
    PARAMETER_TYPE_INPUT = 1,
    PARAMETER_TYPE_INPUT_OUTPUT = 2,
    PARAMETER_TYPE_RESULT_COL = 3,
    PARAMETER_TYPE_OUTPUT = 4,
    PARAMETER_TYPE_RETURN_VALUE = 5,
};

// One parameter's value for the current parameter set (or, for PushParamData, one chunk of a value sent
// with SQLPutData). The kit owns it; the pointers stay valid for the call they are passed to.
class ParameterSource {
public:
    ParameterSource(uint16_t parameterNumber, ParameterType type, Support::SqlTypeMetadata* metadata,
                    Support::SqlData* data);
    ~ParameterSource();

    // 1-based parameter (marker) number.
    uint16_t GetParameterNumber() const { return m_parameterNumber; }
    ParameterType GetParameterType() const { return m_type; }
    // The parameter's SQL type (SQLBindParameter's ParameterType, ColumnSize, DecimalDigits).
    Support::SqlTypeMetadata* GetMetadata() const { return m_metadata; }
    // The value converted to the SQL type; its null flag is set for NULL.
    Support::SqlData* GetSqlData() const { return m_data; }

    bool IsNull() const;
    // The application sent SQL_DEFAULT_PARAM as the indicator.
    bool IsDefault() const { return m_isDefault; }
    // The value is sent at execution time (SQL_DATA_AT_EXEC / SQL_LEN_DATA_AT_EXEC): the executor gets
    // it through PushParamData, not through this source.
    bool IsPushed() const { return m_isPushed; }

    // The converted value's bytes and their length (null pointer and 0 for NULL).
    const void* GetInputData() const;
    int64_t GetInputDataLength() const;

    void SetDefault(bool isDefault) { m_isDefault = isDefault; }
    void SetPushed(bool isPushed) { m_isPushed = isPushed; }
    void SetSqlData(Support::SqlData* data) { m_data = data; }

private:
    uint16_t m_parameterNumber;
    ParameterType m_type;
    Support::SqlTypeMetadata* m_metadata;
    Support::SqlData* m_data;
    bool m_isDefault = false;
    bool m_isPushed = false;
};

// The parameter sets of one execution (SQL_ATTR_PARAMSET_SIZE rows of bound values). Sets the kit could
// not convert are skipped here (and marked SQL_PARAM_ERROR by the kit), so the executor sees only valid
// sets.
class IParameterSetIter {
public:
    virtual ~IParameterSetIter() = default;
    // The sources of the current set, one per parameter in marker order.
    virtual const std::vector<ParameterSource*>& GetParameters() = 0;
    // Moves to the next parameter set (the first call to the first set); false when none is left.
    virtual bool MoveNext() = 0;
    // Zero-based index of the current set in the application's parameter array.
    virtual uint64_t GetCurrentSetIndex() const = 0;
};

// SQL_PARAM_SUCCESS and the other values of the parameter status array.
enum ParamSetStatus : uint16_t {
    PARAM_SET_SUCCESS = 0,
    PARAM_SET_SUCCESS_WITH_INFO = 6,
    PARAM_SET_ERROR = 5,
    PARAM_SET_UNUSED = 7,
    PARAM_SET_DIAG_UNAVAILABLE = 1,
};

class IParameterSetStatusSet {
public:
    virtual ~IParameterSetStatusSet() = default;
    virtual void SetStatus(uint64_t setIndex, ParamSetStatus status) = 0;
};

// Receives warnings an engine raises while it executes; each becomes a diagnostic record and turns the
// call's SQL_SUCCESS into SQL_SUCCESS_WITH_INFO.
class IWarningListener {
public:
    virtual ~IWarningListener() = default;
    virtual void PostWarning(const Support::ErrorException& warning) = 0;
};

// One record of the implementation parameter descriptor, as the engine describes the parameter
// (SQLDescribeParam and the IPD when SQL_ATTR_ENABLE_AUTO_IPD is on).
class ImplParamRecord {
public:
    virtual ~ImplParamRecord() = default;
    virtual void SetSqlType(int16_t sqlType) = 0;
    virtual void SetParameterType(ParameterType type) = 0;
    // Column size: characters for character types, bytes for binary, digits for numbers.
    virtual void SetLength(uint64_t length) = 0;
    virtual void SetPrecision(int16_t precision) = 0;
    virtual void SetScale(int16_t scale) = 0;
    virtual void SetNullable(int16_t nullable) = 0;
};

// The implementation parameter descriptor as an engine sees it.
class IImplParamDescriptor {
public:
    virtual ~IImplParamDescriptor() = default;
    // Creates (or returns) the record of 1-based parameter 'parameterNumber'. New records start as an
    // input SQL_VARCHAR parameter of unknown length, nullable unknown.
    virtual ImplParamRecord* RegisterParameter(uint16_t parameterNumber) = 0;
};

}  // namespace DSI
}  // namespace Simba
