/*
 * Test helpers built only on POSIX calls and the standard library: guards that undo a scratch
 * directory, an environment variable, the umask or TZ when they go out of scope, whole-file and
 * directory-tree readers, access-time setters, and a fork-based runner that bounds how long a call
 * may take. ScopedTZ holds a ScopedSetenv in an optional so that it can restore TZ before calling
 * tzset again. Guards of the same kind restore in reverse order of creation, so nested guards
 * leave the first value in place.
 */
#include "testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ACCLOG_HELPER_DIR
#define ACCLOG_HELPER_DIR "."
#endif

namespace acctest {

TempDir::TempDir() {
    std::string tmpl = "/tmp/acclog-test-XXXXXX";
    // mkdtemp replaces the six X's in the buffer in place, so it needs the writable data() of the
    // string.
    char* p = mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& rel) const {
    return path_ + "/" + rel;
}

ScopedSetenv::ScopedSetenv(const char* name, const char* value) : name_(name) {
    // Presence is kept apart from the value, so a variable set to "" is restored as empty, not
    // removed.
    if (const char* old = getenv(name)) {
        had_old_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedSetenv::~ScopedSetenv() {
    if (had_old_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// umask returns the mask it replaces, which the destructor puts back.
ScopedUmask::ScopedUmask(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() {
    ::umask(static_cast<mode_t>(old_));
}

ScopedTZ::ScopedTZ(const char* tz) {
    tz_.emplace("TZ", tz);
    tzset();
}

ScopedTZ::~ScopedTZ() {
    // The old TZ must be back before tzset, or the C library would keep the test's zone.
    tz_.reset();
    tzset();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A trailing line feed adds no empty last line, while "a\n\nb" gives "a", "", "b"; empty text
    // gives no lines.
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::path p(path);
    // Missing parent directories are made first; trunc replaces any earlier content.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first: the byte 0x4a gives "4a".
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::set<std::string> EntriesOf(const std::string& dir) {
    std::set<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> FilesBelow(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code form ends the walk at the first error instead of throwing, so a missing
    // directory gives an empty set.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file())
            names.insert(std::filesystem::relative(it->path(), dir).string());
    }
    return names;
}

std::map<std::string, std::string> TreeState(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> state;
    auto note = [&](const fs::path& p, const std::string& rel) {
        struct stat st;
        // lstat does not follow links; a path removed between listing and lstat is noted as
        // "gone".
        if (::lstat(p.c_str(), &st) != 0) {
            state[rel] = "gone";
            return;
        }
        std::string what;
        if (S_ISLNK(st.st_mode))
            what = "link -> " + fs::read_symlink(p).string();
        else if (S_ISDIR(st.st_mode))
            what = "dir";
        else if (S_ISREG(st.st_mode))
            what = "file " + ReadFile(p.string());
        else
            what = "other";  // a fifo, a socket, a device: never opened (a read may wait)
        // Mode and modification time to the nanosecond make a chmod, or a rewrite with the same
        // bytes that moves the time, show up as a change.
        state[rel] = what + " mode " + std::to_string(st.st_mode) + " mtime " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    // The directory itself is recorded under ".", since the iterator yields only what lies below
    // it.
    note(dir, ".");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        note(it->path(), fs::relative(it->path(), dir).string());
    return state;
}

bool MakeSocketFile(const std::string& path) {
    // Bound in a directory of a short name (a socket's path has at most 107
    // bytes), then moved to its place; closing the socket leaves the file.
    TempDir dir;
    const std::string at = dir.sub("s");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes keeps the zero that memset left at the end.
    std::strncpy(addr.sun_path, at.c_str(), sizeof addr.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    // The socket file is renamed out before dir's destructor removes the scratch directory; a
    // failed bind or rename gives false.
    return bound && ::rename(at.c_str(), path.c_str()) == 0;
}

std::string DayFromToday(int days) {
    // Moving by whole days of 86400 seconds: days = -1 gives yesterday's local date.
    const time_t t = time(nullptr) + static_cast<time_t>(days) * 86400;
    struct tm tm = {};
    localtime_r(&t, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

std::string ObjectOneFile(const std::vector<std::string>& lines) {
    std::string s = "object 1\r\n";
    for (const auto& l : lines) s += l + "\r\n";
    s += "end\r\n";
    return s;
}

time_t LocalNoon(int yyyymmdd) {
    struct tm tm = {};
    // The year comes from the digits above four places, the month from the middle two, the day
    // from the last two; tm counts years from 1900 and months from 0.
    tm.tm_year = yyyymmdd / 10000 - 1900;
    tm.tm_mon = (yyyymmdd / 100) % 100 - 1;
    tm.tm_mday = yyyymmdd % 100;
    tm.tm_hour = 12;
    // -1 lets mktime decide whether daylight saving applies; noon keeps the value on the same
    // local date across such a shift.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

time_t StampTime(const std::string& stamp) {
    std::tm tm = {};
    tm.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(stamp.substr(6, 2));
    tm.tm_hour = std::stoi(stamp.substr(8, 2));
    tm.tm_min = std::stoi(stamp.substr(10, 2));
    tm.tm_sec = std::stoi(stamp.substr(12, 2));
    // timegm reads the fields as UTC whatever TZ is; stoi throws on non-digits and substr throws
    // for a stamp shorter than ten characters.
    return timegm(&tm);
}

void SetAccessTime(const std::string& path, time_t when) {
    struct timespec ts[2];
    ts[0].tv_sec = when;
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = 0;
    // UTIME_OMIT leaves the modification time as it is, ignoring tv_sec.
    ts[1].tv_nsec = UTIME_OMIT;
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0)
        throw std::runtime_error("utimensat failed: " + path + ": " + std::strerror(errno));
}

void SetAccessDate(const std::string& path, int yyyymmdd) {
    SetAccessTime(path, LocalNoon(yyyymmdd));
}

void SetAccessDaysFromNow(const std::string& path, int days) {
    SetAccessTime(path, time(nullptr) + static_cast<time_t>(days) * 86400);
}

Bounded RunBounded(int seconds, const std::function<int()>& fn) {
    Bounded result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        int out[2];
        out[0] = fn();
        // errno is taken right after fn returns, before write can change it.
        out[1] = errno;
        ssize_t put = write(fds[1], out, sizeof out);
        // _exit also skips atexit handlers, so the child cannot remove the parent's scratch
        // directories or flush its buffered output twice.
        _exit(put == static_cast<ssize_t>(sizeof out) ? 0 : 1);  // skips the parent's destructors
    }
    close(fds[1]);
    struct pollfd pfd = {fds[0], POLLIN, 0};
    int out[2];
    // A timeout, an interrupted poll or a child that exits without writing the full eight bytes
    // all leave finished false.
    if (poll(&pfd, 1, seconds * 1000) > 0 && read(fds[0], out, sizeof out) == sizeof out) {
        result.finished = true;
        result.value = out[0];
        result.err = out[1];
    }
    close(fds[0]);
    // Killing first keeps waitpid from blocking on a hung child; waitpid reaps the child in either
    // case.
    if (!result.finished) kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

int OpenFdCount() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    // Listing /proc/self/fd opens one descriptor of its own, which is left out of the count.
    return n - 1;  // the iterator's own descriptor
}

bool OpensFile(int pid, const std::string& path) {
    std::error_code ec;
    // The wanted path is resolved like the targets of /proc fd links, which name files by their
    // resolved paths.
    const std::filesystem::path want = std::filesystem::weakly_canonical(path, ec);
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code gone;  // a descriptor closed meanwhile
        if (std::filesystem::read_symlink(it->path(), gone) == want) return true;
    }
    return false;
}

std::string HelperPath(const char* name) {
    return std::string(ACCLOG_HELPER_DIR) + "/" + name;
}

std::string ProgramPath(const char* name) {
    return std::string(ACCLOG_PROGRAM_DIR) + "/" + name;
}

int EnvCount(const char* name, int fallback) {
    const char* v = std::getenv(name);
    // atoi reads a leading number and gives 0 for none: "5x" gives 5, while "-3", "abc" and ""
    // give the fallback.
    const int n = v && *v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

}  // namespace acctest
