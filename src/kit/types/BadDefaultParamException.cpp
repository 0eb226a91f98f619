/*
 * Fills an ErrorException with its diagnostic code and with the parameter set and number as text
 * for the message, and keeps both as integers for the getters.
 */
#include "types/BadDefaultParamException.h"

#include <string>

namespace Simba {
namespace DSI {

BadDefaultParamException::BadDefaultParamException(int componentId, const simba_wstring& messageKey,
                                                   uint32_t paramSet, uint32_t paramNumber)
    : ErrorException(Simba::Support::DIAG_INVALID_USE_OF_DEFAULT_PARAM, componentId, messageKey,
                     {simba_wstring(std::to_string(paramSet)), simba_wstring(std::to_string(paramNumber))}),
      m_paramSet(paramSet),
      m_paramNumber(paramNumber) {}

}  // namespace DSI
}  // namespace Simba
