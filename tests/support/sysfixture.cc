/*
 * Fixtures that make a fresh scratch directory the platform's base directory, one of them with the
 * message buffer opened for each test and closed after it, plus helpers that decode that buffer
 * into lines and match lines against regular expressions. BaseDirMsgTest::SetUp runs
 * BaseDirTest::SetUp first, so the buffer is opened only after the base directory and its data
 * directory exist.
 */
#include "sysfixture.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/diag.h"
#include "platform/paths.h"

namespace acctest {

void BaseDirTest::SetUp() {
    ASSERT_EQ(comPathSetBase(tmp_.path().c_str()), 0);
    std::filesystem::create_directories(tmp_.sub("data"));
}

void BaseDirMsgTest::SetUp() {
    BaseDirTest::SetUp();
    ASSERT_EQ(comMsgOpen(), 0);
}

void BaseDirMsgTest::TearDown() {
    comMsgClose();
}

void BaseDirTest::writeDataFile(const std::string& rel, const std::vector<std::string>& lines) {
    WriteFile(tmp_.sub("data/" + rel), ObjectOneFile(lines));
}

std::vector<std::string> MsgLines() {
    return DecodeMsg(comMsgGet());
}

std::vector<std::string> DecodeMsg(const char* buf) {
    std::vector<std::string> lines;
    (void)comMsgDecode(buf, lines);  // out of memory: no lines, the test fails on them
    return lines;
}

::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& patterns) {
    // A different count fails at once, without comparing any line.
    bool ok = lines.size() == patterns.size();
    // A program that says the causes of its lines (acclog-batch) ends a
    // line with " why=[...]": the pattern may leave it out.
    static const std::regex cause(R"( why=\[[^\]]*\]$)");
    for (size_t i = 0; ok && i < lines.size(); ++i) {
        // regex_match needs the whole line to match, not just a part of it.
        const std::regex pattern(patterns[i]);
        // The line is tried as it is, then with a trailing cause removed, so "a why=[b]" matches
        // the pattern "a" as well as "a why=\[b\]".
        ok = std::regex_match(lines[i], pattern) ||
             std::regex_match(std::regex_replace(lines[i], cause, ""), pattern);
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "lines " << ::testing::PrintToString(lines)
                                         << "\nexpected " << ::testing::PrintToString(patterns);
}

std::string Lit(const std::string& text) {
    // Every regex metacharacter is prefixed by a backslash, because "$&" in the replacement is the
    // character matched: "a.b" becomes "a\.b".
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace acctest
