// The acclog program as a process against a real installation, beside a real
// acclog-batch: status of a running batch, stop with a wait that ends the
// batch and one that times out, the base from the environment, and bad
// command lines (one line on standard error, the exit status, no crash).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/result.h"
#include "support/acclogrun.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/json.h"
#include "support/runprog.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::ParsedJson;
using Clock = std::chrono::steady_clock;

acctest::ProgramRun Acclog(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {
                               {"ACCLOG_BASE", acctest::kUnsetEnv}}) {
    return acctest::RunProgram(acctest::ProgramPath("acclog"), args, env);
}

class AcclogE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept for 50 years: the batches these tests start expire old data,
        // and the database below is of a fixed month.
        inst_ = acctest::LayOutInstallation(tmp_.sub("gw"), "m", "600");
        acctest::MakePeriodDb(inst_, "acclogging_20240501_20240531.db",
                              {{"20240502080000", "\xe7\x94\xb0\xe4\xb8\xad", "login"}});
        ASSERT_EQ(comPathSetBase(base().c_str()), 0);
    }
    const std::string& base() const { return inst_.base; }

    acctest::TempDir tmp_;
    acctest::Installation inst_;
};

TEST_F(AcclogE2eTest, StatusOfARunningBatchAndOfAStoppedOne) {
    {
        acctest::BatchProcess batch({base(), "10"});  // sleeps ten minutes after a cycle
        ASSERT_TRUE(acctest::WaitBatchRunning());
        const acctest::ProgramRun json = Acclog({"-b", base(), "status", "--json"});
        ASSERT_TRUE(json.exited);
        EXPECT_EQ(json.status, kAcclogExitOk) << json.err;
        EXPECT_EQ(json.err, "");
        const acctest::Json doc = ParsedJson(json.out);
        EXPECT_TRUE(doc["running"].b);
        EXPECT_EQ(doc["batch_status"]["status"].integer(), 0);
        EXPECT_EQ(doc["databases"][0]["rows"].integer(), 1);

        const acctest::ProgramRun text = Acclog({"status"}, {{"ACCLOG_BASE", base()}});
        EXPECT_EQ(text.status, kAcclogExitOk) << text.err;
        EXPECT_NE(text.out.find("Batch:             running (the instance lock is held)\n"),
                  std::string::npos)
            << text.out;
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(), 0);
    }
    const acctest::ProgramRun after = Acclog({"status", "--json", "-b", base()});
    EXPECT_EQ(after.status, kAcclogExitOk) << after.err;
    EXPECT_FALSE(ParsedJson(after.out)["running"].b);
}

// The batch cycles about once a second, so it sees the request soon; stop
// waits for it to let go of its lock.
TEST_F(AcclogE2eTest, StopWithAWaitEndsARunningBatch) {
    acctest::BatchProcess batch({base(), "0.02"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    const auto start = Clock::now();
    const acctest::ProgramRun run = Acclog({"stop", "--wait", "30"}, {{"ACCLOG_BASE", base()}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "Stop requested; waiting up to 30 seconds for the batch to end.\n"
              "The batch has stopped (status 0).\n");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(batch.ExitStatus(), 0);
    EXPECT_FALSE(acctest::BatchLockHeld());
}

// A batch in its ten-minute sleep takes the request only when the sleep
// ends: a short wait gives up with 1 and leaves the batch running.
TEST_F(AcclogE2eTest, StopWithAWaitThatEndsFirstSaysNo) {
    acctest::BatchProcess batch({base(), "10"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    const acctest::ProgramRun run = Acclog({"-b", base(), "stop", "--wait=1"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kAcclogExitNo);
    EXPECT_EQ(run.err,
              "acclog stop: the batch still runs after 1 seconds; it ends when its current "
              "sleep ends\n");
    EXPECT_TRUE(acctest::BatchLockHeld());
    EXPECT_EQ(batch.ExitStatus(0), -1);
    batch.Signal(SIGTERM);
    EXPECT_EQ(batch.ExitStatus(), 0);
}

// An expiry pass beside a running batch would work on the databases it
// merges into: refused, and nothing changes; the dry run is let through.
TEST_F(AcclogE2eTest, ExpireIsRefusedWhileABatchRuns) {
    acctest::BatchProcess batch({base(), "10"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    const std::set<std::string> before = acctest::FilesBelow(inst_.logDir);
    const acctest::ProgramRun run = Acclog({"-b", base(), "expire"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kAcclogExitRefused);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "acclog expire: a batch runs on " + base() +
                           ": it expires after its next merge; stop it to expire now\n");
    const acctest::ProgramRun dry = Acclog({"-b", base(), "expire", "--dry-run"});
    EXPECT_EQ(dry.status, kAcclogExitOk) << dry.err;
    EXPECT_NE(dry.out.find("Would delete 0 database files and 0 rows; 1 database kept whole.\n"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(acctest::FilesBelow(inst_.logDir), before);
    EXPECT_TRUE(acctest::BatchLockHeld());
    batch.Signal(SIGTERM);
    EXPECT_EQ(batch.ExitStatus(), 0);
}

TEST_F(AcclogE2eTest, BadCommandLinesEndWithOneLineAndTheirStatus) {
    const acctest::RefusedBatchBases refused = acctest::LayOutRefusedBatchBases(tmp_.path());
    const struct {
        std::vector<std::string> args;
        const char* env;  // ACCLOG_BASE; null: unset
        int status;
        const char* start;
    } cases[] = {
        {{}, nullptr, kAcclogExitUsage, "acclog: no command given"},
        {{"statsu"}, nullptr, kAcclogExitUsage, "acclog: unknown command 'statsu'"},
        {{"status"}, nullptr, kAcclogExitUsage, "acclog status: no base directory"},
        {{"status", "--verbose"}, base().c_str(), kAcclogExitUsage,
         "acclog status: unknown option '--verbose'"},
        {{"stop", "--wait", "1h"}, base().c_str(), kAcclogExitUsage,
         "acclog stop: --wait: '1h' is no whole number of seconds"},
        {{"status"}, refused.noExe.c_str(), kAcclogExitNotInstalled, "acclog status: "},
        {{"status", "-b", "/nonexistent/gw"}, nullptr, kAcclogExitNotInstalled,
         "acclog status: /nonexistent/gw: no such directory"},
        {{"query", "--until", "2024-13-01"}, base().c_str(), kAcclogExitUsage,
         "acclog query: --until: '2024-13-01' is no date"},
        {{std::string(100000, 'x')}, nullptr, kAcclogExitUsage, "acclog: unknown command 'xxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 80));
        const acctest::ProgramRun run =
            Acclog(c.args, {{"ACCLOG_BASE", c.env ? c.env : acctest::kUnsetEnv}});
        ASSERT_TRUE(run.exited) << "signal " << run.signal;
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(acctest::Lines(run.err).size(), 1u) << run.err.substr(0, 200);
        EXPECT_EQ(run.err.rfind(c.start, 0), 0u) << run.err.substr(0, 200);
    }
}

TEST_F(AcclogE2eTest, ExpireRunsOnePassOfTheBatchsExpiryWhenNoBatchRuns) {
    // Daily databases kept two months: an old one goes as a file, the
    // single database loses its old rows, yesterday's stays.
    const acctest::Installation inst = acctest::LayOutInstallation(tmp_.sub("gw2"), "d", "2");
    ASSERT_EQ(comPathSetBase(inst.base.c_str()), 0);
    const std::string old = "acclogging_20000101.db", recent = "acclogging_" + acctest::DayFromToday(-1) + ".db";
    acctest::MakePeriodDb(inst, old, {{"20000101080000", "a", "upd"}, {"20000101090000", "a", "upd"}});
    acctest::MakePeriodDb(inst, recent, {{acctest::DayFromToday(-1) + "080000", "a", "upd"}});
    acctest::MakePeriodDb(inst, "acclogging.db",
                          {{"19991231000000", "a", "upd"},
                           {"20000102000000", "a", "upd"},
                           {"20000103000000", "a", "upd"},
                           {acctest::DayFromToday(0) + "000000", "a", "upd"}});

    const acctest::ProgramRun dry = Acclog({"-b", inst.base, "expire", "--dry-run"});
    EXPECT_EQ(dry.status, kAcclogExitOk) << dry.err;
    EXPECT_NE(dry.out.find("Would delete 1 database file and 5 rows; 1 database kept whole.\n"),
              std::string::npos)
        << dry.out;

    const acctest::ProgramRun run = Acclog({"-b", inst.base, "expire"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = acctest::Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0].rfind("Today ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "  acclogging.db                     deleted 3 rows, 1 row left");
    EXPECT_EQ(lines[2], "  acclogging_20000101.db            deleted the file (2 rows)");
    EXPECT_EQ(lines[3], "Deleted 1 database file and 3 rows in the databases kept.");
    EXPECT_FALSE(acctest::FileExists(inst.logDir + "/" + old));
    EXPECT_EQ(acctest::RawOne(inst.logDir + "/acclogging.db", "SELECT count(*) FROM TT_ACCESSLOG"),
              "1");
    EXPECT_EQ(acctest::RawOne(inst.logDir + "/" + recent, "SELECT count(*) FROM TT_ACCESSLOG"), "1");
    // The instance lock is free again: a batch may start.
    EXPECT_FALSE(acctest::BatchLockHeld());

    // A second pass finds nothing more to delete.
    const acctest::ProgramRun again = Acclog({"-b", inst.base, "expire"});
    EXPECT_EQ(again.status, kAcclogExitOk) << again.err;
    EXPECT_NE(again.out.find("Deleted 0 database files and 0 rows in the databases kept.\n"),
              std::string::npos)
        << again.out;

    // Under the fixture's 50 years nothing is old enough.
    const acctest::ProgramRun fixture = Acclog({"-b", base(), "expire"});
    EXPECT_EQ(fixture.status, kAcclogExitOk) << fixture.err;
    EXPECT_NE(fixture.out.find("Deleted 0 database files and 0 rows"), std::string::npos);
    EXPECT_TRUE(acctest::FileExists(inst_.logDir + "/acclogging_20240501_20240531.db"));
}

TEST_F(AcclogE2eTest, HelpNeedsNoInstallation) {
    const acctest::ProgramRun run = Acclog({"--help"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kAcclogExitOk);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: acclog [-b DIR] <command> [options]\n", 0), 0u);
}

}  // namespace
