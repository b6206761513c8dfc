/*
 * Draws a throttled progress line: update stays silent until kDelayMs after construction, then
 * redraws at most every kIntervalMs, padding each line with blanks to the widest one drawn so far.
 * finish wipes that width and disables the object, so when the destructor calls finish again after
 * an explicit call, it draws nothing.
 */
#include "batch/progress.h"

#include <cinttypes>

#include "platform/env.h"

CXProgress::CXProgress(FILE* stream, bool enabled, const char* what)
    : stream_(stream), enabled_(enabled && stream), what_(what ? what : ""),
      start_(comEnv()->TickCount()) {}

CXProgress::~CXProgress() {
    finish();
}

bool CXProgress::IsTerminal(FILE* stream) {
    return stream && comIsTerminal(fileno(stream));
}

void CXProgress::update(int64_t done, int64_t total) {
    if (!enabled_) return;
    const uint32_t now = comEnv()->TickCount();
    // Unsigned differences stay right across the wrap of the tick counter.
    if (now - start_ < kDelayMs) return;
    // width_ stays 0 until the first drawing, so the interval starts counting only after it.
    if (width_ > 0 && now - last_ < kIntervalMs) return;
    last_ = now;
    char line[160];
    int n = total > 0 ? std::snprintf(line, sizeof line, "%s %" PRId64 "/%" PRId64, what_.c_str(),
                                      done, total)
                      : std::snprintf(line, sizeof line, "%s %" PRId64, what_.c_str(), done);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    // A shorter line than the last one blanks the rest of it.
    std::fprintf(stream_, "\r%s%*s", line, static_cast<int>(width_ > len ? width_ - len : 0), "");
    std::fflush(stream_);
    if (len > width_) width_ = len;
    drawn_ = true;
}

void CXProgress::finish() {
    if (enabled_ && width_ > 0) {
        std::fprintf(stream_, "\r%*s\r", static_cast<int>(width_), "");
        std::fflush(stream_);
    }
    enabled_ = false;
    width_ = 0;
}
