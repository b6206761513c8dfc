// The causes of a batch's failures in plain words: a line that names a code
// whose cause is known also says why ("why=[...]"), in "bat" and on standard
// error alike: a logging directory on a read-only file system, a period
// database that is no database, one that another program keeps locked.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/holder.h"
#include "support/testutil.h"

namespace {

constexpr char kDbName[] = "acclogging_20240601_20240630.db";

class BatchCausesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_ = acctest::LayOutInstallation(tmp_.sub("gw"), "m", "600");
        ASSERT_EQ(comPathSetBase(inst_.base.c_str()), 0);
        acctest::WriteSpoolFile(inst_, "2024060109", "10_1_1", {{"20240601090000", "u", "o"}});
    }
    std::string dbPath() const { return inst_.logDir + "/" + kDbName; }
    std::string errPath() const { return tmp_.sub("batch.err"); }

    // Runs a batch (through program, with its leading arguments) until its
    // standard error has a line with why; that line, or "" when none came.
    std::string LineWithCause(const char* why, const std::vector<std::string>& lead = {},
                              const char* program = nullptr) {
        std::vector<std::string> args = lead;
        args.push_back(inst_.base);
        args.push_back("10");
        acctest::BatchProcess batch(args, errPath(),
                                    program ? acctest::HelperPath(program).c_str() : nullptr);
        std::string found;
        acctest::WaitUntil([&] {
            for (const std::string& l : acctest::Lines(acctest::ReadFile(errPath())))
                if (l.find(why) != std::string::npos) found = l;
            return !found.empty();
        });
        batch.Signal(SIGTERM);
        (void)batch.ExitStatus();  // ended by the failure or by the signal
        return found;
    }

    acctest::TempDir tmp_;
    acctest::Installation inst_;
};

TEST_F(BatchCausesTest, AFileThatIsNoDatabase) {
    acctest::WriteFile(dbPath(), std::string(4096, 'x'));
    const std::string line = LineWithCause(" why=[not an SQLite database]");
    ASSERT_NE(line, "") << acctest::ReadFile(errPath());
    EXPECT_NE(line.find("dberr=[26]"), std::string::npos) << line;
}

TEST_F(BatchCausesTest, ADatabaseLockedByAnotherProgram) {
    acctest::MakePeriodDb(inst_, kDbName, {});
    acctest::HoldingHelper holder("sqlhold", {dbPath(), "write"});
    ASSERT_TRUE(holder.held()) << holder.reply();
    const std::string line =
        LineWithCause(" why=[locked by another process]", {"--fake-busy-sleep"}, "faultbatch");
    ASSERT_NE(line, "") << acctest::ReadFile(errPath());
    EXPECT_NE(line.find("db=[" + dbPath() + "]"), std::string::npos) << line;
}

TEST_F(BatchCausesTest, ALoggingDirectoryOnAReadOnlyFileSystem) {
    const std::string rule = std::to_string(EROFS) + ":" + inst_.logDir;
    const std::string line = LineWithCause(
        " why=[read-only file system]",
        {"--fail", "copy:" + rule, "--fail", "open:" + rule, "--fail", "makedir:" + rule},
        "faultbatch");
    ASSERT_NE(line, "") << acctest::ReadFile(errPath());
    EXPECT_NE(line.find("errno=[" + std::to_string(EROFS) + "]"), std::string::npos) << line;
    EXPECT_NE(line.find(inst_.logDir), std::string::npos) << line;
}

}  // namespace
