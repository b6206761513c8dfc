// The operator command acclog: one program with subcommands that look at and
// steer the access-log batch of one installation.
//
//   acclog [-b DIR] <command> [options]
//
//   status [--json]         whether the batch runs, its last status, the
//                           period databases, the spool (acclogstatus.h)
//   stop [--wait SECONDS]   writes the stop request; with --wait, waits until
//                           the batch has let go of its instance lock
//   query [options]         rows as a table, CSV or JSON Lines (acclogquery.h)
//   expire [--dry-run]      what the next expiry deletes (acclogexpire.h);
//                           without --dry-run one pass now, refused while a
//                           batch runs
//   check                   verifies databases, records, spool (acclogcheck.h)
//   help [command]          the help texts (also --help anywhere)
//   --version               the program name and the project version
//
// The base directory is -b DIR (--base DIR), before or after the command,
// else the environment variable ACCLOG_BASE. It is taken as the batch takes
// it: an asterisk stands for a blank, and it must exist and hold a non-empty
// qzweb.exe.
//
// Reports go to the output stream; every fault is one line on the error
// stream, "acclog[ <command>]: <what>", and the exit status says what kind
// (platform/result.h): 0 done, 1 done but the answer is no (the batch did not
// stop in time, the check found problems), 2 bad command line, 3 the base directory is no
// installation, 4 a file or database could not be read or written, 5 refused while a batch runs.
//
// The program's main hands its streams and environment in, so that tests run
// the whole command in their own process.
#pragma once

#include <cstdio>

struct CXAccLogIo {
    FILE* out = stdout;  // reports, help
    FILE* err = stderr;  // one-line messages, progress
    // Progress may be drawn on err (it is a terminal).
    bool progress = false;
    // The value of ACCLOG_BASE; null when it is not set.
    const char* envBase = nullptr;
    // SIGINT and SIGTERM may be taken over to end a following query (the
    // program's own process; a test's process keeps its handlers).
    bool stopSignals = false;
};

// Runs the command line; the exit status.
int AccLogCommand(int argc, char** argv, const CXAccLogIo& io);
