// acclog-mktemplate <database file>
// acclog-mktemplate --help | --version
//
// Builds the template of the period databases (the table TT_ACCESSLOG and its
// index, as defined in log/tt_accesslog.sql) as a new file. An installation
// puts it at "accesslog/acclogging_base.db" below the file directory. The file
// must not exist yet, and its directory must: a mistyped path makes nothing.
// "--" before the file lets a name start with '-'.
//
// Exit status: 0 when the file was made (or the help or the version shown), 1
// when it was not (the reason goes to standard error), 2 for a wrong command
// line (an unknown option among them), with the usage on standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "batch/cmdline.h"
#include "log/acclog_template.h"
#include "platform/env.h"
#include "platform/result.h"

namespace {

constexpr char kProgram[] = "acclog-mktemplate";

constexpr char kUsage[] =
    "usage: acclog-mktemplate [--] <database file>\n"
    "       acclog-mktemplate --help | --version\n";

constexpr char kHelp[] =
    "\nBuilds the template of the period databases (the table TT_ACCESSLOG and its\n"
    "index) as a new file; an installation keeps it at\n"
    "<base>/file/accesslog/acclogging_base.db. The file must not exist yet; its\n"
    "directory must.\n\n"
    "Exit status: 0 made, 1 not made (the reason on standard error), 2 bad command\n"
    "line.\n";

int usage(const char* why) {
    if (why) std::fprintf(stderr, "%s: %s\n", kProgram, why);
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!optionsEnded && a[0] == '-' && a[1] != 0) {
            if (std::strcmp(a, "--") == 0) {
                optionsEnded = true;
                continue;
            }
            if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
                std::fputs(kUsage, stdout);
                std::fputs(kHelp, stdout);
                return 0;
            }
            if (std::strcmp(a, "--version") == 0) {
                std::fputs(CmdVersionText(kProgram).c_str(), stdout);
                return 0;
            }
            return usage(("unknown option " + CmdQuote(a)).c_str());
        }
        if (path) return usage(("unexpected argument " + CmdQuote(a)).c_str());
        path = a;
    }
    if (!path || !path[0]) return usage(nullptr);

    // The directory must be there: the library would make the missing ones,
    // which is how a typing error becomes a stray tree of directories.
    const std::string file = path;
    const size_t slash = file.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : file.substr(0, slash);
    ComStat st;
    if (comEnv()->Stat(dir.c_str(), &st) != kComOk || !st.is_dir) {
        std::fprintf(stderr, "%s: %s: the directory %s does not exist (make it first)\n", kProgram,
                     CmdShow(path).c_str(), CmdShow(dir.c_str()).c_str());
        return 1;
    }
    int rc = AccLogMakeTemplate(path);
    if (rc == 0) return 0;
    const char* why = rc == kRcExists  ? "the file exists"
                      : rc == kRcNoDir ? "its directory cannot be made"
                                       : "the database could not be made";
    std::fprintf(stderr, "%s: %s: %s (%d)\n", kProgram, CmdShow(path).c_str(), why, rc);
    return 1;
}
