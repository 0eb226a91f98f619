#include "win32/RegistryIni.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "types/TextScan.h"

namespace Simba {
namespace Support {

namespace {
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return TextScan::EqualsNoCase(a.data(), a.size(), b.data(), b.size());
}

std::mutex g_brandMutex;
simba_wstring& Brand() {
    static simba_wstring* b = new simba_wstring("Kelvane\\KelvaneODBC");
    return *b;
}
}  // namespace

std::string RegistryConfigurationReader::GetSettingsFilePath() {
    const char* env = std::getenv("KELVANEODBC_INI");
    if (env && *env) return env;
    return "/etc/kelvaneodbc.ini";
}

std::string RegistryConfigurationReader::SectionForKey(const std::string& keyPath) {
    std::size_t slash = keyPath.find_last_of("\\/");
    return slash == std::string::npos ? keyPath : keyPath.substr(slash + 1);
}

RegistryValueMap RegistryConfigurationReader::ParseSection(const std::string& content, const std::string& section) {
    RegistryValueMap out;
    std::istringstream in(content);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            std::size_t close = t.find(']');
            inSection = close != std::string::npos && EqualNoCase(Trim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string name = Trim(t.substr(0, eq));
        if (name.empty()) continue;
        out[simba_wstring(name)] = simba_wstring(Trim(t.substr(eq + 1)));
    }
    return out;
}

RegistryValueMap RegistryConfigurationReader::ReadKey(const std::string& keyPath) {
    std::ifstream f(GetSettingsFilePath(), std::ios::binary);
    if (!f) return RegistryValueMap();
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseSection(ss.str(), SectionForKey(keyPath));
}

void SimbaSettingReader::SetConfigurationBranding(const simba_wstring& branch) {
    std::lock_guard<std::mutex> lock(g_brandMutex);
    Brand() = branch;
}

simba_wstring SimbaSettingReader::GetConfigurationBranding() {
    std::lock_guard<std::mutex> lock(g_brandMutex);
    return Brand();
}

std::string SimbaSettingReader::GetDriverKeyPath() {
    return "SOFTWARE\\" + GetConfigurationBranding().GetAsUTF8() + "\\Driver";
}

simba_wstring SimbaSettingReader::ReadSetting(const simba_wstring& name) {
    RegistryValueMap values = RegistryConfigurationReader::ReadKey(GetDriverKeyPath());
    auto it = values.find(name);
    return it == values.end() ? simba_wstring() : it->second;
}

}  // namespace Support
}  // namespace Simba
