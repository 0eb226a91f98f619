// Raised when a parameter carries SQL_DEFAULT_PARAM and the statement cannot use a default value:
// SQLSTATE 07S01, key "DefaultParamNotAllowed", parameters: the parameter set index and the
// parameter number.
#pragma once

#include <cstdint>

#include "base/ErrorException.h"

namespace Simba {
namespace DSI {

class BadDefaultParamException : public Simba::Support::ErrorException {
public:
    BadDefaultParamException(int componentId, const simba_wstring& messageKey, uint32_t paramSet,
                             uint32_t paramNumber);

    uint32_t GetParamSet() const { return m_paramSet; }
    uint32_t GetParamNumber() const { return m_paramNumber; }

private:
    uint32_t m_paramSet;
    uint32_t m_paramNumber;
};

}  // namespace DSI
}  // namespace Simba
