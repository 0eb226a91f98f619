// The kit's own errors and warnings. Each names its state (and so its SQLSTATE) and its message key
// once, in KitError.cpp; raise sites name only the error and its message parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ErrorException.h"

namespace Simba {
namespace Support {

// Most errors are named after their message key; where one key serves two states, the name says which.
enum class KitError : uint8_t {
    // Warnings (SQLSTATE class 01).
    StringRightTruncated,        // 01004
    OptionValueChanged,          // 01S02
    // Connection and environment.
    CredentialMissing,           // 28000
    DSIReqSettingNotFound,       // 28000
    UnableToEstConn,             // 08001
    InvalidConnStr,              // 08001
    ConnAlreadyOpen,             // 08002
    ConnNotOpen,                 // 08003
    OdbcVersionNotSet,           // HY010
    FuncSequenceError,           // HY010
    FuncNotSupported,            // HYC00
    InvalidDriverCompletion,     // HY110
    InvalidWideText,             // HY024, a value that is not valid UTF-16
    InvalidInfoType,             // HY096
    InvalidFunctionId,           // HY095
    InvalidTransactionOp,        // HY012
    DriverLoadFailed,            // HY000
    // Attributes.
    InvalidAttrIdent,            // HY092
    InvalidAttrOption,           // HY092, key InvalidAttrIdent
    InvalidAttrVal,              // HY024
    InvalidAttrValue,            // HY024, key InvalidAttrVal
    AttrValNotImplemented,       // HYC00, key InvalidAttrVal
    AttrValNotCapable,           // HYC00, key InvalidAttrVal
    AttributeCannotBeSetNow,     // HY011
    OptionalFeatureNotImplemented, // HYC00
    // Arguments.
    InvalidBufferLength,         // HY090
    InvalidNullPointer,          // HY009
    UniquenessOutOfRange,        // HY100
    AccuracyOutOfRange,          // HY101
    ColumnTypeOutOfRange,        // HY097
    ScopeOutOfRange,             // HY098
    NullableOutOfRange,          // HY099
    // Statements and cursors.
    InvalidCursorState,          // 24000
    InvalidCursorName,           // 34000
    DuplicateCursorName,         // 3C000
    FunctionSequenceError,       // HY010, key FuncSequenceError
    StatementNotPrepared,        // HY007
    CountFieldIncorrect,         // 07002
    NonCharBinaryDataInPieces,   // HY019
    FetchTypeOutOfRange,         // HY106
    GetDataOnBlockCursor,        // HYC00
    NoDataEngine,                // HY000
    PrepareFailed,               // HY000
    // Descriptors and types.
    InvalidDescIndex,            // 07009
    InvalidDescFieldId,          // HY091
    InconsistentDescInfo,        // HY021
    CannotModifyIRD,             // HY016
    InvalidUseOfImplicitDesc,    // HY017
    InvalidParamType,            // HY105
    InvalidAppBufferType,        // HY003, key InvalidApplicationBufferType
    InvalidSqlType,              // HY004
    RestrictedDataTypeAttr,      // 07006, key RestrictedDataType
    // Values.
    NumericValueOutOfRange,      // 22003
    InvalidCharacterValue,       // 22018
    InvalidDateTimeValue,        // 22018
    InvalidIntervalValue,        // 22018
    IntervalFieldOverflow,       // 22015
    StrToNumConvFailed,          // HY000
    InvalidSqlDataType,          // HY000
    InvalidSqlDataLength,        // HY000
    // Anything else.
    MemoryAllocFailed,           // HY001
    InternalError,               // HY000 (the last)
};

// Its message key in the kit's messages.
const char* MessageKeyOf(KitError e);
// The error as an exception of the kit's component, with its message parameters.
ErrorException KitException(KitError e, std::vector<simba_wstring> params = {});
// Raises KitException(e, params).
[[noreturn]] void ThrowKit(KitError e, std::vector<simba_wstring> params = {});

}  // namespace Support
}  // namespace Simba

using Simba::Support::KitError;
