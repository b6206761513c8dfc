#include "holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "testutil.h"

extern char** environ;

namespace acctest {

namespace {

struct Kind {
    const char* name;
    ComShareKind kind;
};
constexpr Kind kKinds[] = {{"exclusive", kComExclusive},
                           {"sharedwrite", kComSharedWrite},
                           {"read", kComRead},
                           {"readshareall", kComReadShareAll}};

// Starts the helper with stdin and stdout on pipes.
pid_t Spawn(const std::vector<std::string>& args, int* to_child, int* from_child) {
    // A helper that died must not kill the test when it is told to let go.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe2 failed");
    }
    std::string exe = HelperPath("holder");
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("cannot start " + exe);
    }
    *to_child = in[1];
    *from_child = out[0];
    return pid;
}

// One line from the helper (without the newline); "" when it ended silently
// or took longer than a minute.
std::string ReadLine(int fd) {
    std::string line;
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 60000) <= 0) return line;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

void Reap(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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

Holder::Holder(const std::string& path, ComShareKind kind, ComDisposition disp) {
    const char* d = disp == kComOpenExisting ? "existing"
                    : disp == kComCreateNew  ? "new"
                                             : "always";
    pid_ = Spawn({"hold", ShareKindName(kind), path, d}, &to_child_, &from_child_);
    reply_ = ReadLine(from_child_);
}

Holder::~Holder() {
    Release();
}

void Holder::Release() {
    if (pid_ < 0) return;
    ssize_t rc = write(to_child_, "\n", 1);
    (void)rc;  // closing the pipe below releases the helper as well
    close(to_child_);
    close(from_child_);
    Reap(pid_);
    pid_ = -1;
}

std::string RunHelper(const std::vector<std::string>& args) {
    int to_child, from_child;
    pid_t pid = Spawn(args, &to_child, &from_child);
    close(to_child);
    std::string line = ReadLine(from_child);
    close(from_child);
    Reap(pid);
    return line;
}

}  // namespace acctest
