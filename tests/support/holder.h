// Starting the helper program "holder" (tests/support/holder_main.cc) as a
// second process: a real process holds a file with a sharing kind while the
// test works on it. Started with posix_spawn, never fork alone, because a
// forked child would share the test's locks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/env.h"

namespace acctest {

// "exclusive", "sharedwrite", "read", "readshareall".
const char* ShareKindName(ComShareKind kind);
bool ParseShareKind(const char* name, ComShareKind* out);

// A process holding one file. The constructor returns once the helper has
// opened the file (or failed to); the destructor releases it and waits.
class Holder {
  public:
    Holder(const std::string& path, ComShareKind kind, ComDisposition disp = kComOpenAlways);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Whether the helper holds the file ("ready").
    bool held() const { return reply_ == "ready"; }
    // The helper's first line: "ready" or "error <ComErr> <errno>".
    const std::string& reply() const { return reply_; }
    // Closes the file in the helper and waits for it to end.
    void Release();

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string reply_;
};

// Runs the helper with the arguments to its end; returns its first output line
// ("ok", "error <ComErr> <errno>", ...).
std::string RunHelper(const std::vector<std::string>& args);

}  // namespace acctest
