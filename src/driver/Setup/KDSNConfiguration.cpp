#include "Setup/KDSNConfiguration.h"

#include <odbcinst.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "Setup/KSetupException.h"
#include "common/KConstants.h"
#include "common/MessageText.h"
#include "common/ReadDriverRegistryValue.h"
#include "base/FileLogger.h"
#include "types/NumberConverter.h"
#include "Core/KConnection.h"
#include "odbc/ConnectionString.h"
#include "win32/DataProtection.h"
#include "win32/RegistryIni.h"

namespace KelvaneODBC {

namespace {

const char* const kNs = "KelvaneODBC";
const char* const kCls = "KDSNConfiguration";
const simba_wstring kEmpty;
const simba_wstring kDsnKey("DSN");
const simba_wstring kDriverKey("Driver");
const char* const kOdbcIni = "odbc.ini";
// Driver-wide values: edited here, stored in the settings file, never in odbc.ini.
const simba_wstring* const kDriverValueKeys[] = {&DRIVER_KEY_LOG_LEVEL, &DRIVER_KEY_LOG_PATH, &DRIVER_KEY_LOG_FILE_COUNT,
                                                 &DRIVER_KEY_DATA_ENCODING_TYPE, &DRIVER_KEY_LOG_FILE_SIZE};

bool IsDriverValueKey(const simba_wstring& key) {
    for (const simba_wstring* k : kDriverValueKeys) {
        if (key.IsEqual(*k, false)) return true;
    }
    return false;
}

// An unsigned decimal number: an optional "+", then digits only, no more than `max`.
bool ParseUnsigned(const simba_wstring& text, uint64_t max, uint64_t& out) {
    std::string s = text.GetAsUTF8();
    if (!s.empty() && s[0] == '-') return false;
    uint64_t v = 0;
    using Simba::Support::NumberConverter;
    if (NumberConverter::TryParseUInt64(s.data(), s.size(), v) != Simba::Support::NumberParse::Ok || v > max) return false;
    out = v;
    return true;
}

[[noreturn]] void Fail(Simba::Support::ILogger* log, const char* fn, const char* message, KSetupErrorCode code) {
    log->LogError(kNs, kCls, fn, "%s", message);
    throw KSetupException(code);
}

// The installer library reads odbc.ini a line at a time into a buffer of 1000 bytes: a longer line
// is read as several, its rest as an entry of its own or even as a new section header. A line
// written ("key=value") must so be no longer than this, and hold no line break.
constexpr std::size_t kMaxIniLine = 999;
// The protected form of a secret: a marker of 8 characters and the Base64 of a 12-byte nonce, the
// cipher text (as long as the text) and a 16-byte tag.
constexpr std::size_t kProtectedMarker = 8, kProtectedOverhead = 28;

bool WriteProfileString(const std::string& section, const char* key, const char* value) {
    return SQLWritePrivateProfileString(section.c_str(), key, value, kOdbcIni) != FALSE;
}

// Puts a section back as it was read. An entry whose line the installer library cannot write whole
// (written by other means) is left out rather than cut.
void RestoreSection(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries) {
    WriteProfileString(section, nullptr, nullptr);
    for (const auto& kv : entries) {
        if (kv.first.size() + 1 + kv.second.size() <= kMaxIniLine)
            WriteProfileString(section, kv.first.c_str(), kv.second.c_str());
    }
}

Simba::Support::ProtectionScope ScopeOfConfigMode() {
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    return mode == ODBC_SYSTEM_DSN ? Simba::Support::ProtectionScope::Machine : Simba::Support::ProtectionScope::User;
}

bool HasControl(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The longest text a secret may have for its protected form to fit `room` bytes.
std::size_t MaxSecretLength(std::size_t room) {
    if (room < kProtectedMarker + 4) return 0;
    std::size_t raw = (room - kProtectedMarker) / 4 * 3;
    return raw > kProtectedOverhead ? raw - kProtectedOverhead : 0;
}

[[noreturn]] void Refuse(Simba::Support::ILogger* log, const std::string& detail) {
    log->LogError(kNs, kCls, "Save", "%s", detail.c_str());
    throw KSetupException(SETUP_INVALID_KEYWORD_VALUE, simba_wstring(detail));
}

// Where an entry is stored, for the messages of CheckIniEntry.
struct IniStore {
    const char* name;     // "a data source"
    std::size_t maxLine;  // the longest line its reader reads whole; 0 for no limit
};
const IniStore kDataSource{"a data source", kMaxIniLine};
const IniStore kDriverWide{"the driver-wide settings", 0};

// Refuses an entry that an ini file cannot hold as given: a key that would not read back as this
// key, a value with a line break, a line too long to be read whole. `plain` is the value as the
// user gave it, `written` its form in the file (protected for a secret).
void CheckIniEntry(Simba::Support::ILogger* log, const simba_wstring& key, const simba_wstring& plain,
                   const std::string& written, const IniStore& store = kDataSource) {
    std::string k = key.GetAsUTF8();
    // Control characters written as escapes, so the key a message names shows as it was given.
    std::string name = "\"" + kelvane::EscapeControlBytes(k) + "\"";
    if (!Simba::Support::IsIniEntryName(k))
        Refuse(log, "The key " + name + " cannot be stored in " + store.name +
                        ": a key holds no control character and no \"=\", and does not start with \"[\", \"#\" "
                        "or \";\".");
    if (!Simba::Support::IsIniEntryValue(plain.GetAsUTF8()) || !Simba::Support::IsIniEntryValue(written))
        Refuse(log, "The value of " + name + " holds a line break, which " + store.name + " cannot store.");
    if (store.maxLine && k.size() + 1 + written.size() > store.maxLine) {
        std::size_t room = store.maxLine > k.size() + 1 ? store.maxLine - k.size() - 1 : 0;
        std::size_t limit = KDSNConfiguration::IsSecretKey(key) ? MaxSecretLength(room) : room;
        Refuse(log, "The value of " + name + " is " + std::to_string(plain.GetAsUTF8().size()) + " bytes long; " +
                        store.name + " stores no more than " + std::to_string(limit) + " bytes for it.");
    }
}

// A name for messages: control characters escaped, and a long name cut (at a character) after
// its first 64 bytes.
std::string QuotedName(const simba_wstring& name) {
    std::string utf8 = name.GetAsUTF8();
    constexpr std::size_t kShown = 64;
    if (utf8.size() <= kShown) return "\"" + kelvane::EscapeControlBytes(utf8) + "\"";
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + kelvane::EscapeControlBytes(utf8.substr(0, cut)) + "...\"";
}

// The characters the installer library refuses in a data source name.
const char* const kDsnForbidden = "[]{}(),;?*=!@\\";

// Refuses a data source name that the installer library does not take, saying which rule it breaks.
[[noreturn]] void RefuseDsnName(Simba::Support::ILogger* log, const char* fn, const char* logged,
                                const simba_wstring& name) {
    log->LogError(kNs, kCls, fn, "%s", logged);
    std::string utf8 = name.GetAsUTF8();
    std::string why;
    std::size_t bad = utf8.find_first_of(kDsnForbidden);
    if (utf8.empty()) {
        why = "No data source name is given (\"DSN\" is empty).";
    } else if (utf8.size() > SQL_MAX_DSN_LENGTH) {
        why = "The data source name " + QuotedName(name) + " is " + std::to_string(utf8.size()) +
              " bytes long; a data source name is no longer than " + std::to_string(SQL_MAX_DSN_LENGTH) +
              " bytes (in UTF-8).";
    } else if (bad != std::string::npos) {
        why = "The data source name " + QuotedName(name) + " holds \"" + utf8[bad] +
              "\"; a data source name holds none of the characters " + kDsnForbidden + ".";
    } else {
        why = "The data source name " + QuotedName(name) + " is refused by the installer library.";
    }
    throw KSetupException(SETUP_REQUEST_FAILED, simba_wstring(why));
}

}  // namespace

void WriteDriverRegistryValue(const std::string& name, const simba_wstring& text) {
    Simba::Support::RegistryValueMap values;
    values[simba_wstring(name)] = text;
    if (!Simba::Support::RegistryConfigurationWriter::WriteValues(
            Simba::Support::SimbaSettingReader::GetDriverKeyPath(), values))
        throw KSetupException(SETUP_REGISTRY_WRITE_FAILED);
}

KDSNConfiguration::KDSNConfiguration(const simba_wstring& driverName, Simba::Support::ILogger* log)
    : m_driverName(driverName), m_log(log) {
    static Simba::Support::NullLogger nullLog;
    if (!m_log) m_log = &nullLog;
    m_log->LogFunctionEntrance(kNs, kCls, "KDSNConfiguration");
}

namespace {

// The pieces of `text` between its "\" separators.
std::vector<simba_wstring> SplitAtBackslash(const simba_wstring& text) {
    std::vector<simba_wstring> pieces;
    const std::u16string& s = text.GetU16();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == u'\\') {
            pieces.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// Refuses an attribute whose key or value is not valid UTF-16, naming the key (never the value).
[[noreturn]] void RefuseInvalidText(const simba_wstring& key) {
    std::string what =
        key.IsValidUtf16() ? "The value of \"" + kelvane::EscapeControlBytes(key.GetAsUTF8()) + "\"" : "A key";
    throw KSetupException(SETUP_INVALID_KEYWORD_VALUE,
                          simba_wstring(what + " is not valid UTF-16 text: it holds a surrogate without its partner."));
}

// "key=value" as a pair; false for text without "=" or with an empty key. The key is trimmed, and
// the value too unless the key is a secret.
bool ReadPair(const simba_wstring& text, std::pair<simba_wstring, simba_wstring>& pair) {
    std::size_t eq = text.Find("=");
    if (eq == simba_wstring::npos) return false;
    simba_wstring key = text.Substr(0, eq).Trim();
    if (key.IsEmpty()) return false;
    simba_wstring value = text.Substr(eq + 1);
    // Wide text that is not valid UTF-16 would be stored with U+FFFD in place of what was given:
    // refused, rather than a token or password silently altered.
    if (!key.IsValidUtf16() || !value.IsValidUtf16()) RefuseInvalidText(key);
    pair = {key, KDSNConfiguration::IsSecretKey(key) ? value : value.Trim()};
    return true;
}

bool IsDsnPair(const simba_wstring& text) {
    std::size_t eq = text.Find("=");
    return eq != simba_wstring::npos && text.Substr(0, eq).Trim().IsEqual(kDsnKey, false);
}

// Which segment is a list of pairs separated by "\": the first "DSN=" segment; without one, the
// first segment with a "DSN=" piece ("X=1\DSN=Sales"). `segments.size()` when none is.
std::size_t ListSegment(const std::vector<simba_wstring>& segments) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (IsDsnPair(segments[i])) return i;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (const simba_wstring& piece : SplitAtBackslash(segments[i])) {
            if (IsDsnPair(piece)) return i;
        }
    }
    return segments.size();
}

// The pieces of a list as pairs, in order. A piece that is no pair is skipped, except right after
// a secret: there it is the rest of a secret that held a "\", which the list cannot carry, and
// the request is refused rather than a cut token or password stored.
void AppendList(const simba_wstring& segment, AttributeList& out) {
    bool afterSecret = false;
    for (const simba_wstring& piece : SplitAtBackslash(segment)) {
        std::pair<simba_wstring, simba_wstring> pair;
        if (ReadPair(piece, pair)) {
            afterSecret = KDSNConfiguration::IsSecretKey(pair.first);
            out.push_back(std::move(pair));
        } else if (afterSecret && !piece.Trim().IsEmpty()) {
            std::string key = "\"" + kelvane::EscapeControlBytes(out.back().first.GetAsUTF8()) + "\"";
            throw KSetupException(
                SETUP_INVALID_KEYWORD_VALUE,
                simba_wstring("The value of " + key + " in a list of pairs separated by \"\\\" is followed by a "
                              "piece without \"=\": a value in such a list cannot hold \"\\\". Give " + key +
                              " as a pair of its own."));
        }
    }
}

// A value for the log: from the first "\"-separated piece that is a secret's pair ("x\APITOKEN=t")
// on, its text is left out ("x\APITOKEN=***").
simba_wstring MaskSecretPieces(const simba_wstring& value) {
    std::size_t start = 0;
    for (const simba_wstring& piece : SplitAtBackslash(value)) {
        std::size_t eq = piece.Find("=");
        if (eq != simba_wstring::npos && KConnection::IsSensitiveKey(piece.Substr(0, eq).Trim()))
            return value.Substr(0, start + eq + 1) + simba_wstring("***");
        start += piece.GetLength() + 1;
    }
    return value;
}

}  // namespace

AttributeList KDSNConfiguration::SplitAttributes(const std::vector<simba_wstring>& segments) {
    std::size_t list = ListSegment(segments);
    AttributeList out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::pair<simba_wstring, simba_wstring> pair;
        if (i == list) AppendList(segments[i], out);
        else if (ReadPair(segments[i], pair)) out.push_back(std::move(pair));
    }
    return out;
}

bool KDSNConfiguration::IsSecretKey(const simba_wstring& key) {
    return key.IsEqual(KEY_APITOKEN, false) || key.IsEqual(KEY_PROXY_PASSWORD, false);
}

bool KDSNConfiguration::IsValidDsnName(const simba_wstring& name) {
    if (name.IsEmpty()) return false;
    std::string utf8 = name.GetAsUTF8();
    if (HasControl(utf8) || utf8.size() != std::strlen(utf8.c_str())) return false;
    return SQLValidDSN(utf8.c_str()) != FALSE;
}

const simba_wstring& KDSNConfiguration::Get(const simba_wstring& key) const {
    auto it = m_settings.find(key);
    return it == m_settings.end() ? kEmpty : it->second;
}

void KDSNConfiguration::Set(const simba_wstring& key, const simba_wstring& value) {
    auto it = m_settings.find(key);
    if (it == m_settings.end()) m_settings.emplace(key, value);
    else it->second = value;
    if (!value.IsEmpty()) {
        for (auto u = m_unreadable.begin(); u != m_unreadable.end();) {
            u = u->key.IsEqual(key, false) ? m_unreadable.erase(u) : u + 1;
        }
    }
}

simba_wstring KDSNConfiguration::ReadSecret(const simba_wstring& key, const simba_wstring& stored) {
    try {
        return Simba::Support::UnprotectValue(stored, key);
    } catch (const Simba::Support::ErrorException& e) {
        m_log->LogWarning(kNs, kCls, "ReadSecret", "The stored value of %s cannot be read: %s", key.GetAsUTF8().c_str(),
                          e.GetMessageKey().GetAsUTF8().c_str());
        for (auto u = m_unreadable.begin(); u != m_unreadable.end();) {
            u = u->key.IsEqual(key, false) ? m_unreadable.erase(u) : u + 1;
        }
        m_unreadable.push_back({key, stored, e});
        return simba_wstring();
    }
}

const simba_wstring* KDSNConfiguration::UnreadableStoredForm(const simba_wstring& key) const {
    for (const UnreadableSecret& u : m_unreadable) {
        if (u.key.IsEqual(key, false)) return &u.stored;
    }
    return nullptr;
}

const simba_wstring& KDSNConfiguration::GetAppID() const {
    return GetDSI().IsEqual(ENGINE_SPARK, false) ? Get(KEY_APPID) : kEmpty;
}

void KDSNConfiguration::Load(const AttributeList& attributes) {
    m_log->LogFunctionEntrance(kNs, kCls, "Load");
    m_mode = MODE_EXISTING;
    LoadDefaults();
    ParseDSNAttribute(attributes);
    if (!IsValidDsnName(GetDSN())) Fail(m_log, "Load", "Invalid Keyword Value", SETUP_INVALID_KEYWORD_VALUE);
    for (const auto& kv : Simba::ODBC::ReadOdbcIniSection(GetDSN().GetAsUTF8())) {
        simba_wstring key(kv.first), value(kv.second);
        Set(key, IsSecretKey(key) ? ReadSecret(key, value) : value);
    }
    ApplyAttributes();
}

void KDSNConfiguration::LoadDefaults() {
    m_log->LogFunctionEntrance(kNs, kCls, "LoadDefaults");
    Set(kDriverKey, m_driverName);
    std::string name = m_driverName.GetAsUTF8();
    const std::string& dsi = name.find(ENGINE_SPARK) != std::string::npos    ? ENGINE_SPARK
                             : name.find(ENGINE_PRESTO) != std::string::npos ? ENGINE_PRESTO
                             : name.find("Tirn") != std::string::npos        ? ENGINE_SQLCOMMAND
                                                                             : ENGINE_HIVE;
    Set(KEY_DSI, dsi);
    LoadLoggingProperties();
}

void KDSNConfiguration::LoadLoggingProperties() {
    m_log->LogFunctionEntrance(kNs, kCls, "LoadLoggingProperties");
    int level = Simba::Support::ParseLogLevel(ReadDriverRegistryValue(DRIVER_KEY_LOG_LEVEL, "0").GetAsUTF8());
    Set(DRIVER_KEY_LOG_LEVEL, std::to_string(level));
    Set(DRIVER_KEY_DATA_ENCODING_TYPE, ReadDriverRegistryValue(DRIVER_KEY_DATA_ENCODING_TYPE, "UTF-8"));
    Set(KEY_APPEND_LIMIT, ReadDriverRegistryValue(KEY_APPEND_LIMIT, "false"));
    Set(KEY_USE_S3, ReadDriverRegistryValue(KEY_USE_S3, "true"));
    Set(KEY_VIRTUAL_HOST_STYLE, ReadDriverRegistryValue(KEY_VIRTUAL_HOST_STYLE, "true"));
    Set(DRIVER_KEY_LOG_PATH, ReadDriverRegistryValue(DRIVER_KEY_LOG_PATH, ""));
    Set(DRIVER_KEY_LOG_FILE_COUNT, ReadDriverRegistryValue(DRIVER_KEY_LOG_FILE_COUNT, "50"));
    uint64_t bytes = 0;
    simba_wstring size = ReadDriverRegistryValue(DRIVER_KEY_LOG_FILE_SIZE, "20971520");
    Set(DRIVER_KEY_LOG_FILE_SIZE,
        ParseUnsigned(size, UINT64_MAX / 10, bytes) ? std::to_string(bytes >> 20) : std::string("20"));
    for (const simba_wstring* k : kDriverValueKeys) m_loadedDriverValues[*k] = Get(*k);
}

void KDSNConfiguration::ParseDSNAttribute(const AttributeList& attributes) {
    m_log->LogFunctionEntrance(kNs, kCls, "ParseDSNAttribute");
    if (m_log->IsEnabled(Simba::Support::LOG_INFO)) {
        // Masked as the connection masks its settings, and within a value that holds a secret's
        // pair after a "\" as well.
        AttributeList shown;
        for (const auto& kv : attributes) shown.emplace_back(kv.first, MaskSecretPieces(kv.second));
        std::string text = Simba::ODBC::SettingsForLog(shown, &KConnection::IsSensitiveKey);
        m_log->LogInfo(kNs, kCls, "ParseDSNAttribute", "%s", text.c_str());
    }
    // The first "DSN" pair names the data source; the others are kept for ApplyAttributes.
    const simba_wstring* name = nullptr;
    m_attributes.clear();
    for (const auto& kv : attributes) {
        if (!kv.first.IsEqual(kDsnKey, false)) m_attributes.push_back(kv);
        else if (!name) name = &kv.second;
    }
    if (name) SetDSN(*name);
}

void KDSNConfiguration::ApplyAttributes() {
    for (const auto& kv : m_attributes) {
        if (kv.first.IsEqual(kDriverKey, false)) continue;  // the driver is the installer's, not an attribute's
        if (kv.first.IsEqual(DRIVER_KEY_LOG_FILE_COUNT, false)) SetLogMaxNum(kv.second);
        else if (kv.first.IsEqual(DRIVER_KEY_LOG_FILE_SIZE, false)) SetLogMaxSize(kv.second);
        else Set(kv.first, kv.second);
    }
}

void KDSNConfiguration::SetDSN(const simba_wstring& name) {
    if (m_mode == MODE_CONNECTION && name.IsEmpty()) return;
    if (HasControl(name.GetAsUTF8())) {
        m_log->LogError(kNs, kCls, "SetDSN", "Set DSN request failed");
        throw KSetupException(SETUP_INVALID_KEYWORD_VALUE,
                              simba_wstring("The data source name (\"DSN\") holds a line break or another control "
                                            "character, which a data source name cannot hold."));
    }
    if (!IsValidDsnName(name)) RefuseDsnName(m_log, "SetDSN", "Set DSN request failed", name);
    Set(kDsnKey, name);
}

void KDSNConfiguration::SetLogMaxNum(const simba_wstring& text) {
    uint64_t v = 0;
    if (!text.IsEmpty() && !ParseUnsigned(text, UINT32_MAX, v))
        Fail(m_log, "SetLogMaxNum", "Invalid Max Log Num", SETUP_INVALID_LOG_FILE_COUNT);
    Set(DRIVER_KEY_LOG_FILE_COUNT, text);
}

void KDSNConfiguration::SetLogMaxSize(const simba_wstring& text) {
    uint64_t v = 0;
    if (!text.IsEmpty()) {
        if (!ParseUnsigned(text, UINT16_MAX, v)) Fail(m_log, "SetLogMaxSize", "Invalid Max Log Size.", SETUP_INVALID_LOG_FILE_SIZE);
        if (v > 4096)
            Fail(m_log, "SetLogMaxSize", "Invalid Max Log Size. Log files limited to 4096MB.", SETUP_INVALID_LOG_FILE_SIZE);
    }
    Set(DRIVER_KEY_LOG_FILE_SIZE, text);
}

void KDSNConfiguration::Validate() const {
    if (!IsValidDsnName(GetDSN())) RefuseDsnName(m_log, "Save", "Save request failed", GetDSN());
    uint64_t v = 0;
    // Driver-wide values are checked when they changed: they are written only then.
    auto changed = [&](const simba_wstring& key) {
        auto it = m_loadedDriverValues.find(key);
        return it != m_loadedDriverValues.end() && it->second != Get(key);
    };
    const simba_wstring& count = GetLogFileCount();
    if (changed(DRIVER_KEY_LOG_FILE_COUNT) && !ParseUnsigned(count, UINT32_MAX, v))
        Fail(m_log, "Save", "Invalid Max Log Num", SETUP_INVALID_LOG_FILE_COUNT);
    const simba_wstring& size = GetLogFileSize();
    if (changed(DRIVER_KEY_LOG_FILE_SIZE) && !ParseUnsigned(size, 4096, v))
        Fail(m_log, "Save", "Invalid Max Log Size.", SETUP_INVALID_LOG_FILE_SIZE);
    const simba_wstring& port = GetProxyPort();
    if (!port.Trim().IsEmpty() && (!ParseUnsigned(port.Trim(), 65535, v) || v == 0))
        Fail(m_log, "Save", "Invalid proxy port", SETUP_REQUEST_FAILED);
    // The driver-wide values pass the same checks as a data source's entries: a line break would
    // add settings (a trusted certificate folder) or a [Section] for every application.
    for (const auto& kv : DriverValuesToWrite())
        CheckIniEntry(m_log, kv.first, Get(kv.first), kv.second.GetAsUTF8(), kDriverWide);
}

void KDSNConfiguration::Save() {
    m_log->LogFunctionEntrance(kNs, kCls, "Save");
    Validate();
    WriteSection();
    try {
        WriteDriverValues();
    } catch (...) {
        // The data source is written only together with the driver-wide values it came with.
        RestoreSection(GetDSN().GetAsUTF8(), m_sectionBefore);
        throw;
    }
}

void KDSNConfiguration::WriteSection() {
    std::string section = GetDSN().GetAsUTF8();
    // Everything that can fail before a byte is written: the entries and their protected forms.
    Simba::Support::ProtectionScope scope = ScopeOfConfigMode();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& kv : m_settings) {
        if (kv.first.IsEqual(kDsnKey, false) || IsDriverValueKey(kv.first)) continue;
        simba_wstring value = kv.second;
        if (IsSecretKey(kv.first)) {
            // A secret that could not be read and got no new value is written back as it was.
            const simba_wstring* stored = value.IsEmpty() ? UnreadableStoredForm(kv.first) : nullptr;
            CheckIniEntry(m_log, kv.first, value, std::string());
            value = stored ? *stored : Simba::Support::ProtectValue(value, scope);
        } else if (kv.first.IsEqual(KEY_DSI, false)) {
            for (const std::string& engine : ENGINE_NAMES()) {
                if (value.IsEqual(engine, false)) value = engine;
            }
        }
        entries.emplace_back(kv.first.GetAsUTF8(), value.GetAsUTF8());
        CheckIniEntry(m_log, kv.first, kv.second, entries.back().second);
    }

    m_sectionBefore = Simba::ODBC::ReadOdbcIniSection(section);
    // The installer library writes only into an odbc.ini that exists; a read through it creates
    // the file its configuration mode names, when missing.
    char probe[2];
    SQLGetPrivateProfileString(section.c_str(), "Driver", "", probe, sizeof probe, kOdbcIni);
    bool ok = SQLWriteDSNToIni(section.c_str(), m_driverName.GetAsUTF8().c_str()) != FALSE;
    for (std::size_t i = 0; ok && i < entries.size(); ++i) {
        ok = WriteProfileString(section, entries[i].first.c_str(), entries[i].second.c_str());
    }
    if (!ok) {
        RestoreSection(section, m_sectionBefore);
        Fail(m_log, "Save", "Save request failed", SETUP_REQUEST_FAILED);
    }
}

Simba::Support::RegistryValueMap KDSNConfiguration::DriverValuesToWrite() const {
    Simba::Support::RegistryValueMap changed;
    for (const simba_wstring* k : kDriverValueKeys) {
        auto loaded = m_loadedDriverValues.find(*k);
        if (loaded == m_loadedDriverValues.end() || loaded->second == Get(*k)) continue;
        simba_wstring value = Get(*k);
        if (k->IsEqual(DRIVER_KEY_LOG_FILE_SIZE, false)) {
            uint64_t mb = 0;
            ParseUnsigned(value, 4096, mb);  // validated before
            value = simba_wstring(std::to_string(mb * 1048576ull));
        }
        changed[*k] = value;
    }
    return changed;
}

void KDSNConfiguration::WriteDriverValues() {
    Simba::Support::RegistryValueMap changed = DriverValuesToWrite();
    if (changed.empty()) return;
    if (!Simba::Support::RegistryConfigurationWriter::WriteValues(
            Simba::Support::SimbaSettingReader::GetDriverKeyPath(), changed)) {
        m_log->LogError(kNs, kCls, "Save", "Registry write failed");
        throw KSetupException(SETUP_REGISTRY_WRITE_FAILED);
    }
    for (const auto& kv : changed) m_loadedDriverValues[kv.first] = Get(kv.first);
}

void KDSNConfiguration::LoadConnectionSettings(const Simba::DSI::DSIConnSettingRequestMap& settings) {
    m_log->LogFunctionEntrance(kNs, kCls, "LoadConnectionSettings");
    m_settings.clear();
    m_unreadable.clear();
    for (const auto& kv : settings) {
        const simba_wstring& value = kv.second.GetWStringValue();
        m_settings[kv.first] = IsSecretKey(kv.first) ? ReadSecret(kv.first, value) : value;
    }
    m_mode = MODE_CONNECTION;
}

void KDSNConfiguration::RetrieveConnectionSettings(Simba::DSI::DSIConnSettingRequestMap& settings) const {
    m_log->LogFunctionEntrance(kNs, kCls, "RetrieveConnectionSettings");
    settings.clear();
    for (const auto& kv : m_settings) {
        // A secret that could not be read goes back in its stored form: the connection then says
        // that it cannot be read, rather than that it is missing.
        const simba_wstring* stored = kv.second.IsEmpty() ? UnreadableStoredForm(kv.first) : nullptr;
        settings[kv.first] = Simba::DSI::ConnSettingValue(stored ? *stored : kv.second);
    }
}

}  // namespace KelvaneODBC
