// A second process for the cross-process tests of the data-file store. Verbs:
//   storehold hold <base> <rel> <mode>
//       opens data file <rel> below <base>/data through a CXioStore (one
//       attempt, no pause) and prints "ready" (or "error <code>"); keeps it
//       until a line arrives on stdin or stdin closes, then lets the store
//       commit and exits 0. Modes: write (openOrCreate), sharedwrite (the
//       same in shared mode), read (loadAll), sharedread (loadAll in shared
//       mode).
//   storehold insert <base> <rel> <count>
//       <count> transactions, each a fresh store that waits as long as it
//       takes (no pause between attempts) and creates one object whose value
//       is "<pid>-<n>"; prints "ok" or "error <code>".
// The exit status is 0 on success, 1 when an operation failed, 2 for bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dataobj/store.h"
#include "holder.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "store_testrec.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: storehold hold <base> <rel> write|sharedwrite|read|sharedread\n"
                 "       storehold insert <base> <rel> <count>\n");
    return 2;
}

int Fail(int rc) {
    std::printf("error %d\n", rc);
    std::fflush(stdout);
    return 1;
}

int Hold(const char* rel, const std::string& mode) {
    bool write = mode == "write" || mode == "sharedwrite";
    bool shared = mode == "sharedwrite" || mode == "sharedread";
    if (!write && mode != "read" && mode != "sharedread") return Usage();
    CXioStore store;
    store.setRetryCount(1);
    store.setRetryInterval(0);
    store.setSharedMode(shared);
    acctest::TestRecord rec(rel);
    int rc = write ? store.openOrCreate(rec) : store.loadAll(rec);
    if (rc != 0) return Fail(rc);
    acctest::ReadyUntilReleased();
    return 0;
}

int Insert(const char* rel, int count) {
    int pid = comEnv()->ProcessId();
    for (int n = 0; n < count; ++n) {
        CXioStore store;
        store.setRetryCount(1000000);
        store.setRetryInterval(0);
        acctest::TestRecord rec(rel, std::to_string(pid) + "-" + std::to_string(n));
        int rc = store.create(rec);
        if (rc != 0) return Fail(rc);
    }
    std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    std::string verb = argv[1];
    comPathSetBase(argv[2]);
    comMsgOpen();
    if (verb == "hold") return Hold(argv[3], argv[4]);
    if (verb == "insert") return Insert(argv[3], std::atoi(argv[4]));
    return Usage();
}
