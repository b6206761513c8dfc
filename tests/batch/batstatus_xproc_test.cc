// Control records between real processes: the helper program "batctl"
// (tests/support/batctl_main.cc) holds, probes and opens records of the same
// base directory while this process does the other side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batstatus.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/testutil.h"

extern char** environ;

namespace {

// One run of batctl with stdin and stdout on pipes. The constructor returns
// after the helper's first line; the destructor closes its stdin (which
// releases a held record) and waits for it.
class BatCtl {
  public:
    explicit BatCtl(const std::vector<std::string>& args) {
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        std::string exe = acctest::HelperPath("batctl");
        std::vector<std::string> copy = args;
        std::vector<char*> argv{exe.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + exe);
        }
        line_ = readLine();
    }
    ~BatCtl() { release(); }
    BatCtl(const BatCtl&) = delete;
    BatCtl& operator=(const BatCtl&) = delete;

    const std::string& line() const { return line_; }

    void release() {
        if (pid_ < 0) return;
        close(to_);
        close(from_);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    std::string readLine() {
        std::string line;
        for (;;) {
            struct pollfd pfd = {from_, POLLIN, 0};
            if (poll(&pfd, 1, 60000) <= 0) return line;
            char c;
            ssize_t n = read(from_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string line_;
};

std::string RunCtl(const std::vector<std::string>& args) {
    BatCtl ctl(args);
    return ctl.line();
}

class BatStatusXprocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(comPathSetBase(tmp_.path().c_str()), 0);
        ASSERT_EQ(comMsgOpen(), 0);
    }
    void TearDown() override { comMsgClose(); }

    std::string statusPath(const std::string& name) const {
        return tmp_.sub("data/accesslog/acclogging/status/" + name);
    }
    const std::string& base() const { return tmp_.path(); }

    acctest::TempDir tmp_;
};

TEST_F(BatStatusXprocTest, InstanceLockHeldByAnotherProcess) {
    // Nobody runs: not held, and probing neither makes nor changes the file.
    CXBatStatus probe(CXBatStatus::kCheckName);
    EXPECT_FALSE(probe.isHeld());
    EXPECT_FALSE(acctest::FileExists(statusPath("batchk")));
    {
        BatCtl batch({"hold", base(), "batchk"});
        ASSERT_EQ(batch.line(), "ready");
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
        ASSERT_EQ(writer.line(), "ready");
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
