// The expiry pass of the batch in-process, on real installations with period
// databases made from the shipped table definition: the cut-off with its
// month ends, which databases go as files and which lose rows, compaction
// and its mark, status records, what another program holding a file does,
// and the clean-ups. "Today" comes from the failing env's clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "batch/batacclogging.h"
#include "log/batstatus.h"
#include "log/xioacclogging.h"
#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"
#include "support/batfixture.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/sqltest.h"
#include "support/store_fixture.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace {

using acctest::AccRow;
using acctest::FaultEnv;
using acctest::FaultOp;
using acctest::Lit;
using acctest::LinesMatch;
using acctest::StampTime;

// The batch for one cycle: the merge, the expiry, then it stops. work runs
// between the two.
class OneCycleBatch : public CXBatAccLogging {
  public:
    // The hook runs once per cycle, after the merge and after the stop request is written. A test
    // can remove the request here to get one more cycle.
    std::function<void()> work;
    int DoWork() override {
        // The base work goes first so that this cycle's merge takes place. The stop request
        // written afterwards makes Run() end after this cycle.
        const int r = CXBatAccLogging::DoWork();
        acctest::WriteStopRequest();
        if (work) work();
        return r;
    }
};

// load holds the result of load(1), 0 when the record was read. The other fields are read even
// when load fails.
struct StatusRecord {
    int load = 0;
    std::string status, deldate, adddate;
    std::vector<std::string> msg;
};

class ExpiryTest : public acctest::BaseDirTest {
  protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        env_.SetFakeSleep(true);
    }
    // keep is the retention text and rotate is passed on unchanged. The tests pair "d" with daily
    // names, "w" with weekly ones and "" with the single database.
    void Install(const char* keep, const char* rotate = "m") {
        inst_ = acctest::LayOutInstallation(tmp_.path(), rotate, keep);
    }
    // One cycle on the day today (YYYYMMDD); the batch's result.
    int Pass(const std::string& today, std::function<void()> work = nullptr) {
        // The clock is set to noon of the given day. The cut-off is a whole day, so only the date
        // matters.
        env_.SetNow(StampTime(today + "120000"));
        OneCycleBatch batch;
        batch.work = std::move(work);
        std::string base = tmp_.path();
        char prog[] = "acclog-batch", interval[] = "-1";
        // The arguments are the program name, the base directory and an interval of "-1", and
        // Run() is told there are 3.
        char* argv[] = {prog, base.data(), interval, nullptr};
        return batch.Run(3, argv);
    }
    std::string Db(const std::string& name) const { return inst_.logDir + "/" + name; }
    bool Exists(const std::string& name) const { return acctest::FileExists(Db(name)); }
    std::vector<std::string> Times(const std::string& name) const {
        std::vector<std::string> out;
        for (auto& r :
             acctest::RawRows(Db(name), "SELECT access_time FROM TT_ACCESSLOG ORDER BY 1"))
            out.push_back(r[0]);
        return out;
    }
    // freelist_count is the number of unused pages inside the file. The tests treat "0" as a sign
    // that a compaction ran.
    std::string FreePages(const std::string& name) const {
        return acctest::RawOne(Db(name), "PRAGMA freelist_count");
    }
    StatusRecord Status(const std::string& db) const {
        CXioAccLogging r(db.c_str());
        StatusRecord s;
        s.load = r.load(1);
        s.status = r.status().text();
        s.deldate = r.deldate().text();
        s.adddate = r.adddate().text();
        // The msg field is decoded into its separate lines.
        s.msg = acctest::DecodeMsg(r.msg().text());
        return s;
    }
    std::string StatusPath(const std::string& db) const {
        return inst_.statusDir + "/status_" + db;
    }
    // Rows whose user names are long, so that deleting them leaves free
    // pages that only a compaction gives back.
    static std::vector<AccRow> BigRows(const std::vector<std::string>& times) {
        // Names of 3000 bytes spread the rows over many pages, so deleting them leaves free pages
        // behind.
        std::vector<AccRow> rows;
        for (const std::string& t : times) rows.push_back({t, std::string(3000, 'u'), "upd"});
        return rows;
    }
    // Each stamp is 10:30:00 on one of n days in a row. For example, Days("20230315", 17) runs
    // from the 15th to the 31st of March.
    static std::vector<std::string> Days(const std::string& from, int n) {
        std::vector<std::string> out;
        std::tm tm = {};
        time_t t = StampTime(from + "000000");
        for (int i = 0; i < n; ++i, t += 86400) {
            gmtime_r(&t, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, "%Y%m%d103000", &tm);
            out.push_back(buf);
        }
        return out;
    }

    // The zone is declared first so that StampTime and gmtime_r agree while env_ and use_ are
    // built.
    acctest::ScopedTZ tz_{"UTC"};
    FaultEnv env_;
    // use_ comes after env_, so it uninstalls the env before env_ is destroyed.
    acctest::ScopedEnv use_{&env_};
    acctest::Installation inst_;
};

// ---------------------------------------------------------------------------
// The cut-off

struct CutCase {
    const char* today;
    const char* keep;
    const char* cut;   // the first day kept
    const char* last;  // the day before it
};

class CutOffTest : public ExpiryTest, public ::testing::WithParamInterface<CutCase> {};

// A daily database dated the day before the cut-off is removed as a file. The one dated on the
// cut-off stays whole, and the single database keeps only its row on the cut-off day.
TEST_P(CutOffTest, RowsAndDailyDatabasesBeforeTheCutOffGo) {
    const CutCase& c = GetParam();
    Install(c.keep, "d");
    const std::string before = std::string("acclogging_") + c.last + ".db";
    const std::string at = std::string("acclogging_") + c.cut + ".db";
    acctest::MakePeriodDb(inst_, before, {{std::string(c.last) + "235959", "a", "upd"}});
    acctest::MakePeriodDb(inst_, at, {{std::string(c.cut) + "000000", "a", "upd"}});
    acctest::MakePeriodDb(inst_, kPeriodDbSingle,
                          {{std::string(c.last) + "000000", "a", "upd"},
                           {std::string(c.last) + "235959", "a", "upd"},
                           {std::string(c.cut) + "000000", "a", "upd"}});
    ASSERT_EQ(0, Pass(c.today));
    EXPECT_FALSE(Exists(before));
    EXPECT_TRUE(Exists(at));
    EXPECT_EQ(std::vector<std::string>{std::string(c.cut) + "000000"}, Times(kPeriodDbSingle));
    EXPECT_EQ(std::vector<std::string>{std::string(c.cut) + "000000"}, Times(at));
}

// The cut-off is today minus keep months, clamped to the month's end: 20240331 minus one month
// gives 20240229 in a leap year, and 20230331 gives 20230228. Borrowing across January carries the
// year back, so 20240115 minus 3 months gives 20231015.
INSTANTIATE_TEST_SUITE_P(
    MonthEnds, CutOffTest,
    ::testing::Values(CutCase{"20240315", "12", "20230315", "20230314"},
                      CutCase{"20240331", "1", "20240229", "20240228"},  // leap February
                      CutCase{"20230331", "1", "20230228", "20230227"},
                      CutCase{"20240115", "3", "20231015", "20231014"},  // the year carried
                      CutCase{"20240301", "1", "20240201", "20240131"},
                      CutCase{"20240101", "1", "20231201", "20231130"}));

// ---------------------------------------------------------------------------
// Databases of every kind

TEST_F(ExpiryTest, WholePeriodsGoAsFilesTheSpanningOneLosesItsOldRowsAndIsCompacted) {
    // Monthly rotation with keep 12 on 20240315 puts the cut-off at 20230315. February and the
    // daily 0314 database end before it and go as files. The March monthly database spans it and
    // loses rows. The weekly database that starts on the cut-off and the daily 0315 database stay
    // whole.
    Install("12");
    acctest::MakePeriodDb(inst_, "acclogging_20230201_20230228.db",
                          {{"20230228235959", "a", "upd"}});
    acctest::MakePeriodDb(inst_, "acclogging_20230301_20230331.db", BigRows(Days("20230301", 31)));
    acctest::MakePeriodDb(inst_, "acclogging_20230315_20230321.db",
                          {{"20230315000000", "a", "upd"}});
    acctest::MakePeriodDb(inst_, "acclogging_20230314.db", {{"20230314120000", "a", "upd"}});
    acctest::MakePeriodDb(inst_, "acclogging_20230315.db", {{"20230315120000", "a", "upd"}});
    // A status record of the old database with what other programs wrote.
    acctest::WriteStatusFile(inst_, "status_acclogging_20230201_20230228.db",
                             {"status=-5", "pid=0", "msg=", "deldate=", "adddate=20230228120000"});

    ASSERT_EQ(0, Pass("20240315"));

    EXPECT_FALSE(Exists("acclogging_20230201_20230228.db"));
    EXPECT_FALSE(Exists("acclogging_20230314.db"));
    EXPECT_TRUE(Exists("acclogging_20230315.db"));
    EXPECT_EQ(std::vector<std::string>{"20230315000000"}, Times("acclogging_20230315_20230321.db"));
    // The database held March 1 to 31. The 17 days from the 15th on stay and the first 14 are
    // deleted.
    EXPECT_EQ(Days("20230315", 17), Times("acclogging_20230301_20230331.db"));
    EXPECT_EQ("0", FreePages("acclogging_20230301_20230331.db")) << "compacted";
    const StatusRecord spanning = Status("acclogging_20230301_20230331.db");
    EXPECT_EQ("", spanning.deldate) << "the mark goes with the compaction";

    // The record of a deleted database stays, saying 0, with what it held.
    const StatusRecord gone = Status("acclogging_20230201_20230228.db");
    // The removed database's record is read back: status is reset to 0, and the adddate that other
    // programs wrote is kept.
    ASSERT_EQ(0, gone.load);
    EXPECT_EQ("0", gone.status);
    EXPECT_EQ("20230228120000", gone.adddate);
    EXPECT_EQ(0, Status("acclogging_20230314.db").load);
    EXPECT_EQ("0", Status("acclogging_20230314.db").status);
    // Untouched databases get no record.
    EXPECT_FALSE(acctest::FileExists(StatusPath("acclogging_20230315.db")));

    // Until the stale status clean-up takes it, 3 days after its last access.
    const std::string record = StatusPath("acclogging_20230201_20230228.db");
    // The last access is 20240316 08:00. The pass at noon on the 18th keeps the record and the
    // pass on the 19th removes it.
    acctest::SetAccessTime(record, StampTime("20240316080000"));
    ASSERT_EQ(0, Pass("20240318"));
    EXPECT_TRUE(acctest::FileExists(record));
    ASSERT_EQ(0, Pass("20240319"));
    EXPECT_FALSE(acctest::FileExists(record));
    EXPECT_TRUE(acctest::FileExists(StatusPath("acclogging_20230301_20230331.db")))
        << "its database is still there";
}

// The rows are dated 20240301 to 20240320 and the cut-off is 20230315, so no row is old enough.
// The free pages from the manual DELETE stay, and the file is byte for byte unchanged.
TEST_F(ExpiryTest, ADeletionThatDeletesNothingIsCommittedNotCompacted) {
    Install("12", "");
    // Free pages from before, which a compaction would give back.
    acctest::MakePeriodDb(inst_, kPeriodDbSingle, BigRows(Days("20240301", 20)));
    ASSERT_EQ(0, acctest::RawExec(Db(kPeriodDbSingle),
                                  "DELETE FROM TT_ACCESSLOG WHERE access_time < '20240310'"));
    const std::string bytes = acctest::ReadFile(Db(kPeriodDbSingle));
    ASSERT_NE("0", FreePages(kPeriodDbSingle));

    ASSERT_EQ(0, Pass("20240315"));
    EXPECT_EQ(bytes, acctest::ReadFile(Db(kPeriodDbSingle))) << "not written, not compacted";
    const StatusRecord s = Status(kPeriodDbSingle);
    EXPECT_EQ("", s.deldate);
}

TEST_F(ExpiryTest, AMarkedDatabaseIsCompactedEvenWhenNothingIsLeftToDelete) {
    Install("12", "");
    acctest::MakePeriodDb(inst_, kPeriodDbSingle, BigRows(Days("20240301", 20)));
    ASSERT_EQ(0, acctest::RawExec(Db(kPeriodDbSingle),
                                  "DELETE FROM TT_ACCESSLOG WHERE access_time < '20240310'"));
    ASSERT_NE("0", FreePages(kPeriodDbSingle));
    // The deldate mark left by an earlier pass forces the compaction even though this pass deletes
    // nothing. Afterwards the mark is cleared.
    acctest::WriteStatusFile(inst_, "status_acclogging.db",
                             {"status=0", "pid=0", "msg=", "deldate=20240301", "adddate="});

    ASSERT_EQ(0, Pass("20240315"));
    EXPECT_EQ("0", FreePages(kPeriodDbSingle));
    EXPECT_EQ(Days("20240310", 11), Times(kPeriodDbSingle));
    const StatusRecord s = Status(kPeriodDbSingle);
    EXPECT_EQ("", s.deldate);
    EXPECT_EQ("0", s.status);
}

// Sees the statements of the batch: at the commit of the row deletion the
// status record must already carry the mark on disk.
class CommitSpy : public CXAccLogWriter {
  public:
    // Every SQL statement of the database-access kind goes to the callback. File operations are
    // accepted and ignored.
    explicit CommitSpy(std::function<void(const char*)> fn) : fn_(std::move(fn)) {}
    bool isOn() const override { return true; }
    bool IsKindEnabled(int kind) override { return kind == kAccLogKindDbAccess; }
    int RecordSql(const char* statement, int, int, const char*) override {
        fn_(statement);
        return 0;
    }
    int RecordFileOp(const char*, const char*, const char*, int, int) override { return 0; }
    int Flush() override { return 0; }

  private:
    std::function<void(const char*)> fn_;
};

// Keep 1 on 20240315 puts the cut-off at 20240215. Of the 29 February days, the 15 from the 15th
// to the 29th remain.
TEST_F(ExpiryTest, TheMarkIsOnDiskBeforeTheDeletionCommitsAndGoesAfterTheCompaction) {
    Install("1", "");
    acctest::MakePeriodDb(inst_, kPeriodDbSingle, BigRows(Days("20240201", 29)));
    std::vector<std::string> seen;
    const std::string record = StatusPath(kPeriodDbSingle);
    ASSERT_EQ(0, Pass("20240315", [&] {
                  comAccLogAttach(std::make_unique<CommitSpy>([&](const char* sql) {
                      const std::string file = acctest::ReadFile(record);
                      // The record is read from disk at the moment the statement is reported, so
                      // "marked" shows the order of the mark relative to the commit and the
                      // VACUUM.
                      const bool marked = file.find("deldate=20240315") != std::string::npos;
                      // The first six characters are enough to tell DELETE, commit and VACUUM
                      // apart.
                      seen.push_back(std::string(sql).substr(0, 6) + (marked ? " marked" : ""));
                  }));
              }));
    // Deleted in the open transaction, marked, committed, compacted.
    EXPECT_EQ((std::vector<std::string>{"DELETE", "commit marked", "VACUUM marked"}), seen);
    EXPECT_EQ(Days("20240215", 15), Times(kPeriodDbSingle));
    EXPECT_EQ("0", FreePages(kPeriodDbSingle));
    EXPECT_EQ("", Status(kPeriodDbSingle).deldate);
    const std::string file = acctest::ReadFile(record);
    // "object " appears once, which shows that the mark and its clearing rewrote the single record
    // instead of adding more.
    EXPECT_EQ(file.find("object "), file.rfind("object ")) << "one record, written over:\n" << file;
}

// A large deletion goes in steps within one transaction. A stop between two
// steps commits what is deleted, with the mark, and leaves the compaction;
// the next pass removes exactly the old rows left and compacts. The rows
// counted add up to the old rows.
TEST_F(ExpiryTest, AStopBetweenTheStepsOfALargeDeletionCommitsThemMarkedAndTheNextPassFinishes) {
    Install("1", "");
    const std::vector<std::string> kept = Days("20240301", 20);
    acctest::MakePeriodDb(inst_, kPeriodDbSingle, BigRows(kept));
    // The first pass deletes 10000 rows, so steps are 10000 rows each. 25000 old rows make steps
    // of 10000, 10000 and 5000.
    constexpr int kOld = 25000;  // two and a half steps
    // The recursive CTE counts n from 1 to kOld and inserts one row per n, dated 20240214 with n
    // as a six-digit time. Every row is therefore older than the cut-off of 20240215.
    const std::string fill =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<" +
        std::to_string(kOld) +
        ") INSERT INTO TT_ACCESSLOG (access_time,login_username) "
        "SELECT '20240214' || printf('%06d', n), 'old' FROM c";
    ASSERT_EQ(0, acctest::RawExec(Db(kPeriodDbSingle), fill));
    const std::string old = "SELECT count(*) FROM TT_ACCESSLOG WHERE access_time < '20240215'";
    const std::string record = StatusPath(kPeriodDbSingle);

    // The flag asks for an interrupt on the first statement seen. comSleepReset() clears it
    // afterwards so that the next pass runs to the end, and the pass returns the rows it counted
    // as expired.
    auto pass = [&](bool stop, std::vector<std::string>& seen) {
        env_.SetNow(StampTime("20240315120000"));
        OneCycleBatch batch;
        batch.work = [&] {
            comAccLogAttach(std::make_unique<CommitSpy>([&](const char* sql) {
                const bool marked =
                    acctest::ReadFile(record).find("deldate=20240315") != std::string::npos;
                seen.push_back(std::string(sql).substr(0, 6) + (marked ? " marked" : ""));
                if (stop) comSleepInterrupt();  // after the first step
            }));
        };
        std::string base = tmp_.path();
        char prog[] = "acclog-batch", interval[] = "-1";
        char* argv[] = {prog, base.data(), interval, nullptr};
        EXPECT_EQ(0, batch.Run(3, argv));
        comSleepReset();
        return batch.counters().rowsExpired;
    };

    std::vector<std::string> seen;
    EXPECT_EQ(10000, pass(true, seen));
    EXPECT_EQ((std::vector<std::string>{"DELETE", "commit marked"}), seen);
    // 25000 - 10000 = 15000 old rows are left, and they were committed by the marked commit.
    EXPECT_EQ(std::to_string(kOld - 10000), acctest::RawOne(Db(kPeriodDbSingle), old));
    // The mark stays because the compaction that would clear it was left out.
    EXPECT_EQ("20240315", Status(kPeriodDbSingle).deldate) << "the compaction waits";
    EXPECT_NE("0", FreePages(kPeriodDbSingle));
    EXPECT_EQ("ok", acctest::RawOne(Db(kPeriodDbSingle), "PRAGMA integrity_check"));

    seen.clear();
    // The 15000 rows go in one step of 10000 and one of 5000. Both DELETEs are already marked
    // because the mark stayed on disk from the first pass.
    EXPECT_EQ(kOld - 10000, pass(false, seen));
    EXPECT_EQ((std::vector<std::string>{"DELETE marked", "DELETE marked", "commit marked",
                                        "VACUUM marked"}),
              seen);
    EXPECT_EQ(kept, Times(kPeriodDbSingle));
    EXPECT_EQ("0", FreePages(kPeriodDbSingle));
    EXPECT_EQ("", Status(kPeriodDbSingle).deldate);
}

// A database removed as a file takes SQLite's files beside it along (a
// journal left by a writer that was killed, -wal, -shm): a database made
// again for the period is a clean copy of the template holding exactly the
// rows merged into it.
TEST_F(ExpiryTest, AnExpiredDatabaseTakesItsStaleJournalAlong) {
    Install("12", "d");
    const std::string name = "acclogging_20230314.db";
    acctest::MakePeriodDb(inst_, name, {{"20230314120000", "old", "upd"}});
    // A journal as a writer killed inside a transaction leaves it: hot, with
    // pages of the old database (no sync: its length tells its pages).
    const std::string db = Db(name);
    std::string journal;
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &h));
        // With an update open in a transaction, SQLite writes the original pages to the rollback
        // journal. Copying the journal at that point captures a journal that is hot.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(h,
                                          "PRAGMA synchronous=OFF; BEGIN; "
                                          "UPDATE TT_ACCESSLOG SET login_username='x';",
                                          nullptr, nullptr, nullptr));
        journal = acctest::ReadFile(db + "-journal");
        (void)sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);  // the copy is what counts
        sqlite3_close(h);
    }
    ASSERT_FALSE(journal.empty());
    // Only the journal needs real content. The -wal and -shm files just have to exist.
    for (const char* side : {"-journal", "-wal", "-shm"})
        acctest::WriteFile(db + side, std::string(side) == "-journal" ? journal : "left");

    // Removing the expired database must also remove each of the three side files.
    ASSERT_EQ(0, Pass("20240315"));
    EXPECT_FALSE(Exists(name));
    for (const char* side : {"-journal", "-wal", "-shm"})
        EXPECT_FALSE(acctest::FileExists(db + side)) << side;

    // Back, as a removal undone by a power cut would leave it: the merge that
    // makes the database again removes it first.
    acctest::WriteFile(db + "-journal", journal);
    // Spool of that day merged later (a clock set back, a longer retention):
    // the database is made again.
    acctest::WriteSpoolFile(inst_, "2023031410", "1_1_1",
                            {{"20230314100000", "new1", "upd"}, {"20230314100500", "new2", "upd"}});
    // On 20230320 the cut-off is 20220320, so the 0314 spool is within retention and the database
    // is made again. A journal left beside it could otherwise be taken by SQLite as hot and
    // applied to the new file.
    ASSERT_EQ(0, Pass("20230320"));
    ASSERT_TRUE(Exists(name));
    EXPECT_EQ("ok", acctest::RawOne(db, "PRAGMA integrity_check"));
    // Only the two merged rows are there; the old row and the journal's pages are not.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"new1"}, {"new2"}}),
              acctest::RawRows(db, "SELECT login_username FROM TT_ACCESSLOG ORDER BY 1"));
    EXPECT_FALSE(acctest::FileExists(db + "-journal"));
}

// ---------------------------------------------------------------------------
// Retention settings

TEST_F(ExpiryTest, NoRetentionTouchesNothingAndRunsNoCleanUp) {
    struct Case {
        const char* keep;
        bool expires;
    };
    // Empty, zero and negative retention all mean no expiry. In those cases the old files, the
    // stale record and the old temporary file all stay, so the clean-ups did not run.
    for (const Case c : {Case{"", false}, Case{"0", false}, Case{"-3", false}, Case{"12", true}}) {
        SCOPED_TRACE(c.keep);
        // Both trees are wiped before each case so that every case starts from a fresh
        // installation.
        std::filesystem::remove_all(tmp_.sub("file"));
        std::filesystem::remove_all(tmp_.sub("data"));
        Install(c.keep);
        acctest::MakePeriodDb(inst_, "acclogging_20200101_20200131.db",
                              {{"20200101000000", "a", "upd"}});
        acctest::MakePeriodDb(inst_, kPeriodDbSingle, {{"20200101000000", "a", "upd"}});
        const std::string stale = StatusPath("acclogging_20190101_20190131.db");
        acctest::WriteStatusFile(inst_, "status_acclogging_20190101_20190131.db", {"status=0"});
        acctest::SetAccessTime(stale, StampTime("20240101000000"));
        const std::string tmpFile = tmp_.sub("data/tmp/old.tmp");
        acctest::WriteFile(tmpFile, "x");
        acctest::SetAccessTime(tmpFile, StampTime("20240101000000"));

        ASSERT_EQ(0, Pass("20240315"));
        EXPECT_EQ(!c.expires, Exists("acclogging_20200101_20200131.db"));
        EXPECT_EQ(c.expires ? 0u : 1u, Times(kPeriodDbSingle).size());
        EXPECT_EQ(!c.expires, acctest::FileExists(stale));
        EXPECT_EQ(!c.expires, acctest::FileExists(tmpFile));
    }
}

// ---------------------------------------------------------------------------
// Other programs

TEST_F(ExpiryTest, ADatabaseRemovedBySomeoneElseCountsAsDeleted) {
    Install("12");
    acctest::MakePeriodDb(inst_, "acclogging_20230101_20230131.db", {{"20230101000000", "a", "x"}});
    const std::string path = Db("acclogging_20230101_20230131.db");
    // The hook removes the database itself just before the batch does, but lets status paths
    // through. The batch's own removal then fails with ENOENT.
    env_.OnCall(FaultOp::kRemoveFile, [&](const std::string& p) {
        if (p.find("acclogging_20230101_20230131.db") != std::string::npos &&
            p.find("status") == std::string::npos)
            std::filesystem::remove(path);
    });
    ASSERT_EQ(0, Pass("20240315"));
    env_.Clear();
    EXPECT_FALSE(acctest::FileExists(path));
    const StatusRecord s = Status("acclogging_20230101_20230131.db");
    ASSERT_EQ(0, s.load);
    EXPECT_EQ("0", s.status);
    ASSERT_FALSE(s.msg.empty());
    // The removal line with errno 2 is kept in the record, while status still says 0.
    EXPECT_NE(std::string::npos, s.msg.back().find("ret[-1]errno[2]path[")) << s.msg.back();
}

// Databases that span the cut-off but refuse the row deletion (no database
// at all; the table gone) are passed over with a line naming the file and
// why; the other databases expire all the same and the batch goes on.
TEST_F(ExpiryTest, ADamagedDatabaseIsPassedOverTheOthersExpire) {
    // Both damaged names span the cut-off. One is 8192 bytes of filler and not an SQLite database;
    // the other has had its table renamed away.
    Install("12");
    // Weekly names around the cut-off 20230315 (12 months before 20240315).
    const std::vector<std::string> damaged = {"acclogging_20230310_20230316.db",
                                              "acclogging_20230311_20230317.db"};
    acctest::WriteFile(Db(damaged[0]), std::string(8192, 'D'));
    acctest::MakePeriodDb(inst_, damaged[1], {{"20230311000000", "a", "x"}});
    ASSERT_EQ(acctest::RawExec(Db(damaged[1]), "ALTER TABLE TT_ACCESSLOG RENAME TO OLD_ACCESSLOG"), 0);
    acctest::MakePeriodDb(inst_, "acclogging_20230101_20230131.db", {{"20230101000000", "a", "x"}});
    acctest::MakePeriodDb(inst_, "acclogging_20230312_20230318.db",
                          {{"20230312000000", "a", "x"}, {"20230315000000", "b", "x"}});
    std::string messages;
    // The damage is still there on the second pass, so the same two failures are counted again and
    // the other results still hold.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // The pass as the operator's command runs it, with its lines.
        CXBatAccLogging batch;
        env_.SetNow(StampTime("20240315120000"));
        // ExpireNow returns 0 although two databases failed, because their failures are kept in
        // their own records and counters.
        EXPECT_EQ(0, batch.ExpireNow(messages));
        EXPECT_EQ(batch.counters().databasesFailed, 2);
        // Each one's record holds its code and the lines that say why.
        const StatusRecord s0 = Status(damaged[0]), s1 = Status(damaged[1]);
        EXPECT_EQ(s0.status, std::to_string(kRcDbStatement));
        EXPECT_EQ(s1.status, std::to_string(kRcDbStatement));
        auto says = [](const StatusRecord& s, const std::string& part) {
            for (const std::string& l : s.msg)
                if (l.find(part) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(says(s0, Db(damaged[0]) + "] is damaged: not an SQLite database"))
            << ::testing::PrintToString(s0.msg);
        EXPECT_TRUE(says(s1, Db(damaged[1]) + "] is damaged: no table TT_ACCESSLOG"))
            << ::testing::PrintToString(s1.msg);
        EXPECT_FALSE(Exists("acclogging_20230101_20230131.db"));
        EXPECT_EQ(Times("acclogging_20230312_20230318.db"),
                  std::vector<std::string>{"20230315000000"});
        EXPECT_TRUE(Exists(damaged[0]));
        EXPECT_TRUE(Exists(damaged[1]));
    }
}

TEST_F(ExpiryTest, AHeldDatabaseFileOrItsRecordIsPassedOverWithLocked) {
    Install("12");
    acctest::MakePeriodDb(inst_, "acclogging_20230101_20230131.db", {{"20230101000000", "a", "x"}});
    acctest::MakePeriodDb(inst_, "acclogging_20230201_20230228.db", {{"20230201000000", "a", "x"}});
    {
        acctest::Holder hold(Db("acclogging_20230101_20230131.db"), kComSharedWrite,
                             kComOpenExisting);
        ASSERT_TRUE(hold.held()) << hold.reply();
        // With this process holding the January file, that database is passed over with kRcLocked
        // while February still goes.
        EXPECT_EQ(0, Pass("20240315"));
    }
    EXPECT_TRUE(Exists("acclogging_20230101_20230131.db"));
    EXPECT_FALSE(Exists("acclogging_20230201_20230228.db")) << "the pass went on";
    EXPECT_EQ(std::to_string(kRcLocked), Status("acclogging_20230101_20230131.db").status);
    {
        // This time a separate process holds the database's status record, and the file again
        // stays.
        acctest::HoldingHelper hold(
            "storehold",
            {"hold", tmp_.path(),
             "accesslog/acclogging/status/status_acclogging_20230101_20230131.db", "sharedwrite"});
        ASSERT_TRUE(hold.held()) << hold.reply();
        EXPECT_EQ(0, Pass("20240315"));
    }
    EXPECT_TRUE(Exists("acclogging_20230101_20230131.db"));
    // Let go: it goes.
    EXPECT_EQ(0, Pass("20240315"));
    EXPECT_FALSE(Exists("acclogging_20230101_20230131.db"));
}

// While a helper process holds the record of the spanning database, its rows are left alone and
// the January file still goes. Once released, the next pass deletes the 20230301 row.
TEST_F(ExpiryTest, RowDeletionSkipsADatabaseWhoseRecordIsHeld) {
    Install("12");
    acctest::MakePeriodDb(inst_, "acclogging_20230301_20230331.db",
                          {{"20230301000000", "a", "x"}, {"20230320000000", "a", "x"}});
    acctest::MakePeriodDb(inst_, "acclogging_20230101_20230131.db", {{"20230101000000", "a", "x"}});
    {
        acctest::HoldingHelper hold(
            "storehold",
            {"hold", tmp_.path(),
             "accesslog/acclogging/status/status_acclogging_20230301_20230331.db", "sharedwrite"});
        ASSERT_TRUE(hold.held()) << hold.reply();
        EXPECT_EQ(0, Pass("20240315"));
        EXPECT_EQ(2u, Times("acclogging_20230301_20230331.db").size());
        EXPECT_FALSE(Exists("acclogging_20230101_20230131.db")) << "the pass went on";
    }
    EXPECT_EQ(0, Pass("20240315"));
    EXPECT_EQ(std::vector<std::string>{"20230320000000"}, Times("acclogging_20230301_20230331.db"));
}

// A damaged status record of a database the expiry works on is moved aside
// and written afresh: the deletion of the file and of old rows go on.
TEST_F(ExpiryTest, ADamagedStatusRecordIsMovedAsideAndTheWorkGoesOn) {
    Install("12");
    const std::string gone = "acclogging_20230101_20230131.db";
    const std::string spans = "acclogging_20230301_20230331.db";
    acctest::MakePeriodDb(inst_, gone, {{"20230101000000", "a", "x"}});
    acctest::MakePeriodDb(inst_, spans,
                          {{"20230301000000", "a", "x"}, {"20230320000000", "a", "x"}});
    // gone's record has a different object number and spans's record has a four-digit deldate.
    // Both are treated as damaged.
    acctest::WriteFile(StatusPath(gone), "object 2\r\nstatus=0\r\nend\r\n");
    acctest::WriteFile(StatusPath(spans), "object 1\r\nstatus=0\r\ndeldate=2023\r\nend\r\n");
    EXPECT_EQ(0, Pass("20240315"));
    EXPECT_FALSE(Exists(gone));
    EXPECT_EQ(std::vector<std::string>{"20230320000000"}, Times(spans));
    for (const std::string& db : {gone, spans}) {
        SCOPED_TRACE(db);
        const StatusRecord s = Status(db);
        EXPECT_EQ(0, s.load);
        // Each damaged record is moved to damaged/ under its name, with the stamp of the pass as
        // suffix.
        EXPECT_EQ(1u, acctest::EntriesOf(inst_.statusDir + "/damaged")
                          .count("status_" + db + ".20240315120000"));
    }
    EXPECT_EQ("0", Status(gone).status);
}

TEST_F(ExpiryTest, AFailedMergeOrAStopSignalSkipsTheExpiry) {
    Install("12");
    acctest::MakePeriodDb(inst_, "acclogging_20230101_20230131.db", {{"20230101000000", "a", "x"}});
    CXBatAccLogging batch;
    // AfterWork, given a failed merge result, hands it back unchanged and leaves the expiry
    // undone.
    EXPECT_EQ(kRcListSpool, batch.AfterWork(kRcListSpool));
    EXPECT_TRUE(Exists("acclogging_20230101_20230131.db"));
    // An interrupted sleep during the cycle counts as a stop signal, so the expiry is skipped.
    // comSleepReset() clears it for the tests that follow.
    ASSERT_EQ(0, Pass("20240315", [] { comSleepInterrupt(); }));
    comSleepReset();
    EXPECT_TRUE(Exists("acclogging_20230101_20230131.db"));
}

// ---------------------------------------------------------------------------
// What the pass says: log lines, status records, the result that ends it

// The deletions of period database files among the data-file operations
// the batch reported (status records left out).
std::vector<acctest::FileOp> DbDeletions(const std::vector<acctest::FileOp>& ops) {
    std::vector<acctest::FileOp> out;
    for (const acctest::FileOp& op : ops)
        if (op.op == "del" && op.path.find("/status/") == std::string::npos) out.push_back(op);
    return out;
}

class ExpiryReportTest : public ExpiryTest {
  protected:
    // Besides a fresh installation, this plants a stale status record and a temporary file last
    // accessed on 20240101. A complete pass removes both.
    void Fresh(const char* keep = "12", const char* rotate = "m") {
        std::filesystem::remove_all(tmp_.sub("file"));
        std::filesystem::remove_all(tmp_.sub("data"));
        Install(keep, rotate);
        // What the clean-ups would take after a complete pass.
        acctest::WriteStatusFile(inst_, "status_acclogging_20190101_20190131.db", {"status=0"});
        acctest::SetAccessTime(stale(), StampTime("20240101000000"));
        acctest::WriteFile(tmpFile(), "x");
        acctest::SetAccessTime(tmpFile(), StampTime("20240101000000"));
    }
    std::string stale() const { return StatusPath("acclogging_20190101_20190131.db"); }
    std::string tmpFile() const { return tmp_.sub("data/tmp/old.tmp"); }
    bool CleanedUp() const {
        return !acctest::FileExists(stale()) && !acctest::FileExists(tmpFile());
    }
    // This is not the negation of CleanedUp(): if only one of the two files were removed, both
    // checks would fail.
    bool NotCleanedUp() const {
        return acctest::FileExists(stale()) && acctest::FileExists(tmpFile());
    }
    // These patterns match the prefix of a log line, a source tag and a number in brackets, and
    // are joined with Lit() text.
    static constexpr char kBat[] = R"(\[CXBatAccLogging\]\[[0-9]+\])";
    static constexpr char kXio[] = R"(\[xioacclogging\]\[[0-9]+\])";
};

// loggingsave is the number at the start of its text as written; a text that
// switches the expiry off is told once in the messages of the run, however
// many cycles found it.
TEST_F(ExpiryReportTest, LoggingsaveIsTheNumberAtTheStartOfItsTextAndOffIsTold) {
    // "0" and none keep the rows for ever on purpose: not told.
    const struct {
        const char* keep;
        bool expires;
        bool told;
    } cases[] = {{"12", true, false},         {" 12", true, false},
                 {"12abc", true, false},      {"+12", true, false},
                 {"abc", false, true},        {"-3", false, true},
                 {" 0", false, true},         {"2147483648", false, true},
                 {"99999999999", false, true}, {"0", false, false},
                 {"", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        Fresh(c.keep);
        acctest::MakePeriodDb(inst_, "acclogging_20200101_20200131.db",
                              {{"20200101000000", "a", "upd"}});
        int cycles = 0;
        // Two cycles: the stop request goes in after the second merge.
        ASSERT_EQ(0, Pass("20240315", [&] {
                      // Removing the stop request after the first cycle gives a second one, so the
                      // message is shown to be told once across two cycles.
                      if (++cycles == 1) (void)CXBatStatus::removeStopRequest();
                  }));
        ASSERT_EQ(2, cycles);
        EXPECT_EQ(!c.expires, Exists("acclogging_20200101_20200131.db"));
        const std::string off = std::string("expiry off: loggingsave is '") + c.keep + "'";
        const acctest::BatRecord bat = acctest::ReadBat();
        EXPECT_EQ(c.told ? 1 : 0, std::count(bat.msg.begin(), bat.msg.end(), off))
            << ::testing::PrintToString(bat.msg);
    }
}

// A database file that cannot be removed is left as it is, its record holds
// the code and the lines that name the file and say why, and the pass goes on
// with the others and the clean-ups. The next pass removes it.
TEST_F(ExpiryReportTest, AFileThatCannotBeRemovedIsPassedOverTheOthersGo) {
    const struct {
        ComErr err;
        int errnum;
        int result;
        const char* why;
    } cases[] = {{kComAccessDenied, EACCES, kRcLocked, "permission denied"},
                 {kComAccessDenied, EPERM, kRcLocked, "operation not permitted"},
                 {kComOther, EIO, kRcRemoveDb, "input/output error"}};
    const std::string refused = "acclogging_20230101_20230131.db";
    const std::string other = "acclogging_20230201_20230228.db";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errnum);
        Fresh();
        acctest::MakePeriodDb(inst_, refused, {{"20230101000000", "a", "x"}});
        acctest::MakePeriodDb(inst_, other, {{"20230201000000", "a", "x"}});
        // The path prefix matches only the January database, so the February one is removed
        // normally.
        env_.FailAlways(FaultOp::kRemoveFile, c.err, c.errnum, "file/accesslog/acclogging_202301");
        CXBatAccLogging batch;
        std::string messages;
        env_.SetNow(StampTime("20240315120000"));
        EXPECT_EQ(0, batch.ExpireNow(messages));
        EXPECT_EQ(1, batch.counters().databasesFailed);
        EXPECT_EQ(1, batch.counters().databasesExpired);
        ASSERT_EQ(1u, batch.passedOver().size());
        EXPECT_EQ(refused, batch.passedOver()[0].name);
        EXPECT_EQ(c.result, batch.passedOver()[0].code);
        EXPECT_EQ(c.why, batch.passedOver()[0].why);
        EXPECT_TRUE(Exists(refused));
        EXPECT_FALSE(Exists(other));
        EXPECT_TRUE(CleanedUp()) << "the clean-ups ran";

        const StatusRecord s = Status(refused);
        ASSERT_EQ(0, s.load);
        EXPECT_EQ(std::to_string(c.result), s.status);
        const std::string code = std::to_string(c.result);
        // The record must hold, in order, the failed removal from the storage layer, the bare
        // code, the file with its reason, and the notice that the next pass retries.
        EXPECT_TRUE(LinesMatch(
            s.msg,
            {kXio + Lit("ret[-1]errno[" + std::to_string(c.errnum) + "]path[" + Db(refused) + "]"),
             kBat + Lit("ret=[" + code + "]"),
             kBat + Lit("ret=[" + code + "]db=[" + Db(refused) + "] cannot be removed why=[" +
                        c.why + "]"),
             kBat + Lit("ret=[" + code + "]db=[" + refused +
                        "] the expiry passed it over; the next pass tries again")}))
            << ::testing::PrintToString(s.msg);
        EXPECT_EQ("0", Status(other).status);

        // Let go: the next pass removes it.
        env_.Clear();
        CXBatAccLogging next;
        EXPECT_EQ(0, next.ExpireNow(messages));
        EXPECT_EQ(0, next.counters().databasesFailed);
        EXPECT_FALSE(Exists(refused));
        EXPECT_EQ("0", Status(refused).status);
    }
}

TEST_F(ExpiryReportTest, AFailedRemovalIsLoggedWithItsErrnoAndItsCodeInItsRecord) {
    struct Case {
        ComErr err;
        int errnum;
        int result;
    };
    const std::string name = "acclogging_20230101_20230131.db";
    // A removal that meets ENOENT counts as done. Its code is 0, its recorded errno is cleared,
    // and only the removal line goes into the record.
    for (const Case c :
         {Case{kComFileNotFound, ENOENT, 0}, Case{kComAccessDenied, EACCES, kRcLocked},
          Case{kComOther, EIO, kRcRemoveDb}}) {
        SCOPED_TRACE(c.errnum);
        Fresh();
        acctest::MakePeriodDb(inst_, name, {{"20230101000000", "a", "x"}});
        std::vector<acctest::FileOp> all;
        env_.FailAlways(FaultOp::kRemoveFile, c.err, c.errnum, "file/accesslog/acclogging_2023");
        // The batch goes on: the failure is the database's own.
        EXPECT_EQ(0, Pass("20240315", [&] {
                      comAccLogAttach(std::make_unique<acctest::RecordingWriter>(&all));
                  }));
        env_.Clear();
        comAccLogDetach();
        const std::vector<acctest::FileOp> ops = DbDeletions(all);

        const std::string removal =
            kXio + Lit("ret[-1]errno[" + std::to_string(c.errnum) + "]path[" + Db(name) + "]");
        const StatusRecord s = Status(name);
        ASSERT_EQ(0, s.load);
        EXPECT_EQ(std::to_string(c.result), s.status);
        const std::string code = std::to_string(c.result);
        if (c.result == 0)
            EXPECT_TRUE(LinesMatch(s.msg, {removal}));
        else
            EXPECT_TRUE(LinesMatch(s.msg, {removal, kBat + Lit("ret=[" + code + "]"),
                                           kBat + Lit("ret=[" + code + "]db=[" + Db(name) +
                                                      "] cannot be removed why=[") + ".*",
                                           kBat + Lit("ret=[" + code + "]db=[" + name +
                                                      "] the expiry passed it over; the next "
                                                      "pass tries again")}))
                << ::testing::PrintToString(s.msg);
        ASSERT_EQ(1u, ops.size());
        EXPECT_EQ(Db(name), ops[0].path);
        EXPECT_EQ(name, ops[0].target);
        EXPECT_EQ(c.result, ops[0].code);
        EXPECT_EQ(c.result == 0 ? 0 : c.errnum, ops[0].err) << "errno 2 is cleared";

        const acctest::BatRecord bat = acctest::ReadBat();
        // The batch record says 0 in every case. It holds the removal line only when the file was
        // already gone, because the lines of a failure go into the database's own record.
        EXPECT_EQ("0", bat.status);
        // A failure's lines went into the database's record.
        EXPECT_TRUE(LinesMatch(bat.msg, c.result == 0 ? std::vector<std::string>{removal}
                                                      : std::vector<std::string>{}))
            << ::testing::PrintToString(bat.msg);
        EXPECT_TRUE(CleanedUp()) << "the pass was complete";
    }
}

// A removal that works leaves a record with status 0, no lines and no mark. Its file operation has
// code 0 and errno 0.
TEST_F(ExpiryReportTest, ARemovedDatabaseLeavesARecordOfStatusZeroAndTheBuffer) {
    Fresh();
    const std::string name = "acclogging_20230301.db";
    acctest::MakePeriodDb(inst_, name, {{"20230301000000", "a", "x"}});
    std::vector<acctest::FileOp> all;
    ASSERT_EQ(0, Pass("20240315", [&] {
                  comAccLogAttach(std::make_unique<acctest::RecordingWriter>(&all));
              }));
    comAccLogDetach();
    const std::vector<acctest::FileOp> ops = DbDeletions(all);
    EXPECT_FALSE(Exists(name));
    const StatusRecord s = Status(name);
    ASSERT_EQ(0, s.load);
    EXPECT_EQ("0", s.status);
    EXPECT_EQ(std::vector<std::string>{}, s.msg);
    EXPECT_EQ("", s.deldate);
    ASSERT_EQ(1u, ops.size());
    EXPECT_EQ(0, ops[0].code);
    EXPECT_EQ(0, ops[0].err);
    EXPECT_TRUE(CleanedUp());
    EXPECT_EQ("0", acctest::ReadBat().status);
}

TEST_F(ExpiryReportTest, AHeldRecordPassesOverAFileDeletionAndSkipsARowDeletion) {
    // The file deletion: passed over with -114; the record cannot take the
    // lines, the pass's messages keep them.
    Fresh();
    const std::string old = "acclogging_20230101_20230131.db";
    acctest::MakePeriodDb(inst_, old, {{"20230101000000", "a", "x"}});
    std::string messages;
    {
        acctest::HoldingHelper hold(
            "storehold",
            {"hold", tmp_.path(), "accesslog/acclogging/status/status_" + old, "sharedwrite"});
        ASSERT_TRUE(hold.held()) << hold.reply();
        CXBatAccLogging batch;
        env_.SetNow(StampTime("20240315120000"));
        // The record cannot be written while it is held, so the lines come back in the messages
        // returned by ExpireNow and are decoded from there.
        EXPECT_EQ(0, batch.ExpireNow(messages));
        EXPECT_EQ(1, batch.counters().databasesFailed);
    }
    EXPECT_TRUE(Exists(old));
    std::vector<std::string> held;
    ASSERT_EQ(0, comMsgDecode(messages.c_str(), held));
    EXPECT_TRUE(LinesMatch(
        held,
        {kXio + Lit("ret=[-114]errno=[") + "[0-9]+" + Lit("]db=[" + old + "]"),
         kBat + Lit("ret=[-114]"),
         kBat + Lit("ret=[-114]db=[" + Db(old) +
                    "] cannot be removed why=[its status record is held by another program]"),
         kBat + Lit("ret=[-114]db=[" + old +
                    "] the expiry passed it over; the next pass tries again")}))
        << ::testing::PrintToString(held);
    EXPECT_TRUE(CleanedUp()) << "the pass was complete";

    // The row deletion: the database waits for the next pass, which goes on.
    Fresh();
    const std::string spanning = "acclogging_20230301_20230331.db";
    acctest::MakePeriodDb(inst_, spanning,
                          {{"20230301000000", "a", "x"}, {"20230320000000", "a", "x"}});
    {
        acctest::HoldingHelper hold(
            "storehold",
            {"hold", tmp_.path(), "accesslog/acclogging/status/status_" + spanning, "sharedwrite"});
        ASSERT_TRUE(hold.held()) << hold.reply();
        // With the spanning database's record held, its rows wait. The only trace is a -114 line
        // in the batch record, and the clean-ups still run.
        EXPECT_EQ(0, Pass("20240315"));
    }
    EXPECT_EQ(2u, Times(spanning).size());
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ("0", bat.status);
    EXPECT_TRUE(LinesMatch(
        bat.msg, {kBat + Lit("ret=[-114]errno=[") + "[0-9]+" + Lit("]db=[" + spanning + "]")}));
    EXPECT_TRUE(CleanedUp()) << "the pass was complete";
}

TEST_F(ExpiryReportTest, AnEmptyDatabaseFileIsSkippedQuietly) {
    Fresh("12", "");
    // An empty file is refused at open by the database layer. Its line is the only one in the
    // batch record, and the file is left as it was.
    acctest::WriteFile(Db(kPeriodDbSingle), "");
    ASSERT_EQ(0, Pass("20240315"));
    EXPECT_EQ("", acctest::ReadFile(Db(kPeriodDbSingle)));
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ("0", bat.status);
    // Only the database layer's line of the refused open.
    EXPECT_TRUE(LinesMatch(
        bat.msg,
        {R"(\[s3lite\.cc\]\[[0-9]+\]ret\[-1033\]dir\[.*\]dbs\[acclogging\.db\] dberr=.*)"}));
    EXPECT_TRUE(CleanedUp());
}

TEST_F(ExpiryReportTest, ADatabaseThatCannotBeReadIsPassedOverWithItsCodeInItsRecord) {
    Fresh("12", "");
    const std::string junk(4096, 'j');
    acctest::WriteFile(Db(kPeriodDbSingle), junk);
    ASSERT_EQ(0, Pass("20240315"));
    EXPECT_EQ(junk, acctest::ReadFile(Db(kPeriodDbSingle)));
    EXPECT_EQ("0", acctest::ReadBat().status);
    const StatusRecord s = Status(kPeriodDbSingle);
    EXPECT_EQ(std::to_string(kRcDbStatement), s.status);
    const std::string code = Lit(std::to_string(kRcDbStatement));
    // The expiry's lines close the text: what the statement met, what the
    // file is, and that it waits for the next pass.
    ASSERT_GE(s.msg.size(), 3u) << ::testing::PrintToString(s.msg);
    EXPECT_TRUE(std::regex_match(s.msg[s.msg.size() - 3],
                                 std::regex(kBat + Lit("ret=[") + code + "\\]")))
        << ::testing::PrintToString(s.msg);
    // The check compares from "ret=" onward, so the prefix in front of it is not part of the
    // comparison.
    EXPECT_EQ(s.msg[s.msg.size() - 2].substr(s.msg[s.msg.size() - 2].find("ret=")),
              "ret=[" + std::to_string(kRcDbStatement) + "]db=[" + Db(kPeriodDbSingle) +
                  "] is damaged: not an SQLite database");
    EXPECT_TRUE(std::regex_match(s.msg.back(), std::regex(kBat + Lit("ret=[") + code +
                                                          Lit("]db=[" + std::string(kPeriodDbSingle) +
                                                              "] the expiry passed it over; the "
                                                              "next pass tries again"))))
        << ::testing::PrintToString(s.msg);
    EXPECT_TRUE(CleanedUp());
}

TEST_F(ExpiryReportTest, AListingThatFailsEndsTheBatch) {
    Fresh();
    acctest::MakePeriodDb(inst_, "acclogging_20230101_20230131.db", {{"20230101000000", "a", "x"}});
    env_.FailAlways(FaultOp::kListDir, kComOther, EIO, "file/accesslog");
    // A listing that fails ends the batch with kRcListLogDir. No database is touched and the
    // clean-ups do not run.
    EXPECT_EQ(kRcListLogDir, Pass("20240315"));
    env_.Clear();
    EXPECT_TRUE(Exists("acclogging_20230101_20230131.db"));
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(std::to_string(kRcListLogDir), bat.status);
    EXPECT_TRUE(LinesMatch(bat.msg, {kXio + Lit("ret=[-1]errno=[5]"), kBat + Lit("ret=[-4011]")}));
    EXPECT_TRUE(NotCleanedUp());
}

TEST_F(ExpiryReportTest, AMissingLoggingDirectoryHasNoDatabasesAndThePassIsComplete) {
    Fresh();
    // A log directory that is missing is treated as empty. The pass is complete and writes no
    // lines.
    std::filesystem::remove_all(inst_.logDir);
    ASSERT_EQ(0, Pass("20240315"));
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ("0", bat.status);
    EXPECT_EQ(std::vector<std::string>{}, bat.msg);
    EXPECT_TRUE(CleanedUp());
}

TEST_F(ExpiryReportTest, ARowDeletionChangesNothingInTheRecordButTheCompactionMark) {
    Fresh("12", "");
    acctest::MakePeriodDb(inst_, kPeriodDbSingle, BigRows(Days("20230301", 31)));
    const std::string msg = acctest::EncodeMsg({"earlier"});
    acctest::WriteStatusFile(
        inst_, "status_acclogging.db",
        {"status=-5", "pid=0", "msg=" + msg, "deldate=", "adddate=20230331120000"});
    // Deleting rows leaves the status, the lines and the adddate in the record as they were. Only
    // the compaction mark is set and then cleared.
    ASSERT_EQ(0, Pass("20240315"));
    EXPECT_EQ(Days("20230315", 17), Times(kPeriodDbSingle));
    const StatusRecord s = Status(kPeriodDbSingle);
    EXPECT_EQ("-5", s.status);
    EXPECT_EQ(std::vector<std::string>{"earlier"}, s.msg);
    EXPECT_EQ("", s.deldate);
    EXPECT_EQ("20230331120000", s.adddate);
}

// Which names are databases of the pass, and what becomes of each.
TEST_F(ExpiryReportTest, EveryNameFormMeetsItsRule) {
    // Weekly rotation with keep 12 on 20240315 puts the cut-off at 20230315.
    Fresh("12", "w");  // cut-off 20230315 on 20240315
    enum Fate { kGone, kTrimmed, kWhole };
    struct Case {
        const char* name;
        Fate fate;
    };
    const Case cases[] = {
        {"acclogging_20230308_20230314.db", kGone},     // ends the day before the cut-off
        {"acclogging_20230312_20230318.db", kTrimmed},  // spans it
        {"acclogging_20230101_20231231.db", kTrimmed},
        {"acclogging_20230315_20230321.db", kWhole},  // starts on it
        {"acclogging_20230314.db", kGone},
        {"acclogging_20230315.db", kWhole},
        {"acclogging.db", kTrimmed},
        {"acclogging_20230101_20230131.db.bak", kWhole},  // no name form
        {"acclogging_2023.db", kWhole},
        {"xacclogging_20230101.db", kWhole},
    };
    // Each database gets one row the day before the cut-off and one on it. A trimmed database
    // keeps 1 row and a whole one keeps 2.
    const std::vector<AccRow> rows = {{"20230314235959", "a", "x"}, {"20230315000000", "a", "x"}};
    for (const Case& c : cases) acctest::MakePeriodDb(inst_, c.name, rows);
    // The template, even with old rows, and a directory of a daily name.
    ASSERT_EQ(0,
              acctest::RawExec(Db(kPeriodDbTemplate),
                               "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('20000101000000')"));
    // A directory with a daily database's name is left alone by the pass.
    std::filesystem::create_directories(Db("acclogging_20230101.db"));

    ASSERT_EQ(0, Pass("20240315"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fate == kGone) {
            EXPECT_FALSE(Exists(c.name));
            EXPECT_EQ("0", Status(c.name).status);
        } else {
            EXPECT_EQ(c.fate == kTrimmed ? 1u : 2u, Times(c.name).size());
        }
        if (c.fate == kWhole) {
            EXPECT_FALSE(acctest::FileExists(StatusPath(c.name)));
        }
    }
    EXPECT_EQ(1u, Times(kPeriodDbTemplate).size());
    EXPECT_TRUE(std::filesystem::is_directory(Db("acclogging_20230101.db")));
    EXPECT_TRUE(CleanedUp());
}

TEST_F(ExpiryReportTest, TemporaryFilesGoAfterTempdeldayDays) {
    struct Case {
        const char* setting;  // tempdelday, or none
        const char* accessed;
        bool gone;
    };
    // On a pass at noon on 20240315 with no setting, a file last accessed on 20240312 goes and one
    // accessed at the start of 20240313 stays. With 5, the boundary falls between 20240310 and
    // 20240311.
    const Case cases[] = {
        {nullptr, "20240312120000", true}, {nullptr, "20240313000000", false},
        {"5", "20240310235959", true},     {"5", "20240311000000", false},
        {"0", "20240312000000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + " " + c.accessed);
        Fresh();
        if (c.setting) writeDataFile("app", {std::string("tempdelday=") + c.setting});
        const std::string file = tmp_.sub("data/tmp/temp1.0");
        acctest::WriteFile(file, "x");
        acctest::SetAccessTime(file, StampTime(c.accessed));
        ASSERT_EQ(0, Pass("20240315"));
        EXPECT_EQ(!c.gone, acctest::FileExists(file));
    }
}

}  // namespace
