#include "store_fixture.h"

#include <cstdlib>

#include "support/testutil.h"

namespace acctest {

std::string JournalContent(const std::string& journalPath) {
    const std::string bytes = ReadFile(journalPath);
    // Four header lines; the fourth gives the length of the path that follows.
    size_t pos = 0;
    for (int line = 0; line < 3; ++line) {
        pos = bytes.find('\n', pos);
        if (pos == std::string::npos) return "";
        ++pos;
    }
    if (bytes.compare(pos, 5, "path ") != 0) return "";
    size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) return "";
    size_t len = std::strtoul(bytes.c_str() + pos + 5, nullptr, 10);
    size_t start = lf + 1 + len + 1;
    return start <= bytes.size() ? bytes.substr(start) : "";
}

}  // namespace acctest
