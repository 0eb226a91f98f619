// Decode throughput on one core: result text split into rows and converted into an application's
// column-wise bound C buffers (rowsets of 1000 rows), as block fetch does, from text that is not in
// any cache (a fresh result, as every inline result and the first range of a stored one is). Beside
// it, in the same run, a plain memchr TSV splitter over the same text, as the yardstick of memory
// speed. Run: bash bench/decode.sh
//
// Prints per kind of rows: decode <kind>: <GB/s> GB/s, <M cells/s> M cells/s (memchr splitter <GB/s> GB/s)
#include <sql.h>
#include <sqlext.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataEngine/KResult.h"
#include "conv/SqlToCConverter.h"
#include "dsi/IBulkProcessor.h"
#include "kelvane/ResultSet.h"

namespace {

using Clock = std::chrono::steady_clock;
using Columns = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kRowset = 1000;
constexpr int kRuns = 5;

struct Kind {
    const char* name;
    Columns columns;
    std::vector<SQLSMALLINT> cTypes;  // what the application binds
    std::string (*row)(std::size_t i);
};

// Long character values: names, addresses, comments.
std::string TextRow(std::size_t i) {
    std::string r = std::to_string(100000000 + i);
    r += "\tcustomer ";
    r += std::to_string(i % 9973);
    r += " of the northern sales region, account manager number ";
    r += std::to_string(i % 37);
    r += "\t";
    r += std::to_string(i % 101);
    r += " Long Street, Building ";
    r += std::to_string(i % 13);
    r += ", Springfield, 4000";
    r += std::to_string(i % 10);
    r += "\tpaid in full on delivery; no further remarks for order ";
    r += std::to_string(i);
    r += '\n';
    return r;
}

// Numbers only: the common case of fact tables.
std::string NumberRow(std::size_t i) {
    char buf[256];
    const int n = std::snprintf(buf, sizeof(buf), "%zu\t%zu\t%zu.%02zu\t%zu\t%zu\t0.%zu\t%zu\t%zu\n", 10000000000 + i,
                                i % 100000, i % 100000, i % 100, i % 7, i * 31 % 1000003, i % 99991, i % 1000,
                                i % 2);
    return std::string(buf, static_cast<std::size_t>(n));
}

const Kind kKinds[] = {
    {"text-heavy",
     {{"id", "bigint"}, {"name", "string"}, {"address", "string"}, {"remark", "string"}},
     {SQL_C_SBIGINT, SQL_C_CHAR, SQL_C_CHAR, SQL_C_CHAR},
     TextRow},
    {"number-heavy",
     {{"id", "bigint"}, {"n", "int"}, {"price", "double"}, {"k", "int"}, {"m", "bigint"}, {"ratio", "double"},
      {"q", "int"}, {"r", "bigint"}},
     {SQL_C_SBIGINT, SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_SLONG,
      SQL_C_SBIGINT},
     NumberRow},
};

std::string MakeText(const Kind& kind, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 512);
    for (std::size_t i = 0; text.size() < bytes; ++i) text += kind.row(i);
    return text;
}

// The application's column: a bound array of rowset entries, as SQLBindCol with column-wise binding.
class BoundColumn : public Simba::DSI::IBulkProcessor {
public:
    BoundColumn(uint16_t column, const ColumnConverter* conv, std::size_t elementSize, SQLLEN bufferLength)
        : m_column(column),
          m_conv(conv),
          m_data(elementSize * kRowset),
          m_ind(kRowset),
          m_status(kRowset) {
        m_target.data = m_data.data();
        m_target.bufferLength = bufferLength;
        m_target.dataStride = elementSize;
        m_target.indicator = m_target.octetLength = m_ind.data();
        m_target.lengthStride = sizeof(SQLLEN);
    }
    uint16_t GetColumnNumber() const override { return m_column; }
    bool TakesText() const override { return m_conv->TakesText(); }
    void Process(const Simba::DSI::BulkColumnBlock& block) override {
        m_conv->ConvertBlock(block, m_target, ConvContext{}, m_status.data());
    }
    int64_t Checksum() const { return m_ind[0] + m_data[0]; }

private:
    uint16_t m_column;
    const ColumnConverter* m_conv;
    std::vector<char> m_data;
    std::vector<SQLLEN> m_ind;
    std::vector<Simba::Support::ConvStatus> m_status;
    BlockTarget m_target;
};

// Reads a large buffer so that the text just copied is no longer in any cache.
void EvictCaches() {
    static std::vector<char> scratch(256u << 20, 1);
    volatile char sink = 0;
    for (std::size_t i = 0; i < scratch.size(); i += 64) {
        scratch[i] = static_cast<char>(scratch[i] + 1);
        sink = sink + scratch[i];
    }
}

// Split and convert; returns seconds and the cells converted.
double Decode(const Kind& kind, const std::string& text, std::size_t& cells) {
    auto rs = std::make_unique<kelvane::ResultSet>();
    for (const auto& c : kind.columns) rs->AddColumn(c.first, c.second);
    KelvaneODBC::KResult result(std::move(rs), nullptr, true, nullptr, false);
    std::vector<std::unique_ptr<BoundColumn>> owners;
    std::vector<Simba::DSI::IBulkProcessor*> processors;
    for (uint16_t c = 0; c < kind.columns.size(); ++c) {
        const TDWType source = result.GetColumnKinds()[c];
        const ColumnConverter* conv = Simba::Support::FindColumnConverter(source, kind.cTypes[c]);
        const SQLLEN bufferLength = kind.cTypes[c] == SQL_C_CHAR ? 256 : 0;
        owners.push_back(std::make_unique<BoundColumn>(
            c, conv, Simba::Support::ColumnElementSize(conv->GetCType(), bufferLength), bufferLength));
        processors.push_back(owners.back().get());
    }
    std::string copy = text;
    EvictCaches();
    const auto start = Clock::now();
    result.AddRows(copy);
    std::size_t rows = 0;
    int64_t n;
    while ((n = result.BulkFetch(kRowset, processors)) > 0) rows += static_cast<std::size_t>(n);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cells = rows * kind.columns.size();
    int64_t check = 0;
    for (auto& o : owners) check += o->Checksum();
    if (check == 42) std::puts("");
    return seconds;
}

// A plain splitter: memchr for each line end, then for each delimiter within the line, recording
// every field's offset and length.
double MemchrSplit(const std::string& text, std::size_t columns) {
    std::string copy = text;
    std::vector<uint32_t> fields;
    EvictCaches();
    const auto start = Clock::now();
    fields.reserve(text.size() / 4);
    const char* p = copy.data();
    const char* const end = p + copy.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl) nl = end;
        const char* f = p;
        for (std::size_t c = 0; c + 1 < columns; ++c) {
            const char* t = static_cast<const char*>(std::memchr(f, '\t', static_cast<std::size_t>(nl - f)));
            if (!t) break;
            fields.push_back(static_cast<uint32_t>(f - copy.data()));
            fields.push_back(static_cast<uint32_t>(t - f));
            f = t + 1;
        }
        fields.push_back(static_cast<uint32_t>(f - copy.data()));
        fields.push_back(static_cast<uint32_t>(nl - f));
        p = nl + 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (fields.size() == 3) std::puts("");
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 128;
    // Freed blocks stay mapped and are reused, so runs after the first measure decoding, not the
    // kernel's first touch of fresh pages (which a long-lived process does not pay per result).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    for (const Kind& kind : kKinds) {
        const std::string text = MakeText(kind, megabytes << 20);
        std::vector<double> decode, split;
        std::size_t cells = 0;
        // Interleaved, so both see the same machine.
        for (int run = 0; run <= kRuns; ++run) {
            const double d = Decode(kind, text, cells);
            const double s = MemchrSplit(text, kind.columns.size());
            if (run == 0) continue;  // warm-up: the heap grows to its size
            decode.push_back(d);
            split.push_back(s);
        }
        const double d = Median(decode), s = Median(split);
        const double gb = static_cast<double>(text.size()) / 1e9;
        std::printf("decode %s: %.2f GB/s, %.1f M cells/s (memchr splitter %.2f GB/s)\n", kind.name, gb / d,
                    static_cast<double>(cells) / d / 1e6, gb / s);
        std::fflush(stdout);
    }
    return 0;
}
