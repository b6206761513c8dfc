// A failing env for tests: fails the Nth call of a chosen operation (a full
// disk on the third write, a refused open, a failed rename ...) with a chosen
// error class and errno, counts calls, and can record sleeps instead of
// sleeping. Files opened through it are wrapped, so a test can fail a write on
// a file that is already open.
//
//   acctest::FaultEnv env;
//   env.FailNth(acctest::FaultOp::kWrite, 2, kComNoSpace, ENOSPC);
//   acctest::ScopedEnv use(&env);   // comEnv() is env until the end of scope
//
// Power cuts: with TrackDurability the env also keeps what a power cut would
// leave of the files it touches, so a test can ask what survives a power cut
// at any step of an operation:
//
//   env.TrackDurability();
//   env.CutPowerAt(5);          // the 5th write, sync or directory change fails, and all after it
//   { ScopedEnv use(&env); ... run the operation, let its objects go ... }
//   env.PowerCut(seed);         // the disk as the machine would find it on restart
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace acctest {

enum class FaultOp {
    kOpen,
    kOpenAppend,
    kRemoveFile,
    kRename,
    kCopyFile,
    kMakeDir,
    kRemoveDir,
    kListDir,
    kStat,
    kSyncDir,
    // Calls on files opened through the env.
    kRead,
    kWrite,
    kSeek,
    kTruncate,
    kSize,
    kSync,
    kRemoveName,
    kRenameName,
    // OpenDir of the env and of directories opened through it. Calls on
    // those directories count as the env's calls of the same kind
    // (kRemoveFile, kRemoveDir, kSyncDir), with the directory's path and
    // the name joined by '/'.
    kOpenDir,
    kCount_,
};

class FaultEnv : public ComEnvWrapper {
  public:
    explicit FaultEnv(ComEnv* target = comEnvDefault());

    // Fails the nth matching call of op from now on (1 = the next one), and
    // the `times` - 1 matching calls after it (times < 0: every call from the
    // nth on). Only calls whose path (for file calls: the path the file was
    // opened with; for Rename and CopyFile: either path) contains path_part
    // match; an empty path_part matches every call. A failed call does
    // nothing but set errno = errnum and return err (Read, Seek and Size
    // return -1).
    void FailNth(FaultOp op, int nth, ComErr err, int errnum, int times = 1,
                 const std::string& path_part = std::string());
    void FailAlways(FaultOp op, ComErr err, int errnum,
                    const std::string& path_part = std::string()) {
        FailNth(op, 1, err, errnum, -1, path_part);
    }
    // Calls fn with the path before every call of op from now on (for file
    // calls: the path the file was opened with), so that a test can look at
    // the files, or let another process act, at that very moment.
    void OnCall(FaultOp op, std::function<void(const std::string& path)> fn);
    // Removes every rule and hook (counters stay).
    void Clear();

    // Calls of op made through this env so far (failed ones included).
    int Calls(FaultOp op) const;
    // Calls failed by a rule so far.
    int Failures() const { return failures_; }

    // When set, SleepSeconds records its argument and returns true at once.
    void SetFakeSleep(bool fake) { fake_sleep_ = fake; }
    const std::vector<int>& Sleeps() const { return sleeps_; }
    // When set (non-zero), Now returns this value, advanced by every faked sleep.
    void SetNow(time_t now) { now_ = now; }

    // ----- Power cuts -----
    // From now on the env keeps what a power cut would leave of the files it
    // touches: the content each file had at its last Sync plus the writes and
    // truncations made since, and the directory changes (files created,
    // renamed or removed; directories made or removed) not yet followed by a
    // SyncDir of the directory they changed (of the target's directory for a
    // rename). A file is known from the first call that touches it; the
    // content it had then counts as durable. Files written through OpenAppend
    // (logs) are not followed.
    void TrackDurability();
    // The power goes at the nth step from now on (1 = the next one). Steps are
    // writes, truncations, syncs of files and directories, and directory
    // changes (an open that may create a file counts). That call and every
    // call after it fails with kComOther and errno EIO: the machine stopped.
    void CutPowerAt(int nth);
    bool PowerIsOut() const { return power_out_; }
    // Steps made since TrackDurability.
    int Steps() const { return steps_; }
    // Puts the files into the state the machine finds after the power cut.
    // Seed 0: every write and directory change that was not synced is lost.
    // Another seed: a random part of them survives, as a disk may keep some
    // of what it was given: each unsynced write or truncation on its own, the
    // directory changes in the order they were made up to a random point.
    // Then the env works normally again and stops tracking. Call it once the
    // dead operation's files are closed.
    void PowerCut(unsigned seed = 0);

    ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                std::unique_ptr<ComFile>* out) override;
    ComErr OpenAppend(const char* path, std::unique_ptr<ComFile>* out) override;
    ComErr RemoveFile(const char* path) override;
    ComErr Rename(const char* from, const char* to) override;
    ComErr RenameNew(const char* from, const char* to) override;
    ComErr LinkStat(const char* path, ComStat* out) override;
    ComErr CopyFile(const char* from, const char* to, bool fail_if_exists) override;
    ComErr MakeDir(const char* path) override;
    ComErr RemoveDir(const char* path) override;
    ComErr OpenDir(const char* path, std::unique_ptr<ComDir>* out) override;
    ComErr ListDir(const char* path, std::vector<ComDirEntry>* out) override;
    ComErr Stat(const char* path, ComStat* out) override;
    ComErr SyncDir(const char* path) override;
    time_t Now() override;
    bool SleepSeconds(int seconds) override;

    // Used by the wrapped files: counts a call and tells whether it must fail
    // (then *err / errno are set): by a rule, or because the power is out
    // (a step at the cut takes it out).
    bool Hit(FaultOp op, const std::string& path, const std::string& path2, ComErr* err);

    // Used by the wrapped directories: the env's call of that kind on path,
    // its real work done by op.
    ComErr RemoveFileBy(const std::string& path, const std::function<ComErr()>& op);
    ComErr RemoveDirBy(const std::string& path, const std::function<ComErr()>& op);
    ComErr SyncDirBy(const std::string& path, const std::function<ComErr()>& op);
    ComErr OpenDirBy(const std::string& path, const std::function<ComErr(std::unique_ptr<ComDir>*)>& op,
                     std::unique_ptr<ComDir>* out);

    // Identity of a file on disk (device, inode).
    using FileKey = std::pair<uint64_t, uint64_t>;
    // Used by the wrapped files while durability is tracked.
    bool Tracking() const { return tracking_; }
    void NoteWrite(const FileKey& key, int64_t offset, const void* data, size_t n);
    void NoteTruncate(const FileKey& key, int64_t size);
    void NoteSync(const FileKey& key, std::string content);
    void NoteRemoveName(const FileKey& key, const std::string& path);
    void NoteRenameName(const FileKey& key, const std::string& from, const std::string& to);

  private:
    struct Rule {
        FaultOp op;
        std::string path_part;
        int skip;   // matching calls still to let through
        int times;  // failures still to give (< 0: unlimited)
        ComErr err;
        int errnum;
    };
    // A change of a file's content not yet synced.
    struct Pending {
        bool truncate;
        int64_t offset;  // the size for a truncation
        std::string bytes;
    };
    struct FileModel {
        std::string durable;
        std::vector<Pending> pending;
    };
    // A change of a directory not yet synced.
    struct DirChange {
        enum Kind { kCreate, kRemove, kRename, kMakeDir, kRemoveDir } kind;
        std::string path;  // normalised; the source of a rename
        std::string to;    // the target of a rename
        FileKey file{};
        bool replaced = false;  // a rename or copy replaced the file `old` at its target
        FileKey old{};
    };

    // A step of the power-cut model: true (err set) when the call must fail.
    bool Step(ComErr* err);
    bool Out(ComErr* err) const;
    // The model of the file a path names now (known from now on); false when
    // the path names no regular file.
    bool Know(const std::string& norm, FileKey* key);
    void Forget(const std::string& norm);
    void Changed(DirChange change);

    std::vector<Rule> rules_;
    std::map<FaultOp, std::function<void(const std::string&)>> hooks_;
    int calls_[static_cast<int>(FaultOp::kCount_)] = {};
    int failures_ = 0;
    bool fake_sleep_ = false;
    std::vector<int> sleeps_;
    time_t now_ = 0;

    bool tracking_ = false;
    bool power_out_ = false;
    int steps_ = 0;
    int cut_at_ = 0;
    std::map<FileKey, FileModel> files_;
    std::map<std::string, FileKey> where_;  // normalised path -> file
    std::vector<DirChange> changes_;
};

// Installs an env for the lifetime of the object, then restores the previous one.
class ScopedEnv {
  public:
    explicit ScopedEnv(ComEnv* env) : old_(comEnvInstall(env)) {}
    ~ScopedEnv() { comEnvInstall(old_ == comEnvDefault() ? nullptr : old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    ComEnv* old_;
};

}  // namespace acctest
