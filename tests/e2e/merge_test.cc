// The merge of acclog-batch as a process on an installation made from the
// shipped table definition: the spool of several days into their period
// databases, and a spool file held by another process, which stays while the
// rest is merged (a stop signal cuts the store's pauses short) and is merged
// by a later run. Rows are checked in the databases with SQLite itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/paths.h"
#include "support/batchkill.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/holder.h"
#include "support/spoolaudit.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
using acctest::AccRow;
using acctest::FileExists;

constexpr int kFewSecondsMs = 5000;

// Waits (up to the batch's end time) until pred holds.
class MergeE2eTest : public acctest::BaseDirTest {
  protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        inst_ = acctest::LayOutInstallation(tmp_.path(), "d", "999");
    }
    std::string Db(const std::string& name) const { return inst_.logDir + "/" + name; }
    std::vector<std::vector<std::string>> Rows(const std::string& db) const {
        return acctest::RawRows(Db(db), "SELECT access_time, login_username, proc_outline "
                                        "FROM TT_ACCESSLOG ORDER BY access_time");
    }
    std::vector<std::string> StatusMsg(const std::string& db, std::string* status) const {
        CXioAccLogging h(db.c_str());
        EXPECT_EQ(h.load(1), 0);
        *status = h.status().text();
        return acctest::DecodeMsg(h.msg().text());
    }
    // Ends the batch with a stop signal: status 0 within seconds.
    static void Stop(acctest::BatchProcess& batch) {
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(kFewSecondsMs), 0);
        EXPECT_EQ(batch.Rest(), "");
    }

    acctest::Installation inst_;
};

TEST_F(MergeE2eTest, TheSpoolOfSeveralDaysGoesIntoTheirDatabases) {
    acctest::WriteSpoolFile(inst_, "2024011509", "1_100_0910",
                            {{"20240115091000", "\x93\x63\x92\x86", "ins"},  // Shift_JIS name
                             {"20240115091001", "alice", "upd"}});
    acctest::WriteSpoolFile(inst_, "2024011523", "2_200_5959", {{"20240115235959", "bob", "del"}});
    acctest::WriteSpoolFile(inst_, "2024011600", "3_300_0000", {{"20240116000000", "carol", "ins"}});
    acctest::WriteFile(inst_.spoolRoot + "/abc/ignored", "not an hour directory");

    acctest::BatchProcess batch({tmp_.path(), "10"});
    ASSERT_TRUE(acctest::WaitUntil([&] { return !FileExists(inst_.spoolRoot + "/2024011600"); }));
    ASSERT_TRUE(acctest::WaitBatchRunning());
    Stop(batch);

    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{
                  {"20240115091000", "\xe7\x94\xb0\xe4\xb8\xad", "ins"},  // stored as UTF-8
                  {"20240115091001", "alice", "upd"},
                  {"20240115235959", "bob", "del"}}));
    EXPECT_EQ(Rows("acclogging_20240116.db"),
              (std::vector<std::vector<std::string>>{{"20240116000000", "carol", "ins"}}));
    EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot), (std::set<std::string>{"abc", "status"}));
    for (const char* db : {"acclogging_20240115.db", "acclogging_20240116.db"}) {
        std::string status;
        StatusMsg(db, &status);
        EXPECT_EQ(status, "0") << db;
    }
    EXPECT_EQ(acctest::ReadBat().status, "0");
}

TEST_F(MergeE2eTest, AHeldSpoolFileStaysAndIsMergedByALaterRun) {
    acctest::WriteSpoolFile(inst_, "2024011509", "free", {{"20240115090000", "free", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011609", "held", {{"20240116090000", "held", "ins"}});
    {
        acctest::Holder holder(inst_.spoolRoot + "/2024011609/held", kComExclusive, kComOpenExisting);
        ASSERT_TRUE(holder.held()) << holder.reply();
        acctest::BatchProcess batch({tmp_.path(), "10"});
        // The first day is merged; the batch then waits for the held file
        // (ten attempts a second apart), which a stop signal cuts short.
        ASSERT_TRUE(acctest::WaitUntil([&] { return !FileExists(inst_.spoolRoot + "/2024011509"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = Clock::now();
        Stop(batch);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kFewSecondsMs));
        EXPECT_TRUE(FileExists(inst_.spoolRoot + "/2024011609/held"));
        std::string status;
        const std::vector<std::string> msg = StatusMsg("acclogging_20240116.db", &status);
        EXPECT_EQ(status, "0");
        bool logged = false;
        for (const std::string& l : msg)
            logged = logged || l.find("ret=[-114]errno=[13]path=[2024011609/held]") != std::string::npos;
        EXPECT_TRUE(logged) << ::testing::PrintToString(msg);
        EXPECT_EQ(acctest::RawOne(Db("acclogging_20240116.db"), "SELECT COUNT(*) FROM TT_ACCESSLOG"), "0");
    }
    acctest::BatchProcess batch({tmp_.path(), "10"});
    ASSERT_TRUE(acctest::WaitUntil([&] { return !FileExists(inst_.spoolRoot + "/2024011609"); }));
    Stop(batch);
    EXPECT_EQ(Rows("acclogging_20240116.db"),
              (std::vector<std::vector<std::string>>{{"20240116090000", "held", "ins"}}));
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "free", "ins"}}));
}

// Links in the spool (to rows, a plain file, a directory, nothing), an hour
// directory that is a link, and a name dated years ahead: the batch merges
// the rest, moves the links as links to the quarantine, leaves the other
// names where they are and names them, and nothing outside the installation
// changes.
TEST_F(MergeE2eTest, LinksAndOddNamesNeitherStopTheBatchNorReachOutside) {
    namespace fs = std::filesystem;
    acctest::TempDir outside;
    acctest::WriteFile(
        outside.sub("rows"),
        "object 1\r\naccess_time=20240115093000\r\nlogin_username=outside\r\nend\r\n");
    acctest::WriteFile(outside.sub("plain.txt"), "not a data file\n");
    acctest::WriteFile(
        outside.sub("dir/1_1_0000"),
        "object 1\r\naccess_time=20240115100000\r\nlogin_username=outdir\r\nend\r\n");
    acctest::WriteSpoolFile(inst_, "2024011509", "1_100_0910",
                            {{"20240115091000", "alice", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011609", "2_200_0910", {{"20240116091000", "bob", "ins"}});
    acctest::WriteSpoolFile(inst_, "2099010100", "3_300_0000",
                            {{"20990101000000", "future", "ins"}});
    const std::map<std::string, std::string> links = {{"todata", outside.sub("rows")},
                                                      {"toplain", outside.sub("plain.txt")},
                                                      {"todir", outside.sub("dir")},
                                                      {"dangling", outside.sub("nowhere")}};
    for (const auto& [name, target] : links)
        fs::create_symlink(target, inst_.spoolRoot + "/2024011509/" + name);
    fs::create_directory_symlink(outside.sub("dir"), inst_.spoolRoot + "/2024011510");
    const std::map<std::string, std::string> before = acctest::TreeState(outside.path());

    acctest::BatchProcess batch({tmp_.path(), "10"});
    ASSERT_TRUE(acctest::WaitUntil([&] {
        return !FileExists(inst_.spoolRoot + "/2024011509") &&
               !FileExists(inst_.spoolRoot + "/2024011609");
    }));
    ASSERT_TRUE(acctest::WaitBatchRunning());
    Stop(batch);

    // Every row stored once, or its file still in the spool.
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115091000", "alice", "ins"}}));
    EXPECT_EQ(Rows("acclogging_20240116.db"),
              (std::vector<std::vector<std::string>>{{"20240116091000", "bob", "ins"}}));
    EXPECT_FALSE(FileExists(Db("acclogging_20990101.db")));
    EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot),
              (std::set<std::string>{"2024011510", "2099010100", "quarantine", "status"}));
    EXPECT_TRUE(FileExists(inst_.spoolRoot + "/2099010100/3_300_0000"));
    EXPECT_TRUE(fs::is_symlink(inst_.spoolRoot + "/2024011510"));
    for (const auto& [name, target] : links) {
        const std::string moved = inst_.spoolRoot + "/quarantine/2024011509/" + name;
        ASSERT_TRUE(fs::is_symlink(moved)) << name;
        EXPECT_EQ(fs::read_symlink(moved).string(), target);
    }
    EXPECT_EQ(acctest::TreeState(outside.path()), before);

    std::string status;
    const std::vector<std::string> msg = StatusMsg("acclogging_20240115.db", &status);
    EXPECT_EQ(status, "0");
    auto has = [&](const std::string& part) {
        for (const std::string& l : msg)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(
        has("quarantined path=[2024011509/todir] to=[quarantine/2024011509/todir] why=[a symbolic "
            "link]"))
        << ::testing::PrintToString(msg);
    EXPECT_TRUE(
        has("left in the spool root, not hour directories: [2024011510] (a symbolic link), "
            "[2099010100] (a date after tomorrow)"))
        << ::testing::PrintToString(msg);
    EXPECT_EQ(acctest::ReadBat().status, "0");
}

// A period database's status record that is damaged in one of the ways a
// disk, a killed writer or a hand edit leaves it: the batch moves it aside,
// names it, merges the day with a fresh record and runs on; every row of the
// spool is stored exactly once.
TEST(MergeDamagedRecordE2eTest, ADamagedStatusRecordIsMovedAsideAndItsDayMerged) {
    const struct {
        const char* what;
        std::string content;
        const char* why;
    } cases[] = {
        {"garbage", std::string("\x00\x01\xff\xfe garbage\r\n\x81", 15), "no object"},
        {"no object 1", "object 2\r\nstatus=0\r\nend\r\n", "no object 1"},
        {"cut short", "object 1\r\nstatus=0\r\npid=0\r\nmsg=61", "cut short"},
        {"status not a number", "object 1\r\nstatus=\x93\xfa\r\nend\r\n", "field status"},
    };
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        acctest::TempDir dir;
        const acctest::Installation inst = acctest::LayOutInstallation(dir.sub("base"), "d", "999");
        comPathSetBase(inst.base.c_str());
        {
            // Spool files of yesterday, every row logged in the ledger.
            acctest::HelperProcess writer(
                "acclogfill", {"past", inst.base, dir.sub("ledger"), "1", std::to_string(++seed),
                               "6", "4", "1", "0"});
            ASSERT_EQ(writer.Line().rfind("done ", 0), 0u);
        }
        acctest::Ledger ledger;
        ASSERT_TRUE(acctest::ReadLedger(dir.sub("ledger"), &ledger));
        ASSERT_GT(ledger.rows.size(), 0u);
        std::string today, yesterday;
        comDateToday(today);
        comDateAddDays(today.c_str(), -1, yesterday);
        const std::string record = "status_acclogging_" + yesterday + ".db";
        acctest::WriteFile(inst.statusDir + "/" + record, c.content);
        // The batch's own record damaged the same way does not keep it from starting.
        acctest::WriteFile(inst.statusDir + "/bat", c.content);

        const std::string log = acctest::SetTraceLog(inst, dir.path());
        const acctest::DrainResult drain = acctest::DrainAndStop(inst, 60000);
        ASSERT_TRUE(drain.drained && !drain.endedEarly && drain.status == 0)
            << "status " << drain.status << ": " << ::testing::PrintToString(drain.batMsg);

        std::set<std::string> lines;
        acctest::GatherStatusMessages(inst, &lines);
        acctest::GatherLogLines(log, &lines);
        const acctest::CheckResult r = acctest::CheckInstallation(inst, ledger, {}, lines);
        EXPECT_TRUE(r.ok()) << r.Figures();
        for (const std::string& p : r.problems) ADD_FAILURE() << p;
        EXPECT_EQ(r.stored, static_cast<int64_t>(ledger.rows.size()));
        EXPECT_EQ(r.statusMovedAside, 2);

        // Moved whole, under a name that says so; the move named in the new
        // record and in the log file, with both paths and why.
        const std::set<std::string> aside = acctest::EntriesOf(inst.statusDir + "/damaged");
        ASSERT_EQ(aside.size(), 2u);
        EXPECT_EQ(aside.begin()->rfind("bat." + today.substr(0, 4), 0), 0u) << *aside.begin();
        const std::string moved = *aside.rbegin();
        EXPECT_EQ(moved.rfind(record + "." + today.substr(0, 4), 0), 0u) << moved;
        EXPECT_EQ(acctest::ReadFile(inst.statusDir + "/damaged/" + moved), c.content);
        const std::string named = "damaged record moved path=[accesslog/acclogging/status/" +
                                  record + "] to=[accesslog/acclogging/status/damaged/" + moved +
                                  "] why=[";
        bool inRecord = false;
        CXioAccLogging rec(("acclogging_" + yesterday + ".db").c_str());
        ASSERT_EQ(rec.load(1), 0);
        EXPECT_STREQ(rec.status().text(), "0");
        for (const std::string& l : acctest::DecodeMsg(rec.msg().text()))
            inRecord = inRecord ||
                       (l.find(named) != std::string::npos && l.find(c.why) != std::string::npos);
        EXPECT_TRUE(inRecord);
        bool inLog = false;
        for (const std::string& l : lines)
            inLog = inLog || l.find("damaged record path=[accesslog/acclogging/status/" + record) !=
                                 std::string::npos;
        EXPECT_TRUE(inLog);
    }
}

// A fifo and a unix socket among a day's spool files: the batch never
// opens them (an open of a fifo may wait for a writer) nor takes them for
// files held by their writers; it moves them to the quarantine and merges
// every row of the rest exactly once, as the writer's ledger has them.
TEST_F(MergeE2eTest, AFifoAndASocketAreQuarantinedUnopenedAndEveryRowIsStoredOnce) {
    namespace fs = std::filesystem;
    acctest::TempDir dir;
    {
        acctest::HelperProcess writer(
            "acclogfill", {"past", inst_.base, dir.sub("ledger"), "1", "7", "12", "5", "1,2", "0"});
        ASSERT_EQ(0u, writer.Line().rfind("done ", 0));
    }
    acctest::Ledger ledger;
    ASSERT_TRUE(acctest::ReadLedger(dir.sub("ledger"), &ledger));
    const std::vector<std::string> waiting = acctest::SpoolWaiting(inst_);
    ASSERT_FALSE(waiting.empty());
    const std::string hour = waiting.front().substr(0, waiting.front().find('/'));
    ASSERT_EQ(::mkfifo((inst_.spoolRoot + "/" + hour + "/fifo").c_str(), 0666), 0);
    ASSERT_TRUE(acctest::MakeSocketFile(inst_.spoolRoot + "/" + hour + "/sock"));
    const std::string log = acctest::SetTraceLog(inst_, dir.path());
    fs::create_directories(inst_.statusDir);
    acctest::MessageWatch messages(inst_);

    const acctest::DrainResult drain = acctest::DrainAndStop(inst_, 60000);
    ASSERT_TRUE(drain.drained && drain.status == 0) << "status " << drain.status;
    std::set<std::string> lines = messages.Lines();
    acctest::GatherLogLines(log, &lines);
    const acctest::CheckResult r =
        acctest::CheckInstallation(inst_, ledger, acctest::CheckOptions(), lines);
    EXPECT_TRUE(r.ok()) << r.Figures();
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
    EXPECT_GT(r.stored, 0);

    EXPECT_TRUE(fs::is_fifo(inst_.spoolRoot + "/quarantine/" + hour + "/fifo"));
    EXPECT_TRUE(fs::is_socket(inst_.spoolRoot + "/quarantine/" + hour + "/sock"));
    for (const char* name : {"fifo", "sock"}) {
        const std::string path = "path=[" + hour + "/" + name + "]";
        bool quarantined = false;
        for (const std::string& l : lines) {
            if (l.find(path) == std::string::npos) continue;
            quarantined |= l.find("quarantined " + path) != std::string::npos &&
                           l.find("why=[not a regular file]") != std::string::npos;
            // Named only as it moves: never taken for a held file, never a
            // failed open.
            EXPECT_NE(l.find("quarantine"), std::string::npos) << l;
            EXPECT_EQ(l.find("ret=[-114]"), std::string::npos) << l;
        }
        EXPECT_TRUE(quarantined) << name << ": " << ::testing::PrintToString(lines);
    }
}

}  // namespace
