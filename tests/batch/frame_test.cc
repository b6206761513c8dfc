// The batch frame in one process: the interval rule, the fixed-rate wait on a
// fake clock, the loop, and whole runs of the access-log batch on a fake
// sleep (nothing waits). The program as a process is tested in tests/e2e/.
#include "batch/batacclogging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cxiocom/app.h"
#include "log/batstatus.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"
#include "support/batfixture.h"
#include "support/fault_env.h"
#include "support/testutil.h"

namespace {

using acctest::FaultEnv;
using acctest::FaultOp;
using acctest::StampTime;

// A command line whose texts the frame may change in place.
class Args {
  public:
    Args(std::initializer_list<std::string> args) : texts_(args) {
        for (std::string& t : texts_) ptrs_.push_back(t.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return ptrs_.data(); }
    const std::string& operator[](size_t i) const { return texts_[i]; }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> ptrs_;
};

// ---------------------------------------------------------------------------
// Interval

TEST(IntervalTest, MinutesWithAFractionOnlyBelowOneMinute) {
    const struct {
        const char* arg;  // null: no interval given
        int seconds;
    } cases[] = {
        {nullptr, 600}, {"5", 300},     {"0", 600},      {"abc", 600},  {"0.5", 30},
        {"1.5", 60},    {"-1", -60},    {"-0.5", -30},   {" +2", 120},  {"10min", 600},
        {"", 600},      {"0.001", 600}, {"inf", 600},    {"nan", 600},  {".25", 15},
        {"99999999999", INT_MAX},       {"-99999999999", INT_MIN},
        {"0x10", 600},  {" -0X1p3", 600},  // decimal only: the number is the 0 before the x
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg ? c.arg : "(none)");
        const char* argv[] = {"acclog-batch", "/base", c.arg, nullptr};
        EXPECT_EQ(CXBatAccLogging::IntervalFromArgs(c.arg ? 3 : 2, argv), c.seconds);
    }
}

// ---------------------------------------------------------------------------
// Wall-clock arithmetic of the schedule

TEST(ScheduleClockTest, ElapsedSeconds) {
    const struct {
        const char* from;
        const char* to;
        int64_t seconds;
    } cases[] = {
        {"20240131100000", "20240131100000", 0},
        {"20240131100000", "20240131100320", 200},
        {"20240131100320", "20240131100000", -200},
        {"20240131235500", "20240201000500", 600},
        {"20231231235959", "20240101000001", 2},
        {"20240228000000", "20240301000000", 2 * 86400},
        {"20240131240000", "20240201000000", 0},  // hour 24 is accepted
        {"20240131100000", "20240131100005x", 0},  // not digits after the date
        // Invalid stamps count as no time at all.
        {"20240230100000", "20240301100000", 0},  // no such date
        {"20240131250000", "20240131100000", 0},  // hour
        {"20240131106000", "20240131100000", 0},  // minute
        {"20240131100060", "20240131100000", 0},  // second
        {"20240131100000", "2024013", 0},         // too short for a date
        {"20240131100000", "20240131", 0},        // no time
        {"20240131100000", "2024013110a000", 0},
        {nullptr, "20240131100000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from ? c.from : "(null)") + " -> " + c.to);
        EXPECT_EQ(CXBatchIntervalApp::ElapsedSeconds(c.from, c.to), c.seconds);
    }
}

TEST(ScheduleClockTest, AddSecondsCarriesOnlyWhatOverflows) {
    const struct {
        const char* stamp;
        int64_t seconds;
        const char* out;
    } cases[] = {
        {"20240131100000", 0, "20240131100000"},
        {"20240131100000", 59, "20240131100059"},
        {"20240131100030", 30, "20240131100100"},
        {"20240131105930", 30, "20240131110000"},
        {"20240131235500", 600, "20240201000500"},
        {"20241231235959", 1, "20250101000000"},
        {"20240228230000", 3600, "20240229000000"},
        {"20230228230000", 3600, "20230301000000"},
        {"20240131100000", 3 * 86400, "20240203100000"},
        // Hour 24 is valid and is left as it is while nothing carries into it.
        {"20240131240000", 30, "20240131240030"},
        {"20240131240000", 60, "20240131240100"},
        {"20240131240000", 3600, "20240201010000"},
        {"20240230100000", 1, ""},
        {"20240131100060", 1, ""},
        {"20240131", 1, ""},
        {nullptr, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stamp ? c.stamp : "(null)") + " + " +
                     std::to_string(c.seconds));
        std::string out = "old";
        CXBatchIntervalApp::AddSeconds(c.stamp, c.seconds, out);
        EXPECT_EQ(out, c.out);
    }
}

// ---------------------------------------------------------------------------
// The wait on a fake clock

// An interval application with a chosen interval and mark.
class TestIntervalApp : public CXBatchIntervalApp {
  public:
    int interval = 600;
    int IntervalSeconds() override { return interval; }
    using CXBatchIntervalApp::setNextStart;
};

// A fake clock in UTC; sleeps are recorded and move the clock on.
class FakeClockTest : public ::testing::Test {
  protected:
    void SetUp() override { env_.SetFakeSleep(true); }
    void TearDown() override { comSleepReset(); }
    void setNow(const std::string& stamp) { env_.SetNow(StampTime(stamp)); }
    void advance(int seconds) { env_.SetNow(env_.Now() + seconds); }

    acctest::ScopedTZ tz_{"UTC"};
    FaultEnv env_;
    acctest::ScopedEnv use_{&env_};
};

using NextWaitTest = FakeClockTest;

TEST_F(NextWaitTest, SleepsWhatTheCycleLeftOfItsInterval) {
    const struct {
        const char* mark;
        const char* now;
        int interval;
        int wait;
        const char* next;
    } cases[] = {
        {"", "20240131100000", 600, 0, "20240131100000"},  // no mark yet: start now
        {"20240131100000", "20240131100320", 600, 400, "20240131101000"},
        {"20240131100000", "20240131101200", 600, 0, "20240131101200"},  // overran
        {"20240131101200", "20240131101300", 600, 540, "20240131102200"},
        {"20240131235500", "20240131235800", 600, 420, "20240201000500"},
        {"20241231235000", "20241231235000", 600, 600, "20250101000000"},
        {"20240131100000", "20240131100000", 3 * 86400, 3 * 86400, "20240203100000"},
        // The clock was set back an hour: still one interval, not an hour more.
        {"20240131100000", "20240131090000", 600, 600, "20240131091000"},
        // No positive interval: no sleeping, whatever the clock does.
        {"20240131100000", "20240131100000", -60, 0, "20240131100000"},
        {"20240131100000", "20240131090000", -60, 0, "20240131090000"},
        {"20240131100000", "20240131100500", 0, 0, "20240131100500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mark) + " / " + c.now + " / " + std::to_string(c.interval));
        TestIntervalApp app;
        app.interval = c.interval;
        ASSERT_EQ(app.setNextStart(c.mark), 0);
        setNow(c.now);
        EXPECT_EQ(app.NextWait(), c.wait);
        EXPECT_STREQ(app.nextStart().text(), c.next);
    }
}

TEST_F(NextWaitTest, OverrunRestartsTheScheduleFromItsEnd) {
    TestIntervalApp app;
    ASSERT_EQ(app.setNextStart("20240131100000"), 0);
    setNow("20240131101200");  // the cycle due at 10:00:00 ends at 10:12:00
    EXPECT_EQ(app.NextWait(), 0);
    setNow("20240131101300");
    EXPECT_EQ(app.NextWait(), 540);
    setNow("20240131102200");
    EXPECT_EQ(app.NextWait(), 600);
    EXPECT_STREQ(app.nextStart().text(), "20240131103200");
}

TEST_F(NextWaitTest, AMarkThatCannotBeMadeEndsTheLoopWithTheValuesCode) {
    TestIntervalApp app;
    app.interval = 86400;
    ASSERT_EQ(app.setNextStart("99991231100000"), 0);
    setNow("99991231100000");  // one day later has five year digits
    EXPECT_EQ(app.NextWait(), kRcNotChoice);
}

// ---------------------------------------------------------------------------
// The loop

// Counts passes and jobs; stops after a number of passes.
class LoopApp : public TestIntervalApp {
  public:
    int stopAfterPasses = 3;
    int passes = 0;
    int jobs = 0;
    std::function<int(int)> check;  // given the pass; 0 when not set
    std::function<int(int)> work;   // given the job's number; 0 when not set
    std::vector<int> afterWorkGot;

    bool IsStopRequested() override { return passes >= stopAfterPasses; }
    int Check() override { return check ? check(++passes) : (++passes, 0); }
    int DoWork() override { return work ? work(++jobs) : (++jobs, 0); }
    int AfterWork(int result) override {
        afterWorkGot.push_back(result);
        return CXBatchIntervalApp::AfterWork(result);
    }
};

using LoopTest = FakeClockTest;

TEST_F(LoopTest, FixedRateWhateverTheJobTakes) {
    setNow("20240131100000");
    LoopApp app;
    ASSERT_EQ(app.setNextStart("20240131100000"), 0);
    const int takes[] = {200, 720, 60, 0};
    app.stopAfterPasses = 4;
    app.work = [&](int job) {
        EXPECT_TRUE(app.running());
        advance(takes[job - 1]);
        return 0;
    };
    EXPECT_EQ(app.Main(), 0);
    EXPECT_FALSE(app.running());
    EXPECT_EQ(app.jobs, 4);
    // 10:00 ends 10:03:20, sleeps to 10:10; ends 10:22, no sleep; ends 10:23,
    // sleeps to 10:32; ends at once, sleeps a whole interval.
    EXPECT_EQ(env_.Sleeps(), (std::vector<int>{400, 540, 600}));
    EXPECT_STREQ(app.nextStart().text(), "20240131104200");
}

TEST_F(LoopTest, NegativeIntervalNeverSleeps) {
    setNow("20240131100000");
    LoopApp app;
    app.interval = -60;
    app.stopAfterPasses = 5;
    EXPECT_EQ(app.Main(), 0);
    EXPECT_EQ(app.jobs, 5);
    EXPECT_TRUE(env_.Sleeps().empty());
}

TEST_F(LoopTest, AJobErrorEndsTheLoopWithoutWaiting) {
    setNow("20240131100000");
    LoopApp app;
    ASSERT_EQ(app.setNextStart("20240131100000"), 0);
    app.work = [](int job) { return job == 2 ? kRcListSpool : 0; };
    EXPECT_EQ(app.Main(), kRcListSpool);
    EXPECT_EQ(app.afterWorkGot, (std::vector<int>{0, kRcListSpool}));
    EXPECT_EQ(env_.Sleeps(), std::vector<int>{600});
    EXPECT_TRUE(app.running());  // left as it was: nothing reads it after an error
}

TEST_F(LoopTest, CheckSkipsTheJobOrEndsTheLoop) {
    setNow("20240131100000");
    {
        LoopApp app;
        ASSERT_EQ(app.setNextStart("20240131100000"), 0);
        app.check = [](int pass) { return pass == 2 ? 1 : 0; };
        EXPECT_EQ(app.Main(), 0);
        EXPECT_EQ(app.jobs, 2);
        EXPECT_EQ(env_.Sleeps(), (std::vector<int>{600, 600, 600}));  // the skipped pass waits too
    }
    {
        LoopApp app;
        app.check = [](int pass) { return pass == 2 ? -5 : 0; };
        EXPECT_EQ(app.Main(), -5);
        EXPECT_EQ(app.jobs, 1);
    }
}

TEST_F(LoopTest, AStopSignalEndsTheLoopAfterTheJobWithoutTheWait) {
    setNow("20240131100000");
    LoopApp app;
    ASSERT_EQ(app.setNextStart("20240131100000"), 0);
    app.stopAfterPasses = 10;
    app.work = [](int job) {
        if (job == 2) comSleepInterrupt();
        return 0;
    };
    EXPECT_EQ(app.Main(), 0);
    EXPECT_EQ(app.jobs, 2);
    EXPECT_EQ(app.afterWorkGot, (std::vector<int>{0, 0}));
    EXPECT_EQ(env_.Sleeps(), std::vector<int>{600});
    EXPECT_FALSE(app.running());
}

TEST_F(LoopTest, ThePlainIntervalApplicationRunsNoCycle) {
    struct Counting : CXBatchIntervalApp {
        int jobs = 0;
        int DoWork() override { return ++jobs, 0; }
    } app;
    EXPECT_EQ(app.Main(), 0);
    EXPECT_EQ(app.jobs, 0);
}

// ---------------------------------------------------------------------------
// Whole runs in this process

// A base directory for the batch, a fake clock and a fake sleep.
class RunTest : public acctest::BatchBaseTest {
  protected:
    void SetUp() override {
        BatchBaseTest::SetUp();
        env_.SetFakeSleep(true);
        env_.SetNow(StampTime("20240131100000"));
    }
    void TearDown() override {
        comSleepReset();
        EXPECT_EQ(comApp(), nullptr);  // every run releases its context
    }

    acctest::ScopedTZ tz_{"UTC"};
    FaultEnv env_;
    acctest::ScopedEnv use_{&env_};
};

// The access-log batch with a job of the test's own after the merge's.
class TestBatch : public CXBatAccLogging {
  public:
    std::function<int(int)> work;  // given the cycle's number
    int cycles = 0;
    int DoWork() override {
        if (++cycles > 100) {  // a batch that missed its stop: end the test
            ADD_FAILURE() << "no stop after 100 cycles";
            comSleepInterrupt();
        }
        const int r = CXBatAccLogging::DoWork();
        if (r != 0) return r;
        return work ? work(cycles) : 0;
    }
};

TEST_F(RunTest, CyclesUntilAStopRequest) {
    acctest::WriteStopRequest();  // left from before: removed at the start
    TestBatch batch;
    batch.work = [&](int cycle) {
        if (cycle == 1) {
            EXPECT_FALSE(acctest::FileExists(statusPath("batstop")));
            EXPECT_TRUE(acctest::BatchLockHeld());
            acctest::BatRecord bat = acctest::ReadBat();
            EXPECT_EQ(bat.load, 0);
            EXPECT_EQ(bat.status, "0");  // running
        }
        // Nothing in the installation has an "office" file: the defaults serve.
        EXPECT_EQ(batch.IntervalSeconds(), 300);
        if (cycle == 3) acctest::WriteStopRequest();
        return 0;
    };
    Args args{"acclog-batch", base(), "5"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(batch.Run(args.argc(), args.argv()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(batch.cycles, 3);
    EXPECT_EQ(env_.Sleeps(), (std::vector<int>{300, 300, 300}));
    EXPECT_FALSE(batch.running());

    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "0");
    EXPECT_TRUE(bat.msg.empty());
    // The stop request stays until the next start; the lock file stays,
    // with the process that held it.
    EXPECT_TRUE(acctest::FileExists(statusPath("batstop")));
    EXPECT_EQ(acctest::ReadFile(statusPath("batchk")),
              "object 1\r\nstatus=0\r\npid=" + std::to_string(getpid()) + "\r\nmsg=\r\nend\r\n");
}

TEST_F(RunTest, TheLockGoesWithTheBatchObject) {
    {
        TestBatch batch;
        batch.work = [](int) {
            acctest::WriteStopRequest();
            return 0;
        };
        Args args{"acclog-batch", base(), "-1"};
        ASSERT_EQ(batch.Run(args.argc(), args.argv()), 0);
        EXPECT_TRUE(acctest::BatchLockHeld());  // until the object goes
    }
    EXPECT_FALSE(acctest::BatchLockHeld());
}

TEST_F(RunTest, AJobErrorEndsTheBatchAndIsRecorded) {
    TestBatch batch;
    batch.work = [](int cycle) {
        if (cycle < 2) return 0;
        comMsgAppend("[%s][%d]ret=[%d]", "job", 7, kRcListSpool);
        return kRcListSpool;
    };
    Args args{"acclog-batch", base()};
    EXPECT_EQ(batch.Run(args.argc(), args.argv()), kRcListSpool);
    EXPECT_EQ(env_.Sleeps(), std::vector<int>{600});
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, std::to_string(kRcListSpool));
    EXPECT_EQ(bat.msg, std::vector<std::string>{"[job][7]ret=[-4014]"});
}

TEST_F(RunTest, OfficeSettingsAreReadAgainEveryCycle) {
    TestBatch batch;
    batch.work = [&](int cycle) {
        if (cycle == 1) writeDataFile("office", {"Name=Org", "loggingsave=3"});
        if (cycle == 2) acctest::WriteFile(tmp_.sub("data/office"), "");  // emptied: no error
        if (cycle == 3) std::filesystem::remove(tmp_.sub("data/office"));  // gone: no error
        if (cycle == 4) writeDataFile("office", {"Name=Org", "Login=7"});  // refused
        return 0;
    };
    Args args{"acclog-batch", base(), "-1"};
    EXPECT_EQ(batch.Run(args.argc(), args.argv()), kRcNotChoice);
    EXPECT_EQ(batch.cycles, 5);
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, std::to_string(kRcNotChoice));
    ASSERT_FALSE(bat.msg.empty());
    EXPECT_EQ(bat.msg.back().rfind("[CXBatAccLogging][", 0), 0u) << bat.msg.back();
}

TEST_F(RunTest, AStopSignalEndsTheBatchWithStatusZero) {
    TestBatch batch;
    batch.work = [](int cycle) {
        if (cycle == 2) comSleepInterrupt();
        return 0;
    };
    Args args{"acclog-batch", base()};
    EXPECT_EQ(batch.Run(args.argc(), args.argv()), 0);
    EXPECT_EQ(batch.cycles, 2);
    EXPECT_EQ(env_.Sleeps(), std::vector<int>{600});
    EXPECT_EQ(acctest::ReadBat().status, "0");
}

TEST_F(RunTest, AStopRequestThatCannotBeRemovedEndsTheStart) {
    acctest::WriteStopRequest();
    // The removal holds the file first: that open is refused (held by
    // another program all along).
    env_.FailAlways(FaultOp::kOpen, kComSharing, EAGAIN, "status/batstop");
    TestBatch batch;
    Args args{"acclog-batch", base()};
    const int r = batch.Run(args.argc(), args.argv());
    EXPECT_EQ(r, kRcLocked);
    EXPECT_EQ(batch.cycles, 0);
    env_.Clear();
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, std::to_string(r));
    ASSERT_FALSE(bat.msg.empty());
    EXPECT_EQ(bat.msg.back().rfind("[CXBatAccLogging][", 0), 0u) << bat.msg.back();
    EXPECT_NE(bat.msg.back().find("]ret[" + std::to_string(r) + "]errno[13]"), std::string::npos)
        << bat.msg.back();
}

TEST_F(RunTest, SettingsThatCannotBeReadEndTheStartAndAreRecorded) {
    writeDataFile("app", {"cid=abc"});
    TestBatch batch;
    Args args{"acclog-batch", base()};
    EXPECT_EQ(batch.Run(args.argc(), args.argv()), kRcNotIntText);
    EXPECT_EQ(batch.cycles, 0);
    EXPECT_EQ(acctest::ReadBat().status, std::to_string(kRcNotIntText));
}

TEST_F(RunTest, CommandLineErrorsPrintTheUsageAndRecordNothing) {
    const acctest::RefusedBatchBases refused = acctest::LayOutRefusedBatchBases(tmp_.path());
    const std::string dirExe = tmp_.sub("direxe");
    std::filesystem::create_directories(dirExe + "/data");
    std::filesystem::create_directories(dirExe + "/qzweb.exe");
    // A base too long for the base paths would be cut into another directory.
    std::string longBase = tmp_.path();
    while (longBase.size() < 260) longBase += "/" + std::string(60, 'd');
    acctest::LayOutBatchBase(longBase);

    const char* const kArgsText = acctest::kUsageArgumentText;
    const char* const kBaseText = acctest::kUsageBaseDirText;
    const struct {
        std::vector<std::string> args;
        int result;
        const char* text;
    } cases[] = {
        {{"acclog-batch"}, kRcBadArguments, kArgsText},
        {{"acclog-batch", tmp_.sub("missing")}, kRcBadBaseDir, kBaseText},
        {{"acclog-batch", ""}, kRcBadBaseDir, kBaseText},
        {{"acclog-batch", refused.noExe}, kRcBadBaseDir, kBaseText},
        {{"acclog-batch", refused.emptyExe, "5"}, kRcBadBaseDir, kBaseText},
        {{"acclog-batch", dirExe}, kRcBadBaseDir, kBaseText},
        {{"acclog-batch", longBase}, kRcBadBaseDir, kBaseText},
        // A backslash is part of a name here: "\<base>" is no directory,
        // although <base> is.
        {{"acclog-batch", "\\" + base()}, kRcBadBaseDir, kBaseText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no arguments)");
        std::vector<std::string> texts = c.args;
        std::vector<char*> argv;
        for (std::string& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
        TestBatch batch;
        testing::internal::CaptureStdout();
        EXPECT_EQ(batch.Run(static_cast<int>(texts.size()), argv.data()), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        EXPECT_EQ(comApp(), nullptr);
    }
    // No status record anywhere: neither in a base directory, nor in a cut
    // one, nor below the root.
    EXPECT_FALSE(acctest::AnyBatBelow(tmp_.path()));
    EXPECT_FALSE(std::filesystem::exists("/data/accesslog"));
}

// The plain frame makes no status object, so its start ends with -10; the
// command line is checked all the same.
TEST_F(RunTest, ThePlainBatchApplicationStopsAtTheStatusObject) {
    {
        CXBatchApp app;
        Args args{"prog", base()};
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.Run(args.argc(), args.argv()), kRcNoMemory);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    {
        CXBatchApp app;
        Args args{"prog"};
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.Run(args.argc(), args.argv()), kRcBadArguments);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), acctest::kUsageArgumentText);
    }
}

TEST_F(RunTest, AnAsteriskInTheBaseDirectoryIsABlank) {
    const std::string blank = tmp_.sub("gw home");
    acctest::LayOutBatchBase(blank);
    TestBatch batch;
    batch.work = [](int) {
        acctest::WriteStopRequest();
        return 0;
    };
    Args args{"acclog-batch", tmp_.sub("gw*home"), "-1"};
    EXPECT_EQ(batch.Run(args.argc(), args.argv()), 0);
    EXPECT_EQ(args[1], blank);  // changed in place
    EXPECT_TRUE(acctest::FileExists(blank + "/data/accesslog/acclogging/status/bat"));
}

}  // namespace
