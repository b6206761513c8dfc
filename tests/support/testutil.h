// Helpers shared by the tests: scratch directories, time zones, raw file access.
// Tests may use the standard library directly; only the system's own code goes
// through the platform layer.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace acctest {

// A fresh directory below /tmp, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string sub(const std::string& rel) const;

  private:
    std::string path_;
};

// Sets (or, with null, removes) an environment variable for the lifetime of
// the object, then restores what it was; helper programs started meanwhile
// inherit it.
class ScopedSetenv {
  public:
    ScopedSetenv(const char* name, const char* value);
    ~ScopedSetenv();
    ScopedSetenv(const ScopedSetenv&) = delete;
    ScopedSetenv& operator=(const ScopedSetenv&) = delete;

  private:
    std::string name_, old_;
    bool had_old_ = false;
};

// Sets the process's umask for the lifetime of the object and restores the
// previous one; helper programs started meanwhile inherit it.
class ScopedUmask {
  public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    unsigned old_;
};

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTZ {
  public:
    explicit ScopedTZ(const char* tz);
    ~ScopedTZ();
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

  private:
    std::optional<ScopedSetenv> tz_;
};

// Whole-file helpers; ReadFile returns "" for a missing file, FileExists tells apart.
std::string ReadFile(const std::string& path);
// The lines of a text ("a\nb\n" is two lines).
std::vector<std::string> Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Two lowercase hex digits per byte (as the message buffer stores texts).
std::string HexOf(const std::string& bytes);
// Names of the entries of a directory; empty when it does not exist.
std::set<std::string> EntriesOf(const std::string& dir);
// Paths (relative to dir) of the regular files anywhere below a directory.
std::set<std::string> FilesBelow(const std::string& dir);
// The text of a data file holding object 1 with the given field lines
// ("key=value"), every line ended by CR LF.
std::string ObjectOneFile(const std::vector<std::string>& lines);
// Everything below dir as it lies, links not followed: per path (relative to
// dir) its kind and content ("file <bytes>", "dir", "link -> <target>") with
// its mode and modification time ("other" for a fifo, socket or device,
// never opened), so that two states compare equal only
// when nothing below dir was written, moved, added or removed.
std::map<std::string, std::string> TreeState(const std::string& dir);
// Makes a unix socket file at path (bound, then closed): false on failure.
bool MakeSocketFile(const std::string& path);
// Today (local time) moved by days, YYYYMMDD.
std::string DayFromToday(int days);

// Reads an integer environment variable; fallback when unset, empty or not
// a positive number.
int EnvCount(const char* name, int fallback);
// Noon of a local date (YYYYMMDD).
time_t LocalNoon(int yyyymmdd);
// A date-time YYYYMMDDhhmmss as a time value, read as UTC (the zone that tests
// faking the clock set, so that it is also their local time).
time_t StampTime(const std::string& stamp);
// Sets the last-access time of a path (the modification time stays).
void SetAccessTime(const std::string& path, time_t when);
// Sets the last-access time of a path to the given local date (YYYYMMDD) at noon.
void SetAccessDate(const std::string& path, int yyyymmdd);
// Sets the last-access time of a path to "now + days" (days may be negative).
void SetAccessDaysFromNow(const std::string& path, int days);

// What a bounded call gave: whether it returned in time, its result and the
// errno it left.
struct Bounded {
    bool finished = false;
    int value = 0;
    int err = 0;
};
// Runs fn in a forked child and waits at most `seconds` for it, so that a call
// that never returns (an endless retry) fails its test instead of hanging the
// suite; the child is killed then. The child's effects on this process's
// memory are lost; its effects on files stay.
Bounded RunBounded(int seconds, const std::function<int()>& fn);

// The number of open descriptors of this process.
int OpenFdCount();
// Whether process pid has a descriptor open on path (an absolute path).
bool OpensFile(int pid, const std::string& path);

// Full path of a helper program built next to the tests (see tests/support/*_main.cc).
std::string HelperPath(const char* name);
// Full path of a program of the system (batch/main/<name>.cc).
std::string ProgramPath(const char* name);

}  // namespace acctest
