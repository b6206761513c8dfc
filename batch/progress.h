// Progress of a long operation on the operator's terminal.
//
//   CXProgress progress(stderr, CXProgress::IsTerminal(stderr), "reading databases");
//   for (...) progress.update(done, total);
//   progress.finish();   // or let it go: the destructor does the same
//
// It draws one line, "reading databases 12/40", rewritten in place with a
// carriage return, and wipes it again at the end, so that nothing of it stays
// between the lines of the report. It draws nothing when disabled (standard
// error is a pipe or a file: a log must not fill with it), nothing during
// the first half second (a quick operation does not flicker), and at most ten
// times a second. Times come from the platform's tick counter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CXProgress {
  public:
    // Milliseconds before the first drawing, and between two.
    static constexpr uint32_t kDelayMs = 500;
    static constexpr uint32_t kIntervalMs = 100;

    CXProgress(FILE* stream, bool enabled, const char* what);
    ~CXProgress();
    CXProgress(const CXProgress&) = delete;
    CXProgress& operator=(const CXProgress&) = delete;

    // done of total units (total <= 0: not known, only done is shown).
    void update(int64_t done, int64_t total);
    // Wipes the line if one was drawn; later updates draw nothing.
    void finish();

    // Whether the stream is a terminal (through the platform layer).
    static bool IsTerminal(FILE* stream);

    // Whether anything was drawn so far.
    bool drawn() const { return drawn_; }

  private:
    FILE* stream_;
    bool enabled_;
    std::string what_;
    uint32_t start_;
    uint32_t last_ = 0;
    size_t width_ = 0;  // length of the line on the terminal
    bool drawn_ = false;
};
