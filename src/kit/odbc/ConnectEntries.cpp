// SQLConnect, SQLDriverConnect, SQLBrowseConnect and SQLDisconnect (narrow and wide).
#include <algorithm>

#include "dsi/DSIConnection.h"
#include "base/KitError.h"
#include "dsi/DSIMessageSource.h"
#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/ConnectionString.h"
#include "odbc/DriverHolder.h"
#include "odbc/Export.h"
#include "odbc/DescriptorLifecycle.h"
#include "odbc/HandleLifecycle.h"
#include "odbc/OutputString.h"

using namespace Simba::ODBC;
using namespace Simba::DSI;
using Simba::Support::ErrorException;
namespace Diag = Simba::Support;

namespace {

// Shared by the lookup, merge and out-string code, so that all of it names these two entries in
// the same way.
const simba_wstring kDsnKey("DSN");
const simba_wstring kDriverKey("DRIVER");

// Wide text from the application must convert unchanged: a surrogate without its partner would
// become U+FFFD, silently altering a password or token. `what` names the text, never shows it.
void RequireValidText(const simba_wstring& text, const std::string& what) {
    if (!text.IsValidUtf16()) ThrowKit(KitError::InvalidWideText, {simba_wstring(what)});
}

// Checks all pairs of a parsed connection string before any of them is merged or used.
void RequireValidPairs(const ConnStrPairs& pairs) {
    for (const auto& kv : pairs) {
        RequireValidText(kv.first, "A key of the connection string");
        // The key was checked just above, so it can be quoted in the message unchanged. Testing
        // the value first avoids building that message for each valid pair. The value itself is
        // never shown, as it may be a password.
        if (!kv.second.IsValidUtf16())
            RequireValidText(kv.second, "The value of " + kv.first.GetAsUTF8() + " in the connection string");
    }
}

// The connect functions call this first, so a second connect on an open handle fails before any
// setting is read or changed.
void ThrowIfConnected(Connection& conn) {
    if (conn.IsConnected()) {
        ThrowKit(KitError::ConnAlreadyOpen);
    }
}

// Settings from the connection string, on top of its DSN's keys.
DSIConnSettingRequestMap GatherSettings(const ConnStrPairs& pairs) {
    // A first merge, used only to look up the DSN and DRIVER keys. The final map has to start from
    // the DSN's settings, so the string is merged again on top of them.
    DSIConnSettingRequestMap fromString;
    MergePairs(pairs, fromString, false);
    DSIConnSettingRequestMap settings;
    auto dsn = fromString.find(kDsnKey);
    bool hasDriver = fromString.count(kDriverKey) != 0;
    // The DSN is read only when the string has no DRIVER key; with both present, the DSN's stored
    // settings are not loaded.
    if (dsn != fromString.end() && !hasDriver) settings = ReadDsnSettings(dsn->second.GetWStringValue());
    // The DSN's own "Driver" line names the library, not a setting.
    settings.erase(kDriverKey);
    // Must follow the erase above: a DRIVER given in the string itself has to survive, since
    // DriverConnect puts that key first in the out-string.
    MergePairs(pairs, settings, true);
    return settings;
}

// Posts the missing required settings on the connection: 28000 naming them, then 08001.
SQLRETURN ReportMissing(Connection& conn, const DSIConnSettingResponseMap& missing) {
    // Collects only the required entries, separated by commas: with A and B required and C
    // optional, the message names "A, B".
    simba_wstring names;
    for (const auto& kv : missing) {
        if (!kv.second.required) continue;
        if (!names.IsEmpty()) names += simba_wstring(", ");
        names += kv.first;
    }
    // Records are posted directly and SQL_ERROR is returned, because a throw would carry a single
    // error and two records are wanted here, in this order.
    conn.GetDiagnostics().AddKitMessage(KitError::CredentialMissing, {names});
    conn.GetDiagnostics().AddKitMessage(KitError::UnableToEstConn);
    return SQL_ERROR;
}

// 'missing' may also hold optional settings, so a map that is not empty does not by itself stop a
// connect.
bool HasRequiredMissing(const DSIConnSettingResponseMap& r) {
    return std::any_of(r.begin(), r.end(), [](const auto& kv) { return kv.second.required; });
}

void LogSettings(Connection& conn, const DSIConnSettingRequestMap& settings, const char* fn) {
    DSIConnection* dsi = conn.GetDSIConnection();
    Simba::Support::ILogger* log = dsi->GetLog();
    // Leaves before the text is built, so the settings are not formatted at all when information
    // logging is off.
    if (!log || !log->IsEnabled(Simba::Support::LOG_INFO)) return;
    // The engine decides which keys are sensitive, and the text must be built with that test. It
    // is then logged through "%s", so a percent sign in a setting is not read as a format.
    std::string text = SettingsForLog(settings, [&](const simba_wstring& k) { return dsi->IsSensitiveSetting(k); });
    log->LogInfo("Simba::ODBC", "Connection", fn, "Connection settings: %s", text.c_str());
}

// The connect's warnings reach the handle whether it succeeded or not.
void MoveConnectWarnings(Connection& conn) {
    for (const ErrorException& w : conn.GetDSIConnection()->TakeWarnings()) conn.GetDiagnostics().AddError(w);
}

// The last step of all three connect functions. Callers must have dealt with missing required
// settings first; this only logs, connects, and marks the handle as connected.
void DoConnect(Connection& conn, const DSIConnSettingRequestMap& settings, const char* fn) {
    LogSettings(conn, settings, fn);
    try {
        conn.GetDSIConnection()->Connect(settings);
    } catch (...) {
        // Warnings are collected before the exception goes on, so they are on the handle before
        // the funnel adds the error itself.
        MoveConnectWarnings(conn);
        throw;
    }
    MoveConnectWarnings(conn);
    // Reached only when Connect did not throw; after a failure the handle stays unconnected and
    // may be used to try again.
    conn.SetConnected(true);
}

// Serves both SQLConnect exports. Settings come from the DSN, with the arguments on top, and no
// dialog is ever shown: a missing required setting ends the call.
SQLRETURN Connect(SQLHDBC h, const simba_wstring& dsn, const simba_wstring& uid, const simba_wstring& pwd) {
    return CallFunnel::Run<Connection>(h, "SQLConnect", [&](Connection& conn) -> SQLRETURN {
        ThrowIfConnected(conn);
        RequireValidText(dsn, "The data source name");
        RequireValidText(uid, "The user name");
        RequireValidText(pwd, "The password");
        conn.GetDSIConnection()->SetPromptContext(false, nullptr);
        DSIConnSettingRequestMap settings = ReadDsnSettings(dsn);
        settings.erase(kDriverKey);
        settings[kDsnKey] = dsn;
        // An empty user name or password does not replace the one stored in the DSN; a non-empty
        // one wins over it.
        if (!uid.IsEmpty()) settings[simba_wstring("UID")] = uid;
        if (!pwd.IsEmpty()) settings[simba_wstring("PWD")] = pwd;
        DSIConnSettingResponseMap missing;
        conn.GetDSIConnection()->UpdateConnectionSettings(settings, missing);
        if (HasRequiredMissing(missing)) return ReportMissing(conn, missing);
        DoConnect(conn, settings, "SQLConnect");
        return SQL_SUCCESS;
    });
}

// Serves both SQLDriverConnect exports: parse and check the string, complete the settings in a
// loop with the dialog, connect, then return a string for reconnecting.
SQLRETURN DriverConnect(SQLHDBC h, SQLHWND window, const simba_wstring& in, SQLPOINTER out, SQLSMALLINT outMax,
                        SQLSMALLINT* outLen, SQLUSMALLINT completion, bool wide) {
    return CallFunnel::Run<Connection>(h, "SQLDriverConnect", [&](Connection& conn) -> SQLRETURN {
        ThrowIfConnected(conn);
        if (completion != SQL_DRIVER_NOPROMPT && completion != SQL_DRIVER_COMPLETE && completion != SQL_DRIVER_PROMPT &&
            completion != SQL_DRIVER_COMPLETE_REQUIRED)
            ThrowKit(KitError::InvalidDriverCompletion, {simba_wstring(std::to_string(completion))});
        if (outMax < 0) ThrowKit(KitError::InvalidBufferLength);
        ConnStrPairs pairs = ParseConnectionString(in);
        RequireValidPairs(pairs);
        DSIConnSettingRequestMap settings = GatherSettings(pairs);
        DSIConnection* dsi = conn.GetDSIConnection();

        // Without a parent window, or without a dialog, nothing can be shown: every completion
        // acts as NOPROMPT.
        bool mayPrompt = window != nullptr && completion != SQL_DRIVER_NOPROMPT && dsi->CanPrompt();
        PromptType promptType = completion == SQL_DRIVER_COMPLETE_REQUIRED ? PROMPT_REQUIRED : PROMPT_COMPLETE;
        // Only SQL_DRIVER_PROMPT shows the dialog even when nothing is missing, and then just
        // once; the other modes open it only for missing required settings.
        bool promptFirst = mayPrompt && completion == SQL_DRIVER_PROMPT;
        // Set before the engine sees the settings, so that it knows during both the update and the
        // connect whether it may show windows.
        dsi->SetPromptContext(mayPrompt, window);
        // Each pass asks the engine again with a fresh map. With SQL_DRIVER_PROMPT and a complete
        // string, pass one opens the dialog and pass two finds nothing required missing and
        // leaves. If the user omits a required value, the dialog comes back.
        for (;;) {
            DSIConnSettingResponseMap missing;
            dsi->UpdateConnectionSettings(settings, missing);
            if (!promptFirst && !HasRequiredMissing(missing)) break;
            if (!mayPrompt) return ReportMissing(conn, missing);
            promptFirst = false;
            // A false result ends the call as cancelled: SQL_NO_DATA is returned and no connection
            // is attempted.
            if (!dsi->PromptDialog(missing, settings, window, promptType)) return SQL_NO_DATA;
        }
        DoConnect(conn, settings, "SQLDriverConnect");

        std::vector<simba_wstring> leading;
        bool hasDriver = std::any_of(pairs.begin(), pairs.end(), [](const auto& kv) { return kv.first.IsEqual(kDriverKey, false); });
        DSIConnSettingRequestMap outSettings = settings;
        if (hasDriver) {
            // An application that connected by DRIVER gets a string that does so again, so the DSN
            // key is taken out. This works on a copy of the settings.
            outSettings.erase(kDsnKey);
            leading.push_back(kDriverKey);
        } else {
            leading.push_back(kDsnKey);
        }
        // The out-string is for the application to reconnect with; it is never logged.
        simba_wstring completed = BuildConnectionString(outSettings, leading);
        return ReturnText<SQLSMALLINT>(conn.GetDiagnostics(), completed, out, outMax, outLen, wide, LengthUnit::Chars);
    });
}

// Serves both SQLBrowseConnect exports. An application calls it repeatedly, adding settings each
// time, until no required one is missing; the settings gathered so far live on the Connection
// between calls.
SQLRETURN BrowseConnect(SQLHDBC h, const simba_wstring& in, SQLPOINTER out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                        bool wide) {
    return CallFunnel::Run<Connection>(h, "SQLBrowseConnect", [&](Connection& conn) -> SQLRETURN {
        ThrowIfConnected(conn);
        if (outMax < 0) ThrowKit(KitError::InvalidBufferLength);
        ConnStrPairs pairs = ParseConnectionString(in);
        RequireValidPairs(pairs);
        DSIConnSettingRequestMap& settings = conn.browseSettings;
        // An empty map marks the first round, the only one in which a DSN is read. Later rounds
        // merge the new pairs into what is already there.
        if (settings.empty()) {
            settings = GatherSettings(pairs);
        } else {
            MergePairs(pairs, settings, true);
        }
        DSIConnection* dsi = conn.GetDSIConnection();
        dsi->SetPromptContext(false, nullptr);
        DSIConnSettingResponseMap missing;
        dsi->UpdateConnectionSettings(settings, missing);
        if (HasRequiredMissing(missing)) {
            simba_wstring request;
            for (const auto& kv : missing) {
                // An asterisk marks an optional setting, and the key stands in for an absent
                // label. A required UID labelled "User" followed by an optional PWD without a
                // label gives "UID:User=?;*PWD:PWD=?;".
                if (!kv.second.required) request += simba_wstring("*");
                request += kv.first + simba_wstring(":") + (kv.second.label.IsEmpty() ? kv.first : kv.second.label) +
                           simba_wstring("=?;");
            }
            CopyOutString<SQLSMALLINT>(request, out, outMax, outLen, wide, LengthUnit::Chars);
            return SQL_NEED_DATA;
        }
        // 'settings' refers to the map on the Connection, so it must be copied before it is
        // cleared. Clearing before the connect means that a failed attempt starts the next browse
        // from the beginning.
        DSIConnSettingRequestMap done = settings;
        settings.clear();
        DoConnect(conn, done, "SQLBrowseConnect");
        simba_wstring completed = BuildConnectionString(done, {kDsnKey, kDriverKey});
        return ReturnText<SQLSMALLINT>(conn.GetDiagnostics(), completed, out, outMax, outLen, wide, LengthUnit::Chars);
    });
}

}  // namespace

KELVANE_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR* uid, SQLSMALLINT uidLen,
                                            SQLCHAR* pwd, SQLSMALLINT pwdLen) {
    return Connect(h, InputNarrow(dsn, dsnLen), InputNarrow(uid, uidLen), InputNarrow(pwd, pwdLen));
}

KELVANE_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC h, SQLWCHAR* dsn, SQLSMALLINT dsnLen, SQLWCHAR* uid,
                                             SQLSMALLINT uidLen, SQLWCHAR* pwd, SQLSMALLINT pwdLen) {
    return Connect(h, InputWide(dsn, dsnLen), InputWide(uid, uidLen), InputWide(pwd, pwdLen));
}

// The out buffer is passed on as an untyped pointer, so the final flag must tell its character
// type: false here, true in the wide export.
KELVANE_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                                  SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) {
    return DriverConnect(h, window, InputNarrow(in, inLen), out, outMax, outLen, completion, false);
}

KELVANE_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC h, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLen,
                                                   SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                                                   SQLUSMALLINT completion) {
    return DriverConnect(h, window, InputWide(in, inLen), out, outMax, outLen, completion, true);
}

KELVANE_EXPORT SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC h, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                                  SQLSMALLINT outMax, SQLSMALLINT* outLen) {
    return BrowseConnect(h, InputNarrow(in, inLen), out, outMax, outLen, false);
}

KELVANE_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC h, SQLWCHAR* in, SQLSMALLINT inLen, SQLWCHAR* out,
                                                   SQLSMALLINT outMax, SQLSMALLINT* outLen) {
    return BrowseConnect(h, InputWide(in, inLen), out, outMax, outLen, true);
}

// Ends the connection in a fixed order: drop browse state, destroy the statements while the
// connection is still open, mark the handle, then disconnect the engine.
KELVANE_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
    return CallFunnel::Run<Connection>(h, "SQLDisconnect", [&](Connection& conn) -> SQLRETURN {
        // Comes before the check below, so a browse left half-way is dropped even though the call
        // then reports that no connection is open.
        conn.browseSettings.clear();
        if (!conn.IsConnected()) ThrowKit(KitError::ConnNotOpen);
        // A statement running on another thread is not pulled from under it: the application
        // must let it end (or cancel it) first.
        if (!DestroyAllStatementsIfIdle(conn)) ThrowKit(KitError::FuncSequenceError);
        // Cleared before the engine call: if Disconnect throws, the handle already counts as
        // unconnected and can be connected again.
        conn.SetConnected(false);
        conn.GetDSIConnection()->Disconnect();
        return SQL_SUCCESS;
    });
}
