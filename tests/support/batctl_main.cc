// A second process working on the batch's control records. Every verb first
// sets the base directory (its data directory holds the status directory).
//   batctl hold <base> <name>
//       openForUpdate of the record with a store of default settings; prints
//       "ready" (or "error <code>"), keeps the file until a line arrives on
//       stdin or stdin closes, then exits 0
//   batctl isheld <base> <name>     prints "held" or "free"
//   batctl open <base> <name>       openForUpdate once (retry count 1, interval 0);
//                                   prints the result code
//   batctl load <base> <name>       load(1); prints the result code
//   batctl stop <base>              prints "stop" when a stop request exists, else "none"
//   batctl stoploop <base>          prints "ready", then does what the running batch does
//                                   every cycle, again and again (2 ms apart) until released:
//                                   asks for a stop request and cleans the journal directory
//                                   (removed when empty); prints the number of rounds
//   batctl nobase-bat <result>      writes the batch status without setting a base
//                                   directory first; prints "done"
// The exit status is 0, or 2 for bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/batstatus.h"
#include "dataobj/journal.h"
#include "dataobj/store.h"
#include "holder.h"
#include "platform/paths.h"

namespace {

int Print(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    return 0;
}

int PrintCode(int rc) {
    std::printf("%d\n", rc);
    std::fflush(stdout);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: batctl hold|isheld|open|load <base> <name> | stop|stoploop <base> | "
                 "nobase-bat <n>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string verb = argv[1];
    if (verb == "nobase-bat") {
        CXBatStatus::writeBatchStatus(std::atoi(argv[2]));
        return Print("done");
    }
    comPathSetBase(argv[2]);
    if (verb == "stop") return Print(CXBatStatus::stopRequested() ? "stop" : "none");
    if (verb == "stoploop") {
        long asks = 0;
        while (!acctest::ReleasedYet()) {
            (void)CXBatStatus::stopRequested();  // only the asking counts here
            (void)CXioJournal::cleanOld(-2);     // as above: the removal of the empty directory
            ++asks;
            usleep(2000);  // a pause as between cycles, short so that the rounds meet often
        }
        return Print(std::to_string(asks).c_str());
    }
    if (argc < 4) return Usage();
    CXBatStatus record(argv[3]);
    if (verb == "hold") {
        CXioStore store;
        const int rc = record.openForUpdate(store);
        if (rc != 0) {
            std::printf("error %d\n", rc);
            std::fflush(stdout);
            return 0;
        }
        acctest::ReadyUntilReleased();
        return 0;
    }
    if (verb == "isheld") return Print(record.isHeld() ? "held" : "free");
    if (verb == "open") {
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        return PrintCode(record.openForUpdate(store));
    }
    if (verb == "load") return PrintCode(record.load(1));
    return Usage();
}
