// A logger that keeps every entry, so tests can check what would reach the log file.
#pragma once

#include <mutex>
#include <string>

#include "base/ILogger.h"

namespace s3test {

class CaptureLogger : public Simba::Support::ILogger {
public:
    Simba::Support::LogLevel GetLogLevel() const override { return Simba::Support::LOG_TRACE; }
    void SetLogLevel(Simba::Support::LogLevel) override {}
    std::string Text() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }

protected:
    void WriteEntry(Simba::Support::LogLevel, const char* ns, const char* cls, const char* fn,
                    const char* message) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_text += std::string(ns) + "::" + cls + "::" + fn + ": " + message + "\n";
    }

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

}  // namespace s3test
