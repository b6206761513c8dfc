// A web program's access-log writer in a process of its own, for the tests of
// spool files. It takes its addresses and user agent from its environment
// (REMOTE_ADDR, LOCAL_ADDR or SERVER_ADDR, HTTP_USER_AGENT) as a web program
// does, attaches the writer to its application context, switched on with
// kind 2 enabled, and reports through the access-log hooks.
//
//   acclogwrite script <base> <file> [<at-ms>]
//       runs the lines of file, then flushes (comAccLogFlush) and releases
//       the context; prints "pid <n>", then "done". With at-ms, the flush
//       waits until that wall-clock time (milliseconds since the epoch), so
//       that two writers can flush in the same second.
//   acclogwrite loop <base> <rows> <flushes>
//       records rows INSERT statements and flushes, over and over (at most
//       flushes times), printing "ready" after the first flush: a writer for
//       a test to kill.
//
// Lines of a script (fields separated by one TAB, texts as hex digits, "-"
// for the empty text):
//   req  <module> <command> <user> <login> <program>   the request values
//   sql  <statement> <code> <db error code> <db error text>   comAccLogSql
//   file <operation> <path> <target> <code> <errno>           comAccLogFile
//   op   <outline> <table> <target> <code> <detail>    a row of another kind
// Exit status 0, 1 when a line or the context failed, 2 for bad arguments.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cxiocom/app.h"
#include "log/acclogrecord.h"
#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/spool.h"

namespace {

using acctest::Unhex;

// A writer attached to a new application context; null on failure.
CXioAccLogRecord* Attach(const char* base) {
    comPathSetBase(base);
    if (comAppInit() != 0) return nullptr;
    auto writer = std::make_unique<CXioAccLogRecord>();
    CXioAccLogRecord* w = writer.get();
    w->setEnabledKind(0, CXioAccLogRecord::kKindUpdate);
    w->setEnabledKind(1, CXioAccLogRecord::kKindLogin);
    w->setOn(true);
    comApp()->setAccLogWriter(std::move(writer));
    return w;
}

int64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int Script(const char* base, const char* file, const char* at) {
    CXioAccLogRecord* w = Attach(base);
    if (!w) return 1;
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    std::ifstream in(file);
    int status = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = acctest::TabFields(line);
        if (f.size() == 6 && f[0] == "req") {
            if (w->setModuleId(Unhex(f[1]).c_str()) != 0 ||
                w->setCommand(Unhex(f[2]).c_str()) != 0 || w->setUserId(Unhex(f[3]).c_str()) != 0 ||
                w->setLoginName(Unhex(f[4]).c_str()) != 0 ||
                w->setProgramName(Unhex(f[5]).c_str()) != 0)
                status = 1;
        } else if (f.size() == 5 && f[0] == "sql") {
            comAccLogSql(Unhex(f[1]).c_str(), std::stoi(f[2]), std::stoi(f[3]),
                         Unhex(f[4]).c_str());
        } else if (f.size() == 6 && f[0] == "file") {
            comAccLogFile(Unhex(f[1]).c_str(), Unhex(f[2]).c_str(), Unhex(f[3]).c_str(),
                          std::stoi(f[4]), std::stoi(f[5]));
        } else if (f.size() == 6 && f[0] == "op") {
            if (w->RecordOperation(Unhex(f[1]).c_str(), Unhex(f[2]).c_str(), Unhex(f[3]).c_str(),
                                   std::stoi(f[4]), Unhex(f[5]).c_str()) != 0)
                status = 1;
        } else {
            status = 1;
        }
    }
    if (at) {
        const int64_t when = std::atoll(at);
        for (int64_t now = NowMs(); now < when; now = NowMs())
            usleep(static_cast<useconds_t>(std::min<int64_t>(when - now, 100) * 1000));
        // A loaded machine may start this process after the moment: the
        // caller then knows that the flush did not happen at it.
        if (NowMs() > when + 300) {
            std::printf("late\n");
            std::fflush(stdout);
        }
    }
    comAccLogFlush();
    // The hook keeps a failed flush to itself: its lines tell the test why.
    if (*comMsgGet()) std::printf("msg %s\n", comMsgGet());
    comAppRelease();
    std::printf("done\n");
    std::fflush(stdout);
    return status;
}

int Loop(const char* base, int rows, int flushes) {
    CXioAccLogRecord* w = Attach(base);
    if (!w) return 1;
    w->setUserId("7");
    w->setCommand("loop");
    char statement[128];
    for (int f = 0; f < flushes; ++f) {
        if (f == 1) {
            // One whole file is there: from now on a kill may come.
            std::printf("ready\n");
            std::fflush(stdout);
        }
        for (int r = 1; r <= rows; ++r) {
            std::snprintf(statement, sizeof statement,
                          "INSERT INTO TT_X (sid_user,proc_id,note) VALUES (%d,%d,'row\n%d')", r, f,
                          r);
            comAccLogSql(statement, 0, 0, "");
        }
        comAccLogFlush();
    }
    comAppRelease();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "script")
        return Script(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
    if (argc >= 5 && std::string(argv[1]) == "loop")
        return Loop(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: acclogwrite script <base> <file> [<at-ms>] | loop <base> <rows> "
                 "<flushes>\n");
    return 2;
}
