#include "batch/batacclogging.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "log/batstatus.h"
#include "platform/diag.h"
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

void CXBatAccLogging::ReleasePeriod() {
    // The period store holds nothing but this record. A failure is in the
    // message buffer, and the file stays recoverable from its backup copy.
    (void)periodStore_.closeAll();
    period_.reset();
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
