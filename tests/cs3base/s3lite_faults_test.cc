// The database wrapper on a failing disk: SQLite's file I/O goes through the
// test VFS, which fails chosen calls and cuts the power at chosen moments.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "cs3base/s3lite.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "support/fault_env.h"
#include "support/fault_vfs.h"
#include "support/sqltest.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace {

using acctest::FaultVfs;
using acctest::RawExec;
using acctest::RawOne;
using acctest::RawRows;
using acctest::VfsFile;
using acctest::VfsOp;

using Rows = std::vector<std::vector<std::string>>;

const char kAll[] = "SELECT access_time, outline FROM TT_ACCESSLOG ORDER BY access_time";

std::string LastMsg() {
    auto lines = acctest::MsgLines();
    return lines.empty() ? "" : lines.back();
}

// A database of several pages, a transaction that changes most of them, and
// what the file holds before and after it.
class S3LiteFaults : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_EQ(0, comMsgOpen());
        db_ = tmp_.sub("a.db");
        std::string sql = "CREATE TABLE TT_ACCESSLOG (access_time TEXT, outline TEXT);";
        for (int i = 0; i < 40; ++i)
            sql += "INSERT INTO TT_ACCESSLOG VALUES ('" + std::to_string(1000 + i) + "', '" +
                   std::string(300, 'a') + "');";
        ASSERT_EQ(SQLITE_OK, RawExec(db_, sql));
        before_ = Content();
        original_ = acctest::ReadFile(db_);
        // The same transaction on a copy, without faults.
        acctest::TempDir other;
        acctest::WriteFile(other.sub("a.db"), original_);
        ASSERT_EQ(0, S3LiteOpen(other.path().c_str(), "a.db", true));
        ASSERT_EQ(0, Change());
        ASSERT_EQ(0, S3LiteCommit());
        S3LiteClose();
        after_ = RawRows(other.sub("a.db"), kAll);
        ASSERT_EQ(80u, after_.size());
    }
    void TearDown() override {
        S3LiteClose();
        comMsgClose();
    }

    int Open() { return S3LiteOpen(tmp_.path().c_str(), "a.db", true); }

    // The transaction; the first failing statement's code, 0 when all passed.
    int Change() {
        int ret = S3LiteExecute(("UPDATE TT_ACCESSLOG SET outline = '" + std::string(300, 'b') +
                                 "' WHERE access_time < '1030'")
                                    .c_str());
        for (int i = 0; ret == 0 && i < 40; ++i) {
            ret = S3LiteExecute(("INSERT INTO TT_ACCESSLOG VALUES ('" + std::to_string(2000 + i) +
                                 "', '" + std::string(300, 'c') + "')")
                                    .c_str());
        }
        return ret;
    }

    Rows Content() { return RawRows(db_, kAll); }

    // The transaction on a fresh connection of the wrapper commits.
    void ExpectTransactionGoesThrough() {
        ASSERT_EQ(0, Open());
        EXPECT_EQ(0, Change());
        EXPECT_EQ(0, S3LiteCommit());
        S3LiteClose();
        ExpectSoundWith(after_);
    }

    // The rows the wrapper's connection sees.
    int RowsSeen() {
        int rows = -1;
        EXPECT_EQ(0, S3LiteExecute("select count(*) from TT_ACCESSLOG"));
        EXPECT_EQ(0, S3LiteGetColumnInt(nullptr, &rows));
        return rows;
    }

    // What a fresh connection of another program finds: a sound file with
    // the old or the new content.
    void ExpectSoundWith(const Rows& content) {
        EXPECT_EQ("ok", RawOne(db_, "PRAGMA integrity_check"));
        EXPECT_TRUE(Content() == content) << "rows: " << Content().size();
    }

    acctest::TempDir tmp_;
    std::string db_;
    std::string original_;
    Rows before_;
    Rows after_;
    FaultVfs vfs_;
};

// A disk that fails during a transaction: the caller gets the documented
// code, SQLite's own code in the diagnostic line, and a connection that rolls
// back, closes and opens again; the file keeps its old content for everyone.
TEST_F(S3LiteFaults, FailedWriteKeepsTheOldContentAndAUsableConnection) {
    acctest::ScopedS3LiteVfs use(vfs_);
    struct Case {
        const char* what;
        bool inCommit;  // the fault hits the commit, else the statements
        VfsOp op;
        VfsFile file;
        int nth;
        int code;   // what the VFS answers
        int ret;    // what the caller gets
        int dberr;  // SQLite's code in the diagnostic line
    };
    // With the legacy prepare, SQLite reports a statement's disk error as its
    // generic error (1); a failed COMMIT shows the real one.
    const Case cases[] = {
        {"journal open", false, VfsOp::kOpen, VfsFile::kJournal, 1, SQLITE_CANTOPEN, -1000006, 1},
        {"journal write, disk full", false, VfsOp::kWrite, VfsFile::kJournal, 1, SQLITE_FULL,
         -1000006, 1},
        {"journal write of a later statement", false, VfsOp::kWrite, VfsFile::kJournal, 9,
         SQLITE_IOERR_WRITE, -1000006, 1},
        {"database read", false, VfsOp::kRead, VfsFile::kMainDb, 3, SQLITE_IOERR_READ, -1000006, 1},
        {"journal header at commit, disk full", true, VfsOp::kWrite, VfsFile::kJournal, 1,
         SQLITE_FULL, -1000004, SQLITE_FULL},
        {"journal sync", true, VfsOp::kSync, VfsFile::kJournal, 1, SQLITE_IOERR_FSYNC, -1000004,
         SQLITE_IOERR},
        {"second journal sync", true, VfsOp::kSync, VfsFile::kJournal, 2, SQLITE_IOERR_FSYNC,
         -1000004, SQLITE_IOERR},
        {"database write, disk full", true, VfsOp::kWrite, VfsFile::kMainDb, 1, SQLITE_FULL,
         -1000004, SQLITE_FULL},
        {"database write after some pages", true, VfsOp::kWrite, VfsFile::kMainDb, 5,
         SQLITE_IOERR_WRITE, -1000004, SQLITE_IOERR},
        {"database sync", true, VfsOp::kSync, VfsFile::kMainDb, 1, SQLITE_IOERR_FSYNC, -1000004,
         SQLITE_IOERR},
        {"journal removal", true, VfsOp::kDelete, VfsFile::kJournal, 1, SQLITE_IOERR_DELETE,
         -1000004, SQLITE_IOERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        acctest::WriteFile(db_, original_);
        ASSERT_EQ(0, Open());
        if (c.inCommit) {
            ASSERT_EQ(0, Change());
        }
        vfs_.FailNth(c.op, c.nth, c.code, 1, c.file);
        comMsgClear();
        EXPECT_EQ(c.ret, c.inCommit ? S3LiteCommit() : Change());
        EXPECT_EQ(1, vfs_.Failures());
        EXPECT_NE(std::string::npos, LastMsg().find(" dberr=[" + std::to_string(c.dberr) + "]"))
            << LastMsg();
        vfs_.Clear();
        vfs_.ResetCounts();

        EXPECT_EQ(0, S3LiteRollback());
        EXPECT_EQ(40, RowsSeen());
        S3LiteClose();
        ExpectSoundWith(before_);

        ExpectTransactionGoesThrough();
    }
}

// SQLite gives up the whole transaction when a statement fails on the disk:
// what follows must not commit on its own, without the writes before it.
TEST_F(S3LiteFaults, WritesAfterATransactionSQLiteGaveUpAreRefused) {
    acctest::ScopedS3LiteVfs use(vfs_);
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, S3LiteExecute("DELETE FROM TT_ACCESSLOG WHERE access_time < '1010'"));
    vfs_.FailNth(VfsOp::kWrite, 1, SQLITE_FULL, 1, VfsFile::kJournal);
    EXPECT_EQ(-1000006, Change());
    vfs_.Clear();
    comMsgClear();
    EXPECT_EQ(-1000006, S3LiteExecute("INSERT INTO TT_ACCESSLOG VALUES ('3000', 'x')"));
    EXPECT_NE(std::string::npos, LastMsg().find("]ret[-1019]sql[INSERT ")) << LastMsg();
    EXPECT_NE(std::string::npos, LastMsg().find("transaction rolled back by an earlier error"))
        << LastMsg();
    // Reading is still fine, and shows that nothing of the transaction is left.
    EXPECT_EQ(40, RowsSeen());
    EXPECT_EQ(-1000004, S3LiteCommit());
    EXPECT_EQ(0, S3LiteRollback());
    ExpectSoundWith(before_);
    // After the rollback the connection writes again.
    EXPECT_EQ(0, Change());
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    ExpectSoundWith(after_);
}

TEST_F(S3LiteFaults, FailedOpenLeavesNoConnection) {
    acctest::ScopedS3LiteVfs use(vfs_);
    vfs_.FailNth(VfsOp::kOpen, 1, SQLITE_CANTOPEN, 1, VfsFile::kMainDb);
    comMsgClear();
    EXPECT_EQ(-1000001, Open());
    EXPECT_EQ(nullptr, S3LiteConnection());
    EXPECT_NE(std::string::npos,
              LastMsg().find("ret[-1001]dir[" + tmp_.path() +
                             "]dbs[a.db] dberr=[14] dbmsg=[unable to open database file]"))
        << LastMsg();
    ExpectTransactionGoesThrough();
}

// A compaction that fails half way leaves every row; the next one compacts.
TEST_F(S3LiteFaults, FailedCompactionKeepsEveryRow) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_, "DELETE FROM TT_ACCESSLOG WHERE access_time >= '1010'"));
    const Rows kept = Content();
    const std::string shrunk = acctest::ReadFile(db_);
    acctest::ScopedS3LiteVfs use(vfs_);
    struct Case {
        const char* what;
        VfsOp op;
        VfsFile file;
        int nth;
        int code;
    };
    const Case cases[] = {
        {"journal write, disk full", VfsOp::kWrite, VfsFile::kJournal, 3, SQLITE_FULL},
        {"journal sync", VfsOp::kSync, VfsFile::kJournal, 1, SQLITE_IOERR_FSYNC},
        {"database write", VfsOp::kWrite, VfsFile::kMainDb, 2, SQLITE_IOERR_WRITE},
        {"database truncation", VfsOp::kTruncate, VfsFile::kMainDb, 1, SQLITE_IOERR_TRUNCATE},
        {"database sync", VfsOp::kSync, VfsFile::kMainDb, 1, SQLITE_IOERR_FSYNC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        acctest::WriteFile(db_, shrunk);
        ASSERT_EQ(0, Open());
        vfs_.FailNth(c.op, c.nth, c.code, 1, c.file);
        comMsgClear();
        EXPECT_EQ(-1000006, S3LiteExecute("VACUUM TT_ACCESSLOG"));
        EXPECT_EQ(1, vfs_.Failures());
        EXPECT_NE(std::string::npos, LastMsg().find("]ret[-1006]sql[VACUUM TT_ACCESSLOG]"))
            << LastMsg();
        vfs_.Clear();
        vfs_.ResetCounts();
        S3LiteClose();
        ExpectSoundWith(kept);

        ASSERT_EQ(0, Open());
        EXPECT_EQ(0, S3LiteExecute("VACUUM TT_ACCESSLOG"));
        S3LiteClose();
        ExpectSoundWith(kept);
        EXPECT_LT(acctest::ReadFile(db_).size(), shrunk.size());
    }
}

// --- durability -----------------------------------------------------------------

// A commit with SQLite's defaults, as the wrapper leaves them: the journal is
// on disk before the database is touched, the database is on disk before the
// journal goes.
TEST_F(S3LiteFaults, CommitSyncsTheJournalThenTheDatabase) {
    acctest::ScopedS3LiteVfs use(vfs_);
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, Change());
    vfs_.ResetCounts();
    ASSERT_EQ(0, S3LiteCommit());
    const auto& log = vfs_.Log();
    auto first = [&](VfsOp op, VfsFile file) {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].op == op && log[i].file == file) return static_cast<int>(i);
        return -1;
    };
    auto last = [&](VfsOp op, VfsFile file) {
        for (size_t i = log.size(); i-- > 0;)
            if (log[i].op == op && log[i].file == file) return static_cast<int>(i);
        return -1;
    };
    // Full syncs: the journal's pages, then its header; then the database.
    EXPECT_EQ(2, vfs_.Calls(VfsOp::kSync, VfsFile::kJournal));
    EXPECT_EQ(1, vfs_.Calls(VfsOp::kSync, VfsFile::kMainDb));
    ASSERT_GE(first(VfsOp::kWrite, VfsFile::kMainDb), 0);
    EXPECT_LT(last(VfsOp::kWrite, VfsFile::kJournal), last(VfsOp::kSync, VfsFile::kJournal));
    EXPECT_LT(last(VfsOp::kSync, VfsFile::kJournal), first(VfsOp::kWrite, VfsFile::kMainDb));
    EXPECT_LT(last(VfsOp::kWrite, VfsFile::kMainDb), last(VfsOp::kSync, VfsFile::kMainDb));
    EXPECT_LT(last(VfsOp::kSync, VfsFile::kMainDb), first(VfsOp::kDelete, VfsFile::kJournal));
}

// Tells the power-cut model of the directory syncs that the system makes.
class DirSyncs : public ComEnvWrapper {
  public:
    explicit DirSyncs(FaultVfs& vfs) : ComEnvWrapper(comEnvDefault()), vfs_(vfs) {}
    ComErr SyncDir(const char* path) override {
        ComErr err = ComEnvWrapper::SyncDir(path);
        if (err == kComOk) vfs_.NoteDirSynced(path);
        return err;
    }

  private:
    FaultVfs& vfs_;
};

// Runs work (on a connection of its own, from the file content start) once
// for every moment the power can fail: before each call that changes the
// disk, and once after work has ended. After each run the machine comes back,
// the file must be sound, and check learns what work had returned.
void AtEveryPowerCut(S3LiteFaults& t, const std::string& start, const std::function<int()>& work,
                     const std::function<void(int ret)>& check) {
    acctest::ScopedS3LiteVfs use(t.vfs_);
    DirSyncs syncs(t.vfs_);
    acctest::ScopedEnv env(&syncs);
    for (int k = 1;; ++k) {
        SCOPED_TRACE("power cut at change " + std::to_string(k));
        acctest::WriteFile(t.db_, start);
        t.vfs_.TrackDurability();
        t.vfs_.CutPowerAt(k);
        ASSERT_EQ(0, t.Open());
        const int ret = work();
        const bool during = t.vfs_.PowerIsOut();
        S3LiteClose();
        t.vfs_.PowerCut();
        EXPECT_EQ("ok", RawOne(t.db_, "PRAGMA integrity_check"));
        check(ret);
        if (!during) break;
    }
}

// The machine comes back with the file before or after the transaction, and
// after it whenever the commit had succeeded.
TEST_F(S3LiteFaults, PowerCutAtAnyMomentLeavesBeforeOrAfter) {
    int befores = 0, afters = 0;
    AtEveryPowerCut(
        *this, original_,
        [this] {
            int ret = Change();
            return ret == 0 ? S3LiteCommit() : ret;
        },
        [&](int ret) {
            const Rows now = Content();
            EXPECT_TRUE(now == before_ || now == after_) << "rows: " << now.size();
            if (ret == 0) {
                EXPECT_TRUE(now == after_) << "a commit that succeeded was lost";
            }
            befores += now == before_;
            afters += now == after_;
        });
    RecordProperty("before", befores);
    RecordProperty("after", afters);
    EXPECT_GT(befores, 10);
    EXPECT_GE(afters, 1);
}

// A compaction cut short by the power keeps every row.
TEST_F(S3LiteFaults, PowerCutDuringACompactionKeepsEveryRow) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_, "DELETE FROM TT_ACCESSLOG WHERE access_time >= '1010'"));
    const Rows kept = Content();
    int runs = 0;
    AtEveryPowerCut(
        *this, acctest::ReadFile(db_), [] { return S3LiteExecute("VACUUM TT_ACCESSLOG"); },
        [&](int) {
            EXPECT_TRUE(Content() == kept);
            ++runs;
        });
    EXPECT_GT(runs, 5);
}

// A commit is stored once SQLite has removed its journal for good; when that
// removal cannot be made durable the caller hears that the commit failed.
TEST_F(S3LiteFaults, CommitWhoseJournalRemovalCannotBeSyncedFails) {
    acctest::FaultEnv env;
    acctest::ScopedEnv use(&env);
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, Change());
    env.FailNth(acctest::FaultOp::kSyncDir, 1, kComOther, EIO);
    comMsgClear();
    EXPECT_EQ(-1000004, S3LiteCommit());
    EXPECT_EQ(1, env.Failures());
    EXPECT_NE(std::string::npos,
              LastMsg().find("]iret[-1004] dberr=[10] dbmsg=[cannot sync the directory of the "
                             "database, errno 5]"))
        << LastMsg();
    // SQLite has committed: there is nothing left to roll back.
    EXPECT_EQ(0, S3LiteRollback());
    S3LiteClose();
    ExpectSoundWith(after_);
    EXPECT_EQ(1, env.Calls(acctest::FaultOp::kSyncDir));
}

}  // namespace
