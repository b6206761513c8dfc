// The merge cycle in this process, on an installation made from the shipped
// table definition, with a fake clock and fake sleeps: date groups, names
// that are no hour directories, the template copy, held files and records,
// compaction, the status record, exactly-once import, the quarantine, the
// hour directories, stops, and faults of the disk and the database. The
// program as a process is tested in tests/e2e/.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/batacclogging.h"
#include "batch/spoolledger.h"
#include "cxiocom/app.h"
#include "log/xioacclogging.h"
#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"
#include "support/batfixture.h"
#include "support/fault_env.h"
#include "support/fault_vfs.h"
#include "support/holder.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;
using acctest::AccRow;
using acctest::FaultEnv;
using acctest::FaultOp;
using acctest::StampTime;
using acctest::FileExists;
using acctest::ReadFile;
using acctest::WriteFile;

constexpr char kNow[] = "20240116120000";  // the clock of every test

// A spool object with the given fields (key=value lines).
std::string SpoolObject(int id, const std::vector<std::string>& fields) {
    std::string text = "object " + std::to_string(id) + "\r\n";
    for (const std::string& f : fields) text += f + "\r\n";
    return text + "end\r\n";
}

// The batch with its start-up done, whose merge a test runs cycle by cycle.
class MergeTest : public acctest::BaseDirTest {
  protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        env_.SetFakeSleep(true);
        env_.SetNow(StampTime(kNow));
    }
    void TearDown() override {
        if (started_) batch_.Exit(0);
        comSleepReset();
        EXPECT_EQ(comApp(), nullptr);
    }
    // Lays out the installation (rotation mode) and starts the batch on it.
    void Start(const char* rotate = "d") {
        inst_ = acctest::LayOutInstallation(tmp_.path(), rotate, "999");
        args_ = {"acclog-batch", tmp_.path()};
        argv_.clear();
        for (std::string& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        ASSERT_EQ(batch_.Init(2, argv_.data()), 0);
        started_ = true;
    }
    int Cycle() { return batch_.DoWork(); }

    void Spool(const std::string& unit, const std::string& file, const std::vector<AccRow>& rows) {
        acctest::WriteSpoolFile(inst_, unit, file, rows);
    }
    std::string SpoolPath(const std::string& unit, const std::string& file) const {
        return inst_.spoolRoot + "/" + unit + "/" + file;
    }
    std::string Db(const std::string& name) const { return inst_.logDir + "/" + name; }
    // access_time and login_username of every row, in insertion order.
    std::vector<std::vector<std::string>> Rows(const std::string& db) const {
        return acctest::RawRows(Db(db),
                                "SELECT access_time, login_username FROM TT_ACCESSLOG ORDER BY rowid");
    }
    std::string Count(const std::string& db) const {
        return acctest::RawOne(Db(db), "SELECT COUNT(*) FROM TT_ACCESSLOG");
    }
    std::string Ledger(const std::string& db) const {
        return acctest::RawOne(Db(db), "SELECT COUNT(*) FROM TT_ACCLOG_IMPORTED");
    }
    // The files recorded as imported into db, "<hour>/<file>" in order.
    std::vector<std::vector<std::string>> Imported(const std::string& db) const {
        return acctest::RawRows(Db(db), "SELECT spool_unit || '/' || spool_file "
                                        "FROM TT_ACCLOG_IMPORTED ORDER BY 1");
    }
    // The status record of a period database as another program reads it.
    struct Status {
        int load = 0;
        std::string status, deldate, adddate;
        std::vector<std::string> msg;
    };
    Status ReadStatus(const std::string& db) const {
        CXioAccLogging h(db.c_str());
        Status s;
        s.load = h.load(1);
        s.status = h.status().text();
        s.deldate = h.deldate().text();
        s.adddate = h.adddate().text();
        s.msg = acctest::DecodeMsg(h.msg().text());
        return s;
    }
    // "<access_time> <user>" of every row of every period database, sorted.
    std::vector<std::string> AllRows() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(inst_.logDir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("acclogging", 0) != 0 || name.size() < 3 ||
                name.compare(name.size() - 3, 3, ".db") != 0 || name == kPeriodDbTemplate)
                continue;
            for (const auto& r : acctest::RawRows(e.path().string(),
                                                  "SELECT access_time, login_username FROM TT_ACCESSLOG"))
                out.push_back(r[0] + " " + r[1]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A field of the batch's record of rotations, as the file holds it.
    std::string RotationRecord(const std::string& key) const {
        const std::string text = ReadFile(inst_.statusDir + "/batrot");
        const std::string at = "\n" + key + "=";
        size_t p = text.find(at);
        if (p == std::string::npos) return "<none>";
        p += at.size();
        return text.substr(p, text.find_first_of("\r\n", p) - p);
    }
    static bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    acctest::ScopedTZ tz_{"UTC"};
    FaultEnv env_;
    acctest::ScopedEnv use_{&env_};
    acctest::Installation inst_;
    CXBatAccLogging batch_;
    bool started_ = false;
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

// ---------------------------------------------------------------------------
// Date groups and names

TEST_F(MergeTest, EachDayGoesIntoItsOwnDatabaseAndItsFilesAndPastHoursGo) {
    Start("d");
    Spool("2024011509", "1_100_0000", {{"20240115090000", "alice", "ins"}, {"20240115090001", "bob", "upd"}});
    Spool("2024011510", "1_200_0000", {{"20240115100000", "carol", "del"}});
    Spool("2024011601", "2_300_0000", {{"20240116010000", "dave", "ins"}});
    const auto size = fs::file_size(SpoolPath("2024011601", "2_300_0000"));
    ASSERT_EQ(Cycle(), 0);

    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "alice"},
                                                     {"20240115090001", "bob"},
                                                     {"20240115100000", "carol"}}));
    EXPECT_EQ(Rows("acclogging_20240116.db"),
              (std::vector<std::vector<std::string>>{{"20240116010000", "dave"}}));
    // Every file went, and with them the directories of past hours.
    EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot), std::set<std::string>{"status"});
    for (const char* db : {"acclogging_20240115.db", "acclogging_20240116.db"}) {
        SCOPED_TRACE(db);
        const Status s = ReadStatus(db);
        EXPECT_EQ(s.load, 0);
        EXPECT_EQ(s.status, "0");
        EXPECT_EQ(s.deldate, "");
        EXPECT_EQ(s.adddate, kNow);
        // The table keeps exactly its columns; the imported files are recorded
        // beside it.
        EXPECT_EQ(acctest::RawOne(Db(db), "SELECT COUNT(*) FROM pragma_table_info('TT_ACCESSLOG')"),
                  "17");
    }
    EXPECT_EQ(Ledger("acclogging_20240115.db"), "2");
    EXPECT_EQ(acctest::RawRows(Db("acclogging_20240116.db"),
                               "SELECT spool_unit, spool_file, file_size, length(file_hash) "
                               "FROM TT_ACCLOG_IMPORTED"),
              (std::vector<std::vector<std::string>>{
                  {"2024011601", "2_300_0000", std::to_string(size), "16"}}));
}

TEST_F(MergeTest, MonthlyRotationPutsTwoDaysIntoOneDatabase) {
    Start("m");
    Spool("2024010108", "1_1_0000", {{"20240101080000", "a", "ins"}});
    Spool("2024010209", "1_2_0000", {{"20240102090000", "b", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240101_20240131.db"),
              (std::vector<std::vector<std::string>>{{"20240101080000", "a"}, {"20240102090000", "b"}}));
    EXPECT_EQ(ReadStatus("acclogging_20240101_20240131.db").status, "0");
}

TEST_F(MergeTest, NamesThatAreNoHourDirectoriesAreLeftAlone) {
    env_.SetNow(StampTime("20240301120000"));  // the leap day is past
    Start("d");
    for (const char* dir : {"abc", "20241301", "2023022910"}) Spool(dir, "1_1_0000", {{"20240101000000", "x", "ins"}});
    WriteFile(inst_.spoolRoot + "/2024011509", "a file, not a directory");
    Spool("2024022910", "1_1_0000", {{"20240229100000", "leap", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240229.db"),
              (std::vector<std::vector<std::string>>{{"20240229100000", "leap"}}));
    for (const char* dir : {"abc", "20241301", "2023022910"})
        EXPECT_TRUE(FileExists(SpoolPath(dir, "1_1_0000"))) << dir;
    EXPECT_TRUE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_FALSE(FileExists(inst_.logDir + "/acclogging_20230301.db"));
}

TEST_F(MergeTest, AnEmptyOrMissingSpoolRootIsNothingToDo) {
    Start("d");
    EXPECT_EQ(Cycle(), 0);
    fs::remove_all(inst_.spoolRoot);
    EXPECT_EQ(Cycle(), 0);
    EXPECT_FALSE(FileExists(Db("acclogging_20240116.db")));
}

// ---------------------------------------------------------------------------
// The period database

TEST_F(MergeTest, AMissingDatabaseIsCopiedFromTheTemplateAnExistingOneIsAddedTo) {
    Start("d");
    acctest::MakePeriodDb(inst_, "acclogging_20240115.db", {{"20240115000000", "old", "ins"}});
    Spool("2024011509", "1_1_0000", {{"20240115090000", "new", "ins"}});
    Spool("2024011409", "1_1_0000", {{"20240114090000", "fresh", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115000000", "old"}, {"20240115090000", "new"}}));
    EXPECT_EQ(Rows("acclogging_20240114.db"),
              (std::vector<std::vector<std::string>>{{"20240114090000", "fresh"}}));
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240114.db"),
                              "SELECT COUNT(*) FROM sqlite_master WHERE name='TT_ACCESSLOG_access_time'"),
              "1");
}

TEST_F(MergeTest, AnEmptyDatabaseWaitsWithItsDayAMissingLoggingDirectoryEndsTheCycle) {
    Start("d");
    WriteFile(Db("acclogging_20240115.db"), "");
    Spool("2024011509", "1_1_0000", {{"20240115090000", "a", "ins"}});
    Spool("2024011609", "1_1_0000", {{"20240116090000", "b", "ins"}});
    EXPECT_EQ(Cycle(), 0);
    EXPECT_EQ(fs::file_size(Db("acclogging_20240115.db")), 0u);  // never replaced
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "1_1_0000")));
    EXPECT_EQ(Count("acclogging_20240116.db"), "1");  // the next day is merged
    const Status s = ReadStatus("acclogging_20240115.db");
    EXPECT_EQ(s.status, std::to_string(kRcDbOpen));
    EXPECT_TRUE(AnyLineHas(s.msg, "[CXBatAccLogging:")) << ::testing::PrintToString(s.msg);
    EXPECT_TRUE(AnyLineHas(s.msg, "errno=[17] [")) << ::testing::PrintToString(s.msg);
    EXPECT_TRUE(AnyLineHas(s.msg, "acclogging_20240115.db] is damaged: missing or empty"))
        << ::testing::PrintToString(s.msg);
    EXPECT_EQ(acctest::EntriesOf(inst_.logDir),
              (std::set<std::string>{"acclogging_base.db", "acclogging_20240115.db",
                                     "acclogging_20240116.db"}));
    comMsgClear();

    fs::remove(Db("acclogging_20240115.db"));
    fs::rename(inst_.logDir, inst_.logDir + ".moved");
    EXPECT_EQ(Cycle(), kRcDbOpen);
    const std::vector<std::string> msg = acctest::MsgLines();
    EXPECT_TRUE(AnyLineHas(msg, "errno=[2] [")) << ::testing::PrintToString(msg);
    EXPECT_TRUE(AnyLineHas(msg, "the logging directory is missing")) << ::testing::PrintToString(msg);
    EXPECT_FALSE(FileExists(inst_.logDir));  // not created
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "1_1_0000")));
}

// A template that is damaged, lacks a column or is missing: the day waits
// without a database made for it, a later day whose database exists is
// merged, and once the template is mended the day is merged, once.
TEST_F(MergeTest, ABadTemplateLeavesItsDayAndNoDatabaseUntilItIsMended) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"garbage", [](const std::string& p) { WriteFile(p, std::string(3000, 'x')); },
         "not an SQLite database"},
        {"missing", [](const std::string& p) { fs::remove(p); }, "is missing"},
        {"lacking a column",
         [](const std::string& p) {
             fs::remove(p);
             ASSERT_EQ(acctest::RawExec(p, "CREATE TABLE TT_ACCESSLOG (access_time TEXT, proc_id "
                                           "INTEGER, login_username TEXT, proc_outline TEXT)"),
                       0);
         },
         "TT_ACCESSLOG lacks columns serial_no, remote_ip"},
        {"truncated",
         [](const std::string& p) {
             ASSERT_EQ(acctest::RawExec(p, "CREATE TABLE FILLER (x TEXT);"
                                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
                                           "FROM n WHERE i < 400) INSERT INTO FILLER SELECT "
                                           "printf('%0500d', i) FROM n"),
                       0);
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         "damaged: "},
    };
    Start("d");
    const std::string tmpl = inst_.logDir + "/acclogging_base.db";
    const std::string good = ReadFile(tmpl);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t failedBefore = batch_.counters().daysFailed;
        acctest::MakePeriodDb(inst_, "acclogging_20240116.db", {});
        c.spoil(tmpl);
        Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
        Spool("2024011609", "b", {{"20240116090000", "b", "ins"}});
        for (int cycle = 0; cycle < 2; ++cycle) {
            EXPECT_EQ(Cycle(), 0);
            EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
            EXPECT_EQ(Count("acclogging_20240116.db"), "1");
            // Neither the database nor the copy made on the way.
            std::set<std::string> left = acctest::EntriesOf(inst_.logDir);
            left.erase("acclogging_base.db");
            EXPECT_EQ(left, std::set<std::string>{"acclogging_20240116.db"});
            const Status s = ReadStatus("acclogging_20240115.db");
            EXPECT_EQ(s.status, std::to_string(kRcDbOpen));
            EXPECT_TRUE(AnyLineHas(s.msg, "template=[" + tmpl + "] is ")) << ::testing::PrintToString(s.msg);
            EXPECT_TRUE(AnyLineHas(s.msg, c.why)) << ::testing::PrintToString(s.msg);
            EXPECT_TRUE(AnyLineHas(s.msg, "stays in the spool")) << ::testing::PrintToString(s.msg);
        }
        EXPECT_EQ(batch_.counters().daysFailed - failedBefore, 2);
        // The operator puts the template back.
        fs::remove(tmpl);
        WriteFile(tmpl, good);
        ASSERT_EQ(Cycle(), 0);
        ASSERT_EQ(Cycle(), 0);
        EXPECT_EQ(Rows("acclogging_20240115.db"),
                  (std::vector<std::vector<std::string>>{{"20240115090000", "a"}}));
        EXPECT_EQ(ReadStatus("acclogging_20240115.db").status, "0");
        EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot), std::set<std::string>{"status"});
        fs::remove(Db("acclogging_20240115.db"));
        fs::remove(Db("acclogging_20240116.db"));
    }
}

// A period database that is no database, truncated, or whose table lacks a
// column: its day waits with a message that names the file and why, the
// other days are merged, and once the operator moved the file away the day
// goes into a new database, once.
TEST_F(MergeTest, ADamagedDatabaseLeavesItsDayTheOthersAreMerged) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"no database", [](const std::string& p) { WriteFile(p, std::string(8192, 'z')); },
         "not an SQLite database"},
        {"truncated",
         [](const std::string& p) {
             ASSERT_EQ(acctest::RawExec(p, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
                                           "FROM n WHERE i < 400) INSERT INTO TT_ACCESSLOG "
                                           "(access_time, login_username) SELECT "
                                           "'20240115000000', printf('%0500d', i) FROM n"),
                       0);
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         "damaged: "},
        {"lacking a column",
         [](const std::string& p) {
             ASSERT_EQ(acctest::RawExec(p, "ALTER TABLE TT_ACCESSLOG DROP COLUMN remote_ip"), 0);
         },
         "TT_ACCESSLOG lacks column remote_ip"},
        {"no table",
         [](const std::string& p) {
             ASSERT_EQ(acctest::RawExec(p, "ALTER TABLE TT_ACCESSLOG RENAME TO OLD_ACCESSLOG"), 0);
         },
         "no table TT_ACCESSLOG"},
    };
    Start("d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acctest::MakePeriodDb(inst_, "acclogging_20240115.db", {});
        c.spoil(Db("acclogging_20240115.db"));
        Spool("2024011409", "a", {{"20240114090000", "a", "ins"}});
        Spool("2024011509", "b", {{"20240115090000", "b", "ins"}});
        Spool("2024011510", "c", {{"20240115100000", "c", "ins"}});
        Spool("2024011609", "d", {{"20240116090000", "d", "ins"}});
        for (int cycle = 0; cycle < 2; ++cycle) {
            EXPECT_EQ(Cycle(), 0);
            EXPECT_TRUE(FileExists(SpoolPath("2024011509", "b")));
            EXPECT_TRUE(FileExists(SpoolPath("2024011510", "c")));
            EXPECT_EQ(Count("acclogging_20240114.db"), "1");
            EXPECT_EQ(Count("acclogging_20240116.db"), "1");
            const Status s = ReadStatus("acclogging_20240115.db");
            EXPECT_NE(s.status, "0");
            EXPECT_TRUE(AnyLineHas(s.msg, Db("acclogging_20240115.db") + "] is damaged: " + c.why))
                << ::testing::PrintToString(s.msg);
            EXPECT_TRUE(AnyLineHas(s.msg, "stays in the spool")) << ::testing::PrintToString(s.msg);
        }
        // The operator moves the damaged file away.
        fs::rename(Db("acclogging_20240115.db"), tmp_.sub("damaged"));
        ASSERT_EQ(Cycle(), 0);
        ASSERT_EQ(Cycle(), 0);
        EXPECT_EQ(Rows("acclogging_20240115.db"),
                  (std::vector<std::vector<std::string>>{{"20240115090000", "b"},
                                                         {"20240115100000", "c"}}));
        EXPECT_EQ(ReadStatus("acclogging_20240115.db").status, "0");
        EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot), std::set<std::string>{"status"});
        for (const char* db : {"acclogging_20240114.db", "acclogging_20240115.db", "acclogging_20240116.db"})
            fs::remove(Db(db));
        fs::remove(tmp_.sub("damaged"));
    }
}

// ---------------------------------------------------------------------------
// Rows, hours, held files and records

TEST_F(MergeTest, RowsWithoutAnAccessTimeAreDropped) {
    Start("d");
    Spool("2024011509", "none", {{"", "a", "ins"}, {"", "b", "ins"}});
    Spool("2024011509", "some", {{"20240115090000", "c", "ins"}, {"", "d", "ins"}, {"20240115090002", "e", "ins"}});
    WriteFile(SpoolPath("2024011509", "nofield"), SpoolObject(1, {"login_username=f"}));
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "c"}, {"20240115090002", "e"}}));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
}

TEST_F(MergeTest, TheCurrentHourIsImportedButItsDirectoryStays) {
    Start("d");
    Spool("2024011612", "1_1_0000", {{"20240116120000", "now", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240116.db"), "1");
    EXPECT_TRUE(FileExists(inst_.spoolRoot + "/2024011612"));
    EXPECT_TRUE(acctest::EntriesOf(inst_.spoolRoot + "/2024011612").empty());
}

TEST_F(MergeTest, AFileThatCameAfterTheListingKeepsItsHourDirectory) {
    Start("d");
    Spool("2024011509", "1_1_0000", {{"20240115090000", "a", "ins"}});
    env_.OnCall(FaultOp::kRemoveDir, [&](const std::string& path) {
        if (path.find("2024011509") != std::string::npos && !FileExists(SpoolPath("2024011509", "late")))
            acctest::WriteSpoolFile(inst_, "2024011509", "late", {{"20240115095959", "late", "ins"}});
    });
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "late")));
    env_.Clear();
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "a"}, {"20240115095959", "late"}}));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
}

TEST_F(MergeTest, AHeldSpoolFileIsSkippedAndMergedLater) {
    Start("d");
    Spool("2024011509", "held", {{"20240115090000", "held", "ins"}});
    Spool("2024011509", "free", {{"20240115090100", "free", "ins"}});
    {
        acctest::Holder holder(SpoolPath("2024011509", "held"), kComExclusive, kComOpenExisting);
        ASSERT_TRUE(holder.held()) << holder.reply();
        ASSERT_EQ(Cycle(), 0);
        EXPECT_EQ(Rows("acclogging_20240115.db"),
                  (std::vector<std::vector<std::string>>{{"20240115090100", "free"}}));
        EXPECT_TRUE(FileExists(SpoolPath("2024011509", "held")));
        EXPECT_FALSE(FileExists(SpoolPath("2024011509", "free")));
        // The store's attempts: ten, a (faked) second apart.
        EXPECT_EQ(env_.Sleeps(), std::vector<int>(10, 1));
        const Status s = ReadStatus("acclogging_20240115.db");
        EXPECT_EQ(s.status, "0");
        EXPECT_EQ(s.adddate, "20240116120010");  // the fake clock moved with the sleeps
        EXPECT_TRUE(AnyLineHas(s.msg, "ret=[-114]errno=[13]path=[2024011509/held]"))
            << ::testing::PrintToString(s.msg);
        EXPECT_TRUE(AnyLineHas(s.msg, "[CXBatAccLogging]")) << ::testing::PrintToString(s.msg);
    }
    env_.SetNow(StampTime("20240116121000"));
    env_.SetFakeSleep(false);
    ASSERT_EQ(Cycle(), 0);
    EXPECT_TRUE(env_.Sleeps().size() == 10u);  // no more attempts: the file was free
    EXPECT_EQ(Count("acclogging_20240115.db"), "2");
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_EQ(ReadStatus("acclogging_20240115.db").adddate, "20240116121000");
}

TEST_F(MergeTest, AHeldStatusRecordSkipsTheDay) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011510", "b", {{"20240115100000", "b", "ins"}});
    Spool("2024011601", "c", {{"20240116010000", "c", "ins"}});
    acctest::WriteStatusFile(inst_, "status_acclogging_20240115.db", {"status=0"});
    {
        acctest::Holder holder(inst_.statusDir + "/status_acclogging_20240115.db", kComSharedWrite,
                               kComOpenExisting);
        ASSERT_TRUE(holder.held()) << holder.reply();
        ASSERT_EQ(Cycle(), 0);
    }
    EXPECT_FALSE(FileExists(Db("acclogging_20240115.db")));
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
    EXPECT_TRUE(FileExists(SpoolPath("2024011510", "b")));
    EXPECT_EQ(Count("acclogging_20240116.db"), "1");
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "2");
}

// ---------------------------------------------------------------------------
// The status record

TEST_F(MergeTest, AMarkedDatabaseIsCompactedAndTheMarkCleared) {
    Start("d");
    std::vector<AccRow> many(2000, AccRow{"20240115000000", std::string(200, 'x'), "ins"});
    for (const char* db : {"acclogging_20240115.db", "acclogging_20240114.db"}) {
        acctest::MakePeriodDb(inst_, db, many);
        ASSERT_EQ(acctest::RawExec(Db(db), "DELETE FROM TT_ACCESSLOG"), 0);
    }
    acctest::WriteStatusFile(inst_, "status_acclogging_20240115.db",
                             {"status=0", "deldate=20240110", "adddate=20240101000000"});
    acctest::WriteStatusFile(inst_, "status_acclogging_20240114.db",
                             {"status=0", "adddate=20240101000000"});
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011409", "a", {{"20240114090000", "a", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240115.db"), "PRAGMA freelist_count"), "0");
    EXPECT_NE(acctest::RawOne(Db("acclogging_20240114.db"), "PRAGMA freelist_count"), "0");
    EXPECT_EQ(ReadStatus("acclogging_20240115.db").deldate, "");
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
}

TEST_F(MergeTest, AdddateChangesOnlyWhenASpoolFileWasDeleted) {
    Start("d");
    acctest::WriteStatusFile(inst_, "status_acclogging_20240115.db",
                             {"status=-5", "adddate=20240101000000"});
    Spool("2024011509", "held", {{"20240115090000", "held", "ins"}});
    acctest::Holder holder(SpoolPath("2024011509", "held"), kComExclusive, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    ASSERT_EQ(Cycle(), 0);
    const Status s = ReadStatus("acclogging_20240115.db");
    EXPECT_EQ(s.status, "0");
    EXPECT_EQ(s.adddate, "20240101000000");
    EXPECT_FALSE(s.msg.empty());
    EXPECT_TRUE(acctest::MsgLines().empty());  // the record took the lines
}

TEST_F(MergeTest, AnInsertFailureRollsTheDayBackAndDeletesNothingTheNextDayGoesOn) {
    Start("d");
    // A broken database: its table is gone.
    acctest::MakePeriodDb(inst_, "acclogging_20240115.db", {{"20240115000000", "old", "ins"}});
    ASSERT_EQ(acctest::RawExec(Db("acclogging_20240115.db"),
                               "ALTER TABLE TT_ACCESSLOG RENAME TO OLD_ACCESSLOG"), 0);
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011510", "b", {{"20240115100000", "b", "ins"}});
    Spool("2024011601", "c", {{"20240116010000", "c", "ins"}});
    EXPECT_EQ(Cycle(), 0);
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
    EXPECT_TRUE(FileExists(SpoolPath("2024011510", "b")));
    EXPECT_FALSE(FileExists(SpoolPath("2024011601", "c")));
    EXPECT_EQ(Count("acclogging_20240116.db"), "1");  // the cycle went on
    // Not even the record of imported files came into being.
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240115.db"),
                              "SELECT COUNT(*) FROM sqlite_master WHERE name='TT_ACCLOG_IMPORTED'"),
              "0");
    const Status s = ReadStatus("acclogging_20240115.db");
    EXPECT_EQ(s.status, std::to_string(kRcDbStatement));
    EXPECT_TRUE(AnyLineHas(s.msg, "path=[2024011509/a]")) << ::testing::PrintToString(s.msg);
    EXPECT_EQ(batch_.counters().daysFailed, 1);
}

// The SQL statements reported to the access-log hooks, in order, with their
// results.
class SqlRecorder : public CXAccLogWriter {
  public:
    struct Statement {
        std::string text;
        int code;
    };
    explicit SqlRecorder(std::vector<Statement>* out) : out_(out) {}
    bool isOn() const override { return true; }
    bool IsKindEnabled(int kind) override { return kind == kAccLogKindDbAccess; }
    int RecordSql(const char* statement, int code, int, const char*) override {
        out_->push_back({statement ? statement : "", code});
        return 0;
    }
    int RecordFileOp(const char*, const char*, const char*, int, int) override { return 0; }
    int Flush() override { return 0; }

  private:
    std::vector<Statement>* out_;
};

TEST_F(MergeTest, ARowRefusedInTheMiddleOfAFileEndsTheFilesSavepointBeforeAnythingElse) {
    Start("d");
    acctest::MakePeriodDb(inst_, "acclogging_20240115.db", {{"20240115000000", "old", "ins"}});
    // The database refuses the second of three rows.
    ASSERT_EQ(
        acctest::RawExec(Db("acclogging_20240115.db"),
                         "CREATE TRIGGER refuse BEFORE INSERT ON TT_ACCESSLOG "
                         "WHEN NEW.login_username = 'a2' BEGIN SELECT RAISE(ABORT, 'no'); END"),
        0);
    Spool("2024011509", "a",
          {{"20240115090000", "a1", "ins"},
           {"20240115090100", "a2", "ins"},
           {"20240115090200", "a3", "ins"}});
    std::vector<SqlRecorder::Statement> sql;
    comAccLogAttach(std::make_unique<SqlRecorder>(&sql));
    const int r = Cycle();
    comAccLogDetach();
    // The refusal is the day's own: the day fails and the cycle goes on.
    EXPECT_EQ(r, 0);
    EXPECT_NE(ReadStatus("acclogging_20240115.db").status, "0");
    auto failed = std::find_if(sql.begin(), sql.end(), [](const SqlRecorder::Statement& st) {
        return st.code != 0 && st.text.rfind("INSERT INTO TT_ACCESSLOG", 0) == 0;
    });
    ASSERT_NE(failed, sql.end());
    // Whatever the caller does next, the file's savepoint is gone: undone and
    // released at once.
    std::vector<std::string> after;
    for (auto it = failed + 1; it != sql.end(); ++it) after.push_back(it->text);
    ASSERT_GE(after.size(), 2u) << ::testing::PrintToString(after);
    EXPECT_EQ(after[0], "ROLLBACK TO TT_SPOOLFILE");
    EXPECT_EQ(after[1], "RELEASE TT_SPOOLFILE");
    // The day is rolled back: nothing of the file stored, the file kept.
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
}

// ---------------------------------------------------------------------------
// Exactly once

TEST_F(MergeTest, AFileImportedButNotDeletedIsDeletedWithoutItsRowsTwice) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}, {"20240115090001", "a2", "ins"}});
    Spool("2024011509", "b", {{"20240115090100", "b", "ins"}});
    // Every removal of a spool file fails (as after a crash between the
    // commit and the deletions).
    env_.FailAlways(FaultOp::kRemoveFile, kComAccessDenied, EACCES, "2024011509");
    env_.FailAlways(FaultOp::kRemoveName, kComAccessDenied, EACCES, "2024011509");
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "3");
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
    EXPECT_EQ(Ledger("acclogging_20240115.db"), "2");
    env_.Clear();
    std::vector<std::vector<std::string>> before = Rows("acclogging_20240115.db");

    // A new file that reuses the name of one imported: another content.
    fs::remove(SpoolPath("2024011509", "b"));
    Spool("2024011509", "b", {{"20240115090200", "b-new", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    before.push_back({"20240115090200", "b-new"});
    EXPECT_EQ(Rows("acclogging_20240115.db"), before);
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_TRUE(AnyLineHas(ReadStatus("acclogging_20240115.db").msg, "imported before path=[2024011509/a]"));

    // The next merge into the database drops the entries of files that are gone.
    EXPECT_EQ(Ledger("acclogging_20240115.db"), "3");
    Spool("2024011511", "c", {{"20240115110000", "c", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Imported("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"2024011511/c"}}));
    EXPECT_EQ(Count("acclogging_20240115.db"), "5");
}

// Files imported under one rotation whose deletion failed, then the rotation
// changes: their day now maps to another database, whose record of imported
// files does not know them. They must be deleted, not stored a second time;
// a file of the same hours not imported before is stored once.
struct RotationChange {
    const char* from;
    std::vector<const char*> then;  // one change per cycle
};

class RotationChangeTest : public MergeTest, public ::testing::WithParamInterface<RotationChange> {};

TEST_P(RotationChangeTest, AFileImportedBeforeTheChangeIsNotStoredAgain) {
    const RotationChange& c = GetParam();
    Start(c.from);
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}, {"20240115090001", "a2", "ins"}});
    Spool("2024011510", "b", {{"20240115100000", "b", "ins"}});
    Spool("2024011610", "c", {{"20240116100000", "c", "ins"}});
    env_.FailAlways(FaultOp::kRemoveFile, kComAccessDenied, EACCES, "acclogging/20240");
    env_.FailAlways(FaultOp::kRemoveName, kComAccessDenied, EACCES, "acclogging/20240");
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(AllRows().size(), 4u);
    for (size_t i = 0; i < c.then.size(); ++i) {
        acctest::SetRotation(inst_, c.then[i]);
        if (i + 1 == c.then.size()) env_.Clear();
        if (i == 0) Spool("2024011509", "new", {{"20240115090500", "new", "ins"}});
        ASSERT_EQ(Cycle(), 0);
    }
    EXPECT_EQ(AllRows(), (std::vector<std::string>{"20240115090000 a", "20240115090001 a2",
                                                   "20240115090500 new", "20240115100000 b",
                                                   "20240116100000 c"}));
    EXPECT_TRUE(acctest::FilesBelow(inst_.spoolRoot + "/2024011509").empty());
    EXPECT_TRUE(acctest::FilesBelow(inst_.spoolRoot + "/2024011610").empty());
    // Nothing of the hours before the change is left: the old rotations are
    // no longer asked.
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(RotationRecord("old"), "");
    EXPECT_EQ(RotationRecord("rotate"), c.then.back());
}

INSTANTIATE_TEST_SUITE_P(Rotations, RotationChangeTest,
                         ::testing::Values(RotationChange{"d", {"m"}}, RotationChange{"m", {"d"}},
                                           RotationChange{"d", {"w"}}, RotationChange{"y", {"2m"}},
                                           RotationChange{"m", {""}},
                                           RotationChange{"d", {"m", "w"}}));

// The record of rotations keeps an old one while hours before the change
// wait in the spool, and only files of those hours are looked for there.
TEST_F(MergeTest, AnOldRotationIsAskedOnlyForTheHoursBeforeTheChange) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    env_.FailAlways(FaultOp::kRemoveFile, kComAccessDenied, EACCES, "acclogging/2024011509");
    env_.FailAlways(FaultOp::kRemoveName, kComAccessDenied, EACCES, "acclogging/2024011509");
    ASSERT_EQ(Cycle(), 0);
    // The removal keeps failing across the change: the old rotation stays.
    acctest::SetRotation(inst_, "m");
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(RotationRecord("rotate"), "m");
    EXPECT_EQ(RotationRecord("old"), "d@2024011612");
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(RotationRecord("old"), "d@2024011612");
    EXPECT_EQ(AllRows(), (std::vector<std::string>{"20240115090000 a"}));
    // A later hour's file with the very name and content of the old one is
    // a new file: the old database's record is not asked for it.
    env_.SetNow(StampTime("20240116140000"));
    std::filesystem::create_directories(inst_.spoolRoot + "/2024011513");
    std::filesystem::copy_file(SpoolPath("2024011509", "a"), SpoolPath("2024011513", "a"));
    env_.Clear();
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(AllRows(), (std::vector<std::string>{"20240115090000 a", "20240115090000 a"}));
    EXPECT_FALSE(FileExists(SpoolPath("2024011509", "a")));
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(RotationRecord("old"), "");
}

TEST_F(MergeTest, RecordsOfFilesGoneFromAnHourThatStaysAreDroppedOneByOne) {
    Start("d");
    // The current hour: its directory stays while its files go.
    Spool("2024011612", "a", {{"20240116120000", "a", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Ledger("acclogging_20240116.db"), "1");
    Spool("2024011612", "b", {{"20240116120100", "b", "ins"}});
    // A file recorded whose removal failed keeps its record.
    env_.FailAlways(FaultOp::kRemoveFile, kComAccessDenied, EACCES, "/b");
    env_.FailAlways(FaultOp::kRemoveName, kComAccessDenied, EACCES, "/b");
    ASSERT_EQ(Cycle(), 0);
    env_.Clear();
    EXPECT_EQ(Imported("acclogging_20240116.db"),
              (std::vector<std::vector<std::string>>{{"2024011612/b"}}));
    // b is still there when the next merge opens the database: its record
    // stays, and b goes without its rows twice.
    Spool("2024011612", "c", {{"20240116120200", "c", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Imported("acclogging_20240116.db"),
              (std::vector<std::vector<std::string>>{{"2024011612/b"}, {"2024011612/c"}}));
    Spool("2024011612", "d", {{"20240116120300", "d", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Imported("acclogging_20240116.db"),
              (std::vector<std::vector<std::string>>{{"2024011612/d"}}));
    EXPECT_EQ(Count("acclogging_20240116.db"), "4");
    EXPECT_TRUE(acctest::EntriesOf(inst_.spoolRoot + "/2024011612").empty());
}

TEST_F(MergeTest, DeletingADaysFilesSyncsPerDirectoryNotPerFile) {
    Start("d");
    // A day first: the batch's first merge also writes its record of the rotation.
    Spool("2024011209", "a", {{"20240112090000", "a", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    // Two days alike but for the number of files: the second has six.
    Spool("2024011309", "a", {{"20240113090000", "a", "ins"}});
    Spool("2024011312", "a", {{"20240113120000", "a", "ins"}});
    const int syncs0 = env_.Calls(FaultOp::kSync) + env_.Calls(FaultOp::kSyncDir);
    ASSERT_EQ(Cycle(), 0);
    const int one = env_.Calls(FaultOp::kSync) + env_.Calls(FaultOp::kSyncDir) - syncs0;
    for (const char* f : {"a", "b", "c"}) {
        Spool("2024011409", f, {{"20240114090000", f, "ins"}});
        Spool("2024011412", f, {{"20240114120000", f, "ins"}});
    }
    const int syncs1 = env_.Calls(FaultOp::kSync) + env_.Calls(FaultOp::kSyncDir);
    ASSERT_EQ(Cycle(), 0);
    const int six = env_.Calls(FaultOp::kSync) + env_.Calls(FaultOp::kSyncDir) - syncs1;
    EXPECT_EQ(Count("acclogging_20240114.db"), "6");
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011409"));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011412"));
    EXPECT_EQ(six, one);
}

// ---------------------------------------------------------------------------
// Quarantine

TEST_F(MergeTest, AFileWhoseContentCannotBeStoredIsQuarantinedAndTheDayGoesOn) {
    Start("d");
    Spool("2024011509", "good1", {{"20240115090000", "good1", "ins"}});
    const std::string huge =
        SpoolObject(1, {"access_time=20240115090100", "login_username=fine"}) +
        SpoolObject(2, {"access_time=20240115090101", "client=" + std::string(8192, 'M')});
    WriteFile(SpoolPath("2024011509", "huge"), huge);
    const std::string garbage("\x7f" "ELF\x02\x01\x01\0\0\0 not a data file\r\n\xff\xfe", 30);
    WriteFile(SpoolPath("2024011509", "garbage"), garbage);
    // One of the names is taken in the quarantine already.
    WriteFile(inst_.spoolRoot + "/quarantine/2024011509/garbage", "an earlier one");
    Spool("2024011510", "good2", {{"20240115100000", "good2", "ins"}});
    ASSERT_EQ(Cycle(), 0);

    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "good1"},
                                                     {"20240115100000", "good2"}}));
    EXPECT_EQ(ReadFile(inst_.spoolRoot + "/quarantine/2024011509/huge"), huge);
    EXPECT_EQ(ReadFile(inst_.spoolRoot + "/quarantine/2024011509/garbage"), "an earlier one");
    EXPECT_EQ(ReadFile(inst_.spoolRoot + "/quarantine/2024011509/garbage.1"), garbage);
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_EQ(Ledger("acclogging_20240115.db"), "2");
    const Status s = ReadStatus("acclogging_20240115.db");
    EXPECT_EQ(s.status, "0");
    EXPECT_TRUE(AnyLineHas(s.msg, "ret=[-62]quarantined path=[2024011509/huge] "
                                  "to=[quarantine/2024011509/huge] why=[a value is too long to be stored]"))
        << ::testing::PrintToString(s.msg);
    EXPECT_TRUE(AnyLineHas(s.msg, "ret=[-110]quarantined path=[2024011509/garbage] "
                                  "to=[quarantine/2024011509/garbage.1] why=[not a data file: no object in it]"))
        << ::testing::PrintToString(s.msg);
    // The quarantine is no hour directory: later cycles leave it alone.
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(acctest::FilesBelow(inst_.spoolRoot + "/quarantine").size(), 3u);
}

// The message buffer reaches the disk only with the status record at the end
// of the day; a batch killed right after a move must still have named the
// file somewhere that lasts: the log file, written before the move.
TEST_F(MergeTest, AQuarantinedFileIsNamedInTheLogFileBeforeItMoves) {
    Start("d");
    const std::string log = tmp_.sub("trace.log");
    comLogSetFile(log.c_str());
    WriteFile(SpoolPath("2024011509", "garbage"), std::string("\x7f" "ELF not a data file\r\n"));
    bool moved = false, namedBefore = false;
    env_.OnCall(FaultOp::kRenameName, [&](const std::string& path) {
        if (path.find("garbage") == std::string::npos) return;
        moved = true;
        namedBefore = ReadFile(log).find("quarantine path=[2024011509/garbage] "
                                         "to=[quarantine/2024011509] "
                                         "why=[not a data file: no object in it]") !=
                      std::string::npos;
    });
    const int rc = Cycle();
    env_.Clear();
    comLogSetFile(nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(namedBefore) << ReadFile(log);
    EXPECT_TRUE(FileExists(inst_.spoolRoot + "/quarantine/2024011509/garbage"));
}

TEST_F(MergeTest, TextThatIsNotShiftJisIsStoredWithoutTheBytesItCannotConvert) {
    Start("d");
    // A lead byte before a quote, and bytes that are no Shift_JIS at all: the
    // conversion drops them rather than refusing the file.
    WriteFile(SpoolPath("2024011509", "odd"),
              SpoolObject(1, {"access_time=20240115090000", "login_username=a\x81'b\xff\xfd" "c"}));
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "a'bc"}}));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/quarantine"));
}

TEST_F(MergeTest, AnEmptySpoolFileIsDeletedWithTheDay) {
    Start("d");
    WriteFile(SpoolPath("2024011509", "empty"), "");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/quarantine"));
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
}

// ---------------------------------------------------------------------------
// Links, and names that are no hour directories

// Files outside the installation that links in it point to: a data file of
// rows, a plain file and a directory holding a spool file. Whatever the
// cycle does, they stay exactly as they are.
class MergeLinkTest : public MergeTest {
  protected:
    void SetUp() override {
        MergeTest::SetUp();
        WriteFile(Outside("rows"),
                  SpoolObject(1, {"access_time=20240115090500", "login_username=outside"}));
        WriteFile(Outside("plain.txt"), "not a data file\n");
        WriteFile(Outside("dir/1_1_0000"),
                  SpoolObject(1, {"access_time=20240115090600", "login_username=outdir"}));
        before_ = acctest::TreeState(outside_.path());
    }
    std::string Outside(const std::string& rel) const { return outside_.sub(rel); }
    void ExpectOutsideUntouched() const { EXPECT_EQ(acctest::TreeState(outside_.path()), before_); }
    // The status record's lines, or while no record took them the buffer's.
    std::vector<std::string> Lines(const std::string& db) const {
        std::vector<std::string> lines = ReadStatus(db).msg;
        for (const std::string& l : acctest::MsgLines()) lines.push_back(l);
        return lines;
    }

    acctest::TempDir outside_;
    std::map<std::string, std::string> before_;
};

TEST_F(MergeLinkTest, ASpoolFileThatIsALinkIsQuarantinedAsALinkAndNeverFollowed) {
    Start("d");
    Spool("2024011509", "good", {{"20240115090000", "good", "ins"}});
    const std::map<std::string, std::string> links = {{"todata", Outside("rows")},
                                                      {"toplain", Outside("plain.txt")},
                                                      {"todir", Outside("dir")},
                                                      {"dangling", Outside("nowhere")}};
    for (const auto& [name, target] : links)
        fs::create_symlink(target, SpoolPath("2024011509", name));
    ASSERT_EQ(Cycle(), 0);

    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "good"}}));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    // Never taken for a file held by its writer: no attempts, no pauses.
    EXPECT_TRUE(env_.Sleeps().empty());
    const Status s = ReadStatus("acclogging_20240115.db");
    EXPECT_EQ(s.status, "0");
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        const std::string moved = inst_.spoolRoot + "/quarantine/2024011509/" + name;
        ASSERT_TRUE(fs::is_symlink(moved));
        EXPECT_EQ(fs::read_symlink(moved).string(), target);
        EXPECT_TRUE(AnyLineHas(s.msg, "quarantined path=[2024011509/" + name +
                                          "] to=[quarantine/2024011509/" + name +
                                          "] why=[a symbolic link]"))
            << ::testing::PrintToString(s.msg);
    }
    ASSERT_EQ(Cycle(), 0);  // the quarantine is left alone
    EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot + "/quarantine/2024011509").size(), links.size());
    EXPECT_FALSE(FileExists(Outside("nowhere")));
    ExpectOutsideUntouched();
}

TEST_F(MergeLinkTest, AFileThatBecomesALinkAfterTheListingIsQuarantinedAsALink) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011509", "b", {{"20240115090100", "b", "ins"}});
    // Between the listing and the open, b is replaced by a link to rows
    // outside: no writer's open goes through it.
    bool swapped = false;
    env_.OnCall(FaultOp::kOpen, [&](const std::string& path) {
        if (swapped || path.find("2024011509") == std::string::npos) return;
        swapped = true;
        fs::remove(SpoolPath("2024011509", "b"));
        fs::create_symlink(Outside("rows"), SpoolPath("2024011509", "b"));
    });
    ASSERT_EQ(Cycle(), 0);
    env_.Clear();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "a"}}));
    EXPECT_TRUE(fs::is_symlink(inst_.spoolRoot + "/quarantine/2024011509/b"));
    EXPECT_TRUE(AnyLineHas(
        ReadStatus("acclogging_20240115.db").msg,
        "quarantined path=[2024011509/b] to=[quarantine/2024011509/b] why=[a symbolic link]"));
    ExpectOutsideUntouched();
}

// A fifo and a socket among the spool files: an open of a fifo may wait for
// a writer, so neither is ever opened (nor taken for a file held by its
// writer, which costs the store's attempts every cycle); each is moved to
// the quarantine as it is, and the rest of the day is merged.
TEST_F(MergeLinkTest, AFifoAndASocketAreQuarantinedWithoutAnOpenOrAWait) {
    Start("d");
    Spool("2024011509", "good", {{"20240115090000", "good", "ins"}});
    Spool("2024011510", "later", {{"20240115100000", "later", "ins"}});
    ASSERT_EQ(::mkfifo(SpoolPath("2024011509", "fifo").c_str(), 0666), 0);
    ASSERT_TRUE(acctest::MakeSocketFile(SpoolPath("2024011509", "sock")));
    std::vector<std::string> opened;
    env_.OnCall(FaultOp::kOpen, [&](const std::string& path) { opened.push_back(path); });
    ASSERT_EQ(Cycle(), 0);
    env_.Clear();

    for (const std::string& path : opened) {
        EXPECT_EQ(path.find("fifo"), std::string::npos) << path;
        EXPECT_EQ(path.find("sock"), std::string::npos) << path;
    }
    EXPECT_TRUE(env_.Sleeps().empty()) << ::testing::PrintToString(env_.Sleeps());
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "good"},
                                                     {"20240115100000", "later"}}));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_TRUE(fs::is_fifo(inst_.spoolRoot + "/quarantine/2024011509/fifo"));
    EXPECT_TRUE(fs::is_socket(inst_.spoolRoot + "/quarantine/2024011509/sock"));
    const Status s = ReadStatus("acclogging_20240115.db");
    EXPECT_EQ(s.status, "0");
    for (const char* name : {"fifo", "sock"})
        EXPECT_TRUE(AnyLineHas(s.msg, std::string("quarantined path=[2024011509/") + name +
                                          "] to=[quarantine/2024011509/" + name +
                                          "] why=[not a regular file]"))
            << ::testing::PrintToString(s.msg);
    ExpectOutsideUntouched();
}

TEST_F(MergeLinkTest, AFileThatBecomesAFifoAfterTheListingIsQuarantined) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011509", "b", {{"20240115090100", "b", "ins"}});
    bool swapped = false;
    env_.OnCall(FaultOp::kOpen, [&](const std::string& path) {
        if (swapped || path.find("2024011509") == std::string::npos) return;
        swapped = true;
        fs::remove(SpoolPath("2024011509", "b"));
        ASSERT_EQ(::mkfifo(SpoolPath("2024011509", "b").c_str(), 0666), 0);
    });
    ASSERT_EQ(Cycle(), 0);
    env_.Clear();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "a"}}));
    EXPECT_TRUE(fs::is_fifo(inst_.spoolRoot + "/quarantine/2024011509/b"));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_TRUE(AnyLineHas(
        ReadStatus("acclogging_20240115.db").msg,
        "quarantined path=[2024011509/b] to=[quarantine/2024011509/b] why=[not a regular file]"));
}

TEST_F(MergeLinkTest, AQuarantineThatIsALinkIsNeverWrittenThroughAndTheFilesStay) {
    struct Case {
        const char* what;
        const char* link;   // below the spool root
        const char* shown;  // the quarantine directory the line names
    };
    const Case cases[] = {
        {"the quarantine", "quarantine", "quarantine"},
        {"its hour directory", "quarantine/2024011509", "quarantine/2024011509"},
    };
    Start("d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(inst_.spoolRoot + "/quarantine");
        fs::create_directories(inst_.spoolRoot + "/quarantine");
        fs::create_directory(Outside("dir2"));
        before_ = acctest::TreeState(outside_.path());
        fs::remove(inst_.spoolRoot + "/" + c.link);
        fs::create_directory_symlink(Outside("dir2"), inst_.spoolRoot + "/" + c.link);
        const int rows = FileExists(Db("acclogging_20240115.db"))
                             ? std::stoi(Count("acclogging_20240115.db"))
                             : 0;
        Spool("2024011509", "good", {{"20240115090000", "good", "ins"}});
        const std::string garbage =
            "\x7f"
            "ELF not a data file\r\n";
        WriteFile(SpoolPath("2024011509", "garbage"), garbage);
        fs::create_symlink(Outside("plain.txt"), SpoolPath("2024011509", "link"));
        ASSERT_EQ(Cycle(), 0);

        EXPECT_EQ(Count("acclogging_20240115.db"), std::to_string(rows + 1));
        EXPECT_EQ(ReadFile(SpoolPath("2024011509", "garbage")), garbage);
        EXPECT_TRUE(fs::is_symlink(SpoolPath("2024011509", "link")));
        EXPECT_FALSE(FileExists(SpoolPath("2024011509", "good")));
        ExpectOutsideUntouched();
        const Status s = ReadStatus("acclogging_20240115.db");
        EXPECT_EQ(s.status, "0");
        for (const char* file : {"garbage", "link"}) {
            EXPECT_TRUE(
                AnyLineHas(s.msg, std::string("stays in the spool path=[2024011509/") + file + "]"))
                << ::testing::PrintToString(s.msg);
        }
        EXPECT_TRUE(AnyLineHas(s.msg, std::string("quarantine=[") + c.shown +
                                          "] refused=[a symbolic link, never written through]"))
            << ::testing::PrintToString(s.msg);

        // Once the operator has put a directory there, the next cycle moves them.
        fs::remove(inst_.spoolRoot + "/" + c.link);
        ASSERT_EQ(Cycle(), 0);
        EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
        EXPECT_EQ(ReadFile(inst_.spoolRoot + "/quarantine/2024011509/garbage"), garbage);
        EXPECT_TRUE(fs::is_symlink(inst_.spoolRoot + "/quarantine/2024011509/link"));
        EXPECT_EQ(Count("acclogging_20240115.db"), std::to_string(rows + 1));
        ExpectOutsideUntouched();
        fs::remove_all(Outside("dir2"));
        comMsgClear();
    }
}

TEST_F(MergeLinkTest, AnHourDirectoryThatIsALinkIsLeftAndNamed) {
    Start("d");
    fs::create_directory_symlink(Outside("dir"), inst_.spoolRoot + "/2024011509");
    Spool("2024011510", "a", {{"20240115100000", "a", "ins"}});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115100000", "a"}}));
    EXPECT_TRUE(fs::is_symlink(inst_.spoolRoot + "/2024011509"));
    EXPECT_TRUE(
        AnyLineHas(ReadStatus("acclogging_20240115.db").msg,
                   "left in the spool root, not hour directories: [2024011509] (a symbolic link)"))
        << ::testing::PrintToString(ReadStatus("acclogging_20240115.db").msg);
    ExpectOutsideUntouched();
}

// The hour directory is swapped for a link to a directory outside (holding
// a file of the same name) while the imported files are removed: no removal
// goes through the link. Files that stay are recorded as imported: once the
// directory is back, the next cycle finds them so and removes them.
TEST_F(MergeLinkTest, AnHourDirectorySwappedForALinkBeforeTheRemovalsIsNeverFollowed) {
    struct Case {
        const char* what;
        FaultOp at;       // the swap happens just before the nth such call on the hour
        int nth;
        bool filesStay;   // the files are still in the moved directory after the cycle
    };
    const Case cases[] = {
        // The first opening is the one before the files are read.
        {"swapped before the hour directory is opened for the removals", FaultOp::kOpenDir, 2,
         true},
        {"swapped before the first removal", FaultOp::kRemoveFile, 1, false},
    };
    Start("d");
    const std::string hour = inst_.spoolRoot + "/2024011509";
    const std::string moved = tmp_.sub("moved-hour");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spool("2024011509", "1_1_0000", {{"20240115090000", "a", "ins"}});
        Spool("2024011509", "b", {{"20240115090100", "b", "ins"}});
        bool swapped = false;
        int calls = 0;
        env_.OnCall(c.at, [&](const std::string& path) {
            if (swapped || path.find("2024011509") == std::string::npos) return;
            if (++calls < c.nth) return;
            swapped = true;
            fs::rename(hour, moved);
            fs::create_directory_symlink(Outside("dir"), hour);
        });
        ASSERT_EQ(Cycle(), 0);
        env_.Clear();
        ASSERT_TRUE(swapped);
        ExpectOutsideUntouched();
        EXPECT_EQ(Count("acclogging_20240115.db"), "2");
        EXPECT_TRUE(fs::is_symlink(hour));
        EXPECT_EQ(acctest::EntriesOf(moved).size(), c.filesStay ? 2u : 0u);
        if (c.filesStay) {
            EXPECT_TRUE(AnyLineHas(ReadStatus("acclogging_20240115.db").msg,
                                   "imported files stay path=[2024011509] why=[the hour directory "
                                   "became a symbolic link]"))
                << ::testing::PrintToString(ReadStatus("acclogging_20240115.db").msg);
        }

        // The operator puts the directory back: what stayed goes, once.
        fs::remove(hour);
        fs::rename(moved, hour);
        if (!c.filesStay) Spool("2024011509", "c", {{"20240115090200", "c", "ins"}});
        ASSERT_EQ(Cycle(), 0);
        EXPECT_FALSE(FileExists(hour));
        EXPECT_EQ(Count("acclogging_20240115.db"), c.filesStay ? "2" : "3");
        ExpectOutsideUntouched();
        fs::remove(Db("acclogging_20240115.db"));
        fs::remove(inst_.statusDir + "/status_acclogging_20240115.db");
        comMsgClear();
    }
}

// The hour directory is swapped for a link to a directory outside (holding
// a spool file of the same name) just before a spool file is read, or just
// before a link among its files is moved to the quarantine: nothing outside
// is read into a database or moved, nothing in the spool is lost, and once
// the directory is back the next cycle merges every file exactly once.
TEST_F(MergeLinkTest, AnHourDirectorySwappedForALinkBeforeAReadOrAMoveIsNeverFollowed) {
    struct Case {
        const char* what;
        FaultOp at;          // the swap happens just before the first such call on the hour
        bool linkInSpool;    // a link named as the file outside is among the spool files
        const char* line;    // a line of the first cycle
    };
    const Case cases[] = {
        {"swapped before the read", FaultOp::kOpen, false,
         "stays in the spool path=[2024011509/1_1_0000] why=[the hour directory became a "
         "symbolic link]"},
        {"swapped before the quarantine move", FaultOp::kRename, true,
         "quarantined path=[2024011509/1_1_0000] to=[quarantine/2024011509/1_1_0000] why=[a "
         "symbolic link]"},
    };
    Start("d");
    const std::string hour = inst_.spoolRoot + "/2024011509";
    const std::string moved = tmp_.sub("moved-hour");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.linkInSpool) {
            fs::create_directories(hour);
            fs::create_symlink("nowhere", hour + "/1_1_0000");
        } else {
            Spool("2024011509", "1_1_0000", {{"20240115090000", "a", "ins"}});
        }
        Spool("2024011509", "b", {{"20240115090100", "b", "ins"}});
        bool swapped = false;
        env_.OnCall(c.at, [&](const std::string& path) {
            if (swapped || path.find("2024011509/") == std::string::npos) return;
            swapped = true;
            fs::rename(hour, moved);
            fs::create_directory_symlink(Outside("dir"), hour);
        });
        ASSERT_EQ(Cycle(), 0);
        env_.Clear();
        ASSERT_TRUE(swapped);
        ExpectOutsideUntouched();
        EXPECT_TRUE(AnyLineHas(Lines("acclogging_20240115.db"), c.line))
            << ::testing::PrintToString(Lines("acclogging_20240115.db"));
        if (c.linkInSpool) {
            EXPECT_TRUE(fs::is_symlink(inst_.spoolRoot + "/quarantine/2024011509/1_1_0000"));
        }

        // The operator puts the directory back: every file is merged once.
        fs::remove(hour);
        fs::rename(moved, hour);
        ASSERT_EQ(Cycle(), 0);
        ExpectOutsideUntouched();
        EXPECT_FALSE(FileExists(hour));
        std::vector<std::vector<std::string>> rows = Rows("acclogging_20240115.db");
        std::sort(rows.begin(), rows.end());  // in the order the files were taken
        EXPECT_EQ(rows,
                  c.linkInSpool ? (std::vector<std::vector<std::string>>{{"20240115090100", "b"}})
                                : (std::vector<std::vector<std::string>>{
                                      {"20240115090000", "a"}, {"20240115090100", "b"}}));
        fs::remove(Db("acclogging_20240115.db"));
        fs::remove(inst_.statusDir + "/status_acclogging_20240115.db");
        fs::remove_all(inst_.spoolRoot + "/quarantine");
        comMsgClear();
    }
}

TEST_F(MergeLinkTest, APeriodDatabaseThatIsALinkIsNeverOpened) {
    struct Case {
        const char* what;
        const char* target;  // outside
        bool database;       // a period database lies there
    };
    const Case cases[] = {{"a link to a database", "copy.db", true},
                          {"a link to nothing", "nowhere.db", false}};
    Start("d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = "acclogging_20240115.db";
        if (c.database) {
            acctest::MakePeriodDb(inst_, db, {{"20240115000000", "old", "ins"}});
            fs::rename(Db(db), Outside(c.target));
        }
        before_ = acctest::TreeState(outside_.path());
        fs::create_symlink(Outside(c.target), Db(db));
        Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
        (void)Cycle();  // the day is not merged; whether the cycle goes on is not asked here

        ExpectOutsideUntouched();
        EXPECT_TRUE(fs::is_symlink(Db(db)));
        EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
        EXPECT_TRUE(AnyLineHas(
            Lines(db),
            "dbs[" + db + "] dberr=[14] dbmsg=[the database file is a symbolic link: not opened]"))
            << ::testing::PrintToString(Lines(db));

        // With the link gone, the day is merged from the file that stayed.
        fs::remove(Db(db));
        comMsgClear();
        ASSERT_EQ(Cycle(), 0);
        EXPECT_EQ(Rows(db), (std::vector<std::vector<std::string>>{{"20240115090000", "a"}}));
        fs::remove(Db(db));
        fs::remove(Outside(c.target));
        comMsgClear();
    }
}

// The operator may put the spool root and the logging directory elsewhere
// and link them in: only links below them are refused.
TEST_F(MergeLinkTest, TheSpoolRootAndTheLoggingDirectoryMayBeLinks) {
    Start("d");
    acctest::TempDir elsewhere;
    for (const std::string* dir : {&inst_.spoolRoot, &inst_.logDir}) {
        const std::string moved = elsewhere.sub(fs::path(*dir).filename().string());
        fs::rename(*dir, moved);
        fs::create_directory_symlink(moved, *dir);
    }
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    WriteFile(SpoolPath("2024011509", "garbage"),
              "\x7f"
              "ELF not a data file\r\n");
    fs::create_symlink(Outside("rows"), SpoolPath("2024011509", "link"));
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Rows("acclogging_20240115.db"),
              (std::vector<std::vector<std::string>>{{"20240115090000", "a"}}));
    EXPECT_TRUE(FileExists(elsewhere.sub("accesslog/acclogging_20240115.db")));
    EXPECT_EQ(acctest::EntriesOf(inst_.spoolRoot + "/quarantine/2024011509"),
              (std::set<std::string>{"garbage", "link"}));
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    EXPECT_EQ(ReadStatus("acclogging_20240115.db").status, "0");
    ExpectOutsideUntouched();
}

TEST_F(MergeTest, NamesThatAreNoHourDirectoriesStayAndAreNamedOnceACycle) {
    Start("d");  // today is 20240116
    Spool("2024011709", "tomorrow",
          {{"20240117090000", "tomorrow", "ins"}});  // a clock a little ahead
    const std::string longName = "2024011509" + std::string(245, 'x');
    const char* later[] = {"2024011809", "2099123123", "abc"};
    for (const char* dir : later) Spool(dir, "1_1_0000", {{"20240115090000", dir, "ins"}});
    Spool(longName, "1_1_0000", {{"20240115090000", "long", "ins"}});
    WriteFile(inst_.spoolRoot + "/2024011510", "a file, not a directory");
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const std::string name :
         {"2024011809", "2099123123", "abc", longName.c_str(), "2024011510"})
        before[name] = acctest::TreeState(inst_.spoolRoot + "/" + name);
    ASSERT_EQ(Cycle(), 0);

    EXPECT_EQ(Rows("acclogging_20240117.db"),
              (std::vector<std::vector<std::string>>{{"20240117090000", "tomorrow"}}));
    for (const char* db :
         {"acclogging_20240118.db", "acclogging_20991231.db", "acclogging_20240115.db"})
        EXPECT_FALSE(FileExists(Db(db))) << db;
    for (const char* dir : later) EXPECT_TRUE(FileExists(SpoolPath(dir, "1_1_0000"))) << dir;
    EXPECT_TRUE(FileExists(SpoolPath(longName, "1_1_0000")));
    const std::string line =
        "left in the spool root, not hour directories: "
        "[" +
        longName.substr(0, 40) +
        "...] (a name too long), "
        "[2024011510] (not a directory), [2024011809] (a date after tomorrow), "
        "[2099123123] (a date after tomorrow), [abc] (not a date)";
    auto count = [&](const std::vector<std::string>& lines) {
        int n = 0;
        for (const std::string& l : lines) n += l.find(line) != std::string::npos;
        return n;
    };
    const Status s = ReadStatus("acclogging_20240117.db");
    EXPECT_EQ(count(s.msg), 1) << ::testing::PrintToString(s.msg);
    // Each cycle names them in the record of the day it merges.
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(count(ReadStatus("acclogging_20240117.db").msg), 1);
    // Cycles without a day to merge: one line waits in the buffer, however many.
    fs::remove_all(inst_.spoolRoot + "/2024011709");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(count(acctest::MsgLines()), 1) << ::testing::PrintToString(acctest::MsgLines());
    for (const auto& [name, state] : before)
        EXPECT_EQ(acctest::TreeState(inst_.spoolRoot + "/" + name), state) << name;
}

// ---------------------------------------------------------------------------
// Stops

TEST_F(MergeTest, AStopBetweenFilesCommitsWhatWasTakenAndLeavesTheRest) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011509", "b", {{"20240115090100", "b", "ins"}});
    Spool("2024011601", "c", {{"20240116010000", "c", "ins"}});
    // The stop arrives while the first spool file is read.
    bool signalled = false;
    env_.OnCall(FaultOp::kRead, [&](const std::string& path) {
        if (!signalled && path.find("2024011509") != std::string::npos) {
            signalled = true;
            comSleepInterrupt();
        }
    });
    ASSERT_EQ(Cycle(), 0);
    env_.Clear();
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
    EXPECT_FALSE(FileExists(Db("acclogging_20240116.db")));
    EXPECT_EQ(acctest::FilesBelow(inst_.spoolRoot + "/2024011509").size(), 1u);
    EXPECT_EQ(ReadStatus("acclogging_20240115.db").status, "0");
    comSleepReset();
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "2");
    EXPECT_EQ(Count("acclogging_20240116.db"), "1");
}

// ---------------------------------------------------------------------------
// Faults of the disk and the database

TEST_F(MergeTest, ALoggingDirectoryThatCannotBeWrittenEndsTheCycle) {
    struct Case {
        const char* name;
        FaultOp op;
        ComErr err;
        int errnum;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"refused", FaultOp::kOpen, kComAccessDenied, EACCES, "cannot be written"},
        {"full", FaultOp::kWrite, kComNoSpace, ENOSPC, "is on a full disk"},
    };
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011609", "b", {{"20240116090000", "b", "ins"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy of the template cannot be made, and neither can the probe.
        env_.FailAlways(FaultOp::kCopyFile, c.err, c.errnum, "accesslog");
        env_.FailAlways(c.op, c.err, c.errnum, ".acclog-write-test");
        EXPECT_EQ(Cycle(), kRcDbOpen);
        env_.Clear();
        const std::vector<std::string> msg = acctest::MsgLines();
        EXPECT_TRUE(AnyLineHas(msg, "dir=[" + inst_.logDir + "] the logging directory " + c.says))
            << ::testing::PrintToString(msg);
        comMsgClear();
        EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
        EXPECT_TRUE(FileExists(SpoolPath("2024011609", "b")));  // the cycle ended
        EXPECT_FALSE(FileExists(Db("acclogging_20240116.db")));
    }
    EXPECT_EQ(acctest::EntriesOf(inst_.logDir), std::set<std::string>{"acclogging_base.db"});
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
    EXPECT_EQ(Count("acclogging_20240116.db"), "1");
}

class MergeFaultTest : public MergeTest {
  protected:
    acctest::FaultVfs vfs_;
    acctest::ScopedS3LiteVfs useVfs_{vfs_};
};

TEST_F(MergeFaultTest, ADiskFullAtTheCommitLosesNothingAndDoublesNothing) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    Spool("2024011509", "b", {{"20240115090100", "b", "ins"}});
    // The database's journal cannot be written: the commit fails.
    vfs_.FailAlways(acctest::VfsOp::kWrite, SQLITE_FULL, acctest::VfsFile::kJournal);
    const int r = Cycle();
    EXPECT_TRUE(r == kRcDbCommit || r == kRcDbStatement) << r;
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "b")));
    EXPECT_EQ(ReadStatus("acclogging_20240115.db").status, std::to_string(r));
    vfs_.Clear();
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "2");
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
}

TEST_F(MergeFaultTest, ACommitThatCannotBeMadeDurableKeepsTheFilesWhichAreNotTakenTwice) {
    Start("d");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    // SQLite commits, but the directory sync that makes it durable fails.
    env_.FailNth(FaultOp::kSyncDir, 1, kComNoSpace, ENOSPC, 1, "file/accesslog");
    bool failedAtCommit = false;
    const int r = Cycle();
    failedAtCommit = r == kRcDbCommit;
    EXPECT_TRUE(failedAtCommit) << r;
    EXPECT_TRUE(FileExists(SpoolPath("2024011509", "a")));
    env_.Clear();
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
}

TEST_F(MergeFaultTest, ADiskFullAtTheStatusWriteKeepsTheRecordWhole) {
    Start("d");
    acctest::WriteStatusFile(inst_, "status_acclogging_20240115.db",
                             {"status=0", "adddate=20240101000000"});
    const std::string before = ReadFile(inst_.statusDir + "/status_acclogging_20240115.db");
    Spool("2024011509", "a", {{"20240115090000", "a", "ins"}});
    env_.FailAlways(FaultOp::kWrite, kComNoSpace, ENOSPC, "status_acclogging_20240115.db");
    ASSERT_EQ(Cycle(), 0);
    env_.Clear();
    EXPECT_EQ(ReadFile(inst_.statusDir + "/status_acclogging_20240115.db"), before);
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
    EXPECT_FALSE(FileExists(inst_.spoolRoot + "/2024011509"));
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Count("acclogging_20240115.db"), "1");
}

}  // namespace
