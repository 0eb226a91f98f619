// The setup component's own error, its texts in the string table, its installer error codes, the
// loading of string resources, and the constants the setup dialogs share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/simba_wstring.h"
#include "win32/Windows.h"

namespace KelvaneODBC {

enum KSetupErrorCode : int32_t {
    SETUP_INVALID_HWND = 0,
    SETUP_INVALID_KEYWORD_VALUE = 1,
    SETUP_INVALID_NAME = 2,
    SETUP_INVALID_REQUEST_TYPE = 3,
    SETUP_REQUEST_FAILED = 4,
    SETUP_DRIVER_SPECIFIC = 5,
    SETUP_REGISTRY_WRITE_FAILED = 6,
    SETUP_INVALID_LOG_FILE_COUNT = 7,
    SETUP_INVALID_LOG_FILE_SIZE = 8,
};

class KSetupException {
public:
    explicit KSetupException(KSetupErrorCode code) : m_code(code) {}
    // `detail` says what was refused (the key, the reason); it follows the code's text.
    KSetupException(KSetupErrorCode code, const simba_wstring& detail) : m_code(code), m_detail(detail) {}
    virtual ~KSetupException() = default;
    KSetupErrorCode GetCode() const { return m_code; }
    // The text of the code's string resource, followed by the detail when there is one.
    simba_wstring GetMessage() const;

private:
    KSetupErrorCode m_code;
    simba_wstring m_detail;
};

// The ODBC installer error code that ConfigDSN posts for a setup error code.
DWORD InstallerErrorFromSetupCode(int32_t code);

// String resource `id` of this library; "Error loading the string." when it cannot be loaded.
simba_wstring LoadResourceString(UINT id);
// String resource `id`, or ErrorException "KStringResourceError" naming the id when it cannot be
// loaded (captions of the dialogs).
simba_wstring LoadCaptionString(UINT id);
[[noreturn]] void ThrowStringResourceError(UINT id);

// The module whose dialogs, strings and icon the setup component loads.
HINSTANCE GetSetupModuleHandle();

// Engine names in the order of the data-source dialog's list.
const std::vector<std::string>& ENGINE_NAMES();
// Encoding names of the advanced dialog's list.
const std::vector<std::string>& ENCODING_NAMES();
// Proxy type names of the proxy dialog's list.
const std::vector<std::string>& PROXY_TYPE_NAMES();

}  // namespace KelvaneODBC
