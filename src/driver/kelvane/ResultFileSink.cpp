#include "kelvane/ResultFileSink.h"

#include "DataEngine/KResult.h"

namespace kelvane {

void KResultFileSink::SetDelimiter() { m_result->SetDelimiter(); }

void KResultFileSink::AddFiles(const ResultFileQueue& files) { m_result->AddFiles(files); }

}  // namespace kelvane
