// Control records between real processes: the helper program "batctl"
// (tests/support/batctl_main.cc) holds, probes and opens records of the same
// base directory while this process does the other side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/batstatus.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/holder.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace {

// A batctl holding a record: returns after its first line, lets go when released.
class BatCtl : public acctest::HoldingHelper {
  public:
    explicit BatCtl(const std::vector<std::string>& args) : HoldingHelper("batctl", args) {}
};

std::string RunCtl(const std::vector<std::string>& args) {
    return acctest::RunHelper("batctl", args);
}

class BatStatusXprocTest : public acctest::BaseDirMsgTest {
  protected:
    std::string statusPath(const std::string& name) const {
        return tmp_.sub("data/accesslog/acclogging/status/" + name);
    }
    const std::string& base() const { return tmp_.path(); }
};

TEST_F(BatStatusXprocTest, InstanceLockHeldByAnotherProcess) {
    // Nobody runs: not held, and probing neither makes nor changes the file.
    CXBatStatus probe(CXBatStatus::kCheckName);
    EXPECT_FALSE(probe.isHeld());
    EXPECT_FALSE(acctest::FileExists(statusPath("batchk")));
    {
        BatCtl batch({"hold", base(), "batchk"});
        ASSERT_EQ(batch.reply(), "ready");
        // Created empty by the holder.
        EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), "");

        EXPECT_TRUE(probe.isHeld());
        EXPECT_EQ(probe.load(1), -114);
        CXioStore second;
        second.setRetryCount(1);
        second.setRetryInterval(0);
        EXPECT_EQ(probe.openForUpdate(second), -114);
        EXPECT_EQ(second.failure(), 0);
        // Readers are let in while it is held.
        EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), "");
    }
    EXPECT_FALSE(probe.isHeld());
    EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), "");
    CXioStore store;
    store.setRetryCount(1);
    store.setRetryInterval(0);
    EXPECT_EQ(probe.openForUpdate(store), 0);
}

TEST_F(BatStatusXprocTest, InstanceLockHeldHereSeenFromAnotherProcess) {
    acctest::WriteFile(statusPath("batchk"), "object 1\r\nend\r\n");
    EXPECT_EQ(RunCtl({"isheld", base(), "batchk"}), "free");
    EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), "object 1\r\nend\r\n");
    {
        CXBatStatus lock(CXBatStatus::kCheckName);
        CXioStore store;
        ASSERT_EQ(lock.openForUpdate(store), 0);
        EXPECT_EQ(RunCtl({"isheld", base(), "batchk"}), "held");
        EXPECT_EQ(RunCtl({"open", base(), "batchk"}), "-114");
        EXPECT_EQ(RunCtl({"load", base(), "batchk"}), "-114");
    }
    EXPECT_EQ(RunCtl({"isheld", base(), "batchk"}), "free");
    EXPECT_EQ(RunCtl({"open", base(), "batchk"}), "0");
    EXPECT_EQ(RunCtl({"load", base(), "batchk"}), "0");
    EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), "object 1\r\nend\r\n");
}

// A stop request that its writer holds at this moment is not one yet.
TEST_F(BatStatusXprocTest, StopRequestHeldForWritingIsNoStopRequest) {
    acctest::WriteFile(statusPath("batstop"), "object 1\r\nstatus=0\r\nend\r\n");
    {
        BatCtl writer({"hold", base(), "batstop"});
        ASSERT_EQ(writer.reply(), "ready");
        EXPECT_FALSE(CXBatStatus::stopRequested());
        EXPECT_EQ(RunCtl({"stop", base()}), "none");
    }
    EXPECT_TRUE(CXBatStatus::stopRequested());
    EXPECT_EQ(RunCtl({"stop", base()}), "stop");
    EXPECT_EQ(acctest::ReadFile(statusPath("batstop")), "object 1\r\nstatus=0\r\nend\r\n");
}

// The batch status written by one process is read by another, also while
// the batch holds its instance lock.
TEST_F(BatStatusXprocTest, BatchStatusReadByAnotherProcess) {
    CXBatStatus lock(CXBatStatus::kCheckName);
    CXioStore store;
    ASSERT_EQ(lock.openForUpdate(store), 0);
    ASSERT_EQ(comMsgAppend("[x.cc][1]ret=[%d]", -114), 0);
    CXBatStatus::writeBatchStatus(-114);
    EXPECT_EQ(RunCtl({"load", base(), "bat"}), "0");
    EXPECT_EQ(RunCtl({"isheld", base(), "bat"}), "free");
    EXPECT_EQ(RunCtl({"isheld", base(), "batchk"}), "held");
}

// A process that never learnt its base directory (a command-line error)
// writes no batch status: there is no status directory to write it to.
TEST_F(BatStatusXprocTest, NoBatchStatusWithoutABaseDirectory) {
    const char* rootBat = "/accesslog/acclogging/status/bat";
    if (acctest::FileExists(rootBat)) GTEST_SKIP() << rootBat << " exists already";
    EXPECT_EQ(RunCtl({"nobase-bat", "10"}), "done");
    EXPECT_FALSE(acctest::FileExists(rootBat));
    EXPECT_FALSE(acctest::FileExists("/accesslog"));
}

}  // namespace
