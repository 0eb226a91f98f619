// The message source: turns (component id, message key, parameters) into the text of a diagnostic.
// The driver registers its vendor name and its message files by component id; the files are found
// in the library's own folder (its real path, symlinks resolved), then in the fallback folders the
// driver adds. The kit's own messages are built in.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/ErrorException.h"
#include "base/simba_wstring.h"

namespace Simba {
namespace DSI {

class DSIMessageSource {
public:
    DSIMessageSource();

    void SetVendorName(const simba_wstring& vendor);
    const simba_wstring& GetVendorName() const { return m_vendor; }
    // Registers the message file `fileName` (looked up in the message folder) for `componentId`.
    // Component messages are prefixed with `componentName` ("[Vendor][componentName] (id) ...").
    void RegisterMessages(const simba_wstring& fileName, int componentId, const simba_wstring& componentName);
    // The one folder message files are read from, in place of the library's folder and the
    // fallback folders.
    void SetMessageFolder(const std::string& folder);
    // A folder searched after the library's own folder (e.g. the install's data folder).
    void AddFallbackFolder(const std::string& folder);
    // The path of the message file `fileName` in the first folder that has it, or empty when none
    // has; `looked`, when given, receives every folder searched, in order.
    std::string FindMessageFile(const std::string& fileName, std::vector<std::string>* looked = nullptr) const;

    // The message text without the "[Vendor][Component] (id)" prefix. %1, %2, ... are replaced by
    // the parameters. A key that no file holds gives the key followed by its parameters.
    simba_wstring GetMessage(int componentId, const simba_wstring& key, const std::vector<simba_wstring>& params) const;
    // The full diagnostic text: "[Vendor][Component] (id) message".
    simba_wstring FormatDiagnostic(int componentId, const simba_wstring& key,
                                   const std::vector<simba_wstring>& params) const;

    // The process-wide message source (the driver's).
    static DSIMessageSource& Instance();

    // Parses the text of a message file ("Key = text" lines, '#' comments) into the map.
    static std::map<std::string, std::string> ParseMessageFile(const std::string& content);

private:
    struct Component {
        std::string fileName;
        simba_wstring name;
        bool loaded = false;
        std::map<std::string, std::string> messages;
    };
    void LoadLocked(Component& c) const;
    std::string FindLocked(const std::string& fileName, std::vector<std::string>* looked) const;

    mutable std::mutex m_mutex;
    simba_wstring m_vendor;
    std::string m_folder;
    std::vector<std::string> m_fallbackFolders;
    mutable std::map<int, Component> m_components;
};

// The folder of the real file of the driver library (or the test binary), with a trailing '/':
// a symlinked library gives the folder of the file the link points to.
std::string GetModuleFolder();

}  // namespace DSI
}  // namespace Simba
