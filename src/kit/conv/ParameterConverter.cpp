#include "conv/ParameterConverter.h"

namespace Simba {
namespace Support {

ConvStatus ConvertParameter(const ParamSource&, const SqlTypeMetadata&, SqlData&, const ConvContext&) {
    return ConvStatus::RestrictedType;
}
bool IsParameterConversionAllowed(int16_t, const SqlTypeMetadata&) { return false; }

}  // namespace Support
}  // namespace Simba
