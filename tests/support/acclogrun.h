// The operator command acclog run inside the test's process, with its output
// and error streams captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace acctest {

// A memory stream (open_memstream) whose text the test reads.
class MemStream {
  public:
    MemStream();
    ~MemStream();
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;
    FILE* file() const { return file_; }
    std::string text();

  private:
    char* buf_ = nullptr;
    size_t len_ = 0;
    FILE* file_ = nullptr;
};

struct CommandRun {
    int status = -1;
    std::string out, err;
};

// AccLogCommand with "acclog" and args; envBase stands for ACCLOG_BASE (null:
// unset); progress as when standard error is a terminal.
CommandRun RunAcclog(const std::vector<std::string>& args, const char* envBase = nullptr,
                     bool progress = false);


}  // namespace acctest
