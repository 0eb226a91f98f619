/*
 * Turns setup error codes into texts and installer codes, loads string resources, and holds the
 * name tables behind the dialogs' lists. Both public loaders go through TryLoadString and differ
 * in how they fail: LoadResourceString returns a fixed text, LoadCaptionString throws. GetMessage
 * uses the first, so a missing string cannot replace the error being reported with another one.
 */
#include "Setup/KSetupException.h"

#include "common/KConstants.h"
#include "base/ErrorException.h"
#include "win32/Dialogs.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

namespace {
UINT StringIdFor(KSetupErrorCode code) {
    switch (code) {
    case SETUP_INVALID_HWND: return 104;
    case SETUP_INVALID_KEYWORD_VALUE: return 105;
    case SETUP_INVALID_NAME: return 106;
    case SETUP_INVALID_REQUEST_TYPE: return 107;
    case SETUP_REQUEST_FAILED: return 108;
    case SETUP_DRIVER_SPECIFIC: return 109;
    case SETUP_REGISTRY_WRITE_FAILED: return 114;
    case SETUP_INVALID_LOG_FILE_COUNT: return 138;
    case SETUP_INVALID_LOG_FILE_SIZE: return 139;
    }
    // Reached only by a value outside the enumeration, which then reads like SETUP_REQUEST_FAILED.
    return 108;
}

// The text of string `id`, or false when it cannot be loaded.
bool TryLoadString(UINT id, simba_wstring& out) {
    std::u16string buffer(2048, u'\0');
    for (;;) {
        int got = LoadStringW(GetSetupModuleHandle(), id, &buffer[0], static_cast<int>(buffer.size()));
        // LoadStringW returns 0 for a missing string, and an empty one is treated the same way.
        if (got <= 0) return false;
        // A result that fills the buffer may be cut short: try again with more room.
        if (static_cast<std::size_t>(got) + 1 >= buffer.size()) {
            buffer.assign(buffer.size() + 2048, u'\0');
            continue;
        }
        out = simba_wstring(buffer.data(), static_cast<std::size_t>(got));
        return true;
    }
}
}  // namespace

simba_wstring KSetupException::GetMessage() const {
    simba_wstring text = LoadResourceString(StringIdFor(m_code));
    return m_detail.IsEmpty() ? text : text + simba_wstring(" ") + m_detail;
}

// Takes a plain integer, so any number is accepted. SETUP_INVALID_NAME (2) gives 7, while codes 4
// to 8 and unknown ones share 11.
DWORD InstallerErrorFromSetupCode(int32_t code) {
    switch (code) {
    case SETUP_INVALID_HWND: return 3;
    case SETUP_INVALID_KEYWORD_VALUE: return 8;
    case SETUP_INVALID_NAME: return 7;
    case SETUP_INVALID_REQUEST_TYPE: return 5;
    default: return 11;
    }
}

simba_wstring LoadResourceString(UINT id) {
    simba_wstring text;
    return TryLoadString(id, text) ? text : simba_wstring("Error loading the string.");
}

simba_wstring LoadCaptionString(UINT id) {
    simba_wstring text;
    if (!TryLoadString(id, text)) ThrowStringResourceError(id);
    return text;
}

void ThrowStringResourceError(UINT id) {
    // The id is named in the error as a 16-bit number, the range of string ids: a missing string
    // 124 reports "124".
    throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KStringResourceError",
                                         {simba_wstring(std::to_string(static_cast<uint16_t>(id)))});
}

HINSTANCE GetSetupModuleHandle() { return Simba::Win32::GetThisModuleHandle(); }

const std::vector<std::string>& ENGINE_NAMES() {
    // Built on the first call and kept from then on, so the returned reference stays valid. The
    // order matters: the data-source dialog uses positions in this table as list positions and
    // falls back to the first entry.
    static const std::vector<std::string> names = {ENGINE_HIVE, ENGINE_PRESTO, ENGINE_SPARK, ENGINE_SQLCOMMAND};
    return names;
}

const std::vector<std::string>& ENCODING_NAMES() {
    static const std::vector<std::string> names = {"UTF-8", "CP-1252"};
    return names;
}

const std::vector<std::string>& PROXY_TYPE_NAMES() {
    // Keep new names in ascending order: the proxy dialog's list is sorted, and its positions are
    // taken as positions in this table.
    static const std::vector<std::string> names = {"HTTP", "HTTP_1_0", "SOCKS4", "SOCKS4A", "SOCKS5", "SOCKS5_HOSTNAME"};
    return names;
}

}  // namespace KelvaneODBC
