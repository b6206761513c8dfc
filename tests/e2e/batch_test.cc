// The acclog-batch program as a process on a temporary base directory: the
// command line with its usage texts and exit statuses, the stop request, the
// stop signals, and the one batch per base directory. None of these bases has
// an "office" file, so every cycle also reloads the defaults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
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
#include "support/sqltest.h"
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

// Neither SIGHUP nor SIGPIPE ends the batch. SIGHUP (a service manager's
// "reload") ends the sleep: the next cycle starts at once and merges what
// came meanwhile; SIGPIPE is ignored.
TEST_F(BatchE2eTest, SighupStartsTheNextCycleAtOnceAndSigpipeIsIgnored) {
    const acctest::Installation inst = acctest::LayOutInstallation(base(), "d", "");
    const std::string metrics = tmp_.sub("acclog.prom");
    auto cycles = [&] {
        const std::string text = acctest::ReadFile(metrics), key = "\nacclog_cycles_total ";
        const size_t at = text.find(key);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
    };
    Batch batch({"--metrics", metrics, base(), "10"});  // sleeps ten minutes after a cycle
    ASSERT_TRUE(acctest::WaitUntil([&] { return cycles() == 1; })) << acctest::ReadFile(metrics);
    ASSERT_TRUE(WaitCatches(batch.pid(), SIGTERM));

    batch.Signal(SIGPIPE);
    acctest::WriteSpoolFile(inst, "2024010510", "1_1_1", {{"20240105100000", "hup", "upd"}});
    batch.Signal(SIGHUP);
    const std::string db = inst.logDir + "/acclogging_20240105.db";
    EXPECT_TRUE(acctest::WaitUntil(
        [&] {
            return cycles() == 2 && acctest::FileExists(db) &&
                   acctest::RawOne(db, "SELECT count(*) FROM TT_ACCESSLOG") == "1";
        },
        kFewSecondsMs))
        << "cycles " << cycles();
    EXPECT_EQ(batch.ExitStatus(0), -1) << "still running";

    // A second one, then the stop: both signals leave it as it was.
    batch.Signal(SIGHUP);
    EXPECT_TRUE(acctest::WaitUntil([&] { return cycles() == 3; }, kFewSecondsMs));
    batch.Signal(SIGPIPE);
    batch.Signal(SIGTERM);
    EXPECT_EQ(batch.ExitStatus(kFewSecondsMs), 0);
    EXPECT_EQ(acctest::ReadBat().status, "0");
    EXPECT_EQ(batch.Rest(), "");
}

// A stop signal while the batch waits for another program's write
// transaction on a period database ends it at once with 0 (not after the
// 20-second wait, with the database's busy code). Nothing is lost: the day
// is rolled back, its spool file stays, and the next batch merges it once.
TEST_F(BatchE2eTest, AStopWhileAnotherProgramHoldsADatabaseEndsTheBatchAtOnce) {
    const acctest::Installation inst = acctest::LayOutInstallation(base(), "d", "");
    const std::string name = "acclogging_20240105.db", db = inst.logDir + "/" + name;
    acctest::MakePeriodDb(inst, name, {{"20240105090000", "before", "upd"}});
    const std::vector<acctest::AccRow> rows = {{"20240105100000", "a", "upd"},
                                               {"20240105100001", "b", "upd"}};
    acctest::WriteSpoolFile(inst, "2024010510", "1_1_1", rows);
    const std::string spool = inst.spoolRoot + "/2024010510/1_1_1";
    // What "acclog status" shows for the database before.
    const std::string record = statusPath("status_" + name);
    {
        acctest::SqlHold other(db, "write");
        ASSERT_TRUE(other.held()) << other.reply();
        Batch batch({base(), "10"});
        ASSERT_TRUE(WaitBatchRunning());
        ASSERT_TRUE(WaitCatches(batch.pid(), SIGTERM));
        // In the wait: the batch has the database open (and SQLite's pauses
        // are short), so a moment later it waits for the lock.
        ASSERT_TRUE(acctest::WaitUntil([&] { return acctest::OpensFile(batch.pid(), db); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        batch.Signal(SIGTERM);
        const int status = batch.ExitStatus(kFewSecondsMs);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        RecordProperty("stop_ms", static_cast<int>(ms));
        EXPECT_EQ(status, 0);
        EXPECT_LT(ms, kFewSecondsMs);
        EXPECT_EQ(acctest::ReadBat().status, "0");
        EXPECT_TRUE(acctest::FileExists(spool)) << "not merged: it stays";
        EXPECT_FALSE(acctest::FileExists(record) &&
                     acctest::ReadFile(record).find("status=-") != std::string::npos)
            << acctest::ReadFile(record);
    }
    EXPECT_EQ(acctest::RawOne(db, "SELECT count(*) FROM TT_ACCESSLOG"), "1");

    Batch next({base(), "0.02"});
    ASSERT_TRUE(WaitBatchRunning());
    ASSERT_TRUE(acctest::WaitUntil([&] { return !acctest::FileExists(spool); }));
    acctest::WriteStopRequest();
    EXPECT_EQ(next.ExitStatus(), 0);
    EXPECT_EQ(acctest::RawRows(db, "SELECT login_username FROM TT_ACCESSLOG ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"a"}, {"b"}, {"before"}}));
    EXPECT_EQ(acctest::RawOne(db, "PRAGMA integrity_check"), "ok");
}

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
