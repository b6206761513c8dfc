// What acclog-batch says on standard error, as a service manager's journal
// shows it: one line for its start and its end, and one for every line it
// records in "bat", with the cause in plain words. Faults a test cannot make
// for real (as root nothing is refused for permissions) come from the
// faultbatch helper, which runs the batch under a failing platform.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/result.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/runprog.h"
#include "support/testutil.h"

namespace {

using acctest::BatchProcess;

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

class BatchStderrTest : public acctest::BatchBaseTest {
  protected:
    std::string errPath() const { return tmp_.sub("batch.err"); }
};

TEST_F(BatchStderrTest, StartAndEndByAStopRequestAreOneLineEach) {
    int pid = 0;
    {
        BatchProcess batch({base(), "0.02"}, errPath());  // cycles a second apart
        pid = batch.pid();
        ASSERT_TRUE(acctest::WaitBatchRunning());
        acctest::WriteStopRequest();
        EXPECT_EQ(batch.ExitStatus(), 0);
    }
    const std::vector<std::string> lines = acctest::Lines(acctest::ReadFile(errPath()));
    ASSERT_EQ(lines.size(), 2u) << acctest::ReadFile(errPath());
    EXPECT_EQ(lines[0], "acclog-batch: started: base [" + base() + "], interval 1 seconds, process " +
                            std::to_string(pid));
    EXPECT_EQ(lines[1], "acclog-batch: ended: a stop request was found");
}

TEST_F(BatchStderrTest, AStopSignalIsTheLastLine) {
    {
        BatchProcess batch({base(), "10"}, errPath());
        ASSERT_TRUE(acctest::WaitBatchRunning());
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(), 0);
    }
    const std::vector<std::string> lines = acctest::Lines(acctest::ReadFile(errPath()));
    ASSERT_EQ(lines.size(), 2u) << acctest::ReadFile(errPath());
    EXPECT_EQ(lines[1], "acclog-batch: ended: a stop signal was received");
}

// A user who may not write the installation: every refused file is a line
// that names the path and says "permission denied", the same line "bat"
// keeps, and the last line says why the batch stopped.
TEST_F(BatchStderrTest, ARefusedInstallationIsNamedWithItsCause) {
    const std::string eacces = std::to_string(EACCES);
    const struct {
        const char* what;
        std::vector<std::string> rules;
        int status;
        std::string path;
        const char* last;
    } cases[] = {
        {"instance lock", {"--fail", "open:" + eacces + ":batchk"}, 142,
         statusPath("batchk"), "acclog-batch: stopped: -114 (permission denied)"},
        {"stop request", {"--fail", "open:" + eacces + ":batstop"}, 142, statusPath("batstop"),
         "acclog-batch: stopped: -114 (permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path.find("batstop") != std::string::npos) acctest::WriteStopRequest();
        std::vector<std::string> args = {"--fake-sleep"};
        args.insert(args.end(), c.rules.begin(), c.rules.end());
        args.push_back(base());
        const acctest::ProgramRun run =
            acctest::RunProgram(acctest::HelperPath("faultbatch"), args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = acctest::Lines(run.err);
        ASSERT_FALSE(lines.empty());
        std::string named;
        for (const std::string& l : lines)
            if (l.find("path=[" + c.path + "]") != std::string::npos) named = l;
        ASSERT_NE(named, "") << run.err;
        EXPECT_EQ(named.rfind("acclog-batch: [", 0), 0u) << named;
        EXPECT_NE(named.find(" why=[permission denied]"), std::string::npos) << named;
        EXPECT_EQ(lines.back(), c.last) << run.err;
        // "bat" keeps the same line.
        const acctest::BatRecord bat = acctest::ReadBat();
        EXPECT_EQ(bat.status, std::to_string(kRcLocked));
        EXPECT_TRUE(HasLine(bat.msg, named.substr(std::string("acclog-batch: ").size())))
            << run.err;
    }
}

// A directory the batch may not make: the journal's line names it.
TEST_F(BatchStderrTest, ADirectoryThatCannotBeMadeIsNamed) {
    const acctest::ProgramRun run = acctest::RunProgram(
        acctest::HelperPath("faultbatch"),
        {"--fake-sleep", "--fail", "makedir:" + std::to_string(EACCES) + ":", base()});
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.status, 0);
    const std::vector<std::string> lines = acctest::Lines(run.err);
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_TRUE(HasLine(lines, "errno=[" + std::to_string(EACCES) + "]")) << run.err;
    EXPECT_TRUE(HasLine(lines, " why=[permission denied]")) << run.err;
    EXPECT_EQ(lines.back().rfind("acclog-batch: stopped: ", 0), 0u) << run.err;
}

// The second batch says which process holds the base directory; "bat" still
// records -114 for the programs that read it.
TEST_F(BatchStderrTest, ASecondBatchNamesTheProcessThatRuns) {
    BatchProcess first({base(), "10"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    const acctest::ProgramRun second = acctest::RunProgram(
        acctest::HelperPath("faultbatch"), {"--fake-sleep", base()});
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.status, 142);
    const std::string line = "another batch, process " + std::to_string(first.pid()) +
                             ", runs on this base directory";
    const std::vector<std::string> lines = acctest::Lines(second.err);
    ASSERT_EQ(lines.size(), 2u) << second.err;
    EXPECT_EQ(lines[0], "acclog-batch: " + line);
    EXPECT_EQ(lines[1], "acclog-batch: stopped: -114 (held by another process)");
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, std::to_string(kRcLocked));
    EXPECT_TRUE(HasLine(bat.msg, line));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.ExitStatus(), 0);
}

}  // namespace
