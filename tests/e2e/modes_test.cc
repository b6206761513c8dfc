// The permission bits of what acclog-batch makes, as a process started with a
// given umask: every file and directory it creates below the base directory
// (period databases copied from the template, status records, the
// quarantine, journals and temporary files that stay) has the mode the umask
// allows, 0666 or 0777 less the umask, whatever the template's mode. Access
// logs hold user data: a service run with UMask=0027 or 0077 must never leave
// a database readable by all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "log/xioacclogging.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/testutil.h"

namespace {

using acctest::FileExists;

struct Entry {
    mode_t mode = 0;
    ino_t inode = 0;
};

// Every path below dir (relative) with its type, permission bits and inode;
// links are not followed.
std::map<std::string, Entry> ModesBelow(const std::string& dir) {
    std::map<std::string, Entry> out;
    namespace fs = std::filesystem;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;  // removed meanwhile
        out[fs::relative(e.path(), dir).string()] = Entry{st.st_mode, st.st_ino};
    }
    return out;
}

class BatchModesTest : public acctest::BaseDirTest, public ::testing::WithParamInterface<unsigned> {
  protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        inst_ = acctest::LayOutInstallation(tmp_.path(), "d", "1");
    }
    std::string Spool(const std::string& rel) const { return inst_.spoolRoot + "/" + rel; }

    acctest::Installation inst_;
};

TEST_P(BatchModesTest, EverythingTheBatchMakesHasTheUmasksMode) {
    const unsigned mask = GetParam();
    // A template readable and writable by all: its mode must not pass on.
    const std::string tmpl = inst_.logDir + "/" + kPeriodDbTemplate;
    ASSERT_EQ(::chmod(tmpl.c_str(), 0666), 0);

    // A day to merge into a new database, a file that goes to the
    // quarantine, a database the expiry removes and one whose old rows it
    // deletes (and compacts), each leaving a status record.
    const std::string day = acctest::DayFromToday(-1);
    acctest::WriteSpoolFile(inst_, day + "09", "1_10_0900", {{day + "090000", "alice", "ins"}});
    acctest::WriteFile(Spool(day + "10/poison"),
                       acctest::ObjectOneFile({"access_time=" + day + "100000",
                                               "client=" + std::string(9000, 'a')}));
    const std::string old = "acclogging_" + acctest::DayFromToday(-70) + ".db";
    acctest::MakePeriodDb(inst_, old, {{acctest::DayFromToday(-70) + "090000", "old", "ins"}});
    const std::string span = "acclogging_" + acctest::DayFromToday(-45) + "_" +
                             acctest::DayFromToday(-15) + ".db";
    acctest::MakePeriodDb(inst_, span, {{acctest::DayFromToday(-45) + "090000", "gone", "ins"},
                                        {acctest::DayFromToday(-15) + "090000", "kept", "ins"}});
    const std::map<std::string, Entry> before = ModesBelow(tmp_.path());

    {
        acctest::ScopedUmask scoped(mask);
        acctest::BatchProcess batch({tmp_.path(), "10"});
        ASSERT_TRUE(acctest::WaitUntil([&] {
            return !FileExists(Spool(day + "09")) && FileExists(Spool("quarantine/" + day + "10/poison")) &&
                   !FileExists(inst_.logDir + "/" + old) &&
                   FileExists(inst_.statusDir + "/status_" + span);
        }));
        ASSERT_TRUE(acctest::WaitBatchRunning());
        batch.Signal(SIGTERM);
        EXPECT_EQ(batch.ExitStatus(), 0);
    }

    const std::string db = "file/accesslog/acclogging_" + day + ".db";
    std::vector<std::string> made;
    for (const auto& [rel, e] : ModesBelow(tmp_.path())) {
        // A spool file moved into the quarantine keeps what its writer gave
        // it. (Not told by its inode: a removed database's number is reused.)
        const bool moved = rel.rfind("data/accesslog/acclogging/quarantine/", 0) == 0 &&
                           !S_ISDIR(e.mode);
        if (before.count(rel) || moved) continue;
        made.push_back(rel);
        const mode_t mode = e.mode;
        if (S_ISDIR(mode))
            EXPECT_EQ(mode & 07777, 0777 & ~mask) << rel << " under umask " << std::oct << mask;
        else
            EXPECT_EQ(mode & 07777, 0666 & ~mask) << rel << " under umask " << std::oct << mask;
    }
    // What the run must have made, so that the modes above cover them.
    for (const std::string& rel :
         {db, std::string("data/accesslog/acclogging/status/bat"),
          std::string("data/accesslog/acclogging/status/status_acclogging_" + day + ".db"),
          std::string("data/accesslog/acclogging/status/status_" + old),
          std::string("data/accesslog/acclogging/status/status_" + span),
          std::string("data/accesslog/acclogging/quarantine"),
          std::string("data/accesslog/acclogging/quarantine/" + day + "10")})
        EXPECT_NE(std::find(made.begin(), made.end(), rel), made.end()) << rel;
}

INSTANTIATE_TEST_SUITE_P(Umasks, BatchModesTest, ::testing::Values(022u, 027u, 077u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "umask0" + std::to_string(info.param >> 6) +
                                    std::to_string((info.param >> 3) & 7) + std::to_string(info.param & 7);
                         });

}  // namespace
