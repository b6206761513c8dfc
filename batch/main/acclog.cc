// acclog [-b DIR] <command> [options]
//
// The operator command of the access-log batch: status, stop, and the help
// texts (acclog --help). The base directory is -b DIR or the environment
// variable ACCLOG_BASE. Exit status: 0 done, 1 done but the answer is no, 2
// bad command line, 3 no installation, 4 a file could not be read or written
// (batch/acclogcmd.h).
#include <cstdio>
#include <cstdlib>
#include <new>

#include "batch/acclogcmd.h"
#include "batch/progress.h"
#include "platform/result.h"

int main(int argc, char** argv) {
    CXAccLogIo io;
    io.progress = CXProgress::IsTerminal(stderr);
    io.envBase = std::getenv("ACCLOG_BASE");
    io.stopSignals = true;
    try {
        return AccLogCommand(argc, argv, io);
    } catch (const std::bad_alloc&) {
        std::fputs("acclog: out of memory\n", stderr);
        return kAcclogExitFailed;
    }
}
