// The operator command acclog, run in this process on any command line.
//
// Input: the arguments behind "acclog", separated by NUL bytes. A first
// argument "ENV=<text>" is the value of ACCLOG_BASE instead. In arguments,
// "@I" stands for a whole installation (office settings, template and a
// period database, a status record, a spool file), "@B" for a bare base
// directory, "@N" for one without qzweb.exe and "@M" for a missing one.
// Whatever the command line, the command ends with one of its exit statuses
// (0 to 5), says why on the error stream when it is 2 or more, and writes
// there only lines that begin with "acclog" and end with a line feed.
#include <string>
#include <vector>

#include "batch/acclogcmd.h"
#include "fuzz_support.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"
#include "support/acclogrun.h"

namespace {

struct Bases {
    std::string inst, bare, noExe, missing;
};

const Bases& TheBases() {
    static Bases b = [] {
        const std::string root = accfuzz::ScratchDir() + "/acclogcmd";
        Bases x{root + "/inst", root + "/bare", root + "/noexe", root + "/missing"};
        accfuzz::LayOutBase(x.inst, true);
        accfuzz::LayOutBase(x.bare, false);
        accfuzz::LayOutBase(x.noExe, false);
        std::remove((x.noExe + "/qzweb.exe").c_str());
        return x;
    }();
    return b;
}

std::string Substitute(std::string arg) {
    const Bases& b = TheBases();
    const std::pair<const char*, const std::string*> marks[] = {
        {"@I", &b.inst}, {"@B", &b.bare}, {"@N", &b.noExe}, {"@M", &b.missing}};
    for (const auto& [mark, path] : marks) {
        size_t p;
        while ((p = arg.find(mark)) != std::string::npos) arg.replace(p, 2, *path);
    }
    return arg;
}

// The platform as it is, but a sleep ends at once as a stop ends it.
class NoSleep : public ComEnvWrapper {
  public:
    NoSleep() : ComEnvWrapper(comEnvDefault()) {}
    bool SleepSeconds(int) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (const std::string& a : accfuzz::Split(input, '\0')) args.push_back(Substitute(a));
    std::string envBase;
    bool haveEnv = false;
    if (!args.empty() && args[0].rfind("ENV=", 0) == 0) {
        envBase = args[0].substr(4);
        haveEnv = true;
        args.erase(args.begin());
    }
    // "stop --wait" waits for a batch that does not run here, and "query
    // --follow" until it is stopped: every sleep is a stop.
    const acctest::CommandRun run = [&] {
        NoSleep noSleep;
        ComEnv* previous = comEnvInstall(&noSleep);
        acctest::CommandRun r = acctest::RunAcclog(args, haveEnv ? envBase.c_str() : nullptr);
        comEnvInstall(previous == comEnvDefault() ? nullptr : previous);
        return r;
    }();
    const int status = run.status;
    comMsgClear();

    FUZZ_CHECK(status == kAcclogExitOk || status == kAcclogExitNo || status == kAcclogExitUsage ||
                   status == kAcclogExitNotInstalled || status == kAcclogExitFailed ||
                   status == kAcclogExitRefused,
               "exit status " + std::to_string(status));
    const std::string& e = run.err;
    if (status >= kAcclogExitUsage) FUZZ_CHECK(!e.empty(), "exit status without a reason");
    for (const std::string& line : accfuzz::Split(e, '\n'))
        FUZZ_CHECK(line.rfind("acclog", 0) == 0, "error stream line: [" + line + "]");
    FUZZ_CHECK(e.empty() || e.back() == '\n', "error stream ends inside a line");
    return 0;
}
