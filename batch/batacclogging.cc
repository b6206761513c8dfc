#include "batch/batacclogging.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "cxiocom/app.h"
#include "log/batstatus.h"
#include "platform/diag.h"
#include "platform/env.h"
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

}  // namespace

CXBatAccLogging::CXBatAccLogging() = default;

CXBatAccLogging::~CXBatAccLogging() {
    // Exit has done this unless the run was cut short; the stores go after it.
    DestroyStatus();
}

int CXBatAccLogging::Init(int argc, char** argv) {
    if (metricsOptionBad_) return kRcBadArguments;
    int r = CXBatchIntervalApp::Init(argc, argv);
    if (r != 0) return r;

    CXBatStatus* lock = statusObject();
    if (!lock) return kRcNoMemory;
    r = lock->openForUpdate(lockStore_);
    if (r != 0) return r;  // -114: another batch runs on this base directory

    Report(0);
    intervalSeconds_ = IntervalFromArgs(argc, argv);

    r = CXBatStatus::removeStopRequest();
    if (r != 0) {
        comMsgAppend("[%s][%d]ret[%d]errno[%d]", kSource, __LINE__, r, errno);
        return r;
    }
    return 0;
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

void CXBatAccLogging::TakeMetricsOption(int& argc, char** argv, const char* envPath) {
    std::string path = envPath ? envPath : "";
    metricsOptionBad_ = AccLogTakeMetricsOption(argc, argv, &path) != 0;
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
