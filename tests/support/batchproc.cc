/*
 * Runs acclog-batch as a child process of a test and offers polling waits on the batch's state.
 * BatchProcess reuses HelperProcess to start, wait for and signal the process, while
 * WaitBatchRunning and WaitUntil poll every 20 ms against a steady clock up to a deadline.
 */
#include "batchproc.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "batfixture.h"
#include "testutil.h"

namespace acctest {

BatchProcess::BatchProcess(const std::vector<std::string>& args, const std::string& err_path,
                           const char* program)
    : HelperProcess(program ? program : ProgramPath("acclog-batch").c_str(), args, err_path) {}

BatchProcess::~BatchProcess() {
    int status;
    // A zero wait only checks whether the process has ended; only one still running gets SIGKILL.
    if (pid() > 0 && !WaitEnd(0, &status)) Signal(SIGKILL);
}

int BatchProcess::ExitStatus(int timeout_ms) {
    int status = 0;
    // -1 covers both a timeout and an end by a signal (WIFEXITED false), so a killed batch is
    // never read as an exit status.
    if (!WaitEnd(timeout_ms, &status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool WaitBatchRunning() {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(kBatchEndMs);
    while (Clock::now() < end) {
        const BatRecord bat = ReadBat();
        // All three must hold in the same round: "bat" loads, its status text is "0", and the
        // instance lock is held.
        if (bat.load == 0 && bat.status == "0" && BatchLockHeld()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return done();
}

}  // namespace acctest
