// The operator command acclog run in the test's process against a real
// installation: its command line faults, the help texts, status (text and
// JSON, the JSON parsed back) and stop with and without a wait. Other
// programs (a batch holding its lock, a web program holding a spool file)
// are real second processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/acclogcmd.h"
#include "cs3base/s3lite.h"
#include "log/batstatus.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "support/acclogrun.h"
#include "support/batfixture.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/json.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::ParsedJson;
using acctest::AccRow;
using acctest::CommandRun;
using acctest::RunAcclog;

// "日本" and "田中" in Shift_JIS and in UTF-8.
constexpr char kNihonSjis[] = "\x93\xfa\x96\x7b";
constexpr char kNihonUtf8[] = "\xe6\x97\xa5\xe6\x9c\xac";
constexpr char kTanakaUtf8[] = "\xe7\x94\xb0\xe4\xb8\xad";

// Exactly one line on the error stream, nothing on the output.
void ExpectOneErrorLine(const CommandRun& run, const std::string& start) {
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n');
    // The first line feed is also the last byte, so the stream holds exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // rfind from position 0 can only find start at index 0: a prefix test, so a case need give
    // only the line's beginning.
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
}

// Each test lays out a fresh installation under its own temporary directory; base() is its root,
// passed to acclog by -b or as the environment value.
class AcclogTest : public ::testing::Test {
  protected:
    void SetUp() override { inst_ = acctest::LayOutInstallation(tmp_.sub("gw")); }
    // Called after every test, since AnInterruptedWaitEndsWithNo calls comSleepInterrupt in this
    // same process.
    void TearDown() override { comSleepReset(); }
    const std::string& base() const { return inst_.base; }

    acctest::TempDir tmp_;
    acctest::Installation inst_;
};

// ---------------------------------------------------------------------------
// Command line

TEST_F(AcclogTest, BadInputGivesOneLineAndItsExitStatus) {
    // Bases that exist but are refused as installations: one without qzweb.exe and one where that
    // file is empty, as the cases below expect.
    const acctest::RefusedBatchBases refused = acctest::LayOutRefusedBatchBases(tmp_.path());
    // Never created, so both -b and the environment meet a missing directory.
    const std::string missing = tmp_.sub("missing");
    // An installation whose path does not fit the base paths.
    const std::string deep =
        tmp_.sub(std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(60, 'f'));
    // Laid out for real, so the refusal in its case can only come from the path's length: three
    // levels of 100, 100 and 60 bytes below the temporary directory.
    acctest::LayOutBatchBase(deep);
    const struct {
        std::vector<std::string> args;
        // The environment's base value for the run: null leaves it unset and "" sets it empty, and
        // the two give different messages.
        const char* env;
        int status;
        std::string err;  // the line's start
    } cases[] = {
        {{}, nullptr, kAcclogExitUsage, "acclog: no command given (try 'acclog --help')"},
        {{"frobnicate"}, nullptr, kAcclogExitUsage, "acclog: unknown command 'frobnicate'"},
        {{"--frob", "status"}, nullptr, kAcclogExitUsage, "acclog: unknown option '--frob'"},
        {{"-b"}, nullptr, kAcclogExitUsage, "acclog: option -b needs a value (DIR)"},
        {{"help", "nothing"}, nullptr, kAcclogExitUsage, "acclog: unknown command 'nothing'"},
        {{"status"}, nullptr, kAcclogExitUsage,
         "acclog status: no base directory: give -b DIR or set ACCLOG_BASE (try 'acclog status "
         "--help')"},
        {{"status"}, "", kAcclogExitUsage, "acclog status: no base directory"},
        {{"status", "--frob"}, base().c_str(), kAcclogExitUsage,
         "acclog status: unknown option '--frob' (try 'acclog status --help')"},
        {{"status", "--json=1"}, base().c_str(), kAcclogExitUsage,
         "acclog status: option --json takes no value"},
        {{"status", "extra"}, base().c_str(), kAcclogExitUsage,
         "acclog status: unexpected argument 'extra'"},
        {{"stop", "--wait"}, base().c_str(), kAcclogExitUsage,
         "acclog stop: option --wait needs a value (SECONDS)"},
        {{"stop", "--wait", "soon"}, base().c_str(), kAcclogExitUsage,
         "acclog stop: --wait: 'soon' is no whole number of seconds"},
        {{"stop", "--wait=-3"}, base().c_str(), kAcclogExitUsage,
         "acclog stop: --wait: '-3' is no whole number of seconds"},
        {{"-b", missing, "status"}, nullptr, kAcclogExitNotInstalled,
         "acclog status: " + missing + ": no such directory"},
        {{"status"}, missing.c_str(), kAcclogExitNotInstalled,
         "acclog status: " + missing + ": no such directory"},
        // A line feed in the directory does not make a second line.
        {{"-b", missing + "\nx", "status"}, nullptr, kAcclogExitNotInstalled,
         "acclog status: " + missing + "?x: no such directory"},
        {{"status", "-b", refused.noExe}, nullptr, kAcclogExitNotInstalled,
         "acclog status: " + refused.noExe + ": no qzweb.exe in it: no installation"},
        {{"stop", "-b", refused.emptyExe}, nullptr, kAcclogExitNotInstalled,
         "acclog stop: " + refused.emptyExe + ": its qzweb.exe is empty: no installation"},
        {{"status"}, deep.c_str(), kAcclogExitNotInstalled,
         "acclog status: " + deep + ": the path is too long"},
        {{"query", "--since", "2024-02-30"}, base().c_str(), kAcclogExitUsage,
         "acclog query: --since: '2024-02-30' is no date"},
        {{"expire", "--now"}, base().c_str(), kAcclogExitUsage,
         "acclog expire: unknown option '--now' (try 'acclog expire --help')"},
        {{"expire", "--dry-run=1"}, base().c_str(), kAcclogExitUsage,
         "acclog expire: option --dry-run takes no value"},
        {{"check", "now"}, base().c_str(), kAcclogExitUsage,
         "acclog check: unexpected argument 'now'"},
    };
    // Each case must give its exit status and exactly one error line beginning with err; the trace
    // names the arguments of a failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandRun run = RunAcclog(c.args, c.env);
        EXPECT_EQ(run.status, c.status);
        ExpectOneErrorLine(run, c.err);
    }
    // None of them made or changed a file of the installation.
    EXPECT_FALSE(acctest::FileExists(inst_.statusDir));
    EXPECT_FALSE(acctest::FileExists(base() + "/data/tmp"));
}

// A report that does not reach its stream (a full disk) is a failure.
TEST_F(AcclogTest, AnOutputThatCannotBeWrittenFails) {
    // On Linux every write to /dev/full fails with ENOSPC, so the report cannot reach its stream.
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    acctest::MemStream err;
    // AccLogCommand is called directly, with the output stream replaced and the error stream
    // captured in memory.
    CXAccLogIo io;
    io.out = full;
    io.err = err.file();
    io.envBase = base().c_str();
    std::string prog = "acclog", cmd = "status";
    // argv ends with a null pointer as main's does; argc 2 counts the program name and the
    // command.
    char* argv[] = {prog.data(), cmd.data(), nullptr};
    EXPECT_EQ(AccLogCommand(2, argv, io), kAcclogExitFailed);
    // The failure is reported on the error stream, which still works.
    EXPECT_EQ(err.text(), "acclog status: the output could not be written\n");
    std::fclose(full);
}

TEST_F(AcclogTest, TheCommandLineBaseWinsOverTheEnvironmentAndTakesAnAsterisk) {
    // A base whose name holds a blank, laid out as an installation.
    const std::string blank = tmp_.sub("gw home");
    acctest::LayOutBatchBase(blank);
    // On the command line the blank is written as '*', and the environment names a directory that
    // was never laid out: the run succeeds only if -b wins and the asterisk becomes a blank.
    CommandRun run = RunAcclog({"-b", tmp_.sub("gw*home"), "status"}, tmp_.sub("none").c_str());
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_NE(run.out.find("Base directory:    " + blank + "\n"), std::string::npos) << run.out;
    // Without -b the environment value is used, here holding the blank itself.
    run = RunAcclog({"status", "--json"}, blank.c_str());
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_EQ(ParsedJson(run.out)["base"].text, blank);
}

TEST_F(AcclogTest, HelpForTheProgramAndEachCommand) {
    // first is the expected first line of the output.
    const struct {
        std::vector<std::string> args;
        const char* first;
    } cases[] = {
        {{"--help"}, "usage: acclog [-b DIR] <command> [options]"},
        {{"-h"}, "usage: acclog [-b DIR] <command> [options]"},
        {{"help"}, "usage: acclog [-b DIR] <command> [options]"},
        {{"help", "status"}, "usage: acclog [-b DIR] status [--json]"},
        {{"status", "--help"}, "usage: acclog [-b DIR] status [--json]"},
        {{"--help", "stop"}, "usage: acclog [-b DIR] stop [--wait SECONDS]"},
        // Help needs no installation, and wins over faults after it.
        {{"stop", "-h", "-b", "/nowhere"}, "usage: acclog [-b DIR] stop [--wait SECONDS]"},
        {{"query", "--help"}, "usage: acclog [-b DIR] query [options]"},
        {{"help", "expire"}, "usage: acclog [-b DIR] expire [--dry-run]"},
        {{"check", "--help"}, "usage: acclog [-b DIR] check"},
    };
    // Each help request exits Ok with nothing on the error stream.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandRun run = RunAcclog(c.args);
        EXPECT_EQ(run.status, kAcclogExitOk);
        EXPECT_EQ(run.err, "");
        ASSERT_FALSE(acctest::Lines(run.out).empty());
        EXPECT_EQ(acctest::Lines(run.out)[0], c.first);
    }
    // The program's help names each command, the base option, the environment variable and the
    // exit status list.
    const std::string all = RunAcclog({"--help"}).out;
    for (const char* word : {"status", "stop", "query", "expire", "check", "--base DIR",
                             "ACCLOG_BASE", "Exit status:", "  3  the base directory"})
        EXPECT_NE(all.find(word), std::string::npos) << word;
    // The stop help names the wait, the base option, the signal and the batstop request.
    const std::string stop = RunAcclog({"stop", "--help"}).out;
    for (const char* word : {"--wait SECONDS", "-b, --base DIR", "SIGTERM", "batstop"})
        EXPECT_NE(stop.find(word), std::string::npos) << word;
}

// ---------------------------------------------------------------------------
// status

// An installation with something of everything: two period databases (one
// with Japanese text), the template beside them, a database that is no
// database and one without the table, status records, the batch status with
// Shift_JIS messages, spool files in two hour directories (one held by
// another process), an entry of the spool root that is no hour directory,
// and a quarantined file.
class StatusTest : public AcclogTest {
  protected:
    void SetUp() override {
        AcclogTest::SetUp();
        // Each row begins with a 14-digit access time. The first row's time lies between the other
        // two, so the first and last access checked below cannot come from insertion order; its
        // second value is UTF-8 text.
        acctest::MakePeriodDb(inst_, "acclogging_20240501_20240531.db",
                              {{"20240503101010", kTanakaUtf8, "login"},
                               {"20240501000001", "a", "x"},
                               {"20240531235959", "b", "y"}});
        // An empty June database: it gives 0 rows and no access times.
        acctest::MakePeriodDb(inst_, "acclogging_20240601_20240630.db", {});
        // 4096 bytes of 'x' named like a daily database: not a SQLite file, so it gives an error
        // and no counts.
        acctest::WriteFile(inst_.logDir + "/acclogging_20240101.db",
                           std::string(4096, 'x'));  // no database
        // The template holds only another table, so reading its rows fails with SQLite's "no such
        // table".
        ASSERT_EQ(acctest::RawExec(inst_.logDir + "/acclogging.db", "CREATE TABLE other (x)"), 0);
        // The May record: status 0, one message and both dates set; its adddate is the earlier of
        // the two records' adddates.
        acctest::WriteStatusFile(inst_, "status_acclogging_20240501_20240531.db",
                                 {"status=0", "pid=0", "msg=" + acctest::EncodeMsg({"merged"}),
                                  "deldate=20240520", "adddate=20240601001000"});
        // -1000006 is the status checked below as kRcDbStatement; the empty deldate is reported as
        // null.
        acctest::WriteStatusFile(inst_, "status_acclogging_20240601_20240630.db",
                                 {"status=-1000006", "pid=0", "msg=", "deldate=",
                                  "adddate=20240602001000"});
        // The batch's own status: -114 is read back as kRcLocked, and the second message is
        // Shift_JIS that must come out as UTF-8.
        acctest::WriteStatusFile(
            inst_, "bat",
            {"status=-114", "pid=0",
             "msg=" + acctest::EncodeMsg({"[CXBatAccLogging][50]ret[-114]", kNihonSjis})});
        // Three spool files in two hour directories: two in 2024060109 and one in 2024060211.
        acctest::WriteSpoolFile(inst_, "2024060109", "10_1_1", {{"20240601090000", "u", "o"}});
        acctest::WriteSpoolFile(inst_, "2024060109", "10_1_2",
                                {{"20240601090001", "u", "o"}, {"20240601090002", "u", "o"}});
        acctest::WriteSpoolFile(inst_, "2024060211", "11_1_1", {{"20240602110000", "u", "o"}});
        // An entry of the spool root that is no hour directory; it is not counted among the spool
        // files.
        acctest::WriteFile(inst_.spoolRoot + "/notes/readme", "not spool");
        // A quarantined file, counted apart from the spool.
        acctest::WriteFile(inst_.spoolRoot + "/quarantine/2024053100/9_9_9", "object 1\r\nbroken");
    }
};

TEST_F(StatusTest, JsonReportsEveryPartOfTheInstallation) {
    // Another process holds the second spool file exclusively, so the report lists it as held.
    acctest::Holder held(inst_.spoolRoot + "/2024060109/10_1_2", kComExclusive, kComOpenExisting);
    ASSERT_TRUE(held.held()) << held.reply();

    const CommandRun run = RunAcclog({"status", "--json"}, base().c_str());
    ASSERT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    const acctest::Json doc = ParsedJson(run.out);
    // The JSON keeps its key order, and base comes first.
    EXPECT_EQ(doc.order.front(), "base");
    EXPECT_EQ(doc["base"].text, base());
    EXPECT_FALSE(doc["running"].b);
    EXPECT_FALSE(doc["stop_requested"].b);

    const acctest::Json& bat = doc["batch_status"];
    EXPECT_TRUE(bat["found"].b);
    EXPECT_EQ(bat["status"].integer(), kRcLocked);
    ASSERT_EQ(bat["messages"].items.size(), 2u);
    EXPECT_EQ(bat["messages"][0].text, "[CXBatAccLogging][50]ret[-114]");
    EXPECT_EQ(bat["messages"][1].text, kNihonUtf8);
    // Only the lengths of written and last_cycle are checked, because their values depend on when
    // SetUp ran.
    EXPECT_EQ(bat["written"].text.size(), 14u);
    EXPECT_TRUE(bat["error"].isNull());
    EXPECT_EQ(doc["last_cycle"].text.size(), 14u);
    // The later of the two records' adddates: June's 20240602001000, not May's 20240601001000.
    EXPECT_EQ(doc["last_merge"].text, "20240602001000");

    EXPECT_TRUE(doc["office"]["error"].isNull());
    EXPECT_EQ(doc["office"]["logging_dir"].text, inst_.logDir);
    // The settings of an installation laid out with no further arguments: monthly rotation and 24
    // months kept.
    EXPECT_EQ(doc["office"]["rotation"].text, "m");
    EXPECT_EQ(doc["office"]["keep_months"].integer(), 24);

    // Sorted by name; the template is no period database.
    const acctest::Json& dbs = doc["databases"];
    // Four entries, including the template and the file that is no database; acclogging.db sorts
    // first because '.' (0x2E) is below '_' (0x5F).
    ASSERT_EQ(dbs.items.size(), 4u);
    EXPECT_EQ(dbs[0]["name"].text, "acclogging.db");
    EXPECT_EQ(dbs[1]["name"].text, "acclogging_20240101.db");
    EXPECT_EQ(dbs[2]["name"].text, "acclogging_20240501_20240531.db");
    EXPECT_EQ(dbs[3]["name"].text, "acclogging_20240601_20240630.db");

    const acctest::Json& may = dbs[2];
    EXPECT_EQ(may["period_start"].text, "20240501");
    EXPECT_EQ(may["period_end"].text, "20240531");
    // size is the file's size on disk in bytes.
    EXPECT_EQ(may["size"].integer(),
              static_cast<int64_t>(std::filesystem::file_size(inst_.logDir + "/" +
                                                               may["name"].text)));
    EXPECT_EQ(may["rows"].integer(), 3);
    // The smallest and the largest of the three access times, although the first row inserted
    // carries neither.
    EXPECT_EQ(may["first_access"].text, "20240501000001");
    EXPECT_EQ(may["last_access"].text, "20240531235959");
    EXPECT_TRUE(may["error"].isNull());
    const acctest::Json& rec = may["status_record"];
    EXPECT_TRUE(rec["found"].b);
    EXPECT_FALSE(rec["in_use"].b);
    EXPECT_EQ(rec["status"].integer(), 0);
    EXPECT_EQ(rec["adddate"].text, "20240601001000");
    EXPECT_EQ(rec["deldate"].text, "20240520");
    ASSERT_EQ(rec["messages"].items.size(), 1u);
    EXPECT_EQ(rec["messages"][0].text, "merged");

    const acctest::Json& june = dbs[3];
    // An empty database gives 0 rows, and both access times are null rather than empty text.
    EXPECT_EQ(june["rows"].integer(), 0);
    EXPECT_TRUE(june["first_access"].isNull());
    EXPECT_TRUE(june["last_access"].isNull());
    EXPECT_EQ(june["status_record"]["status"].integer(), kRcDbStatement);
    EXPECT_TRUE(june["status_record"]["deldate"].isNull());

    // Databases that cannot be read: the reason, no counts; no record.
    for (size_t i : {0, 1}) {
        SCOPED_TRACE(dbs[i]["name"].text);
        EXPECT_TRUE(dbs[i]["rows"].isNull());
        EXPECT_EQ(dbs[i]["error"]["code"].integer(), kRcDbStatement);
        EXPECT_FALSE(dbs[i]["status_record"]["found"].b);
        EXPECT_TRUE(dbs[i]["status_record"]["error"].isNull());
        EXPECT_TRUE(dbs[i]["period_end"].isNull());
    }
    // The template's detail carries SQLite's message.
    EXPECT_NE(dbs[0]["error"]["detail"].text.find("no such table"), std::string::npos)
        << dbs[0]["error"]["detail"].text;
    // A name with one date gives period_start but no period_end; the template's name gives
    // neither.
    EXPECT_EQ(dbs[1]["period_start"].text, "20240101");
    EXPECT_TRUE(dbs[0]["period_start"].isNull());

    const acctest::Json& spool = doc["spool"];
    EXPECT_TRUE(spool["error"].isNull());
    // The readme under notes and the quarantined file are not spool files, which leaves 3.
    EXPECT_EQ(spool["files"].integer(), 3);
    EXPECT_EQ(spool["hours"].integer(), 2);
    EXPECT_GT(spool["bytes"].integer(), 100);
    EXPECT_EQ(spool["oldest_hour"].text, "2024060109");
    EXPECT_EQ(spool["newest_hour"].text, "2024060211");
    // Held files are named hour/name, relative to the spool root.
    ASSERT_EQ(spool["held"].items.size(), 1u);
    EXPECT_EQ(spool["held"][0].text, "2024060109/10_1_2");

    const acctest::Json& q = doc["quarantine"];
    // The quarantine directory lies under the spool root, and its files are named hour/name.
    EXPECT_EQ(q["dir"].text, inst_.spoolRoot + "/quarantine");
    EXPECT_EQ(q["files"].integer(), 1);
    EXPECT_EQ(q["names"][0].text, "2024053100/9_9_9");
}

TEST_F(StatusTest, TextReportIsAlignedUtf8) {
    // The base is given by -b on the command line, with no environment value.
    const CommandRun run = RunAcclog({"-b", base(), "status"});
    ASSERT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = acctest::Lines(run.out);
    auto has = [&](const std::string& line) {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    };
    auto starts = [&](const std::string& start) {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0) return l;
        return std::string();
    };
    EXPECT_TRUE(has("Base directory:    " + base()));
    EXPECT_TRUE(has("Batch:             not running"));
    // The fixed part is 33 bytes, which leaves 19 for the written time in the form of the Last
    // merge line, 2024-06-02 00:10:00.
    EXPECT_EQ(starts("Batch status:      -114, written ").size(), 52u) << run.out;
    // Each message stands on a line of its own, indented under the value column.
    EXPECT_TRUE(has("                     [CXBatAccLogging][50]ret[-114]"));
    // The batch status's Shift_JIS message is printed as UTF-8.
    EXPECT_TRUE(has(std::string("                     ") + kNihonUtf8));
    EXPECT_TRUE(has("Last merge:        2024-06-02 00:10:00"));
    EXPECT_TRUE(has("Logging directory: " + inst_.logDir));
    EXPECT_TRUE(has("Rotation:          m: a database per month"));
    EXPECT_TRUE(has("Kept:              24 months"));
    EXPECT_NE(starts("Spool:             3 files ("), "");
    EXPECT_NE(starts("Spool:             3 files (").find(
                  "in 2 hour directories, oldest 2024060109, newest 2024060211"),
              std::string::npos);
    // Unlike the JSON test, this test holds no spool file.
    EXPECT_TRUE(has("Held now:          none"));
    EXPECT_TRUE(has("Quarantined:       1 file in " + inst_.spoolRoot + "/quarantine"));
    EXPECT_TRUE(has("                     2024053100/9_9_9"));
    // The count includes the template and the file that is no database.
    EXPECT_TRUE(has("Period databases:  4"));
    // The table: a header and one row per database, columns aligned.
    const std::string header = starts("NAME ");
    ASSERT_NE(header, "");
    const std::string may = starts("acclogging_20240501_20240531.db ");
    ASSERT_NE(may, "");
    for (const char* column : {"FIRST ACCESS", "LAST ACCESS", "STATUS", "ADDDATE", "DELDATE"}) {
        SCOPED_TRACE(column);
        const size_t at = header.find(column);
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(may[at], ' ');
    }
    // The row count, then first and last access in date and time form, then status 0, each
    // separated by two blanks.
    EXPECT_NE(may.find(" 3  2024-05-01 00:00:01  2024-05-31 23:59:59  0  "), std::string::npos)
        << may;
    // Each unreadable database gets a line of its own with the code -1000006 and the reason.
    EXPECT_NE(starts("acclogging.db: the database cannot be read (-1000006): "), "") << run.out;
    EXPECT_NE(starts("acclogging_20240101.db: the database cannot be read (-1000006): "), "");
}

// Another process holds the instance lock and a database's status record:
// the batch runs and works on that database.
// The hours are the batch's hours: a directory dated after tomorrow, a
// link named like an hour and a file named like one are no hour
// directories; they are counted and named apart, and a fifo among the
// spool files is counted but never opened.
TEST_F(StatusTest, EntriesThatAreNoHourDirectoriesAreCountedApart) {
    acctest::TempDir outside;
    // Five days from today at hour 09: later than tomorrow.
    const std::string future = acctest::DayFromToday(5) + "09";
    acctest::WriteSpoolFile(inst_, future, "12_1_1", {{future + "0000", "u", "o"}});
    // A link named like an hour, pointing to a directory outside the spool.
    std::filesystem::create_directory_symlink(outside.path(), inst_.spoolRoot + "/2024060110");
    // A plain file named like an hour.
    acctest::WriteFile(inst_.spoolRoot + "/2024060112", "a file");
    // A fifo inside a real hour directory; opening a fifo for reading blocks until a writer
    // appears.
    ASSERT_EQ(::mkfifo((inst_.spoolRoot + "/2024060109/pipe").c_str(), 0666), 0);

    const CommandRun json = RunAcclog({"status", "--json"}, base().c_str());
    ASSERT_EQ(json.status, kAcclogExitOk) << json.err;
    const acctest::Json doc = ParsedJson(json.out);
    const acctest::Json& spool = doc["spool"];
    // The hour count is unchanged: none of the new entries is an hour directory.
    EXPECT_EQ(spool["hours"].integer(), 2);
    EXPECT_EQ(spool["newest_hour"].text, "2024060211");
    // The 3 spool files plus the fifo.
    EXPECT_EQ(spool["files"].integer(), 4);
    // The future directory, the link, the file and notes make 4.
    EXPECT_EQ(spool["not_hour_directories"].integer(), 4);
    const std::vector<std::string> odd = {future + " (a date after tomorrow)",
                                          "2024060110 (a symbolic link)",
                                          "2024060112 (not a directory)", "notes (not a date)"};
    std::vector<std::string> names;
    for (const acctest::Json& n : spool["not_hour_directory_names"].items) names.push_back(n.text);
    // The order of the names is not checked, because both lists are sorted before the comparison.
    std::sort(names.begin(), names.end());
    std::vector<std::string> sorted = odd;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);

    const CommandRun text = RunAcclog({"-b", base(), "status"});
    ASSERT_EQ(text.status, kAcclogExitOk) << text.err;
    // In the text report the count follows the spool line on an indented line of its own.
    EXPECT_NE(text.out.find("in 2 hour directories, oldest 2024060109, newest 2024060211\n"
                            "                     not hour directories: 4\n"),
              std::string::npos)
        << text.out;
    // Each name stands on a line of its own, indented deeper than the count.
    for (const std::string& n : odd)
        EXPECT_NE(text.out.find("\n                       " + n + "\n"), std::string::npos) << n;
}

TEST_F(StatusTest, ShowsARunningBatchAndTheRecordsItHolds) {
    // A second process holds the instance lock batchk, as a running batch does.
    acctest::HoldingHelper batch("batctl", {"hold", base(), "batchk"});
    ASSERT_TRUE(batch.held()) << batch.reply();
    // Another process holds the May database's status record.
    acctest::HoldingHelper record(
        "batctl", {"hold", base(), "status_acclogging_20240501_20240531.db"});
    ASSERT_TRUE(record.held()) << record.reply();
    // The base is set in this process before the stop request is written, as StopTest does before
    // its requests.
    ASSERT_EQ(comPathSetBase(base().c_str()), 0);
    acctest::WriteStopRequest();

    CommandRun run = RunAcclog({"status", "--json"}, base().c_str());
    ASSERT_EQ(run.status, kAcclogExitOk) << run.err;
    const acctest::Json doc = ParsedJson(run.out);
    EXPECT_TRUE(doc["running"].b);
    EXPECT_TRUE(doc["stop_requested"].b);
    // databases[2] is May, whose record the helper holds; June at [3] is free.
    EXPECT_TRUE(doc["databases"][2]["status_record"]["in_use"].b);
    EXPECT_TRUE(doc["databases"][2]["status_record"]["found"].b);  // readers are let in
    EXPECT_FALSE(doc["databases"][3]["status_record"]["in_use"].b);

    run = RunAcclog({"status"}, base().c_str());
    EXPECT_NE(run.out.find("Batch:             running (the instance lock is held)\n"
                           "                   a stop is requested"),
              std::string::npos)
        << run.out;
    // The text table marks the held record's status with "(in use)".
    EXPECT_NE(run.out.find("  0 (in use)  "), std::string::npos) << run.out;
}

// What status reads is left exactly as it was: no file made, changed or
// touched, no journal, no lock left on a database.
TEST_F(StatusTest, ChangesNothing) {
    // Each path under the base maps to "<dir>" for a directory, or else to its modification time
    // and content, so a new, removed, rewritten or touched file changes the map.
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(base())) {
            const std::string p = e.path().string();
            files[p] = e.is_directory() ? "<dir>"
                                        : std::to_string(std::filesystem::last_write_time(p)
                                                             .time_since_epoch()
                                                             .count()) +
                                              ":" + acctest::ReadFile(p);
        }
        return files;
    };
    const auto before = snapshot();
    EXPECT_EQ(RunAcclog({"status"}, base().c_str()).status, kAcclogExitOk);
    EXPECT_EQ(RunAcclog({"status", "--json"}, base().c_str()).status, kAcclogExitOk);
    EXPECT_EQ(snapshot(), before);
    // The command ran in this process, and no S3Lite connection is left open after it.
    EXPECT_EQ(S3LiteConnection(), nullptr);
    // No lock is left on the May database.
    EXPECT_TRUE(acctest::Unlocked(inst_.logDir + "/acclogging_20240501_20240531.db"));
}

TEST_F(StatusTest, ProgressOnlyWhereItMayBeDrawn) {
    // A clock that moves a second per look, so that every database is slow.
    class SlowClock : public ComEnvWrapper {
      public:
        SlowClock() : ComEnvWrapper(comEnvDefault()) {}
        uint32_t TickCount() override { return tick_ += 1000; }

      private:
        uint32_t tick_ = 0;
    } clock;
    // The slow clock replaces the platform environment until use goes out of scope.
    acctest::ScopedEnv use(&clock);

    // With false as the third argument nothing may appear on the error stream; with true, progress
    // lines do.
    CommandRun run = RunAcclog({"status"}, base().c_str(), false);
    EXPECT_EQ(run.err, "");
    run = RunAcclog({"status"}, base().c_str(), true);
    EXPECT_EQ(run.status, kAcclogExitOk);
    // Progress counts the four databases, each line starting with a carriage return.
    EXPECT_NE(run.err.find("\rreading period databases 1/4"), std::string::npos) << run.err;
    // The line is wiped before the report: blanks over it, back to its start.
    ASSERT_EQ(run.err.back(), '\r');
    // wipe is the carriage return before the last one, and only blanks may lie between the two.
    const size_t wipe = run.err.rfind('\r', run.err.size() - 2);
    EXPECT_EQ(run.err.find_first_not_of(' ', wipe + 1), run.err.size() - 1) << run.err;
    // Carriage returns go to the error stream only; the report itself has none.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// A damaged record shows what is wrong with it, and the records the batch
// moved aside are listed.
TEST_F(AcclogTest, StatusShowsADamagedRecordAndTheRecordsMovedAside) {
    acctest::MakePeriodDb(inst_, "acclogging_20240501_20240531.db", {});
    // status=abc does not parse, so the record is damaged with detail code -13006.
    acctest::WriteFile(inst_.statusDir + "/status_acclogging_20240501_20240531.db",
                       "object 1\r\nstatus=abc\r\nend\r\n");
    // A batch status without object 1.
    acctest::WriteFile(inst_.statusDir + "/bat", "object 2\r\nend\r\n");
    // A record the batch moved aside: its name keeps a time suffix.
    acctest::WriteFile(
        inst_.statusDir + "/damaged/status_acclogging_20240401_20240430.db.20240601120000",
        "object 2\r\nend\r\n");
    const CommandRun run = RunAcclog({"status", "--json"}, base().c_str());
    ASSERT_EQ(run.status, kAcclogExitOk) << run.err;
    const acctest::Json doc = ParsedJson(run.out);
    EXPECT_FALSE(doc["batch_status"]["found"].b);
    EXPECT_EQ(doc["batch_status"]["error"]["code"].integer(), kRcDamaged);
    EXPECT_EQ(doc["batch_status"]["error"]["detail"].text, "it holds no object 1");
    // The May database is the only one here, so it is databases[0].
    const acctest::Json& rec = doc["databases"][0]["status_record"];
    EXPECT_EQ(rec["error"]["code"].integer(), kRcDamaged);
    EXPECT_EQ(rec["error"]["text"].text, "damaged");
    EXPECT_EQ(rec["error"]["detail"].text, "its field status does not parse (-13006)");
    const acctest::Json& aside = doc["damaged_records"];
    EXPECT_EQ(aside["dir"].text, inst_.statusDir + "/damaged");
    EXPECT_EQ(aside["records"].integer(), 1);
    EXPECT_EQ(aside["names"][0].text, "status_acclogging_20240401_20240430.db.20240601120000");

    const std::string text = RunAcclog({"status"}, base().c_str()).out;
    // The same faults appear in the text report, where kRcDamaged shows as -59.
    for (const std::string& line :
         {std::string("Batch status:      damaged: it holds no object 1 (the batch moves it aside "
                      "when it next writes it)\n"),
          "Damaged records:   1 record moved aside to " + inst_.statusDir + "/damaged\n",
          std::string(
              "                     status_acclogging_20240401_20240430.db.20240601120000\n"),
          std::string("acclogging_20240501_20240531.db: status record damaged (-59): its field "
                      "status does not parse (-13006); the batch moves it aside\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // Only looked at.
    EXPECT_EQ(acctest::ReadFile(inst_.statusDir + "/bat"), "object 2\r\nend\r\n");
}

TEST_F(AcclogTest, StatusOfAFreshInstallation) {
    // An installation where no batch has run: no batch status, no cycle, no merge, no databases,
    // and an empty spool and quarantine.
    const CommandRun run = RunAcclog({"status", "--json"}, base().c_str());
    ASSERT_EQ(run.status, kAcclogExitOk) << run.err;
    const acctest::Json doc = ParsedJson(run.out);
    EXPECT_FALSE(doc["batch_status"]["found"].b);
    EXPECT_TRUE(doc["batch_status"]["error"].isNull());
    EXPECT_TRUE(doc["last_cycle"].isNull());
    EXPECT_TRUE(doc["last_merge"].isNull());
    EXPECT_TRUE(doc["databases"].items.empty());
    EXPECT_EQ(doc["spool"]["files"].integer(), 0);
    EXPECT_TRUE(doc["spool"]["oldest_hour"].isNull());
    EXPECT_EQ(doc["quarantine"]["files"].integer(), 0);
    const std::string text = RunAcclog({"status"}, base().c_str()).out;
    for (const char* line :
         {"Batch status:      none (no batch has run here)\n", "Last cycle:        unknown\n",
          "Spool:             empty\n", "Quarantined:       none\n", "Damaged records:   none\n",
          "Period databases:  none\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// ---------------------------------------------------------------------------
// stop

class StopTest : public AcclogTest {
  protected:
    void SetUp() override {
        AcclogTest::SetUp();
        // Every stop test first sets the platform base to its own installation; the setup fails if
        // that call does not return 0.
        ASSERT_EQ(comPathSetBase(base().c_str()), 0);
    }
    bool StopRequestWritten() {
        CXBatStatus stop(CXBatStatus::kStopName);
        // load returns 0 when the stop record can be read.
        return stop.load(1) == 0;
    }
};

TEST_F(StopTest, WithoutABatchNothingIsWritten) {
    // Both a plain stop and one with a wait: without a process holding the lock, neither writes
    // batstop nor waits.
    for (auto args : {std::vector<std::string>{"stop"}, {"stop", "--wait", "30"}}) {
        const CommandRun run = RunAcclog(args, base().c_str());
        EXPECT_EQ(run.status, kAcclogExitOk);
        EXPECT_EQ(run.out, "No batch is running on " + base() + ".\n");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(acctest::FileExists(inst_.statusDir + "/batstop"));
    }
}

TEST_F(StopTest, WritesTheRequestAsOtherProgramsDo) {
    // The helper holds the instance lock, so the command sees a running batch.
    acctest::HoldingHelper batch("batctl", {"hold", base(), "batchk"});
    ASSERT_TRUE(batch.held()) << batch.reply();
    const CommandRun run = RunAcclog({"stop"}, base().c_str());
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    EXPECT_EQ(run.out, "Stop requested; the batch ends when its current sleep ends.\n");
    EXPECT_TRUE(StopRequestWritten());
    // The batch's own test of the request, in another process.
    EXPECT_EQ(acctest::RunHelper("batctl", {"stop", base()}), "stop");
}

// A batch that does not stop: the wait looks once a second (the platform's
// sleep, faked) and gives up with 1 after the seconds asked for.
TEST_F(StopTest, AWaitForABatchThatDoesNotStopTimesOut) {
    acctest::HoldingHelper batch("batctl", {"hold", base(), "batchk"});
    ASSERT_TRUE(batch.held()) << batch.reply();
    // With the fake sleep, FaultEnv records each sleep's seconds instead of sleeping.
    acctest::FaultEnv env;
    env.SetFakeSleep(true);
    acctest::ScopedEnv use(&env);
    // A wait of 0 sleeps not at all and a wait of 5 sleeps five times for one second; both end
    // with kAcclogExitNo.
    for (int wait : {0, 5}) {
        SCOPED_TRACE(wait);
        // The same env serves both waits, so sleeps are counted from this point.
        const size_t sleepsBefore = env.Sleeps().size();
        const CommandRun run = RunAcclog({"stop", "--wait", std::to_string(wait)}, base().c_str());
        EXPECT_EQ(run.status, kAcclogExitNo);
        EXPECT_EQ(run.out, "Stop requested; waiting up to " + std::to_string(wait) +
                               " seconds for the batch to end.\n");
        EXPECT_EQ(run.err, "acclog stop: the batch still runs after " + std::to_string(wait) +
                               " seconds; it ends when its current sleep ends\n");
        EXPECT_EQ(env.Sleeps().size() - sleepsBefore, static_cast<size_t>(wait));
        for (size_t i = sleepsBefore; i < env.Sleeps().size(); ++i) EXPECT_EQ(env.Sleeps()[i], 1);
        EXPECT_TRUE(StopRequestWritten());
    }
}

// The batch lets go of its lock during the third second of the wait.
TEST_F(StopTest, AWaitEndsAsSoonAsTheLockIsLetGo) {
    // Held in a unique_ptr so that the fake sleep can end the helper during the wait.
    auto batch = std::make_unique<acctest::HoldingHelper>(
        "batctl", std::vector<std::string>{"hold", base(), "batchk"});
    ASSERT_TRUE(batch->held()) << batch->reply();
    // A batch status of 0, which the stopped message reports.
    acctest::WriteStatusFile(inst_, "bat", {"status=0", "pid=0", "msg="});

    class EndingSleep : public acctest::FaultEnv {
      public:
        std::function<void()> atThird;
        // Sleeps as FaultEnv does, then lets the helper go once the third sleep is recorded.
        bool SleepSeconds(int seconds) override {
            const bool r = FaultEnv::SleepSeconds(seconds);
            if (Sleeps().size() == 3) atThird();
            return r;
        }
    } env;
    env.SetFakeSleep(true);
    env.atThird = [&] { batch.reset(); };  // released and ended
    acctest::ScopedEnv use(&env);
    const CommandRun run = RunAcclog({"stop", "--wait=60"}, base().c_str());
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    // Only three sleeps: the look after the third finds the lock free, long before 60 seconds.
    EXPECT_EQ(env.Sleeps(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(run.out,
              "Stop requested; waiting up to 60 seconds for the batch to end.\n"
              "The batch has stopped (status 0).\n");
    EXPECT_EQ(run.err, "");
}

// A stop of this process (Ctrl-C through the platform's stop) ends the wait.
TEST_F(StopTest, AnInterruptedWaitEndsWithNo) {
    acctest::HoldingHelper batch("batctl", {"hold", base(), "batchk"});
    ASSERT_TRUE(batch.held()) << batch.reply();
    // Set before the run, so the wait ends at once with kAcclogExitNo and one error line.
    comSleepInterrupt();
    const CommandRun run = RunAcclog({"stop", "--wait", "600"}, base().c_str());
    EXPECT_EQ(run.status, kAcclogExitNo);
    EXPECT_EQ(acctest::Lines(run.err).size(), 1u);
}

TEST_F(StopTest, ARequestThatCannotBeWrittenFails) {
    acctest::HoldingHelper batch("batctl", {"hold", base(), "batchk"});
    ASSERT_TRUE(batch.held()) << batch.reply();
    acctest::FaultEnv env;
    env.SetFakeSleep(true);
    // Every open of batstop fails as a sharing fault with EAGAIN, which the message reports as
    // held by another process, -114.
    env.FailAlways(acctest::FaultOp::kOpen, kComSharing, EAGAIN, "batstop");
    acctest::ScopedEnv use(&env);
    const CommandRun run = RunAcclog({"stop", "--wait", "5"}, base().c_str());
    EXPECT_EQ(run.status, kAcclogExitFailed);
    ExpectOneErrorLine(run, "acclog stop: the stop request cannot be written: held by another "
                            "process (-114)");
    // The faults are cleared first, so that the check's own open of the record is not refused.
    env.Clear();
    // No stop request was written.
    EXPECT_FALSE(StopRequestWritten());
}

}  // namespace
