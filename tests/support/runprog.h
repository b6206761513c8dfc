// Runs a program to its end as a real process (posix_spawn), with its
// standard output and standard error captured apart, for the tests of the
// system's command-line programs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace acctest {

struct ProgramRun {
    bool exited = false;  // ended by exit (not by a signal, not still running)
    int status = -1;      // its exit status when it exited
    int signal = 0;       // the signal that ended it, 0 when none
    std::string out, err;
};

// Runs program with args, stdin from /dev/null, the test's environment
// changed by env (a value sets the variable; the name with no entry in env
// is inherited; an entry whose value is "\x01unset" removes it). A program
// that has not ended after timeout_ms is killed (exited stays false).
inline constexpr char kUnsetEnv[] = "\x01unset";
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      int timeout_ms = 60000);

}  // namespace acctest
