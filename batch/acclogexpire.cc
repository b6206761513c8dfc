#include "batch/acclogexpire.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "batch/acclogstatus.h"
#include "cs3base/s3readonly.h"
#include "cxiocom/office.h"
#include "dataobj/recordlist.h"
#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/env.h"
#include "platform/result.h"
#include "platform/sjis.h"

namespace {

// The months as the batch reads loggingsave: its leading integer.
int monthsOf(const std::string& text) {
    const long n = std::strtol(text.c_str(), nullptr, 10);
    return n > 0 && n < 100000 ? static_cast<int>(n) : 0;
}

CXExpiryPlanDb::Action actionOf(const std::string& start, const std::string& end,
                                const std::string& cut) {
    if (start.empty() && end.empty()) return CXExpiryPlanDb::kDeleteRows;
    if (end.empty()) return start < cut ? CXExpiryPlanDb::kDeleteFile : CXExpiryPlanDb::kKeep;
    if (end < cut) return CXExpiryPlanDb::kDeleteFile;
    if (start < cut) return CXExpiryPlanDb::kDeleteRows;
    return CXExpiryPlanDb::kKeep;
}

void count(const std::string& dir, const std::string& last, CXExpiryPlanDb& db) {
    CS3ReadOnly handle;
    db.read = handle.open(dir.c_str(), db.name.c_str());
    if (db.read == kRcNotFound) {
        db.read = 0;  // gone or empty: nothing to count
        db.rows = db.going = 0;
        return;
    }
    if (db.read == 0) db.read = handle.queryInt("SELECT count(*) FROM TT_ACCESSLOG", &db.rows);
    if (db.read == 0) {
        if (db.action == CXExpiryPlanDb::kDeleteFile) {
            db.going = db.rows;
        } else if (db.action == CXExpiryPlanDb::kDeleteRows) {
            // The condition of the batch's delete: access_time up to the end
            // of the last day that goes, as text.
            const std::string sql =
                "SELECT count(*) FROM TT_ACCESSLOG WHERE access_time <= '" + last + "999999'";
            db.read = handle.queryInt(sql.c_str(), &db.going);
        } else {
            db.going = 0;
        }
    }
    if (db.read != 0) db.readError = handle.error();
}

}  // namespace

int AccLogPlanExpiry(CXExpiryPlan& plan) {
    try {
        CXioOffice office;
        plan.office = office.reload();
        plan.keepMonths = office.loggingsave.text();
        plan.months = monthsOf(plan.keepMonths);
        comDateToday(plan.today);
        if (plan.months == 0) return 0;
        comDateAddMonths(plan.today.c_str(), -plan.months, plan.cutoff);
        comDateAddDays(plan.cutoff.c_str(), -1, plan.lastGone);

        CXioTextList list;
        plan.list = ListPeriodDbs(&list, &office);
        if (plan.list != 0) return 0;
        const std::string dir = office.loggingdir.text();
        for (int i = 0; i < list.memberCount(); ++i) {
            CXExpiryPlanDb db;
            db.name = list.memberText(i);
            std::string start, end;
            ParsePeriodDbName(db.name.c_str(), start, end);
            db.action = actionOf(start, end, plan.cutoff);
            ComStat st;
            if (comEnv()->Stat((dir + "/" + db.name).c_str(), &st) == kComOk) db.size = st.size;
            count(dir, plan.lastGone, db);
            plan.dbs.push_back(std::move(db));
        }
        std::sort(plan.dbs.begin(), plan.dbs.end(),
                  [](const CXExpiryPlanDb& a, const CXExpiryPlanDb& b) { return a.name < b.name; });
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

namespace {

std::string utf8Of(const std::string& sjis) {
    std::string out;
    (void)comSjisToUtf8(sjis.c_str(), out);  // out of memory: shown empty
    return out;
}

std::string rowsText(int64_t n) {
    return n < 0 ? "?" : std::to_string(n) + (n == 1 ? " row" : " rows");
}

}  // namespace

void AccLogWriteExpiryPlan(const CXExpiryPlan& p, FILE* out) {
    if (p.office != 0)
        std::fprintf(out, "Office settings unreadable (%s, %d): the defaults apply.\n",
                     AccLogResultText(p.office), p.office);
    if (p.months == 0) {
        std::fprintf(out,
                     "Expiry is off (loggingsave is '%s'): the next pass deletes nothing.\n",
                     utf8Of(p.keepMonths).c_str());
        return;
    }
    std::fprintf(out, "Today %s, loggingsave %d months: cut-off %s; rows up to %s go.\n",
                 AccLogShowTime(p.today).c_str(), p.months, AccLogShowTime(p.cutoff).c_str(),
                 AccLogShowTime(p.lastGone).c_str());
    if (p.list != 0) {
        std::fprintf(out, "The logging directory cannot be listed: %s (%d).\n",
                     AccLogResultText(p.list), p.list);
        return;
    }
    int64_t files = 0, rows = 0, kept = 0;
    bool unknown = false;
    for (const CXExpiryPlanDb& db : p.dbs) {
        if (db.action == CXExpiryPlanDb::kKeep) {
            ++kept;
            continue;
        }
        std::string what;
        if (db.action == CXExpiryPlanDb::kDeleteFile) {
            ++files;
            what = "delete the file (" + rowsText(db.rows) + ")";
        } else {
            what = "delete " + rowsText(db.going) + " of " + rowsText(db.rows);
        }
        if (db.going > 0) rows += db.going;
        if (db.read != 0) {
            unknown = true;
            what += ": cannot be read: " + std::string(AccLogResultText(db.read)) + " (" +
                    std::to_string(db.read) + ") " + db.readError;
        }
        std::fprintf(out, "  %-33s %s\n", utf8Of(db.name).c_str(), what.c_str());
    }
    std::fprintf(out, "Would delete %" PRId64 " database file%s and %" PRId64 " row%s%s; %" PRId64
                      " database%s kept whole.\n",
                 files, files == 1 ? "" : "s", rows, rows == 1 ? "" : "s",
                 unknown ? " (and rows that could not be counted)" : "", kept,
                 kept == 1 ? "" : "s");
}
