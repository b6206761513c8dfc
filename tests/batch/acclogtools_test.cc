// acclog check, query and expire run in the test's process against real
// installations: period databases copied from the template built from the
// shipped table definition, status records and spool files as the programs
// write them, and the damage an operator meets (a database overwritten, a
// table of other columns, a record or spool file that does not read).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/result.h"
#include "support/acclogrun.h"
#include "support/batfixture.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::CommandRun;
using acctest::RunAcclog;

// "田中" in UTF-8 and Shift_JIS.
constexpr char kTanakaUtf8[] = "\xe7\x94\xb0\xe4\xb8\xad";
constexpr char kTanakaSjis[] = "\x93\x63\x92\x86";

constexpr char kMay[] = "acclogging_20240501_20240531.db";
constexpr char kJune[] = "acclogging_20240601_20240630.db";

class AcclogToolsTest : public ::testing::Test {
  protected:
    void SetUp() override { inst_ = acctest::LayOutInstallation(tmp_.sub("gw")); }
    const std::string& base() const { return inst_.base; }
    CommandRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-b", base()});
        return RunAcclog(args);
    }

    acctest::TempDir tmp_;
    acctest::Installation inst_;
};

// ---------------------------------------------------------------------------
// check

using CheckTest = AcclogToolsTest;

TEST_F(CheckTest, ASoundInstallationHasNoProblems) {
    acctest::MakePeriodDb(inst_, kMay, {{"20240502080000", kTanakaUtf8, "login"}});
    acctest::WriteStatusFile(inst_, std::string("status_") + kMay,
                             {"status=0", "pid=0", "msg=", "deldate=", "adddate=20240601001000"});
    acctest::WriteStatusFile(inst_, "bat", {"status=0", "pid=0", "msg=" + acctest::EncodeMsg({"a"})});
    // An empty record: a program held it before it wrote one.
    acctest::WriteFile(inst_.statusDir + "/batchk", "");
    acctest::WriteSpoolFile(inst_, "2024060310", "4711_1_7631",
                            {{"20240603101500", kTanakaSjis, "login"}});
    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitOk) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "Checked 1 database, 3 status records, 1 spool file, 0 quarantined files: no "
              "problems.\n");
}

TEST_F(CheckTest, FindsEachKindOfDamageOnALineOfItsOwn) {
    // A sound database beside the damaged ones.
    acctest::MakePeriodDb(inst_, kMay, {{"20240502080000", "u", "login"}});
    // Overwritten with text: no database at all.
    acctest::WriteFile(inst_.logDir + "/acclogging_20240101_20240131.db",
                       std::string(4096, 'x'));
    // A table of other columns: proc_id as text, most columns missing, one
    // the system does not know.
    ASSERT_EQ(acctest::RawExec(inst_.logDir + "/acclogging_20240201_20240229.db",
                               "CREATE TABLE TT_ACCESSLOG (access_time TEXT, proc_id TEXT, "
                               "serial_no INTEGER, remote_ip TEXT, local_ip TEXT, carrier_flg "
                               "TEXT, client TEXT, sid_module INTEGER, proc_outline TEXT, "
                               "exe_name TEXT, cmd_name TEXT, proc_result INTEGER, "
                               "proc_result_dtl TEXT, table_name TEXT, target_col TEXT, "
                               "login_username TEXT, note TEXT)"),
              0);
    // No table at all.
    ASSERT_EQ(acctest::RawExec(inst_.logDir + "/acclogging_20240301_20240331.db",
                               "CREATE TABLE other (a)"),
              0);
    // An empty file.
    acctest::WriteFile(inst_.logDir + "/acclogging_20240401_20240430.db", "");
    // Records: a status that is no number, a file with bytes but no record.
    acctest::WriteStatusFile(inst_, std::string("status_") + kMay, {"status=abc", "pid=0"});
    acctest::WriteFile(inst_.statusDir + "/bat", "garbage\r\n");
    // Spool: garbage, a file cut inside an object, and one that reads (a
    // user id that is no number reads as none, as the merge reads it).
    acctest::WriteFile(inst_.spoolRoot + "/2024060310/1_2_3", "\x01\x02 not a data file");
    acctest::WriteFile(inst_.spoolRoot + "/2024060310/1_2_4",
                       "object 1\r\naccess_time=20240603101500\r\nsid_user=abc\r\nend\r\n");
    acctest::WriteFile(inst_.spoolRoot + "/2024060311/1_2_5",
                       "object 1\r\naccess_time=20240603111500\r\n");
    // Quarantined: one that reads, one that does not.
    acctest::WriteFile(inst_.spoolRoot + "/quarantine/2024060208/4702_1_8123",
                       "object 1\r\naccess_time=20240602081500\r\nend\r\n");
    acctest::WriteFile(inst_.spoolRoot + "/quarantine/2024060208/4702_1_8124", "junk");

    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> expected = {
        "database acclogging_20240101_20240131.db: cannot be checked: the database "
        "cannot be read (-1000006): file is not a database",
        "database acclogging_20240201_20240229.db: TT_ACCESSLOG column proc_id is TEXT, not "
        "INTEGER",
        "database acclogging_20240201_20240229.db: TT_ACCESSLOG lacks the column sid_user",
        "database acclogging_20240201_20240229.db: TT_ACCESSLOG has a column of no access-log "
        "field: note",
        "database acclogging_20240301_20240331.db: no table TT_ACCESSLOG",
        "database acclogging_20240401_20240430.db: an empty file, no database",
        "status record bat: holds no record (object 1)",
        "status record status_acclogging_20240501_20240531.db: does not read: a value does not "
        "parse (-13006)",
        "spool 2024060310/1_2_3: holds no object: no data file of access-log rows",
        "spool 2024060311/1_2_5: ends inside an object: cut short",
        "quarantined 2024060208/4702_1_8124: holds no object: no data file of access-log rows",
        "Checked 5 databases, 2 status records, 3 spool files, 2 quarantined files: 11 problems.",
    };
    EXPECT_EQ(acctest::Lines(run.out), expected);
}

TEST_F(CheckTest, FindsADatabaseDamagedInsideItsPages) {
    // Enough rows for many pages, then a page in the middle overwritten.
    std::vector<acctest::AccRow> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back({"20240502" + std::to_string(100000 + i), std::string(40, 'u'), "login"});
    acctest::MakePeriodDb(inst_, kMay, rows);
    const std::string path = inst_.logDir + "/" + kMay;
    std::string bytes = acctest::ReadFile(path);
    ASSERT_GT(bytes.size(), 40u * 4096u);
    for (size_t i = 20 * 4096; i < 24 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
    acctest::WriteFile(path, bytes);

    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    const std::vector<std::string> lines = acctest::Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(std::string("database ") + kMay + ": ", 0), 0u) << lines[i];
    // At most ten lines of the integrity check, then a count of the rest.
    EXPECT_LE(lines.size(), 13u);
    EXPECT_EQ(lines.back().rfind("Checked 1 database, ", 0), 0u) << lines.back();
}

TEST_F(CheckTest, ChangesNothing) {
    acctest::MakePeriodDb(inst_, kMay, {{"20240502080000", "u", "login"}});
    acctest::WriteSpoolFile(inst_, "2024060310", "4711_1_7631", {{"20240603101500", "u", "x"}});
    acctest::WriteFile(inst_.logDir + "/" + kJune, "not a database");
    const std::set<std::string> before = acctest::FilesBelow(base());
    const std::string db = acctest::ReadFile(inst_.logDir + "/" + kMay);
    EXPECT_EQ(Run({"check"}).status, kAcclogExitNo);
    EXPECT_EQ(acctest::FilesBelow(base()), before);
    EXPECT_EQ(acctest::ReadFile(inst_.logDir + "/" + kMay), db);
}

}  // namespace
