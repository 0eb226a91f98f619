#include "Core/KDriver.h"

#include "Core/KEnvironment.h"
#include "common/ReadDriverRegistryValue.h"
#include "core/FileLogger.h"

namespace KelvaneODBC {

namespace {
const char* const kDriverVersion = "2.2.1";
const char* const kLogFileName = "kelvane_driver.log";
const int kComponentId = 101;
}  // namespace

KDriver::KDriver() {
    SetDriverLog(std::unique_ptr<Simba::Support::ILogger>(new Simba::Support::FileLogger(
        kLogFileName, Simba::Support::FileLoggerSettings::FromDriverSettings())));
    GetDriverLog()->LogInfo("KelvaneODC", "KDriver", "LogVersions", "Kelvane Driver Version : %s", kDriverVersion);
    GetMessageSource()->SetVendorName("Kelvane");
    GetMessageSource()->RegisterMessages("KMessages", kComponentId, "KelvaneODBC");
    SetDriverProperties();
}

KDriver::~KDriver() = default;

void KDriver::SetDriverProperties() {
    SetProperty(Simba::DSI::DSI_DRIVER_NAME, AttributeData::MakeWString("KelvaneODBC"));
    simba_wstring encoding = ReadDriverRegistryValue("DataEncodingType", "ENC_UTF8");
    // Only the exact text "CP-1252" selects CP1252 for narrow data.
    SetProperty(Simba::DSI::DSI_DATABASE_CHAR_ENCODING,
                AttributeData::MakeInt16(encoding == simba_wstring("CP-1252") ? 6 : 0));
    SetProperty(Simba::DSI::DSI_NATIVE_SQL_ON_PREPARE, AttributeData::MakeInt32(1));
    SetProperty(Simba::DSI::DSI_OMIT_PATTERN_RESTRICTIONS, AttributeData::MakeUInt32(0));
    SetProperty(Simba::DSI::DSI_DATABASE_WCHAR_ENCODING, AttributeData::MakeInt16(1));
}

Simba::DSI::DSIEnvironment* KDriver::CreateEnvironment() {
    GetDriverLog()->LogFunctionEntrance("KelvaneODBC", "KDriver", "CreateEnvironment");
    return new KEnvironment(this);
}

}  // namespace KelvaneODBC
