#include "conv/SqlToCConverter.h"

namespace Simba {
namespace Support {

const ColumnConverter* FindColumnConverter(TDWType, int16_t) { return nullptr; }
int16_t ResolveCType(TDWType, int16_t) { return 0; }
int16_t DefaultCTypeForTDWType(TDWType) { return SQL_C_CHAR; }
bool IsKnownCType(int16_t) { return false; }
std::size_t CTypeSize(int16_t) { return 0; }
std::size_t ColumnElementSize(int16_t, SQLLEN bufferLength) { return static_cast<std::size_t>(bufferLength); }

}  // namespace Support
}  // namespace Simba
