// The DSI driver: the process-wide object the kit obtains from the driver's DriverFactory on the
// first ODBC call. It holds the driver properties, the driver log and the message source.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "base/AttributeData.h"
#include "base/ILogger.h"
#include "dsi/DSIMessageSource.h"
#include "dsi/DSIPropertyKeys.h"

namespace Simba {
namespace DSI {

class DSIEnvironment;

class DSIDriver {
public:
    DSIDriver();
    virtual ~DSIDriver();

    DSIDriver(const DSIDriver&) = delete;
    DSIDriver& operator=(const DSIDriver&) = delete;

    virtual DSIEnvironment* CreateEnvironment() = 0;

    // The driver log; a NullLogger until the driver installs its own.
    Simba::Support::ILogger* GetDriverLog() { return m_log.get(); }
    DSIMessageSource* GetMessageSource() { return &DSIMessageSource::Instance(); }

    void SetProperty(uint32_t key, const AttributeData& value);
    // Null when the property is not set.
    const AttributeData* GetProperty(uint32_t key) const;
    bool IsPropertySet(uint32_t key) const { return GetProperty(key) != nullptr; }

    void SetModuleHandle(void* handle) { m_moduleHandle = handle; }
    void* GetModuleHandle() const { return m_moduleHandle; }

protected:
    // Replaces the driver log; the old one is destroyed.
    void SetDriverLog(std::unique_ptr<Simba::Support::ILogger> log);

private:
    std::unique_ptr<Simba::Support::ILogger> m_log;
    std::map<uint32_t, AttributeData> m_properties;
    void* m_moduleHandle = nullptr;
};

}  // namespace DSI
}  // namespace Simba

// Defined by the driver: creates the driver object once per process. `moduleHandle` receives the
// library's module handle.
Simba::DSI::DSIDriver* DriverFactory(void*& moduleHandle);
