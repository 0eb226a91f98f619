/*
 * Defines the strings that other source files share by name, and reads the one value looked up at
 * run time, the default endpoint. The constants are constructed in the order written here; C++
 * leaves their order against other source files' globals open, so a static initializer elsewhere
 * must not rely on them.
 */
#include "common/KConstants.h"

#include "common/ReadDriverRegistryValue.h"

namespace KelvaneODBC {

// The header's extern declarations give these const objects external linkage; a constant defined
// here without one would stay private to this file and fail to link elsewhere.
const simba_wstring KEY_ENDPOINT(u"ENDPOINT");
const simba_wstring KEY_APITOKEN(u"APITOKEN");
const simba_wstring KEY_DSI(u"DSI");
const simba_wstring KEY_CLUSTER_LABEL(u"CLUSTER_LABEL");
const simba_wstring KEY_APPID(u"APPID");
const simba_wstring KEY_CATALOG(u"CATALOG");
const simba_wstring KEY_SCHEMA_NAME(u"SCHEMA_NAME");
const simba_wstring KEY_MAX_CHAR_SIZE(u"MAX_CHAR_SIZE");
const simba_wstring KEY_BUCKET_REGION(u"BUCKET_REGION");
const simba_wstring KEY_PROXY_ENABLED(u"PROXY_ENABLED");
const simba_wstring KEY_PROXY_HOST(u"PROXY_HOST");
const simba_wstring KEY_PROXY_PORT(u"PROXY_PORT");
const simba_wstring KEY_PROXY_USERNAME(u"PROXY_USERNAME");
const simba_wstring KEY_PROXY_PASSWORD(u"PROXY_PASSWORD");
const simba_wstring KEY_PROXY_TYPE(u"PROXY_TYPE");
const simba_wstring KEY_APPEND_LIMIT(u"APPEND_LIMIT");
const simba_wstring KEY_USE_S3(u"USE_S3");
const simba_wstring KEY_VIRTUAL_HOST_STYLE(u"VIRTUAL_HOST_STYLE");
const simba_wstring KEY_DESCRIPTION(u"DESCRIPTION");

// The doubled backslash is one character in the value, so the branch expands to
// SOFTWARE\Kelvane\KelvaneODBC\Driver.
const simba_wstring DRIVER_BRANDING(u"Kelvane\\KelvaneODBC");

const simba_wstring DRIVER_KEY_CERTIFICATE_PATH(u"CertificatePath");
const simba_wstring DRIVER_KEY_DATA_ENCODING_TYPE(u"DataEncodingType");
const simba_wstring DRIVER_KEY_LOG_LEVEL(u"LogLevel");
const simba_wstring DRIVER_KEY_LOG_PATH(u"LogPath");
const simba_wstring DRIVER_KEY_LOG_FILE_COUNT(u"LogFileCount");
const simba_wstring DRIVER_KEY_LOG_FILE_SIZE(u"LogFileSize");
const simba_wstring DRIVER_KEY_S3_SERVICE_HOST(u"S3ServiceHost");
const simba_wstring DRIVER_KEY_S3_REGIONAL_HOST(u"S3RegionalHost");
const simba_wstring DRIVER_KEY_BMC_STORAGE_HOST(u"BMCObjectStorageHost");
const simba_wstring DRIVER_KEY_RANGES_IN_FLIGHT(u"RangesInFlight");
const simba_wstring DRIVER_KEY_AZURE_STORAGE_DOMAIN(u"AzureStorageDomain");

// Nothing is cached, so a changed setting can show at the next call. Callers must handle an empty
// result before appending a path, since that would leave a URL without a host.
std::string DefaultEndpoint() {
    simba_wstring v = ReadDriverRegistryValue(KEY_ENDPOINT, std::string());
    return v.GetAsUTF8();
}

const std::string PATH_ABOUT("api/v1.2/about");
const std::string PATH_ACCOUNT("api/v1.2/account");
const std::string PATH_GET_CREDS("api/v1.2/accounts/get_creds");
const std::string PATH_CREDS("api/v1.2/accounts/creds");
const std::string PATH_CLUSTERS("api/v1.2/clusters");
const std::string PATH_V2_CLUSTERS("api/v2/clusters");
const std::string PATH_COMMANDS("api/v1.2/commands");
const std::string PATH_APPS("api/v1.2/apps");
// Unlike its neighbours, this path carries its own leading and trailing slash, which matters when
// joining it.
const std::string PATH_LATEST_APPS("/api/latest/apps/");
const std::string PATH_HIVE("api/v1.2/hive");
// Ends in "=", so the command id follows directly: id 42 gives v2/analyze?command_id=42.
const std::string PATH_ANALYZE("v2/analyze?command_id=");

// TransferRequest::IsIdempotent compares verbs exactly with GET and HEAD, so a lower-case "get"
// would lose its retries.
const std::string HTTP_GET("GET");
const std::string HTTP_HEAD("HEAD");
const std::string HTTP_POST("POST");
const std::string HTTP_PUT("PUT");

const std::string ENGINE_HIVE("Hive");
const std::string ENGINE_PRESTO("Presto");
const std::string ENGINE_SPARK("Spark");
const std::string ENGINE_SQLCOMMAND("SQLCommand");

const std::string DEFAULT_MAX_EXECUTORS("10");

const simba_wstring QUOTE_BACKTICK("`");
const simba_wstring NULLABLE_YES("YES");
const simba_wstring TABLE_TYPE_TABLE("TABLE");

}  // namespace KelvaneODBC
