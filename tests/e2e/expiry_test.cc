// The expiry of the real acclog-batch process on installations whose period
// databases lie around today's cut-off (the program takes today from the
// system clock), checked with SQLite itself; and a batch killed between the
// row deletion's commit and the compaction, which the next batch finishes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "log/xioacclogging.h"
#include "platform/paths.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/holder.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::AccRow;

// Today (local) moved back by months, the day held to the month's length:
// computed here without the system's date functions.
std::string MonthsBack(int months) {
    // Reads today's local date through localtime_r, so the cut-off follows the machine's clock and
    // time zone; tm_mon counts from 0, hence the +1 before the months are taken off.
    time_t now = time(nullptr);
    std::tm tm = {};
    localtime_r(&now, &tm);
    int y = tm.tm_year + 1900, m = tm.tm_mon + 1 - months, d = tm.tm_mday;
    // Carries a month at or below zero into earlier years, e.g. two months back from January gives
    // m = -1, then 11 of the year before.
    while (m < 1) {
        m += 12;
        --y;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = kDays[m - 1];
    // Gregorian leap years: divisible by 4 but not by 100, or divisible by 400; 2000 is one, 2100
    // is not.
    if (m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) last = 29;
    // Clamps the day to the target month, e.g. one month back from 20240331 gives m = 2 in a leap
    // year, last = 29, so "20240229".
    if (d > last) d = last;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

// A date YYYYMMDD moved by days.
std::string AddDays(const std::string& date, int days) {
    // Builds a broken-down time whose day may fall outside the month, such as 0 or 34, and lets
    // timegm fold it into a real date.
    std::tm tm = {};
    tm.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    // Example: "20240301" with days -1 sets tm_mday to 0, which timegm turns into 29 February,
    // giving "20240229".
    tm.tm_mday = std::stoi(date.substr(6, 2)) + days;
    tm.tm_hour = 12;
    // timegm works in UTC and rewrites the fields of tm in place; the returned time_t is not
    // needed, only the normalised fields that strftime reads below.
    timegm(&tm);  // normalises
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// The day before a date YYYYMMDD.
std::string DayBefore(const std::string& date) {
    return AddDays(date, -1);
}

class ExpiryE2eTest : public acctest::BaseDirTest {
  protected:
    std::string Db(const std::string& name) const { return inst_.logDir + "/" + name; }
    // Sorts by access_time, so each comparison with an expected vector does not depend on the
    // order the rows were inserted or kept.
    std::vector<std::string> Times(const std::string& name) const {
        std::vector<std::string> out;
        for (auto& r :
             acctest::RawRows(Db(name), "SELECT access_time FROM TT_ACCESSLOG ORDER BY 1"))
            out.push_back(r[0]);
        return out;
    }
    std::string FreePages(const std::string& name) const {
        return acctest::RawOne(Db(name), "PRAGMA freelist_count");
    }
    // Reads the status file as raw text; the tests look for "deldate=2", a deldate holding a date,
    // as the mark that old rows were deleted but the compaction has not yet run.
    std::string StatusFile(const std::string& name) const {
        return acctest::ReadFile(inst_.statusDir + "/status_" + name);
    }
    // Rows with long user names: deleting them leaves free pages.
    static std::vector<AccRow> Rows(const std::vector<std::string>& times) {
        std::vector<AccRow> rows;
        // Each row carries a 3000-character user name, so deleting a few rows empties whole pages
        // and leaves a non-zero free-page count to compact.
        for (const std::string& t : times) rows.push_back({t, std::string(3000, 'u'), "upd"});
        return rows;
    }

    // Laid out in each test, whose third argument matches the months that test gives MonthsBack
    // for its cut-off.
    acctest::Installation inst_;
};

TEST_F(ExpiryE2eTest, TheBatchDeletesOldFilesAndRowsAndCompacts) {
    inst_ = acctest::LayOutInstallation(tmp_.path(), "d", "2");
    // Rows and files dated before cut are old; last, the day before, is the newest day that must
    // go.
    const std::string cut = MonthsBack(2), last = DayBefore(cut);
    const std::string before = "acclogging_" + last + ".db", at = "acclogging_" + cut + ".db";
    const std::string period = "acclogging_20000101_" + last + ".db";
    acctest::MakePeriodDb(inst_, before, {{last + "120000", "a", "upd"}});
    acctest::MakePeriodDb(inst_, at, {{cut + "120000", "a", "upd"}});
    acctest::MakePeriodDb(inst_, period, {{"20000101000000", "a", "upd"}});
    // The rows bracket the cut-off: the three before cut are to be deleted and cut+"000000" and
    // cut+"000001" kept, one second either side of the boundary.
    acctest::MakePeriodDb(
        inst_, kPeriodDbSingle,
        Rows({"19991231000000", last + "000000", last + "235959", cut + "000000", cut + "000001"}));

    acctest::BatchProcess batch({tmp_.path(), "0.02"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    // Waits for the end state rather than a fixed time: both old files removed, the single
    // database unlocked by the batch and compacted to no free pages.
    ASSERT_TRUE(acctest::WaitUntil([&] {
        return !acctest::FileExists(Db(before)) && !acctest::FileExists(Db(period)) &&
               acctest::Unlocked(Db(kPeriodDbSingle)) && FreePages(kPeriodDbSingle) == "0";
    }));
    acctest::WriteStopRequest();
    ASSERT_EQ(0, batch.ExitStatus());

    EXPECT_TRUE(acctest::FileExists(Db(at)));
    EXPECT_EQ(std::vector<std::string>{cut + "120000"}, Times(at));
    EXPECT_EQ((std::vector<std::string>{cut + "000000", cut + "000001"}), Times(kPeriodDbSingle));
    // The records of the deleted databases stay, saying 0.
    for (const std::string& gone : {before, period}) {
        CXioAccLogging record(gone.c_str());
        ASSERT_EQ(0, record.load(1)) << gone;
        EXPECT_STREQ("0", record.status().text()) << gone;
    }
    // After the compaction the deldate mark is gone; on failure the status file and the batch
    // record's messages are printed to show why.
    EXPECT_EQ(std::string::npos, StatusFile(kPeriodDbSingle).find("deldate=2"))
        << StatusFile(kPeriodDbSingle) << testing::PrintToString(acctest::ReadBat().msg);
    EXPECT_EQ("0", acctest::ReadBat().status);
    EXPECT_EQ(std::vector<std::string>{}, acctest::ReadBat().msg);
}

TEST_F(ExpiryE2eTest, ABatchKilledBetweenCommitAndCompactionLeavesTheMarkForTheNext) {
    inst_ = acctest::LayOutInstallation(tmp_.path(), "", "1");
    const std::string cut = MonthsBack(1), last = DayBefore(cut);
    const std::vector<std::string> kept = {cut + "000000", cut + "120000", cut + "235959"};
    acctest::MakePeriodDb(inst_, kPeriodDbSingle,
                          Rows({"20000101000000", "20100101000000", last + "000000",
                                last + "235959", kept[0], kept[1], kept[2]}));
    {
        // The helper must die by SIGKILL, which the assertion below checks, leaving whatever it
        // committed on disk with no chance to clean up.
        acctest::HelperProcess killed("expirykill", {tmp_.path()});
        killed.CloseInput();
        int status = 0;
        ASSERT_TRUE(killed.WaitEnd(acctest::kBatchEndMs, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // The deletion is committed, the compaction never ran, the mark is there.
    EXPECT_EQ(kept, Times(kPeriodDbSingle));
    EXPECT_NE("0", FreePages(kPeriodDbSingle));
    EXPECT_NE(std::string::npos, StatusFile(kPeriodDbSingle).find("deldate=2"));

    // The next batch finds nothing to delete and compacts all the same.
    acctest::BatchProcess batch({tmp_.path(), "0.02"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    ASSERT_TRUE(acctest::WaitUntil([&] {
        return acctest::Unlocked(Db(kPeriodDbSingle)) && FreePages(kPeriodDbSingle) == "0" &&
               StatusFile(kPeriodDbSingle).find("deldate=2") == std::string::npos;
    }));
    acctest::WriteStopRequest();
    ASSERT_EQ(0, batch.ExitStatus());
    EXPECT_EQ(kept, Times(kPeriodDbSingle));
    EXPECT_EQ("0", FreePages(kPeriodDbSingle));
}

// A stop signal in the middle of a large row deletion ends the batch at once
// with 0: the steps deleted so far are committed and marked, the rest of the
// old rows and the compaction wait, and the next batch finishes them.
TEST_F(ExpiryE2eTest, AStopDuringALargeRowDeletionEndsTheBatchAtOnceAndTheNextFinishes) {
    inst_ = acctest::LayOutInstallation(tmp_.path(), "", "1");
    const std::string cut = MonthsBack(1), last = DayBefore(cut);
    const std::vector<std::string> kept = {cut + "000000", cut + "235959"};
    acctest::MakePeriodDb(inst_, kPeriodDbSingle, Rows(kept));
    // The ACCLOG_EXPIRY_STOP_ROWS environment variable can change the count of old rows, 150000
    // when it is not set.
    const int kOld = acctest::EnvCount("ACCLOG_EXPIRY_STOP_ROWS", 150000);
    // A recursive CTE inserts kOld rows all dated on last: the time part is n % 240000 zero-padded
    // to six digits, e.g. n = 5 gives last+"000005", so every row sorts below cut.
    const std::string fill =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<" +
        std::to_string(kOld) +
        ") INSERT INTO TT_ACCESSLOG (access_time,proc_id,login_username,proc_outline) SELECT '" +
        last + "' || printf('%06d', n % 240000), n, 'user ' || n, 'upd' FROM c";
    ASSERT_EQ(0, acctest::RawExec(Db(kPeriodDbSingle), fill));
    // Plain string comparison is enough because every access_time starts with a fixed-width
    // YYYYMMDD.
    const std::string old = "SELECT count(*) FROM TT_ACCESSLOG WHERE access_time < '" + cut + "'";
    // SQLite names the rollback journal of an open write transaction after the database with
    // "-journal" appended.
    const std::string journal = Db(kPeriodDbSingle) + "-journal";

    acctest::BatchProcess batch({tmp_.path(), "10"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    // The deletion has begun when its transaction has a journal.
    ASSERT_TRUE(acctest::WaitUntil([&] { return acctest::FileExists(journal); }));
    // Timing starts just before SIGTERM and covers the wait for the exit, so ms is how long the
    // stop took.
    const auto start = std::chrono::steady_clock::now();
    batch.Signal(SIGTERM);
    const int status = batch.ExitStatus();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // Stored as a property of the test in gtest's result output, so the stop time can be seen even
    // when it passes.
    RecordProperty("stop_ms", static_cast<int>(ms));
    ASSERT_EQ(0, status);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ("0", acctest::ReadBat().status);
    // A count strictly between 0 and kOld shows the stop came mid-deletion and that the parts
    // already deleted stayed committed.
    const int left = std::stoi(acctest::RawOne(Db(kPeriodDbSingle), old));
    EXPECT_GT(left, 0) << "stopped during the deletion";
    EXPECT_LT(left, kOld) << "what was deleted is committed";
    EXPECT_NE(std::string::npos, StatusFile(kPeriodDbSingle).find("deldate=2"))
        << "the compaction waits";
    // The interrupted deletion must leave the file consistent for SQLite itself.
    EXPECT_EQ("ok", acctest::RawOne(Db(kPeriodDbSingle), "PRAGMA integrity_check"));

    acctest::BatchProcess next({tmp_.path(), "0.02"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    ASSERT_TRUE(acctest::WaitUntil(
        [&] {
            return acctest::Unlocked(Db(kPeriodDbSingle)) && FreePages(kPeriodDbSingle) == "0" &&
                   StatusFile(kPeriodDbSingle).find("deldate=2") == std::string::npos;
        },
        std::max(acctest::kBatchEndMs, kOld / 10)));  // more rows (the variable) take longer
    next.Signal(SIGTERM);
    ASSERT_EQ(0, next.ExitStatus());
    EXPECT_EQ(kept, Times(kPeriodDbSingle));
}

TEST_F(ExpiryE2eTest, APeriodSpanningTheCutOffLosesItsOldRowsAndIsCompacted) {
    inst_ = acctest::LayOutInstallation(tmp_.path(), "w", "3");
    const std::string cut = MonthsBack(3), last = DayBefore(cut);
    // Three periods: one spanning the cut-off, one starting on it and one ending on last, which is
    // wholly old.
    const std::string spanning = "acclogging_" + AddDays(cut, -3) + "_" + AddDays(cut, 3) + ".db";
    const std::string starting = "acclogging_" + cut + "_" + AddDays(cut, 6) + ".db";
    const std::string ended = "acclogging_" + AddDays(cut, -7) + "_" + last + ".db";
    acctest::MakePeriodDb(inst_, spanning,
                          Rows({AddDays(cut, -3) + "000000", last + "235959", cut + "000000",
                                AddDays(cut, 3) + "235959"}));
    acctest::MakePeriodDb(inst_, starting, {{cut + "000000", "a", "upd"}});
    acctest::MakePeriodDb(inst_, ended, {{last + "235959", "a", "upd"}});
    // The record of the spanning database as other programs left it.
    acctest::WriteStatusFile(inst_, "status_" + spanning,
                             {"status=0", "pid=0", "msg=", "deldate=", "adddate=20000101000000"});

    acctest::BatchProcess batch({tmp_.path(), "0.02"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    ASSERT_TRUE(acctest::WaitUntil([&] {
        return !acctest::FileExists(Db(ended)) && acctest::Unlocked(Db(spanning)) &&
               Times(spanning).size() == 2 && FreePages(spanning) == "0";
    }));
    acctest::WriteStopRequest();
    ASSERT_EQ(0, batch.ExitStatus());

    EXPECT_EQ((std::vector<std::string>{cut + "000000", AddDays(cut, 3) + "235959"}),
              Times(spanning));
    EXPECT_EQ(std::vector<std::string>{cut + "000000"}, Times(starting));
    CXioAccLogging record(spanning.c_str());
    ASSERT_EQ(0, record.load(1));
    EXPECT_STREQ("", record.deldate().text());
    EXPECT_STREQ("20000101000000", record.adddate().text());
    CXioAccLogging gone(ended.c_str());
    ASSERT_EQ(0, gone.load(1));
    EXPECT_STREQ("0", gone.status().text());
    EXPECT_EQ(std::vector<std::string>{}, acctest::DecodeMsg(gone.msg().text()));
}

// A database file whose removal is refused is passed over: the other old
// database goes, the refused one's record and standard error name the file
// and say why, and the batch runs on.
TEST_F(ExpiryE2eTest, AFileWhoseRemovalIsRefusedIsPassedOverAndTheBatchRunsOn) {
    inst_ = acctest::LayOutInstallation(tmp_.path(), "m", "12");
    const std::string refused = "acclogging_20000101_20000131.db";
    const std::string gone = "acclogging_20000201_20000229.db";
    acctest::MakePeriodDb(inst_, refused, {{"20000101120000", "a", "x"}});
    acctest::MakePeriodDb(inst_, gone, {{"20000201120000", "a", "x"}});
    const std::string err = tmp_.sub("batch.err");
    // faultbatch makes the removal of refused fail with EACCES, and its standard error goes to err
    // for the checks at the end.
    acctest::BatchProcess batch(
        {"--fake-sleep", "--fail", "remove:" + std::to_string(EACCES) + ":" + refused,
         tmp_.path(), "0.02"},
        err, acctest::HelperPath("faultbatch").c_str());
    std::vector<std::string> msg;
    EXPECT_TRUE(acctest::WaitUntil([&] {
        CXioAccLogging h(refused.c_str());
        // -114 is the status this test expects in the record of the file whose removal was
        // refused.
        if (h.load(1) != 0 || std::string(h.status().text()) != "-114") return false;
        msg = acctest::DecodeMsg(h.msg().text());
        // The other one comes after it.
        return !msg.empty() && msg.back().find("passed it over") != std::string::npos &&
               !acctest::FileExists(Db(gone));
    }));
    EXPECT_FALSE(acctest::FileExists(Db(gone)));
    EXPECT_TRUE(acctest::FileExists(Db(refused)));
    // strerror-like text for EACCES is expected in the record as "permission denied".
    const std::string named = "db=[" + Db(refused) + "] cannot be removed why=[permission denied]";
    bool inRecord = false;
    // The named line may be anywhere among the message lines, not only the last.
    for (const std::string& l : msg) inRecord = inRecord || l.find(named) != std::string::npos;
    EXPECT_TRUE(inRecord) << testing::PrintToString(msg);
    EXPECT_TRUE(acctest::BatchLockHeld());  // still running
    acctest::WriteStopRequest();
    EXPECT_EQ(0, batch.ExitStatus());
    // The same named line must also reach standard error, prefixed with the program and class.
    EXPECT_NE(acctest::ReadFile(err).find("acclog-batch: [CXBatAccLogging]"), std::string::npos);
    EXPECT_NE(acctest::ReadFile(err).find(named), std::string::npos) << acctest::ReadFile(err);
    EXPECT_EQ("0", acctest::ReadBat().status);
}

// A database that refuses the row deletion is passed over: its status record
// holds the code and says why, and the batch runs on.
TEST_F(ExpiryE2eTest, ADatabaseThatCannotBeReadIsPassedOverAndTheBatchRunsOn) {
    inst_ = acctest::LayOutInstallation(tmp_.path(), "", "1");
    // 8192 bytes of one letter have no SQLite header, so opening the file as a database fails.
    const std::string junk(8192, 'j');
    acctest::WriteFile(Db(kPeriodDbSingle), junk);
    acctest::BatchProcess batch({tmp_.path(), "0.02"});
    std::vector<std::string> msg;
    EXPECT_TRUE(acctest::WaitUntil([&] {
        CXioAccLogging h(kPeriodDbSingle);
        if (h.load(1) != 0 || std::string(h.status().text()) != "-1000006") return false;
        msg = acctest::DecodeMsg(h.msg().text());
        return true;
    }));
    ASSERT_FALSE(msg.empty());
    // The last message line holds the code and the pass-over; the one before it says why the
    // database is damaged.
    EXPECT_NE(std::string::npos,
              msg.back().find("ret=[-1000006]db=[acclogging.db] the expiry passed it over"))
        << testing::PrintToString(msg);
    EXPECT_NE(std::string::npos, msg[msg.size() - 2].find("is damaged: not an SQLite database"))
        << testing::PrintToString(msg);
    EXPECT_TRUE(acctest::BatchLockHeld());  // still running
    acctest::WriteStopRequest();
    EXPECT_EQ(0, batch.ExitStatus());
    EXPECT_EQ("0", acctest::ReadBat().status);
    // The batch must leave the unreadable file byte for byte as it was.
    EXPECT_EQ(junk, acctest::ReadFile(Db(kPeriodDbSingle)));
}

}  // namespace
