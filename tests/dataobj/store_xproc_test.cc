// The data-file store against a real second process (the helper program
// "storehold"): refused opens with their attempts and pauses, the lock
// report, the sharing of shared mode, many processes inserting into one file
// at once, changes in progress and changes whose process was killed, and the
// races of deletes and opens between two processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/dataformat.h"
#include "dataobj/journal.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/store_fixture.h"
#include "support/store_testrec.h"
#include "support/testutil.h"

namespace {

using acctest::FileExists;
using acctest::ReadFile;
using acctest::TestRecord;
using acctest::WriteFile;

std::string Obj(const std::string& id, const std::string& value) {
    return "object " + id + "\r\nvalue=" + value + "\r\nend\r\n";
}

class StoreXprocTest : public acctest::StoreFixture {
  protected:
    // Journals (complete ones: no temporaries) below the temporary directory.
    std::set<std::string> Journals() const {
        std::set<std::string> out;
        for (const std::string& f : acctest::FilesBelow(Data("tmp")))
            if (f.find('-') == std::string::npos) out.insert(f);
        return out;
    }
    // What a quick open of this process gets (one attempt, no pause).
    int QuickLoad(const std::string& rel, bool shared, std::string* value = nullptr) {
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        store.setSharedMode(shared);
        TestRecord rec(rel);
        int rc = store.loadAllAndFill(rec);
        if (value) *value = rec.value();
        return rc;
    }

    std::unique_ptr<acctest::HoldingHelper> Hold(const std::string& rel, const std::string& mode) {
        auto h = std::make_unique<acctest::HoldingHelper>(
            "storehold", std::vector<std::string>{"hold", tmp_.path(), rel, mode});
        EXPECT_EQ("ready", h->reply()) << mode;
        return h;
    }
};

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(StoreXprocTest, FileHeldForWritingIsRefusedAfterTheAttempts) {
    const std::string before = "object 1\r\nvalue=held\r\nend\r\n";
    WriteFile(Data("test/rec"), before);
    const std::string log = tmp_.sub("level1.log");
    ASSERT_EQ(0, comLogLevelSet(1, log.c_str()));
    std::vector<acctest::FileOp> ops;
    Record(&ops);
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
    holder->Release();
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
    std::vector<std::unique_ptr<acctest::HelperProcess>> helpers;
    for (int i = 0; i < kProcs; ++i)
        helpers.push_back(std::make_unique<acctest::HelperProcess>(
            "storehold",
            std::vector<std::string>{"insert", tmp_.path(), "test/shared", std::to_string(kEach)}));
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

// ---------------------------------------------------------------------------
// Changes in progress, and changes whose process died

TEST_F(StoreXprocTest, ChangeInProgressCountsAsHeldAndIsUndoneWhenItsProcessIsKilled) {
    const std::string before = Obj("1", "before") + Obj("2", "other");
    for (const std::string mode : {"changed", "deleted"}) {
        SCOPED_TRACE(mode);
        WriteFile(Data("test/rec"), before);
        auto holder = Hold("test/rec", mode);
        // While its process lives, the change holds the file: its journal is
        // neither applied nor removed (a deleted file counts as held too).
        EXPECT_EQ(-114, QuickLoad("test/rec", false));
        {
            CXioStore store;
            store.setRetryCount(1);
            store.setRetryInterval(0);
            TestRecord rec("test/rec", "mine");
            EXPECT_EQ(-114, store.openOrCreate(rec));
            EXPECT_EQ(-114, store.createFile(rec));
        }
        EXPECT_EQ(0, CXioJournal::cleanOld(30));  // every entry counts as old
        EXPECT_EQ(1u, Journals().size());
        EXPECT_EQ(mode != "deleted", FileExists(Data("test/rec")));

        holder->Kill();
        // The next opener puts the file back as it was before the change.
        std::string value;
        EXPECT_EQ(0, QuickLoad("test/rec", false, &value));
        EXPECT_EQ("before", value);
        EXPECT_EQ(before, ReadFile(Data("test/rec")));
        EXPECT_TRUE(Journals().empty());
    }
}

TEST_F(StoreXprocTest, CleanUpAppliesTheJournalOfAKilledWriter) {
    const std::string before = Obj("1", "before");
    WriteFile(Data("test/rec"), before);
    auto holder = Hold("test/rec", "changed");
    holder->Kill();
    ASSERT_EQ(1u, Journals().size());
    // However old the journal: it is applied, never removed by age alone.
    for (const std::string& f : acctest::FilesBelow(Data("tmp")))
        acctest::SetAccessDaysFromNow(Data("tmp/" + f), -30);
    EXPECT_EQ(0, CXioJournal::cleanOld(-3));
    EXPECT_TRUE(Journals().empty());
    EXPECT_EQ(before, ReadFile(Data("test/rec")));
}

TEST_F(StoreXprocTest, SharedReaderReadsTheFileAsItStandsWhileASharedWriterChangesIt) {
    WriteFile(Data("test/rec"), Obj("1", "before"));
    auto holder = Hold("test/rec", "sharedchanged");
    std::string value;
    EXPECT_EQ(0, QuickLoad("test/rec", true, &value));
    EXPECT_EQ("changing", value);
    EXPECT_EQ(-114, QuickLoad("test/rec", false));
    EXPECT_EQ(1u, Journals().size());  // the writer's journal is left alone
    holder->Release();                  // commits
    EXPECT_EQ(0, QuickLoad("test/rec", false, &value));
    EXPECT_EQ("changing", value);
    EXPECT_TRUE(Journals().empty());
}

// A deleteDataFile rolled back while another process keeps changing the file:
// the file is held from the backup copy to the removal, so the rollback never
// puts back a file the other process changed meanwhile.
TEST_F(StoreXprocTest, RolledBackDeleteNeverUndoesAnotherProcesssCommit) {
    constexpr int kIncrements = 200;
    WriteFile(Data("test/counter"), Obj("1", "0"));
    acctest::HelperProcess child("storehold", {"increment", tmp_.path(), "test/counter",
                                               std::to_string(kIncrements)});
    int deletes = 0;
    std::string line;
    while (!child.ReadLine(&line, 0)) {
        CXioStore store;
        store.setRetryCount(1000000);
        store.setRetryInterval(0);
        TestRecord rec("test/counter");
        ASSERT_EQ(0, store.deleteDataFile(rec, 1));
        store.markFailed();
        ASSERT_EQ(0, store.closeAll());
        ++deletes;
    }
    EXPECT_EQ("ok", line);
    child.Release();
    std::string value;
    EXPECT_EQ(0, QuickLoad("test/counter", false, &value));
    EXPECT_EQ(std::to_string(kIncrements), value);
    EXPECT_GT(deletes, 0);
}

// Opens that need an existing file while another process deletes and makes
// it again: none of them ever makes the file (the other process's createFile
// would then find it and fail with -50).
TEST_F(StoreXprocTest, OpenOfAnExistingFileNeverMakesOneThatWasDeleted) {
    acctest::HelperProcess child("storehold", {"recreate", tmp_.path(), "test/rec", "150"});
    std::string line;
    int opens = 0;
    while (!child.ReadLine(&line, 0)) {
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        TestRecord rec("test/rec", "updated");
        int rc = (opens++ % 2) ? store.openExisting(rec, 0, false) : store.update(rec, 1);
        ASSERT_TRUE(rc == 0 || rc == -110 || rc == -114) << rc;
    }
    EXPECT_EQ("ok", line);
    child.Release();
    EXPECT_FALSE(FileExists(Data("test/rec")));
    EXPECT_GT(opens, 0);
}

// A new file this store made and could not read is removed while the store
// still holds it: once let go it may be another process's.
TEST_F(StoreXprocTest, FailedNewFileIsRemovedWhileStillHeld) {
    acctest::FaultEnv env;
    env.FailNth(acctest::FaultOp::kRead, 1, kComOther, EIO, 1, "test/new");
    std::string seen;
    auto look = [&](const std::string& path) {
        if (path.find("test/new") != std::string::npos && seen.empty())
            seen = acctest::RunHelper({"try", "exclusive", Data("test/new"), "existing"});
    };
    env.OnCall(acctest::FaultOp::kRemoveFile, look);
    env.OnCall(acctest::FaultOp::kRemoveName, look);
    {
        acctest::ScopedEnv use(&env);
        CXioStore store;
        TestRecord rec("test/new");
        EXPECT_EQ(-103, store.openOrCreate(rec));
    }
    EXPECT_EQ("error 3 11", seen);  // refused: still held at the removal
    EXPECT_FALSE(FileExists(Data("test/new")));
}

}  // namespace
