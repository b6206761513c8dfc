// A second process for cross-process tests. Verbs:
//   holder hold <kind> <path> [existing|always|new]
//       opens the path through the env, prints "ready" (or "error <ComErr> <errno>"),
//       keeps it open until a line arrives on stdin or stdin closes, then exits 0
//   holder try <kind> <path> [existing|always|new]
//       opens and closes at once; prints "ok" or "error <ComErr> <errno>"
//   holder remove <path>            RemoveFile
//   holder rename <from> <to>       Rename
//   holder copy <from> <to> <0|1>   CopyFile (1: fail if the target exists)
//   holder spin <kind|remove> <path>
//       prints "ready", then opens the existing path with the kind and closes
//       it again (or tries to remove it), over and over until a line arrives
//       on stdin or stdin closes; prints "<attempts> <refusals>"
//   holder copykill <a> <b> <target> <max-delay-us>
//       per line on stdin: starts a child process (fork) that copies a and b
//       over target in turn forever, kills it with SIGKILL after a random
//       delay below max-delay-us, waits for it and prints "killed"; ends when
//       stdin closes
// Kinds: exclusive, sharedwrite, read, readshareall. The exit status is 0 on
// success, 1 when the call failed, 2 for bad arguments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "holder.h"
#include "platform/env.h"

namespace {

int Report(ComErr err) {
    if (err == kComOk) {
        std::printf("ok\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("error %d %d\n", static_cast<int>(err), errno);
    std::fflush(stdout);
    return 1;
}

bool ParseDisp(const char* s, ComDisposition* out) {
    if (!s || std::strcmp(s, "always") == 0) {
        *out = kComOpenAlways;
    } else if (std::strcmp(s, "existing") == 0) {
        *out = kComOpenExisting;
    } else if (std::strcmp(s, "new") == 0) {
        *out = kComCreateNew;
    } else {
        return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: holder hold|try <kind> <path> [disp] | remove <path> | "
                 "rename <from> <to> | copy <from> <to> <0|1> | spin <kind|remove> <path> | "
                 "copykill <a> <b> <target> <max-delay-us>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string verb = argv[1];
    ComEnv* env = comEnv();
    if (verb == "hold" || verb == "try") {
        ComShareKind kind;
        ComDisposition disp;
        if (argc < 4 || !acctest::ParseShareKind(argv[2], &kind) ||
            !ParseDisp(argc > 4 ? argv[4] : nullptr, &disp))
            return Usage();
        std::unique_ptr<ComFile> file;
        ComErr err = env->Open(argv[3], kind, disp, &file);
        if (verb == "try" || err != kComOk) return Report(err);
        acctest::ReadyUntilReleased();
        file.reset();
        return 0;
    }
    if (verb == "spin" && argc >= 4) {
        ComShareKind kind = kComRead;
        bool remove = std::strcmp(argv[2], "remove") == 0;
        if (!remove && !acctest::ParseShareKind(argv[2], &kind)) return Usage();
        long attempts = 0, refusals = 0;
        while (!acctest::ReleasedYet()) {
            std::unique_ptr<ComFile> file;
            ComErr err = remove ? env->RemoveFile(argv[3])
                                : env->Open(argv[3], kind, kComOpenExisting, &file);
            ++attempts;
            if (err == kComSharing) ++refusals;
        }
        std::printf("%ld %ld\n", attempts, refusals);
        return 0;
    }
    if (verb == "copykill" && argc >= 6) {
        std::mt19937 rng(static_cast<unsigned>(getpid()));
        const long max_delay = std::max(1L, std::atol(argv[5]));
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            int started[2];
            if (pipe(started) != 0) return 1;
            pid_t copier = fork();
            if (copier == 0) {
                close(started[0]);
                close(started[1]);  // the delay counts from here
                for (long round = 0;; ++round)
                    env->CopyFile(argv[2 + round % 2], argv[4], false);  // the test judges the target
            }
            if (copier < 0) return 1;
            close(started[1]);
            char byte;
            while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
            }
            close(started[0]);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % max_delay));
            kill(copier, SIGKILL);
            int status;
            while (waitpid(copier, &status, 0) < 0 && errno == EINTR) {
            }
            std::printf("killed\n");
            std::fflush(stdout);
        }
        return 0;
    }
    if (verb == "remove") return Report(env->RemoveFile(argv[2]));
    if (verb == "rename" && argc >= 4) return Report(env->Rename(argv[2], argv[3]));
    if (verb == "copy" && argc >= 5)
        return Report(env->CopyFile(argv[2], argv[3], std::strcmp(argv[4], "1") == 0));
    return Usage();
}
