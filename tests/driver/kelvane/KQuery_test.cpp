#include "kelvane/KQuery.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace kelvane;

TEST(KQueryPolling, IntervalGrowsWithWholeSecondsWaited) {
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        int elapsedMs;
        int expected;
    };
    const Case cases[] = {{0, 50}, {9999, 50}, {10000, 1000}, {24999, 1000}, {25000, 2000}, {600000, 2000}};
    for (const Case& c : cases) {
        EXPECT_EQ(PollIntervalMs(start, start + std::chrono::milliseconds(c.elapsedMs)), c.expected) << c.elapsedMs;
    }
}

TEST(KQueryLogs, ErrorTextFromCommandLog) {
    struct Case {
        const char* log;
        const char* expected;
    };
    const Case cases[] = {
        {"Command 1 submitted\nFAILED: table t not found\nmore\n", "FAILED: table t not found\n\n\n\n"},
        {"start\nfailed: x\n", "failed: x\n\n\n\n"},
        // A line ended by CR LF is not taken as the failure line.
        {"failed: a\r\nnothing else\n", ""},
        {"a\nb java.lang.exception boom\nat x\nat y\nat z\nat w\n",
         "b java.lang.exception boom\nat x\nat y\nat z\n"},
        {"a\nException without lower case\n", ""},
        {"ok\n", ""},
        {"", ""},
        // The text after the last line feed is not examined.
        {"a\nfailed: unterminated", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractErrorFromLogs(c.log), c.expected) << c.log;
}

TEST(KQueryLogs, LongLogWithoutLineEndsIsHandled) {
    const std::string log = "failed: " + std::string(1 << 20, 'x') + "\n";
    EXPECT_EQ(ExtractErrorFromLogs(log).size(), log.size() + 3);
}

TEST(KQueryState, CancelOnAnIdleQueryChangesNothing) {
    // No command is running: nothing is sent (the command client is never touched) and the state stays.
    KQuery q(nullptr, nullptr);
    q.Cancel();
    EXPECT_EQ(q.GetState(), QUERY_IDLE);
    EXPECT_EQ(q.GetCommandId(), -1);
    EXPECT_FALSE(q.IsCancelled());
}
