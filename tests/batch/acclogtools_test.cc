// acclog check, query and expire run in the test's process against real
// installations: period databases copied from the template built from the
// shipped table definition, status records and spool files as the programs
// write them, and the damage an operator meets (a database overwritten, a
// table of other columns, a record or spool file that does not read).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "batch/acclogquery.h"
#include "batch/cmdline.h"
#include "platform/date.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/text.h"
#include "support/acclogrun.h"
#include "support/batfixture.h"
#include "support/csv.h"
#include "support/fault_env.h"
#include "support/json.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::CommandRun;
using acctest::RunAcclog;

// "田中" in UTF-8 and Shift_JIS.
constexpr char kTanakaUtf8[] = "\xe7\x94\xb0\xe4\xb8\xad";
constexpr char kTanakaSjis[] = "\x93\x63\x92\x86";

// Period database names carry the first and last day of the period they cover, and check reports a
// database by this file name, so the expected lines below are built from these constants.
constexpr char kMay[] = "acclogging_20240501_20240531.db";
constexpr char kJune[] = "acclogging_20240601_20240630.db";

// A fixture for running the acclog commands against one installation. Each test gets a fresh
// temporary directory. SetUp lays out an installation in it, and Run sends every command to that
// installation's base directory.
class AcclogToolsTest : public ::testing::Test {
  protected:
    // Runs before each test body. Tests that need other settings, such as a different loggingsave,
    // replace inst_ with an installation in another subdirectory of tmp_, and base() then follows
    // the new one.
    void SetUp() override { inst_ = acctest::LayOutInstallation(tmp_.sub("gw")); }
    const std::string& base() const { return inst_.base; }
    // Takes the arguments by value, so the caller's vector stays untouched. "-b" and the base go
    // in front of the subcommand and its options, as the command line reads them.
    CommandRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-b", base()});
        return RunAcclog(args);
    }

    // Owns the temporary tree. Every installation of a test lies below it, including the ones
    // tests lay out again under other subdirectory names.
    acctest::TempDir tmp_;
    acctest::Installation inst_;
};

// ---------------------------------------------------------------------------
// check

using CheckTest = AcclogToolsTest;

// An undamaged layout: one database, three status records (the period's record, "bat" and the
// empty "batchk") and one spool file. Check must exit with the OK status, print nothing on stderr
// and give only the summary line.
TEST_F(CheckTest, ASoundInstallationHasNoProblems) {
    acctest::MakePeriodDb(inst_, kMay, {{"20240502080000", kTanakaUtf8, "login"}});
    // The status record of the May database, named after the database with the prefix "status_",
    // as check's output in the damage test also shows.
    acctest::WriteStatusFile(inst_, std::string("status_") + kMay,
                             {"status=0", "pid=0", "msg=", "deldate=", "adddate=20240601001000"});
    acctest::WriteStatusFile(inst_, "bat", {"status=0", "pid=0", "msg=" + acctest::EncodeMsg({"a"})});
    // An empty record: a program held it before it wrote one.
    acctest::WriteFile(inst_.statusDir + "/batchk", "");
    // The spool file carries a name in the Shift_JIS bytes, so check must read such text in a
    // spool file without calling it a problem.
    acctest::WriteSpoolFile(inst_, "2024060310", "4711_1_7631",
                            {{"20240603101500", kTanakaSjis, "login"}});
    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitOk) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "Checked 1 database, 3 status records, 1 spool file, 0 quarantined files: no "
              "problems.\n");
}

// Each kind of damage gets exactly one line of its own. The summary counts 5 databases (the sound
// one and four damaged), 2 status records, 3 spool files and 2 quarantined files. It reports 11
// problems: 6 database lines (three for the February table), 2 status, 2 spool and 1 quarantined.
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
    // Bytes with no record in them: check reports "holds no record", unlike the empty batchk file
    // of the first test, which counts as a record without a problem.
    acctest::WriteFile(inst_.statusDir + "/bat", "garbage\r\n");
    // Spool: garbage, a file cut inside an object, and one that reads (a
    // user id that is no number reads as none, as the merge reads it).
    acctest::WriteFile(inst_.spoolRoot + "/2024060310/1_2_3", "\x01\x02 not a data file");
    // This spool file reads, so it counts toward the three spool files but gets no line. Its
    // non-numeric sid_user is not reported.
    acctest::WriteFile(inst_.spoolRoot + "/2024060310/1_2_4",
                       "object 1\r\naccess_time=20240603101500\r\nsid_user=abc\r\nend\r\n");
    // A second spool unit, cut after its first field and before "end": check reports it as ending
    // inside an object.
    acctest::WriteFile(inst_.spoolRoot + "/2024060311/1_2_5",
                       "object 1\r\naccess_time=20240603111500\r\n");
    // Quarantined: one that reads, one that does not.
    acctest::WriteFile(inst_.spoolRoot + "/quarantine/2024060208/4702_1_8123",
                       "object 1\r\naccess_time=20240602081500\r\nend\r\n");
    // Only this quarantined file gets a line; its neighbour 4702_1_8123 reads and is counted
    // without a problem.
    acctest::WriteFile(inst_.spoolRoot + "/quarantine/2024060208/4702_1_8124", "junk");

    const CommandRun run = Run({"check"});
    // Check exits with kAcclogExitNo when it finds problems, and still prints nothing on stderr:
    // the problems go to stdout.
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The order of the lines is the order they must appear in: databases by file name, then status
    // records by name ("bat" before "status_…"), then spool files, then quarantined files, then
    // the summary.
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

// A database whose header still reads but whose inner pages are overwritten. Only an integrity
// check over the pages can find it, and check must report that as lines for this database.
TEST_F(CheckTest, FindsADatabaseDamagedInsideItsPages) {
    // Enough rows for many pages, then a page in the middle overwritten.
    std::vector<acctest::AccRow> rows;
    // 3000 rows with a 40-character user name each make the file larger than 40 blocks of 4096
    // bytes, as the ASSERT below requires. The overwritten range then lies well inside the file.
    for (int i = 0; i < 3000; ++i)
        rows.push_back({"20240502" + std::to_string(100000 + i), std::string(40, 'u'), "login"});
    acctest::MakePeriodDb(inst_, kMay, rows);
    const std::string path = inst_.logDir + "/" + kMay;
    std::string bytes = acctest::ReadFile(path);
    ASSERT_GT(bytes.size(), 40u * 4096u);
    // Overwrites the bytes from offset 81920 to 98303 (blocks 20 to 23) with 0xA5. The start of
    // the file stays intact, so the file still opens as a database.
    for (size_t i = 20 * 4096; i < 24 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
    acctest::WriteFile(path, bytes);

    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    const std::vector<std::string> lines = acctest::Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    // Every line but the last must start with "database <name>: ", so no other kind of report
    // comes from this damage.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(std::string("database ") + kMay + ": ", 0), 0u) << lines[i];
    // At most ten lines of the integrity check, then a count of the rest.
    EXPECT_LE(lines.size(), 13u);
    // Even when a database is damaged, the summary comes last and counts the one database.
    EXPECT_EQ(lines.back().rfind("Checked 1 database, ", 0), 0u) << lines.back();
}

// The merge's record of imported files: a spool file it says is stored
// already (the merge died between its commit and the deletion) and an entry
// that does not parse are problems; an entry whose file is gone, or whose
// name a new file took, is not.
TEST_F(CheckTest, ComparesTheRecordOfImportedFilesWithTheSpool) {
    // Both spool files are written with rows; only 4711_1_7631 gets an entry matching its real
    // size and hash, so only that file should be named as already stored.
    acctest::MakePeriodDb(inst_, kJune, {{"20240603101500", "u", "login"}});
    acctest::WriteSpoolFile(inst_, "2024060310", "4711_1_7631", {{"20240603101500", "u", "login"}});
    acctest::WriteSpoolFile(inst_, "2024060310", "4711_1_7632", {{"20240603101600", "v", "login"}});
    const std::string content = acctest::ReadFile(inst_.spoolRoot + "/2024060310/4711_1_7631");
    // 16 hex digits plus the terminating NUL. %016 PRIx64 zero-pads the 64-bit hash, the same form
    // as the file_hash text of the other entries.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, comHash64(content.data(), content.size()));
    // Builds one INSERT for the record of imported files, using the test support's HexOf form for
    // the unit and file name columns. The lambda is called at once with the values of 4711_1_7631,
    // its size, its hash and an import time.
    const std::string entry = [](const std::string& unit, const std::string& file, size_t size,
                                 const std::string& h, const std::string& time) {
        return "INSERT INTO TT_ACCLOG_IMPORTED VALUES (X'" + acctest::HexOf(unit) + "',X'" +
               acctest::HexOf(file) + "'," + std::to_string(size) + ",'" + h + "','" + time + "');";
    }("2024060310", "4711_1_7631", content.size(), hash, "20240603110000");
    // The primary key spans name, size and hash, so one name can appear in more than one entry;
    // the reused-name entry below relies on that.
    ASSERT_EQ(acctest::RawExec(
                  inst_.logDir + "/" + kJune,
                  "CREATE TABLE TT_ACCLOG_IMPORTED (spool_unit BLOB NOT NULL, spool_file BLOB NOT "
                  "NULL, file_size INTEGER NOT NULL, file_hash TEXT NOT NULL, import_time TEXT "
                  "NOT NULL, PRIMARY KEY (spool_unit, spool_file, file_size, file_hash));" +
                      entry +
                      // Same name, other content: a new file that reuses the name.
                      "INSERT INTO TT_ACCLOG_IMPORTED VALUES (X'32303234303630333130',"
                      "X'343731315f315f37363332',3,'0123456789abcdef','20240603110000');"
                      // Gone from the spool.
                      "INSERT INTO TT_ACCLOG_IMPORTED VALUES (X'32303234303630333039',"
                      "X'31',3,'0123456789abcdef','20240603100000');"
                      // Damaged.
                      "INSERT INTO TT_ACCLOG_IMPORTED VALUES (X'78',X'31',3,'zz','now');"),
              0);
    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    // Only two problems remain: the stored spool file, shown with the import time formatted with
    // dashes and colons, and the entry that does not parse, shown under the database. The entry
    // with another size and hash, and the entry whose file is gone, give no line. Both spool files
    // are still counted.
    EXPECT_EQ(acctest::Lines(run.out),
              (std::vector<std::string>{
                  std::string("spool 2024060310/4711_1_7631: its rows are in ") + kJune +
                      " since 2024-06-03 11:00:00; the next merge deletes it",
                  std::string("database ") + kJune + ": record of imported files: x/1: a damaged entry",
                  "Checked 1 database, 0 status records, 2 spool files, 0 quarantined files: 2 "
                  "problems."}));
}

// Symbolic links in a spool unit and in the quarantine point at a readable data file outside the
// installation. Check must name each link as one and count it, without opening the target or
// changing anything outside.
TEST_F(CheckTest, LinksInTheSpoolAndTheQuarantineAreNamedNotFollowed) {
    acctest::TempDir outside;
    acctest::WriteFile(outside.sub("rows"), "object 1\r\naccess_time=20240603101500\r\nend\r\n");
    // A snapshot of the outside tree, compared after the run to show that nothing there was
    // written.
    const std::map<std::string, std::string> before = acctest::TreeState(outside.path());
    std::filesystem::create_directories(inst_.spoolRoot + "/2024060310");
    std::filesystem::create_directories(inst_.spoolRoot + "/quarantine/2024060208");
    std::filesystem::create_symlink(outside.sub("rows"), inst_.spoolRoot + "/2024060310/link");
    std::filesystem::create_symlink(outside.sub("rows"),
                                    inst_.spoolRoot + "/quarantine/2024060208/link");
    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    EXPECT_EQ(
        acctest::Lines(run.out),
        (std::vector<std::string>{"spool 2024060310/link: a symbolic link, not followed",
                                  "quarantined 2024060208/link: a symbolic link, not followed",
                                  "Checked 0 databases, 0 status records, 1 spool file, 1 "
                                  "quarantined file: 2 problems."}));
    EXPECT_EQ(acctest::TreeState(outside.path()), before);
}

// A fifo or a socket is never opened (an open of a fifo may wait for a
// writer, and a refused open costs the store's attempts): named as what it is.
TEST_F(CheckTest, FifosAndSocketsInTheSpoolAndTheQuarantineAreNamedNotOpened) {
    std::filesystem::create_directories(inst_.spoolRoot + "/2024060310");
    std::filesystem::create_directories(inst_.spoolRoot + "/quarantine/2024060208");
    // mkfifo creates the fifo, with mode 0666, directly in the spool unit; the ASSERT stops the
    // test if the platform refuses.
    ASSERT_EQ(::mkfifo((inst_.spoolRoot + "/2024060310/fifo").c_str(), 0666), 0);
    ASSERT_TRUE(acctest::MakeSocketFile(inst_.spoolRoot + "/2024060310/sock"));
    ASSERT_EQ(::mkfifo((inst_.spoolRoot + "/quarantine/2024060208/fifo").c_str(), 0666), 0);
    const CommandRun run = Run({"check"});
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    // Suffix shared by all three problem lines, so the fifo and the socket get the same message.
    const std::string what = ": not a regular file (a fifo, a socket or a device), never opened";
    EXPECT_EQ(acctest::Lines(run.out),
              (std::vector<std::string>{"spool 2024060310/fifo" + what,
                                        "spool 2024060310/sock" + what,
                                        "quarantined 2024060208/fifo" + what,
                                        "Checked 0 databases, 0 status records, 2 spool files, 1 "
                                        "quarantined file: 3 problems."}));
}

// Check only reads: with a database that is not one beside a sound one, it exits with
// kAcclogExitNo. It must leave the set of files below the base and the sound database's bytes
// exactly as they were.
TEST_F(CheckTest, ChangesNothing) {
    acctest::MakePeriodDb(inst_, kMay, {{"20240502080000", "u", "login"}});
    acctest::WriteSpoolFile(inst_, "2024060310", "4711_1_7631", {{"20240603101500", "u", "x"}});
    acctest::WriteFile(inst_.logDir + "/" + kJune, "not a database");
    // Compares the names of all files below the base, which catches a file created or removed,
    // such as a journal or a quarantine move.
    const std::set<std::string> before = acctest::FilesBelow(base());
    const std::string db = acctest::ReadFile(inst_.logDir + "/" + kMay);
    EXPECT_EQ(Run({"check"}).status, kAcclogExitNo);
    EXPECT_EQ(acctest::FilesBelow(base()), before);
    EXPECT_EQ(acctest::ReadFile(inst_.logDir + "/" + kMay), db);
}

// ---------------------------------------------------------------------------
// query

using Row = acctest::AccColumns;

// The rows of the query as the library's time order gives them, without
// conditions: the runner's own work (databases, pages, times, writers).
int TimeOrderSql(const CXAccLogQuery&, std::string& sql) {
    // No WHERE clause: the since/until range of the next test is applied by AccLogRunQuery itself,
    // which is why the rows outside the range still stay out of its output. Returning 0 reports
    // success to the runner.
    sql = "SELECT * FROM TT_ACCESSLOG ORDER BY access_time,proc_id,serial_no";
    return 0;
}

// Calls the library's runner in-process rather than the acclog command, so a test can read the
// CXQueryResult counts and compare the output bytes itself.
class QueryRunTest : public AcclogToolsTest {
  protected:
    std::string Run(CXAccLogQuery q, CXQueryResult* result = nullptr) {
        // Points the library's path functions at this test's installation; the runner finds the
        // period databases through it.
        EXPECT_EQ(comPathSetBase(base().c_str()), 0);
        acctest::MemStream out;
        // Picks the writer matching the query's format; any format other than CSV and JSON Lines
        // gets the table writer.
        std::unique_ptr<CXRowWriter> writer = q.format == CXAccLogQuery::kCsv
                                                  ? AccLogCsvWriter(out.file())
                                              : q.format == CXAccLogQuery::kJsonl
                                                  ? AccLogJsonlWriter(out.file())
                                                  : AccLogTableWriter(out.file());
        // A local result, so callers that pass no pointer still give the runner somewhere to
        // count.
        CXQueryResult r;
        EXPECT_EQ(AccLogRunQuery(q, TimeOrderSql, *writer, nullptr, r), 0);
        if (result) *result = r;
        return out.text();
    }
};

// Values a log pipeline chokes on when they are not quoted right.
const std::string kHostile[] = {
    std::string("\xe7\x94\xb0\xe4\xb8\xad \xe5\xa4\xaa\xe9\x83\x8e"),  // 田中 太郎
    "say \"hi\", then go",
    "line one\nline two",
    "crlf\r\nend",
    " padded ",
    "",
};

// Rows from three period databases with a range that starts inside May and ends inside June. Only
// the six May rows at or after 10:00:00 and the first June row may come back, in time order.
// Quoting of each hostile value must survive a CSV parser and a JSON parser.
TEST_F(QueryRunTest, RowsOfTheRangeComeBackFromCsvAndJsonLines) {
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240401_20240430.db",
           {{{"access_time", "20240430235959"}, {"login_username", "april"}}});
    std::vector<Row> may;
    // access_time is "2024050210000" plus the index, giving 20240502100000 to 20240502100005.
    // sid_user is 100 plus the index, and target_col holds the hostile values in reverse order.
    for (size_t i = 0; i < std::size(kHostile); ++i)
        may.push_back({{"access_time", "2024050210000" + std::to_string(i)},
                       {"sid_user", std::to_string(100 + i)},
                       {"login_username", kHostile[i]},
                       {"target_col", kHostile[std::size(kHostile) - 1 - i]}});
    // One second before since: it must be left out although it lies in a database that is read.
    may.push_back({{"access_time", "20240502095959"}, {"login_username", "too early"}});
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240501_20240531.db", may);
    // The first June row lies inside the range. "too late" at 20240602000000 lies after until,
    // which is 20240601235959.
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240601_20240630.db",
           {{{"access_time", "20240601120000"}, {"sid_user", "7"}, {"login_username", "june"}},
            {{"access_time", "20240602000000"}, {"login_username", "too late"}}});

    CXAccLogQuery q;
    q.since = "20240502100000";
    q.until = "20240601235959";
    // The expected login names in output order: the six hostile values, then "june". Seven
    // entries, matching result.rows.
    std::vector<std::string> names = {"", "", "", "", "", ""};
    for (size_t i = 0; i < std::size(kHostile); ++i) names[i] = kHostile[i];
    names.push_back("june");

    q.format = CXAccLogQuery::kCsv;
    CXQueryResult result;
    const std::string csv = Run(q, &result);
    EXPECT_EQ(result.rows, 7);
    // The April database ends before since, so it is not counted among the databases read.
    EXPECT_EQ(result.databases, 2);  // April lies before the range
    std::vector<acctest::CsvRecord> records;
    std::string error;
    ASSERT_TRUE(acctest::ParseCsv(csv, &records, &error)) << error << "\n" << csv;
    // One header record plus seven rows, each with the 17 columns of TT_ACCESSLOG. Index 14 is
    // target_col, 15 is sid_user and 16 is login_username.
    ASSERT_EQ(records.size(), 8u);
    ASSERT_EQ(records[0].size(), 17u);
    EXPECT_EQ(records[0][0], "access_time");
    EXPECT_EQ(records[0][16], "login_username");
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i + 1][16], names[i]);
        if (i < std::size(kHostile)) {
            EXPECT_EQ(records[i + 1][14], kHostile[std::size(kHostile) - 1 - i]);
            EXPECT_EQ(records[i + 1][15], std::to_string(100 + i));
        }
    }
    EXPECT_EQ(records[7][15], "7");

    // JSON Lines has no header line, so the seven lines are exactly the rows. sid_user must come
    // out as a JSON number, and proc_id, never set, as null.
    q.format = CXAccLogQuery::kJsonl;
    const std::vector<std::string> lines = acctest::Lines(Run(q));
    ASSERT_EQ(lines.size(), 7u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const acctest::Json row = acctest::ParsedJson(lines[i]);
        EXPECT_EQ(row.order.size(), 17u);
        EXPECT_EQ(row["login_username"].text, names[i]);
        if (i < std::size(kHostile)) {
            EXPECT_EQ(row["sid_user"].kind, acctest::Json::kNumber);
            EXPECT_EQ(row["sid_user"].integer(), static_cast<int64_t>(100 + i));
            EXPECT_EQ(row["target_col"].text, kHostile[std::size(kHostile) - 1 - i]);
        }
        EXPECT_TRUE(row["proc_id"].isNull());
    }
}

// 2 * kPageRows + 37 rows force two full pages and a partial third. Each limit must give exactly
// that many rows, and serial_no in the order 0, 1, 2 … shows that the pages continue without a gap
// or a repeat.
TEST_F(QueryRunTest, PagesKeepTheOrderAndTheLimitCounts) {
    std::vector<Row> rows;
    const int n = 2 * kPageRows + 37;
    for (int i = 0; i < n; ++i)
        rows.push_back({{"access_time", std::to_string(20240501000000LL + i)},
                        {"serial_no", std::to_string(i)}});
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240501_20240531.db", rows);
    CXAccLogQuery q;
    q.format = CXAccLogQuery::kJsonl;
    // -1 means no limit, so all n rows come back. kPageRows ends exactly at a page boundary.
    // kPageRows + 1 needs one row of the second page. 0 gives no row at all.
    for (const int64_t limit : {int64_t{-1}, int64_t{kPageRows}, int64_t{kPageRows + 1}, int64_t{0}}) {
        SCOPED_TRACE(limit);
        q.limit = limit;
        const std::vector<std::string> lines = acctest::Lines(Run(q));
        ASSERT_EQ(lines.size(), static_cast<size_t>(limit < 0 ? n : limit));
        for (size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(acctest::ParsedJson(lines[i])["serial_no"].integer(), static_cast<int64_t>(i));
    }
}

// Hands the rows on, and lets a test change the database after a given
// number of rows, between two pages, as a merge or an expiry would.
class TappedWriter : public CXRowWriter {
  public:
    // Wraps another writer and calls change once, right after the row numbered at has been handed
    // on. With at 0 it never fires, because the count is already 1 at the first row.
    TappedWriter(std::unique_ptr<CXRowWriter> inner, size_t at, std::function<void()> change)
        : inner_(std::move(inner)), at_(at), change_(std::move(change)) {}
    void begin(const std::vector<std::string>& columns) override { inner_->begin(columns); }
    void row(const std::vector<CXQueryValue>& values) override {
        inner_->row(values);
        // The count only grows, so change runs at most once per writer.
        if (++rows_ == at_ && change_) change_();
    }
    void end() override { inner_->end(); }

  private:
    std::unique_ptr<CXRowWriter> inner_;
    size_t at_, rows_ = 0;
    std::function<void()> change_;
};

// The order test compares each page sequence with one statement over the whole table. The runner's
// pages must reproduce that order exactly for the default order and four column orders, ascending
// and descending.
TEST_F(QueryRunTest, PagesContinueAfterTheLastRowInEveryOrder) {
    // Ties across page ends, NULLs in the keys (the time too), so that only
    // the whole key with the rowid tells where a page ended.
    std::vector<Row> rows;
    const int n = 2 * kPageRows + 101;
    for (int i = 0; i < n; ++i) {
        // i / 700 gives 700 rows the same access time. The i % 3, % 7 and % 11 tests leave
        // proc_id, serial_no and remote_ip NULL on every third, seventh and eleventh row. Row 5,
        // for example, has no access time at all.
        Row r = {{"access_time", std::to_string(20240501000000LL + i / 700)},
                 {"login_username", "r" + std::to_string(i)}};
        if (i % 3) r["proc_id"] = std::to_string(i % 5);
        if (i % 7) r["serial_no"] = std::to_string(i % 4);
        if (i % 11) r["remote_ip"] = "10.0.0." + std::to_string(i % 13);
        if (i % 997 == 5) r.erase("access_time");  // no access time
        rows.push_back(r);
    }
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240501_20240531.db", rows);
    const std::string db = inst_.logDir + "/acclogging_20240501_20240531.db";
    ASSERT_EQ(comPathSetBase(base().c_str()), 0);

    struct Order {
        const char* column;
        bool descending;
    };
    // An empty column is the default order. The other four mix text and number columns, and both
    // directions.
    for (const Order& o : {Order{"", false}, Order{"access_time", true}, Order{"remote_ip", false},
                           Order{"serial_no", true}, Order{"proc_id", false}}) {
        SCOPED_TRACE(std::string(o.column) + (o.descending ? " desc" : ""));
        CXAccLogQuery q;
        q.format = CXAccLogQuery::kJsonl;
        q.sortColumn = o.column;
        q.descending = o.descending;
        // The order of one statement over the whole table, to the rowid.
        std::string sql;
        // AccLogQuerySql() returns the builder the runner itself uses, so the expected order comes
        // from the same SQL text.
        ASSERT_EQ(AccLogQuerySql()(q, sql), 0);
        ASSERT_EQ(sql.rfind("SELECT * ", 0), 0u) << sql;
        std::vector<std::string> expected;
        // substr(8) drops "SELECT *" and keeps " FROM …", so only login_username is selected.
        // Appending ",rowid" adds the rowid as the final sort key after the statement's own order.
        for (const auto& r : acctest::RawRows(db, "SELECT login_username" + sql.substr(8) + ",rowid"))
            expected.push_back(r[0]);
        ASSERT_EQ(expected.size(), static_cast<size_t>(n));

        acctest::MemStream out;
        CXQueryResult result;
        ASSERT_EQ(AccLogRunQuery(q, AccLogQuerySql(), *AccLogJsonlWriter(out.file()), nullptr, result), 0);
        std::vector<std::string> got;
        for (const std::string& line : acctest::Lines(out.text()))
            got.push_back(acctest::ParsedJson(line)["login_username"].text);
        EXPECT_EQ(got, expected);
    }
}

// 3 * kPageRows rows with strictly increasing times. The change fires after kPageRows + 10 rows,
// inside the second page. The output must contain every original row except the deleted r5000,
// plus "after" at the end, and neither "before" row, because they sort ahead of the point already
// reached.
TEST_F(QueryRunTest, RowsAddedOrRemovedBetweenPagesNeverComeTwiceOrGoMissing) {
    std::vector<Row> rows;
    const int n = 3 * kPageRows;
    for (int i = 0; i < n; ++i)
        rows.push_back({{"access_time", std::to_string(20240501000000LL + i)},
                        {"login_username", "r" + std::to_string(i)}});
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240501_20240531.db", rows);
    const std::string db = inst_.logDir + "/acclogging_20240501_20240531.db";
    ASSERT_EQ(comPathSetBase(base().c_str()), 0);

    // In the second page: rows come before the rows read so far (an expiry
    // of other rows would shift an offset the same way), one after them,
    // and a row not read yet goes.
    auto change = [&] {
        ASSERT_EQ(acctest::RawExec(db,
                                   "INSERT INTO TT_ACCESSLOG (access_time,login_username) VALUES "
                                   "('20240430000000','before1'),('20240430000001','before2'),"
                                   "('20240531000000','after');"
                                   "DELETE FROM TT_ACCESSLOG WHERE login_username='r5000';"),
                  0);
    };
    acctest::MemStream out;
    // The tap sits in front of the JSONL writer, so the database changes between two page reads of
    // the same run.
    TappedWriter writer(AccLogJsonlWriter(out.file()), kPageRows + 10, change);
    CXAccLogQuery q;
    q.format = CXAccLogQuery::kJsonl;
    CXQueryResult result;
    ASSERT_EQ(AccLogRunQuery(q, AccLogQuerySql(), writer, nullptr, result), 0);
    std::vector<std::string> got;
    for (const std::string& line : acctest::Lines(out.text()))
        got.push_back(acctest::ParsedJson(line)["login_username"].text);
    std::vector<std::string> expected;
    // The expected names: r0 to r(n-1) without r5000, then "after", whose time sorts after all
    // original rows.
    for (int i = 0; i < n; ++i)
        if (i != 5000) expected.push_back("r" + std::to_string(i));
    expected.push_back("after");
    EXPECT_EQ(got, expected);
}

// The platform's sleep of a following query: each call runs the next change
// of the database instead of sleeping; the last one stops the following.
class SteppedSleep : public ComEnvWrapper {
  public:
    // Wraps the default environment, so only SleepSeconds behaves differently; each call to it
    // drives one step of the database changes.
    explicit SteppedSleep(std::vector<std::function<void()>> steps)
        : ComEnvWrapper(comEnvDefault()), steps_(std::move(steps)) {}
    // Each wait of the following query must ask for one second. After the last step, false tells
    // the following loop to stop, which ends AccLogFollowQuery.
    bool SleepSeconds(int seconds) override {
        EXPECT_EQ(seconds, 1);
        if (next_ == steps_.size()) return false;  // a stop
        steps_[next_++]();
        return true;
    }

  private:
    std::vector<std::function<void()>> steps_;
    size_t next_ = 0;
};

// Rows that share every key but their login name: the merge appends them, an
// expiry removes rows before them and a compaction renumbers the rest; each
// row is written once, and none is skipped.
TEST_F(QueryRunTest, FollowingWritesEachStoredRowOnceThroughCompactions) {
    const std::string name = "acclogging_20240501_20240531.db";
    const std::string db = inst_.logDir + "/" + name;
    std::vector<Row> rows;
    for (const char* user : {"old1", "old2", "r1", "r2", "r3"})
        rows.push_back({{"access_time", user[0] == 'o' ? "20240501000000" : "20240502100000"},
                        {"login_username", user}});
    acctest::MakePeriodDbColumns(inst_, name, rows);
    ASSERT_EQ(comPathSetBase(base().c_str()), 0);
    // Adds the given names in one transaction, so a following read sees either all of them or
    // none.
    auto add = [&](const std::vector<std::string>& users) {
        std::string sql = "BEGIN;";
        for (const std::string& u : users)
            sql += "INSERT INTO TT_ACCESSLOG (access_time,login_username) VALUES "
                   "('20240502100000','" + u + "');";
        ASSERT_EQ(acctest::RawExec(db, sql + "COMMIT;"), 0);
    };
    // Four steps, one per sleep: add r4 and r5; delete the old rows, VACUUM and add r6; change
    // nothing; create a new June database and add r7. The fifth sleep returns false.
    SteppedSleep sleep({
        [&] { add({"r4", "r5"}); },
        // An expiry of the oldest rows, a compaction that renumbers what
        // stays (the last row seen moves from rowid 7 to 5), then more rows.
        [&] {
            ASSERT_EQ(acctest::RawExec(db, "DELETE FROM TT_ACCESSLOG WHERE login_username "
                                           "LIKE 'old%'; VACUUM;"),
                      0);
            add({"r6"});
        },
        [] {},  // nothing new
        // A database the batch makes meanwhile: all its rows are new.
        [&] {
            acctest::MakePeriodDbColumns(inst_, "acclogging_20240601_20240630.db",
                                         {{{"access_time", "20240601000000"},
                                           {"login_username", "june"}}});
            add({"r7"});
        },
    });
    // Installs the stepped sleep as the platform environment for the rest of the test, so the
    // library's waits run the steps.
    acctest::ScopedEnv env(&sleep);
    acctest::MemStream out;
    std::unique_ptr<CXRowWriter> writer = AccLogJsonlWriter(out.file());
    CXAccLogQuery q;
    q.since = "20240502000000";
    q.follow = true;
    std::vector<std::string> problems;
    CXQueryResult result;
    // The following run gets the writer, the output stream and a callback for problems. It returns
    // 0 once the sleep reports the stop.
    ASSERT_EQ(AccLogFollowQuery(q, AccLogQuerySql(), *writer, out.file(),
                                [&](const std::string& p) { problems.push_back(p); }, result),
              0);
    std::vector<std::string> got;
    for (const std::string& line : acctest::Lines(out.text()))
        got.push_back(acctest::ParsedJson(line)["login_username"].text);
    // Every row from since onward exactly once: the May rows in the order they were stored,
    // despite the renumbering, then the row of the June database found later. The old rows never
    // appear.
    EXPECT_EQ(got, (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5", "r6", "r7", "june"}));
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(result.rows, 8);
}

// One row with double-width characters and a newline in a value, one with ASCII only. In the table
// output, each cell must start at the same display column in the header and in both rows.
TEST_F(QueryRunTest, TheTableAlignsWideCharacters) {
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240501_20240531.db",
           {{{"access_time", "20240502080000"}, {"sid_user", "5"}, {"login_username", kHostile[0]},
             {"target_col", "a\nb"}},
            {{"access_time", "20240502080001"}, {"sid_user", "12345"}, {"login_username", "ab"}}});
    const std::vector<std::string> lines = acctest::Lines(Run(CXAccLogQuery()));
    ASSERT_EQ(lines.size(), 3u);
    // Display columns where the cells begin (behind two or more blanks).
    auto starts = [](const std::string& l) {
        std::vector<size_t> out = {0};
        size_t blanks = 0;
        for (size_t i = 0; i < l.size(); ++i) {
            if (l[i] == ' ') {
                ++blanks;
                continue;
            }
            // Measures the prefix with AccLogDisplayWidth rather than in bytes, so a double-width
            // character counts for its width on screen.
            if (blanks >= 2) out.push_back(AccLogDisplayWidth(l.substr(0, i)));
            blanks = 0;
        }
        return out;
    };
    // Nine cell starts in the header; both data lines must match them exactly.
    EXPECT_EQ(starts(lines[0]).size(), 9u) << lines[0];
    EXPECT_EQ(starts(lines[1]), starts(lines[0])) << lines[1];
    EXPECT_EQ(starts(lines[2]), starts(lines[0])) << lines[2];
    // The table shows the time with dashes and colons. The newline inside target_col is shown as a
    // blank, keeping each row on one line.
    EXPECT_NE(lines[1].find("2024-05-02 08:00:00"), std::string::npos);
    EXPECT_NE(lines[1].find("a b"), std::string::npos);
}

// ---------------------------------------------------------------------------
// expire --dry-run

std::string Shifted(const std::string& day, int months, int days) {
    // Adds months first, then days, through the platform's date functions. Shifted(cut, 0, -1) is
    // the day before the cut-off.
    std::string m, d;
    comDateAddMonths(day.c_str(), months, m);
    comDateAddDays(m.c_str(), days, d);
    return d;
}

std::string Shown(const std::string& d) {
    // Turns the first eight characters of a YYYYMMDD text into YYYY-MM-DD, the form the dry run
    // prints.
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

// With twelve months kept, the dry run must list each database the next pass would change, with
// what would happen to it. It must leave the files and bytes unchanged. Totals: 2 files (before,
// dayBefore); 6 rows, since rows of deleted files count too (2 + 2 + 1 + 1); and 2 databases
// (from, dayOf) kept whole.
TEST_F(AcclogToolsTest, ExpireDryRunCountsWhatTheNextPassDeletesAndChangesNothing) {
    // Twelve months kept: the cut-off is today a year ago.
    inst_ = acctest::LayOutInstallation(tmp_.sub("gw12"), "m", "12");
    std::string today;
    comDateToday(today);
    const std::string cut = Shifted(today, -12, 0);
    const std::string last = Shifted(cut, 0, -1);
    // Around the cut-off: a period that ends the day before (goes as a file),
    // one that spans it (loses its old rows), one that starts on it (stays);
    // daily ones on either side; the single database (loses its old rows).
    const std::string before = "acclogging_" + Shifted(cut, 0, -40) + "_" + last + ".db";
    const std::string spans = "acclogging_" + Shifted(cut, 0, -10) + "_" + Shifted(cut, 0, 10) + ".db";
    const std::string from = "acclogging_" + cut + "_" + Shifted(cut, 0, 6) + ".db";
    const std::string dayBefore = "acclogging_" + last + ".db";
    const std::string dayOf = "acclogging_" + cut + ".db";
    acctest::MakePeriodDbColumns(inst_, before, {{{"access_time", last + "120000"}}, {{"access_time", last + "130000"}}});
    // Two rows before the cut-off (cut - 5 days and the last day at 23:59:59) and two from it
    // onward, so the dry run must say 2 of 4 rows go.
    acctest::MakePeriodDbColumns(inst_, spans,
           {{{"access_time", Shifted(cut, 0, -5) + "000000"}},
            {{"access_time", last + "235959"}},
            {{"access_time", cut + "000000"}},
            {{"access_time", Shifted(cut, 0, 3) + "000000"}}});
    acctest::MakePeriodDbColumns(inst_, from, {{{"access_time", cut + "080000"}}});
    acctest::MakePeriodDbColumns(inst_, dayBefore, {{{"access_time", last + "080000"}}});
    acctest::MakePeriodDbColumns(inst_, dayOf, {{{"access_time", cut + "080000"}}});
    // The single database has no period in its name. Its row from 2000 goes and its row from today
    // stays, so it loses 1 of 2 rows.
    acctest::MakePeriodDbColumns(inst_, "acclogging.db",
           {{{"access_time", "20000101000000"}}, {{"access_time", today + "000000"}}});
    const std::set<std::string> files = acctest::FilesBelow(base());
    const std::string spansBytes = acctest::ReadFile(inst_.logDir + "/" + spans);

    const CommandRun run = Run({"expire", "--dry-run"});
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> expected = {
        "Today " + Shown(today) + ", loggingsave 12 months: cut-off " + Shown(cut) +
            "; rows up to " + Shown(last) + " go.",
    };
    // In name order.
    std::map<std::string, std::string> lines = {
        {"acclogging.db", "delete 1 row of 2 rows"},
        {before, "delete the file (2 rows)"},
        {spans, "delete 2 rows of 4 rows"},
        {dayBefore, "delete the file (1 row)"},
    };
    // std::map iterates by name, which is the output order. "acclogging.db" comes first because
    // '.' sorts before '_'.
    for (const auto& [name, what] : lines) {
        char buf[256];
        // Two leading blanks, the name left-aligned in 33 columns, then the action.
        std::snprintf(buf, sizeof buf, "  %-33s %s", name.c_str(), what.c_str());
        expected.push_back(buf);
    }
    expected.push_back("Would delete 2 database files and 6 rows; 2 databases kept whole.");
    EXPECT_EQ(acctest::Lines(run.out), expected) << run.out;
    // The dry run changes nothing: the same file names and the same bytes in the spanning
    // database.
    EXPECT_EQ(acctest::FilesBelow(base()), files);
    EXPECT_EQ(acctest::ReadFile(inst_.logDir + "/" + spans), spansBytes);
}

// Every value here turns expiry off, and the dry run only says so, quoting the text. " (read as
// N)" is added where the number the batch reads differs from the text. A database from 2000 is
// present, but nothing is listed.
TEST_F(AcclogToolsTest, ExpireDryRunWithTheExpiryOff) {
    // The text as written; the number the batch reads in it where it differs.
    const struct {
        const char* keep;
        const char* shown;
    } cases[] = {{"", "''"},
                 {"0", "'0'"},
                 {"-3", "'-3'"},
                 {"x", "'x', read as 0"},
                 {" -3x", "' -3x', read as -3"},
                 {"99999999999", "'99999999999'"}};
    int n = 0;
    for (const auto& [keep, shown] : cases) {
        SCOPED_TRACE(keep);
        // Each case gets its own installation directory, so no case sees another case's settings.
        inst_ = acctest::LayOutInstallation(tmp_.sub("off" + std::to_string(n++)), "m", keep);
        acctest::MakePeriodDbColumns(inst_, "acclogging_20000101_20000131.db", {{{"access_time", "20000101000000"}}});
        const CommandRun run = Run({"expire", "--dry-run"});
        EXPECT_EQ(run.status, kAcclogExitOk);
        EXPECT_EQ(run.out, std::string("Expiry is off (loggingsave is ") + shown +
                               "): the next pass deletes nothing.\n");
    }
}

// loggingsave as written and as read, as status and expire show it: the
// number at the start of the text counts, as it does for the batch.
TEST_F(AcclogToolsTest, LoggingsaveIsShownAsWrittenAndAsRead) {
    const struct {
        const char* keep;
        int64_t read;
        bool on;
        const char* kept;     // the status line
        const char* written;  // what the expire line adds
    } cases[] = {
        {"12", 12, true, "12 months", ""},
        {"12abc", 12, true, "12 months (loggingsave is '12abc')", " (written as '12abc')"},
        {" 12", 12, true, "12 months (loggingsave is ' 12')", " (written as ' 12')"},
        {"abc", 0, false, "expiry off (loggingsave is 'abc', read as 0)", nullptr},
        {"-3", -3, false, "expiry off (loggingsave is '-3', read as -3)", nullptr},
        {"99999999999", 99999999999, false,
         "expiry off (loggingsave is '99999999999', read as 99999999999)", nullptr},
        {"0", 0, false, "(loggingsave not set)", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        inst_ = acctest::LayOutInstallation(tmp_.sub("keep" + std::to_string(n++)), "m", c.keep);
        // The JSON status carries the raw text, the number read and whether expiry is on, so
        // scripts need not parse the text lines.
        const CommandRun json = Run({"status", "--json"});
        ASSERT_EQ(json.status, kAcclogExitOk) << json.err;
        const acctest::Json doc = acctest::ParsedJson(json.out);
        EXPECT_EQ(doc["office"]["loggingsave_text"].text, c.keep);
        EXPECT_EQ(doc["office"]["loggingsave_read"].text, std::to_string(c.read));
        EXPECT_EQ(doc["office"]["expiry_on"].b, c.on);

        const CommandRun text = Run({"status"});
        // The text status must hold the "Kept:" line with this exact padding and wording, on a
        // line of its own.
        EXPECT_NE(text.out.find(std::string("\nKept:              ") + c.kept + "\n"),
                  std::string::npos)
            << text.out;
        // Cases with expiry off have no cut-off line in the dry run, so only the status output is
        // checked for them.
        if (!c.written) continue;
        const CommandRun plan = Run({"expire", "--dry-run"});
        // The dry run's heading uses the number read and adds the written text only when the two
        // differ.
        EXPECT_NE(plan.out.find(std::string("loggingsave ") + std::to_string(c.read) + " months" +
                                c.written + ": cut-off "),
                  std::string::npos)
            << plan.out;
    }
}

// A database the pass leaves for a failure of its own (a file whose removal
// is refused, a database that does not read) is named with the reason; the
// others go, and the exit status says that something failed.
TEST_F(AcclogToolsTest, ExpireNamesTheDatabasesItPassedOverAndFails) {
    inst_ = acctest::LayOutInstallation(tmp_.sub("gw12"), "", "12");
    const std::string refused = "acclogging_20000101_20000131.db";
    const std::string gone = "acclogging_20000201_20000229.db";
    acctest::MakePeriodDbColumns(inst_, refused, {{{"access_time", "20000101120000"}}});
    acctest::MakePeriodDbColumns(inst_, gone, {{{"access_time", "20000201120000"}}});
    acctest::WriteFile(inst_.logDir + "/acclogging.db", std::string(4096, 'j'));
    acctest::FaultEnv fault;
    // Every removal of the refused file fails with kComAccessDenied and EACCES; other files are
    // removed normally.
    fault.FailAlways(acctest::FaultOp::kRemoveFile, kComAccessDenied, EACCES, refused);
    CommandRun run;
    {
        // The fault layer is active only for the run, so the file checks below see the real file
        // system.
        acctest::ScopedEnv env(&fault);
        run = Run({"expire"});
    }
    EXPECT_EQ(run.status, kAcclogExitFailed) << run.out << run.err;
    EXPECT_NE(run.err.find("the expiry passed over 2 databases: the next pass tries again"),
              std::string::npos)
        << run.err;
    // Finds the output line for a database, which starts with two blanks, the name and a blank. It
    // returns an empty string when there is none, so the find below fails and the run's output is
    // printed.
    auto line = [&](const std::string& name) {
        for (const std::string& l : acctest::Lines(run.out))
            if (l.rfind("  " + name + " ", 0) == 0) return l;
        return std::string();
    };
    // The refused removal is reported with kRcLocked as the code, and with the file still present.
    EXPECT_NE(line(refused).find("the file is still there; passed over: permission denied (" +
                                 std::to_string(kRcLocked) + "), the next pass tries again"),
              std::string::npos)
        << run.out;
    EXPECT_NE(line("acclogging.db").find("; passed over: not an SQLite database ("),
              std::string::npos)
        << run.out;
    EXPECT_NE(line(gone).find("deleted the file (1 row)"), std::string::npos) << run.out;
    // The summary counts only what was really deleted and names the two databases passed over.
    EXPECT_NE(run.out.find("Deleted 1 database file and 0 rows in the databases kept; 2 "
                           "databases were passed over.\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(acctest::FileExists(inst_.logDir + "/" + refused));
    EXPECT_FALSE(acctest::FileExists(inst_.logDir + "/" + gone));
}

// The command with the library's conditions: users, kinds, modules, the
// range with times of day, a sort; CSV parsed back.
TEST_F(AcclogToolsTest, QuerySelectsByTheConditionsOfTheLibrary) {
    acctest::MakePeriodDbColumns(inst_, kMay,
           {{{"access_time", "20240502080000"}, {"sid_user", "5"}, {"sid_module", "12"},
             {"proc_outline", "upd"}, {"login_username", kHostile[0]}, {"serial_no", "1"}},
            {{"access_time", "20240502090000"}, {"sid_user", "7"}, {"sid_module", "12"},
             {"proc_outline", "ins"}, {"login_username", "b"}, {"serial_no", "2"}},
            {{"access_time", "20240503100000"}, {"sid_user", "5"}, {"sid_module", "3"},
             {"proc_outline", "del"}, {"login_username", "c"}, {"serial_no", "3"},
             {"carrier_flg", "1"}},
            {{"access_time", "20240503110000"}, {"sid_user", "5"}, {"sid_module", "12"},
             {"proc_outline", "other"}, {"login_username", "d"}, {"serial_no", "4"}}});
    // A June row that matches most conditions, so range cases can show it is left out by the
    // until.
    acctest::MakePeriodDbColumns(inst_, kJune,
           {{{"access_time", "20240601000000"}, {"sid_user", "5"}, {"sid_module", "12"},
             {"proc_outline", "upd"}, {"login_username", "e"}, {"serial_no", "5"}}});
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> serials;
    } cases[] = {
        {{}, {"1", "2", "3", "4", "5"}},
        {{"--user", "5"}, {"1", "3", "4", "5"}},
        {{"--user", "5,7", "--outline", "update"}, {"1", "2", "3", "5"}},
        {{"--module", "3,99"}, {"3"}},
        {{"--carrier", "1"}, {"3"}},
        {{"--since", "2024-05-02 08:30", "--until", "2024-05-03T10:00:00"}, {"2", "3"}},
        {{"--until", "2024-05-31"}, {"1", "2", "3", "4"}},
        {{"--since", "20240601"}, {"5"}},
        {{"--sort", "access_time:desc", "--limit", "2"}, {"5", "4"}},
        {{"--sort", "login_username", "--user", "5", "--until", "2024-05-31"}, {"3", "4", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // --format csv makes the output parsable, with a header record first.
        std::vector<std::string> args = {"query", "--format", "csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandRun run = Run(args);
        EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<acctest::CsvRecord> records;
        std::string error;
        ASSERT_TRUE(acctest::ParseCsv(run.out, &records, &error)) << error;
        std::vector<std::string> serials;
        // serial_no is column 2; record 0 is the header.
        for (size_t i = 1; i < records.size(); ++i) serials.push_back(records[i][2]);
        EXPECT_EQ(serials, c.serials);
        // When serial 1 comes first, its login name must come back from the command with the same
        // UTF-8 bytes.
        if (!serials.empty() && serials[0] == "1") {
            EXPECT_EQ(records[1][16], kHostile[0]);
        }
    }
}

// Each invalid option value must end the command with the usage status before any query runs.
// stdout stays empty, and stderr is a single line that starts with the given message.
TEST_F(AcclogToolsTest, QueryOptionsThatAreNoneGiveOneLine) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--since", "2024-02-30"}, "acclog query: --since: '2024-02-30' is no date"},
        {{"--until", "tomorrow"}, "acclog query: --until: 'tomorrow' is no date"},
        {{"--since", "2024-05-02", "--until", "2024-05-01"},
         "acclog query: --since lies after --until"},
        {{"--user", "5,x"}, "acclog query: --user: 'x' is no number"},
        {{"--outline", "login,mail"}, "acclog query: --outline: 'mail' is no kind"},
        {{"--module", "1234"}, "acclog query: --module: '1234' is no number of at most 3"},
        {{"--carrier", ""}, "acclog query: --carrier: '' is no number"},
        {{"--sort", "name"}, "acclog query: --sort: 'name' is no column of TT_ACCESSLOG"},
        {{"--sort", "access_time:up"}, "acclog query: --sort: 'access_time:up': the direction"},
        {{"--limit", "-1"}, "acclog query: --limit: '-1' is no whole number"},
        {{"--format", "xml"}, "acclog query: --format: 'xml' is none of table, csv, jsonl"},
        {{"--format"}, "acclog query: option --format needs a value (FORM)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"query"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandRun run = Run(args);
        EXPECT_EQ(run.status, kAcclogExitUsage);
        EXPECT_EQ(run.out, "");
        // The first newline must be the last character, so stderr holds exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        // rfind at position 0 is a prefix test: the message may go on after the expected text.
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    }
}

}  // namespace
