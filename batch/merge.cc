// The merge cycle of the access-log batch: the spool's hour directories, date
// group by date group, into the period databases (see batch/mergecycle.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "batch/batacclogging.h"
#include "batch/loggingspool.h"
#include "batch/mergecycle.h"
#include "cs3base/s3lite.h"
#include "cxiocom/office.h"
#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// The source name of the merge's log lines.
constexpr char kSource[] = "CXBatAccLogging";
// A name the file functions would split at a '\' (never one the writer makes).
bool hasSeparator(const std::string& name) {
    return comStrFind(name.c_str(), "\\") >= 0;
}

// The entries of dir with their kinds (a link as a link, never followed): 0,
// also for a missing directory (nothing in it), or -1 (errno set).
int listNames(const std::string& dir, std::vector<ComDirEntry>& out) {
    const ComErr err = comEnv()->ListNames(dir.c_str(), &out);
    if (err == kComOk) return 0;
    out.clear();
    if (err == kComPathNotFound || err == kComNotDir) return 0;
    if (err == kComAccessDenied || err == kComSharing) errno = EACCES;
    return -1;
}

// At most this many names of entries that are no hour directories are shown
// in the cycle's line about them; the rest are counted.
constexpr size_t kOddNamesShown = 20;
// A name is shown up to this many bytes.
constexpr size_t kOddNameShownMax = 40;

// A name as a message line shows it: control bytes as '?', a long one cut.
std::string shownName(const std::string& name) {
    std::string out(name, 0, comSjisCutPos(name.data(), name.size(), kOddNameShownMax));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (out.size() < name.size()) out += "...";
    return out;
}

// The name of the probe file of AccLogLoggingDirUsable.
constexpr char kProbeName[] = ".acclog-write-test";
// What the probe writes: one page, so that a full disk shows.
constexpr size_t kProbeBytes = 4096;

}  // namespace

bool AccLogLoggingDirUsable(const char* dir) {
    const std::string d = dir ? dir : "";
    ComEnv* env = comEnv();
    ComStat st;
    if (d.empty() || env->Stat(d.c_str(), &st) != kComOk || !st.is_dir) {
        comMsgAppend("[%s][%d]errno=[%d]dir=[%s] the logging directory is missing: the batch ends",
                     kSource, __LINE__, errno, d.c_str());
        return false;
    }
    const std::string probe = d + "/" + kProbeName;
    std::unique_ptr<ComFile> f;
    ComErr err = env->Open(probe.c_str(), kComExclusive, kComOpenAlways, &f);
    if (err == kComSharing) return true;  // somebody else's probe: it was made
    const char* what = "cannot be written";
    if (err == kComOk) {
        const std::string page(kProbeBytes, '\0');
        err = f->Write(page.data(), page.size());
        if (err == kComOk) err = f->Sync();
        if (err != kComOk) what = err == kComNoSpace ? "is on a full disk" : "cannot be written";
    }
    const int saved = errno;
    f.reset();
    (void)env->RemoveFile(probe.c_str());  // a probe left behind is taken again next time
    if (err == kComOk) return true;
    comMsgAppend("[%s][%d]errno=[%d]dir=[%s] the logging directory %s: the batch ends", kSource,
                 __LINE__, saved, d.c_str(), what);
    return false;
}

int CXBatAccLogging::DoWork() {
    cycleStartTick_ = comEnv()->TickCount();
    // Settings changed since the last cycle take effect now. An installation
    // without an "office" file runs with the defaults.
    const int ret = office_.reload();
    if (ret != 0) {
        comMsgAppend("[%s][%d]", kSource, __LINE__);
        return ret;
    }
    failuresBefore_ = counters_.daysFailed + counters_.databasesFailed;
    // A logging directory that leads out of the installation is not used:
    // the spool waits (nothing is lost) until the setting is mended, which
    // the next cycle reads.
    std::string dir;
    const int where = office_.logDirPath(dir);
    if (where == kRcLogDirOutside) {
        char line[768];
        std::snprintf(line, sizeof line,
                      "[%s][%d]ret=[%d]loggingdir=[%.500s] leads out of the installation: "
                      "nothing merged or expired",
                      kSource, __LINE__, where, office_.loggingdir.text());
        ReportOnce(line);
        return 0;
    }
    CXAccLogMerge merge(office_, periodStore_, period_, counters_);
    return merge.run();
}

CXAccLogMerge::CXAccLogMerge(CXioOffice& office, CXioStore& periodStore,
                             std::unique_ptr<CXioAccLogging>& period, CXBatCounters& counters)
    : office_(office), periodStore_(periodStore), period_(period), counters_(counters) {}

int CXAccLogMerge::run() {
    try {
        const int r = runCycle();
        if (!stoppedWaiting_) return r;
        // The batch was told to stop while it waited for a lock: nothing of
        // the day was committed or deleted, so it ends as after a stop,
        // without the lines of the wait.
        comMsgClear();
        return 0;
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, kRcNoMemory);
        (void)failGroup(kRcNoMemory);  // always the whole batch's
        return kRcNoMemory;
    }
}

int CXAccLogMerge::runCycle() {
    std::vector<std::string> units;
    comPathData(kAccLogSpoolRoot, root_);
    int r = listUnits(units);
    if (r == 0) r = rotation_.begin(office_, units);
    if (r != 0) return r;
    std::string current;  // the date of the day in hand, or of the last one
    std::string failed;   // the date of the day that failed last: its other hours wait too
    // A day that fails for a reason of its own stays in the spool, and the
    // cycle goes on with the next one; only a failure of the whole (see
    // failGroup) ends it.
    auto dayFailed = [&](const std::string& name, int rc) {
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, rc);
        if (failGroup(rc)) return true;
        failed.assign(name, 0, 8);
        current.clear();
        ++counters_.daysFailed;
        return false;
    };
    for (size_t i = 0; i < units.size(); ++i) {
        if (comStopSignalled()) return stopNow();
        const std::string& name = units[i];
        if (!failed.empty() && name.compare(0, 8, failed) == 0) continue;
        if (name.compare(0, 8, current) != 0) {
            r = openPeriod(name);
            if (r == kRcLocked) continue;  // another program works on the day: a later cycle
            if (r != 0) {
                if (dayFailed(name, r)) return r;
                continue;
            }
            current.assign(name, 0, 8);
        }
        r = importUnit(name);
        if (r != 0) {
            if (dayFailed(name, r)) return r;
            continue;
        }
        if (stopped_) return stopNow();
        if (i + 1 == units.size() || units[i + 1].compare(0, 8, current) != 0) {
            r = finishGroup();
            if (r != 0 && dayFailed(name, r)) return r;
        }
    }
    return 0;
}

int CXAccLogMerge::stopNow() {
    if (!period_) return 0;
    const int r = finishGroup();
    if (r == 0) return 0;
    comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
    if (failGroup(r)) return r;
    ++counters_.daysFailed;
    return 0;  // the day waits for the next run like any other that failed
}

int CXAccLogMerge::listUnits(std::vector<std::string>& units) {
    std::vector<ComDirEntry> entries;
    if (listNames(root_, entries) != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", kSource, __LINE__, -1, errno);
        return kRcListSpool;
    }
    std::string tomorrow;
    AccLogSpoolTomorrow(tomorrow);
    // Entries that are no hour directories stay where they are; they are
    // named once a cycle, so that none lies there unnoticed.
    std::vector<std::string> odd;
    try {
        takeUnits(entries, tomorrow, units, odd);
    } catch (const std::bad_alloc&) {
        // The listing ends early; the rest waits for a later cycle.
    }
    // Byte order, which is time order for the writer's YYYYMMDDhh names.
    std::sort(units.begin(), units.end());
    if (!odd.empty()) reportOddNames(odd);
    return 0;
}

void CXAccLogMerge::takeUnits(const std::vector<ComDirEntry>& entries, const std::string& tomorrow,
                              std::vector<std::string>& units, std::vector<std::string>& odd) {
    for (const ComDirEntry& e : entries) {
        const char* why = nullptr;
        switch (AccLogSpoolRootEntry(e, tomorrow, &why)) {
            case AccLogRootEntry::kUnit:
                units.push_back(e.name);
                break;
            case AccLogRootEntry::kOdd:
                odd.push_back("[" + shownName(e.name) + "] (" + why + ")");
                break;
            case AccLogRootEntry::kOwnDir:
                break;
        }
    }
}

void CXAccLogMerge::reportOddNames(std::vector<std::string>& odd) {
    try {
        std::sort(odd.begin(), odd.end());
        char head[64];
        std::snprintf(head, sizeof head, "[%s][%d]", kSource, __LINE__);
        std::string line = std::string(head) + "left in the spool root, not hour directories:";
        for (size_t i = 0; i < odd.size() && i < kOddNamesShown; ++i)
            line += (i ? ", " : " ") + odd[i];
        if (odd.size() > kOddNamesShown)
            line += ", and " + std::to_string(odd.size() - kOddNamesShown) + " more";
        // One line a cycle, also when no day stores the buffer for a long
        // time: the same report waiting from an earlier cycle goes first.
        comMsgDropLine(line.c_str());
        comMsgAppend("%s", line.c_str());
        comLogPrint("%s\n", line.c_str());
    } catch (const std::bad_alloc&) {
        // Not named this cycle; the next one tries again.
    }
}

int CXAccLogMerge::openPeriod(const std::string& unit) {
    templateFailed_ = false;
    committed_ = false;
    db_.clear();
    int r = PeriodDbName(unit.c_str(), db_, &office_);
    if (r != 0) {
        comMsgAppend("[%s][%d]", kSource, __LINE__);
        return r;
    }
    const char* db = db_.c_str();
    period_.reset(new (std::nothrow) CXioAccLogging(db));
    if (!period_) return kRcNoMemory;
    r = period_->openForUpdate(periodStore_);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kSource, __LINE__, r, errno, db);
        AccLogReleasePeriod(periodStore_, period_);
        return r;  // -114: another program holds the status record
    }
    r = periodStore_.fillRecord(*period_);
    if (r != 0 && r != kRcNotFound) {  // -110: a new record
        // A record that cannot be read is not written over either.
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s]", kSource, __LINE__, r, errno, db);
        AccLogReleasePeriod(periodStore_, period_);
        return r;
    }
    // Before the day's own database is open: the connection reads the old
    // rotations' databases one by one. From here on a failure is recorded
    // in the record the handle holds (failGroup, called by the cycle).
    r = rotation_.loadDay(unit, db_);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]db=[%s]", kSource, __LINE__, r, db);
        return r;
    }
    std::string dir;
    r = office_.logDirPath(dir);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
        return r;
    }
    // A database not made yet is how every period starts, not a failed open:
    // it gets no line. An empty file or a missing directory goes through the
    // open, which says what it found.
    ComStat st;
    r = comEnv()->LinkStat((dir + "/" + db).c_str(), &st) == kComFileNotFound
            ? kRcNotFound
            : S3LiteOpen(dir.c_str(), db, true);
    if (r == kRcNotFound) {
        r = copyTemplate(dir);
        if (r != 0) return r;
        r = S3LiteOpen(dir.c_str(), db, true);
    }
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s/%s]", kSource, __LINE__, r, errno,
                     dir.c_str(), db);
        return r;
    }
    // The record of imported files, cleared of the files that are gone.
    r = CXSpoolLedger::ensure();
    if (r == 0) r = CXSpoolLedger::prune(root_.c_str());
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s/%s]", kSource, __LINE__, r, errno,
                     dir.c_str(), db);
        return r;
    }
    return 0;
}

int CXAccLogMerge::copyTemplate(const std::string& dir) {
    // Missing or empty: a copy of the template, never over a file that exists
    // (an empty database is not replaced). The copy is checked under a name
    // of its own beside the database and takes the database's name only
    // whole and sound: a bad template leaves no database behind that would
    // go on failing once the template is mended.
    std::string from, shown;
    comPathFile(kAccLogTemplateRel, from);
    if (comOsPath(from.c_str(), shown) != 0) shown = from;  // the operator's form of the path
    const std::string to = dir + "/" + db_;
    const std::string tmpName = db_ + kAccLogTemplateCopySuffix;
    const std::string tmp = dir + "/" + tmpName;
    auto dropTmp = [&] { (void)comEnv()->RemoveFile(tmp.c_str()); };  // may be gone already
    if (!comFileCopy(from.c_str(), tmp.c_str(), false)) {
        comMsgAppend("[%s:%d] errno=[%d] [%s->%s]", kSource, __LINE__, errno, from.c_str(),
                     tmp.c_str());
        if (comFileExists(from.c_str()) != 1) {
            comMsgAppend("[%s][%d]ret=[%d]template=[%s] is missing", kSource, __LINE__, kRcDbOpen,
                         shown.c_str());
            templateFailed_ = true;
        }
        return kRcDbOpen;
    }
    std::string why;
    const int checked = AccLogCheckDb(dir.c_str(), tmpName.c_str(), why);
    if (checked != 0) {
        comMsgAppend("[%s][%d]ret=[%d]template=[%s] is no good: %s", kSource, __LINE__, checked,
                     shown.c_str(), why.c_str());
        dropTmp();
        templateFailed_ = true;
        return checked == kRcNoMemory ? checked : kRcDbOpen;
    }
    // A journal left beside a database that is gone (its removal was cut
    // short) would be played into the copy.
    ComStat st;
    if (comEnv()->Stat(to.c_str(), &st) == kComFileNotFound)
        CXBatAccLogging::RemoveDbLeftovers(to);
    const bool copied = comFileCopy(tmp.c_str(), to.c_str(), true);
    const int err = errno;
    dropTmp();
    if (!copied) {
        comMsgAppend("[%s:%d] errno=[%d] [%s->%s]", kSource, __LINE__, err, from.c_str(),
                     to.c_str());
        return kRcDbOpen;
    }
    return 0;
}

int CXAccLogMerge::importUnit(const std::string& name) {
    try {
        Unit unit;
        unit.name = name;
        // The handle first: the names listed after it are read and moved
        // only where they lie in this very directory.
        std::unique_ptr<ComDir> rootDir;
        ComErr derr = comEnv()->OpenDir(root_.c_str(), &rootDir);
        if (derr == kComOk) derr = rootDir->OpenDir(name.c_str(), &unit.dir);
        if (derr != kComOk)
            unit.dirWhy = errno == ELOOP        ? "the hour directory became a symbolic link"
                          : derr == kComNotDir ? "the hour directory is no longer a directory"
                                               : "the hour directory cannot be opened";
        std::vector<ComDirEntry> entries;
        if (listNames(root_ + "/" + name, entries) != 0) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", kSource, __LINE__, -1, errno);
            return kRcListSpool;
        }
        for (ComDirEntry& e : entries) {
            if (e.is_dir || hasSeparator(e.name)) continue;
            unit.files.push_back(
                SpoolFile{std::move(e.name), FileState::kPending, e.is_link, e.is_other});
        }
        group_.push_back(std::move(unit));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    Unit& unit = group_.back();
    for (SpoolFile& file : unit.files) {
        if (comStopSignalled()) {
            stopped_ = true;
            return 0;
        }
        // A link, a fifo, a socket or a device is never opened: it goes to
        // the quarantine as it is.
        const int r = file.link    ? quarantine(unit, file, nullptr, kRcCannotOpen, kLinkReason)
                      : file.other ? quarantine(unit, file, nullptr, kRcCannotOpen, kOtherReason)
                                   : importFile(unit, file);
        if (r == 0) continue;
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
        if (r == kRcLocked) {
            file.state = FileState::kHeld;  // stays, with its directory, for a later cycle
            ++counters_.filesHeld;
        } else if (r == kRcNotFound) {
            file.state = FileState::kGone;  // nothing in it: deleted with the day
        } else {
            return r;
        }
    }
    return 0;
}

int CXAccLogMerge::finishGroup() {
    int r = S3LiteCommit();
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
        return r;
    }
    // The rows are on the disk: their spool files may go.
    committed_ = true;
    counters_.rowsMerged += dayRows_;
    dayRows_ = 0;
    for (const Unit& unit : group_)
        for (const SpoolFile& file : unit.files)
            if (file.state == FileState::kImported) ++counters_.filesImported;
    const int deleted = deleteImported();
    if (!period_->deldate().isEmpty()) {
        // Rows were deleted since the last compaction.
        r = S3LiteExecute("VACUUM TT_ACCESSLOG");
        if (r != 0) {
            comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, r);
            return r;  // the mark stays: the next merge into it compacts
        }
    }
    S3LiteClose();
    std::string now;
    comDateTimeNow(now);
    auto set = [this](const char* key, const char* text) {
        const int rc = period_->setField(key, text);
        if (rc != 0) comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", kSource, __LINE__, rc, errno);
        return rc;
    };
    r = set("status", "0");
    if (r == 0) r = set("deldate", "");
    if (r == 0) r = set("msg", comMsgGet());
    // Without a file deleted adddate keeps its previous value.
    if (r == 0 && deleted > 0) r = set("adddate", now.c_str());
    if (r != 0) return r;
    savePeriod();
    AccLogReleasePeriod(periodStore_, period_);
    comMsgClear();
    group_.clear();
    return 0;
}

bool CXAccLogMerge::failGroup(int r) {
    group_.clear();
    dayRows_ = 0;  // rolled back
    // SQLite's own code of the failure, before the rollback replaces it.
    const int dbError = S3LiteConnection() ? S3LiteLastFault() : 0;
    const bool stopped = S3LiteIsDbResult(r) && S3LiteCutShortByStop();
    (void)S3LiteRollback();  // a rollback that fails is undone by the close
    S3LiteClose();
    if (stopped) {
        // No failure of the database: its record keeps what it said.
        stoppedWaiting_ = true;
        if (period_) AccLogReleasePeriod(periodStore_, period_);
        comMsgClear();
        return false;
    }
    const bool whole = wholeFailure(r, dbError);
    if (!whole) explainDay(r);
    if (!period_) return whole;  // the lines go with the next record written
    char status[16];
    std::snprintf(status, sizeof status, "%d", r);
    (void)period_->setField("status", status);
    (void)period_->setField("msg", comMsgGet());
    savePeriod();  // the error is already on its way up
    AccLogReleasePeriod(periodStore_, period_);
    // The lines of a failure that ends the batch go into its own record too.
    if (!whole) comMsgClear();
    return whole;
}

bool CXAccLogMerge::wholeFailure(int r, int dbError) {
    if (r == kRcNoMemory || S3LiteIsResourceError(dbError)) {
        comMsgAppend("[%s][%d]ret=[%d]dberr=[%d] the disk is full or memory ran out: the batch ends",
                     kSource, __LINE__, r, dbError);
        return true;
    }
    std::string dir;
    if (office_.logDirPath(dir) != 0) return true;  // no directory to work in
    return !AccLogLoggingDirUsable(dir.c_str());
}

void CXAccLogMerge::explainDay(int r) {
    std::string dir;
    (void)office_.logDirPath(dir);  // the cycle checked it before any day
    // Busy and held: another program's doing, which passes by itself. A
    // template that failed was named already; the database is not there.
    if (r != kRcDbBusy && r != kRcLocked && !templateFailed_ && !db_.empty()) {
        const std::string path = dir + "/" + db_;
        std::string why;
        ComStat own;
        const bool link = comEnv()->LinkStat(path.c_str(), &own) == kComOk && own.is_link;
        // A link is never read through (S3LiteOpen said so already).
        if (!link && comFileExists(path.c_str()) == 1 &&
            AccLogCheckDb(dir.c_str(), db_.c_str(), why) != 0)
            comMsgAppend("[%s][%d]ret=[%d]db=[%s] is damaged: %s", kSource, __LINE__, r,
                         path.c_str(), why.c_str());
    }
    if (committed_)
        comMsgAppend("[%s][%d]ret=[%d]db=[%s] the day is stored but the database was not "
                     "compacted; its next merge compacts it",
                     kSource, __LINE__, r, db_.c_str());
    else
        comMsgAppend("[%s][%d]ret=[%d]db=[%s] the day failed and stays in the spool; the batch "
                     "goes on and tries it again next cycle",
                     kSource, __LINE__, r, db_.c_str());
}

int CXAccLogMerge::deleteImported() {
    std::string now;
    comDateTimeNow(now);
    ComEnv* env = comEnv();
    int count = 0;
    bool dirsRemoved = false;
    // Every removal goes through the handles of the spool root and of the
    // hour directory, opened without following a link: an hour directory
    // swapped for a link since the listing is never entered, so nothing
    // outside the installation is removed. A directory that cannot be
    // opened keeps its files: they are recorded, and a later cycle finds
    // them so and removes them.
    std::unique_ptr<ComDir> rootDir;
    if (env->OpenDir(root_.c_str(), &rootDir) != kComOk) {
        comMsgAppend("[%s][%d]errno=[%d]imported files stay: the spool root cannot be opened",
                     kSource, __LINE__, errno);
        rootDir.reset();
    }
    for (const Unit& unit : group_) {
        bool stays = false;  // a file of the directory is left in it
        bool removed = false;
        std::unique_ptr<ComDir> hourDir;
        bool opened = false;  // tried to open the hour directory
        for (const SpoolFile& file : unit.files) {
            switch (file.state) {
                case FileState::kImported:
                case FileState::kRecorded:
                case FileState::kGone:
                    // Its rows are committed and it is recorded as imported:
                    // a removal that is refused (a program holds the file)
                    // or undone by a power cut only leaves the file to be
                    // found recorded and removed by a later cycle. So it
                    // goes without a backup copy and without waiting.
                    ++count;
                    if (!opened && rootDir) {
                        opened = true;
                        const ComErr err = rootDir->OpenDir(unit.name.c_str(), &hourDir);
                        if (err != kComOk && err != kComFileNotFound)
                            comMsgAppend(
                                "[%s][%d]errno=[%d]imported files stay path=[%s] why=[%s]",
                                kSource, __LINE__, errno, unit.name.c_str(),
                                errno == ELOOP    ? "the hour directory became a symbolic link"
                                : err == kComNotDir ? "the hour directory is no longer a directory"
                                                    : "the hour directory cannot be opened");
                    }
                    if (hourDir && hourDir->RemoveFile(file.name.c_str()) == kComOk) removed = true;
                    break;
                case FileState::kPending:
                case FileState::kHeld:
                case FileState::kLeft:
                    stays = true;
                    break;
                case FileState::kQuarantined:
                    break;
            }
        }
        // A past hour only: the web programs may still write into the current
        // one. Only an empty directory goes, so a file that came after the
        // listing stays for the next cycle; a name that is a link by now is
        // not removed (a link is no directory).
        if (!stays && rootDir && now.compare(0, unit.name.size(), unit.name) > 0 &&
            rootDir->RemoveDir(unit.name.c_str()) == kComOk) {
            dirsRemoved = true;
        } else if (removed) {
            // The removals reach the disk before a later merge may drop
            // their records (prune): a file that came back without its
            // record would be imported twice.
            (void)hourDir->Sync();  // unsynced, a record is only kept longer
        }
    }
    // A directory removed for good takes its files with it: one sync of the
    // spool root for all of them.
    if (dirsRemoved) (void)rootDir->Sync();  // as above
    return count;
}

void CXAccLogMerge::savePeriod() {
    // Its result is not used. A record that cannot be written keeps its
    // previous content: the store stays marked, and the release puts the
    // file back rather than keeping a torn one. After a good save nothing
    // is to be put back (an earlier refusal, such as reading a new empty
    // record, left the mark).
    if (period_->save(periodStore_) == 0) periodStore_.clearFailure();
}

