// The batch program acclog-batch as a real process of a test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "holder.h"

namespace acctest {

// Waits for a batch asked to end.
inline constexpr int kBatchEndMs = 30000;

// A running acclog-batch. A test that fails half-way must not leave it
// running: the destructor kills what is still there.
class BatchProcess : public HelperProcess {
  public:
    // err_path: see HelperProcess. program: a helper that runs the batch
    // instead of acclog-batch itself (faultbatch).
    explicit BatchProcess(const std::vector<std::string>& args,
                          const std::string& err_path = std::string(),
                          const char* program = nullptr);
    ~BatchProcess();

    // Waits for the end; the exit status as the shell sees it, or -1 when the
    // batch did not end in time or did not exit by itself.
    int ExitStatus(int timeout_ms = kBatchEndMs);
};

// Waits (up to kBatchEndMs) until the batch of the current base directory
// runs: the lock is held and "bat" shows status 0.
bool WaitBatchRunning();

// Looks every 20 ms, up to timeout_ms, until done() is true: whether it became so.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kBatchEndMs);

}  // namespace acctest
