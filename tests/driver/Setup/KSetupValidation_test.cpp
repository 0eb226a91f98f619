/*
 * Runs lists of input texts through the three setup validators; Check takes the validator as a
 * function pointer and names the offending text when a result differs.
 */
#include <gtest/gtest.h>

#include "Setup/KSetupValidation.h"

using namespace KelvaneODBC;

namespace {

struct Case {
    const char* text;
    bool valid;
};

void Check(bool (*accepts)(const simba_wstring&), std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(accepts(simba_wstring(c.text)), c.valid);
    }
}

TEST(SetupValidation, LogFileSizeIsANonEmptyNumberUpTo4096) {
    // Leading zeros and one plus sign are accepted, a plus alone is not. The wrapping inputs are
    // 65536 + 20, 2^32 + 4096 and 2^64 + 4096.
    Check(IsValidLogFileSize, {{"0", true}, {"20", true}, {"4096", true}, {"+4096", true}, {"0004096", true},
                               {"", false}, {"+", false}, {"4097", false}, {"70000", false}, {"65536", false},
                               // Would wrap to a small number in 16, 32 or 64 bits.
                               {"65556", false}, {"4294971392", false}, {"18446744073709555712", false},
                               {"99999999999999999999999999", false}, {"-1", false}, {" 20", false},
                               {"2O", false}, {"1e3", false}});
}

TEST(SetupValidation, LogFileCountIsEmptyOrA32BitNumber) {
    // Unlike the file size, an empty text is valid. 2^32 would wrap to 0 and 2^64 + 1 to 1.
    Check(IsValidLogFileCount, {{"", true}, {"0", true}, {"50", true}, {"4294967295", true}, {"+7", true},
                                {"4294967296", false}, {"18446744073709551617", false}, {"-1", false},
                                {"5x", false}});
}

TEST(SetupValidation, ProxyPortIsANumberFrom1To65535) {
    // Zero is refused however it is written, and 2^32 + 1 must not pass as port 1.
    Check(IsValidProxyPort, {{"1", true}, {"3128", true}, {"65535", true}, {"", false}, {"0", false},
                             {"000", false}, {"65536", false}, {"4294967297", false}, {"80a", false},
                             {"http", false}, {"-80", false}, {"8 0", false}});
}

}  // namespace
