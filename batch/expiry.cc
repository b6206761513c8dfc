// The expiry pass of the access-log batch: after a merge that gave 0, period
// databases and rows older than the retention period go.
//
// Retention: the office setting loggingsave in months, the number at the
// start of its text as written ("12abc" is 12); 0, none, negative or beyond
// int: no expiry and no clean-ups either, which every cycle's messages tell
// ("expiry off: loggingsave is 'abc'") unless the text is "0" or none, the
// ways to keep the rows for ever. The cut-off is today moved back that
// many months (the day held to the month's length); rows of the cut-off day
// and later stay. A database whose whole period ends before the cut-off is
// removed as a file; the one that spans it, and the single database of the
// mode without rotation, lose their rows up to the day before the cut-off.
//
// Compaction: a row deletion that removed rows marks the database in its
// status record (deldate) before the deletion commits, and the mark goes only
// after the compaction succeeded. A process that dies in between leaves the
// mark, so the next pass (or the next merge) compacts the database even
// though there is nothing left to delete. A database without a mark whose
// deletion removed nothing is not touched.
//
// Stopping: rows are deleted in steps of kExpiryDeleteStep inside one
// transaction, with the stop signal looked for between them; a stop commits
// what is deleted (marked), leaves the compaction to a later pass and ends
// the pass. A lock wait that a stop cuts short ends the pass the same way,
// with the database's deletion rolled back.
//
// The status record of a period database is its lock: a database whose
// record another program holds is skipped in this pass. The record of a
// removed database stays, with status 0, until the stale status clean-up
// removes it.
//
// A database that refuses the row deletion (damaged, busy), and a database
// file whose removal is refused or fails, is left as it is, with lines in its
// status record that name it and say why, and the pass goes on with the
// others; the next pass tries it again. Such a failure still ends the pass,
// and the batch, with its code when the logging directory is missing, cannot
// be written or lies on a full disk (the whole is at fault, not the
// database).
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "batch/batacclogging.h"
#include "batch/loggingbatch.h"
#include "batch/mergecycle.h"
#include "cs3base/s3lite.h"
#include "cxiocom/app.h"
#include "dataobj/datafile.h"
#include "dataobj/recordlist.h"
#include "log/acclog_template.h"
#include "log/batstatus.h"
#include "platform/acclog_hooks.h"
#include "platform/causes.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"

namespace {

constexpr char kSource[] = "CXBatAccLogging";
// The deletion of a database file belongs to the access-log module: its
// lines carry that module's name.
constexpr char kNamingSource[] = "xioacclogging";
// Rows removed by one statement of a row deletion: small enough that a stop
// is seen within a fraction of a second, large enough that the steps cost
// next to nothing over one statement.
constexpr int kExpiryDeleteStep = 10000;

// Whether the file the store holds for the record has an object to read.
bool hasObject(CXioStore& store, const CXioRecord& record) {
    const CXioDataFile* image = store.imageOf(record);
    return image && !image->noCurrent();
}

}  // namespace

int CXBatAccLogging::ExpiryCutoff(const CXioOffice& office, std::string& cut, std::string& last) {
    cut.clear();
    last.clear();
    // The number at the start of the text as written, also where the value
    // refused the text.
    const int months = office.loggingsaveMonths();
    if (months == 0) return 0;
    std::string today;
    comDateToday(today);
    comDateAddMonths(today.c_str(), -months, cut);
    comDateAddDays(cut.c_str(), -1, last);
    if (cut.size() != 8 || last.size() != 8) {
        // A retention beyond the calendar: nothing is old enough.
        comMsgAppend("[%s][%d]save=[%d]", kSource, __LINE__, months);
        cut.clear();
        last.clear();
        return 0;
    }
    return months;
}

CXBatAccLogging::ExpiryAction CXBatAccLogging::ExpiryActionOf(const char* name,
                                                              const std::string& cut) {
    std::string start, end;
    ParsePeriodDbName(name, start, end);
    if (!end.empty()) {
        if (end < cut) return ExpiryAction::kDeleteFile;
        return start < cut ? ExpiryAction::kDeleteRows : ExpiryAction::kKeep;
    }
    if (!start.empty())  // a daily database
        return start < cut ? ExpiryAction::kDeleteFile : ExpiryAction::kKeep;
    return ExpiryAction::kDeleteRows;  // the single database
}

int CXBatAccLogging::ExpiryPass(int result) {
    if (result != 0) return result;  // the merge failed: its error ends the batch
    // The batch was asked to stop: it ends within seconds, the expiry waits
    // for the next run.
    if (comStopSignalled()) return 0;

    std::string cut, last;
    if (ExpiryCutoff(office_, cut, last) == 0) {
        // A text that switches the expiry off by mistake is told in every
        // cycle's messages. "0" and none are how an installation keeps its
        // rows for ever: telling that would fill every record.
        const std::string keep = office_.loggingsaveText.text();
        if (keep.empty() || keep == "0") return 0;
        char line[300];
        std::snprintf(line, sizeof line, "expiry off: loggingsave is '%.200s'",
                      office_.loggingsaveText.text());
        ReportOnce(line);
        return 0;
    }
    // A logging directory that is refused has been reported by the merge.
    if (office_.logDirPath(logDir_) != 0) return 0;

    CXioTextList dbs;
    int r = ListPeriodDbs(&dbs, &office_);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
        return r;
    }

    for (int i = 0; i < dbs.memberCount(); ++i) {
        // Asked to stop: what is done stays done, the rest waits.
        if (comStopSignalled()) return 0;
        const char* name = dbs.memberText(i);
        switch (ExpiryActionOf(name, cut)) {
            case ExpiryAction::kDeleteFile: r = ExpireDbFile(name); break;
            case ExpiryAction::kDeleteRows: r = ExpireRows(name, last.c_str()); break;
            case ExpiryAction::kKeep: r = 0; break;
        }
        if (r != 0) {
            comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
            // The database's own refusal (damaged, busy) and a database
            // file that cannot be removed are passed over; the other codes
            // of a deletion still end the pass.
            const bool fileRefused = (r == kRcLocked || r == kRcRemoveDb) &&
                                     ExpiryActionOf(name, cut) == ExpiryAction::kDeleteFile;
            if (!(S3LiteIsDbResult(r) || fileRefused) ||
                !AccLogLoggingDirUsable(logDir_.c_str()))
                return r;
            ExpiryPassOver(name, r, fileRefused ? expireFileWhy_.c_str() : nullptr);
        }
    }

    // Their results are not used: what stays is removed at a later pass.
    (void)CXBatStatus::cleanStale(logDir_.c_str());
    (void)comTempClean(nullptr);
    return 0;
}

void CXBatAccLogging::ExpiryPassOver(const char* name, int r, const char* cause) {
    // The database stays as it is and the pass goes on with the others; the
    // next pass tries it again.
    std::string why;
    if (cause && *cause) {
        why = cause;
        // Says why itself: no second cause is put after it.
        comMsgAppend("[%s][%d]ret=[%d]db=[%s/%s] cannot be removed why=[%s]", kSource, __LINE__, r,
                     logDir_.c_str(), name, cause);
    } else if (S3LiteIsDbResult(r) && r != kRcDbBusy &&
               AccLogCheckDb(logDir_.c_str(), name, why) != 0) {
        comMsgAppend("[%s][%d]ret=[%d]db=[%s/%s] is damaged: %s", kSource, __LINE__, r,
                     logDir_.c_str(), name, why.c_str());
    } else {
        why.clear();
    }
    comMsgAppend("[%s][%d]ret=[%d]db=[%s] the expiry passed it over; the next pass tries again",
                 kSource, __LINE__, r, name);
    ++counters_.databasesFailed;
    try {
        passedOver_.push_back({name, r, why});
    } catch (const std::bad_alloc&) {
        // Only the report of acclog expire misses it; the record says it.
    }
    // Its record says so, with the lines; a record another program holds
    // leaves them to the next record written.
    CXioAccLogging handle(name);
    CXioStore store;
    if (handle.openForUpdate(store) != 0) return;
    if (hasObject(store, handle)) (void)store.fillRecord(handle);  // else written afresh
    store.clearFailure();
    char num[16];
    std::snprintf(num, sizeof num, "%d", r);
    (void)handle.setField("status", num);
    (void)handle.setField("msg", comMsgGet());
    if (handle.save(store) == 0) comMsgClear();  // a failed save is put back when the store goes
}

int CXBatAccLogging::ExpireDbFile(const char* name) {
    if (!name) {
        comMsgAppend("[%s][%d]", kNamingSource, __LINE__);
        return kRcBadArgument;
    }
    if (!*name) return 0;

    // Held while the file goes: no other program starts on the database
    // meanwhile, and its record says what became of it.
    CXioAccLogging handle(name);
    CXioStore store;
    expireFileWhy_.clear();
    int r = handle.openForUpdate(store);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kNamingSource, __LINE__, r, errno, name);
        if (r == kRcLocked) expireFileWhy_ = "its status record is held by another program";
        return r;
    }
    // What the record held before stays where it can be read; only status
    // and msg change. A record that cannot be read is written afresh.
    if (hasObject(store, handle)) (void)store.fillRecord(handle);
    store.clearFailure();

    const std::string path = logDir_ + "/" + name;
    int result = 0;
    int err = 0;
    const ComErr removed = comEnv()->RemoveFile(path.c_str());
    if (removed != kComOk) {
        err = errno;
        comMsgAppend("[%s][%d]ret[%d]errno[%d]path[%s]", kNamingSource, __LINE__, -1, err,
                     path.c_str());
        if (removed == kComFileNotFound) {
            // Gone already: what the deletion was for.
            err = 0;
            RemoveDbLeftovers(path);
        } else if (removed == kComSharing || err == EACCES || err == EPERM) {
            result = kRcLocked;  // in use by another program, or refused
        } else {
            result = kRcRemoveDb;
        }
        if (result != 0) {
            const char* words = removed == kComSharing ? nullptr : comErrnoCause(err);
            if (words) {
                expireFileWhy_ = words;
            } else if (removed == kComSharing) {
                expireFileWhy_ = "held by another program";
            } else {
                expireFileWhy_ = "error number " + std::to_string(err);
            }
        }
    } else {
        ++counters_.databasesExpired;
        RemoveDbLeftovers(path);
        // The entry's removal is on disk before the record says so.
        (void)comEnv()->SyncDir(logDir_.c_str());  // a lost removal only repeats at the next pass
    }
    errno = err;
    comAccLogFile("del", path.c_str(), name, result, err);

    char num[16];
    std::snprintf(num, sizeof num, "%d", result);
    (void)handle.setField("status", num);
    (void)handle.setField("msg", comMsgGet());
    // The record's save is not part of the result: the database is gone (or
    // not) whatever the record says. A failed save is put back when the store
    // goes.
    (void)handle.save(store);
    return result;
}

void CXBatAccLogging::RemoveDbLeftovers(const std::string& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string side = path + suffix;
        const ComErr r = comEnv()->RemoveFile(side.c_str());
        if (r != kComOk && r != kComFileNotFound)
            comMsgAppend("[%s][%d]ret[%d]errno[%d]path[%s]", kNamingSource, __LINE__, -1, errno,
                         side.c_str());
    }
}

int CXBatAccLogging::ExpireRows(const char* name, const char* last) {
    CXioLoggingBatch rows;

    period_.reset(new (std::nothrow) CXioAccLogging(name));
    if (!period_) return kRcNoMemory;
    int r = period_->openForUpdate(periodStore_);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kSource, __LINE__, r, errno, name);
        AccLogReleasePeriod(periodStore_, period_);
        // Another program works on the database: it waits for the next pass.
        return r == kRcLocked ? 0 : r;
    }
    // A new record has nothing to read yet.
    r = hasObject(periodStore_, *period_) ? periodStore_.fillRecord(*period_) : 0;
    if (r != 0 && r != kRcNotFound) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kSource, __LINE__, r, errno, name);
        AccLogReleasePeriod(periodStore_, period_);
        return r;
    }
    periodStore_.clearFailure();  // a new record without object 1 is no failure

    r = S3LiteOpen(logDir_.c_str(), name, true);
    if (r == kRcNotFound) {
        // Gone or empty since the listing: nothing to delete.
        AccLogReleasePeriod(periodStore_, period_);
        return 0;
    }
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s/%s]", kSource, __LINE__, r, errno,
                     logDir_.c_str(), name);
        AccLogReleasePeriod(periodStore_, period_);
        return r;
    }
    // Every exit below closes the connection and lets the record go.
    auto fail = [&](int code, bool rollback) {
        if (rollback) (void)S3LiteRollback();  // the close rolls back what is left
        S3LiteClose();
        AccLogReleasePeriod(periodStore_, period_);
        return code;
    };

    char part[16];
    const int year = comDateYear(last), month = comDateMonth(last), day = comDateDay(last);
    std::snprintf(part, sizeof part, "%d", year);
    r = rows.setField("eyear", part);
    if (r == 0) {
        std::snprintf(part, sizeof part, "%02d", month);
        r = rows.setField("emonth", part);
    }
    if (r == 0) {
        std::snprintf(part, sizeof part, "%02d", day);
        r = rows.setField("eday", part);
    }
    if (r != 0) return fail(r, true);

    // In steps inside the one transaction, so that a stop is looked for
    // between them: a stop commits what is deleted so far (marked, so the
    // compaction follows at a later pass), the rest waits for the next run.
    rows.setDeleteStep(kExpiryDeleteStep);
    int64_t deleted = 0;
    bool stopped = false;
    for (;;) {
        int step = rows.deleteRows();
        if (step == kRcNotFound) step = 0;
        if (step < 0) {
            // A stop that cut the wait for another program's lock short: a
            // stop, not a failure. What this pass deleted is rolled back.
            if (S3LiteCutShortByStop()) return fail(0, true);
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kSource, __LINE__, step, errno, name);
            return fail(step, true);
        }
        deleted += step;
        // Fewer than a step: none is left.
        if (step < kExpiryDeleteStep) break;
        if (comStopSignalled()) {
            stopped = true;
            break;
        }
    }

    // The intent to compact is on disk before the deletion commits: a
    // process that dies after the commit leaves the mark for the next pass.
    const bool marked = !period_->deldate().isEmpty();
    if (deleted > 0 && !marked) {
        std::string today;
        comDateToday(today);
        r = period_->setField("deldate", today.c_str());
        if (r == 0) r = period_->save(periodStore_);
        if (r == 0) r = periodStore_.commitRecord(*period_);
        if (r != 0) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kSource, __LINE__, r, errno, name);
            return fail(r, true);
        }
    }

    r = S3LiteCommit();
    if (r != 0) {
        if (S3LiteCutShortByStop()) return fail(0, false);  // rolled back: the next run deletes
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
        return fail(r, false);
    }
    counters_.rowsExpired += deleted;

    // Stopped: the mark stays, the next pass (or merge) compacts.
    if (!stopped && !comStopSignalled() && (deleted > 0 || marked)) {
        r = S3LiteExecute("VACUUM TT_ACCESSLOG");
        if (r != 0) {
            if (S3LiteCutShortByStop()) return fail(0, false);  // the mark stays
            comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
            return fail(r, false);  // the mark stays: the next pass compacts
        }
        // Compacted: the mark goes. Should this fail, the next pass only
        // compacts once more.
        r = period_->setField("deldate", "");
        if (r == 0) r = period_->save(periodStore_);
        if (r != 0) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kSource, __LINE__, r, errno, name);
            return fail(r, false);
        }
    }
    S3LiteClose();
    AccLogReleasePeriod(periodStore_, period_);
    return 0;
}
