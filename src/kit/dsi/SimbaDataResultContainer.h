// The results of one execution, in order, with a current position: the first is what the application
// reads after SQLExecute; SQLMoreResults moves to the next. The container owns its results.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "dsi/IResult.h"

namespace Simba {
namespace DSI {

class SimbaDataResultContainer {
public:
    SimbaDataResultContainer();
    ~SimbaDataResultContainer();
    SimbaDataResultContainer(const SimbaDataResultContainer&) = delete;
    SimbaDataResultContainer& operator=(const SimbaDataResultContainer&) = delete;

    // Appends a result; the container owns it from now on.
    void AddResult(std::unique_ptr<IResult> result);
    std::size_t GetResultCount() const { return m_results.size(); }
    IResult* GetResult(std::size_t index) const;

    // The result at the current position, or null when there is none (empty, or moved past the last).
    IResult* GetCurrentResult() const;
    std::size_t GetCurrentPosition() const { return m_position; }
    // Current position back to the first result.
    void SetCurrentToFirst() { m_position = 0; }
    // Moves to the next result; false (and no current result) when there is none.
    bool MoveToNextResult();

    // Destroys every result from 'index' on (RemoveFrom(1) keeps only the first).
    void RemoveFrom(std::size_t index);
    // Destroys every result.
    void Clear() { RemoveFrom(0); }

private:
    std::vector<std::unique_ptr<IResult>> m_results;
    std::size_t m_position = 0;
};

}  // namespace DSI
}  // namespace Simba
