// acclog-batch [--metrics FILE] <base directory> [interval in minutes]
// acclog-batch --help | --version
//
// The access-log batch: merges the spool into the period databases once per
// interval until a stop request ("batstop"), SIGTERM or SIGINT. An asterisk in
// the base directory stands for a blank. The exit status is the final result
// code (a negative code reaches the shell modulo 256); standard output gets
// only the usage message of results 10 and 11, the help and the version.
// Standard error gets warnings about the command line (an unknown option, an
// interval read otherwise than it looks) and one line "acclog-batch: ..." for
// every diagnostic line the batch records (with its cause in plain words),
// for its start, and for its end. With --metrics FILE (anywhere on the
// command line) or the environment variable ACCLOG_METRICS the batch writes
// its metrics into FILE after every cycle (batch/batmetrics.h).
#include <cstdio>
#include <cstdlib>
#include <new>

#include "batch/batacclogging.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"

int main(int argc, char** argv) {
    // Without the handlers a stop signal would end the batch in the middle of
    // a cycle; it still runs, as a kill would leave it.
    (void)comStopSignalsInstall();
    // Under a service manager standard error is the journal: what the batch
    // records must show there too.
    comMsgEcho("acclog-batch: ");
    comMsgCauses(true);
    try {
        CXBatAccLogging batch;
        const int done =
            batch.TakeOptions(argc, argv, std::getenv("ACCLOG_METRICS"), stdout, stderr);
        if (done >= 0) return done;
        return batch.Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}
