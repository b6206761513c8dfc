#include "batch/batchapp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cxiocom/app.h"
#include "log/batstatus.h"
#include "platform/acclog_hooks.h"
#include "platform/date.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

constexpr char kBadArgumentsText[] = "A starting argument is inaccurate.\n";
constexpr char kBadBaseDirText[] = "A basic directory path is inaccurate.\n";

// Hour, minute and second of a valid local date-time YYYYMMDDhhmmss; false
// when the date, hhmm (hour 0..24, minute 0..59) or the seconds are invalid.
bool splitStamp(const char* stamp, int* h, int* m, int* s) {
    if (!stamp || comCheckDate(stamp) != 0) return false;
    const char* time = stamp + 8;  // hhmmss
    if (comCheckTime(time) != 0) return false;
    *h = comTimeHour(time);
    *m = comTimeMinute(time);
    const size_t len = std::strlen(time);
    *s = len > 4 ? std::atoi(std::string(time + 4, std::min<size_t>(len - 4, 2)).c_str()) : 0;
    return *s <= 59;
}

}  // namespace

// ---------------------------------------------------------------------------
// CXBatchApp

CXBatchApp::~CXBatchApp() = default;

int CXBatchApp::Run(int argc, char** argv) {
    int r = Init(argc, argv);
    if (r == 0) r = Main();
    Report(r);
    Exit(r);
    return r;
}

int CXBatchApp::Init(int argc, char** argv) {
    if (argc <= MinArgs()) return kRcBadArguments;
    const int i = BaseDirArg();
    if (i < 1) return 0;
    if (i >= argc || !argv[i]) return kRcBadArguments;

    char* base = argv[i];
    comStrMarkerToBlank(base);
    if (SetBaseDir(base) != CXBaseDirFault::kNone) return kRcBadBaseDir;

    int r = CreateStatus();
    if (r != 0) return r;
    r = comAppInit();
    if (r != 0) return r;
    return comAppPrepare();
}

CXBaseDirFault CXBatchApp::SetBaseDir(const char* base) {
    if (!base || !*base) return CXBaseDirFault::kMissing;
    // The base is looked at as it will be used: its bytes as they are (a
    // '\\' in it is no separator), which the OS layer does for the base it
    // has been given. A base that fails leaves the one before in place.
    const std::string before = comOsBase();
    if (comOsSetBase(base) != 0) return CXBaseDirFault::kMissing;
    auto refuse = [&before](CXBaseDirFault fault) {
        (void)comOsSetBase(before.c_str());  // it held this text before: no allocation fails
        return fault;
    };
    ComStat st;
    if (comEnv()->Stat(base, &st) != kComOk) return refuse(CXBaseDirFault::kMissing);
    const std::string exe = std::string(base) + "/" + kMainExe;
    if (comEnv()->Stat(exe.c_str(), &st) != kComOk) return refuse(CXBaseDirFault::kNoMainExe);
    if (st.size == 0) return refuse(CXBaseDirFault::kEmptyMainExe);
    // A base cut to fit the base paths would put every file somewhere else.
    if (comPathSetBase(base) != 0) return CXBaseDirFault::kTooLong;
    return CXBaseDirFault::kNone;
}

void CXBatchApp::Exit(int /*result*/) {
    DestroyStatus();
    comAccLogFlush();
    comAppRelease();
}

int CXBatchApp::Main() {
    return 0;
}

void CXBatchApp::Report(int result) {
    const char* text = result == kRcBadArguments ? kBadArgumentsText
                       : result == kRcBadBaseDir ? kBadBaseDirText
                                                 : nullptr;
    if (!text) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

CXBatStatus* CXBatchApp::NewStatus() {
    return nullptr;
}

void CXBatchApp::DeleteStatus(CXBatStatus* /*status*/) {}

int CXBatchApp::CreateStatus() {
    status_ = NewStatus();
    return status_ ? kRcOk : kRcNoMemory;
}

void CXBatchApp::DestroyStatus() {
    CXBatStatus* status = status_;
    status_ = nullptr;
    DeleteStatus(status);
}

int CXBatchApp::MinArgs() {
    return 1;
}

int CXBatchApp::BaseDirArg() {
    return 1;
}

// ---------------------------------------------------------------------------
// CXBatchIntervalApp

int CXBatchIntervalApp::Init(int argc, char** argv) {
    const int r = CXBatchApp::Init(argc, argv);
    if (r != 0) return r;
    std::string now;
    comDateTimeNow(now);
    return nextStart_.set(now.c_str());
}

void CXBatchIntervalApp::Exit(int result) {
    CXBatchApp::Exit(result);
}

int CXBatchIntervalApp::Main() {
    running_ = true;
    // A stop request is looked for only here, so one made during a sleep
    // takes effect when the sleep ends; a stop signal cuts the sleep short.
    while (!comStopSignalled() && !IsStopRequested()) {
        const int c = Check();
        if (c < 0) return c;
        if (c == 0) {
            const int r = AfterWork(DoWork());
            if (r != 0) return r;
        }
        if (comStopSignalled()) break;
        const int s = NextWait();
        if (s < 0) return s;
        // Cut short by a stop signal, which the loop then notices, or by a
        // wake-up (SIGHUP): the next cycle starts at once, with the settings
        // read again. One that came during the cycle skips the wait.
        if (s > 0 && !comWakeTake()) {
            comSleepWakeable(true);
            (void)comEnv()->SleepSeconds(s);
            comSleepWakeable(false);
        }
        (void)comWakeTake();  // the wait it ended is over
    }
    running_ = false;
    return 0;
}

int CXBatchIntervalApp::Check() {
    return 0;
}

int CXBatchIntervalApp::AfterWork(int result) {
    comAccLogFlush();
    return result;
}

int CXBatchIntervalApp::DoWork() {
    return 0;
}

bool CXBatchIntervalApp::IsStopRequested() {
    return true;
}

int CXBatchIntervalApp::IntervalSeconds() {
    return 60;
}

// The cycle that just ended was due at the mark; the next one is due one
// interval later. The wait is the part of the interval the cycle left over,
// and the mark moves to the moment the next cycle will start.
int CXBatchIntervalApp::NextWait() {
    const int interval = IntervalSeconds();
    std::string now;
    comDateTimeNow(now);
    if (nextStart_.isEmpty()) return nextStart_.set(now.c_str());

    int64_t wait = interval - ElapsedSeconds(nextStart_.text(), now.c_str());
    // A clock set back (a correction, the end of summer time) makes the mark
    // lie ahead of now; the batch still waits no more than one interval.
    if (wait > interval) wait = interval;
    std::string mark;
    if (wait > 0) {
        AddSeconds(now.c_str(), wait, mark);
    } else {
        wait = 0;
        mark = now;
    }
    const int r = nextStart_.set(mark.c_str());
    if (r != 0) return r;
    return static_cast<int>(wait);
}

int64_t CXBatchIntervalApp::ElapsedSeconds(const char* from, const char* to) {
    int h1, m1, s1, h2, m2, s2;
    if (!splitStamp(from, &h1, &m1, &s1) || !splitStamp(to, &h2, &m2, &s2)) return 0;
    const int64_t days = comDateDiffDays(from, to);
    return ((days * 24 + h2 - h1) * 60 + m2 - m1) * 60 + s2 - s1;
}

void CXBatchIntervalApp::AddSeconds(const char* stamp, int64_t seconds, std::string& out) {
    int h0, m0, s0;
    if (!splitStamp(stamp, &h0, &m0, &s0)) {
        out.clear();
        return;
    }
    int64_t h = h0, m = m0, s = s0 + seconds;
    std::string date(stamp, 8);
    // Each field carries into the next only when it overflows, as a clock reads.
    if (s > 59) {
        m += s / 60;
        s %= 60;
        if (m > 59) {
            h += m / 60;
            m %= 60;
            if (h > 23) {
                std::string next;
                if (comDateAddDaysWeekday(date.c_str(), static_cast<int>(h / 24), &next, nullptr) !=
                    0) {
                    out.clear();
                    return;
                }
                date = next;
                h %= 24;
            }
        }
    }
    char hms[32];
    std::snprintf(hms, sizeof hms, "%02d%02d%02d", static_cast<int>(h), static_cast<int>(m),
                  static_cast<int>(s));
    out = date + hms;
}
