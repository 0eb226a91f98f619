/*
 * Gives null-safe access to a parameter's converted value, with both data getters testing IsNull
 * before they touch m_data.
 */
#include "dsi/ParameterSources.h"

#include "types/SqlData.h"

namespace Simba {
namespace DSI {

ParameterSource::ParameterSource(uint16_t parameterNumber, ParameterType type, Support::SqlTypeMetadata* metadata,
                                 Support::SqlData* data)
    : m_parameterNumber(parameterNumber), m_type(type), m_metadata(metadata), m_data(data) {}

ParameterSource::~ParameterSource() = default;

// A source without SqlData also counts as NULL; the pointer test must come first because the
// second one dereferences it.
bool ParameterSource::IsNull() const { return m_data == nullptr || m_data->IsNull(); }

const void* ParameterSource::GetInputData() const { return IsNull() ? nullptr : m_data->GetBuffer(); }

int64_t ParameterSource::GetInputDataLength() const { return IsNull() ? 0 : m_data->GetLength(); }

}  // namespace DSI
}  // namespace Simba
