/*
 * Keeps results in order with a position from 0 up to the result count, where the count itself
 * means no current result.
 */
#include "dsi/SimbaDataResultContainer.h"

namespace Simba {
namespace DSI {

SimbaDataResultContainer::SimbaDataResultContainer() = default;
SimbaDataResultContainer::~SimbaDataResultContainer() = default;

void SimbaDataResultContainer::AddResult(std::unique_ptr<IResult> result) {
    // Null is dropped, so a null from GetResult means the index is out of range.
    if (result) m_results.push_back(std::move(result));
}

IResult* SimbaDataResultContainer::GetResult(std::size_t index) const {
    return index < m_results.size() ? m_results[index].get() : nullptr;
}

IResult* SimbaDataResultContainer::GetCurrentResult() const { return GetResult(m_position); }

bool SimbaDataResultContainer::MoveToNextResult() {
    if (m_position < m_results.size()) ++m_position;
    return m_position < m_results.size();
}

void SimbaDataResultContainer::RemoveFrom(std::size_t index) {
    if (index < m_results.size()) m_results.erase(m_results.begin() + static_cast<std::ptrdiff_t>(index), m_results.end());
    // Keeps the position within the count: at position 3 of four results, RemoveFrom(1) leaves it
    // at 1, with no current result.
    if (m_position > m_results.size()) m_position = m_results.size();
}

}  // namespace DSI
}  // namespace Simba
