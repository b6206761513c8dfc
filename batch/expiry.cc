// The expiry pass of the access-log batch: after a merge that gave 0, period
// databases and rows older than the retention period go.
#include "batch/batacclogging.h"
#include "platform/env.h"

int CXBatAccLogging::AfterWork(int result) {
    if (result != 0) return result;  // the merge failed: its error ends the batch
    // The batch was asked to stop: it ends within seconds, the expiry waits
    // for the next run.
    if (comStopSignalled()) return 0;
    // Nothing expires yet.
    return CXBatchIntervalApp::AfterWork(result);
}
