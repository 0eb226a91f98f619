/*
 * Asks the dialog host for a folder and sets `path` only after the host reports success.
 */
#include "win32/Shell.h"

#include "win32/DialogHost.h"

BOOL BrowseForFolderW(HWND owner, const Simba::Support::simba_wstring& title, Simba::Support::simba_wstring& path) {
    Simba::Support::simba_wstring chosen;
    if (!Simba::Win32::GetDialogHost()->BrowseForFolder(owner, title, chosen)) return FALSE;
    path = chosen;
    return TRUE;
}
