// libFuzzer target for the SQL translation: random and mutated text through the parser, the
// SQL-92 generator and the engine generator of every dialect. Besides crashes, hangs and sanitizer
// reports it checks two properties:
//   - only ErrorException leaves the parser, the generators and the native-SQL conversion;
//   - the SQL-92 generator's output parses again and regenerates to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "Core/KNativeSql.h"
#include "base/ErrorException.h"
#include "sql/PSSql92Generator.h"

namespace {

std::string Sql92(const simba_wstring& text) {
    Simba::SQLEngine::PSParseTree tree(text);
    Simba::SQLEngine::PSSql92Generator gen(true, true);
    gen.SetParseTree(&tree);
    return gen.GenerateNode(tree.GetRoot()).GetAsUTF8();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const simba_wstring text = simba_wstring::FromUtf8(reinterpret_cast<const char*>(data), size);
    Simba::Support::NullLogger log;

    std::string first;
    bool parsed = true;
    try {
        first = Sql92(text);
    } catch (const ErrorException&) {
        parsed = false;
    }
    if (parsed) {
        std::string second;
        try {
            second = Sql92(simba_wstring(first));
        } catch (const ErrorException& e) {
            std::fprintf(stderr, "generated text does not parse again: %s\n%s\n", e.what(), first.c_str());
            std::abort();
        }
        if (second != first) {
            std::fprintf(stderr, "generated text changes on a second pass:\n%s\n%s\n", first.c_str(), second.c_str());
            std::abort();
        }
    }

    const simba_wstring catalogs[] = {simba_wstring(), simba_wstring("hive")};
    for (int dialect = 0; dialect <= 4; ++dialect) {
        for (const simba_wstring& catalog : catalogs) {
            try {
                (void)KelvaneODBC::ToNativeSql(text, static_cast<KelvaneODBC::Dialect>(dialect), catalog, log);
            } catch (const ErrorException& e) {
                // Only the "SELECT AS" refusal may leave the conversion.
                if (e.GetMessageKey() != simba_wstring("InvalidSelectStatement")) std::abort();
            }
        }
    }
    return 0;
}
