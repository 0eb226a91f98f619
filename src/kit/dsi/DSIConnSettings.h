// Connection settings as the kit gathers them from the DSN and the connection string: keys compare
// without regard to letter case; values are text.
#pragma once

#include <map>

#include "base/simba_wstring.h"

namespace Simba {
namespace DSI {

// The kit's setting value: a text.
class ConnSettingValue {
public:
    ConnSettingValue() = default;
    ConnSettingValue(const simba_wstring& v) : m_value(v) {}  // NOLINT(google-explicit-constructor)
    const simba_wstring& GetWStringValue() const { return m_value; }
    void SetWStringValue(const simba_wstring& v) { m_value = v; }

private:
    simba_wstring m_value;
};

using DSIConnSettingRequestMap = std::map<simba_wstring, ConnSettingValue, Simba::Support::CaseInsensitiveLess>;

// What UpdateConnectionSettings reports back: each setting that is still missing, whether it is
// required, and a label for a prompt.
struct DSIConnSettingResponse {
    bool required = true;
    simba_wstring label;
};
using DSIConnSettingResponseMap = std::map<simba_wstring, DSIConnSettingResponse, Simba::Support::CaseInsensitiveLess>;

}  // namespace DSI
}  // namespace Simba
