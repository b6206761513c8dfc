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
    if (!buf) return lines;
    std::string line;
    for (const char* p = buf; *p && p[1];) {
        if (p[0] == '\r' && p[1] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            const char hex[3] = {p[0], p[1], 0};
            line += static_cast<char>(std::strtol(hex, nullptr, 16));
        }
        p += 2;
    }
    // A stored field may have lost the line end of its last message.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace acctest
