// Control records between real processes: the helper program "batctl"
// (tests/support/batctl_main.cc) holds, probes and opens records of the same
// base directory while this process does the other side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/batstatus.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/fault_env.h"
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

// Every cycle the batch asks for a stop request with one quick read and
// cleans the journal directory, which goes when it is empty, while another
// process removes the request and writes a new one, each with a journal made
// in that directory: neither the removal nor the write may fail because of
// the batch.
// ACCLOG_STOP_ROUNDS sets the number of removals and writes (default 40).
TEST_F(BatStatusXprocTest, StopRequestWrittenWhileTheBatchReadsIt) {
    // A wait for the reader is a few milliseconds instead of seconds, so that
    // many rounds fit in a short test.
    class ShortSleepEnv : public ComEnvWrapper {
      public:
        ShortSleepEnv() : ComEnvWrapper(comEnvDefault()) {}
        bool SleepSeconds(int seconds) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * seconds));
            return true;
        }
    } shortSleep;
    acctest::ScopedEnv use(&shortSleep);
    const char* env = std::getenv("ACCLOG_STOP_ROUNDS");
    const int rounds = env && *env ? std::atoi(env) : 40;
    std::vector<std::unique_ptr<BatCtl>> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(std::make_unique<BatCtl>(std::vector<std::string>{"stoploop", base()}));
        ASSERT_EQ(readers.back()->reply(), "ready");
    }
    auto Lines = [] {
        std::string text;
        for (const std::string& line : acctest::MsgLines()) text += line + "\n";
        return text;
    };
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        comMsgClear();
        ASSERT_EQ(CXBatStatus::removeStopRequest(), 0) << Lines();
        CXBatStatus stop(CXBatStatus::kStopName);
        CXioStore store;
        ASSERT_EQ(stop.openForUpdate(store), 0) << Lines();
        ASSERT_EQ(stop.save(store), 0) << Lines();
    }
    for (auto& reader : readers) {
        reader->CloseInput();
        EXPECT_NE(reader->Line(), "");
    }
}
