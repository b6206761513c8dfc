// The data-file store against a real second process (the helper program
// "storehold"): refused opens with their attempts and pauses, the lock
// report, the sharing of shared mode, and many processes inserting into one
// file at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/dataformat.h"
#include "dataobj/store.h"
#include "log/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/store_testrec.h"
#include "support/testutil.h"

extern char** environ;

namespace {

using acctest::ReadFile;
using acctest::TestRecord;
using acctest::WriteFile;

// A running "storehold" process with its stdin and stdout on pipes.
class Helper {
  public:
    explicit Helper(const std::vector<std::string>& args) {
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::string exe = acctest::HelperPath("storehold");
        std::vector<std::string> copy = args;
        std::vector<char*> argv{exe.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Helper() { Wait(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The helper's next output line ("" when it ended or took a minute).
    std::string Line() {
        std::string line;
        for (;;) {
            struct pollfd pfd = {fromChild_, POLLIN, 0};
            if (poll(&pfd, 1, 60000) <= 0) return line;
            char c;
            ssize_t n = read(fromChild_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') return line;
            line += c;
        }
    }
    // Tells a holding helper to let go and waits for it to end.
    void Wait() {
        if (toChild_ >= 0) {
            ssize_t rc = write(toChild_, "\n", 1);
            (void)rc;  // a helper that ended already needs no telling
            close(toChild_);
            toChild_ = -1;
        }
        if (pid_ > 0) {
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (fromChild_ >= 0) {
            close(fromChild_);
            fromChild_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

struct FileOp {
    std::string op;
    int code;
};

class RecordingWriter : public CXAccLogWriter {
  public:
    explicit RecordingWriter(std::vector<FileOp>* ops) : ops_(ops) {}
    bool isOn() const override { return true; }
    bool IsKindEnabled(int kind) override { return kind == kAccLogKindDbAccess; }
    int RecordSql(const char*, int, int, const char*) override { return 0; }
    int RecordFileOp(const char* op, const char*, const char*, int code, int) override {
        ops_->push_back({op, code});
        return 0;
    }
    int Flush() override { return 0; }

  private:
    std::vector<FileOp>* ops_;
};

class StoreXprocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        comPathSetBase(dir_.path().c_str());
        comMsgOpen();
    }
    void TearDown() override {
        comAccLogDetach();
        comLogLevelRelease();
        comMsgClose();
    }
    std::string Data(const std::string& rel) const { return dir_.path() + "/data/" + rel; }
    std::unique_ptr<Helper> Hold(const std::string& rel, const std::string& mode) {
        auto h = std::make_unique<Helper>(std::vector<std::string>{"hold", dir_.path(), rel, mode});
        std::string reply = h->Line();
        EXPECT_EQ("ready", reply) << mode;
        return h;
    }
    acctest::TempDir dir_;
};

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(StoreXprocTest, FileHeldForWritingIsRefusedAfterTheAttempts) {
    const std::string before = "object 1\r\nvalue=held\r\nend\r\n";
    WriteFile(Data("test/rec"), before);
    const std::string log = dir_.sub("level1.log");
    ASSERT_EQ(0, comLogLevelSet(1, log.c_str()));
    std::vector<FileOp> ops;
    comAccLogAttach(std::make_unique<RecordingWriter>(&ops));
    auto holder = Hold("test/rec", "write");

    // A quick probe: one attempt, no pause.
    {
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        TestRecord rec("test/rec", "mine");
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(-114, store.loadAll(rec));
        EXPECT_EQ(-114, store.update(rec, 1));
        EXPECT_LT(SecondsSince(t), 0.9);
    }
    // Two attempts one second apart: a writer pauses after each attempt.
    {
        CXioStore store;
        store.setRetryCount(2);
        store.setRetryInterval(1);
        TestRecord rec("test/rec", "mine");
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(-114, store.openOrCreate(rec));
        double took = SecondsSince(t);
        EXPECT_GE(took, 1.8);
        EXPECT_LT(took, 6.0);
        EXPECT_EQ(0, store.failure());  // nothing was changed
    }
    EXPECT_EQ(before, ReadFile(Data("test/rec")));

    // Each exhausted open left its lock report; the writers' refusals were
    // reported as failed changes.
    const std::string report = ReadFile(log);
    EXPECT_NE(std::string::npos, report.find("RETRY[2] SLEEPTIME[1] LOCKMODE[0] ERRNO[13]"))
        << report;
    EXPECT_NE(std::string::npos, report.find("RETRY[1] SLEEPTIME[0] LOCKMODE[1] ERRNO[13]"))
        << report;
    EXPECT_NE(std::string::npos, report.find("test/rec]")) << report;
    ASSERT_EQ(2u, ops.size());
    EXPECT_EQ("upd", ops[0].op);
    EXPECT_EQ(-114, ops[0].code);
    EXPECT_EQ("ins", ops[1].op);
    EXPECT_EQ(-114, ops[1].code);

    // Once the holder lets go, the file is free.
    holder->Wait();
    CXioStore store;
    store.setRetryCount(1);
    store.setRetryInterval(0);
    TestRecord rec("test/rec", "mine");
    EXPECT_EQ(0, store.update(rec, 1));
}

TEST_F(StoreXprocTest, SharingBetweenWritersAndReadersInBothModes) {
    WriteFile(Data("test/rec"), "object 1\r\nvalue=v\r\nend\r\n");
    struct Case {
        const char* held;  // mode of the helper
        const char* mine;  // what this process tries
        int expect;
    };
    const Case cases[] = {
        {"write", "read", -114},        {"write", "sharedread", -114},
        {"write", "write", -114},       {"sharedwrite", "sharedread", 0},
        {"sharedwrite", "read", -114},  {"sharedwrite", "sharedwrite", -114},
        {"sharedwrite", "write", -114}, {"read", "read", 0},
        {"read", "sharedread", 0},      {"read", "write", -114},
        {"read", "sharedwrite", -114},  {"sharedread", "sharedwrite", 0},
        {"sharedread", "write", -114},  {"sharedread", "read", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " / " + c.mine);
        auto holder = Hold("test/rec", c.held);
        std::string mine = c.mine;
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        store.setSharedMode(mine == "sharedread" || mine == "sharedwrite");
        TestRecord rec("test/rec");
        bool write = mine == "write" || mine == "sharedwrite";
        int rc = write ? store.openOrCreate(rec) : store.loadAllAndFill(rec);
        EXPECT_EQ(c.expect, rc);
        if (rc == 0 && !write) {
            EXPECT_STREQ("v", rec.value());
        }
    }
}

TEST_F(StoreXprocTest, ProcessesInsertingAtOnceLoseNothing) {
    constexpr int kProcs = 4, kEach = 25;
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int i = 0; i < kProcs; ++i)
        helpers.push_back(std::make_unique<Helper>(
            std::vector<std::string>{"insert", dir_.path(), "test/shared", std::to_string(kEach)}));
    for (auto& h : helpers) EXPECT_EQ("ok", h->Line());
    helpers.clear();

    CXioDataFile image;
    ASSERT_EQ(kComOk, comEnv()->Open(Data("test/shared").c_str(), kComRead, kComOpenExisting,
                                     &image.file()));
    std::unique_ptr<char[]> buf(new char[kXioBufferSize]);
    ASSERT_EQ(0, readDataFile(image, nullptr, nullptr, buf.get()));
    std::set<std::string> ids, values;
    for (const CXioObject& o : image.objects()) {
        ids.insert(o.id);
        ASSERT_FALSE(o.fields.empty());
        values.insert(o.fields.front().value);
    }
    EXPECT_EQ(static_cast<size_t>(kProcs * kEach), image.objects().size());
    EXPECT_EQ(static_cast<size_t>(kProcs * kEach), ids.size());
    EXPECT_EQ(static_cast<size_t>(kProcs * kEach), values.size());
    EXPECT_EQ(kProcs * kEach, image.maxId());
}

}  // namespace
