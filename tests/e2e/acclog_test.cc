// The acclog program as a process against a real installation, beside a real
// acclog-batch: status of a running batch, stop with a wait that ends the
// batch and one that times out, the base from the environment, and bad
// command lines (one line on standard error, the exit status, no crash).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/result.h"
#include "support/acclogrun.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/csv.h"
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

// A second batch refused while one runs leaves -114 in "bat" for the programs
// that read it; status still shows the running batch as running, with its
// process, and the refused start apart.
TEST_F(AcclogE2eTest, StatusShowsARefusedSecondStartApartFromTheRunningBatch) {
    acctest::BatchProcess batch({base(), "10"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    const acctest::ProgramRun second =
        acctest::RunProgram(acctest::HelperPath("faultbatch"), {"--fake-sleep", base()});
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.status, 142);  // -114 modulo 256
    EXPECT_EQ(acctest::ReadBat().status, std::to_string(kRcLocked));
    const std::string refusal = "another batch, process " + std::to_string(batch.pid()) +
                                ", runs on this base directory";

    const acctest::ProgramRun text = Acclog({"-b", base(), "status"});
    EXPECT_EQ(text.status, kAcclogExitOk) << text.err;
    const std::vector<std::string> lines = acctest::Lines(text.out);
    auto starts = [&](const std::string& start) {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0) return l;
        return std::string();
    };
    EXPECT_NE(starts("Batch:             running (the instance lock is held)"), "") << text.out;
    EXPECT_NE(starts("Batch process:     " + std::to_string(batch.pid()) + ", started "), "")
        << text.out;
    EXPECT_NE(starts("Batch status:      0, written "), "") << text.out;
    EXPECT_NE(starts("Refused start:     a second batch was refused at "), "") << text.out;
    EXPECT_NE(starts("                     " + refusal), "") << text.out;
    EXPECT_EQ(starts("Batch status:      -114"), "") << text.out;

    const acctest::ProgramRun json = Acclog({"-b", base(), "status", "--json"});
    EXPECT_EQ(json.status, kAcclogExitOk) << json.err;
    const acctest::Json doc = ParsedJson(json.out);
    EXPECT_TRUE(doc["running"].b);
    EXPECT_EQ(doc["pid"].integer(), batch.pid());
    EXPECT_EQ(doc["batch_status"]["status"].integer(), 0);
    const acctest::Json& refused = doc["refused_start"];
    EXPECT_EQ(refused["status"].integer(), kRcLocked);
    EXPECT_TRUE(refused["pid"].isNull());  // "bat" keeps no process number
    EXPECT_EQ(refused["time"].text.size(), 14u);
    ASSERT_EQ(refused["messages"].items.size(), 1u);
    EXPECT_EQ(refused["messages"][0].text, refusal);
    EXPECT_GE(doc["last_cycle"].text, doc["started"].text);

    batch.Signal(SIGTERM);
    EXPECT_EQ(batch.ExitStatus(), 0);
    const acctest::Json after = ParsedJson(Acclog({"-b", base(), "status", "--json"}).out);
    EXPECT_TRUE(after["refused_start"].isNull());
    EXPECT_EQ(after["batch_status"]["status"].integer(), 0);
}

// Chowns everything below dir (dir included) to uid, links not followed.
void ChownTree(const std::string& dir, uid_t uid) {
    ASSERT_EQ(::lchown(dir.c_str(), uid, uid), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

// Run by another user than the installation's owner (root for a service that
// runs as another user), stop and expire would leave files the batch cannot
// use: they refuse, naming the owner, unless --force is given; status names
// a stop request of the wrong user.
TEST_F(AcclogE2eTest, WritingCommandsOfAnotherUserThanTheOwnerAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the installation to another user";
    constexpr uid_t kNobody = 65534;
    ChownTree(base(), kNobody);
    const std::string stop = inst_.statusDir + "/batstop";
    {
        acctest::BatchProcess batch({base(), "10"});
        ASSERT_TRUE(acctest::WaitBatchRunning());
        const acctest::ProgramRun refused = Acclog({"-b", base(), "stop"});
        EXPECT_EQ(refused.status, kAcclogExitRefused);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("acclog stop: " + base() + "/data belongs to "),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("(uid 65534), not to root (uid 0)"), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
        EXPECT_FALSE(acctest::FileExists(stop));

        const acctest::ProgramRun forced = Acclog({"-b", base(), "stop", "--force"});
        EXPECT_EQ(forced.status, kAcclogExitOk) << forced.err;
        EXPECT_TRUE(acctest::FileExists(stop));
        const acctest::ProgramRun text = Acclog({"-b", base(), "status"});
        EXPECT_NE(text.out.find("a stop request is left by root, not by the installation's "
                                "owner: the batch cannot remove it; remove " + stop),
                  std::string::npos)
            << text.out;
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(), 0);
    }
    const acctest::ProgramRun expire = Acclog({"-b", base(), "expire"});
    EXPECT_EQ(expire.status, kAcclogExitRefused);
    EXPECT_NE(expire.err.find("acclog expire: " + base() + "/data belongs to "), std::string::npos)
        << expire.err;
    const acctest::ProgramRun dry = Acclog({"-b", base(), "expire", "--dry-run"});
    EXPECT_EQ(dry.status, kAcclogExitOk) << dry.err;  // writes nothing: not refused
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

namespace {

// A kind given as a number is one of the six kinds or refused, as a name
// that is none: a number that is no kind would select every row.
TEST_F(AcclogE2eTest, QueryRefusesAnOutlineThatIsNoKind) {
    for (const char* kind : {"bogus", "0", "-1", "7", "login,7", "", "01"}) {
        SCOPED_TRACE(kind);
        const acctest::ProgramRun run = Acclog({"-b", base(), "query", "--outline", kind});
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, kAcclogExitUsage);
        EXPECT_EQ(run.out, "");
        const std::string item = std::string(kind).substr(std::string(kind).find(',') + 1);
        EXPECT_EQ(run.err, "acclog query: --outline: '" + item +
                               "' is no kind (login, logout, update, export, download, mailin, "
                               "mailout, or 1 to 6) (try 'acclog query --help')\n");
    }
    for (const char* kind : {"1", "6", "login", "logout", "mailout"}) {
        SCOPED_TRACE(kind);
        const acctest::ProgramRun run = Acclog({"-b", base(), "query", "--outline", kind});
        EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    }
}

// Every integer of an integer column is a JSON number, the widest ones too;
// what the column holds as text stays a string.
TEST_F(AcclogE2eTest, QueryJsonLinesWritesEveryIntegerAsANumber) {
    const struct {
        const char* stored;  // the SQL literal
        bool number;
        const char* written;
    } cases[] = {
        {"0", true, "0"},
        {"-7", true, "-7"},
        {"999999999999999999", true, "999999999999999999"},
        {"1000000000000000000", true, "1000000000000000000"},
        {"-1000000000000000000", true, "-1000000000000000000"},
        {"9223372036854775807", true, "9223372036854775807"},
        {"-9223372036854775808", true, "-9223372036854775808"},
        {"'0042'", true, "42"},
        {"'12x'", false, "\"12x\""},
    };
    std::string sql = "BEGIN;";
    int n = 0;
    for (const auto& c : cases)
        sql += "INSERT INTO TT_ACCESSLOG (access_time,serial_no,sid_user) VALUES ('2024060100000" +
               std::to_string(n++) + "',1," + c.stored + ");";
    const std::string db = inst_.logDir + "/acclogging_20240601_20240630.db";
    acctest::MakePeriodDbColumns(inst_, "acclogging_20240601_20240630.db", {});
    ASSERT_EQ(acctest::RawExec(db, sql + "COMMIT;"), 0);

    const acctest::ProgramRun run =
        Acclog({"-b", base(), "query", "--since", "2024-06-01", "--format", "jsonl"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kAcclogExitOk) << run.err;
    const std::vector<std::string> lines = acctest::Lines(run.out);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const acctest::Json row = ParsedJson(lines[i]);
        EXPECT_EQ(row["sid_user"].kind,
                  cases[i].number ? acctest::Json::kNumber : acctest::Json::kString);
        EXPECT_NE(lines[i].find(std::string("\"sid_user\":") + cases[i].written + ","),
                  std::string::npos);
        EXPECT_EQ(row["serial_no"].text, "1");
    }
}

}  // namespace

namespace {

// Status records that load but are not as the batch writes them: cut short
// behind their last field with garbage, or a msg that is no hex text.
TEST_F(AcclogE2eTest, CheckFindsStatusRecordsCutShortOrWithAMsgThatIsNoHex) {
    const std::string sound = acctest::EncodeMsg({"a.cc(1) [x]"});
    const struct {
        const char* name;
        std::string bytes;
        const char* problem;  // null: none
    } cases[] = {
        {"status_acclogging_20240101_20240131.db",
         "object 1\r\nstatus=0\r\npid=0\r\nmsg=" + sound + "\r\nend\r\n", nullptr},
        {"status_acclogging_20240201_20240229.db",
         "object 1\r\nstatus=0\r\npid=0\r\nmsg=" + sound + "\r\nend\r\n\x01\x02\xff\xfe", 
         "has bytes after its last field that end no object: cut short or damaged"},
        {"status_acclogging_20240301_20240331.db",
         "object 1\r\nstatus=-110\r\npid=0\r\nmsg=\r\n\x13garbage\x7f\r\n",
         "has bytes after its last field that end no object: cut short or damaged"},
        {"status_acclogging_20240401_20240430.db",
         "object 1\r\nstatus=0\r\npid=0\r\nmsg=not hex at all\r\nend\r\n",
         "its msg is not hexadecimal: not as the batch writes it"},
        {"status_acclogging_20240501_20240531.db",
         "object 1\r\nstatus=0\r\npid=0\r\nmsg=6\r\nend\r\n",
         "its msg is not hexadecimal: not as the batch writes it"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        acctest::WriteFile(inst_.statusDir + "/" + c.name, c.bytes);
        if (c.problem) expected.push_back(std::string("status record ") + c.name + ": " + c.problem);
    }
    const acctest::ProgramRun run = Acclog({"-b", base(), "check"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kAcclogExitNo) << run.out << run.err;
    std::vector<std::string> problems;
    for (const std::string& line : acctest::Lines(run.out))
        if (line.rfind("status record ", 0) == 0) problems.push_back(line);
    EXPECT_EQ(problems, expected) << run.out;
}

}  // namespace

namespace {

// A following acclog that a failed assertion leaves running is killed, so
// that the test ends.
struct KillOnFailure {
    acctest::HelperProcess& process;
    ~KillOnFailure() {
        if (process.pid() > 0) process.Signal(SIGKILL);
    }
};

// acclog query --follow beside a real batch: the rows of the period
// database as they stood, then each row the batch merges, once, as it
// stores them, in a database that was there and in one it makes; rows that
// share every key, and rows stored late with an earlier time, included.
// SIGINT ends it with exit status 0.
TEST_F(AcclogE2eTest, QueryFollowPrintsRowsAsTheBatchStoresThem) {
    acctest::HelperProcess follow(acctest::ProgramPath("acclog").c_str(),
                                  {"-b", base(), "query", "--follow", "--format", "csv",
                                   "--since", "2024-05-01"});
    const KillOnFailure guard{follow};
    // The fixture's row, stored before.
    auto nextUser = [&](std::string* user) {
        std::string line;
        if (!follow.ReadLine(&line, acctest::kBatchEndMs)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<acctest::CsvRecord> records;
        std::string error;
        if (!acctest::ParseCsv(line + "\r\n", &records, &error) || records.size() != 1 ||
            records[0].size() != 17) {
            ADD_FAILURE() << error << line;
            return false;
        }
        *user = records[0][16];
        return true;
    };
    std::string user;
    std::string header;
    ASSERT_TRUE(follow.ReadLine(&header, acctest::kBatchEndMs));
    EXPECT_EQ(header.rfind("access_time,proc_id,serial_no,", 0), 0u) << header;
    ASSERT_TRUE(nextUser(&user));
    EXPECT_EQ(user, "\xe7\x94\xb0\xe4\xb8\xad");

    // Rows without a process id or serial number, all at one second, in two
    // files of May and one of June (a database the batch makes).
    acctest::WriteSpoolFile(inst_, "2024050310", "1_1_1500",
                            {{"20240503101500", "a1", "upd"},
                             {"20240503101500", "a2", "upd"},
                             {"20240503101500", "a3", "upd"}});
    acctest::WriteSpoolFile(inst_, "2024050310", "2_1_1500",
                            {{"20240503101500", "b1", "upd"}, {"20240503101500", "b2", "upd"}});
    acctest::WriteSpoolFile(inst_, "2024060109", "3_1_0000", {{"20240601090000", "c1", "upd"}});
    std::multiset<std::string> seen;
    {
        acctest::BatchProcess batch({base(), "0.02"});  // a cycle about every second
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(nextUser(&user)) << i;
            seen.insert(user);
        }
        EXPECT_EQ(seen, (std::multiset<std::string>{"a1", "a2", "a3", "b1", "b2", "c1"}));
        // Stored late: a file of an earlier hour, with the same second as
        // rows printed already.
        acctest::WriteSpoolFile(inst_, "2024050309", "4_1_1500",
                                {{"20240503091500", "d1", "upd"},
                                 {"20240503101500", "d2", "upd"}});
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(nextUser(&user)) << i;
            seen.insert(user);
        }
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(), 0);
    }
    follow.Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(follow.WaitEnd(acctest::kBatchEndMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(follow.Rest(), "");  // nothing twice
    EXPECT_EQ(seen, (std::multiset<std::string>{"a1", "a2", "a3", "b1", "b2", "c1", "d1", "d2"}));
}

// Without --since only the rows stored from then on come; --follow goes
// with no end and no other order.
TEST_F(AcclogE2eTest, QueryFollowStartsAtTheEndAndRefusesAnEnd) {
    acctest::HelperProcess follow(acctest::ProgramPath("acclog").c_str(),
                                  {"-b", base(), "query", "--follow", "--format", "jsonl"});
    const KillOnFailure guard{follow};
    acctest::WriteSpoolFile(inst_, "2024050310", "1_1_1500", {{"20240503101500", "new", "upd"}});
    {
        acctest::BatchProcess batch({base(), "0.02"});
        std::string line;
        ASSERT_TRUE(follow.ReadLine(&line, acctest::kBatchEndMs));
        EXPECT_EQ(ParsedJson(line)["login_username"].text, "new");
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(), 0);
    }
    follow.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(follow.WaitEnd(acctest::kBatchEndMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(follow.Rest(), "");

    for (const char* other : {"--until", "--sort", "--limit"}) {
        SCOPED_TRACE(other);
        const acctest::ProgramRun run = Acclog(
            {"-b", base(), "query", "--follow", other,
             std::string(other) == "--sort" ? "access_time" : std::string(other) == "--limit" ? "5" : "today"});
        EXPECT_EQ(run.status, kAcclogExitUsage);
        EXPECT_EQ(run.err.rfind(std::string("acclog query: --follow cannot go with ") + other, 0), 0u)
            << run.err;
    }
}

// "help" takes --help as every command does.
TEST_F(AcclogE2eTest, HelpTakesTheHelpOption) {
    const struct {
        std::vector<std::string> args;
        const char* first;
    } cases[] = {
        {{"help", "--help"}, "usage: acclog [-b DIR] <command> [options]"},
        {{"help", "-h"}, "usage: acclog [-b DIR] <command> [options]"},
        {{"help", "help"}, "usage: acclog [-b DIR] <command> [options]"},
        {{"help", "query", "--help"}, "usage: acclog [-b DIR] query [options]"},
        {{"help", "-b", "/nowhere", "stop"}, "usage: acclog [-b DIR] stop [--wait SECONDS]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const acctest::ProgramRun run = Acclog(c.args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, kAcclogExitOk);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(std::string(c.first) + "\n", 0), 0u) << run.out;
    }
    const acctest::ProgramRun bad = Acclog({"help", "query", "stop"});
    EXPECT_EQ(bad.status, kAcclogExitUsage);
    EXPECT_EQ(bad.err.rfind("acclog: unexpected argument 'stop'", 0), 0u) << bad.err;
}

}  // namespace
