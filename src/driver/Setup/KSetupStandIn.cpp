/*
 * Looks up data source settings, turns error codes, resource ids and exceptions into text, and
 * shows that text in message boxes. A failed lookup does not throw: an absent setting reads as an
 * empty text and a missing string resource as a fixed sentence. ThrowStringResourceError is the
 * one helper here whose purpose is to raise.
 */
#include "Setup/KSetupStandIn.h"

#include "dsi/DSIMessageSource.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

namespace {
// Get returns a reference, so the empty result has to be an object that outlives the call.
const simba_wstring kEmpty;
}

simba_wstring KSetupException::GetMessage() const {
    // Indexed by the error code: SETUP_INVALID_NAME (2) loads string 106. A code outside 0 to 8
    // falls back to 108, the same text as SETUP_REQUEST_FAILED (4).
    static const UINT ids[] = {104, 105, 106, 107, 108, 109, 114, 138, 139};
    return LoadResourceString(m_code >= 0 && m_code <= 8 ? ids[m_code] : 108);
}

const simba_wstring& KDSNConfiguration::Get(const char* key) const {
    auto it = m_settings.find(simba_wstring(key));
    return it == m_settings.end() ? kEmpty : it->second;
}

const simba_wstring& KDSNConfiguration::GetAppID() const {
    return GetDSI() == simba_wstring("Spark") ? Get("APPID") : kEmpty;
}

void KDSNConfiguration::RetrieveConnectionSettings(Simba::DSI::DSIConnSettingRequestMap& map) const {
    map.clear();
    for (const auto& kv : m_settings) map[kv.first] = Simba::DSI::ConnSettingValue(kv.second);
}

void ShowSetupError(HWND owner, const simba_wstring& text) {
    MessageBoxW(owner, text, LoadResourceString(111), MB_OK | MB_ICONWARNING);
}

void ShowErrorException(HWND owner, const ErrorException& e) { ShowSetupError(owner, GetSetupMessage(e)); }

simba_wstring GetSetupMessage(const ErrorException& e) {
    return Simba::DSI::DSIMessageSource::Instance().GetMessage(e.GetComponentId(), e.GetMessageKey(), e.GetParameters());
}

void CenterDialog(HWND) {}
void SetDialogIcon(HWND) {}

simba_wstring GetDialogItemText(HWND dialog, int id) { return GetDlgItemTextW(dialog, id).Trim(); }
void SetDialogItemText(HWND dialog, int id, const simba_wstring& text) { SetDlgItemTextW(dialog, id, text); }
void SetWaitCursor() { SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_WAIT))); }
void SetArrowCursor() { SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW))); }

simba_wstring LoadResourceString(UINT id) {
    const char16_t* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and
    // returns its length. That text need not end in a null, so the copy below must use n.
    int n = LoadStringW(Simba::Win32::GetThisModuleHandle(), id, reinterpret_cast<char16_t*>(&text), 0);
    if (n <= 0 || !text) return simba_wstring("Error loading the string.");
    return simba_wstring(text, static_cast<std::size_t>(n));
}

void ThrowStringResourceError(UINT id) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, 101, "KStringResourceError",
                         {simba_wstring(std::to_string(static_cast<unsigned short>(id)))});
}

}  // namespace KelvaneODBC
