// The one interface between the system and the operating system.
//
// Every file, directory, clock and process call of the system goes through the
// ComEnv installed for the process (comEnv()). The default is the Linux
// implementation; a test installs a wrapper that fails chosen calls (a full
// disk, a refused open, a failed rename) to check that nothing is lost.
//
// Everything this layer creates gets the permission bits the process's umask
// allows (files 0666, directories 0777, less the umask), and nothing else:
// the service's UMask decides who else may read the data.
//
// Files are opened with one of four sharing kinds, which reproduce the rule
// that a second opener is refused while the holder does not share the access
// it asks for, between processes and between two handles of one process:
//
//   kind            access       shares with others
//   kExclusive      read+write   nothing
//   kSharedWrite    read+write   read
//   kRead           read         read
//   kReadShareAll   read         read+write
//
// Paths may use '\' and '/' as separators; the implementation turns '\' into
// '/' (Shift_JIS-aware) at the system boundary only. The base directory is the
// exception (comOsSetBase): its bytes are the system's own and pass unchanged.
//
// Every failed call leaves the system error number in errno (a failing test
// env sets it too), so callers can show it in their messages. A refusal
// because another handle holds the file (kComSharing) always leaves EAGAIN.
//
// The sharing locks are advisory locks of the local kernel: they reach other
// processes of this machine only, and need a local filesystem.
//
// Durability: a write, a truncation, and a change of a directory (a file
// created, renamed or removed) may still be lost in a power cut after the call
// returned. ComFile::Sync makes a file's content and size durable, and
// ComEnv::SyncDir the entries of one directory; whatever the system promises
// to have stored must have gone through them. A process that is killed loses
// nothing it wrote: only the machine going down does.
//
// SQLite database files: SQLite locks with classic POSIX record locks, which
// the process loses on EVERY descriptor of the file as soon as ANY descriptor
// of it is closed. While the process has a connection to a database, never
// Open, CopyFile, RemoveFile or Rename that database file through this layer
// (each opens and closes a descriptor of it). Copy or remove a database only
// while the process has no connection to it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Error classes the layers above distinguish.
enum ComErr {
    kComOk = 0,
    kComFileNotFound,  // the file itself is missing
    kComPathNotFound,  // a directory on the way is missing (or is not a directory)
    kComSharing,       // refused because another handle holds the file
    kComAccessDenied,  // permissions (EACCES/EPERM)
    kComExists,        // the name exists and must not
    kComNotEmpty,      // a directory to remove still has entries
    kComNoSpace,       // disk full or quota
    kComNotDir,        // a listed path is not a directory
    kComOther,
};

enum ComShareKind { kComExclusive, kComSharedWrite, kComRead, kComReadShareAll };

enum ComDisposition {
    kComOpenExisting,  // fails with kComFileNotFound / kComPathNotFound
    kComOpenAlways,    // opens, or creates when missing
    kComCreateNew,     // fails with kComExists when the name exists
};

// One entry of a directory listing (never "." or "..").
struct ComDirEntry {
    std::string name;
    bool is_dir = false;
    // A symbolic link, whatever it points to (is_dir is then false): listed,
    // never followed.
    bool is_link = false;
    // Neither a regular file, a directory nor a link: a fifo, a socket, a
    // device. Opening one may block or act on a device: callers never do.
    bool is_other = false;
    int64_t size = 0;
    time_t create_time = 0;  // 0 when unknown
    time_t access_time = 0;  // 0 when unknown
    time_t write_time = 0;
    int64_t owner = -1;      // the owner's user id, -1 when unknown
};

struct ComStat {
    bool is_dir = false;
    bool is_link = false;    // only from LinkStat: the name is a symbolic link
    bool is_other = false;   // a fifo, a socket, a device (ComDirEntry::is_other)
    int64_t size = 0;        // 0 for a directory
    time_t create_time = 0;  // 0 when unknown
    time_t access_time = 0;
    time_t write_time = 0;
    int64_t owner = -1;      // the owner's user id, -1 when unknown
};

// Which file a name or a handle reaches: the same device and inode is the
// same file.
struct ComFileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const ComFileId&) const = default;
};

// An open file. Closing (destruction) releases its sharing lock.
class ComFile {
  public:
    virtual ~ComFile() = default;
    // Bytes read, 0 at end of file, -1 on failure.
    virtual int64_t Read(void* buf, size_t n) = 0;
    // kComOk only when all n bytes were written.
    virtual ComErr Write(const void* buf, size_t n) = 0;
    // whence as SEEK_SET / SEEK_CUR / SEEK_END; the new position or -1.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // Cuts the file at the current position.
    virtual ComErr TruncateHere() = 0;
    virtual int64_t Size() = 0;
    // Makes the file's content and size durable (they survive a power cut):
    // kComOk once they are on stable storage. Its name is not covered: sync
    // the directory for a file created, renamed or removed.
    virtual ComErr Sync() = 0;
    // Removes the name path when it names this very file, which the handle
    // keeps open and locked (RemoveFile refuses a held file, also to its
    // holder). The handles this one lets in (readers in shared mode) do not
    // keep the name. kComFileNotFound when path names another file or
    // nothing: then nothing is removed.
    virtual ComErr RemoveName(const char* path) = 0;
    // Renames from to to when from names this very file (held: RemoveName
    // above), never replacing: kComExists when to exists, kComFileNotFound
    // when from names another file or nothing. The file stays held under its
    // new name throughout.
    virtual ComErr RenameName(const char* from, const char* to) = 0;
    // The file the handle holds. Here (files that are not on a disk):
    // kComOther, errno ENOSYS.
    virtual ComErr FileId(ComFileId* out) {
        (void)out;
        errno = ENOSYS;
        return kComOther;
    }
    // Sets the file's permission bits to mode (0644: readable by every
    // user), whatever the umask made them: only for files that hold no
    // user data. Here (files that are not on a disk): kComOk.
    virtual ComErr SetMode(unsigned mode) {
        (void)mode;
        return kComOk;
    }
};

// An open directory. Names in it are reached through the handle, never
// through a path: a directory on the way that is swapped for a symbolic link
// meanwhile is not followed, since the handle keeps the directory it opened.
// Names are single entries (no separator, '\' counting as one as in paths):
// another name gives kComOther with errno EINVAL.
class ComDir {
  public:
    virtual ~ComDir() = default;
    // The directory name in this one, never through a symbolic link: a link
    // gives kComOther with errno ELOOP, a file kComNotDir, a missing name
    // kComFileNotFound.
    virtual ComErr OpenDir(const char* name, std::unique_ptr<ComDir>* out) = 0;
    // ComEnv::RemoveFile of name in this directory, with its refusals (a
    // file a handle holds gives kComSharing, a directory kComAccessDenied);
    // a link is removed itself.
    virtual ComErr RemoveFile(const char* name) = 0;
    // ComEnv::RemoveDir of name in this directory; a link gives kComNotDir.
    virtual ComErr RemoveDir(const char* name) = 0;
    // ComEnv::SyncDir of this directory.
    virtual ComErr Sync() = 0;
    // The file name is in this directory, the name itself (a link is not
    // followed): kComFileNotFound when missing. Null: this directory.
    virtual ComErr FileId(const char* name, ComFileId* out) = 0;
    // ComEnv::RenameNew of name in this directory to toName in the directory
    // to, both reached through their handles, never replacing (kComExists).
    // held: the caller's handle of the file, which name must reach
    // (kComFileNotFound otherwise), as ComFile::RenameName; without it a
    // regular file any handle holds is refused (kComSharing). Directories of
    // different envs give kComOther with errno EXDEV.
    virtual ComErr RenameNew(const char* name, ComDir& to, const char* toName, ComFile* held) = 0;
    // The directory of the env below the wrappers of tests.
    virtual ComDir* Native() { return this; }
};

class ComEnv {
  public:
    virtual ~ComEnv() = default;

    // Files. Open never truncates: cut a file with TruncateHere once it is held.
    // A directory, or anything that is not a regular file, gives kComAccessDenied.
    // An open that may write (kComExclusive, kComSharedWrite) never goes
    // through a symbolic link: a name that is one gives kComOther with errno
    // ELOOP, so that nothing is written outside the tree the name lies in.
    // Reading opens follow links.
    virtual ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                        std::unique_ptr<ComFile>* out) = 0;
    // Append-mode writer for log files: created with mode 0666 when missing,
    // no sharing lock, no directories created.
    virtual ComErr OpenAppend(const char* path, std::unique_ptr<ComFile>* out) = 0;
    // Deleting or renaming a file that any handle holds (also one of this
    // process) is refused with kComSharing. Rename replaces an existing target
    // unless that one is held. RemoveFile of a directory gives kComAccessDenied.
    virtual ComErr RemoveFile(const char* path) = 0;
    virtual ComErr Rename(const char* from, const char* to) = 0;
    // Rename that never replaces: kComExists when to exists (also when it is
    // a link to nothing), at once and atomically. The name itself moves: a
    // symbolic link is moved as a link, and what it points to is never
    // looked at. A regular file that any handle holds is refused
    // (kComSharing), as for Rename.
    virtual ComErr RenameNew(const char* from, const char* to) = 0;
    // Reads the source as kComRead (a source held by a writer gives
    // kComSharing). The target appears complete or not at all: with
    // fail_if_exists an existing name gives kComExists (atomically), otherwise
    // the target is replaced unless it is held (kComSharing). The copy keeps
    // the source's last-write time, but its permission bits are those of any
    // new file (0666 less the umask), never the source's: a database copied
    // from a template readable by all must not make user data readable by
    // all. Its content is on the
    // disk before it takes the target's name, and the name is on the disk
    // when CopyFile returns kComOk. While it is made the copy has no name a
    // listing shows, and a copier that dies leaves none behind.
    virtual ComErr CopyFile(const char* from, const char* to, bool fail_if_exists) = 0;

    // Directories. MakeDir: kComExists when the name exists, kComPathNotFound
    // when the parent is missing. RemoveDir: kComNotEmpty, kComNotDir.
    virtual ComErr MakeDir(const char* path) = 0;
    virtual ComErr RemoveDir(const char* path) = 0;
    // The directory path names, as every path call finds it (links on the
    // way, the last name too, are followed: a directory the installation
    // was given may be a link); what lies below it is then reached through
    // the handle (ComDir). kComPathNotFound when missing, kComNotDir for a
    // file.
    virtual ComErr OpenDir(const char* path, std::unique_ptr<ComDir>* out) = 0;
    // Entries in the order the system lists them. A missing directory gives
    // kComPathNotFound, a path naming a file kComNotDir. Symbolic links are
    // listed as files with is_link (never followed), so a tree walk stays
    // inside the tree.
    // An entry removed while the directory is listed is left out; any other
    // entry that cannot be read fails the whole listing (out is then empty),
    // never a shorter one. Files this layer is still making (a copy before
    // it replaces its target) are never listed; a listing removes those left
    // by a process that died.
    virtual ComErr ListDir(const char* path, std::vector<ComDirEntry>* out) = 0;
    // ListDir for names and kinds only: sizes and times read 0, and an entry
    // removed while the directory is listed may still be in it. Cheaper where
    // the system tells the kinds with the names.
    virtual ComErr ListNames(const char* path, std::vector<ComDirEntry>* out) {
        return ListDir(path, out);
    }
    // Follows symbolic links.
    virtual ComErr Stat(const char* path, ComStat* out) = 0;
    // Stat of the name itself: a symbolic link is not followed (is_link set,
    // is_dir false, size that of the link). A link to nothing is kComOk.
    virtual ComErr LinkStat(const char* path, ComStat* out) = 0;
    // Whether path names something (following links), as Stat would find
    // it, without telling why not: cheaper where only that is asked.
    virtual bool Exists(const char* path) {
        ComStat st;
        return Stat(path, &st) == kComOk;
    }
    // Makes the changes of the directory's entries so far (files created in
    // it, renamed into or out of it, removed from it; directories made or
    // removed in it) durable. A missing directory gives kComPathNotFound.
    virtual ComErr SyncDir(const char* path) = 0;

    // Clock and process.
    virtual time_t Now() = 0;
    // Milliseconds, wrapping at 2^32 like a 32-bit tick counter.
    virtual uint32_t TickCount() = 0;
    // Sleeps whole seconds; returns early (false) when a stop was signalled,
    // and (true) at a wake-up while the sleep is wakeable (comSleepWakeable).
    virtual bool SleepSeconds(int seconds) = 0;
    virtual int ProcessId() = 0;
};

// The base directory as the operating system gave it (set by comPathSetBase).
// The system's own paths begin with it, with every '/' turned into '\'; its
// bytes need not be Shift_JIS (a UTF-8 name, a name with a '\' in it), so they
// are never scanned as Shift_JIS: only the text after it is. 0, or -10 when
// memory runs out (the base is then unset). Null or "" unsets it.
int comOsSetBase(const char* base);
// The base directory comOsSetBase set ("" when none).
const char* comOsBase();
// When path names the base directory or lies below it (the base in either
// separator form, then a separator or the end): the length of the base in
// path, and *os_base (when not null) the base as the system gave it, of the
// same length, whose '/' bytes are the base's separators. Else 0.
size_t comOsBasePrefix(const char* path, const char** os_base = nullptr);
// out = path as the operating system takes it: the base as the system gave
// it, then the rest with '\' turned into '/' (Shift_JIS-aware). 0, or -10
// when memory runs out.
int comOsPath(const char* path, std::string& out);

// The env of the process: the Linux implementation unless a test installed another.
ComEnv* comEnv();
// Installs env (null restores the default); returns the previous one.
ComEnv* comEnvInstall(ComEnv* env);
// The Linux implementation.
ComEnv* comEnvDefault();

// Wakes every current and future SleepSeconds of the default env (until reset);
// safe to call from a signal handler. It is also the process's stop request:
// comStopSignalled() is true from then on.
void comSleepInterrupt();
// Forgets an interrupt (and the stop signals counted so far).
void comSleepReset();

// A wake-up without a stop: asks a long-running program to start its next
// cycle now. It ends the current (or the next) wakeable sleep of the default
// env at once, and stays until comWakeTake takes it, so one that comes while
// the program works ends the wait after that work. Sleeps that are not
// wakeable (retry pauses) go on. Safe to call from a signal handler.
void comSleepWake();
// Whether a wake-up came since the last call (it is taken).
bool comWakeTake();
// Makes the default env's sleeps wakeable (on) or not (off, the default):
// on only while a program waits between its cycles.
void comSleepWakeable(bool on);

// Signals for a long-running program: after this call SIGTERM and SIGINT ask
// the process to stop. The first one calls comSleepInterrupt, so sleeps and
// retry pauses end at once and comStopSignalled() turns true; the program is
// expected to finish or undo the unit of work in hand and end normally. A
// second one ends the process at once with _exit(128 + the signal number),
// which is as safe for the files as a kill. SIGHUP, the service managers'
// "reload", calls comSleepWake (the program reads its settings each cycle);
// SIGPIPE is ignored (a write to a closed pipe fails with EPIPE instead of
// ending the process). The handlers only set flags and write to the wake-up
// descriptor, and keep errno. 0, or -1 when a handler cannot be installed
// (errno set).
int comStopSignalsInstall();
// True once a stop was asked for (comSleepInterrupt or a stop signal), until
// comSleepReset. One atomic load: cheap enough to test between files.
bool comStopSignalled();

// The user id the process acts as (its effective one), and the name of a
// user id ("" when the system knows none). Files the process makes belong to
// that user.
int64_t comProcessUser();
std::string comUserName(int64_t uid);

// True when the descriptor (2 for standard error) is a terminal, so that a
// program may draw progress there; false for a pipe, a file or a closed
// descriptor. errno is kept.
bool comIsTerminal(int fd);

// Forwards every call to the file it owns; wrapping envs derive from it and
// override the calls they want to watch or change.
class ComFileWrapper : public ComFile {
  public:
    explicit ComFileWrapper(std::unique_ptr<ComFile> target) : target_(std::move(target)) {}
    ComFile* target() const { return target_.get(); }

    int64_t Read(void* buf, size_t n) override { return target_->Read(buf, n); }
    ComErr Write(const void* buf, size_t n) override { return target_->Write(buf, n); }
    int64_t Seek(int64_t offset, int whence) override { return target_->Seek(offset, whence); }
    ComErr TruncateHere() override { return target_->TruncateHere(); }
    int64_t Size() override { return target_->Size(); }
    ComErr Sync() override { return target_->Sync(); }
    ComErr RemoveName(const char* path) override { return target_->RemoveName(path); }
    ComErr RenameName(const char* from, const char* to) override {
        return target_->RenameName(from, to);
    }
    ComErr FileId(ComFileId* out) override { return target_->FileId(out); }
    ComErr SetMode(unsigned mode) override { return target_->SetMode(mode); }

  private:
    std::unique_ptr<ComFile> target_;
};

// Forwards every call to another env; tests derive from it and override the
// calls they want to fail.
class ComEnvWrapper : public ComEnv {
  public:
    explicit ComEnvWrapper(ComEnv* target) : target_(target) {}
    ComEnv* target() const { return target_; }

    ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                std::unique_ptr<ComFile>* out) override {
        return target_->Open(path, kind, disp, out);
    }
    ComErr OpenAppend(const char* path, std::unique_ptr<ComFile>* out) override {
        return target_->OpenAppend(path, out);
    }
    ComErr RemoveFile(const char* path) override { return target_->RemoveFile(path); }
    ComErr Rename(const char* from, const char* to) override { return target_->Rename(from, to); }
    ComErr RenameNew(const char* from, const char* to) override {
        return target_->RenameNew(from, to);
    }
    ComErr CopyFile(const char* from, const char* to, bool fail_if_exists) override {
        return target_->CopyFile(from, to, fail_if_exists);
    }
    ComErr MakeDir(const char* path) override { return target_->MakeDir(path); }
    ComErr RemoveDir(const char* path) override { return target_->RemoveDir(path); }
    ComErr OpenDir(const char* path, std::unique_ptr<ComDir>* out) override {
        return target_->OpenDir(path, out);
    }
    ComErr ListDir(const char* path, std::vector<ComDirEntry>* out) override {
        return target_->ListDir(path, out);
    }
    ComErr Stat(const char* path, ComStat* out) override { return target_->Stat(path, out); }
    ComErr LinkStat(const char* path, ComStat* out) override {
        return target_->LinkStat(path, out);
    }
    ComErr SyncDir(const char* path) override { return target_->SyncDir(path); }
    time_t Now() override { return target_->Now(); }
    uint32_t TickCount() override { return target_->TickCount(); }
    bool SleepSeconds(int seconds) override { return target_->SleepSeconds(seconds); }
    int ProcessId() override { return target_->ProcessId(); }

  private:
    ComEnv* target_;
};
