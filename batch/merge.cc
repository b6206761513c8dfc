// The merge cycle of the access-log batch: the spool's hour directories, date
// group by date group, into the period databases.
#include "batch/batacclogging.h"
#include "platform/diag.h"
#include "platform/srcpos.h"

int CXBatAccLogging::DoWork() {
    // Settings changed since the last cycle take effect now. An installation
    // without an "office" file runs with the defaults.
    const int ret = office_.reload();
    if (ret != 0) {
        comMsgAppend("[%s][%d]", COM_AT);
        return ret;
    }
    // The spool is not merged yet: nothing else happens in a cycle.
    return 0;
}
