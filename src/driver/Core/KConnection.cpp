/*
 * Turns the settings of an ODBC connection request into a live engine client and reports to the
 * application what that engine can do. Required keys are checked first, a dialog can fill in or
 * change settings, and Connect then reads them all into one settings object, validates it and
 * builds the client from it. The client is shared: statements borrow it, timeout changes are
 * passed on to it, and the transaction calls consult its record of data changes. Properties come
 * in two steps, engine-neutral ones at construction and engine-specific ones after a successful
 * connect. Text is wide in the ODBC layer and UTF-8 in the client settings.
 */
#include "Core/KConnection.h"

#include <cctype>
#include <string>

#include "Core/KEngineClientFactory.h"
#include "Core/KEnvironment.h"
#include "Core/KNativeSql.h"
#include "Core/KStatement.h"
#include "Setup/KDSNConfiguration.h"
#include "Setup/KMainDialog.h"
#include "Setup/KSetupException.h"
#include "common/KConstants.h"
#include "base/ValueReaders.h"
#include "dsi/DSIPropertyKeys.h"
#include "kelvane/Utils.h"
#include "kelvane/interface.h"
#include "odbc/ConnectionString.h"
#include "win32/DataProtection.h"
#include "win32/DesktopDialogHost.h"
#include "win32/DialogHost.h"
#include "win32/Dialogs.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

using namespace Simba::DSI;
using Simba::Support::ReadBooleanSetting;
using Simba::Support::ReadInt32Setting;

namespace {

// Published for both Presto and the SQL-command engine, as one comma-separated string without
// spaces.
const char* const kPrestoKeywords = "CUBE,LIMIT,GROUPING,LOCALTIME,LOCALTIMESTAMP,NORMALIZE,RECURSIVE,ROLLUP,UESCAPE,UNNEST";
const char* const kHiveKeywords =
    "ADMIN,AFTER,ANALYZE,ARCHIVE,BEFORE,BUCKET,BUCKETS,CHANGE,CLUSTER,CLUSTERED,CLUSTERSTATUS,COLLECTION,COLUMNS,"
    "COMMENT,COMPACT,COMPACTIONS,COMPUTE,CONCATENATE,CONF,CUBE,DATA,DATABASE,DATABASES,DATETIME,DBPROPERTIES,DEFINED,"
    "DELIMITED,DEPENDENCY,DIRECTORIES,DIRECTORY,DISABLE,DISTRIBUTE,DUMP,ELEM_TYPE,ENABLE,ESCAPED,EXCHANGE,EXCLUSIVE,"
    "EXPLAIN,EXPORT,EXTENDED,FIELDS,FILE,FILEFORMAT,FOLLOWING,FORMAT,FORMATTED,FUNCTION,FUNCTIONS,GROUPING,"
    "HOLD_DDLTIME,IDXPROPERTIES,IF,IGNORE,IMPORT,INDEXES,INPATH,INPUTDRIVER,INPUTFORMAT,ITEMS,JAR,KEYS,KEY_TYPE,"
    "LATERAL,LESS,LIMIT,LINES,LOAD,LOCATION,LOCK,LOCKS,LOGICAL,LONG,MACRO,MAPJOIN,MATCHED,MATERIALIZED,MERGE,METADATA,"
    "MINUS,MORE,MSCK,NOSCAN,NO_DROP,OFFLINE,OUT,OUTPUTDRIVER,OUTPUTFORMAT,OVER,OVERWRITE,OWNER,PARTIALSCAN,PARTITION,"
    "PARTITIONED,PARTITIONS,PERCENT,PLUS,PRECEDING,PRETTY,PRINCIPALS,PROTECTION,PURGE,RANGE,READONLY,READS,REBUILD,"
    "RECORDREADER,RECORDWRITER,REDUCE,REGEXP,RELOAD,RENAME,REPAIR,REPL,REPLACE,REPLICATION,REWRITE,RLIKE,ROLE,ROLES,"
    "ROLLUP,ROW,SCHEMAS,SEMI,SERDE,SERDEPROPERTIES,SERVER,SETS,SHARED,SHOW,SHOW_DATABASE,SKEWED,SORT,SORTED,SSL,"
    "STATISTICS,STATUS,STORED,STREAMTABLE,TABLES,TABLESAMPLE,TBLPROPERTIES,TERMINATED,TOUCH,TRANSACTIONS,TRANSFORM,"
    "TRIGGER,TRUNCATE,UNARCHIVE,UNBOUNDED,UNDO,UNIONTYPE,UNIQUEJOIN,UNLOCK,UNSET,UNSIGNED,URI,USE,UTC,UTCTIMESTAMP,"
    "UTC_TMESTAMP,VALUE_TYPE,WHILE,WINDOW";

// An InterfacePtr is built from a pointer and a deleter function, so even a null one needs a
// function. This one fits that case, where there is nothing to free.
void NoDelete(kelvane::Interface*) {}

// The text of a setting, or null when absent.
const simba_wstring* Find(const DSIConnSettingRequestMap& m, const simba_wstring& key) {
    // The result points at text held by the setting itself, so use it only while the map is alive
    // and unchanged. A key that is present with an empty value gives a non-null pointer; callers
    // that treat empty as "not set" must test IsEmpty as well.
    const ConnSettingValue* v = DSIConnection::GetOptionalSetting(key, m);
    return v ? &v->GetWStringValue() : nullptr;
}

// The default replaces an absent key only. A key that is present but empty yields the empty text,
// so an empty proxy type does not become "HTTP".
simba_wstring OptionalText(const DSIConnSettingRequestMap& m, const simba_wstring& key, const char* def) {
    const simba_wstring* v = Find(m, key);
    return v ? *v : simba_wstring(def);
}

}  // namespace

// Matches the whole name. An unrecognised name is not an error here: Connect rejects
// DIALECT_UNKNOWN, while SetEngineProperties returns without setting anything and IsSqlCommand
// answers false.
Dialect DialectFromDsi(const simba_wstring& dsi) {
    if (dsi.IsEqual(ENGINE_HIVE, false)) return DIALECT_HIVE;
    if (dsi.IsEqual(ENGINE_PRESTO, false)) return DIALECT_PRESTO;
    if (dsi.IsEqual(ENGINE_SPARK, false)) return DIALECT_SPARK;
    if (dsi.IsEqual(ENGINE_SQLCOMMAND, false)) return DIALECT_SQLCOMMAND;
    return DIALECT_UNKNOWN;
}

bool IsServiceEndpoint(const std::string& url) { return CheckServiceEndpoint(url) == EndpointFault::None; }

// Works from left to right and returns the first fault found: blank text, scheme, forbidden
// characters, credentials, then host and port. Connect turns the fault into the message the user
// sees, so the order of the tests decides which message appears.
EndpointFault CheckServiceEndpoint(const std::string& url) {
    // Empty text also ends here, because a search in an empty string finds nothing.
    if (url.find_first_not_of(" \t") == std::string::npos) return EndpointFault::Missing;
    const EndpointFault fault = EndpointFault::Malformed;
    std::size_t i = 0;
    // On a match this also moves i past the scheme, to 8 for https and 7 for http, where the
    // authority begins. Only the URL's characters are lowered, so the scheme passed in must be
    // written in lower case.
    auto startsWith = [&](const char* scheme) {
        const std::size_t n = std::char_traits<char>::length(scheme);
        if (url.size() < n) return false;
        for (std::size_t k = 0; k < n; ++k) {
            if (std::tolower(static_cast<unsigned char>(url[k])) != scheme[k]) return false;
        }
        i = n;
        return true;
    };
    if (!startsWith("https://") && !startsWith("http://")) return fault;
    // Covers the whole URL, path and query included. The unsigned type matters: with a signed
    // char, bytes from 0x80 up would be negative and would fall under the 0x20 limit.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return fault;
    }
    // The authority runs to the first slash, question mark or hash, or to the end of the text.
    // With an https scheme followed by host:8443/api, i is 8 and end is 17, which leaves
    // "host:8443".
    const std::size_t end = url.find_first_of("/?#", i);
    const std::string authority = url.substr(i, end == std::string::npos ? std::string::npos : end - i);
    // Must come before the port is split off: in "user:pw@host" the part after the colon would
    // fail the digit test, and the user would be told only that the URL is malformed. An @ in the
    // path or query does not count, since only the authority is searched.
    if (authority.find('@') != std::string::npos) return EndpointFault::Credentials;
    std::string host = authority;
    // Brackets get their own branch because the colons inside an IPv6 address would otherwise be
    // taken for the port separator. The branch returns by itself and never reaches the host name
    // tests below.
    if (!authority.empty() && authority[0] == '[') {  // [IPv6 address] with an optional :port
        const std::size_t close = authority.find(']');
        // A closing bracket at position 1 means "[]", an empty address.
        if (close == std::string::npos || close == 1) return fault;
        host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        // After the bracket there may be nothing, or a colon with at least one digit. "[::1]:8443"
        // gives the host "::1" and the rest ":8443"; "[::1]:" is refused because the rest is a
        // lone colon.
        if (!rest.empty() && (rest[0] != ':' || rest.size() == 1 ||
                              rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
            return fault;
        }
        return host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos ? EndpointFault::None : fault;
    }
    // The first colon splits host from port, so any further colon lands in the port and fails the
    // digit test: "a:1:2" gives the port "1:2". A colon with no port after it is refused too.
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return fault;
        host = authority.substr(0, colon);
    }
    // Reached with an empty host when nothing follows the scheme, when a slash follows it
    // directly, or when the authority is only a port such as ":8443".
    if (host.empty()) return fault;
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return fault;
    }
    return EndpointFault::None;
}

std::string ToUtf8String(const simba_wstring& s) { return s.GetAsUTF8(); }
simba_wstring ToWString(const std::string& utf8) { return simba_wstring::FromUtf8(utf8.data(), utf8.size()); }

KConnection::KConnection(KEnvironment* env)
    : DSIConnection(env, true), m_log(env->GetLog()), m_interface(nullptr, &NoDelete) {
    // The shared driver log keeps its level: the kit layer never logs the raw connection string,
    // and settings are logged only with sensitive values masked.
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "KConnection");
    SetDriverInfoProperties();
}

KConnection::~KConnection() {
    // Resetting a pointer that Disconnect has already emptied does nothing, so destruction works
    // whether or not the connection was closed first.
    m_interface.reset();
    m_catalogName.reset();
}

// Runs from the constructor, so these values can be read before any engine is known. Catalog
// support is switched off here as the starting point; SetEngineProperties sets the catalog
// properties again for Presto, which is why it has to run later.
void KConnection::SetDriverInfoProperties() {
    SetProperty(DSI_CONN_IDENTIFIER_QUOTE_CHAR, AttributeData::MakeWString(QUOTE_BACKTICK));
    SetProperty(DSI_CONN_SERVER_NAME, AttributeData::MakeWString("KelvaneODBC"));
    SetProperty(DSI_CONN_DBMS_VER, AttributeData::MakeWString("0.8.1"));
    DSIPropertyUtilities::SetCatalogSupport(this, false);
    // Announces CAST alone; the ODBC CONVERT function has a separate bit, which is left clear.
    SetProperty(DSI_CONN_CONVERT_FUNCTIONS, AttributeData::MakeUInt32(SQL_FN_CVT_CAST));
    // A zero mask tells the application that no conversion from that type is supported. Source
    // types that do have conversions on some engine are left out of this list and set by
    // SetConversionProperties, so a type should appear in one place or the other.
    static const uint32_t noConversions[] = {
        DSI_CONN_CONVERT_BINARY,        DSI_CONN_CONVERT_CHAR,          DSI_CONN_CONVERT_GUID,
        DSI_CONN_CONVERT_DATE,          DSI_CONN_CONVERT_DECIMAL,       DSI_CONN_CONVERT_FLOAT,
        DSI_CONN_CONVERT_INTERVAL_DAY_TIME, DSI_CONN_CONVERT_INTERVAL_YEAR_MONTH, DSI_CONN_CONVERT_LONGVARBINARY,
        DSI_CONN_CONVERT_LONGVARCHAR,   DSI_CONN_CONVERT_NUMERIC,       DSI_CONN_CONVERT_SMALLINT,
        DSI_CONN_CONVERT_TINYINT,       DSI_CONN_CONVERT_TIME,          DSI_CONN_CONVERT_VARBINARY,
        DSI_CONN_CONVERT_WCHAR,         DSI_CONN_CONVERT_WLONGVARCHAR,
    };
    for (uint32_t key : noConversions) SetProperty(key, AttributeData::MakeUInt32(0));
}

void KConnection::SetConversionProperties(bool hiveLike) {
    // The bits name the target types, here 0x100 for VARCHAR and 0x800000 for WVARCHAR. The
    // property key they are stored under names the source type.
    const uint32_t varcharMask = SQL_CVT_VARCHAR | SQL_CVT_WVARCHAR;  // 0x800100
    for (uint32_t key : {DSI_CONN_CONVERT_BIGINT, DSI_CONN_CONVERT_BIT, DSI_CONN_CONVERT_DOUBLE,
                         DSI_CONN_CONVERT_TIMESTAMP, DSI_CONN_CONVERT_VARCHAR, DSI_CONN_CONVERT_WVARCHAR}) {
        SetProperty(key, AttributeData::MakeUInt32(varcharMask));
    }
    // SQL_NC_END says that nulls sort last whether the order is ascending or descending;
    // SQL_NC_LOW says that they sort as the lowest value, so they come first in ascending order.
    SetProperty(DSI_CONN_NULL_COLLATION, AttributeData::MakeUInt16(hiveLike ? SQL_NC_END : SQL_NC_LOW));
    if (!hiveLike) SetProperty(DSI_CONN_SQL_CONFORMANCE, AttributeData::MakeUInt32(SQL_SC_SQL92_FULL));
    // INTEGER and REAL are written in both cases, with zero for the engines that are not
    // Hive-like, so a reconnect to another engine cannot leave an earlier mask in place.
    SetProperty(DSI_CONN_CONVERT_INTEGER,
                AttributeData::MakeUInt32(hiveLike ? (varcharMask | SQL_CVT_BIGINT) : 0));  // 0x804100 or 0
    SetProperty(DSI_CONN_CONVERT_REAL, AttributeData::MakeUInt32(hiveLike ? varcharMask : 0));
}

// Called by Connect as its last step. Spark sets only its name here and leaves the keyword
// property alone. An unknown dialect returns before the conversion properties are touched.
void KConnection::SetEngineProperties(Dialect dialect) {
    switch (dialect) {
        case DIALECT_PRESTO:
            SetProperty(DSI_CONN_DBMS_NAME, AttributeData::MakeWString(ToWString(ENGINE_PRESTO)));
            SetProperty(DSI_CONN_CATALOG_NAME, AttributeData::MakeWString("Y"));
            SetProperty(DSI_CONN_CATALOG_TERM, AttributeData::MakeWString("catalog"));
            SetProperty(DSI_CONN_CATALOG_USAGE, AttributeData::MakeUInt32(31));
            // Catalog-qualified names are written catalog.schema.table.
            SetProperty(DSI_CONN_CATALOG_NAME_SEPARATOR, AttributeData::MakeWString("."));
            SetProperty(DSI_CONN_CATALOG_LOCATION, AttributeData::MakeUInt16(SQL_CL_START));
            SetProperty(DSI_CONN_MAX_CATALOG_NAME_LEN, AttributeData::MakeUInt16(128));
            SetProperty(DSI_CONN_KEYWORDS, AttributeData::MakeWString(kPrestoKeywords));
            break;
        case DIALECT_HIVE:
            SetProperty(DSI_CONN_DBMS_NAME, AttributeData::MakeWString(ToWString(ENGINE_HIVE)));
            SetProperty(DSI_CONN_KEYWORDS, AttributeData::MakeWString(kHiveKeywords));
            break;
        case DIALECT_SQLCOMMAND:
            SetProperty(DSI_CONN_DBMS_NAME, AttributeData::MakeWString(ToWString(ENGINE_SQLCOMMAND)));
            SetProperty(DSI_CONN_KEYWORDS, AttributeData::MakeWString(kPrestoKeywords));
            break;
        case DIALECT_SPARK:
            SetProperty(DSI_CONN_DBMS_NAME, AttributeData::MakeWString(ToWString(ENGINE_SPARK)));
            break;
        default:
            return;
    }
    // Splits the four engines into two groups: Hive and Spark get the Hive-like conversions,
    // Presto and the SQL-command engine the others.
    SetConversionProperties(dialect == DIALECT_HIVE || dialect == DIALECT_SPARK);
}

// Without a DSI setting the answer is false, so UpdateConnectionSettings then asks for the cluster
// label as well.
bool KConnection::IsSqlCommand(const DSIConnSettingRequestMap& settings) {
    const ConnSettingValue* dsi = GetOptionalSetting(KEY_DSI, settings);
    return dsi && DialectFromDsi(dsi->GetWStringValue()) == DIALECT_SQLCOMMAND;
}

bool KConnection::IsSensitiveSetting(const simba_wstring& key) { return IsSensitiveKey(key); }

// Judges by the key name alone and never looks at the value. A new setting that holds a secret
// needs an entry here, or it is reported as not sensitive.
bool KConnection::IsSensitiveKey(const simba_wstring& key) {
    return key.IsEqual("UID", false) || key.IsEqual("PWD", false) || key.IsEqual(KEY_APITOKEN, false) ||
           key.IsEqual(KEY_PROXY_PASSWORD, false);
}

// Checks which keys are there, not what they contain; Connect judges the values. Settings that are
// needed only in some cases, the Spark application id and the proxy host and port, are not asked
// for here but read as required by Connect.
void KConnection::UpdateConnectionSettings(const DSIConnSettingRequestMap& requestSettings,
                                           DSIConnSettingResponseMap& responseSettings) {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "UpdateConnectionSettings");
    VerifyRequiredSetting(KEY_APITOKEN, requestSettings, responseSettings);
    VerifyRequiredSetting(KEY_DSI, requestSettings, responseSettings);
    // The SQL-command engine runs without a cluster, so its label is optional.
    if (IsSqlCommand(requestSettings))
        VerifyOptionalSetting(KEY_CLUSTER_LABEL, requestSettings, responseSettings);
    else
        VerifyRequiredSetting(KEY_CLUSTER_LABEL, requestSettings, responseSettings);
    VerifyOptionalSetting(KEY_ENDPOINT, requestSettings, responseSettings);
}

// Asked only when the application passed a window: the desktop host is chosen if it can serve it.
bool KConnection::CanPrompt() const {
    std::string why;
    if (Simba::Win32::SelectDesktopDialogHost(why)) return true;
    m_log->LogInfo("KelvaneODBC", "KConnection", "CanPrompt", "The connection dialog cannot be shown: %s", why.c_str());
    return false;
}

bool KConnection::PromptDialog(DSIConnSettingResponseMap&, DSIConnSettingRequestMap& settings, void* parentWindow,
                               PromptType promptType) {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "PromptDialog");
    // Whatever goes wrong in the dialog leaves as an ErrorException. One that already has that
    // type is rethrown first, so it keeps its own message and is not wrapped as KPromptFailed by a
    // later handler.
    try {
        return ShowConnectionDialog(settings, parentWindow, promptType == PROMPT_REQUIRED);
    } catch (const Simba::Support::ErrorException&) {
        throw;
    } catch (const KSetupException& e) {
        throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KPromptFailed", {e.GetMessage()});
    } catch (const std::exception& e) {
        throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KPromptFailed", {simba_wstring(e.what())});
    } catch (...) {
        throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KPromptFailed",
                                             {simba_wstring("unknown error")});
    }
}

// Changes settings only when the user accepts. After a cancel, or when an exception is thrown, the
// caller's map is as it was.
bool KConnection::ShowConnectionDialog(DSIConnSettingRequestMap& settings, void* parentWindow, bool requiredOnly) {
    KDSNConfiguration config(simba_wstring(), m_log);
    config.LoadConnectionSettings(settings);
    std::string failure;
    // The result is ignored on purpose: this takes away a failure left over from an earlier
    // dialog, so that the same call after Show reports only what happened in this one.
    Simba::Win32::TakeDialogFailure(failure);
    INT_PTR result = KMainDialog::Show(static_cast<HWND>(parentWindow), config, requiredOnly);
    if (Simba::Win32::TakeDialogFailure(failure)) {
        throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KPromptFailed",
                                             {simba_wstring(failure)});
    }
    if (result == -1) {
        throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KPromptFailed",
                                             {simba_wstring("the connection dialog cannot be shown")});
    }
    // Zero is the cancelled dialog. Any value other than 0 and -1 counts as accepted.
    if (result == 0) return false;
    DSIConnSettingRequestMap edited;
    config.RetrieveConnectionSettings(edited);
    // A secret that came in protected form and was not changed goes back in that form, so the
    // completed connection string holds secrets only as the application gave them.
    for (auto& kv : edited) {
        if (!KDSNConfiguration::IsSecretKey(kv.first)) continue;
        auto before = settings.find(kv.first);
        // Only a secret that was in the request and came in protected form is a candidate. A newly
        // entered one, or one that came as plain text, stays as the dialog returned it.
        if (before == settings.end() || !Simba::Support::IsProtectedValue(before->second.GetWStringValue())) continue;
        // The dialog returns plain text, so the earlier value is unprotected for the comparison.
        // If the user changes just the cluster label, the token compares equal and its protected
        // form is put back; if the token was retyped, the new text stays.
        if (Simba::Support::UnprotectValue(before->second.GetWStringValue(), kv.first) == kv.second.GetWStringValue())
            kv.second = before->second;
    }
    // Replaces the whole map rather than merging, so a key that RetrieveConnectionSettings does
    // not write is gone afterwards.
    settings = edited;
    return true;
}

void KConnection::ToNativeSQL(const simba_wstring& in, simba_wstring& out) {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "ToNativeSQL");
    const ConnSettingValue* dsi = GetOptionalSetting(KEY_DSI, m_connectionSettings);
    Dialect dialect = dsi ? DialectFromDsi(dsi->GetWStringValue()) : DIALECT_UNKNOWN;
    // The catalog pointer is null before Connect and after Disconnect, hence the empty name in its
    // place. With no DSI stored, the text is handed on with DIALECT_UNKNOWN.
    out = ToNativeSql(in, dialect, m_catalogName ? *m_catalogName : simba_wstring(), *m_log);
}

// Collects and validates everything before the client is built, and publishes the engine
// properties only after that has succeeded. If a step throws, m_interface and the engine
// properties keep their earlier state, but the stored settings may already be the new ones.
void KConnection::Connect(const DSIConnSettingRequestMap& settings) {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "Connect");
    m_connectionSettings = settings;
    // A log that is asked for but cannot be written is said once per connection, not kept silent.
    const std::string logProblem = m_log->CheckWritable();
    if (!logProblem.empty()) {
        // Posted as a warning rather than thrown, so the connect goes on without a usable log.
        PostWarning(ErrorException(Simba::Support::DIAG_GENERAL_WARNING, KELVANE_COMPONENT_ID, "KLogNotWritable",
                                   {ToWString(logProblem)}));
    }

    EngineClientSettings client;
    client.log = m_log;

    client.endpoint = DefaultEndpoint();
    // A setting that is present but empty still replaces the default, and CheckServiceEndpoint
    // later reports it as missing.
    if (const simba_wstring* v = Find(settings, KEY_ENDPOINT)) client.endpoint = ToUtf8String(*v);

    if (const simba_wstring* v = Find(settings, KEY_MAX_CHAR_SIZE)) {
        // Empty text counts as not set and keeps the default in EngineClientSettings, so the
        // number reader is never given an empty string.
        if (!v->IsEmpty()) client.maxCharSize = ReadInt32Setting(*v);
    }

    simba_wstring dsi = GetRequiredSetting(KEY_DSI, settings).GetWStringValue();
    simba_wstring apiToken = Simba::Support::UnprotectValue(GetRequiredSetting(KEY_APITOKEN, settings).GetWStringValue(), KEY_APITOKEN);
    Dialect dialect = DialectFromDsi(dsi);
    // The SQL-command engine runs without a cluster: it is handed no label.
    simba_wstring clusterLabel;
    if (dialect != DIALECT_SQLCOMMAND) clusterLabel = GetRequiredSetting(KEY_CLUSTER_LABEL, settings).GetWStringValue();

    simba_wstring proxyEnabled = OptionalText(settings, KEY_PROXY_ENABLED, "false");
    // Proxy host and port become required only inside this branch. Any other text, such as "1",
    // leaves client.proxy unset and the remaining proxy settings unread.
    if (proxyEnabled == simba_wstring("true")) {
        simba_wstring type = OptionalText(settings, KEY_PROXY_TYPE, "HTTP");
        simba_wstring password =
            Simba::Support::UnprotectValue(OptionalText(settings, KEY_PROXY_PASSWORD, ""), KEY_PROXY_PASSWORD);
        simba_wstring userName = OptionalText(settings, KEY_PROXY_USERNAME, "");
        simba_wstring port = GetRequiredSetting(KEY_PROXY_PORT, settings).GetWStringValue();
        simba_wstring host = GetRequiredSetting(KEY_PROXY_HOST, settings).GetWStringValue();
        client.proxy.reset(new ProxySettings(ToUtf8String(host), ToUtf8String(port), ToUtf8String(userName),
                                                      ToUtf8String(password), ToUtf8String(type)));
    }

    if (const simba_wstring* v = Find(settings, KEY_SCHEMA_NAME)) client.schemaName = ToUtf8String(*v);

    if (const simba_wstring* v = Find(settings, KEY_APPEND_LIMIT)) client.appendLimit = ReadBooleanSetting(*v);

    if (const simba_wstring* v = Find(settings, KEY_CATALOG)) {
        if (!v->IsEmpty()) {
            m_catalogName.reset(new simba_wstring(*v));
            m_log->LogDebug("KelvaneODBC", "KConnection", "Connect", "Catalog name is : %s", ToUtf8String(*v).c_str());
        }
    }
    // From here on the pointer is not null, which the Presto step below relies on when it
    // dereferences it. An empty name stands for no catalog.
    if (!m_catalogName) m_catalogName.reset(new simba_wstring());

    if (const simba_wstring* v = Find(settings, KEY_USE_S3)) client.useS3 = ReadBooleanSetting(*v);

    if (const simba_wstring* v = Find(settings, KEY_BUCKET_REGION)) {
        if (!v->IsEmpty()) {
            client.bucketRegion = ToUtf8String(*v);
            m_log->LogDebug("KelvaneODBC", "KConnection", "Connect", "Provided region is : %s", client.bucketRegion.c_str());
        }
    }

    if (const simba_wstring* v = Find(settings, KEY_VIRTUAL_HOST_STYLE))
        client.virtualHostStyle = ReadBooleanSetting(*v);

    // Stops an unknown engine before its dialect reaches the client settings. The message carries
    // the DSI text as the user gave it.
    if (dialect == DIALECT_UNKNOWN) {
        m_log->LogError("KelvaneODBC", "KConnection", "Connect", "Invalid DSI");
        throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID, "KInvalidDSI", {dsi});
    }
    client.dialect = dialect;
    client.apiToken = ToUtf8String(apiToken);
    client.clusterLabel = ToUtf8String(clusterLabel);
    if (dialect == DIALECT_SPARK) {
        simba_wstring appId = GetRequiredSetting(KEY_APPID, settings).GetWStringValue();
        // GetRequiredSetting deals with the key; a key that is there with no text needs this
        // separate test.
        if (appId.IsEmpty()) {
            m_log->LogError("KelvaneODBC", "KConnection", "Connect", "App Id is empty");
            throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID, "KInvalidAPPID");
        }
        client.appId = ToUtf8String(appId);
    }
    // The other engines get no catalog in their client settings, although the name is still kept
    // for ToNativeSQL.
    if (dialect == DIALECT_PRESTO) client.catalog = ToUtf8String(*m_catalogName);

    // Checked once every other setting is known good, before anything is sent.
    const EndpointFault endpointFault = CheckServiceEndpoint(client.endpoint);
    if (endpointFault != EndpointFault::None) {
        m_log->LogError("KelvaneODBC", "KConnection", "Connect", "Invalid ENDPOINT");
        // The message says what is wrong and quotes the setting with any credentials written into
        // it masked: it reaches the application and the log.
        const std::string quoted = "\"" + Simba::ODBC::MaskUrlUserInfo(client.endpoint) + "\"";
        std::string what;
        // Each text is a predicate that continues the message. The missing case leaves out the
        // quoted value, since a blank setting would show nothing useful.
        switch (endpointFault) {
            case EndpointFault::Missing:
                what = "is missing (set it in the data source, the connection string or the driver-wide settings)";
                break;
            case EndpointFault::Credentials:
                what = quoted + " holds a user name or password, which the service does not take (it takes the API "
                                "token, APITOKEN)";
                break;
            default:
                what = quoted + " is not valid";
                break;
        }
        throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID, "KInvalidEndpoint",
                             {ToWString(what)});
    }

    // Declared outside the block so that the client outlives the timeout scope, which ends at the
    // closing brace. Building into a local also means that a failed build leaves m_interface
    // untouched.
    InterfacePtr built(nullptr, &NoDelete);
    {
        // The login timeout bounds the whole connect; the connection timeout each request.
        kelvane::RequestTimeoutScope limits(GetConnectionTimeout(), GetLoginTimeout());
        built = BuildEngineClient(client);
    }
    m_interface = std::move(built);
    // The scope above covered only the requests made while connecting, so the client is given the
    // timeout again for its later requests.
    if (m_interface) m_interface->SetRequestTimeout(GetConnectionTimeout());
    SetEngineProperties(dialect);
}

// The base class keeps the value, so a timeout set before Connect is picked up there through
// GetConnectionTimeout. One set later goes straight to the client.
void KConnection::SetConnectionTimeout(uint32_t seconds) {
    DSIConnection::SetConnectionTimeout(seconds);
    if (m_interface) m_interface->SetRequestTimeout(seconds);
}

void KConnection::BeginTransaction() {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "BeginTransaction");
    // Sends nothing to the engine. It only empties the client's record of changes, so that a later
    // Rollback looks at this transaction alone.
    if (m_interface) m_interface->ClearChanges();
}

void KConnection::Commit() {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "Commit");
    if (m_interface) m_interface->ClearChanges();
}

void KConnection::Rollback() {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "Rollback");
    // A rollback succeeds only if there is nothing to undo. After queries that only read, it
    // returns quietly; after a recorded change, it throws, and the record stays until
    // BeginTransaction or Commit clears it.
    if (m_interface && m_interface->HasChanges()) {
        m_log->LogError("KelvaneODBC", "KConnection", "Rollback", "Statements that change data already ran");
        throw ErrorException(Simba::Support::DIAG_DRIVER_NOT_CAPABLE, KELVANE_COMPONENT_ID, "KRollbackNotPossible");
    }
}

DSIStatement* KConnection::CreateStatement() {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "CreateStatement");
    // The statement gets a plain pointer while the connection remains the owner of the client, so
    // it must not use that pointer after Disconnect. Before a successful Connect the pointer is
    // null. The connection keeps no reference to the new statement.
    return new KStatement(this, m_interface.get());
}

// The stored settings are left in place, and the next Connect overwrites them. Timeout and
// transaction calls made after this find a null client and skip it.
void KConnection::Disconnect() {
    m_log->LogFunctionEntrance("KelvaneODBC", "KConnection", "Disconnect");
    m_interface.reset();
    m_catalogName.reset();
}

}  // namespace KelvaneODBC
