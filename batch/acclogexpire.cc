/*
 * Works out what one expiry pass of the batch would delete, runs such a pass, and reports both as
 * text. AccLogPlanExpiry reads the office settings, takes the cut-off from the batch's own rules,
 * lists the period databases and counts the rows of each read-only into a CXExpiryPlan.
 * AccLogWriteExpiryPlan prints that plan. AccLogExpireNow builds the same plan first, runs the
 * batch's pass, then looks at each database the plan touched again. AccLogWriteExpiryRun sets
 * those later counts against the plan's.
 */
#include "batch/acclogexpire.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "batch/acclogstatus.h"
#include "cs3base/s3readonly.h"
#include "cxiocom/office.h"
#include "dataobj/recordlist.h"
#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"
#include "platform/sjis.h"

namespace {

// Fills db.rows and db.going and sets db.read to 0 or the first failing code; a failure keeps
// SQLite's text in db.readError and leaves the unread counts at -1.
void count(const std::string& dir, const std::string& last, CXExpiryPlanDb& db) {
    CS3ReadOnly handle;
    db.read = handle.open(dir.c_str(), db.name.c_str());
    // A database that is not found counts as read with 0 rows, so the report shows no failure for
    // it.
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
        // A failed reload is only recorded; the defaults apply and the plan goes on, and the
        // report names the failure on its first line.
        plan.office = office.reload();
        plan.keepMonths = office.loggingsaveText.text();
        plan.keepRead = office.loggingsaveRead();
        comDateToday(plan.today);
        // Also fills plan.cutoff and plan.lastGone; 0 months means expiry is off, and the plan
        // stays without databases.
        plan.months = CXBatAccLogging::ExpiryCutoff(office, plan.cutoff, plan.lastGone);
        if (plan.months == 0) return 0;

        CXioTextList list;
        plan.list = ListPeriodDbs(&list, &office);
        // A listing failure is kept in plan.list rather than returned, so the report can still
        // show the cut-off before it names the failure.
        if (plan.list != 0) return 0;
        std::string dir;
        (void)office.logDirPath(dir);  // the listing above found it usable
        for (int i = 0; i < list.memberCount(); ++i) {
            CXExpiryPlanDb db;
            db.name = list.memberText(i);
            db.action = CXBatAccLogging::ExpiryActionOf(db.name.c_str(), plan.cutoff);
            ComStat st;
            // A file that cannot be stat'ed keeps size -1.
            if (comEnv()->Stat((dir + "/" + db.name).c_str(), &st) == kComOk) db.size = st.size;
            count(dir, plan.lastGone, db);
            plan.dbs.push_back(std::move(db));
        }
        // Sorted by name so that reports and the pass's later lookups list the databases in one
        // fixed order.
        std::sort(plan.dbs.begin(), plan.dbs.end(),
                  [](const CXExpiryPlanDb& a, const CXExpiryPlanDb& b) { return a.name < b.name; });
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

namespace {

std::string rowsText(int64_t n) {
    // -1 (not read) shows as "?"; 1 gives "1 row", any other count "N rows".
    return n < 0 ? "?" : std::to_string(n) + (n == 1 ? " row" : " rows");
}

// Whether loggingsave is written otherwise than as the number read in it
// (" 12", "12abc"): the reports then show both.
bool writtenOddly(const CXExpiryPlan& p) {
    // For example " 12" read as 12 is odd, while "12" read as 12 is not; an empty text is never
    // odd.
    return !p.keepMonths.empty() && p.keepMonths != std::to_string(p.keepRead);
}

void writeOff(const CXExpiryPlan& p, const char* what, FILE* out) {
    const std::string read = writtenOddly(p) ? ", read as " + std::to_string(p.keepRead) : "";
    std::fprintf(out, "Expiry is off (loggingsave is '%s'%s): %s.\n",
                 AccLogUtf8Of(p.keepMonths).c_str(), read.c_str(), what);
}

void writeCutoff(const CXExpiryPlan& p, FILE* out) {
    const std::string written =
        writtenOddly(p) ? " (written as '" + AccLogUtf8Of(p.keepMonths) + "')" : "";
    std::fprintf(out, "Today %s, loggingsave %d months%s: cut-off %s; rows up to %s go.\n",
                 AccLogShowTime(p.today).c_str(), p.months, written.c_str(),
                 AccLogShowTime(p.cutoff).c_str(), AccLogShowTime(p.lastGone).c_str());
}

}  // namespace

void AccLogWriteExpiryPlan(const CXExpiryPlan& p, FILE* out) {
    // Printed even when the rest of the report follows, because the plan was made from the
    // defaults.
    if (p.office != 0)
        std::fprintf(out, "Office settings unreadable (%s, %d): the defaults apply.\n",
                     AccLogResultText(p.office), p.office);
    if (p.months == 0) {
        writeOff(p, "the next pass deletes nothing", out);
        return;
    }
    writeCutoff(p, out);
    if (p.list != 0) {
        std::fprintf(out, "The logging directory cannot be listed: %s (%d).\n",
                     AccLogResultText(p.list), p.list);
        return;
    }
    // files and rows count what goes, and kept counts the databases left whole.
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
        // Only known counts are added; a -1 from a failed read is skipped, and the flag below
        // notes the rows left out.
        if (db.going > 0) rows += db.going;
        if (db.read != 0) {
            unknown = true;
            what += ": cannot be read: " + AccLogCodeText(db.read) + " " + db.readError;
        }
        std::fprintf(out, "  %-33s %s\n", AccLogUtf8Of(db.name).c_str(), what.c_str());
    }
    std::fprintf(out, "Would delete %" PRId64 " database file%s and %" PRId64 " row%s%s; %" PRId64
                      " database%s kept whole.\n",
                 files, files == 1 ? "" : "s", rows, rows == 1 ? "" : "s",
                 unknown ? " (and rows that could not be counted)" : "", kept,
                 kept == 1 ? "" : "s");
}

int AccLogExpireNow(CXExpiryRun& run) {
    try {
        // Only a memory failure stops here; a plan with an unreadable office or listing still runs
        // the pass.
        if (const int rc = AccLogPlanExpiry(run.plan); rc != 0) return rc;
        std::string messages;
        std::vector<CXBatAccLogging::PassedOver> passed;
        {
            // The batch lives only in this block, so it is destroyed before the files are looked
            // at again below; passedOver() is copied out first.
            CXBatAccLogging batch;
            run.result = batch.ExpireNow(messages, &run.batchRan);
            run.filesRemoved = batch.counters().databasesExpired;
            run.rowsRemoved = batch.counters().rowsExpired;
            passed = batch.passedOver();
        }
        (void)comMsgDecode(messages.c_str(), run.messages);  // out of memory: no lines
        CXioOffice office;
        (void)office.reload();  // as the pass read it
        std::string dir;
        (void)office.logDirPath(dir);  // the plan listed it
        // Kept databases are left out; with expiry off or an unlistable directory the plan has
        // none, so run.after stays empty.
        for (const CXExpiryPlanDb& db : run.plan.dbs) {
            if (db.action == CXExpiryPlanDb::kKeep) continue;
            CXExpiryRun::Db d;
            d.name = db.name;
            d.action = db.action;
            for (const CXBatAccLogging::PassedOver& o : passed)
                if (o.name == db.name) {
                    d.passedOver = o.code;
                    d.why = o.why;
                }
            ComStat st;
            // Only a not-found result counts as gone; any other stat failure goes on to reopen the
            // file and count it.
            d.gone = comEnv()->Stat((dir + "/" + db.name).c_str(), &st) == kComFileNotFound;
            if (!d.gone) {
                CS3ReadOnly handle;
                // An open or count failure leaves rowsAfter at -1, which the report shows as "?".
                if (handle.open(dir.c_str(), db.name.c_str()) != 0 ||
                    handle.queryInt("SELECT count(*) FROM TT_ACCESSLOG", &d.rowsAfter) != 0)
                    d.rowsAfter = -1;
            }
            run.after.push_back(std::move(d));
        }
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

void AccLogWriteExpiryRun(const CXExpiryRun& run, FILE* out) {
    const CXExpiryPlan& p = run.plan;
    if (p.months == 0) {
        writeOff(p, "nothing was deleted", out);
        return;
    }
    writeCutoff(p, out);
    int passedOver = 0;
    for (const CXExpiryRun::Db& d : run.after) {
        int64_t before = -1;
        // Takes the count from before the pass out of the plan; it stays -1 if the database is not
        // found there.
        for (const CXExpiryPlanDb& db : p.dbs)
            if (db.name == d.name) before = db.rows;
        std::string what;
        if (d.action == CXExpiryPlanDb::kDeleteFile) {
            what = d.gone ? "deleted the file (" + rowsText(before) + ")" : "the file is still there";
        } else if (d.gone) {
            what = "gone";
        } else if (before >= 0 && d.rowsAfter >= 0) {
            // For example 500 before and 120 after gives "deleted 380 rows, 120 rows left".
            what = "deleted " + rowsText(before - d.rowsAfter) + ", " + rowsText(d.rowsAfter) +
                   " left";
        } else {
            what = rowsText(d.rowsAfter) + " left";
        }
        if (d.passedOver != 0) {
            ++passedOver;
            what += "; passed over: " + (d.why.empty() ? AccLogCodeText(d.passedOver) : d.why) +
                    " (" + std::to_string(d.passedOver) + "), the next pass tries again";
        }
        std::fprintf(out, "  %-33s %s\n", AccLogUtf8Of(d.name).c_str(), what.c_str());
    }
    // The pass's own diagnostic lines come after the per-database lines, converted to UTF-8.
    for (const std::string& m : run.messages) std::fprintf(out, "  message: %s\n", AccLogUtf8Of(m).c_str());
    const std::string over =
        passedOver == 0 ? ""
                        : "; " + std::to_string(passedOver) + " database" +
                              (passedOver == 1 ? " was" : "s were") + " passed over";
    // The totals are the batch's counters, not the sums of the lines above, and a nonzero pass
    // result adds the note that the pass ended early.
    std::fprintf(out, "Deleted %" PRId64 " database file%s and %" PRId64 " row%s in the databases kept%s%s.\n",
                 run.filesRemoved, run.filesRemoved == 1 ? "" : "s", run.rowsRemoved,
                 run.rowsRemoved == 1 ? "" : "s", over.c_str(),
                 run.result == 0 ? "" : "; the pass ended early");
}
