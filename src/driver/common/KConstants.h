// The driver's table of global constants: setting keys, REST paths, engine names and the names
// several parts of the driver share. Built at library load, never changed.
#pragma once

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
extern const simba_wstring DRIVER_KEY_RANGES_IN_FLIGHT;
extern const simba_wstring DRIVER_KEY_AZURE_STORAGE_DOMAIN;

// The service's REST API base URL when neither the connection string nor the data source gives
// "ENDPOINT": the driver-wide setting "ENDPOINT", read afresh. No host is compiled in: without the
// setting it is empty.
std::string DefaultEndpoint();

// Service REST paths, relative to the endpoint (which ends in "/").
extern const std::string PATH_ABOUT;
extern const std::string PATH_ACCOUNT;
extern const std::string PATH_GET_CREDS;
extern const std::string PATH_CREDS;
extern const std::string PATH_CLUSTERS;
extern const std::string PATH_V2_CLUSTERS;  // + "/" + the cluster label
extern const std::string PATH_COMMANDS;     // + "?" + the submission's query, or + "/" + a command id
extern const std::string PATH_APPS;         // the Spark applications the connection checks its id against
extern const std::string PATH_LATEST_APPS;  // the Spark applications the setup component lists and creates
extern const std::string PATH_HIVE;         // metadata listing: + "/" + schema (+ "/" + table)
extern const std::string PATH_ANALYZE;      // + a command id: the page that explains a failed command

// HTTP verbs.
extern const std::string HTTP_GET;
extern const std::string HTTP_HEAD;
extern const std::string HTTP_POST;
extern const std::string HTTP_PUT;

// Engine names: values of "DSI" and the DBMS names the connection reports.
extern const std::string ENGINE_HIVE;
extern const std::string ENGINE_PRESTO;
extern const std::string ENGINE_SPARK;
extern const std::string ENGINE_SQLCOMMAND;

// The maximum number of executors of a new Spark application when none is asked for.
extern const std::string DEFAULT_MAX_EXECUTORS;

// Identifier quote and metadata cell values.
extern const simba_wstring QUOTE_BACKTICK;
extern const simba_wstring NULLABLE_YES;
extern const simba_wstring TABLE_TYPE_TABLE;

}  // namespace KelvaneODBC
