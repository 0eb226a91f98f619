/*
 * Builds diagnostic text from a component id, a message key and parameters. Components live in one
 * map: the built-in one is filled by the constructor, and a registered one starts as just a file
 * name whose messages are read at the first lookup. GetMessage finds the text and fills in the
 * parameters, and FormatDiagnostic puts the vendor, component and id in front. Changing the
 * folders resets the loaded flags so that a later lookup searches again. One mutex guards the
 * shared state, and the methods ending in Locked expect the caller to hold it already.
 */
#include "dsi/DSIMessageSource.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "types/TextScan.h"

namespace Simba {
namespace DSI {

namespace {
// The kit's own messages. %1, %2, ... are the parameters.
const char* const kKitMessages[][2] = {
    {"CredentialMissing", "Missing required connection setting(s): %1."},
    {"UnableToEstConn", "Unable to establish a connection with the data source."},
    {"FuncNotSupported", "The function %1 is not supported."},
    {"InvalidAttrVal", "Invalid attribute value for attribute %1."},
    {"InvalidAttrIdent", "Invalid attribute identifier: %1."},
    {"InvalidInfoType", "Invalid information type: %1."},
    {"InvalidBufferLength", "Invalid string or buffer length."},
    {"InvalidNullPointer", "Invalid use of null pointer."},
    {"InvalidConnStr", "The connection string is not valid: %1."},
    {"InvalidWideText", "%1 is not valid UTF-16 text: it holds a surrogate without its partner."},
    {"InvalidDriverCompletion", "Invalid value for the driver completion: %1."},
    {"InvalidTransactionOp", "Invalid transaction operation code: %1."},
    {"InvalidFunctionId", "Invalid function identifier: %1."},
    {"ConnAlreadyOpen", "The connection is already open."},
    {"ConnNotOpen", "The connection is not open."},
    {"OdbcVersionNotSet", "The ODBC version of the environment has not been set."},
    {"FuncSequenceError", "Function sequence error."},
    {"AttributeCannotBeSetNow", "Attribute cannot be set now."},
    {"OptionValueChanged", "Option value changed: %1."},
    {"DSIReqSettingNotFound", "The required connection setting %1 was not found."},
    {"MemoryAllocFailed", "Memory allocation error."},
    {"InternalError", "Internal error in %1: %2."},
    {"DriverLoadFailed", "The driver could not be initialised."},
    {"OperationCanceled", "Operation canceled."},
    {"StrToNumConvFailed", "Could not convert the text \"%1\" to a number."},
    // Value conversions (types and conversion table).
    {"StringRightTruncated", "String data, right truncated."},
    {"FractionalTruncation", "Fractional truncation."},
    {"NumericValueOutOfRange", "Numeric value out of range."},
    {"InvalidCharacterValue", "Invalid character value for cast specification."},
    {"IndicatorRequired", "Indicator variable required but not supplied."},
    {"DatetimeFieldOverflow", "Datetime field overflow."},
    {"IntervalFieldOverflow", "Interval field overflow."},
    {"RestrictedDataType", "Restricted data type attribute violation."},
    {"InvalidDatetimeFormat", "Invalid datetime format."},
    {"InvalidApplicationBufferType", "Invalid application buffer type."},
    {"InvalidDateTimeValue", "The text is not a valid %1 value."},
    {"InvalidIntervalValue", "The text is not a valid interval value."},
    {"InvalidSqlType", "Invalid SQL data type: %1."},
    {"InvalidSqlDataType", "Internal error: the value holder does not hold character or binary data."},
    {"InvalidSqlDataLength", "Internal error: invalid length for the value holder."},
    // Statements, cursors and descriptors.
    {"InvalidCursorState", "Invalid cursor state."},
    {"InvalidCursorName", "Invalid cursor name."},
    {"DuplicateCursorName", "Duplicate cursor name."},
    {"StatementNotPrepared", "Associated statement is not prepared."},
    {"CountFieldIncorrect", "COUNT field incorrect: not every parameter of the statement is bound."},
    {"NonCharBinaryDataInPieces", "Non-character and non-binary data sent in pieces."},
    {"FetchTypeOutOfRange", "Fetch type out of range."},
    {"GetDataOnBlockCursor", "Optional feature not implemented: SQLGetData on a block cursor."},
    {"NoDataEngine", "The statement could not create its data engine."},
    {"PrepareFailed", "The statement could not be prepared."},
    {"OptionalFeatureNotImplemented", "Optional feature not implemented."},
    {"InvalidDescIndex", "Invalid descriptor index."},
    {"InvalidColumnNum", "Invalid column number: %1."},
    {"InvalidDescFieldId", "Invalid descriptor field identifier."},
    {"InconsistentDescInfo", "Inconsistent descriptor information."},
    {"CannotModifyIRD", "Cannot modify an implementation row descriptor."},
    {"InvalidUseOfImplicitDesc", "Invalid use of an automatically allocated descriptor handle."},
    {"InvalidParamType", "Invalid parameter type."},
    // Catalog function arguments.
    {"UniquenessOutOfRange", "Uniqueness option type out of range."},
    {"AccuracyOutOfRange", "Accuracy option type out of range."},
    {"ColumnTypeOutOfRange", "Column type out of range."},
    {"ScopeOutOfRange", "Scope type out of range."},
    {"NullableOutOfRange", "Nullable type out of range."},
    {"DefaultParamNotAllowed", "Default values for parameters are not permitted (parameter set %1, parameter %2)."},
};

// Makes one pass over the pattern, so a "%1" inside a parameter's own text is copied as it is and
// not replaced again. Only one digit is read: "%10" means parameter 1 followed by a "0". A "%" not
// followed by 1 to 9 is ordinary text.
simba_wstring Substitute(const std::string& pattern, const std::vector<simba_wstring>& params) {
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            std::size_t idx = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A placeholder with no matching parameter vanishes from the text: "attribute %1."
            // with no parameters gives "attribute ."
            if (idx < params.size()) out += params[idx].GetAsUTF8();
            ++i;
        } else {
            out += c;
        }
    }
    return simba_wstring(out);
}
}  // namespace

// Passes its own address to dladdr, which reports the shared object containing this function and
// not the program that loaded it. Without a usable path the result is the current directory, "./".
std::string GetModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetModuleFolder), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        char real[PATH_MAX];
        // If realpath fails, the path reported by dladdr is used with its links unresolved.
        if (::realpath(info.dli_fname, real)) path = real;
        std::size_t slash = path.rfind('/');
        // The slash is kept because FindLocked appends the file name directly: "/opt/x/lib.so"
        // gives "/opt/x/".
        if (slash != std::string::npos) return path.substr(0, slash + 1);
    }
    return "./";
}

DSIMessageSource::DSIMessageSource() {
    Component kit;
    kit.name = "ODBC";
    // Marked as loaded and left without a file name, so LoadLocked never looks for a file and
    // SetMessageFolder never clears these texts.
    kit.loaded = true;
    for (const auto& m : kKitMessages) kit.messages[m[0]] = m[1];
    m_components[Support::KIT_COMPONENT_ID] = std::move(kit);
}

DSIMessageSource& DSIMessageSource::Instance() {
    // The object is allocated once, on the first call, and never deleted, so code that runs during
    // static destruction can still ask for messages.
    static DSIMessageSource* source = new DSIMessageSource();
    return *source;
}

void DSIMessageSource::SetVendorName(const simba_wstring& vendor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vendor = vendor;
}

// Only records the file name; nothing is opened here, so a missing file shows up later as messages
// that consist of the key and its parameters. Registering an id a second time replaces the whole
// component, including messages already loaded.
void DSIMessageSource::RegisterMessages(const simba_wstring& fileName, int componentId,
                                        const simba_wstring& componentName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Component c;
    c.fileName = fileName.GetAsUTF8();
    c.name = componentName;
    m_components[componentId] = std::move(c);
}

// An empty folder removes the override and brings back the search through the library's folder and
// the fallback folders.
void DSIMessageSource::SetMessageFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = folder;
    if (!m_folder.empty() && m_folder.back() != '/') m_folder += '/';
    for (auto& entry : m_components) {
        // Only components backed by a file are reset. The built-in messages have no file to be
        // read from again, so clearing them would lose them.
        if (!entry.second.fileName.empty()) {
            entry.second.loaded = false;
            entry.second.messages.clear();
        }
    }
}

void DSIMessageSource::AddFallbackFolder(const std::string& folder) {
    if (folder.empty()) return;
    // The slash is added before the duplicate check, so "/data" and "/data/" count as the same
    // folder.
    std::string f = folder.back() == '/' ? folder : folder + '/';
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_fallbackFolders.begin(), m_fallbackFolders.end(), f) != m_fallbackFolders.end()) return;
    m_fallbackFolders.push_back(f);
    for (auto& entry : m_components) {
        // Only components that still have no messages are tried again. The new folder is searched
        // last, so it could not change the result for a file already found in an earlier one.
        if (!entry.second.fileName.empty() && entry.second.messages.empty()) entry.second.loaded = false;
    }
}

std::string DSIMessageSource::FindMessageFile(const std::string& fileName, std::vector<std::string>* looked) const {
    // The lock is taken here and not in FindLocked, because LoadLocked calls FindLocked with the
    // mutex held and std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindLocked(fileName, looked);
}

std::string DSIMessageSource::FindLocked(const std::string& fileName, std::vector<std::string>* looked) const {
    std::vector<std::string> folders;
    if (!m_folder.empty()) {
        folders.push_back(m_folder);
    } else {
        folders.push_back(GetModuleFolder());
        folders.insert(folders.end(), m_fallbackFolders.begin(), m_fallbackFolders.end());
    }
    for (const std::string& folder : folders) {
        // The folder is noted before it is tested, so on success the last entry is the one holding
        // the file. The list is appended to, not cleared first.
        if (looked) looked->push_back(folder);
        std::string path = folder + fileName;
        // A file that exists but cannot be read is passed over like a missing one, and the search
        // goes on to the next folder.
        if (::access(path.c_str(), R_OK) == 0) return path;
    }
    return std::string();
}

std::map<std::string, std::string> DSIMessageSource::ParseMessageFile(const std::string& content) {
    std::map<std::string, std::string> out;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Support::TextScan::TrimmedLine(line);
        if (t.empty() || t[0] == '#') continue;
        // The first "=" separates key and text, so the text may contain more of them: "Key=a=b"
        // gives the text "a=b". Lines without "=" or with an empty key are skipped, and a repeated
        // key keeps its last text.
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Support::TextScan::TrimmedLine(t.substr(0, eq));
        if (!key.empty()) out[key] = Support::TextScan::TrimmedLine(t.substr(eq + 1));
    }
    return out;
}

void DSIMessageSource::LoadLocked(Component& c) const {
    if (c.loaded) return;
    // Set before the search, so a missing or unreadable file costs one attempt and not one per
    // message. SetMessageFolder and AddFallbackFolder clear the flag to allow another.
    c.loaded = true;
    std::string path = FindLocked(c.fileName, nullptr);
    if (path.empty()) return;
    std::ifstream f(path, std::ios::binary);
    if (!f) return;
    std::stringstream ss;
    ss << f.rdbuf();
    c.messages = ParseMessageFile(ss.str());
}

simba_wstring DSIMessageSource::GetMessage(int componentId, const simba_wstring& key,
                                           const std::vector<simba_wstring>& params) const {
    std::string k = key.GetAsUTF8();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_components.find(componentId);
        if (it != m_components.end()) {
            LoadLocked(it->second);
            auto m = it->second.messages.find(k);
            // The text is filled in while the lock is held, because m->second refers to the map,
            // which another thread could otherwise clear or replace.
            if (m != it->second.messages.end()) return Substitute(m->second, params);
        }
    }
    // No text for the key: the key and its parameters still say what happened.
    std::string out = k;
    // For example, key "Foo" with parameters "a" and "b" gives "Foo: a, b".
    for (std::size_t i = 0; i < params.size(); ++i) out += (i == 0 ? ": " : ", ") + params[i].GetAsUTF8();
    return simba_wstring(out);
}

simba_wstring DSIMessageSource::FormatDiagnostic(int componentId, const simba_wstring& key,
                                                 const std::vector<simba_wstring>& params) const {
    // Has to come before the lock below: GetMessage locks the same mutex, and calling it with the
    // lock held would deadlock.
    simba_wstring body = GetMessage(componentId, key, params);
    std::string prefix;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_vendor.IsEmpty()) prefix += "[" + m_vendor.GetAsUTF8() + "]";
        auto it = m_components.find(componentId);
        // With vendor "V", component "C" and id 7 the text begins "[V][C] (7) ". An empty vendor,
        // an empty component name or an unregistered id just drops its bracket, while the id is
        // printed in every case.
        if (it != m_components.end() && !it->second.name.IsEmpty()) prefix += "[" + it->second.name.GetAsUTF8() + "]";
    }
    prefix += " (" + std::to_string(componentId) + ") ";
    return simba_wstring(prefix) + body;
}

}  // namespace DSI
}  // namespace Simba
