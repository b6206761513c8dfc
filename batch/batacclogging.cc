#include "batch/batacclogging.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "batch/cmdline.h"
#include "cxiocom/app.h"
#include "log/batstatus.h"
#include "platform/causes.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"

namespace {

// The source name of this class's own log lines.
constexpr char kSource[] = "CXBatAccLogging";

// A number of minutes as seconds, held to what an int can take; "inf" and
// "nan" are no numbers of minutes.
int minutesToSeconds(double minutes) {
    const double seconds = minutes * 60.0;
    if (!std::isfinite(seconds)) return 0;
    if (seconds >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (seconds <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(seconds);  // toward zero
}

// The decimal number at the start of a text (blanks, a sign, digits with a
// fraction); 0 when there is none. strtod alone would also read "0x10" as
// sixteen.
double decimalAtStart(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;  // as strtod skips them
    if (*p == '+' || *p == '-') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0.0;  // the "0" before the x
    return std::strtod(text, nullptr);
}

// Whether the text is wholly one decimal number (blanks before it allowed,
// as the interval's reading skips them).
bool wholeDecimal(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p, digits = true;
    }
    return digits && *p == 0;
}

// "10 minutes", "1 minute", "30 seconds"; "no wait between cycles" for a
// non-positive interval.
std::string intervalText(int seconds) {
    if (seconds <= 0) return "no wait between cycles";
    if (seconds % 60 != 0) return std::to_string(seconds) + " seconds";
    const int minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

constexpr char kProgram[] = "acclog-batch";

const std::vector<CXCmdOption>& batchOptions() {
    static const std::vector<CXCmdOption> kOptions = {
        {"metrics", 0, "FILE", "write the metrics into FILE after every cycle"},
        {"help", 'h', nullptr, "this help"},
        {"version", 0, nullptr, "the program's version"},
    };
    return kOptions;
}

// The system's path of a control record, for a diagnostic line.
std::string recordPath(CXBatStatus& record) {
    std::string rel, path;
    if (record.getPath(rel) == 0) comPathData(rel.c_str(), path);
    std::string os;
    return comOsPath(path.c_str(), os) == 0 ? os : path;
}

// Why a control record that nobody holds was refused: the system's number
// (a -114 then is a refused access), else the code's words.
const char* refusedWhy(int result, int err) {
    if (const char* words = err != 0 ? comErrnoCause(err) : nullptr) return words;
    const char* words = comResultCause(result);
    return words ? words : "unknown";
}

}  // namespace

CXBatAccLogging::CXBatAccLogging() = default;

CXBatAccLogging::~CXBatAccLogging() {
    // Exit has done this unless the run was cut short; the stores go after it.
    DestroyStatus();
}

int CXBatAccLogging::Init(int argc, char** argv) {
    if (optionsBad_) return kRcBadArguments;
    int r = CXBatchIntervalApp::Init(argc, argv);
    if (r != 0) return r;

    CXBatStatus* lock = statusObject();
    if (!lock) return kRcNoMemory;
    r = lock->openForUpdate(lockStore_);
    if (r != 0) {
        // -114 is also what a refused access gives; only a file another
        // handle holds is another batch. Other programs read the code in
        // "bat"; the line says who holds the lock, or what failed.
        const int err = errno;
        const int pid = r == kRcLocked && CXBatStatus::heldByWriter(CXBatStatus::kCheckName)
                            ? CXBatStatus::runningPid()
                            : -1;
        if (pid > 0)
            comMsgAppend("another batch, process %d, runs on this base directory", pid);
        else if (pid == 0)
            comMsgAppend("another batch runs on this base directory");
        else
            comMsgAppend(
                "[%s][%d]ret[%d]errno[%d]the instance lock cannot be taken: path=[%s] why=[%s]",
                kSource, __LINE__, r, err, recordPath(*lock).c_str(), refusedWhy(r, err));
        return r;
    }
    // Who holds the lock, for the operator's status; the batch works without
    // it, so a record that cannot be written is only reported.
    const int owner = CXBatStatus::writeLockOwner(*lock, lockStore_);
    if (owner != 0)
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]lock owner not written", kSource, __LINE__, owner,
                     errno);

    Report(0);
    intervalSeconds_ = IntervalFromArgs(argc, argv);
    comMsgEchoLine("started: base [%s], interval %d seconds, process %d", comOsBase(),
                   intervalSeconds_, comEnv()->ProcessId());

    r = CXBatStatus::removeStopRequest();
    if (r != 0) {
        const int err = errno;
        CXBatStatus stop(CXBatStatus::kStopName);
        const char* why = r == kRcLocked && CXBatStatus::heldByWriter(CXBatStatus::kStopName)
                              ? comResultCause(r)
                              : refusedWhy(r, err);
        comMsgAppend("[%s][%d]ret[%d]errno[%d]the stop request cannot be removed: path=[%s] why=[%s]",
                     kSource, __LINE__, r, err, recordPath(stop).c_str(), why);
        return r;
    }
    return 0;
}

void CXBatAccLogging::Exit(int result) {
    CXBatchIntervalApp::Exit(result);
    if (result != 0) {
        // The cause of the line that gave the result says more than the code.
        const char* words = comMsgLastCause(result);
        if (!words) words = comResultCause(result);
        comMsgEchoLine("stopped: %d (%s)", result, words ? words : "see the lines before");
    } else if (comStopSignalled()) {
        comMsgEchoLine("ended: a stop signal was received");
    } else {
        comMsgEchoLine("ended: a stop request was found");
    }
}

void CXBatAccLogging::Report(int result) {
    // Command-line errors come before the base directory is known: there is
    // no data directory to write "bat" into.
    if (result == kRcBadArguments || result == kRcBadBaseDir)
        comMsgClear();
    else
        CXBatStatus::writeBatchStatus(result);
    CXBatchIntervalApp::Report(result);
}

CXBatStatus* CXBatAccLogging::NewStatus() {
    return new (std::nothrow) CXBatStatus(CXBatStatus::kCheckName);
}

void CXBatAccLogging::DeleteStatus(CXBatStatus* status) {
    delete status;
}

bool CXBatAccLogging::IsStopRequested() {
    return CXBatStatus::stopRequested();
}

int CXBatAccLogging::IntervalSeconds() {
    return intervalSeconds_;
}

int CXBatAccLogging::IntervalFromArgs(int argc, const char* const* argv) {
    if (argc < 3 || !argv[2]) return kDefaultIntervalSeconds;
    const char* text = argv[2];
    // Leading blanks and a sign, then digits; 0 when there are none.
    const long long minutes = std::strtoll(text, nullptr, 10);
    int seconds = minutesToSeconds(static_cast<double>(minutes));
    // A fraction counts only when the whole minutes are 0 ("0.5", not "1.5").
    if (seconds == 0) seconds = minutesToSeconds(decimalAtStart(text));
    return seconds == 0 ? kDefaultIntervalSeconds : seconds;
}

std::string CXBatAccLogging::IntervalWarnings(int argc, const char* const* argv) {
    if (argc < 3 || !argv[2]) return "";
    const char* text = argv[2];
    const int seconds = IntervalFromArgs(argc, argv);
    const std::string using_ = ": using " + intervalText(seconds) + "\n";
    std::string out;
    if (!wholeDecimal(text)) {
        out = std::string(kProgram) + ": interval " + CmdQuote(text) +
              " is not a number of minutes" + using_;
    } else {
        const double minutes = std::strtod(text, nullptr);
        if (std::fabs(minutes) * 60.0 < 1.0)
            out = std::string(kProgram) + ": interval " + CmdQuote(text) + " is below a second" +
                  using_;
        else if (std::fabs(minutes) >= 1.0 && minutes != std::trunc(minutes))
            out = std::string(kProgram) + ": interval " + CmdQuote(text) +
                  ": a fraction counts only below one minute" + using_;
    }
    for (int i = 3; i < argc; ++i)
        out += std::string(kProgram) + ": argument " + CmdQuote(argv[i]) +
               " after the interval is ignored" + using_;
    return out;
}

std::string CXBatAccLogging::UsageText() {
    return "usage: acclog-batch [--metrics FILE] <base directory> [interval in minutes]\n"
           "       acclog-batch --help | --version\n";
}

std::string CXBatAccLogging::HelpText() {
    std::string s =
        UsageText() +
        "\nMerges the access-log spool of the groupware installation in <base directory>\n"
        "into its period databases and expires old ones, once per interval (minutes,\n"
        "10 when not given; a fraction counts only below one minute), until a stop\n"
        "request (acclog stop), SIGTERM or SIGINT. An asterisk in the base directory\n"
        "stands for a blank. Without --metrics, the environment variable\n"
        "ACCLOG_METRICS names the metrics file.\n\nOptions:\n";
    CmdFormatOptions(batchOptions(), s);
    s += "\nExit status: 0 stopped; 10 bad command line; 11 the base directory is no\n"
         "installation (missing, or no non-empty qzweb.exe); any other value is the\n"
         "result code of the failure (a negative code modulo 256).\n";
    return s;
}

int CXBatAccLogging::TakeOptions(int& argc, char** argv, const char* envPath, FILE* out,
                                 FILE* err) {
    TakeMetricsOption(argc, argv, envPath);
    if (optionsBad_)
        std::fprintf(err, "%s: option --metrics needs a value (FILE)\n%s", kProgram,
                     UsageText().c_str());
    std::string unknown;
    int kept = 1;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!optionsEnded && a && a[0] == '-' && a[1] != 0 &&
            !std::isdigit(static_cast<unsigned char>(a[1])) && a[1] != '.') {
            if (std::strcmp(a, "--") == 0) {
                optionsEnded = true;
                continue;  // not an argument: the positions are those without it
            }
            if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
                std::fputs(HelpText().c_str(), out);
                return 0;
            }
            if (std::strcmp(a, "--version") == 0) {
                std::fputs(CmdVersionText(kProgram).c_str(), out);
                return 0;
            }
            if (unknown.empty()) unknown = a;
        }
        argv[kept++] = argv[i];
    }
    for (int i = kept; i < argc; ++i) argv[i] = nullptr;
    argc = kept;
    if (!unknown.empty()) {
        std::fprintf(err, "%s: unknown option %s\n%s(%s --help tells more)\n", kProgram,
                     CmdQuote(unknown.c_str()).c_str(), UsageText().c_str(), kProgram);
        optionsBad_ = true;
    }
    if (!optionsBad_) std::fputs(IntervalWarnings(argc, argv).c_str(), err);
    std::fflush(err);
    return -1;
}

void CXBatAccLogging::TakeMetricsOption(int& argc, char** argv, const char* envPath) {
    std::string path = envPath ? envPath : "";
    optionsBad_ = AccLogTakeMetricsOption(argc, argv, &path) != 0;
    metricsPath_ = path;
}

int CXBatAccLogging::AfterWork(int result) {
    const int r = ExpiryPass(result);

    // The end of the cycle: its gauges, and the metrics file for whoever
    // watches the batch. A file that cannot be written is only reported: the
    // batch's work does not depend on it.
    ComEnv* env = comEnv();
    ++counters_.cycles;
    lastCycle_.durationSeconds = static_cast<uint32_t>(env->TickCount() - cycleStartTick_) / 1000.0;
    lastCycle_.result = r;
    lastCycle_.endTime = static_cast<int64_t>(env->Now());
    lastCycle_.failures = counters_.daysFailed + counters_.databasesFailed - failuresBefore_;
    if (r == 0 && lastCycle_.failures > 0) {
        // The batch goes on: its status record says, until the next such
        // cycle or its end, that this one left days or databases behind (and
        // holds the lines no period's record took).
        comMsgAppend("[%s][%d]failures=[%lld] the cycle left days or databases as they were; "
                     "their status records say why",
                     kSource, __LINE__, static_cast<long long>(lastCycle_.failures));
        CXBatStatus::writeBatchStatus(0);
    }
    if (metricsPath_.empty()) return r;
    lastCycle_.spoolBacklog = AccLogSpoolBacklog();
    try {
        const int w = AccLogReplaceFile(metricsPath_.c_str(), AccLogMetricsText(counters_, lastCycle_));
        if (w != 0)
            comMsgAppend("[%s][%d]metrics ret=[%d]errno=[%d]path=[%s]", kSource, __LINE__, w, errno,
                         metricsPath_.c_str());
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]metrics ret=[%d]", kSource, __LINE__, kRcNoMemory);
    }
    return r;
}

void CXBatAccLogging::ReportOnce(const char* line) {
    std::vector<std::string> lines;
    const char* held = comMsgGet();
    if (!held) return;  // no buffer: nothing to report into
    if (comMsgDecode(held, lines) != 0) return;  // out of memory: nothing more fits either
    // The buffer may hold the line with its cause added (" why=[...]").
    const size_t n = std::strlen(line);
    for (const std::string& l : lines)
        if (l.compare(0, n, line) == 0 && (l.size() == n || l.compare(n, 6, " why=[") == 0))
            return;
    (void)comMsgAppend("%s", line);  // a buffer that cannot grow keeps what it held
}

int CXBatAccLogging::ExpireNow(std::string& messages, bool* batchRuns) {
    if (batchRuns) *batchRuns = false;
    int r = statusObject() ? 0 : CreateStatus();
    // The settings and run-wide objects the batch works with: the age of
    // temporary files, the diagnostic log, the SQL store of table records.
    if (r == 0) r = comAppInit();
    if (r == 0) r = comAppPrepare();
    if (r == 0) {
        r = statusObject()->openForUpdate(lockStore_);
        if (r == kRcLocked && batchRuns) *batchRuns = true;
    }
    if (r == 0) {
        r = office_.reload();
        if (r != 0) comMsgAppend("[%s][%d]", kSource, __LINE__);
    }
    if (r == 0) r = ExpiryPass(0);
    // Nothing of "batchk" was changed: letting it go only closes it.
    (void)lockStore_.closeAll();
    try {
        const char* text = comMsgGet();
        messages = text ? text : "";
    } catch (const std::bad_alloc&) {
        messages.clear();  // the pass's result still tells
    }
    comMsgClear();
    comAppRelease();
    return r;
}
