#include "sysfixture.h"

#include <cstdlib>
#include <filesystem>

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

}  // namespace acctest
