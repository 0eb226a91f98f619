// The driver's table of global constants: setting keys, REST paths, engine names and the names
// several parts of the driver share. Built at library load, never changed.
#pragma once

#include <map>
#include <string>

#include "base/simba_wstring.h"

namespace KelvaneODBC {

// Connection-setting keys.
extern const simba_wstring KEY_ENDPOINT;
extern const simba_wstring KEY_APITOKEN;
extern const simba_wstring KEY_DSI;
extern const simba_wstring KEY_CLUSTER_LABEL;
extern const simba_wstring KEY_APPID;
extern const simba_wstring KEY_CATALOG;
extern const simba_wstring KEY_SCHEMA_NAME;
extern const simba_wstring KEY_MAX_CHAR_SIZE;
extern const simba_wstring KEY_BUCKET_REGION;
extern const simba_wstring KEY_PROXY_ENABLED;
extern const simba_wstring KEY_PROXY_HOST;
extern const simba_wstring KEY_PROXY_PORT;
extern const simba_wstring KEY_PROXY_USERNAME;
extern const simba_wstring KEY_PROXY_PASSWORD;
extern const simba_wstring KEY_PROXY_TYPE;
extern const simba_wstring KEY_APPEND_LIMIT;
extern const simba_wstring KEY_USE_S3;
extern const simba_wstring KEY_VIRTUAL_HOST_STYLE;
extern const simba_wstring KEY_DESCRIPTION;

// The configuration branch under which the driver-wide settings are kept: the kit's setting reader
// makes "SOFTWARE\" + branch + "\Driver" of it, the [Driver] section of the settings file.
extern const simba_wstring DRIVER_BRANDING;

// Driver-wide setting names (the settings file, not the data source). "ENDPOINT" is KEY_ENDPOINT.
extern const simba_wstring DRIVER_KEY_CERTIFICATE_PATH;
extern const simba_wstring DRIVER_KEY_DATA_ENCODING_TYPE;
extern const simba_wstring DRIVER_KEY_LOG_LEVEL;
extern const simba_wstring DRIVER_KEY_LOG_PATH;
extern const simba_wstring DRIVER_KEY_LOG_FILE_COUNT;
extern const simba_wstring DRIVER_KEY_LOG_FILE_SIZE;
extern const simba_wstring DRIVER_KEY_S3_SERVICE_HOST;
extern const simba_wstring DRIVER_KEY_S3_REGIONAL_HOST;
extern const simba_wstring DRIVER_KEY_BMC_STORAGE_HOST;
extern const simba_wstring DRIVER_KEY_AZURE_STORAGE_DOMAIN;

// The service's REST API base URL when neither the connection string nor the data source gives
// "ENDPOINT". No host is compiled in: the driver-wide setting "ENDPOINT" provides it (see
// DefaultEndpoint()); this constant is its fallback, empty.
extern const std::string DEFAULT_ENDPOINT;
// The default endpoint from the driver-wide settings, else DEFAULT_ENDPOINT. Read afresh.
std::string DefaultEndpoint();

// Service REST paths, relative to the endpoint.
extern const std::string PATH_ABOUT;
extern const std::string PATH_ACCOUNT;
extern const std::string PATH_GET_CREDS;
extern const std::string PATH_CREDS;
extern const std::string PATH_CLUSTERS;
extern const std::string PATH_V2_CLUSTERS;
extern const std::string PATH_COMMANDS;
extern const std::string PATH_APPS;
extern const simba_wstring PATH_ANALYZE;

// HTTP verbs and the empty string of S3 string-to-sign lines.
extern const std::string HTTP_GET;
extern const std::string HTTP_PUT;
extern const std::string EMPTY_STRING;

// Engine names: values of "DSI" and the DBMS names the connection reports.
extern const std::string ENGINE_HIVE;
extern const std::string ENGINE_PRESTO;
extern const std::string ENGINE_SPARK;
extern const std::string ENGINE_SQLCOMMAND;

// File extension -> MIME type, for the S3 object upload path.
extern std::map<std::string, std::string> MIME_TYPES;

extern const std::string DEFAULT_MAX_EXECUTORS;

// Engine type names.
extern const simba_wstring TYPE_STRING;
extern const simba_wstring TYPE_INT;
extern const simba_wstring TYPE_BOOLEAN;
extern const simba_wstring TYPE_FLOAT;
extern const simba_wstring TYPE_DOUBLE;
extern const simba_wstring TYPE_DECIMAL;
extern const simba_wstring TYPE_BIGINT;
extern const simba_wstring TYPE_QUOTED_FLOAT;
extern const simba_wstring TYPE_QUOTED_DOUBLE;
extern const simba_wstring TYPE_VARCHAR;
extern const simba_wstring TYPE_TIME;
extern const simba_wstring TYPE_DATE;
extern const simba_wstring TYPE_TIMESTAMP;
extern const simba_wstring TYPE_BINARY;
extern const simba_wstring TYPE_VARBINARY;
extern const simba_wstring TYPE_INTERVAL_YEAR_TO_MONTH;
extern const simba_wstring TYPE_INTERVAL_DAY_TO_SECOND;

// Identifier quotes and metadata cell values.
extern const simba_wstring QUOTE_BACKTICK;
extern const simba_wstring QUOTE_DOUBLE_BACKTICK;
extern const simba_wstring QUOTE_DOUBLE;
extern const simba_wstring NULLABLE_YES;
extern const simba_wstring TABLE_TYPE_TABLE;

}  // namespace KelvaneODBC
