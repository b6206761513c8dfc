/*
 * Starts helper programs as separate processes with posix_spawn, with their stdin and stdout on
 * pipes, and talks to them line by line. A HelperProcess owns the child's pid, the write end of
 * its stdin and the read end of its stdout. Release closes stdin first, then reaps the child, then
 * closes stdout, so a holding helper sees its input end before the test waits for it. The file
 * also maps share kinds to the words of the holder command line, and gives the helper's own half
 * of the protocol: print "ready", then watch stdin.
 */
#include "holder.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "testutil.h"

// The child gets the test's environment through this.
extern char** environ;

namespace acctest {

namespace {

struct Kind {
    const char* name;
    ComShareKind kind;
};
// Both lookups read this one table, so a word and its kind always match. An unlisted kind prints
// "?", and an unlisted word gives false and leaves *out as it was.
constexpr Kind kKinds[] = {{"exclusive", kComExclusive},
                           {"sharedwrite", kComSharedWrite},
                           {"read", kComRead},
                           {"readshareall", kComReadShareAll}};

const char* DispositionName(ComDisposition disp) {
    // Every disposition other than open-existing and create-new is sent as "always".
    return disp == kComOpenExisting ? "existing" : disp == kComCreateNew ? "new" : "always";
}

}  // namespace

const char* ShareKindName(ComShareKind kind) {
    for (const Kind& k : kKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

bool ParseShareKind(const char* name, ComShareKind* out) {
    for (const Kind& k : kKinds) {
        if (std::strcmp(k.name, name) == 0) {
            *out = k.kind;
            return true;
        }
    }
    return false;
}

HelperProcess::HelperProcess(const char* program, const std::vector<std::string>& args,
                             const std::string& err_path) {
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of every child, including helpers started later. Only the
    // dup2 copies on 0 and 1 reach this child. Otherwise another helper could keep this one's
    // stdin open, and CloseInput would never release it.
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe2 failed");
    }
    std::string exe = std::strchr(program, '/') ? std::string(program) : HelperPath(program);
    // argv needs non-const char*, and the strings must live until posix_spawn returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv{exe.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!err_path.empty())
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The child's ends are closed here so that reads see end of file once the child exits, instead
    // of waiting out the minute.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("cannot start " + exe);
    }
    to_child_ = in[1];
    from_child_ = out[0];
}

HelperProcess::~HelperProcess() {
    Release();
}

namespace {

// Reads what fd has, waiting up to a minute: the bytes read, 0 at its end or
// when nothing came.
size_t ReadWithin(int fd, char* buf, size_t n) {
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        // A timeout or a poll error also gives 0, the same as end of file.
        if (poll(&pfd, 1, 60000) <= 0) return 0;
        ssize_t got = read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? 0 : static_cast<size_t>(got);
    }
}

}  // namespace

std::string HelperProcess::Line() {
    std::string line;
    if (from_child_ < 0) return line;
    char c;
    while (ReadWithin(from_child_, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

bool HelperProcess::ReadLine(std::string* line, int timeout_ms) {
    line->clear();
    if (from_child_ < 0) return false;
    for (;;) {
        struct pollfd pfd = {from_child_, POLLIN, 0};
        int ready = poll(&pfd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c;
        ssize_t n = read(from_child_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // At end of file a partial line is still returned once as true; the next call gives false.
        if (n <= 0) return !line->empty();
        if (c == '\n') return true;
        *line += c;
    }
}

std::string HelperProcess::Rest() {
    std::string out;
    if (from_child_ < 0) return out;
    char buf[512];
    for (size_t n; (n = ReadWithin(from_child_, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

void HelperProcess::Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

bool HelperProcess::WaitEnd(int timeout_ms, int* status) {
    if (pid_ <= 0) return false;
    // waited counts only the 10 ms sleeps, so with timeout_ms 25 waitpid runs at about 0, 10, 20
    // and 30 ms before giving up.
    for (int waited = 0;; waited += 10) {
        pid_t got = waitpid(pid_, status, WNOHANG);
        if (got == pid_) {
            // Reset so Signal and Release never touch a reaped pid that may already belong to
            // another process.
            pid_ = -1;
            return true;
        }
        if (got < 0 && errno != EINTR) return false;
        if (waited >= timeout_ms) return false;
        usleep(10000);
    }
}

void HelperProcess::Send(const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    while (to_child_ >= 0 && done < text.size()) {
        ssize_t n = write(to_child_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the helper has ended: its next Line() is ""
        done += static_cast<size_t>(n);
    }
}

void HelperProcess::CloseInput() {
    if (to_child_ < 0) return;
    close(to_child_);
    to_child_ = -1;
}

void HelperProcess::Release() {
    // Stdin goes first because a holding helper waits for it; waiting before closing it would
    // hang.
    CloseInput();
    if (pid_ > 0) {
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (from_child_ >= 0) {
        close(from_child_);
        from_child_ = -1;
    }
}

void HelperProcess::Kill() {
    Signal(SIGKILL);
    Release();
}

Holder::Holder(const std::string& path, ComShareKind kind, ComDisposition disp)
    : HoldingHelper("holder", {"hold", ShareKindName(kind), path, DispositionName(disp)}) {}

std::string RunHelper(const char* program, const std::vector<std::string>& args) {
    HelperProcess helper(program, args);
    // Closing stdin first keeps a helper that reads stdin from blocking. The destructor then reaps
    // it after the first line is read.
    helper.CloseInput();
    return helper.Line();
}

std::string RunHelper(const std::vector<std::string>& args) {
    return RunHelper("holder", args);
}

void ReadyUntilReleased() {
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    // Any line or the end of stdin releases: what was read does not matter.
    char* got = std::fgets(line, sizeof line, stdin);
    (void)got;
}

bool ReleasedYet() {
    // Static, so "ready" is printed once per process however many rounds call this.
    static bool announced = false;
    if (!announced) {
        announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
    struct pollfd pfd = {0, POLLIN, 0};
    // A zero timeout never blocks; poll's -1 on error is nonzero and also ends the loop.
    return poll(&pfd, 1, 0) != 0;  // a line, the end of stdin, or an error
}

}  // namespace acctest
