// The acclog-batch program as a process on a temporary base directory: the
// command line with its usage texts and exit statuses, the stop request, the
// stop signals, and the one batch per base directory. None of these bases has
// an "office" file, so every cycle also reloads the defaults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batacclogging.h"
#include "log/batstatus.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndMs = acctest::kBatchEndMs;
constexpr int kFewSecondsMs = 5000;  // what a stop signal may take

using Batch = acctest::BatchProcess;
using acctest::WaitBatchRunning;

// Runs the batch to its end; its exit status, and what it printed.
int RunBatch(const std::vector<std::string>& args, std::string* out) {
    Batch batch(args);
    batch.CloseInput();
    *out = batch.Rest();
    return batch.ExitStatus();
}

// Waits until the process has a handler for sig (so a signal no longer kills
// it outright).
bool WaitCatches(pid_t pid, int sig) {
    const auto end = Clock::now() + std::chrono::milliseconds(kEndMs);
    while (Clock::now() < end) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ull << (sig - 1))) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class BatchE2eTest : public acctest::BatchBaseTest {};

TEST_F(BatchE2eTest, CommandLineErrorsPrintTheUsageAndRecordNothing) {
    const acctest::RefusedBatchBases refused = acctest::LayOutRefusedBatchBases(tmp_.path());
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
    } cases[] = {
        {{}, 10, acctest::kUsageArgumentText},
        {{tmp_.sub("missing")}, 11, acctest::kUsageBaseDirText},
        {{refused.noExe, "5"}, 11, acctest::kUsageBaseDirText},
        {{refused.emptyExe}, 11, acctest::kUsageBaseDirText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
        std::string out;
        EXPECT_EQ(RunBatch(c.args, &out), c.status);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_FALSE(acctest::AnyBatBelow(tmp_.path()));
}

// An asterisk stands for a blank; a stop request left from before is removed
// at the start; one written while the batch sleeps ends it after the sleep.
TEST_F(BatchE2eTest, StopRequestOnABaseDirectoryWithABlank) {
    const std::string blank = tmp_.sub("gw home");
    acctest::LayOutBatchBase(blank);
    ASSERT_EQ(comPathSetBase(blank.c_str()), 0);
    acctest::WriteStopRequest();
    ASSERT_TRUE(acctest::FileExists(blank + "/data/accesslog/acclogging/status/batstop"));

    Batch batch({tmp_.sub("gw*home"), "0.02"});  // cycles one second apart
    ASSERT_TRUE(WaitBatchRunning());
    // Removed at the end of the start, after "bat" shows 0.
    const std::string stop = blank + "/data/accesslog/acclogging/status/batstop";
    const auto end = Clock::now() + std::chrono::milliseconds(kEndMs);
    while (acctest::FileExists(stop) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acctest::FileExists(stop));
    EXPECT_EQ(batch.ExitStatus(1500), -1);  // the old request did not stop it

    acctest::WriteStopRequest();
    EXPECT_EQ(batch.ExitStatus(), 0);
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "0");
    EXPECT_TRUE(bat.msg.empty());
    EXPECT_FALSE(acctest::BatchLockHeld());
    EXPECT_EQ(batch.Rest(), "");
}

class StopSignalE2eTest : public acctest::BatchBaseTest,
                          public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalE2eTest, ASignalDuringTheSleepEndsTheBatchAtOnce) {
    Batch batch({base(), "10"});  // sleeps ten minutes after the first cycle
    ASSERT_TRUE(WaitBatchRunning());
    const auto start = Clock::now();
    batch.Signal(GetParam());
    EXPECT_EQ(batch.ExitStatus(kFewSecondsMs), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kFewSecondsMs));
    EXPECT_EQ(acctest::ReadBat().status, "0");
    EXPECT_FALSE(acctest::BatchLockHeld());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalE2eTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

// One batch per base directory. The second one tries the lock ten times a
// second apart: in this process the pauses are faked; as a process it is
// asked to stop, which cuts them short.
TEST_F(BatchE2eTest, ASecondBatchEndsWithLockedWhileTheFirstRuns) {
    Batch first({base(), "-1"});  // cycles without sleeping
    ASSERT_TRUE(WaitBatchRunning());

    {
        acctest::FaultEnv env;
        env.SetFakeSleep(true);
        acctest::ScopedEnv use(&env);
        CXBatAccLogging second;
        std::string prog = "acclog-batch", dir = base();
        char* argv[] = {prog.data(), dir.data(), nullptr};
        EXPECT_EQ(second.Run(2, argv), kRcLocked);
        EXPECT_EQ(env.Sleeps().size(), 9u);  // ten attempts
    }
    EXPECT_EQ(acctest::ReadBat().status, std::to_string(kRcLocked));
    EXPECT_EQ(first.ExitStatus(0), -1);

    {
        Batch second({base()});
        ASSERT_TRUE(WaitCatches(second.pid(), SIGTERM));
        second.Signal(SIGTERM);
        EXPECT_EQ(second.ExitStatus(kFewSecondsMs), 142);  // -114 modulo 256
        EXPECT_EQ(second.Rest(), "");
    }
    EXPECT_EQ(acctest::ReadBat().status, std::to_string(kRcLocked));
    EXPECT_EQ(first.ExitStatus(0), -1);
    EXPECT_TRUE(acctest::BatchLockHeld());

    acctest::WriteStopRequest();
    EXPECT_EQ(first.ExitStatus(), 0);
    EXPECT_EQ(acctest::ReadBat().status, "0");
}

}  // namespace
