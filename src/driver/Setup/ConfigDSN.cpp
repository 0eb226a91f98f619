// The installer's setup entry points: SQLConfigDataSource loads the driver's "Setup" library and
// calls ConfigDSN (or ConfigDSNW) to add, configure or remove a data source. With a window the
// data-source dialog is shown; with a null window the request works from its attributes alone and
// shows nothing. Errors are posted with SQLPostInstallerError.
#include <odbcinst.h>

#include <cstring>
#include <exception>
#include <vector>

#include "Setup/KDSNConfiguration.h"
#include "Setup/KMainDialog.h"
#include "Setup/KSetupException.h"
#include "Setup/SetupHelpers.h"
#include "common/KConstants.h"
#include "base/ErrorException.h"
#include "odbc/DriverHolder.h"
#include "odbc/Export.h"
#include "win32/DesktopDialogHost.h"
#include "win32/DialogHost.h"
#include "win32/Dialogs.h"
#include "win32/RegistryIni.h"

namespace KelvaneODBC {

namespace {

const char* const kNs = "KelvaneODBC";
const char* const kCls = "ConfigDSN";

void PostError(DWORD code, const simba_wstring& text) { SQLPostInstallerError(code, text.GetAsUTF8().c_str()); }

}  // namespace

BOOL ConfigDSNInternal(HWND parent, WORD request, const simba_wstring& driverName,
                       const std::vector<simba_wstring>& attributes) {
    try {
        Simba::Support::SimbaSettingReader::SetConfigurationBranding(KelvaneODBC::DRIVER_BRANDING);
        Simba::Support::ILogger* log = Simba::ODBC::DriverHolder::Get().GetDriverLog();
        log->LogFunctionEntrance(kNs, kCls, "ConfigDSNInternal");
        if (!driverName.IsValidUtf16())
            throw KSetupException(SETUP_INVALID_NAME, simba_wstring("The driver name is not valid UTF-16 text: it "
                                                                    "holds a surrogate without its partner."));
        KDSNConfiguration config(driverName, log);
        AttributeList pairs = KDSNConfiguration::SplitAttributes(attributes);
        switch (request) {
        case ODBC_ADD_DSN:
        case ODBC_ADD_SYS_DSN:
            log->LogInfo(kNs, kCls, "ConfigDSNInternal", "Adding new DSN.");
            config.LoadDefaults();
            config.ParseDSNAttribute(pairs);
            config.ApplyAttributes();
            // Without a window the attributes must name the data source.
            if (!parent && config.GetDSN().IsEmpty()) throw KSetupException(SETUP_INVALID_KEYWORD_VALUE);
            break;
        case ODBC_CONFIG_DSN:
        case ODBC_CONFIG_SYS_DSN:
            log->LogInfo(kNs, kCls, "ConfigDSNInternal", "Modifying existing DSN.");
            config.Load(pairs);
            log->LogInfo(kNs, kCls, "ConfigDSNInternal", "Loaded settings for DSN: %s", config.GetDSN().GetAsUTF8().c_str());
            break;
        case ODBC_REMOVE_DSN:
        case ODBC_REMOVE_SYS_DSN: {
            // Only the name is needed: the data source is not read, so one whose secrets cannot be
            // read here can still be removed.
            config.ParseDSNAttribute(pairs);
            if (!KDSNConfiguration::IsValidDsnName(config.GetDSN())) {
                log->LogError(kNs, kCls, "ConfigDSNInternal", "Invalid Keyword Value");
                throw KSetupException(SETUP_INVALID_KEYWORD_VALUE);
            }
            std::string name = config.GetDSN().GetAsUTF8();
            log->LogInfo(kNs, kCls, "ConfigDSNInternal", "Removing DSN: %s", name.c_str());
            return SQLRemoveDSNFromIni(name.c_str());
        }
        default: throw KSetupException(SETUP_INVALID_REQUEST_TYPE);
        }

        if (!parent) {
            log->LogInfo(kNs, kCls, "ConfigDSNInternal", "Saving settings for DSN: %s", config.GetDSN().GetAsUTF8().c_str());
            config.Save();
            return TRUE;
        }
        // The window is opaque here (an application's value, never dereferenced): it means a
        // person is there, so the dialog is shown on the desktop if this process can reach one.
        std::string why;
        if (!Simba::Win32::SelectDesktopDialogHost(why)) {
            log->LogError(kNs, kCls, "ConfigDSNInternal", "The data source dialog cannot be shown: %s", why.c_str());
            PostError(11, simba_wstring("The data source dialog cannot be shown: " + why + "."));
            return FALSE;
        }
        Simba::Win32::TakeDialogFailure(why);
        // OK saves before the dialog closes, so a save that fails is shown and the dialog stays.
        simba_wstring saveError;
        INT_PTR result = KMainDialog::Show(parent, config, false, true, &saveError);
        if (Simba::Win32::TakeDialogFailure(why)) {
            log->LogError(kNs, kCls, "ConfigDSNInternal", "The data source dialog ended: %s", why.c_str());
            PostError(11, simba_wstring("The data source dialog ended without an answer: " + why + "."));
            return FALSE;
        }
        if (result == -1) {
            log->LogError(kNs, kCls, "ConfigDSNInternal", "The data source dialog cannot be shown (error %lu)",
                          static_cast<unsigned long>(GetLastError()));
            throw KSetupException(SETUP_INVALID_HWND);
        }
        if (result != IDOK) {
            // Cancelled after a save failed: the data source was not written, and the installer
            // says why.
            if (!saveError.IsEmpty()) PostError(11, saveError);
            return FALSE;
        }
        log->LogInfo(kNs, kCls, "ConfigDSNInternal", "Saved settings for DSN: %s", config.GetDSN().GetAsUTF8().c_str());
        return TRUE;
    } catch (const KSetupException& e) {
        simba_wstring text = e.GetMessage();
        if (parent) {
            try {
                ShowSetupError(parent, text);
            } catch (...) {
            }
        }
        PostError(InstallerErrorFromSetupCode(e.GetCode()), text);
    } catch (const Simba::Support::ErrorException& e) {
        simba_wstring text;
        try {
            text = GetSetupMessage(e);
        } catch (...) {
            text = e.GetMessageKey();
        }
        PostError(11, text);
    } catch (...) {
        PostError(11, KSetupException(SETUP_REQUEST_FAILED).GetMessage());
    }
    return FALSE;
}

namespace {

// Narrow text is UTF-8. unixODBC's SQLConfigDataSourceW hands this entry point its strings cut to
// one byte per character (Latin-1); such text is not valid UTF-8 and is read as CP-1252, so the
// characters that survived that conversion are kept.
simba_wstring FromNarrow(const char* p) {
    std::size_t n = std::strlen(p);
    simba_wstring utf8 = simba_wstring::FromUtf8(p, n);
    if (utf8.GetAsUTF8() == std::string(p, n)) return utf8;
    return simba_wstring::FromCP1252(p, n);
}

std::vector<simba_wstring> NarrowList(LPCSTR list) {
    std::vector<simba_wstring> out;
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) out.push_back(FromNarrow(p));
    return out;
}

std::size_t WideLength(LPCWSTR s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

simba_wstring FromWide(LPCWSTR s) {
    return s ? simba_wstring(reinterpret_cast<const char16_t*>(s), WideLength(s)) : simba_wstring();
}

std::vector<simba_wstring> WideList(LPCWSTR list) {
    std::vector<simba_wstring> out;
    for (LPCWSTR p = list; p && *p; p += WideLength(p) + 1) out.push_back(FromWide(p));
    return out;
}

}  // namespace

}  // namespace KelvaneODBC

KELVANE_EXPORT BOOL INSTAPI ConfigDSN(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes) {
    try {
        simba_wstring driverName = driver ? KelvaneODBC::FromNarrow(driver) : simba_wstring();
        return KelvaneODBC::ConfigDSNInternal(parent, request, driverName, KelvaneODBC::NarrowList(attributes));
    } catch (...) {
        return FALSE;
    }
}

KELVANE_EXPORT BOOL INSTAPI ConfigDSNW(HWND parent, WORD request, LPCWSTR driver, LPCWSTR attributes) {
    try {
        return KelvaneODBC::ConfigDSNInternal(parent, request, KelvaneODBC::FromWide(driver), KelvaneODBC::WideList(attributes));
    } catch (...) {
        return FALSE;
    }
}
