// A failing env for tests: fails the Nth call of a chosen operation (a full
// disk on the third write, a refused open, a failed rename ...) with a chosen
// error class and errno, counts calls, and can record sleeps instead of
// sleeping. Files opened through it are wrapped, so a test can fail a write on
// a file that is already open.
//
//   acctest::FaultEnv env;
//   env.FailNth(acctest::FaultOp::kWrite, 2, kComNoSpace, ENOSPC);
//   acctest::ScopedEnv use(&env);   // comEnv() is env until the end of scope
#pragma once

#include <cerrno>
#include <string>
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
    // Removes every rule (counters stay).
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

    ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                std::unique_ptr<ComFile>* out) override;
    ComErr OpenAppend(const char* path, std::unique_ptr<ComFile>* out) override;
    ComErr RemoveFile(const char* path) override;
    ComErr Rename(const char* from, const char* to) override;
    ComErr CopyFile(const char* from, const char* to, bool fail_if_exists) override;
    ComErr MakeDir(const char* path) override;
    ComErr RemoveDir(const char* path) override;
    ComErr ListDir(const char* path, std::vector<ComDirEntry>* out) override;
    ComErr Stat(const char* path, ComStat* out) override;
    ComErr SyncDir(const char* path) override;
    time_t Now() override;
    bool SleepSeconds(int seconds) override;

    // Used by the wrapped files: counts a call and tells whether it must fail
    // (then *err / errno are set).
    bool Hit(FaultOp op, const std::string& path, const std::string& path2, ComErr* err);

  private:
    struct Rule {
        FaultOp op;
        std::string path_part;
        int skip;   // matching calls still to let through
        int times;  // failures still to give (< 0: unlimited)
        ComErr err;
        int errnum;
    };
    std::vector<Rule> rules_;
    int calls_[static_cast<int>(FaultOp::kCount_)] = {};
    int failures_ = 0;
    bool fake_sleep_ = false;
    std::vector<int> sleeps_;
    time_t now_ = 0;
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
