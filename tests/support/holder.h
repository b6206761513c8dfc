// Helper programs (tests/support/<name>_main.cc) started as second processes:
// a real process holds a file, a lock or a record while the test works on it,
// or runs one call and reports it. Started with posix_spawn, never fork alone,
// because a forked child would share the test's locks.
//
// The helpers share one protocol: a holding helper prints "ready" (or an error
// line) once it holds, and lets go when a line arrives on its stdin or stdin
// closes; any helper prints its result as lines on stdout.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/env.h"

namespace acctest {

// "exclusive", "sharedwrite", "read", "readshareall".
const char* ShareKindName(ComShareKind kind);
bool ParseShareKind(const char* name, ComShareKind* out);

// A running helper program with its stdin and stdout on pipes. The
// constructor returns at once (so that several can run side by side); the
// destructor releases it and waits. program is the name of a helper built
// next to the tests, or a path (it holds a '/') of any program.
class HelperProcess {
  public:
    // With err_path its standard error goes into that file (made anew), else
    // to the test's.
    HelperProcess(const char* program, const std::vector<std::string>& args,
                  const std::string& err_path = std::string());
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The helper's next output line, without its LF; "" when it ended or
    // printed nothing for a minute.
    std::string Line();
    // The next line, waiting at most timeout_ms: false when the helper ended
    // (a last line without LF is still returned first) or the time ran out.
    bool ReadLine(std::string* line, int timeout_ms);
    // Everything it writes to stdout from now until it closes it (at most a
    // minute).
    std::string Rest();
    // Writes a line (LF added) to its stdin.
    void Send(const std::string& line);
    // Closes its stdin, which lets a holding helper go.
    void CloseInput();
    // Sends a signal to the helper while it runs.
    void Signal(int sig);
    // Waits up to timeout_ms for the helper to end; true and *status (as
    // waitpid gives it) when it did. A later Release does not wait again.
    bool WaitEnd(int timeout_ms, int* status);
    // CloseInput, then waits for the helper to end.
    void Release();
    // Kills the helper with SIGKILL at once and waits for it (reaped: its
    // process id is free again).
    void Kill();
    // The process id; -1 once it was waited for.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

// A helper that holds something: the constructor returns once the helper has
// printed its first line, "ready" or an error line.
class HoldingHelper : public HelperProcess {
  public:
    HoldingHelper(const char* program, const std::vector<std::string>& args)
        : HelperProcess(program, args), reply_(Line()) {}

    // Whether the helper holds ("ready").
    bool held() const { return reply_ == "ready"; }
    // The helper's first line.
    const std::string& reply() const { return reply_; }

  private:
    std::string reply_;
};

// The program "holder" holding one file with a sharing kind; its reply is
// "ready" or "error <ComErr> <errno>".
class Holder : public HoldingHelper {
  public:
    Holder(const std::string& path, ComShareKind kind, ComDisposition disp = kComOpenAlways);
};

// Runs a helper program with the arguments to its end (its stdin closed);
// returns its first output line.
std::string RunHelper(const char* program, const std::vector<std::string>& args);
// The same for the program "holder" ("ok", "error <ComErr> <errno>", ...).
std::string RunHelper(const std::vector<std::string>& args);

// The helper's side of holding: prints "ready", then returns once a line
// arrives on stdin or stdin closes.
void ReadyUntilReleased();
// The helper's side of a loop: prints "ready" once; then, called per round,
// true once a line arrived on stdin or stdin closed (without waiting).
bool ReleasedYet();

}  // namespace acctest
