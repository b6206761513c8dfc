// The template database: built from the shipped table definition, never over
// an existing file, and complete or absent even when its builder is killed.
#include "log/acclog_template.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs3base/s3lite.h"
#include "platform/result.h"
#include "support/accdb.h"
#include "support/testutil.h"

// Declared here so that posix_spawn below can pass the helper the test process's own environment
// unchanged, so the helper builds under the same settings as the test.
extern char** environ;

namespace {

using acctest::EntriesOf;
using acctest::FileExists;
using acctest::RawRows;
using acctest::ReadFile;

// name|type of every column, in order.
std::vector<std::string> Columns(const std::string& db) {
    std::vector<std::string> out;
    for (auto& row : RawRows(db, "SELECT name, type FROM pragma_table_info('TT_ACCESSLOG')"))
        out.push_back(row[0] + "|" + row[1]);
    return out;
}

// Columns of every index of TT_ACCESSLOG, one text per index.
std::vector<std::string> Indexes(const std::string& db) {
    std::vector<std::string> out;
    for (auto& idx : RawRows(db, "SELECT name FROM pragma_index_list('TT_ACCESSLOG')")) {
        std::string cols;
        for (auto& c : RawRows(db, "SELECT name FROM pragma_index_info('" + idx[0] + "')"))
            cols += (cols.empty() ? "" : ",") + c[0];
        out.push_back(cols);
    }
    return out;
}

// The test for a finished build: 17 columns, exactly one index on access_time alone, and an
// integrity check of "ok". A file cut short by a killed builder fails at least one of these, which
// is what the kill test relies on.
bool IsCompleteTemplate(const std::string& db) {
    return Columns(db).size() == 17 && Indexes(db) == std::vector<std::string>{"access_time"} &&
           acctest::RawOne(db, "PRAGMA integrity_check") == "ok";
}

class TemplateTest : public acctest::StoreFixture {};

TEST_F(TemplateTest, HoldsTheAccessLogTableWithItsColumnsAndIndex) {
    // None of the directories on this path exist yet, so success shows the builder makes the
    // missing ones; the check of the directory's entries below shows nothing was left next to the
    // database.
    const std::string db = tmp_.sub("made/in/new/dirs/base.db");
    ASSERT_EQ(0, AccLogMakeTemplate(db.c_str()));
    const std::vector<std::string> expected = {
        "access_time|TEXT",     "proc_id|INTEGER",  "serial_no|INTEGER", "remote_ip|TEXT",
        "local_ip|TEXT",        "carrier_flg|TEXT", "client|TEXT",       "sid_module|INTEGER",
        "proc_outline|TEXT",    "exe_name|TEXT",    "cmd_name|TEXT",     "proc_result|INTEGER",
        "proc_result_dtl|TEXT", "table_name|TEXT",  "target_col|TEXT",   "sid_user|INTEGER",
        "login_username|TEXT",
    };
    EXPECT_EQ(expected, Columns(db));
    // The library's column declaration says the same.
    std::vector<std::string> declared;
    // The declared columns, mapped the same way as Columns: kColInteger becomes INTEGER and every
    // other type becomes TEXT.
    for (const CXioColumn& c : kAccLogColumns)
        declared.push_back(std::string(c.name) +
                           (c.type == CXioTable::kColInteger ? "|INTEGER" : "|TEXT"));
    EXPECT_EQ(expected, declared);
    EXPECT_EQ(std::vector<std::string>{"access_time"}, Indexes(db));
    EXPECT_EQ("0", acctest::RawOne(db, "SELECT COUNT(*) FROM TT_ACCESSLOG"));
    // Nothing else is left beside it, and no connection stays open.
    EXPECT_EQ(std::set<std::string>{"base.db"}, EntriesOf(tmp_.sub("made/in/new/dirs")));
    EXPECT_EQ(nullptr, S3LiteConnection());
}

TEST_F(TemplateTest, TheLibraryCarriesTheShippedDefinition) {
    // A byte-for-byte comparison, so editing the shipped definition without the library's copy, or
    // the reverse, fails here.
    EXPECT_EQ(ReadFile(std::string(ACCLOG_SOURCE_DIR) + "/log/tt_accesslog.sql"),
              std::string(kAccLogSchemaSql));
}

TEST_F(TemplateTest, WithoutAPathItGoesBelowTheFileDirectory) {
    ASSERT_EQ(0, AccLogMakeTemplate(nullptr));
    EXPECT_TRUE(IsCompleteTemplate(tmp_.sub("file/accesslog/acclogging_base.db")));
}

TEST_F(TemplateTest, RefusesAnExistingFileAndAnOpenConnection) {
    const std::string db = tmp_.sub("t.db");
    acctest::WriteFile(db, "not a database");
    // An existing file, even one that is no database, is refused with kRcExists; the next line
    // shows its content is untouched.
    EXPECT_EQ(kRcExists, AccLogMakeTemplate(db.c_str()));
    EXPECT_EQ("not a database", ReadFile(db));

    // The process's connection would take the statements: refused.
    ASSERT_EQ(0, S3LiteOpen(tmp_.path().c_str(), "other.db", false));
    const std::string fresh = tmp_.sub("fresh.db");
    // While the process has a connection open the builder refuses with kRcBadArgument before
    // making any file, and after S3LiteClose the same path builds, so the refusal left nothing
    // behind.
    EXPECT_EQ(kRcBadArgument, AccLogMakeTemplate(fresh.c_str()));
    EXPECT_FALSE(FileExists(fresh));
    S3LiteClose();
    EXPECT_EQ(0, AccLogMakeTemplate(fresh.c_str()));

    // A directory that cannot be made: a file stands in its place.
    acctest::WriteFile(tmp_.sub("blocker"), "");
    // "blocker" is a regular file, so the directory blocker/sub cannot be made and the builder
    // returns kRcNoDir.
    EXPECT_EQ(kRcNoDir, AccLogMakeTemplate(tmp_.sub("blocker/sub/t.db").c_str()));
}

TEST_F(TemplateTest, AKilledBuilderLeavesTheTemplateCompleteOrAbsent) {
    const std::string helper = acctest::HelperPath("mktemplate");
    auto run = [&](const std::string& db, std::chrono::microseconds killAfter) {
        // The helper gets the database path as its only argument.
        std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(db.c_str()),
                                   nullptr};
        pid_t pid = -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The helper's standard output goes to /dev/null, keeping the test log free of it.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(0, posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ));
        posix_spawn_file_actions_destroy(&fa);
        // A negative delay means no kill: the helper runs to its end, which the timing run below
        // uses.
        if (killAfter.count() >= 0) {
            std::this_thread::sleep_for(killAfter);
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The raw waitpid status; 0 means the helper exited normally with status 0.
        return status;
    };
    // How long a whole build takes here.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run(tmp_.sub("timing.db"), std::chrono::microseconds(-1)));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    ASSERT_TRUE(IsCompleteTemplate(tmp_.sub("timing.db")));

    std::mt19937 rng(20240401);
    // Kill times run from 0 to 120% of the measured build, so some kills land after the build has
    // ended; with a whole build of 50000 µs the draw lies between 0 and 60000 µs. The fixed seed
    // repeats the same draws on every run.
    std::uniform_int_distribution<long> at(0, whole.count() * 6 / 5);
    int complete = 0, absent = 0;
    for (int i = 0; i < 24; ++i) {
        const std::string dir = tmp_.sub("k" + std::to_string(i));
        const std::string db = dir + "/acclogging_base.db";
        std::filesystem::create_directories(dir);
        run(db, std::chrono::microseconds(at(rng)));
        // A file that exists after a kill must be a complete template, and a complete one is
        // refused by a second build.
        if (FileExists(db)) {
            ASSERT_TRUE(IsCompleteTemplate(db)) << "kill " << i;
            ++complete;
            EXPECT_EQ(kRcExists, AccLogMakeTemplate(db.c_str()));
        } else {
            ++absent;
            // The next run builds it.
            ASSERT_EQ(0, AccLogMakeTemplate(db.c_str())) << "kill " << i;
            EXPECT_TRUE(IsCompleteTemplate(db));
        }
    }
    // Only printed, never asserted, since the machine's timing decides how the 24 kills split.
    std::cout << "killed builders: " << complete << " template complete, " << absent
              << " template absent\n";
}

}  // namespace
