/*
 * Checks that ParseProxyPort takes plain decimal text and refuses malformed or out-of-range text
 * with one keyed error.
 */
#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "common/ProxySettings.h"

using Simba::Support::simba_wstring;

TEST(ProxySettings, PortMustBeADecimalNumberInRange) {
    EXPECT_EQ(kelvane::ParseProxyPort("8080"), 8080);
    // 0 and 65536 sit just outside the valid port numbers.
    for (const char* bad : {"", "80a", " 80", "-1", "0", "65536", "123456", "0x50"}) {
        try {
            kelvane::ParseProxyPort(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const Simba::Support::ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey(), simba_wstring("KInvalidProxyPort"));
            EXPECT_STREQ(e.GetSqlState(), "28000");
        }
    }
}
