/*
 * Runs the acclog operator command inside the test's process: the arguments get "acclog" in front
 * and a null terminator, output and error go to memory streams, and the exit status comes back
 * with both texts.
 */
#include "acclogrun.h"

#include <cstdlib>
#include <stdexcept>

#include "batch/acclogcmd.h"

namespace acctest {

MemStream::MemStream() : file_(open_memstream(&buf_, &len_)) {
    if (!file_) throw std::runtime_error("open_memstream failed");
}

MemStream::~MemStream() {
    std::fclose(file_);
    std::free(buf_);
}

std::string MemStream::text() {
    // open_memstream updates buf_ and len_ only on fflush or fclose, so the flush must come before
    // they are read.
    std::fflush(file_);
    return std::string(buf_, len_);
}

CommandRun RunAcclog(const std::vector<std::string>& args, const char* envBase, bool progress) {
    std::vector<std::string> copy = {"acclog"};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    MemStream out, err;
    CXAccLogIo io;
    io.out = out.file();
    io.err = err.file();
    io.progress = progress;
    io.envBase = envBase;
    CommandRun run;
    run.status = AccLogCommand(static_cast<int>(copy.size()), argv.data(), io);
    run.out = out.text();
    run.err = err.text();
    return run;
}

}  // namespace acctest
