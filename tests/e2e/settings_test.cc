// Office settings written oddly, met by acclog-batch and acclog as processes
// started in another working directory (a service starts in "/"): a relative
// loggingdir lies below the base directory for both; one whose ".." lead out
// of the installation is refused with a message, and the batch goes on
// without touching anything outside; loggingsave is the number at the start
// of its text, which the operator command shows beside the text as written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/result.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/json.h"
#include "support/runprog.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::FileExists;
using acctest::ParsedJson;

// Changes the working directory for the lifetime of the object; programs
// started meanwhile inherit it.
class ScopedChdir {
  public:
    explicit ScopedChdir(const std::string& dir) {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) old_ = buf;
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~ScopedChdir() {
        if (!old_.empty()) {
            EXPECT_EQ(::chdir(old_.c_str()), 0);
        }
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

  private:
    std::string old_;
};

class OfficeSettingsE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_ = acctest::LayOutInstallation(tmp_.sub("gw"), "d", "600");
        ASSERT_EQ(comPathSetBase(inst_.base.c_str()), 0);
        ::mkdir(tmp_.sub("elsewhere").c_str(), 0777);
    }
    void WriteOffice(const std::string& dir, const std::string& keep) {
        acctest::WriteFile(inst_.base + "/data/office",
                           acctest::ObjectOneFile({"Name=test office", "loggingdir=" + dir,
                                                   "loggingrotate=d", "loggingsave=" + keep}));
    }
    acctest::ProgramRun Acclog(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-b", inst_.base};
        all.insert(all.end(), args.begin(), args.end());
        return acctest::RunProgram(acctest::ProgramPath("acclog"), all,
                                   {{"ACCLOG_BASE", acctest::kUnsetEnv}});
    }
    // Runs a batch started in the other directory until done() holds, then
    // stops it: its exit status.
    int RunBatchUntil(const std::function<bool()>& done) {
        ScopedChdir cd(tmp_.sub("elsewhere"));
        acctest::BatchProcess batch({inst_.base, "10"});
        EXPECT_TRUE(acctest::WaitUntil(done));
        EXPECT_TRUE(acctest::WaitBatchRunning());
        batch.Signal(SIGTERM);
        const int status = batch.ExitStatus();
        EXPECT_EQ(batch.Rest(), "");
        if (status != 0) ADD_FAILURE() << ::testing::PrintToString(acctest::ReadBat().msg);
        return status;
    }

    acctest::TempDir tmp_;
    acctest::Installation inst_;
};

TEST_F(OfficeSettingsE2eTest, ARelativeLoggingDirLiesBelowTheBaseForTheBatchAndTheCommand) {
    WriteOffice("file/logs", "1");
    const std::string day = acctest::DayFromToday(-1);
    const std::string old = "acclogging_" + acctest::DayFromToday(-70) + ".db";
    acctest::WriteSpoolFile(inst_, day + "09", "1_10_0900", {{day + "090000", "alice", "ins"}});
    const std::string logs = inst_.base + "/file/logs";
    const std::string db = "acclogging_" + day + ".db";
    ASSERT_EQ(::mkdir(logs.c_str(), 0777), 0);
    const std::string unit = inst_.spoolRoot + "/" + day + "09";
    EXPECT_EQ(RunBatchUntil([&] { return !FileExists(unit); }), 0);
    EXPECT_EQ(acctest::RawOne(logs + "/" + db, "SELECT login_username FROM TT_ACCESSLOG"), "alice");
    EXPECT_EQ(acctest::EntriesOf(tmp_.sub("elsewhere")), std::set<std::string>{});

    // The command, also started elsewhere, looks in the same place.
    acctest::MakePeriodDb(inst_, old, {{acctest::DayFromToday(-70) + "090000", "old", "ins"}});
    std::filesystem::rename(inst_.logDir + "/" + old, logs + "/" + old);
    ScopedChdir cd(tmp_.sub("elsewhere"));
    const acctest::ProgramRun status = Acclog({"status", "--json"});
    ASSERT_EQ(status.status, kAcclogExitOk) << status.err;
    const acctest::Json doc = ParsedJson(status.out);
    EXPECT_EQ(doc["office"]["logging_dir"].text, logs);
    ASSERT_EQ(doc["databases"].items.size(), 2u);
    EXPECT_EQ(doc["databases"][1]["name"].text, db);
    EXPECT_EQ(doc["databases"][1]["rows"].integer(), 1);

    const acctest::ProgramRun query = Acclog({"query", "--format", "csv"});
    EXPECT_EQ(query.status, kAcclogExitOk) << query.err;
    EXPECT_NE(query.out.find("alice"), std::string::npos) << query.out;
    const acctest::ProgramRun check = Acclog({"check"});
    EXPECT_EQ(check.status, kAcclogExitOk) << check.out << check.err;
    const acctest::ProgramRun expire = Acclog({"expire", "--dry-run"});
    EXPECT_EQ(expire.status, kAcclogExitOk) << expire.err;
    char line[128];
    std::snprintf(line, sizeof line, "  %-33s delete the file (1 row)\n", old.c_str());
    EXPECT_NE(expire.out.find(line), std::string::npos) << expire.out;
    EXPECT_EQ(acctest::EntriesOf(tmp_.sub("elsewhere")), std::set<std::string>{});
}

TEST_F(OfficeSettingsE2eTest, ARelativeLoggingDirLeadingOutOfTheBaseIsRefusedAndTheBatchGoesOn) {
    WriteOffice("file/../../outside", "1");
    const std::string day = acctest::DayFromToday(-1);
    const std::string spool = inst_.spoolRoot + "/" + day + "09/1_10_0900";
    acctest::WriteSpoolFile(inst_, day + "09", "1_10_0900", {{day + "090000", "alice", "ins"}});
    const std::string line =
        "loggingdir=[file/../../outside] leads out of the installation: nothing merged or expired";
    // The batch keeps running (cycling at once) and reports the setting.
    {
        ScopedChdir cd(tmp_.sub("elsewhere"));
        acctest::BatchProcess batch({inst_.base, "-1"});
        ASSERT_TRUE(acctest::WaitBatchRunning());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // cycles without pausing
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(), 0);
    }
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "0");
    int told = 0;
    for (const std::string& m : bat.msg) told += m.find(line) != std::string::npos;
    EXPECT_EQ(told, 1) << ::testing::PrintToString(bat.msg);
    EXPECT_TRUE(FileExists(spool));  // waits for the setting to be mended
    EXPECT_FALSE(FileExists(tmp_.sub("outside")));
    EXPECT_EQ(acctest::EntriesOf(tmp_.sub("elsewhere")), std::set<std::string>{});

    const acctest::ProgramRun status = Acclog({"status", "--json"});
    ASSERT_EQ(status.status, kAcclogExitOk) << status.err;
    const acctest::Json doc = ParsedJson(status.out);
    EXPECT_EQ(doc["databases_error"]["code"].integer(), kRcLogDirOutside);
    const acctest::ProgramRun check = Acclog({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("leads out of the installation"), std::string::npos) << check.out;

    // Mended, the next batch merges what waited.
    WriteOffice("file/logs", "1");
    ASSERT_EQ(::mkdir((inst_.base + "/file/logs").c_str(), 0777), 0);
    EXPECT_EQ(RunBatchUntil([&] { return !FileExists(spool); }), 0);
    EXPECT_EQ(acctest::RawOne(inst_.base + "/file/logs/acclogging_" + day + ".db",
                              "SELECT login_username FROM TT_ACCESSLOG"),
              "alice");
    EXPECT_FALSE(FileExists(tmp_.sub("outside")));
}

}  // namespace
