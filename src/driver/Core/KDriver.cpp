/*
 * Brings the driver up. The constructor installs the file log, ties the message source to the
 * driver's message file, warns when that file cannot be found, and then publishes the driver
 * properties. The log has to come first because the later steps write to it. Environments are
 * created afterwards, each given a pointer back to this driver.
 */
#include "Core/KDriver.h"

#include "Core/KEnvironment.h"
#include "common/ReadDriverRegistryValue.h"
#include "common/KConstants.h"
#include "base/FileLogger.h"
#include "win32/DriverComponent.h"
#include "win32/RegistryIni.h"

#include <string>
#include <vector>

namespace KelvaneODBC {

namespace {
const char* const kDriverVersion = "2.2.1";
const char* const kLogFileName = "kelvane_driver.log";
const char* const kMessageFile = "KMessages";
}  // namespace

Simba::Support::FileLoggerSettings KDriver::LogSettings() {
    using namespace Simba::Support;
    // The whole key is read once into a map, and the lambda answers each setting name from it. A
    // name that is absent yields an empty string, so FromValues sees unset and empty settings
    // alike.
    RegistryValueMap values = RegistryConfigurationReader::ReadKey(SimbaSettingReader::GetDriverKeyPath());
    return FileLoggerSettings::FromValues([&](const char* name) {
        auto it = values.find(simba_wstring(name));
        return it == values.end() ? std::string() : it->second.GetAsUTF8();
    });
}

KDriver::KDriver() {
    // Must stay the first statement: GetDriverLog is used from the next line on.
    SetDriverLog(std::unique_ptr<Simba::Support::ILogger>(new Simba::Support::FileLogger(kLogFileName, LogSettings())));
    GetDriverLog()->LogInfo("KelvaneODBC", "KDriver", "LogVersions", "Kelvane Driver Version : %s", kDriverVersion);
    GetMessageSource()->SetVendorName("Kelvane");
    GetMessageSource()->RegisterMessages(kMessageFile, KELVANE_COMPONENT_ID, "KelvaneODBC");
#ifdef KELVANE_INSTALL_DATA_DIR
    // A library copied out of its install still finds the texts in the install's data folder.
    GetMessageSource()->AddFallbackFolder(KELVANE_INSTALL_DATA_DIR);
#endif
    // Filled by FindMessageFile with the folders it tried, so the warning can list them, for
    // example "a, b" for two folders. A missing file does not stop the driver from loading.
    std::vector<std::string> looked;
    if (GetMessageSource()->FindMessageFile(kMessageFile, &looked).empty()) {
        std::string where;
        for (const std::string& folder : looked) where += (where.empty() ? "" : ", ") + folder;
        GetDriverLog()->LogWarning("KelvaneODBC", "KDriver", "KDriver",
                                   "Message file %s not found in %s: diagnostics show message keys instead of texts",
                                   kMessageFile, where.c_str());
    }
    SetDriverProperties();
}

KDriver::~KDriver() = default;

void KDriver::SetDriverProperties() {
    SetProperty(Simba::DSI::DSI_DRIVER_NAME, AttributeData::MakeWString("KelvaneODBC"));
    simba_wstring encoding = ReadDriverRegistryValue(DRIVER_KEY_DATA_ENCODING_TYPE, "ENC_UTF8");
    // Only the exact text "CP-1252" selects CP1252 for narrow data.
    SetProperty(Simba::DSI::DSI_DATABASE_CHAR_ENCODING,
                AttributeData::MakeInt16(encoding == simba_wstring("CP-1252") ? 6 : 0));
    SetProperty(Simba::DSI::DSI_NATIVE_SQL_ON_PREPARE, AttributeData::MakeInt32(1));
    SetProperty(Simba::DSI::DSI_OMIT_PATTERN_RESTRICTIONS, AttributeData::MakeUInt32(0));
    SetProperty(Simba::DSI::DSI_DATABASE_WCHAR_ENCODING, AttributeData::MakeInt16(1));
}

Simba::DSI::DSIEnvironment* KDriver::CreateEnvironment() {
    GetDriverLog()->LogFunctionEntrance("KelvaneODBC", "KDriver", "CreateEnvironment");
    // The caller receives a raw pointer; the driver keeps no copy of it here.
    return new KEnvironment(this);
}

}  // namespace KelvaneODBC
