// `acclog expire --dry-run`: what the next expiry pass of the batch would
// delete under the current office settings, found without changing anything;
// and `acclog expire`: one pass of the batch's own expiry now.
//
// The rules are the batch's own (CXBatAccLogging::ExpiryCutoff and
// ExpiryActionOf, batch/batacclogging.h). Rows are counted with SELECT
// COUNT(*) on each database opened read-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batacclogging.h"

struct CXExpiryPlanDb {
    // What the pass does with the database.
    using Action = CXBatAccLogging::ExpiryAction;
    static constexpr Action kKeep = Action::kKeep;
    static constexpr Action kDeleteFile = Action::kDeleteFile;
    static constexpr Action kDeleteRows = Action::kDeleteRows;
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
    std::string keepMonths;   // loggingsave as written in the file
    int64_t keepRead = 0;     // the number the batch reads in it
    int months = 0;           // the retention that number gives; 0: expiry off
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
        int passedOver = 0;      // the code of the failure the pass left it for; 0 none
        std::string why;         // that failure in plain words (may be empty)
    };
    std::vector<Db> after;
};

// Runs the pass on the installation whose base directory is set. 0, or -10;
// the pass's own result is in run.result.
int AccLogExpireNow(CXExpiryRun& run);

// The text report of a pass.
void AccLogWriteExpiryRun(const CXExpiryRun& run, FILE* out);
