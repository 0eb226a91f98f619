// Message texts: the driver's file found by component id, parameters filled in, a useful text
// when the file or the key is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "dsi/DSIMessageSource.h"
#include "support/TempDir.h"

using Simba::DSI::DSIMessageSource;

namespace {
std::string SourceFile(const std::string& rel) {
    std::ifstream f(std::string(KELVANE_SOURCE_DIR) + "/" + rel);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
}  // namespace

TEST(MessageSource, DriverMessagesCarryVendorComponentAndParameters) {
    DSIMessageSource src;
    src.SetVendorName("Kelvane");
    src.RegisterMessages("KMessages", 101, "KelvaneODBC");
    src.SetMessageFolder(std::string(KELVANE_SOURCE_DIR) + "/src/driver/messages");
    std::string text = src.FormatDiagnostic(101, "KInvalidDSI", {"Foo"}).GetAsUTF8();
    EXPECT_EQ(0u, text.find("[Kelvane][KelvaneODBC] (101) ")) << text;
    EXPECT_NE(std::string::npos, text.find("\"Foo\"")) << text;
    EXPECT_NE(std::string::npos, src.GetMessage(101, "KServerError", {"12", "bad token"}).GetAsUTF8().find("(code 12): bad token"));
    // The kit's own messages are built in.
    EXPECT_EQ("[Kelvane][ODBC] (1) Missing required connection setting(s): APITOKEN.",
              src.FormatDiagnostic(1, "CredentialMissing", {"APITOKEN"}).GetAsUTF8());
}

TEST(MessageSource, MissingFileOrKeyStillSaysWhatHappened) {
    TempDir dir;
    DSIMessageSource src;
    src.RegisterMessages("KMessages", 101, "KelvaneODBC");
    src.SetMessageFolder(dir.path.string());
    EXPECT_EQ("KInvalidDSI: Foo", src.GetMessage(101, "KInvalidDSI", {"Foo"}).GetAsUTF8());
    EXPECT_EQ("NoSuchKey: a, b", src.GetMessage(7, "NoSuchKey", {"a", "b"}).GetAsUTF8());
}

TEST(MessageSource, ParsesMessageFiles) {
    auto m = DSIMessageSource::ParseMessageFile("# c\n\nA = one %1\nB=two = three\n  C  =  spaced  \nnot a line\n");
    EXPECT_EQ(3u, m.size());
    EXPECT_EQ("one %1", m["A"]);
    EXPECT_EQ("two = three", m["B"]);
    EXPECT_EQ("spaced", m["C"]);
}

// Every message key the driver raises with its component (transfer failures included) has a text in
// KMessages.
TEST(MessageSource, EveryRaisedKeyHasAText) {
    auto messages = DSIMessageSource::ParseMessageFile(SourceFile("src/driver/messages/KMessages"));
    std::set<std::string> raised;
    std::regex pattern(
        R"((?:ErrorException\(\s*[A-Za-z_:]+\s*,\s*KELVANE_COMPONENT_ID|TransferError\(\s*TransferFailure::\w+\s*,\s*[A-Za-z_:]+)\s*,\s*"([A-Za-z]+)\")");
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(KELVANE_SOURCE_DIR) + "/src/driver")) {
        if (e.path().extension() != ".cpp") continue;
        std::string text = SourceFile(std::filesystem::relative(e.path(), KELVANE_SOURCE_DIR).string());
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) raised.insert((*it)[1]);
    }
    EXPECT_FALSE(raised.empty());
    for (const auto& k : raised) EXPECT_TRUE(messages.count(k)) << "no text for " << k;
}

// A key defined twice would show only its later text: every key of KMessages appears once.
TEST(MessageSource, EveryKeyOfTheDriverMessagesIsDefinedOnce) {
    std::istringstream in(SourceFile("src/driver/messages/KMessages"));
    std::map<std::string, int> lines;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Each line parsed on its own, as the message file parser reads it.
        const auto parsed = DSIMessageSource::ParseMessageFile(line);
        if (parsed.empty()) continue;
        const std::string& key = parsed.begin()->first;
        EXPECT_EQ(0u, lines.count(key)) << key << " defined on lines " << lines[key] << " and " << number;
        lines[key] = number;
    }
    EXPECT_FALSE(lines.empty());
}

// The library's own folder comes first, then the fallback folders in the order they were added;
// a lookup that found nothing is tried again once a fallback folder is added.
TEST(MessageSource, FallbackFoldersAreSearchedAfterTheLibraryFolder) {
    TempDir empty, fallback;
    DSIMessageSource src;
    src.RegisterMessages("KMessages", 101, "KelvaneODBC");
    EXPECT_EQ("KInvalidDSI: Foo", src.GetMessage(101, "KInvalidDSI", {"Foo"}).GetAsUTF8());

    std::vector<std::string> looked;
    src.AddFallbackFolder(empty.path.string());
    EXPECT_EQ("", src.FindMessageFile("KMessages", &looked));
    EXPECT_EQ((std::vector<std::string>{Simba::DSI::GetModuleFolder(), empty.path.string() + "/"}), looked);

    fallback.Write("KMessages", "KInvalidDSI = from the fallback: %1\n");
    src.AddFallbackFolder(fallback.path.string() + "/");
    src.AddFallbackFolder(empty.path.string());  // already listed: not searched twice
    looked.clear();
    EXPECT_EQ(fallback.File("KMessages"), src.FindMessageFile("KMessages", &looked));
    EXPECT_EQ((std::vector<std::string>{Simba::DSI::GetModuleFolder(), empty.path.string() + "/",
                                        fallback.path.string() + "/"}),
              looked);
    EXPECT_EQ("from the fallback: Foo", src.GetMessage(101, "KInvalidDSI", {"Foo"}).GetAsUTF8());
}

// SetMessageFolder names the one folder searched.
TEST(MessageSource, MessageFolderReplacesTheSearch) {
    TempDir fallback, only;
    fallback.Write("KMessages", "A = fallback\n");
    DSIMessageSource src;
    src.AddFallbackFolder(fallback.path.string());
    src.SetMessageFolder(only.path.string());
    std::vector<std::string> looked;
    EXPECT_EQ("", src.FindMessageFile("KMessages", &looked));
    EXPECT_EQ(std::vector<std::string>{only.path.string() + "/"}, looked);
}
