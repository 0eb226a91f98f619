// The shell's folder browser, shown through the dialog host (DialogHost.h).
#pragma once

#include "base/simba_wstring.h"
#include "win32/Windows.h"

// Lets the user choose a folder; TRUE with its file-system path in `path`, FALSE when the user
// cancelled or the host shows no browser (`path` is then left alone).
BOOL BrowseForFolderW(HWND owner, const Simba::Support::simba_wstring& title, Simba::Support::simba_wstring& path);
