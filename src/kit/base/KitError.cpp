/*
 * Turns a KitError into an ErrorException, or into its bare message key. Both come from the same
 * switch, so the key a caller asks for is the one the exception carries. The state picked there
 * decides the SQLSTATE through SqlStateForCode, and the key goes out under the kit's own component
 * id. The mapping keeps no data between calls.
 */
#include "base/KitError.h"

namespace Simba {
namespace Support {

namespace {
// The key is a string literal, so a row can be returned by value and its pointer handed on without
// any ownership.
struct KitErrorRow {
    DiagState state;
    const char* key;
};

// The one place that pairs each kit error with its state and message key.
KitErrorRow RowOf(KitError e) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a KitError added without a row.
    switch (e) {
        case KitError::StringRightTruncated: return {DIAG_STR_RIGHT_TRUNC_WARNING, "StringRightTruncated"};
        case KitError::OptionValueChanged: return {DIAG_OPT_VAL_CHANGED, "OptionValueChanged"};
        // This error and the next both report 28000; only their keys tell a missing credential
        // from a missing setting.
        case KitError::CredentialMissing: return {DIAG_INVALID_AUTH_SPEC, "CredentialMissing"};
        case KitError::DSIReqSettingNotFound: return {DIAG_INVALID_AUTH_SPEC, "DSIReqSettingNotFound"};
        case KitError::UnableToEstConn: return {DIAG_UNABLE_TO_CONNECT, "UnableToEstConn"};
        case KitError::InvalidConnStr: return {DIAG_UNABLE_TO_CONNECT, "InvalidConnStr"};
        case KitError::ConnAlreadyOpen: return {DIAG_CONN_NAME_IN_USE, "ConnAlreadyOpen"};
        case KitError::ConnNotOpen: return {DIAG_CONN_NOT_OPEN, "ConnNotOpen"};
        case KitError::OdbcVersionNotSet: return {DIAG_FUNC_SEQUENCE_ERR, "OdbcVersionNotSet"};
        case KitError::FuncSequenceError: return {DIAG_FUNC_SEQUENCE_ERR, "FuncSequenceError"};
        case KitError::FuncNotSupported: return {DIAG_DRIVER_NOT_CAPABLE, "FuncNotSupported"};
        case KitError::InvalidDriverCompletion: return {DIAG_INVALID_DRIVER_COMPLETION, "InvalidDriverCompletion"};
        // Reported with the state for a bad attribute value, HY024, but under a key of its own.
        case KitError::InvalidWideText: return {DIAG_INVALID_ATTR_VAL, "InvalidWideText"};
        case KitError::InvalidInfoType: return {DIAG_INFO_TYPE_OUT_OF_RANGE, "InvalidInfoType"};
        case KitError::InvalidFunctionId: return {DIAG_FUNCTION_TYPE_OUT_OF_RANGE, "InvalidFunctionId"};
        case KitError::InvalidTransactionOp: return {DIAG_INVALID_TRANSACTION_OP, "InvalidTransactionOp"};
        case KitError::DriverLoadFailed: return {DIAG_GENERAL_ERROR, "DriverLoadFailed"};
        case KitError::InvalidAttrIdent: return {DIAG_INVALID_ATTR_OPT, "InvalidAttrIdent"};
        // Same state and key as InvalidAttrIdent, so both reach the application as HY092 with the
        // same message. The key is deliberately not looked up by enumerator name, so a rename of
        // one does not touch the other.
        case KitError::InvalidAttrOption: return {DIAG_INVALID_ATTR_OPT, "InvalidAttrIdent"};
        case KitError::InvalidAttrVal: return {DIAG_INVALID_ATTR_VAL, "InvalidAttrVal"};
        case KitError::InvalidAttrValue: return {DIAG_INVALID_ATTR_VAL, "InvalidAttrVal"};
        // Shares its key with InvalidAttrVal but not its state: the message is the same while the
        // SQLSTATE is HYC00 instead of HY024.
        case KitError::AttrValNotImplemented: return {DIAG_OPT_FEATURE_NOT_IMPLEMENTED, "InvalidAttrVal"};
        // DIAG_DRIVER_NOT_CAPABLE also maps to HYC00, so this differs from the case above only in
        // what GetStateCode returns.
        case KitError::AttrValNotCapable: return {DIAG_DRIVER_NOT_CAPABLE, "InvalidAttrVal"};
        case KitError::AttributeCannotBeSetNow: return {DIAG_ATTR_CANNOT_BE_SET_NOW, "AttributeCannotBeSetNow"};
        case KitError::OptionalFeatureNotImplemented:
            return {DIAG_OPT_FEATURE_NOT_IMPLEMENTED, "OptionalFeatureNotImplemented"};
        case KitError::InvalidBufferLength: return {DIAG_INVALID_STR_OR_BUF_LEN, "InvalidBufferLength"};
        case KitError::InvalidNullPointer: return {DIAG_INVALID_USE_OF_NULL_PTR, "InvalidNullPointer"};
        case KitError::UniquenessOutOfRange: return {DIAG_UNIQUENESS_OUT_OF_RANGE, "UniquenessOutOfRange"};
        case KitError::AccuracyOutOfRange: return {DIAG_ACCURACY_OUT_OF_RANGE, "AccuracyOutOfRange"};
        case KitError::ColumnTypeOutOfRange: return {DIAG_COLUMN_TYPE_OUT_OF_RANGE, "ColumnTypeOutOfRange"};
        case KitError::ScopeOutOfRange: return {DIAG_SCOPE_OUT_OF_RANGE, "ScopeOutOfRange"};
        case KitError::NullableOutOfRange: return {DIAG_NULLABLE_OUT_OF_RANGE, "NullableOutOfRange"};
        case KitError::InvalidCursorState: return {DIAG_INVALID_CURSOR_STATE, "InvalidCursorState"};
        case KitError::InvalidCursorName: return {DIAG_INVALID_CURSOR_NAME, "InvalidCursorName"};
        case KitError::DuplicateCursorName: return {DIAG_DUPLICATE_CURSOR_NAME, "DuplicateCursorName"};
        // Gives exactly the row of FuncSequenceError, so the two cannot be told apart once the
        // exception is built.
        case KitError::FunctionSequenceError: return {DIAG_FUNC_SEQUENCE_ERR, "FuncSequenceError"};
        case KitError::StatementNotPrepared: return {DIAG_STATEMENT_NOT_PREPARED, "StatementNotPrepared"};
        case KitError::CountFieldIncorrect: return {DIAG_COUNT_FIELD_INCORRECT, "CountFieldIncorrect"};
        case KitError::NonCharBinaryDataInPieces:
            return {DIAG_NON_CHAR_BINARY_IN_PIECES, "NonCharBinaryDataInPieces"};
        case KitError::FetchTypeOutOfRange: return {DIAG_FETCH_TYPE_OUT_OF_RANGE, "FetchTypeOutOfRange"};
        case KitError::GetDataOnBlockCursor: return {DIAG_OPT_FEATURE_NOT_IMPLEMENTED, "GetDataOnBlockCursor"};
        case KitError::NoDataEngine: return {DIAG_GENERAL_ERROR, "NoDataEngine"};
        case KitError::PrepareFailed: return {DIAG_GENERAL_ERROR, "PrepareFailed"};
        case KitError::InvalidDescIndex: return {DIAG_INVALID_DESC_INDEX, "InvalidDescIndex"};
        case KitError::InvalidDescFieldId: return {DIAG_INVALID_DESC_FIELD_ID, "InvalidDescFieldId"};
        case KitError::InconsistentDescInfo: return {DIAG_INCONSISTENT_DESC_INFO, "InconsistentDescInfo"};
        case KitError::CannotModifyIRD: return {DIAG_CANNOT_MODIFY_IRD, "CannotModifyIRD"};
        case KitError::InvalidUseOfImplicitDesc: return {DIAG_INVALID_USE_OF_IMPLICIT_DESC, "InvalidUseOfImplicitDesc"};
        case KitError::InvalidParamType: return {DIAG_INVALID_PARAM_TYPE, "InvalidParamType"};
        // The key differs from the enumerator's name here, as it does for RestrictedDataTypeAttr
        // below. Keys are spelled out by hand, so they must not be derived from the enumerator.
        case KitError::InvalidAppBufferType: return {DIAG_INVALID_APP_BUFFER_TYPE, "InvalidApplicationBufferType"};
        case KitError::InvalidSqlType: return {DIAG_INVALID_SQL_DATA_TYPE, "InvalidSqlType"};
        case KitError::RestrictedDataTypeAttr: return {DIAG_RESTRICTED_DATA_TYPE, "RestrictedDataType"};
        case KitError::NumericValueOutOfRange: return {DIAG_NUMERIC_OUT_OF_RANGE, "NumericValueOutOfRange"};
        // Bad character, date-time and interval values all report 22018 and are distinguished by
        // key alone.
        case KitError::InvalidCharacterValue: return {DIAG_INVALID_CHAR_VALUE, "InvalidCharacterValue"};
        case KitError::InvalidDateTimeValue: return {DIAG_INVALID_CHAR_VALUE, "InvalidDateTimeValue"};
        case KitError::InvalidIntervalValue: return {DIAG_INVALID_CHAR_VALUE, "InvalidIntervalValue"};
        case KitError::IntervalFieldOverflow: return {DIAG_INTERVAL_FIELD_OVERFLOW, "IntervalFieldOverflow"};
        // This conversion failure and the two SQL data errors after it carry the general state, so
        // they report HY000 and not a 22xxx data state.
        case KitError::StrToNumConvFailed: return {DIAG_GENERAL_ERROR, "StrToNumConvFailed"};
        case KitError::InvalidSqlDataType: return {DIAG_GENERAL_ERROR, "InvalidSqlDataType"};
        case KitError::InvalidSqlDataLength: return {DIAG_GENERAL_ERROR, "InvalidSqlDataLength"};
        case KitError::MemoryAllocFailed: return {DIAG_MEMORY_ALLOC, "MemoryAllocFailed"};
        case KitError::InternalError: return {DIAG_GENERAL_ERROR, "InternalError"};
    }
    // Reached only when e holds a value without a case, such as an integer cast to KitError. It
    // gives the InternalError row, so the caller still gets a usable state and key.
    return {DIAG_GENERAL_ERROR, "InternalError"};
}
}  // namespace

// The pointer is to a literal and need not be freed. Since several errors share a key, it does not
// identify the KitError it came from.
const char* MessageKeyOf(KitError e) { return RowOf(e).key; }

// Returns the exception instead of throwing it, so a caller can also inspect or record it. The
// state goes in as a plain int, and the parameters are moved along, not copied again.
ErrorException KitException(KitError e, std::vector<simba_wstring> params) {
    const KitErrorRow row = RowOf(e);
    return ErrorException(row.state, KIT_COMPONENT_ID, row.key, std::move(params));
}

// Does not return. The exception is thrown by value, so a handler can catch it as ErrorException
// or as std::exception.
void ThrowKit(KitError e, std::vector<simba_wstring> params) { throw KitException(e, std::move(params)); }

}  // namespace Support
}  // namespace Simba
