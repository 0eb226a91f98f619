/*
 * Holds the driver-wide defaults: a property map seeded at construction and a log that is never
 * null. A derived driver replaces either through SetProperty and SetDriverLog.
 */
#include "dsi/DSIDriver.h"

namespace Simba {
namespace DSI {

DSIDriver::DSIDriver() : m_log(new Simba::Support::NullLogger()) {
    SetProperty(DSI_DRIVER_NAME, AttributeData::MakeWString("KitDriver"));
    SetProperty(DSI_DRIVER_VER, AttributeData::MakeWString("02.02.0001"));
    SetProperty(DSI_DRIVER_ODBC_VER, AttributeData::MakeWString("03.80"));
    SetProperty(DSI_DATABASE_CHAR_ENCODING, AttributeData::MakeInt16(0));
    SetProperty(DSI_DATABASE_WCHAR_ENCODING, AttributeData::MakeInt16(1));
    SetProperty(DSI_NATIVE_SQL_ON_PREPARE, AttributeData::MakeInt32(0));
    SetProperty(DSI_OMIT_PATTERN_RESTRICTIONS, AttributeData::MakeUInt32(0));
}

DSIDriver::~DSIDriver() = default;

void DSIDriver::SetProperty(uint32_t key, const AttributeData& value) { m_properties[key] = value; }

const AttributeData* DSIDriver::GetProperty(uint32_t key) const {
    auto it = m_properties.find(key);
    return it == m_properties.end() ? nullptr : &it->second;
}

void DSIDriver::SetDriverLog(std::unique_ptr<Simba::Support::ILogger> log) {
    // Null falls back to a NullLogger, so GetDriverLog can be used without a check. Pointers
    // obtained from it earlier become invalid, because the old logger is destroyed here.
    m_log = log ? std::move(log) : std::unique_ptr<Simba::Support::ILogger>(new Simba::Support::NullLogger());
}

}  // namespace DSI
}  // namespace Simba
