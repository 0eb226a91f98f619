/*
 * Finds the SQLSTATE an error reports and prepares its log text. The lookup walks a constant
 * table, and the exception consults it only when it holds no SQLSTATE of its own. The log text is
 * put together once, in the constructor, so that reading it later only hands out a pointer.
 * Turning the message key into readable text is left to others.
 */
#include "base/ErrorException.h"

namespace Simba {
namespace Support {

namespace {
struct StateRow {
    int code;
    const char* sqlState;
};
// Several codes can share a SQLSTATE (DIAG_INVALID_ARG_VALUE and DIAG_INVALID_USE_OF_NULL_PTR both
// give HY009), so the mapping cannot be reversed. A DiagState added without a row here silently
// reports HY000.
const StateRow kStates[] = {
    {DIAG_GENERAL_WARNING, "01000"},        {DIAG_STR_RIGHT_TRUNC_WARNING, "01004"},
    {DIAG_OPT_VAL_CHANGED, "01S02"},        {DIAG_FRACT_TRUNC, "01S07"},
    {DIAG_UNABLE_TO_CONNECT, "08001"},      {DIAG_COMM_LINK_FAILURE, "08S01"},
    {DIAG_CONN_NOT_OPEN, "08003"},          {DIAG_INVALID_AUTH_SPEC, "28000"},
    {DIAG_INVALID_CURSOR_STATE, "24000"},   {DIAG_STR_RIGHT_TRUNC, "22001"},
    {DIAG_NUMERIC_OUT_OF_RANGE, "22003"},   {DIAG_INVALID_DATETIME_FORMAT, "22007"},
    {DIAG_DATETIME_OVERFLOW, "22008"},      {DIAG_DIVISION_BY_ZERO, "22012"},
    {DIAG_INDICATOR_REQUIRED, "22002"},     {DIAG_INVALID_CHAR_VALUE, "22018"},
    {DIAG_INTERVAL_FIELD_OVERFLOW, "22015"}, {DIAG_SYNTAX_ERROR, "42000"},
    {DIAG_RESTRICTED_DATA_TYPE, "07006"},   {DIAG_INVALID_DESC_INDEX, "07009"},
    {DIAG_COUNT_FIELD_INCORRECT, "07002"},  {DIAG_INVALID_AUTH_SPEC_SETTING, "28000"},
    {DIAG_MEMORY_ALLOC, "HY001"},           {DIAG_INVALID_ARG_VALUE, "HY009"},
    {DIAG_FUNC_SEQUENCE_ERR, "HY010"},      {DIAG_GENERAL_ERROR, "HY000"},
    {DIAG_INVALID_ATTR_VAL, "HY024"},       {DIAG_INVALID_STR_OR_BUF_LEN, "HY090"},
    {DIAG_INVALID_ATTR_OPT, "HY092"},       {DIAG_OPT_FEATURE_NOT_IMPLEMENTED, "HYC00"},
    {DIAG_OPERATION_CANCELED, "HY008"},     {DIAG_TIMEOUT_EXPIRED, "HYT00"},
    {DIAG_DRIVER_NOT_CAPABLE, "HYC00"},     {DIAG_INVALID_DESC_FIELD_ID, "HY091"},
    {DIAG_INVALID_CURSOR_POS, "HY109"},     {DIAG_INVALID_APP_BUFFER_TYPE, "HY003"},
    {DIAG_INVALID_SQL_DATA_TYPE, "HY004"},  {DIAG_INVALID_USE_OF_NULL_PTR, "HY009"},
    {DIAG_INVALID_PRECISION_OR_SCALE, "HY104"}, {DIAG_INVALID_PARAM_TYPE, "HY105"},
    {DIAG_FETCH_TYPE_OUT_OF_RANGE, "HY106"}, {DIAG_INCONSISTENT_DESC_INFO, "HY021"},
    {DIAG_NO_DATA_FOR_DAE, "HY010"},        {DIAG_CURSOR_TYPE_NOT_SUPPORTED, "HYC00"},
    {DIAG_TRANSACTION_STATE, "25000"},
    {DIAG_INVALID_CURSOR_NAME, "34000"},    {DIAG_DUPLICATE_CURSOR_NAME, "3C000"},
    {DIAG_INVALID_USE_OF_IMPLICIT_DESC, "HY017"}, {DIAG_ATTR_CANNOT_BE_SET_NOW, "HY011"},
    {DIAG_NON_CHAR_BINARY_IN_PIECES, "HY019"}, {DIAG_UNIQUENESS_OUT_OF_RANGE, "HY100"},
    {DIAG_ACCURACY_OUT_OF_RANGE, "HY101"},  {DIAG_COLUMN_TYPE_OUT_OF_RANGE, "HY097"},
    {DIAG_SCOPE_OUT_OF_RANGE, "HY098"},     {DIAG_NULLABLE_OUT_OF_RANGE, "HY099"},
    {DIAG_STATEMENT_NOT_PREPARED, "HY007"}, {DIAG_CANNOT_MODIFY_IRD, "HY016"},
    {DIAG_CONN_NAME_IN_USE, "08002"},       {DIAG_INVALID_DRIVER_COMPLETION, "HY110"},
    {DIAG_INFO_TYPE_OUT_OF_RANGE, "HY096"}, {DIAG_FUNCTION_TYPE_OUT_OF_RANGE, "HY095"},
    {DIAG_INVALID_TRANSACTION_OP, "HY012"}, {DIAG_INVALID_USE_OF_DEFAULT_PARAM, "07S01"},
};
}  // namespace

// Linear search in which the first match wins. The result is a string literal, valid for the whole
// run and not to be freed.
const char* SqlStateForCode(int stateCode) {
    for (const auto& row : kStates) {
        if (row.code == stateCode) return row.sqlState;
    }
    return "HY000";
}

ErrorException::ErrorException(int stateCode, int componentId, const simba_wstring& messageKey,
                               std::vector<simba_wstring> parameters)
    : m_stateCode(stateCode),
      m_componentId(componentId),
      m_messageKey(messageKey),
      m_parameters(std::move(parameters)) {
    // what() is noexcept and returns a pointer into m_what, so the text is built here. Key K with
    // parameters a and b gives "K [a] [b]".
    m_what = m_messageKey.GetAsUTF8();
    // Reads the member, because the constructor's argument has already been moved from.
    for (const auto& p : m_parameters) m_what += " [" + p.GetAsUTF8() + "]";
}

ErrorException ErrorException::WithSqlState(const char* sqlState, int componentId, const simba_wstring& messageKey,
                                            std::vector<simba_wstring> parameters) {
    // The state code stays DIAG_GENERAL_ERROR whatever SQLSTATE is given, so only GetSqlState
    // tells such errors apart.
    ErrorException e(DIAG_GENERAL_ERROR, componentId, messageKey, std::move(parameters));
    // Copied into a std::string, so the caller's buffer may go away afterwards. The pointer must
    // not be null.
    e.m_sqlStateOverride = sqlState;
    return e;
}

// An override is returned as a pointer into this object and is valid only while the object lives.
const char* ErrorException::GetSqlState() const {
    return m_sqlStateOverride.empty() ? SqlStateForCode(m_stateCode) : m_sqlStateOverride.c_str();
}

}  // namespace Support
}  // namespace Simba
