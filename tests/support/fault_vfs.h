// A failing SQLite VFS for tests: wraps SQLite's default VFS (so locking
// between processes stays real) and fails the Nth call of a chosen operation
// (a full disk on the journal's first write, an I/O error on the database's
// sync, a refused open ...) with a chosen SQLite code, counts and logs calls,
// records the sleeps SQLite asks for instead of sleeping, and can cut the power.
//
//   acctest::FaultVfs vfs;              // registered, not as the default
//   acctest::ScopedS3LiteVfs use(vfs);  // S3LiteOpen opens through it
//   vfs.FailNth(acctest::VfsOp::kWrite, 1, SQLITE_FULL, 1, acctest::VfsFile::kJournal);
//
// Sleeps: SQLite's busy handler sleeps through its VFS. The fake sleep (on by
// default) records the microseconds asked for and returns at once, and the
// VFS clock (xCurrentTime, xCurrentTimeInt64) moves on by them, so a busy
// timeout of 20 seconds runs out in milliseconds.
//
// Power cuts: from TrackDurability() on, the VFS remembers what a power cut
// would lose: the writes and truncations of a file since that file's last
// sync, and the names created or removed in a directory since that
// directory's last sync (SQLite syncs the directory on the first sync of a
// journal it created and on a delete it asks to sync; NoteDirSynced tells of
// other directory syncs). CutPowerAt() stops the disk before a chosen call;
// PowerCut(), once the connections are closed, puts every file into the
// state that the machine finds when it starts again.
//
// One thread at a time; the VFS must outlive every connection through it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace acctest {

enum class VfsOp {
    kOpen,
    kDelete,
    // Calls on files opened through the VFS.
    kRead,
    kWrite,
    kTruncate,
    kSync,
    kCount_,
};

// The kind of file SQLite opened (by the flags of its open), for rules and counts.
enum class VfsFile {
    kAny,
    kMainDb,
    kJournal,  // the rollback journal of a database
    kOther,    // WAL, temporary files, statement journals ...
};

const char* VfsOpName(VfsOp op);
const char* VfsFileName(VfsFile file);

// One call through the VFS, as logged.
struct VfsCall {
    VfsOp op;
    VfsFile file;
    std::string path;
    int64_t offset = 0;  // kRead / kWrite: where; kTruncate: the new size
    int amount = 0;  // kRead / kWrite: bytes; kOpen: flags; kSync: flags; kDelete: dir-sync flag
    int rc = SQLITE_OK;  // what the VFS answered
};

class FaultVfs {
  public:
    FaultVfs();
    ~FaultVfs();
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // The name it is registered under (unique within the process).
    const char* name() const { return name_.c_str(); }

    // Fails the nth matching call of op from now on (1 = the next one), and
    // the `times` - 1 matching calls after it (times < 0: every call from the
    // nth on). A call matches when its file is of the given kind and its path
    // contains path_part (empty: any). A failed call does nothing and answers
    // code (a failed read also clears the caller's buffer).
    void FailNth(VfsOp op, int nth, int code, int times = 1, VfsFile file = VfsFile::kAny,
                 const std::string& path_part = std::string());
    void FailAlways(VfsOp op, int code, VfsFile file = VfsFile::kAny,
                    const std::string& path_part = std::string()) {
        FailNth(op, 1, code, -1, file, path_part);
    }
    // Removes every rule (counts and log stay).
    void Clear();

    // Calls of op on files of the kind so far (failed ones included).
    int Calls(VfsOp op, VfsFile file = VfsFile::kAny) const;
    // Calls failed by a rule so far.
    int Failures() const { return failures_; }
    // Every call so far, in order.
    const std::vector<VfsCall>& Log() const { return log_; }
    // Forgets counts and log (rules stay).
    void ResetCounts();

    // Fake sleep (default on): xSleep records the microseconds asked for and
    // returns at once. Off: xSleep sleeps for real (and is still recorded).
    void SetFakeSleep(bool fake) { fake_sleep_ = fake; }
    const std::vector<int>& Sleeps() const { return sleeps_; }
    int64_t SleptMicros() const;

    void TrackDurability();
    // The power fails right before the nth of the next calls that change the
    // disk (write, truncate, sync, delete, an open that creates; 1 = the next
    // one). That call and every later one of those fail (SQLITE_IOERR,
    // SQLITE_CANTOPEN) and change nothing; reads, locks and closes go on.
    void CutPowerAt(int nth);
    bool PowerIsOut() const { return power_out_; }
    // A directory was synced by other means (a directory of a file opened
    // through the VFS, without its trailing separator).
    void NoteDirSynced(const std::string& dir);
    // The power goes now (unless it went already), and the files are put into
    // the state the machine finds on restart: every file with writes not
    // synced gets its synced content back, names not synced in their
    // directory are undone. Call it once no connection has a file of the VFS
    // open. Then the VFS works normally again and stops tracking.
    void PowerCut();

    // Used by the VFS callbacks.
    struct File;
    int Open(const char* path, sqlite3_file* file, int flags, int* out_flags);
    int Delete(const char* path, int sync_dir);
    int Sleep(int micros);
    int CurrentTime(sqlite3_int64* ms);
    sqlite3_vfs* root() const { return root_; }
    // Counts and logs a call; true when it must fail (*rc set).
    bool Hit(VfsOp op, VfsFile file, const std::string& path, int64_t offset, int amount, int* rc);
    void Answered(int rc) { log_.back().rc = rc; }
    // Power-cut bookkeeping around calls that change a file.
    bool BeforeChange(File* file);
    void AfterSync(File* file);

  private:
    struct Rule {
        VfsOp op;
        VfsFile file;
        std::string path_part;
        int skip;
        int times;
        int code;
    };
    // A name created or removed since its directory's last sync.
    struct NameChange {
        std::string path;
        bool created;
        std::string content;  // removed: what the file held durably
    };

    bool PowerStep();
    void SaveImage(File* file);

    std::string name_;
    sqlite3_vfs vfs_{};
    sqlite3_vfs* root_ = nullptr;
    std::vector<Rule> rules_;
    int calls_[static_cast<int>(VfsOp::kCount_)][4] = {};
    int failures_ = 0;
    std::vector<VfsCall> log_;
    bool fake_sleep_ = true;
    std::vector<int> sleeps_;
    int64_t slept_us_ = 0;  // the VFS clock runs ahead by this

    bool tracking_ = false;
    bool power_out_ = false;
    int power_countdown_ = 0;  // changing calls left before the cut; 0: none planned
    std::map<std::string, std::string> synced_;             // path -> content at its last sync
    std::map<std::string, std::vector<NameChange>> names_;  // dir -> unsynced changes
};

// S3LiteOpen opens its files through the VFS for the lifetime of the object.
class ScopedS3LiteVfs {
  public:
    explicit ScopedS3LiteVfs(const FaultVfs& vfs);
    ~ScopedS3LiteVfs();
    ScopedS3LiteVfs(const ScopedS3LiteVfs&) = delete;
    ScopedS3LiteVfs& operator=(const ScopedS3LiteVfs&) = delete;

  private:
    std::string old_;
};

}  // namespace acctest
