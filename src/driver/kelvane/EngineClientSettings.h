// What Connect hands to the service command client of the chosen engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/ILogger.h"
#include "common/Dialect.h"
#include "common/ProxySettings.h"

namespace KelvaneODBC {

struct EngineClientSettings {
    Dialect dialect = DIALECT_UNKNOWN;
    std::string endpoint;
    std::string apiToken;       // a secret: never logged
    std::string clusterLabel;   // empty for SQLCommand
    std::string appId;          // Spark only
    int32_t maxCharSize = 100000;
    std::unique_ptr<ProxySettings> proxy;  // null: no proxy; the client keeps a copy
    Simba::Support::ILogger* log = nullptr;
    std::string schemaName;
    bool appendLimit = false;
    std::string catalog;        // Presto only, UTF-8
    bool useS3 = true;
    std::string bucketRegion = "us-east-1";
    bool virtualHostStyle = true;
};

}  // namespace KelvaneODBC
