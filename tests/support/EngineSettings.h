// What a test hands an engine client: the service at endpoint, token "tok", the usual maximum
// character size, no proxy, the other settings at their defaults. Tests change fields as needed.
#pragma once

#include <string>

#include "kelvane/EngineClientSettings.h"

namespace testsupport {

inline KelvaneODBC::EngineClientSettings EngineSettings(const std::string& endpoint, Simba::Support::ILogger* log) {
    KelvaneODBC::EngineClientSettings s;
    s.endpoint = endpoint;
    s.apiToken = "tok";
    s.maxCharSize = 100000;
    s.log = log;
    return s;
}

}  // namespace testsupport
