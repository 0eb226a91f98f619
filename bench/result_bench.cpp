// Throughput of the fetch path: splitting result text into rows (MB/s), converting cells one at a
// time as SQLGetData does (cells/s), and filling column blocks as bulk fetch does (cells/s).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "DataEngine/KResult.h"
#include "dsi/DSIColumn.h"
#include "kelvane/ResultSet.h"
#include "types/SqlData.h"

namespace {

const std::vector<std::pair<std::string, std::string>> kColumns = {
    {"id", "bigint"},  {"n", "int"},         {"name", "string"},   {"price", "decimal(12,2)"},
    {"ratio", "double"}, {"day", "date"},    {"ts", "timestamp"},  {"flag", "boolean"},
};

// Generated rows of mixed types, as the service writes them.
std::string MakeText(int rows) {
    std::string text;
    text.reserve(static_cast<size_t>(rows) * 96);
    for (int i = 0; i < rows; ++i) {
        text += std::to_string(10000000000LL + i);
        text += '\t';
        text += std::to_string(i % 100000);
        text += "\tcustomer name ";
        text += std::to_string(i % 977);
        text += '\t';
        text += std::to_string(i % 100000) + "." + std::to_string(10 + i % 90);
        text += "\t0.";
        text += std::to_string(i % 1000);
        text += "\t2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
        text += "\t2024-05-02 01:0" + std::to_string(i % 10) + ":00.5";
        text += (i % 3) ? "\ttrue\n" : "\t\\N\n";
    }
    return text;
}

std::unique_ptr<KelvaneODBC::KResult> MakeResult(const std::string& text) {
    auto rs = std::make_unique<kelvane::ResultSet>();
    for (const auto& c : kColumns) rs->AddColumn(c.first, c.second);
    auto r = std::make_unique<KelvaneODBC::KResult>(std::move(rs), nullptr, true, nullptr, false);
    std::string copy = text;
    r->AddRows(copy);
    return r;
}

void BM_ResultTextSplit(benchmark::State& state) {
    const std::string text = MakeText(static_cast<int>(state.range(0)));
    kelvane::ResultSet rs;
    for (const auto& c : kColumns) rs.AddColumn(c.first, c.second);
    std::string piece;
    for (auto _ : state) {
        state.PauseTiming();
        piece = text;
        rs.ClearRows();
        state.ResumeTiming();
        benchmark::DoNotOptimize(rs.AddRows(piece, true, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * state.range(0),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResultTextSplit)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CellByCell(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string text = MakeText(rows);
    int64_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto r = MakeResult(text);
        std::vector<std::unique_ptr<SqlData>> data;
        for (uint16_t c = 0; c < kColumns.size(); ++c) {
            data.push_back(std::make_unique<SqlData>(r->GetSelectColumns()->GetColumn(c)->GetMetadata()));
        }
        state.ResumeTiming();
        while (r->Move(Simba::DSI::DSI_DIR_NEXT, 0)) {
            for (uint16_t c = 0; c < kColumns.size(); ++c) {
                r->RetrieveData(c, data[c].get(), 0, -1);
                ++cells;
            }
        }
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CellByCell)->Arg(100000)->Unit(benchmark::kMillisecond);

class NullProcessor : public Simba::DSI::IBulkProcessor {
public:
    explicit NullProcessor(uint16_t c) : m_c(c) {}
    uint16_t GetColumnNumber() const override { return m_c; }
    void Process(const Simba::DSI::BulkColumnBlock& block) override { benchmark::DoNotOptimize(block.cells); }

private:
    uint16_t m_c;
};

void BM_BulkFetch(benchmark::State& state) {
    const int rows = 100000;
    const std::string text = MakeText(rows);
    std::vector<std::unique_ptr<NullProcessor>> owners;
    std::vector<Simba::DSI::IBulkProcessor*> processors;
    for (uint16_t c = 0; c < kColumns.size(); ++c) {
        owners.push_back(std::make_unique<NullProcessor>(c));
        processors.push_back(owners.back().get());
    }
    int64_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto r = MakeResult(text);
        state.ResumeTiming();
        int64_t n;
        while ((n = r->BulkFetch(static_cast<uint64_t>(state.range(0)), processors)) > 0) {
            cells += n * static_cast<int64_t>(kColumns.size());
        }
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BulkFetch)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
