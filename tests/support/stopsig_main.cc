// A program that takes the stop signals as a long-running program does.
//   stopsig
//       installs the stop signals and prints "ready"; sleeps up to a minute
//       and prints "woken" when the sleep was cut short, else "slept"; prints
//       "stopped=1" or "stopped=0" (whether a stop was signalled); then keeps
//       busy without looking at the flag until a line arrives on stdin or
//       stdin closes, and exits 0
// The exit status is 0, or 2 when the signals cannot be installed.
#include <cstdio>

#include "platform/env.h"

int main() {
    if (comStopSignalsInstall() != 0) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    const bool slept = comEnv()->SleepSeconds(60);
    std::printf("%s\nstopped=%d\n", slept ? "slept" : "woken", comStopSignalled() ? 1 : 0);
    std::fflush(stdout);
    char line[64];
    // Any line or the end of stdin ends the work: what was read does not matter.
    char* got = std::fgets(line, sizeof line, stdin);
    (void)got;
    return 0;
}
