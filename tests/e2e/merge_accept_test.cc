// acclog-batch as a process, seen only from outside: what the merge leaves in
// the period databases (read with SQLite itself), in the spool, in the status
// records of the days (every field, the message lines decoded one by one and
// matched whole) and in the batch status "bat", and the exit status. The
// installations keep their rows for ever (loggingsave 0), so nothing but the
// merge touches the databases.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/paths.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/holder.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::AccRow;
using acctest::FileExists;
using acctest::LinesMatch;
using acctest::Lit;
using Rows = std::vector<std::vector<std::string>>;

constexpr int kFewSecondsMs = 5000;

std::string Now() {
    std::string now;
    comDateTimeNow(now);
    return now;
}

// A period database's status record as another program reads it.
struct StatusRec {
    int load = 0;
    std::string status, pid, deldate, adddate;
    std::vector<std::string> msg;  // decoded
    std::vector<std::string> keys;  // of object 1, in file order
};

class MergeAcceptTest : public acctest::BaseDirTest {
  protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        inst_ = acctest::LayOutInstallation(tmp_.path(), "d", "0");
    }
    std::string Db(const std::string& name) const { return inst_.logDir + "/" + name; }
    std::string Spool(const std::string& rel) const { return inst_.spoolRoot + "/" + rel; }
    Rows RowsOf(const std::string& db) const {
        return acctest::RawRows(Db(db), "SELECT access_time, login_username FROM TT_ACCESSLOG "
                                        "ORDER BY access_time, login_username");
    }
    StatusRec Status(const std::string& db) const {
        StatusRec out;
        CXioAccLogging h(db.c_str());
        out.load = h.load(1);
        out.status = h.status().text();
        out.pid = h.pid().text();
        out.deldate = h.deldate().text();
        out.adddate = h.adddate().text();
        out.msg = acctest::DecodeMsg(h.msg().text());
        const std::string text = acctest::ReadFile(inst_.statusDir + "/status_" + db);
        static const std::regex key(R"(\r\n([a-z]+)=)");
        for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it)
            out.keys.push_back((*it)[1]);
        return out;
    }
    // Whether the day's status record has been written with status want and
    // is no longer held by the batch.
    bool Written(const std::string& db, const char* want) const {
        CXioAccLogging h(db.c_str());
        return h.load(1) == 0 && std::string(h.status().text()) == want && !h.isHeld();
    }
    // The line S3LiteOpen leaves when the database file is missing or empty.
    std::string OpenLine(const std::string& dir, const std::string& db) const {
        return R"(\[s3lite\.cc\]\[\d+\]ret\[-1033\]dir\[)" + Lit(dir) + R"(\]dbs\[)" + Lit(db) +
               R"(\] dberr=\[0\] dbmsg=\[\])";
    }
    static std::string Line(const std::string& rest) {
        return R"(\[CXBatAccLogging\]\[\d+\])" + rest;
    }
    static void Stop(acctest::BatchProcess& batch) {
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(kFewSecondsMs), 0);
        EXPECT_EQ(batch.Rest(), "");
    }
    // Runs a batch until pred holds, then stops it.
    void RunUntil(const std::function<bool()>& pred) {
        acctest::BatchProcess batch({tmp_.path(), "10"});
        EXPECT_TRUE(acctest::WaitUntil(pred));
        Stop(batch);
    }
    // Runs a batch that ends by itself; its exit status.
    int RunToEnd() {
        acctest::BatchProcess batch({tmp_.path(), "10"});
        batch.CloseInput();
        const int status = batch.ExitStatus();
        EXPECT_EQ(batch.Rest(), "");
        return status;
    }

    acctest::Installation inst_;
};

// The status record of a day through its life: made by the first merge (with
// the line of the database that had to be copied from the template), added
// to by the next (no lines), and left with its adddate by a merge that
// deleted no spool file (its only file went to the quarantine).
TEST_F(MergeAcceptTest, TheStatusRecordOfADayThroughThreeMerges) {
    const char* db = "acclogging_20240115.db";
    acctest::WriteSpoolFile(inst_, "2024011509", "1_10_0900",
                            {{"20240115090000", "alice", "ins"}, {"20240115090001", "bob", "upd"}});
    const std::string before = Now();
    RunUntil([&] { return Written(db, "0"); });
    const std::string after = Now();

    EXPECT_EQ(RowsOf(db), (Rows{{"20240115090000", "alice"}, {"20240115090001", "bob"}}));
    StatusRec rec = Status(db);
    EXPECT_EQ(rec.load, 0);
    EXPECT_EQ(rec.keys, (std::vector<std::string>{"status", "pid", "msg", "deldate", "adddate"}));
    EXPECT_EQ(rec.status, "0");
    EXPECT_EQ(rec.pid, "0");
    EXPECT_EQ(rec.deldate, "");
    EXPECT_GE(rec.adddate, before);
    EXPECT_LE(rec.adddate, after);
    // A database made from the template is no failure: no line.
    EXPECT_TRUE(LinesMatch(rec.msg, {}));
    EXPECT_FALSE(FileExists(Spool("2024011509")));
    acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "0");
    EXPECT_TRUE(bat.msg.empty()) << ::testing::PrintToString(bat.msg);

    // A second later, another hour of the day into the same database.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string first = rec.adddate;
    acctest::WriteSpoolFile(inst_, "2024011510", "1_20_1000", {{"20240115100000", "carol", "del"}});
    RunUntil([&] { return !FileExists(Spool("2024011510")) && Written(db, "0"); });
    EXPECT_EQ(RowsOf(db).size(), 3u);
    rec = Status(db);
    EXPECT_EQ(rec.status, "0");
    EXPECT_GT(rec.adddate, first);
    EXPECT_TRUE(rec.msg.empty()) << ::testing::PrintToString(rec.msg);

    // A day whose only file cannot be stored: no file deleted, adddate stays.
    const std::string second = rec.adddate;
    acctest::WriteFile(Spool("2024011511/poison"),
                       acctest::ObjectOneFile({"access_time=20240115110000",
                                               "client=" + std::string(9000, 'a')}));
    RunUntil([&] { return FileExists(Spool("quarantine/2024011511/poison")) && Written(db, "0"); });
    EXPECT_EQ(RowsOf(db).size(), 3u);
    rec = Status(db);
    EXPECT_EQ(rec.status, "0");
    EXPECT_EQ(rec.adddate, second);
    EXPECT_EQ(rec.deldate, "");
    EXPECT_TRUE(LinesMatch(
        rec.msg, {Line(R"(ret=\[-62\]errno=\[\d+\]path=\[2024011511/poison\])"),
                  Line(R"(ret=\[-62\]quarantined path=\[2024011511/poison\] )"
                       R"(to=\[quarantine/2024011511/poison\] why=\[.+\])")}));
    EXPECT_FALSE(FileExists(Spool("2024011511")));
}

// Hour directories grouped by day, each day into its own database; names that
// do not begin with a valid date, and files in the spool root, are left alone.
TEST_F(MergeAcceptTest, DaysGoIntoTheirDatabasesAndOtherNamesAreLeftAlone) {
    acctest::WriteSpoolFile(inst_, "2024011509", "a", {{"20240115090000", "a1", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011510", "b", {{"20240115100000", "b1", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011601", "c", {{"20240116010000", "c1", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024022910", "d", {{"20240229100000", "d1", "ins"}});
    const std::vector<std::string> ignored = {"abc/x", "20241301/x", "2023022910/x", "status/x"};
    for (const std::string& rel : ignored)
        acctest::WriteSpoolFile(inst_, rel.substr(0, rel.find('/')), "x",
                                {{"20240115090000", "ignored", "ins"}});
    acctest::WriteFile(Spool("2024011512"), "a file, not an hour directory");

    RunUntil([&] { return !FileExists(Spool("2024022910")) && Written("acclogging_20240229.db", "0"); });

    EXPECT_EQ(RowsOf("acclogging_20240115.db"), (Rows{{"20240115090000", "a1"}, {"20240115100000", "b1"}}));
    EXPECT_EQ(RowsOf("acclogging_20240116.db"), (Rows{{"20240116010000", "c1"}}));
    EXPECT_EQ(RowsOf("acclogging_20240229.db"), (Rows{{"20240229100000", "d1"}}));
    EXPECT_EQ(acctest::EntriesOf(inst_.logDir),
              (std::set<std::string>{"acclogging_base.db", "acclogging_20240115.db",
                                     "acclogging_20240116.db", "acclogging_20240229.db"}));
    for (const std::string& rel : ignored) EXPECT_TRUE(FileExists(Spool(rel))) << rel;
    EXPECT_TRUE(FileExists(Spool("2024011512")));
    EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot),
              (std::set<std::string>{"abc", "20241301", "2023022910", "status", "2024011512"}));
    // The other names are named in the record of the first day the cycle merged.
    const std::string named =
        Line(Lit("left in the spool root, not hour directories: [2023022910] (not a date), "
                 "[2024011512] (not a directory), [20241301] (not a date), "
                 "[abc] (not a date)"));
    for (const char* db : {"acclogging_20240115.db", "acclogging_20240116.db", "acclogging_20240229.db"}) {
        const StatusRec rec = Status(db);
        EXPECT_EQ(rec.status, "0") << db;
        if (std::string(db) == "acclogging_20240115.db")
            EXPECT_TRUE(LinesMatch(rec.msg, {named})) << db;
        else
            EXPECT_TRUE(LinesMatch(rec.msg, {})) << db;
    }
}

// Monthly rotation: two days of January in one database.
TEST_F(MergeAcceptTest, TwoDaysOfAMonthGoIntoTheMonthsDatabase) {
    acctest::WriteFile(tmp_.sub("data/office"),
                       acctest::ObjectOneFile({"Name=test office", "loggingdir=" + inst_.logDir,
                                               "loggingrotate=m", "loggingsave=0"}));
    acctest::WriteSpoolFile(inst_, "2024010109", "a", {{"20240101090000", "jan1", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024010223", "b", {{"20240102230000", "jan2", "ins"}});
    const char* db = "acclogging_20240101_20240131.db";
    RunUntil([&] { return !FileExists(Spool("2024010223")) && Written(db, "0"); });
    EXPECT_EQ(RowsOf(db), (Rows{{"20240101090000", "jan1"}, {"20240102230000", "jan2"}}));
    EXPECT_EQ(acctest::EntriesOf(inst_.logDir),
              (std::set<std::string>{"acclogging_base.db", db}));
    // The second day reopened the database the first one had made.
    const StatusRec rec = Status(db);
    EXPECT_EQ(rec.status, "0");
    EXPECT_TRUE(rec.msg.empty()) << ::testing::PrintToString(rec.msg);
}

// An existing database is added to, never replaced by the template.
TEST_F(MergeAcceptTest, AnExistingDatabaseKeepsItsRows) {
    acctest::MakePeriodDb(inst_, "acclogging_20240115.db", {{"20240115000000", "old", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011509", "a", {{"20240115090000", "new", "ins"}});
    RunUntil([&] { return Written("acclogging_20240115.db", "0"); });
    EXPECT_EQ(RowsOf("acclogging_20240115.db"),
              (Rows{{"20240115000000", "old"}, {"20240115090000", "new"}}));
    EXPECT_TRUE(Status("acclogging_20240115.db").msg.empty());
}

// An empty database file is not replaced, and a logging directory that does
// not exist is not made: the template cannot be copied, the batch ends with
// -1000001 and nothing of the spool goes.
// An empty database is never replaced: its day waits, the status record
// saying why, while the batch runs on and merges the next day.
TEST_F(MergeAcceptTest, AnEmptyDatabaseKeepsItsDayWhileTheBatchRunsOn) {
    std::string from;
    comPathFile("accesslog/acclogging_base.db", from);
    acctest::WriteFile(Db("acclogging_20240115.db"), "");
    acctest::WriteSpoolFile(inst_, "2024011509", "a", {{"20240115090000", "a", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011609", "b", {{"20240116090000", "b", "ins"}});

    RunUntil([&] {
        return Written("acclogging_20240115.db", "-1000001") && !FileExists(Spool("2024011609"));
    });

    const std::string to = Db("acclogging_20240115.db");
    EXPECT_EQ(acctest::ReadFile(to), "");
    EXPECT_TRUE(FileExists(Spool("2024011509/a")));
    EXPECT_EQ(RowsOf("acclogging_20240116.db"), (Rows{{"20240116090000", "b"}}));
    const StatusRec rec = Status("acclogging_20240115.db");
    EXPECT_TRUE(LinesMatch(
        rec.msg,
        {OpenLine(inst_.logDir, "acclogging_20240115.db"),
         R"(\[CXBatAccLogging:\d+\] errno=\[17\] \[)" + Lit(from) + "->" + Lit(to) + R"(\])",
         Line(R"(ret=\[-1000001\])"),
         Line(Lit("ret=[-1000001]db=[" + to + "] is damaged: missing or empty: no database")),
         Line(Lit("ret=[-1000001]db=[acclogging_20240115.db] the day failed and stays in the "
                  "spool; the batch goes on and tries it again next cycle"))}))
        << ::testing::PrintToString(rec.msg);
    EXPECT_EQ(acctest::ReadBat().status, "0");
}

// A logging directory that is missing fails the whole, not the day: the
// batch ends with the code, and says why.
TEST_F(MergeAcceptTest, AMissingLoggingDirectoryEndsTheBatch) {
    std::string from;
    comPathFile("accesslog/acclogging_base.db", from);
    const std::string dir = tmp_.sub("nowhere");
    acctest::WriteFile(tmp_.sub("data/office"),
                       acctest::ObjectOneFile({"Name=test office", "loggingdir=" + dir,
                                               "loggingrotate=d", "loggingsave=0"}));
    acctest::WriteSpoolFile(inst_, "2024011509", "a", {{"20240115090000", "a", "ins"}});

    EXPECT_EQ(RunToEnd(), (-1000001) & 0xff);

    EXPECT_FALSE(FileExists(dir));
    EXPECT_TRUE(FileExists(Spool("2024011509/a")));
    const std::vector<std::string> lines = {
        OpenLine(dir, "acclogging_20240115.db"),
        R"(\[CXBatAccLogging:\d+\] errno=\[2\] \[)" + Lit(from) + "->" +
            Lit(dir + "/acclogging_20240115.db.new") + R"(\])",
        Line(R"(ret=\[-1000001\])"),
        Line(R"(errno=\[2\]dir=\[)" + Lit(dir) +
             Lit("] the logging directory is missing: the batch ends"))};
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "-1000001");
    EXPECT_TRUE(LinesMatch(bat.msg, lines)) << ::testing::PrintToString(bat.msg);
    // The day's status record says it too.
    const StatusRec rec = Status("acclogging_20240115.db");
    EXPECT_EQ(rec.status, "-1000001");
    EXPECT_TRUE(LinesMatch(rec.msg, lines)) << ::testing::PrintToString(rec.msg);
}

// Rows without an access time are dropped, and an empty spool file holds
// nothing: both files are deleted with the day, which counts as files taken.
TEST_F(MergeAcceptTest, RowsWithoutAnAccessTimeAndEmptyFilesAreDeletedWithTheDay) {
    acctest::WriteSpoolFile(inst_, "2024011509", "none", {{"", "x", "ins"}, {"", "y", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011509", "some",
                            {{"20240115090000", "kept1", "ins"}, {"", "lost", "ins"},
                             {"20240115090002", "kept2", "ins"}});
    acctest::WriteFile(Spool("2024011509/notime"), acctest::ObjectOneFile({"login_username=z"}));
    acctest::WriteFile(Spool("2024011509/empty"), "");
    const std::string before = Now();
    RunUntil([&] { return Written("acclogging_20240115.db", "0"); });

    EXPECT_EQ(RowsOf("acclogging_20240115.db"),
              (Rows{{"20240115090000", "kept1"}, {"20240115090002", "kept2"}}));
    EXPECT_FALSE(FileExists(Spool("2024011509")));
    const StatusRec rec = Status("acclogging_20240115.db");
    EXPECT_GE(rec.adddate, before);
    EXPECT_TRUE(LinesMatch(rec.msg, {Line(R"(ret=\[-110\]errno=\[\d+\]path=\[2024011509/empty\])"),
                                   Line(R"(ret=\[-110\])")}));
}

// The directory of the current hour is imported and emptied but stays; one
// of a past hour goes.
TEST_F(MergeAcceptTest, TheCurrentHourKeepsItsDirectory) {
    std::string yesterday;
    const std::string now = Now();
    comDateAddDays(now.c_str(), -1, yesterday);
    const std::string hour = now.substr(0, 10), past = yesterday.substr(0, 8) + "23";
    acctest::WriteSpoolFile(inst_, hour, "a", {{now, "now", "ins"}});
    acctest::WriteSpoolFile(inst_, past, "b", {{past + "0000", "past", "ins"}});
    const std::string db = "acclogging_" + now.substr(0, 8) + ".db";
    RunUntil([&] { return !FileExists(Spool(hour + "/a")) && Written(db, "0"); });
    if (Now().substr(0, 10) != hour) GTEST_SKIP() << "the hour changed during the test";
    EXPECT_EQ(RowsOf(db), (Rows{{now, "now"}}));
    EXPECT_EQ(RowsOf("acclogging_" + past.substr(0, 8) + ".db"), (Rows{{past + "0000", "past"}}));
    EXPECT_TRUE(FileExists(Spool(hour)));
    EXPECT_TRUE(acctest::EntriesOf(Spool(hour)).empty());
    EXPECT_FALSE(FileExists(Spool(past)));
}

// A status record held by another program: its day is skipped, no database
// is opened for it, the line of the refused record (and no other) is kept
// for the next status write; a later run merges the day.
TEST_F(MergeAcceptTest, ADayWhoseStatusRecordIsHeldIsSkipped) {
    acctest::WriteSpoolFile(inst_, "2024011409", "a", {{"20240114090000", "free", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011509", "b", {{"20240115090000", "held", "ins"}});
    {
        std::filesystem::create_directories(inst_.statusDir);
        acctest::Holder holder(inst_.statusDir + "/status_acclogging_20240115.db", kComSharedWrite);
        ASSERT_TRUE(holder.held()) << holder.reply();
        acctest::BatchProcess batch({tmp_.path(), "10"});
        // The free day is merged; the batch then tries the held record ten
        // times a second apart, which a stop signal cuts short.
        ASSERT_TRUE(acctest::WaitUntil([&] { return Written("acclogging_20240114.db", "0"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Stop(batch);
    }
    EXPECT_FALSE(FileExists(Db("acclogging_20240115.db")));
    EXPECT_TRUE(FileExists(Spool("2024011509/b")));
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "0");
    EXPECT_TRUE(LinesMatch(
        bat.msg, {Line(R"(ret=\[-114\]errno=\[\d+\]db=\[acclogging_20240115\.db\])")}));

    RunUntil([&] { return Written("acclogging_20240115.db", "0"); });
    EXPECT_EQ(RowsOf("acclogging_20240115.db"), (Rows{{"20240115090000", "held"}}));
}

// deldate marks a database from which rows were deleted: the next merge
// compacts it and clears the mark. An unmarked one is not compacted.
TEST_F(MergeAcceptTest, AMarkedDatabaseIsCompactedAndTheMarkCleared) {
    const struct {
        const char* db;
        const char* unit;
        const char* deldate;
    } dbs[] = {{"acclogging_20240115.db", "2024011509", "20240110"},
               {"acclogging_20240116.db", "2024011609", ""}};
    for (const auto& d : dbs) {
        std::vector<AccRow> rows(2000, AccRow{"20240101000000", std::string(100, 'x'), "ins"});
        acctest::MakePeriodDb(inst_, d.db, rows);
        ASSERT_EQ(acctest::RawExec(Db(d.db), "DELETE FROM TT_ACCESSLOG"), 0);
        ASSERT_GT(std::stoi(acctest::RawOne(Db(d.db), "PRAGMA freelist_count")), 0);
        acctest::WriteStatusFile(inst_, std::string("status_") + d.db,
                                 {"status=0", "pid=0", "msg=", std::string("deldate=") + d.deldate,
                                  "adddate=20240110120000"});
        acctest::WriteSpoolFile(inst_, d.unit, "a", {{std::string(d.unit) + "0000", "new", "ins"}});
    }
    RunUntil([&] {
        return !FileExists(Spool("2024011609")) && Written("acclogging_20240116.db", "0");
    });
    for (const auto& d : dbs) {
        SCOPED_TRACE(d.db);
        EXPECT_EQ(RowsOf(d.db), (Rows{{std::string(d.unit) + "0000", "new"}}));
        const int freePages = std::stoi(acctest::RawOne(Db(d.db), "PRAGMA freelist_count"));
        if (*d.deldate)
            EXPECT_EQ(freePages, 0);
        else
            EXPECT_GT(freePages, 0);
        const StatusRec rec = Status(d.db);
        EXPECT_EQ(rec.status, "0");
        EXPECT_EQ(rec.deldate, "");
        EXPECT_GT(rec.adddate, "20240110120000");
        EXPECT_TRUE(rec.msg.empty()) << ::testing::PrintToString(rec.msg);
    }
}

// An insert the database refuses for a reason of its own (here: it has no
// access-log table) rolls the day back, records the error and its lines in
// the day's status record, deletes no spool file and ends the batch with it;
// later days wait.
TEST_F(MergeAcceptTest, AnInsertFailureRollsTheDayBackWhileTheNextDayIsMerged) {
    ASSERT_EQ(acctest::RawExec(Db("acclogging_20240115.db"), "CREATE TABLE other (x)"), 0);
    acctest::WriteStatusFile(inst_, "status_acclogging_20240115.db",
                             {"status=0", "pid=0", "msg=", "deldate=", "adddate=20240110120000"});
    acctest::WriteSpoolFile(inst_, "2024011509", "a", {{"20240115090000", "a", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011510", "b", {{"20240115100000", "b", "ins"}});
    acctest::WriteSpoolFile(inst_, "2024011609", "c", {{"20240116090000", "c", "ins"}});

    RunUntil([&] {
        return Written("acclogging_20240115.db", "-1000006") && !FileExists(Spool("2024011609"));
    });

    EXPECT_EQ(acctest::RawRows(Db("acclogging_20240115.db"),
                               "SELECT name FROM sqlite_master ORDER BY name"),
              (Rows{{"other"}}));
    for (const char* rel : {"2024011509/a", "2024011510/b"})
        EXPECT_TRUE(FileExists(Spool(rel))) << rel;
    EXPECT_EQ(RowsOf("acclogging_20240116.db"), (Rows{{"20240116090000", "c"}}));
    const StatusRec rec = Status("acclogging_20240115.db");
    EXPECT_EQ(rec.status, "-1000006");
    EXPECT_EQ(rec.adddate, "20240110120000");
    EXPECT_TRUE(LinesMatch(
        rec.msg, {R"(\[s3lite\.cc\]\[\d+\]ret\[-1006\]sql\[INSERT INTO TT_ACCESSLOG .*\] )"
                  R"(dberr=\[1\] dbmsg=\[no such table: TT_ACCESSLOG\])",
                  Line(R"(ret=\[-1000006\]errno=\[\d+\]path=\[2024011509/a\])"),
                  Line(R"(ret=\[-1000006\])"), Line(R"(ret=\[-1000006\])"),
                  Line(Lit("ret=[-1000006]db=[" + Db("acclogging_20240115.db") +
                           "] is damaged: no table TT_ACCESSLOG")),
                  Line(Lit("ret=[-1000006]db=[acclogging_20240115.db] the day failed and stays "
                           "in the spool; the batch goes on and tries it again next cycle"))}))
        << ::testing::PrintToString(rec.msg);
    EXPECT_EQ(acctest::ReadBat().status, "0");
}

// The interval in minutes: a non-positive one runs the cycles one after the
// other; "0" and a text without a number mean ten minutes.
TEST_F(MergeAcceptTest, TheIntervalDecidesWhenTheNextCycleRuns) {
    const struct {
        const char* interval;
        bool again;  // a file spooled after the first cycle is merged at once
    } cases[] = {{"-1", true}, {"0", false}, {"abc", false}};
    int day = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        const std::string first = "202401" + std::to_string(day++), second = "202401" + std::to_string(day++);
        acctest::WriteSpoolFile(inst_, first + "09", "a", {{first + "090000", "first", "ins"}});
        acctest::BatchProcess batch({tmp_.path(), c.interval});
        ASSERT_TRUE(acctest::WaitUntil([&] { return Written("acclogging_" + first + ".db", "0"); }));
        acctest::WriteSpoolFile(inst_, second + "09", "b", {{second + "090000", "second", "ins"}});
        if (c.again)
            EXPECT_TRUE(acctest::WaitUntil([&] { return Written("acclogging_" + second + ".db", "0"); }));
        else
            EXPECT_FALSE(acctest::WaitUntil([&] { return !FileExists(Spool(second + "09/b")); }, 2000));
        Stop(batch);
    }
}

// Only object 1 of "batstop" asks for a stop: an empty file or one with
// another object does not. The request is looked for once per cycle.
TEST_F(MergeAcceptTest, OnlyObjectOneOfTheStopRequestStopsTheBatch) {
    acctest::BatchProcess batch({tmp_.path(), "0.02"});  // a cycle a second
    ASSERT_TRUE(acctest::WaitBatchRunning());
    const std::string stop = inst_.statusDir + "/batstop";
    ASSERT_TRUE(acctest::WaitUntil([&] { return !FileExists(stop); }));
    acctest::WriteFile(stop, "");
    EXPECT_EQ(batch.ExitStatus(2500), -1);
    acctest::WriteFile(stop, "object 2\r\nstatus=0\r\nend\r\n");
    EXPECT_EQ(batch.ExitStatus(2500), -1);
    acctest::WriteFile(stop, "object 1\r\nend\r\n");
    EXPECT_EQ(batch.ExitStatus(), 0);
    EXPECT_EQ(batch.Rest(), "");
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "0");
    EXPECT_TRUE(bat.msg.empty()) << ::testing::PrintToString(bat.msg);
    EXPECT_TRUE(FileExists(stop));  // left for the next start to remove
}

}  // namespace
