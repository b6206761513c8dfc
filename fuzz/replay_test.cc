// Replays the inputs of one fuzz target (its seed corpus and the inputs that
// once made it fail) through the target's own function, in the normal build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const std::string& kind) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(ACCLOG_FUZZ_DIR) / kind / ACCLOG_FUZZ_NAME;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        accfuzz::SetReplayName(f.string());
        // A failed check aborts with a message that names the file.
        EXPECT_EQ(0, LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));
    }
    accfuzz::SetReplayName("");
}

TEST(FuzzReplay, SeedCorpus) {
    std::vector<fs::path> files = InputsOf("corpus");
    EXPECT_FALSE(files.empty()) << "no seed inputs for " << ACCLOG_FUZZ_NAME;
    Replay(files);
}

TEST(FuzzReplay, RegressionInputs) {
    Replay(InputsOf("regress"));
}

}  // namespace
