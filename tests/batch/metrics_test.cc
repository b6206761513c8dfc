// The batch's metrics file replaced whole (a failed write, sync or rename
// leaves the old file as it was and no temporary name), and the metrics
// option taken out of a command line without moving the other arguments.
#include "batch/batmetrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/result.h"
#include "support/fault_env.h"
#include "support/testutil.h"

namespace {

TEST(MetricsFileTest, AFailedStepLeavesTheOldFileWhole) {
    acctest::TempDir tmp;
    const std::string path = tmp.sub("acclog.prom");
    const std::string old = "acclog_cycles_total 1\n";
    const std::string text = AccLogMetricsText(CXBatCounters{}, CXBatCycleGauges{});
    struct Case {
        const char* what;
        acctest::FaultOp op;
        ComErr err;
        int errnum;
        int rc;
    };
    const Case cases[] = {
        {"open", acctest::FaultOp::kOpen, kComAccessDenied, EACCES, kRcCannotOpen},
        {"write (disk full)", acctest::FaultOp::kWrite, kComNoSpace, ENOSPC, kRcWriteFailed},
        {"sync", acctest::FaultOp::kSync, kComOther, EIO, kRcWriteFailed},
        {"rename", acctest::FaultOp::kRename, kComOther, EIO, kRcWriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        acctest::WriteFile(path, old);
        acctest::FaultEnv env;
        env.FailAlways(c.op, c.err, c.errnum);
        {
            acctest::ScopedEnv use(&env);
            EXPECT_EQ(AccLogReplaceFile(path.c_str(), text), c.rc);
        }
        EXPECT_EQ(acctest::ReadFile(path), old);
        EXPECT_EQ(acctest::EntriesOf(tmp.path()), std::set<std::string>{"acclog.prom"});
    }
    // And when nothing fails, the new text whole, synced before the rename
    // and the directory synced after it.
    acctest::FaultEnv env;
    {
        acctest::ScopedEnv use(&env);
        EXPECT_EQ(AccLogReplaceFile(path.c_str(), text), 0);
    }
    EXPECT_EQ(acctest::ReadFile(path), text);
    EXPECT_EQ(acctest::EntriesOf(tmp.path()), std::set<std::string>{"acclog.prom"});
    EXPECT_EQ(env.Calls(acctest::FaultOp::kSync), 1);
    EXPECT_EQ(env.Calls(acctest::FaultOp::kSyncDir), 1);
}

// The file holds counts and times, no user data: a node exporter running as
// a user of its own reads it whatever umask the batch runs under, also when
// it replaces a file that was not readable.
TEST(MetricsFileTest, ReadableByEveryUserWhateverTheUmask) {
    acctest::TempDir tmp;
    const std::string path = tmp.sub("acclog.prom");
    for (const mode_t mask : {mode_t{077}, mode_t{027}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const mode_t before = umask(mask);
        const int rc = AccLogReplaceFile(path.c_str(), "acclog_cycles_total 1\n");
        umask(before);
        ASSERT_EQ(rc, 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST(MetricsFileTest, APowerCutFindsTheOldFileOrTheNewOne) {
    acctest::TempDir tmp;
    const std::string path = tmp.sub("acclog.prom");
    const std::string old = "old\n", text = "new\n";
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        acctest::WriteFile(path, old);
        acctest::FaultEnv env;
        env.TrackDurability();
        env.CutPowerAt(step);
        {
            acctest::ScopedEnv use(&env);
            (void)AccLogReplaceFile(path.c_str(), text);  // fails from the cut on
        }
        const bool cut = env.PowerIsOut();
        env.PowerCut();
        const std::string found = acctest::FileExists(path) ? acctest::ReadFile(path) : "(none)";
        EXPECT_TRUE(found == old || found == text) << found;
        if (!cut) {
            EXPECT_EQ(found, text);
            break;
        }
    }
}

TEST(MetricsOptionTest, TakenOutWithoutMovingTheOtherArguments) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;  // after the program name
        std::string path;              // "-" : unchanged
        int rc;
    };
    const std::vector<Case> cases = {
        {{"/gw", "5"}, {"/gw", "5"}, "-", 0},
        {{"--metrics", "/m.prom", "/gw", "5"}, {"/gw", "5"}, "/m.prom", 0},
        {{"/gw", "--metrics", "/m.prom", "5"}, {"/gw", "5"}, "/m.prom", 0},
        {{"/gw", "5", "--metrics=/m.prom"}, {"/gw", "5"}, "/m.prom", 0},
        {{"--metrics", "/a", "/gw", "--metrics", "/b"}, {"/gw"}, "/b", 0},
        {{"/gw", "--metrics"}, {"/gw"}, "-", kRcBadArguments},
        {{"--metrics=", "/gw"}, {"/gw"}, "-", kRcBadArguments},
        {{"/gw", "--metricsx", "5"}, {"/gw", "--metricsx", "5"}, "-", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> store = {"acclog-batch"};
        store.insert(store.end(), c.in.begin(), c.in.end());
        std::vector<char*> argv;
        for (std::string& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(store.size());
        std::string path = "-";
        EXPECT_EQ(AccLogTakeMetricsOption(argc, argv.data(), &path), c.rc);
        EXPECT_EQ(path, c.path);
        std::vector<std::string> rest;
        for (int i = 1; i < argc; ++i) rest.push_back(argv[i]);
        EXPECT_EQ(rest, c.out);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

}  // namespace
