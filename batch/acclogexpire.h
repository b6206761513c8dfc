// `acclog expire --dry-run`: what the next expiry pass of the batch would
// delete under the current office settings, found without changing anything;
// and `acclog expire`: one pass of the batch's own expiry now.
//
// The rules are the batch's (CXBatAccLogging::ExpiryCutoff, ExpiryActionOf): the cut-off is today moved back loggingsave
// months (the day held to the month's length); records of the cut-off day and
// later stay. A database whose period ends before the cut-off (a daily one
// whose day lies before it) goes as a file; the one whose period contains the
// cut-off, and the single database "acclogging.db", lose their rows up to the
// day before it; the others stay whole. loggingsave empty, 0 or not a number
// (and a negative value, which would put the cut-off in the future) switches
// the expiry off. Rows are counted with SELECT COUNT(*) on each database
// opened read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CXExpiryPlanDb {
    enum Action { kKeep, kDeleteFile, kDeleteRows };
    std::string name;
    Action action = kKeep;
    int64_t size = -1;   // bytes; -1 unknown
    int64_t rows = -1;   // all rows; -1 when not read
    int64_t going = -1;  // rows that would go (all of a file that goes); -1 when not read
    int read = 0;        // 0, or what reading gave
    std::string readError;  // SQLite's text (UTF-8)
};

struct CXExpiryPlan {
    int office = 0;           // office.reload()
    std::string keepMonths;   // loggingsave as set
    int months = 0;           // as the batch reads it; 0: expiry off
    std::string today, cutoff, lastGone;  // YYYYMMDD; "" when off
    int list = 0;             // ListPeriodDbs
    std::vector<CXExpiryPlanDb> dbs;  // sorted by name
};

// The plan for the installation whose base directory is set. 0, or -10.
int AccLogPlanExpiry(CXExpiryPlan& plan);

// The text report.
void AccLogWriteExpiryPlan(const CXExpiryPlan& plan, FILE* out);

// One expiry pass now (CXBatAccLogging::ExpireNow): the plan read first, the
// pass, and each database the plan touched as found afterwards.
struct CXExpiryRun {
    CXExpiryPlan plan;  // read before the pass
    int result = 0;         // the pass's result
    bool batchRan = false;  // not run: a batch holds the instance lock
    int64_t filesRemoved = 0, rowsRemoved = 0;  // the batch's counters of the pass
    std::vector<std::string> messages;          // its diagnostic lines (Shift_JIS)
    struct Db {
        std::string name;
        CXExpiryPlanDb::Action action = CXExpiryPlanDb::kKeep;
        bool gone = false;      // the file is no longer there
        int64_t rowsAfter = -1;  // -1 when not read
    };
    std::vector<Db> after;
};

// Runs the pass on the installation whose base directory is set. 0, or -10;
// the pass's own result is in run.result.
int AccLogExpireNow(CXExpiryRun& run);

// The text report of a pass.
void AccLogWriteExpiryRun(const CXExpiryRun& run, FILE* out);
