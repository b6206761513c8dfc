// The data-file store on real files in a scratch data directory: commit and
// rollback (byte for byte), files made and removed, attaching, audit reports,
// failing disks and failing restores, corrupted files, and what is written for
// an insert and an update.
#include "dataobj/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/recordlist.h"
#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/store_fixture.h"
#include "support/store_testrec.h"
#include "support/testutil.h"

namespace {

using acctest::FaultEnv;
using acctest::FaultOp;
using acctest::FileExists;
using acctest::FileOp;
using acctest::HexOf;
using acctest::ReadFile;
using acctest::ScopedEnv;
using acctest::TestRecord;
using acctest::WriteFile;

// Builds one object in the CRLF text format the store reads and writes, so tests can compare whole
// files byte for byte. For example, Obj("2", "b") is "object 2\r\nvalue=b\r\nend\r\n", 24 bytes.
std::string Obj(const std::string& id, const std::string& value) {
    return "object " + id + "\r\nvalue=" + value + "\r\nend\r\n";
}

// Counts what is written to files whose path contains a part.
class CountingEnv : public ComEnvWrapper {
  public:
    // Wraps the default environment. Only files whose path contains part_ as a substring are
    // counted; every other open passes through unchanged.
    explicit CountingEnv(std::string part) : ComEnvWrapper(comEnvDefault()), part_(part) {}
    ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                std::unique_ptr<ComFile>* out) override {
        // The real open runs first. A file is wrapped only when that open succeeded and the path
        // matches, so on failure *out is left as the target set it.
        ComErr err = target()->Open(path, kind, disp, out);
        if (err == kComOk && std::string(path).find(part_) != std::string::npos)
            *out = std::make_unique<File>(std::move(*out), this);
        return err;
    }
    // Total bytes handed to Write on all matching files opened through this environment while it
    // was installed.
    int64_t written = 0;
    // Stays INT64_MAX while nothing has been written. Otherwise it is the smallest file offset at
    // which any write began, which shows how far into the file a rewrite reached.
    int64_t lowestOffset = INT64_MAX;  // where the first written byte went

  private:
    class File : public ComFileWrapper {
      public:
        File(std::unique_ptr<ComFile> f, CountingEnv* env)
            : ComFileWrapper(std::move(f)), env_(env) {}
        ComErr Write(const void* buf, size_t n) override {
            // The position is read before the data goes out, so it is the offset of the first byte
            // of this buffer, not of its end.
            int64_t at = Seek(0, SEEK_CUR);
            env_->lowestOffset = std::min(env_->lowestOffset, at);
            env_->written += static_cast<int64_t>(n);
            return ComFileWrapper::Write(buf, n);
        }

      private:
        // Not owned. The CountingEnv must outlive every file it wrapped, which is why the tests
        // declare it before the ScopedEnv and the store.
        CountingEnv* env_;
    };
    std::string part_;
};

class StoreTest : public acctest::StoreFixture {
  protected:
    // The journals (backup copies) live in this directory below the data directory. Several tests
    // expect it to be empty once a store is gone.
    std::string Tmp() const { return Data("tmp"); }
    // The files below the temporary directory (backup copies: the journals).
    std::vector<std::string> Backups() const {
        std::vector<std::string> out;
        // Full paths are returned so callers can read a journal or remove it. The names themselves
        // come from FilesBelow relative to Tmp().
        for (const std::string& f : acctest::FilesBelow(Tmp())) out.push_back(Tmp() + "/" + f);
        return out;
    }
    // comMsgGet can return null when no message is set. An empty string keeps find() calls in the
    // tests valid.
    std::string Messages() const { return comMsgGet() ? comMsgGet() : ""; }
};

// ---------------------------------------------------------------------------
// Commit and rollback

TEST_F(StoreTest, CommitLeavesNewContentAndNoBackup) {
    const std::string before = Obj("1", "a") + Obj("2", "b") + Obj("3", "c");
    WriteFile(Data("test/rec"), before);
    {
        CXioStore store;
        TestRecord rec("test/rec", "B2");
        ASSERT_EQ(0, store.update(rec, 2));
        // While the store holds the file, its backup copy is the file as locked.
        auto backups = Backups();
        ASSERT_EQ(1u, backups.size());
        EXPECT_EQ(before, acctest::JournalContent(backups[0]));
    }
    // Only object 2 took the new value. Objects 1 and 3 are byte for byte as before.
    EXPECT_EQ(Obj("1", "a") + Obj("2", "B2") + Obj("3", "c"), ReadFile(Data("test/rec")));
    EXPECT_TRUE(Backups().empty());
}

// A commit of one record while the store keeps holding its file: what was
// written is on disk and stays, whatever the store does with the file later.
TEST_F(StoreTest, CommitRecordKeepsTheFileHeldAndMakesTheNextRollbackPoint) {
    // before "" means the file does not exist yet. first is committed with commitRecord, and
    // second is written afterwards. With failAfter the store is marked failed, so second must be
    // undone back to the commit point.
    struct Case {
        std::string before;  // "" : no file yet
        std::string first, second;
        bool failAfter;
        std::string after;
    };
    // In the first case second is "", so object 1 shrinks from a long value to an empty one. The
    // expected Obj("1", "") shows that no bytes of the longer value are left behind.
    const Case cases[] = {
        // Grows, then shrinks: each rewrite of object 1 replaces it whole.
        {"", "marked-20240315", "", false, Obj("1", "")},
        {Obj("1", "a") + Obj("2", "b"), "a-longer-value", "s", false,
         Obj("1", "s") + Obj("2", "b")},
        // A later failure goes back to the commit, not to the start.
        {Obj("1", "a") + Obj("2", "b"), "committed", "lost", true,
         Obj("1", "committed") + Obj("2", "b")},
        {"", "committed", "lost", true, Obj("1", "committed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + "/" + c.second);
        // Each case starts without the test directory, so the cases with an empty before really
        // see no file.
        std::filesystem::remove_all(Data("test"));
        if (!c.before.empty()) WriteFile(Data("test/rec"), c.before);
        TestRecord rec("test/rec", c.first);
        {
            CXioStore store;
            store.setSharedMode(true);
            ASSERT_EQ(0, store.openOrCreate(rec));
            ASSERT_EQ(0, store.updateObject(rec, 1));
            // After commitRecord there is no journal, yet the store still holds the file open for
            // further changes.
            ASSERT_EQ(0, store.commitRecord(rec));
            EXPECT_TRUE(Backups().empty());
            // Still held: another opener for writing is refused.
            EXPECT_EQ("error 3 11",
                      acctest::RunHelper({"try", "sharedwrite", Data("test/rec"), "existing"}));
            rec.setValue(c.second);
            ASSERT_EQ(0, store.updateObject(rec, 1));
            // The destructor then rolls back only the change made after commitRecord. The after
            // column shows first, not before.
            if (c.failAfter) store.markFailed();
        }
        EXPECT_EQ(c.after, ReadFile(Data("test/rec")));
        EXPECT_TRUE(Backups().empty());
    }
    // Not attached, or a store already failed: nothing is committed.
    CXioStore store;
    TestRecord rec("test/rec", "x");
    // A record that was never attached to this store gets kRcNotAttached. Once the store is marked
    // failed, commitRecord refuses with kRcFailed even for an attached record.
    EXPECT_EQ(kRcNotAttached, store.commitRecord(rec));
    ASSERT_EQ(0, store.openOrCreate(rec));
    store.markFailed();
    EXPECT_EQ(kRcFailed, store.commitRecord(rec));
}

TEST_F(StoreTest, FailureLaterInTheStoreRestoresEveryChangedFileAndRemovesMadeOnes) {
    const std::string a = Obj("1", "a") + Obj("2", "b");
    const std::string b = Obj("1", "x");
    WriteFile(Data("test/a"), a);
    WriteFile(Data("test/b"), b);
    {
        CXioStore store;
        // rc lives in a directory that does not exist yet, and missing names a file that is never
        // created. Together they test that a rollback removes what the store made and creates
        // nothing.
        TestRecord ra("test/a", "a-new-and-longer"), rb("test/b"), rc("test/new/c", "c1"),
            missing("test/missing");
        ASSERT_EQ(0, store.update(ra, 1));
        ASSERT_EQ(0, store.openOrCreate(rb));
        ASSERT_EQ(0, store.insertNewObject(rb));
        ASSERT_EQ(0, store.create(rc));
        EXPECT_TRUE(FileExists(Data("test/new/c")));
        EXPECT_NE(a, ReadFile(Data("test/a")));
        // No failure so far: three files changed successfully.
        EXPECT_EQ(0, store.failure());
        // The fourth file fails to open: the store is marked.
        EXPECT_EQ(-110, store.openObject(missing, 1));
        EXPECT_EQ(-110, store.failure());
    }
    // test/a has its old bytes even though the update made object 1 longer, and test/b lost the
    // inserted object.
    EXPECT_EQ(a, ReadFile(Data("test/a")));
    EXPECT_EQ(b, ReadFile(Data("test/b")));
    // The file made by create is removed on rollback. A file whose open failed is never created.
    EXPECT_FALSE(FileExists(Data("test/new/c")));
    EXPECT_FALSE(FileExists(Data("test/missing")));
    EXPECT_TRUE(Backups().empty());
}

TEST_F(StoreTest, FirstFileFailingDoesNotMarkTheStore) {
    CXioStore store;
    TestRecord missing("test/missing"), rec("test/rec", "v");
    // The second argument 0 asks for no particular object, and true lets the file be read. A
    // missing file returns -110 here too.
    EXPECT_EQ(-110, store.openExisting(missing, 0, true));
    // A failure while the store has changed nothing leaves failure() at 0, so later work can still
    // commit.
    EXPECT_EQ(0, store.failure());
    // The record is detached again (index -1), so it could be opened anew.
    EXPECT_EQ(-1, missing.storeIndex());  // detached again
    EXPECT_FALSE(FileExists(Data("test/missing")));
    EXPECT_TRUE(Backups().empty());
    // The store works on.
    EXPECT_EQ(0, store.create(rec));
}

TEST_F(StoreTest, MarkedStoreRollsBackAndClearedStoreCommits) {
    const std::string before = Obj("1", "old");
    WriteFile(Data("test/rec"), before);
    {
        CXioStore store;
        TestRecord rec("test/rec", "new");
        ASSERT_EQ(0, store.update(rec, 1));
        // With the mark still set when the store is destroyed, the update is rolled back.
        store.markFailed();
    }
    EXPECT_EQ(before, ReadFile(Data("test/rec")));
    {
        CXioStore store;
        TestRecord rec("test/rec", "new");
        ASSERT_EQ(0, store.update(rec, 1));
        store.markFailed();
        // clearFailure removes the mark, so this store's destructor commits the same update.
        store.clearFailure();
    }
    EXPECT_EQ(Obj("1", "new"), ReadFile(Data("test/rec")));
}

TEST_F(StoreTest, RollbackLeavesFilesItOnlyReadOrHeldAsTheyAre) {
    WriteFile(Data("test/held"), Obj("1", "held"));
    WriteFile(Data("test/read"), Obj("1", "read"));
    TestRecord held("test/held"), read("test/read");
    {
        CXioStore store;
        // One file is held through openExisting, and the other is only read through load. Neither
        // is changed, so neither gets a journal.
        ASSERT_EQ(0, store.openExisting(held, 0, true));
        ASSERT_EQ(0, store.load(read, 1));
        EXPECT_STREQ("read", read.value());
        store.markFailed();
        // What another program writes once the lock is gone is not undone:
        // the store never changed these files.
        ASSERT_EQ(0, store.closeRecord(held));
        WriteFile(Data("test/held"), Obj("1", "other program"));
    }
    // The rollback at destruction does not touch a file the store never changed, so the other
    // program's bytes stay.
    EXPECT_EQ(Obj("1", "other program"), ReadFile(Data("test/held")));
    EXPECT_EQ(Obj("1", "read"), ReadFile(Data("test/read")));
    EXPECT_TRUE(Backups().empty());
}

TEST_F(StoreTest, CloseRecordCommitsThatFileAlone) {
    WriteFile(Data("test/a"), Obj("1", "a"));
    WriteFile(Data("test/b"), Obj("1", "b"));
    {
        CXioStore store;
        TestRecord ra("test/a", "A"), rb("test/b", "B");
        ASSERT_EQ(0, store.update(ra, 1));
        // Closing commits ra's change at once and detaches the record. The later markFailed only
        // rolls back rb.
        ASSERT_EQ(0, store.closeRecord(ra));
        // Closing leaves no trace in the record: index -1 and token 0, the same as a record never
        // attached.
        EXPECT_EQ(-1, ra.storeIndex());
        EXPECT_EQ(0, ra.storeToken());
        ASSERT_EQ(0, store.update(rb, 1));
        store.markFailed();
        // Closed once, a record can be opened again in the same store.
        EXPECT_EQ(0, store.loadObject(ra, 1));
    }
    EXPECT_EQ(Obj("1", "A"), ReadFile(Data("test/a")));
    EXPECT_EQ(Obj("1", "b"), ReadFile(Data("test/b")));
}

// The store must tell an empty file that already existed from one it made itself. The first is
// restored empty on rollback; the second would be removed.
TEST_F(StoreTest, ExistingEmptyFileSurvivesRollbackEmpty) {
    // An empty file that existed is not taken for one the store made.
    WriteFile(Data("test/empty"), "");
    {
        CXioStore store;
        TestRecord rec("test/empty", "v");
        ASSERT_EQ(0, store.create(rec));
        // An empty file has no objects, so create gives the new object id 1.
        EXPECT_EQ(Obj("1", "v"), ReadFile(Data("test/empty")));
        store.markFailed();
    }
    EXPECT_TRUE(FileExists(Data("test/empty")));
    EXPECT_EQ("", ReadFile(Data("test/empty")));
}

// ---------------------------------------------------------------------------
// Opening and attaching

TEST_F(StoreTest, OpenExistingOnMissingFileLeavesNothing) {
    CXioStore store;
    TestRecord rec("test/sub/missing");
    // The third argument false means nothing is read. A missing file is reported the same way by
    // each of the three calls.
    EXPECT_EQ(-110, store.openExisting(rec, 0, false));
    EXPECT_EQ(-110, store.openObject(rec, 1));
    EXPECT_EQ(-110, store.update(rec, 1));
    EXPECT_FALSE(FileExists(Data("test/sub/missing")));
    // Not even the parent directory is made for a file that must already exist.
    EXPECT_FALSE(FileExists(Data("test/sub")));
    EXPECT_TRUE(Backups().empty());
}

TEST_F(StoreTest, RequiredObjectAndOnlyObject) {
    WriteFile(Data("test/rec"), Obj("1", "a") + Obj("5", "e"));
    CXioStore store;
    TestRecord r1("test/rec"), r2("test/rec"), r3("test/rec"), r4("test/rec");
    // The file holds ids 1 and 5. Asking openExisting for id 4 returns -110, while id 5 opens.
    EXPECT_EQ(-110, store.openExisting(r1, 4, true));
    EXPECT_EQ(0, store.openExisting(r2, 5, true));
    ASSERT_EQ(0, store.closeRecord(r2));  // its lock would keep the readers out
    // load behaves the same way: missing id 4 returns -110, and id 5 fills the record's value and
    // id from that object.
    EXPECT_EQ(-110, store.load(r3, 4));
    EXPECT_EQ(0, store.load(r4, 5));
    EXPECT_STREQ("e", r4.value());
    EXPECT_EQ(5, r4.id());
}

TEST_F(StoreTest, SecondOpenOfTheSameRecordIsRefused) {
    WriteFile(Data("test/rec"), Obj("1", "a"));
    CXioStore store;
    TestRecord rec("test/rec");
    ASSERT_EQ(0, store.openOrCreate(rec));
    // A record already attached to this store is refused by every opening call with -73, whichever
    // operation it asks for.
    EXPECT_EQ(-73, store.openOrCreate(rec));
    EXPECT_EQ(-73, store.loadAll(rec));
    EXPECT_EQ(-73, store.openObject(rec, 1));
    EXPECT_EQ(-73, store.deleteDataFile(rec, 1));
    // Still attached to its first slot.
    EXPECT_EQ(0, rec.storeIndex());
    EXPECT_NE(nullptr, store.imageOf(rec));
}

TEST_F(StoreTest, RecordOfAnotherStoreIsNotAttachedHere) {
    WriteFile(Data("test/a"), Obj("1", "a"));
    WriteFile(Data("test/b"), Obj("1", "b"));
    CXioStore s1, s2;
    // Each store has its own token. A record's slot number alone is therefore not enough to find
    // its file.
    EXPECT_NE(s1.token(), s2.token());
    TestRecord ra("test/a", "A"), rb("test/b", "B"), loose("test/b");
    ASSERT_EQ(0, s1.openObject(ra, 1));
    ASSERT_EQ(0, s2.openObject(rb, 1));
    // Both records have slot 0, but each in its own store: ra must not write
    // into the file s2 holds for rb.
    EXPECT_EQ(-121, s2.updateObject(ra, 1));
    EXPECT_EQ(-121, s2.fillRecord(ra));
    EXPECT_EQ(-121, s2.closeRecord(ra));
    // The test expects the same -121 when s1 is given loose, a record that no store has opened.
    EXPECT_EQ(-121, s1.insertObject(loose, 2));
    // imageOf returns no image for a record of another store.
    EXPECT_EQ(nullptr, s2.imageOf(ra));
}

TEST_F(StoreTest, PathsMustStayBelowTheDataDirectory) {
    CXioStore store;
    // Paths that climb above the data directory with ".." are refused with -99, whether "/" or "\"
    // separates their parts.
    for (const char* rel : {"../outside", "test/../../outside", "..", "test\\..\\..\\x"}) {
        TestRecord rec(rel, "v");
        EXPECT_EQ(-99, store.create(rec)) << rel;
    }
    TestRecord noPath("");
    // An empty path is refused with the same code.
    EXPECT_EQ(-99, store.create(noPath));
    CXioRecord base;
    // A plain CXioRecord, not the test record, is refused by loadAll with -58.
    EXPECT_EQ(-58, store.loadAll(base));
    // No refused call created anything outside the data directory.
    EXPECT_FALSE(FileExists(tmp_.path() + "/outside"));
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(StoreTest, InsertNewObjectAppendsBehindMaxIdAndKeepsEarlierBytes) {
    // Not in id order, with a field the record does not know and a sub-list.
    const std::string before = Obj("3", "c") + "object 7\r\nvalue=g\r\nother=x\r\nobject s\r\n" +
                               "_item=1\r\nend\r\nend\r\n" + Obj("5", "e");
    // The objects are out of id order and include a field and a sub-list the test record does not
    // know. The append must keep all of these bytes as they are.
    WriteFile(Data("test/rec"), before);
    CountingEnv env("test/rec");
    {
        // use is declared before store, so the store is destroyed first. Its commit writes
        // therefore still go through the counting environment.
        ScopedEnv use(&env);
        CXioStore store;
        TestRecord rec("test/rec", "new");
        ASSERT_EQ(0, store.create(rec));
        // The highest numeric id among 3, 7 and 5 is 7, so the new object gets 8. The sub-object
        // named "s" does not count.
        EXPECT_EQ(8, rec.id());
    }
    EXPECT_EQ(before + Obj("8", "new"), ReadFile(Data("test/rec")));
    // Only the new object was written, at the end.
    EXPECT_EQ(static_cast<int64_t>(Obj("8", "new").size()), env.written);
    EXPECT_EQ(static_cast<int64_t>(before.size()), env.lowestOffset);
}

TEST_F(StoreTest, UpdateRewritesFromTheChangedObjectOn) {
    std::string before;
    // The 200 objects are set up so object 199 sits near the end of the file.
    for (int i = 1; i <= 200; ++i) before += Obj(std::to_string(i), "value " + std::to_string(i));
    WriteFile(Data("test/rec"), before);
    std::string head;
    for (int i = 1; i <= 198; ++i) head += Obj(std::to_string(i), "value " + std::to_string(i));
    CountingEnv env("test/rec");
    {
        ScopedEnv use(&env);
        CXioStore store;
        TestRecord rec("test/rec", "changed");
        ASSERT_EQ(0, store.update(rec, 199));
    }
    EXPECT_EQ(head + Obj("199", "changed") + Obj("200", "value 200"), ReadFile(Data("test/rec")));
    // The rewrite starts exactly where object 199 began, at the size of objects 1 to 198. Nothing
    // before that offset is written.
    EXPECT_EQ(static_cast<int64_t>(head.size()), env.lowestOffset);
    // "changed" is 7 bytes where "value 199" was 9, so object 200 moves 2 bytes toward the start.
    // Both objects are written again, and the file ends 2 bytes earlier.
    EXPECT_EQ(static_cast<int64_t>((Obj("199", "changed") + Obj("200", "value 200")).size()),
              env.written);
}

TEST_F(StoreTest, SeveralChangesInOneStoreEndInOneConsistentFile) {
    WriteFile(Data("test/rec"), Obj("1", "a") + Obj("2", "b"));
    {
        CXioStore store;
        TestRecord rec("test/rec");
        // openOrCreate reads the whole file, so the same image can serve updates, the new id and
        // an update of the new object.
        ASSERT_EQ(0, store.openOrCreate(rec));
        rec.setValue("A-longer");
        ASSERT_EQ(0, store.updateObject(rec, 1));
        rec.setValue("c");
        // Ids 1 and 2 exist, so the new object is 3. The next update can then find object 3 in the
        // image before anything is on disk.
        ASSERT_EQ(0, store.insertNewObject(rec));
        rec.setValue("B");
        ASSERT_EQ(0, store.updateObject(rec, 2));
        rec.setValue("C-longer");
        ASSERT_EQ(0, store.updateObject(rec, 3));
    }
    // Object 1 grew and object 3 was added and then grown. The committed file still holds each
    // object once, in order.
    EXPECT_EQ(Obj("1", "A-longer") + Obj("2", "B") + Obj("3", "C-longer"),
              ReadFile(Data("test/rec")));
}

TEST_F(StoreTest, UpdateObjectFindsTheObjectAndRefusesAMissingOne) {
    // Object 2 comes first in the file, so updating object 1 means moving past object 2 first.
    WriteFile(Data("test/rec"), Obj("2", "b") + Obj("1", "a"));
    {
        CXioStore store;
        TestRecord rec("test/rec", "A");
        ASSERT_EQ(0, store.openExisting(rec, 0, true));
        // Object 1 is not the first: the store moves to it.
        EXPECT_EQ(0, store.updateObject(rec, 1));
        // A missing object marks the store failed. Its destructor therefore rolls back the
        // successful update of object 1, which is why the file is unchanged below.
        EXPECT_EQ(-110, store.updateObject(rec, 9));
        EXPECT_EQ(-110, store.failure());
    }
    EXPECT_EQ(Obj("2", "b") + Obj("1", "a"), ReadFile(Data("test/rec")));
    // In a new file, the object is made.
    {
        CXioStore store;
        TestRecord rec("test/status", "s");
        ASSERT_EQ(0, store.openOrCreate(rec));
        // In a file just made and empty, updating object 1 creates it instead of failing.
        EXPECT_EQ(0, store.updateObject(rec, 1));
    }
    EXPECT_EQ(Obj("1", "s"), ReadFile(Data("test/status")));
}

TEST_F(StoreTest, WritesThatWouldLoseTheUnreadPartAreRefused) {
    const std::string before = Obj("1", "a") + Obj("2", "b");
    WriteFile(Data("test/rec"), before);
    CXioStore store;
    TestRecord r1("test/rec", "x"), r2("test/rec", "y");
    ASSERT_EQ(0, store.openObject(r1, 2));
    // openObject read only object 2. Saving that image as the whole file would drop object 1, so
    // saveAll returns -54.
    EXPECT_EQ(-54, store.saveAll(r1));  // the image holds object 2 only
    ASSERT_EQ(0, store.closeRecord(r1));
    ASSERT_EQ(0, store.openExisting(r2, 0, false));
    // Opened without reading, the image knows no object. Both the update and addIdItem are refused
    // with -54, and the file stays unchanged.
    EXPECT_EQ(-54, store.updateObject(r2, 1));  // nothing was read
    EXPECT_EQ(-54, store.addIdItem(r2, 4));
    EXPECT_EQ(before, ReadFile(Data("test/rec")));
}

TEST_F(StoreTest, NewIdIsRefusedForAPartlyReadImage) {
    const std::string before = Obj("1", "a") + Obj("2", "b") + Obj("3", "c");
    WriteFile(Data("test/rec"), before);
    {
        // Only object 1 was read: objects behind it may hold any id.
        CXioStore store;
        TestRecord rec("test/rec", "new");
        ASSERT_EQ(0, store.openObject(rec, 1));
        // Unread objects behind object 1 might hold a higher id than any read so far. No new id
        // can be chosen safely, so the store refuses with -54.
        EXPECT_EQ(-54, store.insertNewObject(rec));
    }
    {
        CXioStore store;
        TestRecord rec("test/rec", "new");
        ASSERT_EQ(0, store.openExisting(rec, 0, false));  // nothing read at all
        EXPECT_EQ(-54, store.insertNewObject(rec));
        // addObject is refused the same way when nothing was read.
        EXPECT_EQ(-54, store.addObject(rec, nullptr, nullptr));
    }
    EXPECT_EQ(before, ReadFile(Data("test/rec")));
    CXioStore store;
    TestRecord rec("test/rec", "new");
    ASSERT_EQ(0, store.openOrCreate(rec));  // the whole file
    // With the whole file read, the highest id is 3, so the new object gets 4.
    EXPECT_EQ(0, store.insertNewObject(rec));
    EXPECT_EQ(4, rec.id());
}

TEST_F(StoreTest, CreateFileRefusesAnExistingFile) {
    {
        CXioStore store;
        TestRecord rec("test/deep/dir/new", "v");
        // createFile makes the missing directories test/deep/dir and gives the first object id 1.
        ASSERT_EQ(0, store.createFile(rec));
        EXPECT_EQ(1, rec.id());
    }
    EXPECT_EQ(Obj("1", "v"), ReadFile(Data("test/deep/dir/new")));
    CXioStore store;
    TestRecord again("test/deep/dir/new", "w");
    // An existing file is refused with -50 and left untouched.
    EXPECT_EQ(-50, store.createFile(again));
    EXPECT_EQ(Obj("1", "v"), ReadFile(Data("test/deep/dir/new")));
}

TEST_F(StoreTest, SaveAllWithVetoAndInsertAtAndUpdateAndMove) {
    WriteFile(Data("test/rec"), Obj("1", "a") + Obj("2", "b") + Obj("3", "c"));
    {
        CXioStore store;
        TestRecord rec("test/rec");
        // vetoIds names objects that saveAll leaves out, so object 2 is dropped when the image is
        // written back.
        rec.vetoIds = {2};
        ASSERT_EQ(0, store.openOrCreate(rec));
        ASSERT_EQ(0, store.saveAll(rec));
    }
    EXPECT_EQ(Obj("1", "a") + Obj("3", "c"), ReadFile(Data("test/rec")));

    struct Case {
        int position;
        bool before;
        std::string expect;
    };
    // The position is the id of an existing object, and before chooses its side. For example, {3,
    // true} puts the new id 4 ahead of object 3. An id not in the file appends, and 0 puts the
    // object at the head whatever before says.
    const Case inserts[] = {
        {3, true, Obj("1", "a") + Obj("4", "n") + Obj("3", "c")},
        {1, true, Obj("4", "n") + Obj("1", "a") + Obj("3", "c")},
        {1, false, Obj("1", "a") + Obj("4", "n") + Obj("3", "c")},
        {9, true, Obj("1", "a") + Obj("3", "c") + Obj("4", "n")},   // missing: at the end
        {0, false, Obj("4", "n") + Obj("1", "a") + Obj("3", "c")},  // 0: at the head
    };
    for (const Case& c : inserts) {
        WriteFile(Data("test/rec"), Obj("1", "a") + Obj("3", "c"));
        {
            CXioStore store;
            TestRecord rec("test/rec", "n");
            ASSERT_EQ(0, store.insertAt(rec, c.position, c.before));
            // The file holds ids 1 and 3, so each insert takes 4 whatever its position.
            EXPECT_EQ(4, rec.id());
        }
        EXPECT_EQ(c.expect, ReadFile(Data("test/rec"))) << c.position << c.before;
    }
    // insertAt on a missing file makes it.
    {
        CXioStore store;
        TestRecord rec("test/fresh", "n");
        // For a missing file insertAt creates it with object 1; the position 5 finds nothing to
        // refer to.
        ASSERT_EQ(0, store.insertAt(rec, 5, false));
    }
    EXPECT_EQ(Obj("1", "n"), ReadFile(Data("test/fresh")));

    // updateAndMove changes object 1 to "M" and moves it relative to the position object. An id
    // not in the file moves it to the head, not to the end as insertAt does. Moving it next to
    // itself leaves it in place.
    const Case moves[] = {
        {3, false, Obj("2", "b") + Obj("3", "c") + Obj("1", "M")},
        {3, true, Obj("2", "b") + Obj("1", "M") + Obj("3", "c")},
        {2, false, Obj("2", "b") + Obj("1", "M") + Obj("3", "c")},
        {9, false, Obj("1", "M") + Obj("2", "b") + Obj("3", "c")},  // missing: to the head
        {1, false, Obj("1", "M") + Obj("2", "b") + Obj("3", "c")},  // itself: stays
    };
    for (const Case& c : moves) {
        WriteFile(Data("test/rec"), Obj("1", "a") + Obj("2", "b") + Obj("3", "c"));
        {
            CXioStore store;
            TestRecord rec("test/rec", "M");
            ASSERT_EQ(0, store.updateAndMove(rec, 1, c.position, c.before));
        }
        EXPECT_EQ(c.expect, ReadFile(Data("test/rec"))) << c.position << c.before;
    }
    CXioStore store;
    TestRecord rec("test/rec", "M");
    // The file left by the last move case has ids 1 to 3, so updating object 7 returns -110.
    EXPECT_EQ(-110, store.updateAndMove(rec, 7, 1, false));
}

TEST_F(StoreTest, IdListsAndTextListsOfTheCurrentObject) {
    TestRecord list("test/list");
    {
        CXioStore store;
        ASSERT_EQ(0, store.openOrCreate(list));
        // addNextIdItem returns the id it took from _lastid, counting up from 1 in a new file.
        EXPECT_EQ(1, store.addNextIdItem(list));
        EXPECT_EQ(2, store.addNextIdItem(list));
        // The second argument places the new item behind item 1, so the list becomes 1, 3, 2.
        // Removing 2 then leaves 1, 3.
        EXPECT_EQ(3, store.addNextIdItem(list, "1"));  // behind 1
        EXPECT_EQ(0, store.removeIdItem(list, 2));
    }
    // _lastid stays 3 after the removal, so a removed id is never handed out again.
    EXPECT_EQ("object 1\r\n_lastid=3\r\n_item=1\r\n_item=3\r\nend\r\n",
              ReadFile(Data("test/list")));

    TestRecord texts("test/texts");
    {
        CXioStore store;
        // Each text item is added in its own store. The first call creates the file and the second
        // extends the committed file.
        EXPECT_EQ(0, store.addTextItem(texts, "alpha"));
    }
    {
        CXioStore store;
        EXPECT_EQ(0, store.addTextItem(texts, "beta"));
    }
    {
        CXioStore store;
        EXPECT_EQ(0, store.removeTextItem(texts, "alpha"));
    }
    EXPECT_EQ("object 1\r\n_item=beta\r\nend\r\n", ReadFile(Data("test/texts")));

    // Removing from a missing file is no error, and does not undo an earlier
    // failure of the store.
    CXioStore store;
    TestRecord other("test/other", "o"), none("test/none");
    ASSERT_EQ(0, store.create(other));
    store.markFailed();
    EXPECT_EQ(0, store.removeTextItem(none, "x"));
    EXPECT_NE(0, store.failure());
}

TEST_F(StoreTest, SubListChangesKeepTheOtherObjects) {
    const std::string obj2 = "object 2\r\nvalue=b\r\nobject members\r\n_item=7\r\nend\r\nend\r\n";
    WriteFile(Data("test/rec"), Obj("1", "a") + obj2 + Obj("3", "c"));
    {
        CXioStore store;
        TestRecord rec("test/rec");
        // The sub-list "members" inside object 2 gets item 9 behind 7. Objects 1 and 3 are not
        // touched.
        ASSERT_EQ(0, store.addToSubList(rec, 2, "members", 9));
    }
    const std::string obj2b =
        "object 2\r\nvalue=b\r\nobject members\r\n_item=7\r\n_item=9\r\nend\r\nend\r\n";
    EXPECT_EQ(Obj("1", "a") + obj2b + Obj("3", "c"), ReadFile(Data("test/rec")));
    {
        CXioStore store;
        TestRecord rec("test/rec");
        // A list of two sub-list names is given. A name that object 2 does not hold is no error;
        // item 7 is removed from "members".
        const char* names[] = {"members", "absent"};
        ASSERT_EQ(0, store.removeFromSubLists(rec, 2, names, 2, 7));
    }
    const std::string obj2c = "object 2\r\nvalue=b\r\nobject members\r\n_item=9\r\nend\r\nend\r\n";
    EXPECT_EQ(Obj("1", "a") + obj2c + Obj("3", "c"), ReadFile(Data("test/rec")));
}

TEST_F(StoreTest, MembersAreCreatedAndDeletedWithTheirList) {
    // The records are declared outside the stores so their ids can be checked after each store has
    // committed.
    TestRecord list("test/members/index");
    TestRecord m1("test/members/1", "one"), m2("test/members/2", "two");
    {
        CXioStore store;
        // createMember makes the member file and adds the member's id to the list's index. The ids
        // come from the index's _lastid: 1, then 2.
        ASSERT_EQ(0, store.createMember(list, m1));
    }
    {
        CXioStore store;
        ASSERT_EQ(0, store.createMember(list, m2));
    }
    EXPECT_EQ(1, m1.id());
    EXPECT_EQ(2, m2.id());
    EXPECT_EQ("object 1\r\n_lastid=2\r\n_item=1\r\n_item=2\r\nend\r\n",
              ReadFile(Data("test/members/index")));
    EXPECT_EQ(Obj("2", "two"), ReadFile(Data("test/members/2")));
    {
        CXioStore store;
        // deleteMember removes both the member file and its item in the index. _lastid keeps 2.
        ASSERT_EQ(0, store.deleteMember(list, m1, 1));
    }
    EXPECT_FALSE(FileExists(Data("test/members/1")));
    EXPECT_EQ("object 1\r\n_lastid=2\r\n_item=2\r\nend\r\n", ReadFile(Data("test/members/index")));
    // Deleted and rolled back: the list and the member come back.
    {
        CXioStore store;
        // This time the store is marked failed after the delete, so both the member file and the
        // index come back.
        ASSERT_EQ(0, store.deleteMember(list, m2, 2));
        EXPECT_FALSE(FileExists(Data("test/members/2")));
        store.markFailed();
    }
    EXPECT_EQ(Obj("2", "two"), ReadFile(Data("test/members/2")));
    EXPECT_EQ("object 1\r\n_lastid=2\r\n_item=2\r\nend\r\n", ReadFile(Data("test/members/index")));
}

// ---------------------------------------------------------------------------
// Deleting

TEST_F(StoreTest, DeleteDataFileCommitsOrRestores) {
    const std::string before = Obj("1", "a");
    {
        CXioStore store;
        TestRecord rec("test/missing");
        // Deleting a missing file returns 0, and the record's id is set to the given 1.
        EXPECT_EQ(0, store.deleteDataFile(rec, 1));  // nothing to delete
        EXPECT_EQ(1, rec.id());
    }
    EXPECT_FALSE(FileExists(Data("test/missing")));

    WriteFile(Data("test/rec"), before);
    {
        CXioStore store;
        TestRecord rec("test/rec");
        ASSERT_EQ(0, store.deleteDataFile(rec, 1));
        EXPECT_FALSE(FileExists(Data("test/rec")));
        // Restored on rollback from the journal taken before the delete.
        store.markFailed();
    }
    EXPECT_EQ(before, ReadFile(Data("test/rec")));
    {
        CXioStore store;
        TestRecord rec("test/rec");
        ASSERT_EQ(0, store.deleteDataFile(rec, 1));
    }
    EXPECT_FALSE(FileExists(Data("test/rec")));
    EXPECT_TRUE(Backups().empty());
}

TEST_F(StoreTest, DeleteWholeDirectoryButNeverTheDataDirectory) {
    WriteFile(Data("spool/2023010112/a"), Obj("1", "a"));
    WriteFile(Data("spool/2023010112/b"), Obj("1", "b"));
    WriteFile(Data("office"), Obj("1", "office"));
    {
        CXioStore store;
        TestRecord rec("spool/2023010112/a");
        // The third argument true deletes the whole directory holding the file, including sibling
        // b. Its parent spool stays.
        ASSERT_EQ(0, store.deleteDataFile(rec, 0, true));
    }
    EXPECT_FALSE(FileExists(Data("spool/2023010112")));
    EXPECT_TRUE(FileExists(Data("spool")));
    {
        CXioStore store;
        TestRecord rec("office");
        // For a file directly in the data directory the whole directory would be the data
        // directory itself. The call returns -99 and the file survives.
        EXPECT_EQ(-99, store.deleteDataFile(rec, 1, true));
    }
    EXPECT_EQ(Obj("1", "office"), ReadFile(Data("office")));
}

TEST_F(StoreTest, DeleteDataFileMakesTheTemporaryDirectory) {
    WriteFile(Data("test/rec"), Obj("1", "a"));
    ASSERT_FALSE(FileExists(Tmp()));
    CXioStore store;
    TestRecord rec("test/rec");
    // The temporary directory does not exist before. The delete makes it to hold the journal,
    // which stays while the store lives.
    ASSERT_EQ(0, store.deleteDataFile(rec, 1));
    EXPECT_EQ(1u, Backups().size());
}

TEST_F(StoreTest, AParentThatIsNoDirectoryIsACodeAtOnce) {
    // Each call runs in a child process with a deadline: a retry that never
    // ends fails the test instead of hanging it.
    auto bounded = [](const std::function<int()>& call) {
        // When the child process does not finish in time, the lambda returns 1 after the first
        // expectation has already failed.
        acctest::Bounded r = acctest::RunBounded(20, call);
        EXPECT_TRUE(r.finished) << "the store did not return";
        return r.finished ? r.value : 1;
    };
    WriteFile(Data("file"), "x");
    // A symbolic link to a path that does not exist serves as the parent in the second case.
    std::filesystem::create_symlink(Data("nowhere"), Data("dangling"));
    for (const char* parent : {"file", "dangling"}) {
        SCOPED_TRACE(parent);
        EXPECT_EQ(kRcCannotOpen, bounded([&] {
                      CXioStore store;
                      TestRecord rec(std::string(parent) + "/rec");
                      return store.openOrCreate(rec);
                  }));
    }
    // The store did not follow the dangling link and create its target.
    EXPECT_FALSE(FileExists(Data("nowhere")));

    // The temporary directory in the way: no backup copy can be made, so
    // nothing is written and nothing is deleted (an open that only reads
    // needs no copy).
    const std::string before = Obj("1", "a");
    WriteFile(Data("test/rec"), before);
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling);
        // The temporary directory is replaced by a plain file or by a dangling link. Either way no
        // journal can be made there.
        std::filesystem::remove_all(Tmp());
        if (dangling)
            std::filesystem::create_symlink(Data("nowhere"), Tmp());
        else
            WriteFile(Tmp(), "not a directory");
        // Both a write and a delete need a journal first, so both return kRcNoDir and the file
        // stays as it was.
        EXPECT_EQ(kRcNoDir, bounded([] {
                      CXioStore store;
                      TestRecord rec("test/rec", "b");
                      return store.update(rec, 1);
                  }));
        EXPECT_EQ(kRcNoDir, bounded([] {
                      CXioStore store;
                      TestRecord rec("test/rec");
                      return store.deleteDataFile(rec, 1);
                  }));
        EXPECT_EQ(before, ReadFile(Data("test/rec")));
    }
}

// ---------------------------------------------------------------------------
// Audit reports

TEST_F(StoreTest, ChangesAreReportedForAuditedRecordsOnly) {
    std::vector<FileOp> ops;
    // Record is a fixture helper; every audit report made while the store works lands in ops.
    Record(&ops);
    WriteFile(Data("test/rec"), Obj("1", "a"));
    {
        CXioStore store;
        TestRecord rec("test/rec", "b"), gone("test/gone");
        // test/rec already holds object 1, so create adds object 2. That is why the first report
        // names target "2".
        ASSERT_EQ(0, store.create(rec));
        ASSERT_EQ(0, store.updateObject(rec, 1));
        WriteFile(Data("test/gone"), Obj("1", "x"));
        ASSERT_EQ(0, store.deleteDataFile(gone, 1));
        store.markFailed();
    }
    // Three operation reports come in call order, followed by two rollback reports once the marked
    // store is destroyed.
    ASSERT_EQ(5u, ops.size());
    EXPECT_EQ("ins", ops[0].op);
    EXPECT_EQ("2", ops[0].target);
    EXPECT_EQ(0, ops[0].code);
    EXPECT_NE(std::string::npos, ops[0].path.find("test"));
    EXPECT_EQ("upd", ops[1].op);
    EXPECT_EQ("1", ops[1].target);
    EXPECT_EQ("del", ops[2].op);
    EXPECT_EQ("rollback", ops[3].op);
    EXPECT_EQ(0, ops[3].code);
    EXPECT_EQ("rollback", ops[4].op);

    ops.clear();
    {
        CXioStore store;
        TestRecord quiet("test/quiet", "q");
        // With audited false, even a rollback of a created file produces no report.
        quiet.audited = false;
        ASSERT_EQ(0, store.create(quiet));
        store.markFailed();
    }
    EXPECT_TRUE(ops.empty());
}

// ---------------------------------------------------------------------------
// Failing disks

TEST_F(StoreTest, DiskFullInTheMiddleOfAnUpdateRollsBackByteForByte) {
    std::string before;
    for (int i = 1; i <= 400; ++i) before += Obj(std::to_string(i), std::string(40, 'x'));
    WriteFile(Data("test/rec"), before);
    // times 1 fails a single write. -1 keeps failing, so repairing through the held file also
    // fails and the journal must be copied back instead.
    for (int times : {1, -1}) {
        // times 1: one write fails; -1: the disk stays full (the repair through
        // the held file fails too and the backup copy is copied back).
        FaultEnv env;
        // The second write to a path containing "test/rec" fails with kComNoSpace and errno
        // ENOSPC.
        env.FailNth(FaultOp::kWrite, 2, kComNoSpace, ENOSPC, times, "test/rec");
        std::vector<FileOp> ops;
        Record(&ops);
        {
            ScopedEnv use(&env);
            CXioStore store;
            TestRecord rec("test/rec", std::string(100, 'y'));
            EXPECT_EQ(-104, store.update(rec, 2));
            EXPECT_EQ(-104, store.failure());
            // Inside the store the file is already changed: the new object went in, but the tail
            // behind it did not.
            EXPECT_NE(before, ReadFile(Data("test/rec")));  // the object went in, the tail not
        }
        // Either way the destructor's rollback restores every byte, and the journal is removed.
        EXPECT_EQ(before, ReadFile(Data("test/rec"))) << times;
        EXPECT_TRUE(Backups().empty());
        ASSERT_EQ(2u, ops.size());
        EXPECT_EQ("upd", ops[0].op);
        EXPECT_EQ(-104, ops[0].code);
        EXPECT_EQ(ENOSPC, ops[0].err);
        EXPECT_EQ("rollback", ops[1].op);
        EXPECT_EQ(0, ops[1].code);
        // The audit log is detached at the end of each pass, before ops is destroyed and the next
        // pass records into a new vector.
        comAccLogDetach();
    }
}

TEST_F(StoreTest, FailedRestoreKeepsTheBackupCopyAndReportsIt) {
    const std::string before = Obj("1", std::string(50, 'a')) + Obj("2", "b");
    WriteFile(Data("test/rec"), before);
    std::vector<FileOp> ops;
    Record(&ops);
    std::string backup;
    int closed = 0;
    {
        FaultEnv env;
        // Every write after the first fails. In addition, every rename fails, so neither repair
        // path can put the old bytes back.
        env.FailNth(FaultOp::kWrite, 2, kComNoSpace, ENOSPC, -1, "test/rec");
        // Putting the file back by a rename fails as well.
        env.FailAlways(FaultOp::kRename, kComNoSpace, ENOSPC);
        ScopedEnv use(&env);
        CXioStore store;
        TestRecord rec("test/rec", "much longer than before " + std::string(100, 'z'));
        EXPECT_EQ(-104, store.update(rec, 1));
        auto backups = Backups();
        ASSERT_EQ(1u, backups.size());
        backup = backups[0];
        // closeAll runs while the faults are still active, so the restore meets them and returns
        // -12.
        closed = store.closeAll();
    }
    EXPECT_EQ(-12, closed);
    // The only good copy is kept, named in the message buffer.
    ASSERT_TRUE(FileExists(backup));
    // The journal is the only copy of the old bytes, so it is kept with that content.
    EXPECT_EQ(before, acctest::JournalContent(backup));
    const std::string name = std::filesystem::path(backup).filename().string();
    // The message buffer names the kept journal, in the form HexOf gives its file name.
    EXPECT_NE(std::string::npos, Messages().find(HexOf(name))) << Messages();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ("rollback", ops.back().op);
    // The last audit report is the rollback with the same -12 code.
    EXPECT_EQ(-12, ops.back().code);
}

TEST_F(StoreTest, FailedCopyBackOfADeletedFileKeepsTheBackupCopy) {
    const std::string before = Obj("1", "keep me");
    WriteFile(Data("test/rec"), before);
    std::filesystem::create_directories(Tmp());
    FaultEnv env;
    // Putting the file back (a new file renamed over its name) fails.
    env.FailAlways(FaultOp::kRename, kComNoSpace, ENOSPC);
    int closed = 0;
    {
        ScopedEnv use(&env);
        CXioStore store;
        TestRecord rec("test/rec");
        // After the delete, rolling back means putting the file back from the journal by a rename,
        // which fails here.
        ASSERT_EQ(0, store.deleteDataFile(rec, 1));
        store.markFailed();
        closed = store.closeAll();
    }
    EXPECT_EQ(-12, closed);
    EXPECT_FALSE(FileExists(Data("test/rec")));
    auto backups = Backups();
    ASSERT_EQ(1u, backups.size());
    EXPECT_EQ(before, acctest::JournalContent(backups[0]));
    // The next opener puts it back.
    CXioStore store;
    TestRecord rec("test/rec");
    // loadAllAndFill on the next store finds the journal left behind and restores the file before
    // reading it. Afterwards no journal remains.
    EXPECT_EQ(0, store.loadAllAndFill(rec));
    EXPECT_STREQ("keep me", rec.value());
    EXPECT_EQ(before, ReadFile(Data("test/rec")));
    EXPECT_TRUE(Backups().empty());
}

TEST_F(StoreTest, BackupCopyRemovedByOthersStillRestores) {
    const std::string before = Obj("1", "a");
    WriteFile(Data("test/rec"), before);
    {
        CXioStore store;
        TestRecord rec("test/rec", "b");
        ASSERT_EQ(0, store.update(rec, 1));
        // Someone cleaned the temporary directory meanwhile: the store still
        // holds its journal open.
        for (const std::string& b : Backups()) std::filesystem::remove(b);
        store.markFailed();
        EXPECT_EQ(0, store.closeAll());
    }
    EXPECT_EQ(before, ReadFile(Data("test/rec")));
    EXPECT_TRUE(Backups().empty());
}

TEST_F(StoreTest, FailingBackupCopyFailsTheWriteAndLeavesTheFile) {
    FaultEnv env;
    ScopedEnv use(&env);
    WriteFile(Data("test/old"), Obj("1", "a"));
    struct Case {
        const char* what;
        FaultOp op;
        int nth;
    };
    // The copy is taken before the first byte of the file is written.
    const Case cases[] = {
        {"the copy cannot be created", FaultOp::kOpen, 1},
        {"its second write fails", FaultOp::kWrite, 2},
        {"its sync fails", FaultOp::kSync, 1},
        {"it cannot be named", FaultOp::kRenameName, 1},
        {"its directory cannot be synced", FaultOp::kSyncDir, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case arms its fault on a clean environment, so no fault from an earlier case fires.
        env.Clear();
        {
            CXioStore store;
            TestRecord old("test/old", std::string(20000, 'b'));
            // openOrCreate only reads, so no journal exists yet. The fault is armed after it so it
            // hits the copy taken for the first write.
            ASSERT_EQ(0, store.openOrCreate(old));  // only read: no copy yet
            // Only files whose path contains "journal" fail, each case at a different step of
            // making the copy.
            env.FailNth(c.op, c.nth, kComNoSpace, ENOSPC, 1, "journal");
            // With the copy not complete, the write is refused with -102 and the store is marked
            // failed. The data file was never touched.
            EXPECT_EQ(-102, store.updateObject(old, 1));
            EXPECT_EQ(-102, store.failure());
        }
        EXPECT_EQ(Obj("1", "a"), ReadFile(Data("test/old")));
        EXPECT_TRUE(Backups().empty());
    }
    // A new file has nothing to copy; its journal fails to be made and the
    // new file goes again.
    env.Clear();
    // A new file has nothing to copy, but it still needs its journal. That journal can never be
    // opened.
    env.FailAlways(FaultOp::kOpen, kComNoSpace, ENOSPC, "journal");
    CXioStore store;
    TestRecord rec("test/new", "v");
    EXPECT_EQ(-102, store.create(rec));
    store.closeAll();
    // The file that create made is removed again.
    EXPECT_FALSE(FileExists(Data("test/new")));
}

// A temporary name that another process took a moment before is left to it:
// the journal is made under another name.
TEST_F(StoreTest, TakenTemporaryNameIsNeverReusedNorRemoved) {
    WriteFile(Data("test/rec"), Obj("1", "a"));
    FaultEnv env;
    std::vector<std::string> taken;
    env.OnCall(FaultOp::kOpen, [&](const std::string& path) {
        // Only opens of journal names containing '-' are intercepted; any other open passes
        // untouched.
        if (path.find("journal") == std::string::npos || path.find('-') == std::string::npos)
            return;
        // Before each of the first two such opens, the test puts a file of its own at that path.
        // The store must then pick a third name.
        if (taken.size() < 2) {
            std::string real = path;
            // Backslashes are turned into slashes so the file can be written and read through the
            // test helpers.
            std::replace(real.begin(), real.end(), '\\', '/');
            WriteFile(real, "another process's");
            taken.push_back(real);
        }
    });
    {
        ScopedEnv use(&env);
        CXioStore store;
        TestRecord rec("test/rec", "b");
        ASSERT_EQ(0, store.update(rec, 1));
    }
    EXPECT_EQ(Obj("1", "b"), ReadFile(Data("test/rec")));
    ASSERT_EQ(2u, taken.size());
    EXPECT_NE(taken[0], taken[1]);
    // Both foreign files keep their content: the store neither wrote to nor removed a name it
    // found taken.
    for (const std::string& t : taken) EXPECT_EQ("another process's", ReadFile(t));
}

// ---------------------------------------------------------------------------
// Corrupted files

TEST_F(StoreTest, CorruptedFilesLoadWithACodeAndAppendsLoseNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        // Each case gives the code loadAllAndFill must return and the ids of the objects that must
        // be read before the insert.
        int loadAll;                   // result of loadAll
        std::vector<std::string> ids;  // objects read before the insert
    };
    std::string binary;
    // 3000 bytes made by a formula over the index. They stand for a file with no readable object,
    // and loadAll returns -110.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    const Case cases[] = {
        {"empty", "", -110, {}},
        {"binary", binary, -110, {}},
        {"nul bytes", std::string("object 1\r\nvalue=a\0b\r\nend\r\n\0\0\0", 29), 0, {"1"}},
        {"cut in a line", Obj("1", "a") + "object 2\r\nvalue=b\r\nva", 0, {"1", "2"}},
        {"no end line", Obj("1", "a") + "object 2\r\nvalue=b\r\n", 0, {"1", "2"}},
        {"open sub-list", Obj("1", "a") + "object 2\r\nobject s\r\n_item=4\r\n", 0, {"1", "2"}},
        {"end without line end", Obj("1", "a") + "object 2\r\nvalue=b\r\nend", 0, {"1", "2"}},
        {"text outside objects", "garbage\r\n" + Obj("4", "d") + "tail", 0, {"4"}},
        {"lone LF", "object 1\nvalue=a\nend\n", 0, {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Data("test/bad"), c.bytes);
        {
            CXioStore store;
            TestRecord rec("test/bad");
            comMsgClear();
            EXPECT_EQ(c.loadAll, store.loadAllAndFill(rec));
            // A damaged file says so in the message buffer; an empty one does not.
            bool noted = Messages().find(HexOf("no object")) != std::string::npos;
            // The "no object" note is expected exactly when loading failed on a file that is not
            // empty. An empty file fails silently.
            EXPECT_EQ(c.loadAll != 0 && !c.bytes.empty(), noted);
        }
        {
            CXioStore store;
            TestRecord rec("test/bad", "new");
            // The insert must succeed on every damaged file without losing what was readable.
            ASSERT_EQ(0, store.create(rec));
        }
        // Every object read before is still there, and so is the new one.
        CXioDataFile image;
        // The file is read again through the environment directly, so the result does not depend
        // on any store state.
        ASSERT_EQ(kComOk, comEnv()->Open(Data("test/bad").c_str(), kComRead, kComOpenExisting,
                                         &image.file()));
        std::unique_ptr<char[]> buf(new char[kXioBufferSize]);
        ASSERT_EQ(0, readDataFile(image, nullptr, nullptr, buf.get()));
        std::vector<std::string> ids;
        for (const CXioObject& o : image.objects()) ids.push_back(o.id);
        std::vector<std::string> expect = c.ids;
        int next = 1;
        // The expected new id is one more than the highest id read, or 1 when none was read. For
        // example, "text outside objects" has object 4, so the new id is 5.
        for (const std::string& id : c.ids) next = std::max(next, std::atoi(id.c_str()) + 1);
        expect.push_back(std::to_string(next));
        EXPECT_EQ(expect, ids);
        const CXioObject& added = image.objects().back();
        ASSERT_FALSE(added.fields.empty());
        EXPECT_EQ("value", added.fields.front().key);
        EXPECT_EQ("new", added.fields.front().value);
        // The first object read before the insert kept its field.
        if (!c.ids.empty()) {
            ASSERT_FALSE(image.objects().front().fields.empty());
            EXPECT_EQ("value", image.objects().front().fields.front().key);
        }
    }
}

// Where the image does not describe the whole file as it stands (one object
// read, or the file rewritten in place since), the store looks at the file
// again before it appends.
TEST_F(StoreTest, AppendBehindAFileNotHeldWholeLooksAtHowTheFileEnds) {
    // Object 2 here has no end line, so the file does not end cleanly.
    const std::string open = Obj("1", "a") + "object 2\r\nvalue=b\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool oneObject;  // openObject(1); else openOrCreate and update object 2 in place
        int rc;
        std::string after;
    };
    const Case cases[] = {
        {"one object read, clean end", Obj("1", "a") + Obj("2", "b"), true, 0,
         Obj("1", "a") + Obj("2", "b") + Obj("3", "new")},
        {"one object read, end line missing", open, true, -54, open},
        {"one object read, cut line behind the last end", Obj("1", "a") + "gar", true, -54,
         Obj("1", "a") + "gar"},
        // The rewrite in place gave the last object its end line: appended.
        {"rewritten in place, now clean", open, false, 0,
         Obj("1", "a") + Obj("2", "new") + Obj("3", "new")},
        // The cut line stays behind the rewritten object: all is written anew.
        {"rewritten in place, still cut", Obj("1", "a") + Obj("2", "b") + "gar", false, 0,
         Obj("1", "a") + Obj("2", "new") + Obj("3", "new")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Data("test/rec"), c.bytes);
        comMsgClear();
        {
            CXioStore store;
            TestRecord rec("test/rec", "new");
            if (c.oneObject) {
                ASSERT_EQ(0, store.openObject(rec, 1));
                EXPECT_EQ(c.rc, store.insertObject(rec, 3));
            } else {
                ASSERT_EQ(0, store.openOrCreate(rec));
                // The update rewrites object 2 in place, so the image no longer matches the file
                // on disk. Before the new id is appended, the store checks the file's end again.
                ASSERT_EQ(0, store.updateObject(rec, 2));
                EXPECT_EQ(c.rc, store.insertNewObject(rec));
            }
        }
        EXPECT_EQ(c.after, ReadFile(Data("test/rec")));
        bool rewritten = Messages().find(HexOf("unterminated end, rewritten")) != std::string::npos;
        // The note "unterminated end, rewritten" is expected only for the case where the cut line
        // had to be written away.
        EXPECT_EQ(std::string(c.name) == "rewritten in place, still cut", rewritten);
    }
}

TEST_F(StoreTest, HugeIdsGiveACodeInsteadOfWrapping) {
    // 2147483647 is the largest 32-bit int, so the next id cannot be formed without wrapping and
    // create returns -63.
    WriteFile(Data("test/rec"), Obj("2147483647", "max"));
    CXioStore store;
    TestRecord rec("test/rec", "v");
    EXPECT_EQ(-63, store.create(rec));
    WriteFile(Data("test/list"), "object 1\r\n_lastid=999999999\r\nend\r\n");
    TestRecord list("test/list");
    CXioStore s2;
    ASSERT_EQ(0, s2.openOrCreate(list));
    // The next id from this _lastid is refused with the same -63.
    EXPECT_EQ(-63, s2.addNextIdItem(list));
}

// ---------------------------------------------------------------------------
// Reading into records

TEST_F(StoreTest, FillRecordCopiesIdAndFields) {
    WriteFile(Data("test/rec"), Obj("4", "four") + Obj("6", "six"));
    CXioStore store;
    TestRecord rec("test/rec"), other("unused");
    ASSERT_EQ(0, store.openExisting(rec, 0, true));
    // With no target given, fillRecord copies the image's current object, here the first one, into
    // the record itself.
    ASSERT_EQ(0, store.fillRecord(rec));
    EXPECT_EQ(4, rec.id());
    EXPECT_STREQ("four", rec.value());
    store.imageOf(rec)->nextObject();
    // The image cursor is moved by hand, and the second argument names the record that receives
    // the fields.
    ASSERT_EQ(0, store.fillRecord(rec, &other));
    EXPECT_EQ(6, other.id());
    EXPECT_STREQ("six", other.value());
    // With field reading off, only the id is copied and the value set by hand stays.
    other.setReadFieldsFlag(false);
    other.setValue("kept");
    store.imageOf(rec)->firstObject();
    ASSERT_EQ(0, store.fillRecord(rec, &other));
    EXPECT_EQ(4, other.id());
    EXPECT_STREQ("kept", other.value());
    store.imageOf(rec)->nextObject();
    store.imageOf(rec)->nextObject();  // behind the last
    // Past the last object there is nothing to copy, and fillRecord returns -110.
    EXPECT_EQ(-110, store.fillRecord(rec, &other));
}

TEST_F(StoreTest, NewEmptyFileIsAnEmptyImage) {
    CXioStore store;
    TestRecord rec("test/status/new");
    // openOrCreate makes the missing file and its directory, and the image holds no objects.
    ASSERT_EQ(0, store.openOrCreate(rec));
    EXPECT_TRUE(FileExists(Data("test/status/new")));
    CXioDataFile* image = store.imageOf(rec);
    ASSERT_NE(nullptr, image);
    EXPECT_TRUE(image->isEmpty());
}

}  // namespace
