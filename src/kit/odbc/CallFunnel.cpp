/*
 * Turns exceptions into diagnostic records and ODBC return codes, and writes trace and error lines
 * when a logger exists. The reporting functions are noexcept, so a failure while reporting is
 * caught inside them instead of ending the process.
 */
#include "odbc/CallFunnel.h"

#include "base/KitError.h"
#include "odbc/DriverHolder.h"

namespace Simba {
namespace ODBC {

void CallFunnel::TraceEntry(const char* functionName) noexcept {
    Simba::Support::ILogger* log = DriverHolder::PeekLog();
    if (log) log->LogFunctionEntrance("Simba::ODBC", "CallFunnel", functionName);
}

SQLRETURN CallFunnel::ReportError(Diagnostics& diags, const char* functionName, const ErrorException& e) noexcept {
    try {
        diags.AddError(e);
        Simba::Support::ILogger* log = DriverHolder::PeekLog();
        // The key and parameters only: parameters never carry secrets.
        if (log) log->LogError("Simba::ODBC", "CallFunnel", functionName, "%s: %s", e.GetSqlState(), e.what());
        // The code depends on everything in diags, not on this exception alone: with no record
        // that counts as an error, the call still succeeds with info.
        return diags.HasErrors() ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
    } catch (...) {
        return ReportOutOfMemory(diags);
    }
}

SQLRETURN CallFunnel::ReportOutOfMemory(Diagnostics& diags) noexcept {
    // Adding the record may itself throw; that is swallowed, and the caller still gets SQL_ERROR.
    try {
        diags.AddKitMessage(KitError::MemoryAllocFailed);
    } catch (...) {
    }
    return SQL_ERROR;
}

SQLRETURN CallFunnel::ReportUnexpected(Diagnostics& diags, const char* functionName, const char* what) noexcept {
    try {
        // Recorded before logging, so a logging failure cannot lose the diagnostic.
        diags.AddKitMessage(KitError::InternalError, {simba_wstring(functionName), simba_wstring(what)});
        Simba::Support::ILogger* log = DriverHolder::PeekLog();
        if (log) log->LogError("Simba::ODBC", "CallFunnel", functionName, "unexpected exception: %s", what);
    } catch (...) {
    }
    return SQL_ERROR;
}

}  // namespace ODBC
}  // namespace Simba
