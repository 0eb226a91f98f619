/*
 * Forwards each call to a KResult that the sink does not own and that must outlive it.
 */
#include "kelvane/ResultFileSink.h"

#include "DataEngine/KResult.h"

namespace kelvane {

void KResultFileSink::SetDelimiter() { m_result->SetDelimiter(); }

void KResultFileSink::AddFiles(const ResultFileQueue& files) { m_result->AddFiles(files); }

void KResultFileSink::AddFile(const std::string& location, int64_t size) { m_result->AddFile(location, size); }

}  // namespace kelvane
