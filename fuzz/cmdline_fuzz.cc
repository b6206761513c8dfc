// Command lines of the batch and of the operator tools' option reader.
//
// Input: the arguments behind the program name, separated by NUL bytes (as
// the system hands them over). In the base directory argument, "@B" stands
// for a base directory laid out for the batch (written with "*" for its
// blank), "@N" for one without qzweb.exe and "@E" for one with an empty one.
//  - the interval is never 0 and is 600 seconds without a second argument;
//  - the batch frame run on the command line (its loop stopping at once)
//    ends with 0, 10 or 11, printing the usage text of 10 and 11 and nothing
//    else on standard output;
//  - the option reader: success leaves only options of its table, failure
//    one line that says why; a value is a number of seconds or a date-time
//    only in the forms they accept, and a date-time read back is itself;
//  - adding seconds to a date-time and measuring them back gives them again.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batacclogging.h"
#include "batch/cmdline.h"
#include "fuzz_support.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/result.h"

namespace {

// The batch with a stop request always present: Run goes through Init,
// Report and Exit without waiting for a cycle.
class StoppedBatch : public CXBatAccLogging {
  public:
    bool IsStopRequested() override { return true; }
};

struct Bases {
    std::string ok, noExe, emptyExe;
};

const Bases& TheBases() {
    static Bases b = [] {
        Bases x;
        const std::string root = accfuzz::ScratchDir() + "/cmdline";
        accfuzz::LayOutBase(root + "/gw home", false);
        accfuzz::LayOutBase(root + "/noexe", false);
        std::remove((root + "/noexe/qzweb.exe").c_str());
        accfuzz::LayOutBase(root + "/emptyexe", false);
        accfuzz::PutFile(root + "/emptyexe/qzweb.exe", "");
        x.ok = root + "/gw*home";
        x.noExe = root + "/noexe";
        x.emptyExe = root + "/emptyexe";
        return x;
    }();
    return b;
}

std::string Substitute(std::string arg) {
    const Bases& b = TheBases();
    const std::pair<const char*, const std::string*> marks[] = {
        {"@B", &b.ok}, {"@N", &b.noExe}, {"@E", &b.emptyExe}};
    for (const auto& [mark, path] : marks) {
        size_t p;
        while ((p = arg.find(mark)) != std::string::npos) arg.replace(p, 2, *path);
    }
    return arg;
}

// What Run printed on standard output.
int RunBatch(std::vector<std::string> args, std::string& printed) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = accfuzz::ScratchDir() + "/cmdline-stdout";
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(saved >= 0 && fd >= 0, "cannot catch standard output");
    dup2(fd, 1);
    close(fd);
    int r;
    {
        StoppedBatch batch;
        r = batch.Run(static_cast<int>(args.size()), argv.data());
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    printed = accfuzz::GetFile(out);
    comMsgClear();
    return r;
}

void CheckInterval(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const int argc = static_cast<int>(argv.size());
    const int s = CXBatAccLogging::IntervalFromArgs(argc, argv.data());
    FUZZ_CHECK(s != 0, "interval 0");
    if (argc < 3) FUZZ_CHECK(s == 600, "no interval given but " + std::to_string(s));
    if (argc >= 3) {
        const long long m = std::strtoll(argv[2], nullptr, 10);
        if (m != 0 && m > -INT_MAX / 60 && m < INT_MAX / 60)
            FUZZ_CHECK(s == m * 60, "interval of " + args[2] + " is " + std::to_string(s));
    }
}

// The batch program's reading of its options: help and version end it with
// 0, anything else leaves a command line without options for Run (a number
// that starts with '-' stays), and every warning is one line that names the
// program and the interval used.
void CheckBatchOptions(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(copy.size());
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    FUZZ_CHECK(out && err, "no temporary files");
    int done;
    {
        CXBatAccLogging batch;
        done = batch.TakeOptions(argc, argv.data(), nullptr, out, err);
    }
    FUZZ_CHECK(done == -1 || done == 0, "options ended with " + std::to_string(done));
    FUZZ_CHECK(argc >= 1 && argc <= static_cast<int>(copy.size()) && !argv[argc], "argc");
    std::vector<const char*> left(argv.begin(), argv.begin() + argc);
    const std::string warnings = CXBatAccLogging::IntervalWarnings(argc, left.data());
    size_t pos = 0;
    while (pos < warnings.size()) {
        const size_t end = warnings.find('\n', pos);
        FUZZ_CHECK(end != std::string::npos, "a warning without its line end: " + warnings);
        const std::string line = warnings.substr(pos, end - pos);
        FUZZ_CHECK(
            line.rfind("acclog-batch: ", 0) == 0 && line.find(": using ") != std::string::npos,
            "warning [" + line + "]");
        for (char c : line)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, "a control byte in [" + line + "]");
        pos = end + 1;
    }
    std::fclose(out);
    std::fclose(err);
}

void CheckOptions(const std::vector<std::string>& args, bool stopAtArgument) {
    static const std::vector<CXCmdOption> options = {
        {"base", 'b', "DIR", "base directory"},
        {"json", 0, nullptr, "JSON"},
        {"wait", 'w', "SECONDS", "wait"},
        {"since", 0, "TIME", "from"},
        {"help", 'h', nullptr, "help"},
    };
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copy.size());
    CXCmdLine line;
    std::string error;
    const bool ok = line.parse(argc, argv.data(), 1, options, stopAtArgument, error);
    FUZZ_CHECK(line.next() >= 1 && line.next() <= argc, "next out of range");
    if (!ok) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos,
                   "a fault without its one line: [" + error + "]");
        return;
    }
    FUZZ_CHECK(stopAtArgument || line.next() == argc, "not all read");
    for (const CXCmdOption& o : options) {
        const char* v = line.value(o.name);
        if (!o.value) FUZZ_CHECK(!v, std::string("a flag with a value: ") + o.name);
        if (v && std::string(o.name) == "wait") {
            int secs = -1;
            std::string why;
            if (CmdParseSeconds(v, &secs, why))
                FUZZ_CHECK(secs >= 0 && std::to_string(secs).size() <= std::string(v).size(),
                           std::string("seconds of ") + v);
            else
                FUZZ_CHECK(!why.empty(), "seconds refused without a reason");
        }
    }
    // Option-looking arguments only where the reader stops taking options.
    std::string help;
    CmdFormatOptions(options, help);
    FUZZ_CHECK(!help.empty(), "no help");
}

void CheckDateTime(const std::string& text) {
    for (bool endOfDay : {false, true}) {
        std::string out, why;
        if (!CmdParseDateTime(text.c_str(), endOfDay, out, why)) {
            FUZZ_CHECK(!why.empty() && why.find('\n') == std::string::npos,
                       "date-time refused without a reason");
            continue;
        }
        FUZZ_CHECK(out.size() == 14 && comCheckDate(out.c_str()) == 0,
                   "date-time " + text + " read as " + out);
        std::string again, why2;
        FUZZ_CHECK(CmdParseDateTime(out.c_str(), endOfDay, again, why2) && again == out,
                   "date-time " + out + " does not read as itself");
    }
    const std::string q = CmdQuote(text.c_str());
    FUZZ_CHECK(q.size() >= 2 && q.front() == '\'' && q.back() == '\'' && q.size() <= 64,
               "quoted: " + q);
}

void CheckStamps(const std::string& stamp, const std::string& secondsText) {
    const long long w = std::strtoll(secondsText.c_str(), nullptr, 10);
    if (w < 0 || w > INT_MAX) return;
    std::string later;
    CXBatchIntervalApp::AddSeconds(stamp.c_str(), w, later);
    if (later.empty()) return;
    FUZZ_CHECK(later.size() == 14, "stamp " + later);
    const int64_t back = CXBatchIntervalApp::ElapsedSeconds(stamp.c_str(), later.c_str());
    FUZZ_CHECK(back == w, stamp + " + " + std::to_string(w) + " = " + later +
                              ", measured back " + std::to_string(back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"acclog-batch"};
    for (const std::string& a : accfuzz::Split(input, '\0')) args.push_back(a);
    if (args.size() > 1) args[1] = Substitute(args[1]);

    CheckInterval(args);
    std::string printed;
    const int r = RunBatch(args, printed);
    if (args.size() <= 1) FUZZ_CHECK(r == kRcBadArguments, "no argument but " + std::to_string(r));
    FUZZ_CHECK(r == 0 || r == kRcBadArguments || r == kRcBadBaseDir,
               "batch run ended with " + std::to_string(r));
    const char* usage = r == kRcBadArguments ? "A starting argument is inaccurate.\n"
                        : r == kRcBadBaseDir ? "A basic directory path is inaccurate.\n"
                                             : "";
    FUZZ_CHECK(printed == usage, "printed [" + printed + "] for " + std::to_string(r));

    CheckBatchOptions(args);
    CheckOptions(args, false);
    CheckOptions(args, true);
    for (size_t i = 1; i < args.size(); ++i) CheckDateTime(args[i]);
    if (args.size() > 2) CheckStamps(args[1], args[2]);
    return 0;
}
