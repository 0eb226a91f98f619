// Kit errors raised on the statement side. Each is an ErrorException, so the ODBC layer turns it into a
// diagnostic like any other; the class says which SQLSTATE applies.
#pragma once

#include "base/ErrorException.h"

namespace Simba {
namespace DSI {

// A column number or metadata column tag the object does not have (07009).
class BadColumnException : public Support::ErrorException {
public:
    BadColumnException(const simba_wstring& messageKey, std::vector<simba_wstring> parameters = {})
        : ErrorException(Support::DIAG_INVALID_DESC_INDEX, Support::KIT_COMPONENT_ID, messageKey, std::move(parameters)) {}
};

// An operation the object does not support in its state (HY010).
class InvalidOperationException : public Support::ErrorException {
public:
    InvalidOperationException(const simba_wstring& messageKey, std::vector<simba_wstring> parameters = {})
        : ErrorException(Support::DIAG_FUNC_SEQUENCE_ERR, Support::KIT_COMPONENT_ID, messageKey, std::move(parameters)) {}
};

// The operation was cancelled by SQLCancel (HY008).
class OperationCanceledException : public Support::ErrorException {
public:
    explicit OperationCanceledException(const simba_wstring& messageKey = "OperationCanceled",
                                        std::vector<simba_wstring> parameters = {})
        : ErrorException(Support::DIAG_OPERATION_CANCELED, Support::KIT_COMPONENT_ID, messageKey, std::move(parameters)) {}
};

}  // namespace DSI
}  // namespace Simba
