// The service emulator (tests/fakes/emulator.py) for the setup tests: started once per test
// process over HTTP on a free port, reset by each test, and scripted through its control API.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace setuptest {

class Emulator {
public:
    // The running emulator (started on first use, stopped when the test process ends).
    static Emulator& Get();

    const std::string& Endpoint() const { return m_endpoint; }
    const std::string& Token() const { return m_token; }

    // Back to the start state with an empty request log.
    void Reset();
    // One control request ("faults", "account", "log", ...) with an optional JSON body; the
    // answer parsed.
    rapidjson::Document Control(const std::string& method, const std::string& what, const std::string& json = "");
    // The logged service requests, oldest first.
    rapidjson::Document Requests();

    void Stop();

private:
    Emulator() = default;
    void Start();

    std::string m_endpoint;
    std::string m_token = "setup-test-token";
    int m_pid = -1;
    std::string m_dataDir;
};

}  // namespace setuptest
