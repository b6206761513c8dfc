/*
 * Gathers the state of an access-log installation into a CXAccLogStatus, then writes it as a text
 * report or as indented JSON. AccLogGatherStatus reads, in order: the batch's status records
 * (instance lock, stop request, "bat"), the office settings, each period database with its status
 * record, the spool, the quarantine and the damaged records. Each period database is opened,
 * counted and closed in turn on the current S3Lite connection, so the gather refuses to start
 * while a connection is already open. The two writers only read the gathered struct. They convert
 * Shift_JIS names and texts to UTF-8 and show paths in the system's form.
 */
#include "batch/acclogstatus.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "batch/jsonwriter.h"
#include "batch/progress.h"
#include "cs3base/s3lite.h"
#include "cxiocom/office.h"
#include "dataobj/recordlist.h"
#include "dataobj/store.h"
#include "log/batstatus.h"
#include "log/xioacclogging.h"
#include "platform/causes.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

// One aggregate row; "select " in lower case keeps the connection from
// taking it for a write (no transaction, no write lock).
constexpr char kCountSql[] =
    "select count(*) as n, min(access_time) as f, max(access_time) as l from TT_ACCESSLOG";
// Size given to S3LiteGetLastError for a database's error text kept in readError.
constexpr size_t kDbErrorMax = 256;

// The system's path of a file in a directory of the system.
std::string joined(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

// Empty when Stat fails, so callers test for "" rather than for an error code.
std::string fileWriteTime(const std::string& path) {
    ComStat st;
    std::string out;
    if (comEnv()->Stat(path.c_str(), &st) == kComOk) comDateTimeOf(st.write_time, out);
    return out;
}

// Fills info from one status record; period is null for "bat", which has no add or delete dates.
// Status, messages and dates are set only when the record loads (load == 0). The held flag and the
// file's write time are read in every case, so a damaged or missing record can still show as in
// use.
void readRecord(CXBatStatus& rec, const CXioAccLogging* period, CXStatusRecordInfo& info) {
    {
        // The store lives only for the examine, with AccLogQuickStore's one-try, no-wait settings,
        // so reading a status never waits on the batch.
        CXioStore store;
        AccLogQuickStore(store);
        info.load = rec.examine(store, info.damage);
    }
    if (info.load == 0) {
        info.status = rec.status().text();
        (void)comMsgDecode(rec.msg().text(), info.msg);  // out of memory: no lines shown
        if (period) {
            info.deldate = period->deldate().text();
            info.adddate = period->adddate().text();
        }
    }
    info.held = rec.isHeld();
    std::string rel, path;
    // getPath gives a path relative to the data directory; written stays empty when it fails.
    if (rec.getPath(rel) == 0) {
        comPathData(rel.c_str(), path);
        info.written = fileWriteTime(path);
    }
}

// Size comes from Stat and is left as it was when Stat fails. Rows and the access_time range come
// from one aggregate query; each step runs only when the one before returned 0. The first failing
// code is kept in db.read. The status record is read whatever the query did.
void readDatabase(const std::string& dir, CXPeriodDbInfo& db) {
    ParsePeriodDbName(db.name.c_str(), db.periodStart, db.periodEnd);
    ComStat st;
    if (comEnv()->Stat(joined(dir, db.name).c_str(), &st) == kComOk) db.size = st.size;

    // With mustExist a database that went meanwhile is not made again.
    db.read = S3LiteOpen(dir.c_str(), db.name.c_str(), true);
    if (db.read == 0) {
        // Only a failed execute records the library's error text; a failed column read leaves
        // readError empty.
        db.read = S3LiteExecute(kCountSql);
        if (db.read == 0) {
            CXString n, first, last;
            db.read = S3LiteGetColumn("n", n);
            if (db.read == 0) db.read = S3LiteGetColumn("f", first);
            if (db.read == 0) db.read = S3LiteGetColumn("l", last);
            if (db.read == 0) {
                db.rows = std::strtoll(n.text(), nullptr, 10);
                db.firstAccess = first.text();
                db.lastAccess = last.text();
            }
        } else {
            (void)S3LiteGetLastError(db.readError, kDbErrorMax);  // text only
        }
        // Reached after every successful open, also when the execute failed, so the connection is
        // closed before the next database.
        S3LiteFinalize();
        S3LiteClose();
    }

    // The record named after the database serves both as its status record and as the source of
    // its adddate and deldate.
    CXioAccLogging rec(db.name.c_str());
    readRecord(rec, &rec, db.record);
}

// Files directly in dir; false when it cannot be listed.
bool filesIn(const std::string& dir, std::vector<ComDirEntry>& files) {
    // Entries are moved out of the listing; files is cleared only after a successful listing, so a
    // failure leaves it as it was.
    std::vector<ComDirEntry> entries;
    if (comEnv()->ListDir(dir.c_str(), &entries) != kComOk) return false;
    files.clear();
    for (ComDirEntry& e : entries)
        if (!e.is_dir) files.push_back(std::move(e));
    return true;
}

// Whether another process holds the file for writing at this moment: one
// open for reading, which a writer refuses; no wait, no retry.
bool heldNow(const std::string& path) {
    // Only kComSharing counts as held. A missing file, a refused permission or any other failure
    // reads as not held. The file, when opened, is closed as f goes out of scope.
    std::unique_ptr<ComFile> f;
    return comEnv()->Open(path.c_str(), kComRead, kComOpenExisting, &f) == kComSharing;
}

std::string damagedDir() {
    std::string dir;
    comPathData((std::string(CXBatStatus::kStatusDir) + "/" + CXBatStatus::kDamagedDir).c_str(),
                dir);
    return dir;
}

std::string quarantineDir() {
    std::string dir;
    comPathData((std::string(kAccLogSpoolRoot) + "/" + kAccLogQuarantineDir).c_str(), dir);
    return dir;
}

// A missing spool root leaves everything at zero, shown as "empty", and the quarantine is then not
// read at all. A root that cannot be listed sets list and also stops before the quarantine.
void readSpool(CXSpoolInfo& spool) {
    std::string root;
    comPathData(kAccLogSpoolRoot, root);
    std::vector<std::string> units;
    const ComErr listed = AccLogListSpoolUnits(root, units, &spool.notUnits);
    if (listed == kComPathNotFound) return;  // nothing spooled yet
    if (listed != kComOk) {
        spool.list = kRcListSpool;
        return;
    }
    for (const std::string& unit : units) {
        std::vector<ComDirEntry> files;
        const std::string dir = joined(root, unit);
        // A unit merged away meanwhile is simply gone.
        if (!filesIn(dir, files)) continue;
        // Units arrive sorted from AccLogListSpoolUnits, so the first listable one is the oldest
        // and the last is the newest. A unit that vanished is neither counted nor taken as oldest
        // or newest.
        ++spool.units;
        if (spool.oldestUnit.empty()) spool.oldestUnit = unit;
        spool.newestUnit = unit;
        for (const ComDirEntry& f : files) {
            ++spool.files;
            // Bytes and files count every entry, links and special files included; only the held
            // test skips them.
            spool.bytes += f.size;
            // A link, a fifo, a socket or a device is never opened (an open
            // of a fifo may wait): the batch quarantines it unread.
            if (f.is_link || f.is_other) continue;
            if (heldNow(joined(dir, f.name))) spool.held.push_back(unit + "/" + f.name);
        }
    }
    std::sort(spool.held.begin(), spool.held.end());

    // Loose files at the top of the quarantine are listed by name; files one directory down as
    // "dir/file". Deeper levels are not walked. A subdirectory that cannot be listed sets
    // quarantineList, and the others are still listed.
    const std::string qroot = quarantineDir();
    std::vector<ComDirEntry> qentries;
    const ComErr qlisted = comEnv()->ListDir(qroot.c_str(), &qentries);
    if (qlisted == kComPathNotFound) return;
    if (qlisted != kComOk) {
        spool.quarantineList = kRcListSpool;
        return;
    }
    for (const ComDirEntry& e : qentries) {
        if (!e.is_dir) {
            spool.quarantined.push_back(e.name);
            continue;
        }
        std::vector<ComDirEntry> files;
        if (!filesIn(joined(qroot, e.name), files)) {
            spool.quarantineList = kRcListSpool;
            continue;
        }
        for (const ComDirEntry& f : files) spool.quarantined.push_back(e.name + "/" + f.name);
    }
    std::sort(spool.quarantined.begin(), spool.quarantined.end());
}

// Newest write of "bat" (with withBat) and of the status records of period
// databases.
std::string newestRecordWrite(bool withBat) {
    std::string dir;
    comPathData(CXBatStatus::kStatusDir, dir);
    std::vector<ComDirEntry> entries;
    if (comEnv()->ListDir(dir.c_str(), &entries) != kComOk) return std::string();
    time_t newest = 0;
    for (const ComDirEntry& e : entries) {
        if (e.is_dir) continue;
        const bool bat = e.name == CXBatStatus::kBatName;
        if (bat ? !withBat : e.name.rfind("status_", 0) != 0) continue;
        newest = std::max(newest, e.write_time);
    }
    std::string out;
    comDateTimeOf(newest, out);
    return out;
}

}  // namespace

// Returns kRcBadArgument when a connection is open, otherwise 0. Every other failure is kept in a
// field of out (office, dbList, spool.list, damagedList and the per-database codes), so the report
// shows as much as could be read.
int AccLogGatherStatus(CXAccLogStatus& out, CXProgress* progress) {
    // The databases are read through a connection of their own, one at a
    // time; a caller's connection would take their statements instead.
    if (S3LiteConnection()) return kRcBadArgument;

    // The batch counts as running when the check record, its instance lock, is held by someone.
    out.running = CXBatStatus(CXBatStatus::kCheckName).isHeld();
    out.stopRequested = CXBatStatus::stopRequested();
    if (out.stopRequested) {
        CXBatStatus stop(CXBatStatus::kStopName);
        std::string rel, path, data;
        ComStat st;
        if (stop.getPath(rel) == 0) {
            comPathData(rel.c_str(), path);
            if (comEnv()->Stat(path.c_str(), &st) == kComOk) out.stopOwner = st.owner;
            // The stop file's path is kept in the system's form for the report, falling back to
            // the internal path.
            if (comOsPath(path.c_str(), out.stopPath) != 0) out.stopPath = path;
        }
        // The data directory's owner is compared with the stop file's owner in the text report.
        comPathGetBase(nullptr, &data, nullptr, nullptr);
        if (!data.empty() && comEnv()->Stat(data.c_str(), &st) == kComOk) out.dataOwner = st.owner;
    }
    CXBatStatus bat(CXBatStatus::kBatName);
    readRecord(bat, nullptr, out.bat);
    if (out.running) {
        out.pid = CXBatStatus::runningPid();
        CXBatStatus lock(CXBatStatus::kCheckName);
        std::string rel, path;
        if (lock.getPath(rel) == 0) {
            comPathData(rel.c_str(), path);
            out.started = fileWriteTime(path);
        }
    }
    // A second batch that found the lock held wrote -114 into "bat" over the
    // running batch's record: that batch did not fail, the second start did.
    const int batPid = bat.pid().toInt();
    // Trace: a batch with pid 4100 runs; a second start with pid 4200 finds the lock held and
    // writes kRcLocked with pid 4200 into "bat". 4200 != 4100, so refused is set, its record kept
    // as refusedStart, and "bat" shown as status "0" written when the lock was taken. With the
    // running pid unknown (0), any kRcLocked record counts as refused.
    if (out.running && out.bat.load == 0 && out.bat.status == std::to_string(kRcLocked) &&
        (out.pid == 0 || batPid != out.pid)) {
        out.refused = true;
        out.refusedStart = out.bat;
        out.refusedPid = batPid;
        out.bat = CXStatusRecordInfo();
        out.bat.status = "0";
        out.bat.written = out.started;
    }
    // After a refused start, the write time of "bat" belongs to that start, so only period status
    // records count. The running batch's start time is the lower bound, compared as text.
    out.lastCycle = newestRecordWrite(!out.refused);
    if (out.started > out.lastCycle) out.lastCycle = out.started;

    CXioOffice office;
    // The reload code is kept, and the settings are read anyway; the report says defaults are
    // shown.
    out.office = office.reload();
    // As the programs use it; a refused one as set (the listing tells why).
    if (office.logDirPath(out.loggingDir) != 0) out.loggingDir = office.loggingdir.text();
    out.rotation = office.loggingrotate.text();
    out.keepMonths = office.loggingsave.text();
    out.keepText = office.loggingsaveText.text();
    out.keepRead = office.loggingsaveRead();
    out.keepMonthsUsed = office.loggingsaveMonths();

    CXioTextList list;
    // Names are sorted, so databases appear in name order; progress counts 1..N over them.
    out.dbList = ListPeriodDbs(&list, &office);
    std::vector<std::string> names;
    for (int i = 0; i < list.memberCount(); ++i) names.push_back(list.memberText(i));
    std::sort(names.begin(), names.end());
    out.dbs.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        if (progress)
            progress->update(static_cast<int64_t>(i + 1), static_cast<int64_t>(names.size()));
        CXPeriodDbInfo db;
        db.name = names[i];
        readDatabase(out.loggingDir, db);
        // The latest adddate among the period status records, compared as text, is the last merge.
        if (db.record.adddate > out.lastMerge) out.lastMerge = db.record.adddate;
        out.dbs.push_back(std::move(db));
    }
    if (progress) progress->finish();

    readSpool(out.spool);
    out.damagedList = CXBatStatus::listDamaged(out.damaged);
    return 0;
}

// Classifies each entry of root with AccLogSpoolRootEntry against tomorrow's hour: units are kept
// by name, odd entries as "name (reason)", anything else is dropped. Both lists come back sorted.
// units, and odd when given, are cleared first, so a listing error returns them empty with the
// error code unchanged, for example kComPathNotFound, which readSpool takes as nothing spooled
// yet.
ComErr AccLogListSpoolUnits(const std::string& root, std::vector<std::string>& units,
                            std::vector<std::string>* odd) {
    units.clear();
    if (odd) odd->clear();
    std::vector<ComDirEntry> entries;
    const ComErr listed = comEnv()->ListDir(root.c_str(), &entries);
    if (listed != kComOk) return listed;
    std::string tomorrow;
    AccLogSpoolTomorrow(tomorrow);
    for (const ComDirEntry& e : entries) {
        const char* why = nullptr;
        const AccLogRootEntry kind = AccLogSpoolRootEntry(e, tomorrow, &why);
        if (kind == AccLogRootEntry::kUnit)
            units.push_back(e.name);
        else if (kind == AccLogRootEntry::kOdd && odd)
            odd->push_back(e.name + " (" + why + ")");
    }
    std::sort(units.begin(), units.end());
    if (odd) std::sort(odd->begin(), odd->end());
    return kComOk;
}

// ---------------------------------------------------------------------------
// Texts

const char* AccLogResultText(int code) {
    if (code == kRcOk) return "ok";
    // The batch's lines and the operator command say the same for a code.
    if (const char* words = comResultCause(code)) return words;
    if (code <= kRcDbHighest && code >= kRcDbLowest) return "database error";
    if (code <= -10000) return "a value does not parse";
    return "error";
}

// Shared mode, a retry count of 1 and no interval between retries, so status reads do not wait on
// records the batch is writing.
void AccLogQuickStore(CXioStore& store) {
    store.setSharedMode(true);
    store.setRetryCount(1);
    store.setRetryInterval(0);
}

std::string AccLogCodeText(int code) {
    return std::string(AccLogResultText(code)) + " (" + std::to_string(code) + ")";
}

// The base prefix is clamped to the converted path's length. A failed conversion shows the
// remaining bytes unchanged.
std::string AccLogDisplayPath(const std::string& path) {
    std::string os;
    if (comOsPath(path.c_str(), os) != 0) os = path;
    // The base's bytes are the system's own; only what follows is Shift_JIS.
    const size_t base = std::min(comOsBasePrefix(path.c_str()), os.size());
    std::string rest;
    if (comSjisToUtf8(os.c_str() + base, rest) != 0) rest = os.substr(base);
    return os.substr(0, base) + rest;
}

std::string AccLogUtf8Of(const std::string& sjis) {
    std::string out;
    (void)comSjisToUtf8(sjis.c_str(), out);  // out of memory: shown empty
    return out;
}

// Only all-digit texts of 8 or 14 characters are reformatted: YYYYMMDD becomes YYYY-MM-DD, and
// YYYYMMDDhhmmss becomes YYYY-MM-DD hh:mm:ss. Anything else, "" included, comes back unchanged.
std::string AccLogShowTime(const std::string& s) {
    const bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digits || (s.size() != 8 && s.size() != 14)) return s;
    std::string out = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
    if (s.size() == 14)
        out += " " + s.substr(8, 2) + ":" + s.substr(10, 2) + ":" + s.substr(12, 2);
    return out;
}

namespace {

// Negative means unknown and gives "?". 1023 gives "1023 B", 1536 gives "1.5 KiB", and anything
// past the TiB step stays in TiB, since u stops at 3.
std::string humanSize(int64_t bytes) {
    if (bytes < 0) return "?";
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%" PRId64 " B", bytes);
        return buf;
    }
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes) / 1024.0;
    int u = 0;
    while (v >= 1024.0 && u < 3) {
        v /= 1024.0;
        ++u;
    }
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

// An empty or unlisted mode reads as a single database.
const char* rotationText(const std::string& mode) {
    static const struct {
        const char* mode;
        const char* text;
    } kModes[] = {{"d", "a database per day"},      {"w", "a database per week"},
                  {"m", "a database per month"},    {"2m", "a database per two months"},
                  {"3m", "a database per quarter"}, {"6m", "a database per half year"},
                  {"y", "a database per year"}};
    for (const auto& m : kModes)
        if (mode == m.mode) return m.text;
    return "one database, no rotation";
}

// "1 file", "3 files".
std::string counted(int64_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

// Label column of the text report.
class TextReport {
  public:
    explicit TextReport(FILE* out) : out_(out) {}
    void line(const char* label, const std::string& value) {
        std::fprintf(out_, "%-*s %s\n", kLabelWidth, label, value.c_str());
    }
    void more(const std::string& value) { line("", value); }
    void blank() { std::fputs("\n", out_); }
    FILE* out() const { return out_; }

  private:
    static constexpr int kLabelWidth = 18;
    FILE* out_;
};

// Not found, damaged, other load failure, or the status with its write time, in that order of
// checks.
std::string recordSummary(const CXStatusRecordInfo& r) {
    if (r.load == kRcNotFound) return "none";
    if (r.load == kRcDamaged)
        return "damaged: " + r.damage + " (the batch moves it aside when it next writes it)";
    if (r.load != 0) return "unreadable: " + AccLogCodeText(r.load);
    std::string s = r.status.empty() ? "(no status)" : r.status;
    if (!r.written.empty()) s += ", written " + AccLogShowTime(r.written);
    return s;
}

// The first row, the header, sets the number of columns. Every row and rightAligned must have at
// least that many. Widths are the longest value per column in bytes, columns are two blanks apart,
// and trailing blanks are cut.
void writeTable(FILE* out, const std::vector<std::vector<std::string>>& rows,
                const std::vector<bool>& rightAligned) {
    std::vector<size_t> width(rows.empty() ? 0 : rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            const std::string pad(width[c] - r[c].size(), ' ');
            line += rightAligned[c] ? pad + r[c] : r[c] + pad;
            if (c + 1 < r.size()) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace

// Writes four sections separated by blank lines: batch, office settings, spool and records, then
// the period databases. The database table comes last, followed by one line per database problem.
void AccLogWriteStatusText(const CXAccLogStatus& st, FILE* out) {
    TextReport r(out);
    r.line("Base directory:", st.base);
    r.line("Batch:", st.running ? "running (the instance lock is held)" : "not running");
    if (st.running && st.pid > 0)
        r.line("Batch process:", std::to_string(st.pid) +
                                     (st.started.empty() ? std::string()
                                                         : ", started " + AccLogShowTime(st.started)));
    // The owners are compared only when both are known (not negative), since Stat may have failed
    // for either.
    if (st.stopRequested && st.stopOwner >= 0 && st.dataOwner >= 0 &&
        st.stopOwner != st.dataOwner) {
        // Made by another user than the installation's: the batch cannot
        // take it away, and every start ends on it.
        const std::string who = comUserName(st.stopOwner);
        r.more("a stop request is left by " +
               (who.empty() ? "uid " + std::to_string(st.stopOwner) : who) +
               ", not by the installation's owner: the batch cannot remove it; remove " +
               st.stopPath);
    } else if (st.stopRequested) {
        r.more(st.running ? "a stop is requested; the batch ends when its current sleep ends"
                          : "a stop request is left; the next batch removes it when it starts");
    }
    r.line("Batch status:", st.bat.load == kRcNotFound ? "none (no batch has run here)"
                                                        : recordSummary(st.bat));
    for (const std::string& m : st.bat.msg) r.more("  " + AccLogUtf8Of(m));
    if (st.refused) {
        std::string when = st.refusedStart.written.empty()
                               ? std::string("a second batch was refused")
                               : "a second batch was refused at " +
                                     AccLogShowTime(st.refusedStart.written);
        if (st.refusedPid > 0) when += " (process " + std::to_string(st.refusedPid) + ")";
        r.line("Refused start:", when);
        for (const std::string& m : st.refusedStart.msg) r.more("  " + AccLogUtf8Of(m));
    }
    r.line("Last cycle:", st.lastCycle.empty() ? "unknown" : AccLogShowTime(st.lastCycle));
    r.line("Last merge:", st.lastMerge.empty() ? "none" : AccLogShowTime(st.lastMerge));
    r.blank();

    if (st.office != 0) r.line("Office settings:", "unreadable, defaults shown: " + AccLogCodeText(st.office));
    r.line("Logging directory:", AccLogDisplayPath(st.loggingDir));
    r.line("Rotation:", (st.rotation.empty() ? std::string("(none)") : AccLogUtf8Of(st.rotation)) +
                            ": " + rotationText(st.rotation));
    // The text as written where it is more than the number read in it.
    const bool oddly = !st.keepText.empty() && st.keepText != std::to_string(st.keepRead);
    const std::string written = "loggingsave is '" + AccLogUtf8Of(st.keepText) + "'";
    // Expiry on with the months used; not set (empty or "0"); or set but read as no expiry.
    if (st.keepMonthsUsed > 0)
        r.line("Kept:", std::to_string(st.keepMonthsUsed) + " months" +
                            (oddly ? " (" + written + ")" : std::string()));
    else if (st.keepText.empty() || st.keepText == "0")
        r.line("Kept:", "(loggingsave not set)");
    else
        r.line("Kept:", "expiry off (" + written + ", read as " +
                            std::to_string(st.keepRead) + ")");
    r.blank();

    const CXSpoolInfo& sp = st.spool;
    // A listing error, an empty spool or the counts, checked in that order.
    if (sp.list != 0) {
        r.line("Spool:", AccLogCodeText(sp.list));
    } else if (sp.units == 0) {
        r.line("Spool:", "empty");
    } else {
        r.line("Spool:", counted(sp.files, "file", "files") + " (" + humanSize(sp.bytes) + ") in " +
                             counted(sp.units, "hour directory", "hour directories") +
                             ", oldest " + sp.oldestUnit + ", newest " + sp.newestUnit);
    }
    if (!sp.notUnits.empty()) {
        // Apart from the hours: the batch never merges them.
        r.more("  not hour directories: " + std::to_string(sp.notUnits.size()));
        for (std::string n : sp.notUnits) {
            for (char& c : n)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';  // no terminal codes
            r.more("    " + AccLogUtf8Of(n));
        }
    }
    r.line("Held now:", sp.held.empty() ? std::string("none")
                                        : counted(static_cast<int64_t>(sp.held.size()), "file", "files"));
    for (const std::string& h : sp.held) r.more("  " + AccLogUtf8Of(h));
    // The error line, when present, comes before the count line, so a partly read quarantine still
    // shows what was found.
    if (sp.quarantineList != 0)
        r.line("Quarantined:", "partly unreadable: " + AccLogCodeText(sp.quarantineList));
    r.line("Quarantined:", sp.quarantined.empty()
                               ? std::string("none")
                               : counted(static_cast<int64_t>(sp.quarantined.size()), "file", "files") +
                                     " in " +
                                     AccLogDisplayPath(quarantineDir()));
    for (const std::string& q : sp.quarantined) r.more("  " + AccLogUtf8Of(q));
    if (st.damagedList != 0)
        r.line("Damaged records:", "cannot be listed: " + AccLogCodeText(st.damagedList));
    r.line("Damaged records:",
           st.damaged.empty()
               ? std::string("none")
               : counted(static_cast<int64_t>(st.damaged.size()), "record", "records") +
                     " moved aside to " + AccLogDisplayPath(damagedDir()));
    for (const std::string& d : st.damaged) r.more("  " + AccLogUtf8Of(d));
    r.blank();

    // The table still follows the error line when some databases were listed.
    if (st.dbList != 0) r.line("Period databases:", "cannot be listed: " + AccLogCodeText(st.dbList));
    if (st.dbs.empty()) {
        r.line("Period databases:", "none");
        return;
    }
    r.line("Period databases:", std::to_string(st.dbs.size()));
    std::vector<std::vector<std::string>> rows = {
        {"NAME", "SIZE", "ROWS", "FIRST ACCESS", "LAST ACCESS", "STATUS", "ADDDATE", "DELDATE"}};
    std::vector<std::string> problems;
    for (const CXPeriodDbInfo& db : st.dbs) {
        const CXStatusRecordInfo& rec = db.record;
        // "-" for a loaded record without status, "none" when there is no record, "?" when it
        // could not be read; " (in use)" is added when someone holds it.
        std::string status = rec.load == 0 ? (rec.status.empty() ? "-" : rec.status)
                             : rec.load == kRcNotFound ? "none"
                                                       : "?";
        if (rec.held) status += " (in use)";
        rows.push_back({db.name, humanSize(db.size), db.rows < 0 ? "?" : std::to_string(db.rows),
                        db.firstAccess.empty() ? "-" : AccLogShowTime(db.firstAccess),
                        db.lastAccess.empty() ? "-" : AccLogShowTime(db.lastAccess), status,
                        rec.adddate.empty() ? "-" : AccLogShowTime(rec.adddate),
                        rec.deldate.empty() ? "-" : AccLogShowTime(rec.deldate)});
        // Problems are collected and printed under the table so the table's rows stay one line
        // each.
        if (db.read != 0) {
            std::string p = db.name + ": " + AccLogCodeText(db.read);
            if (!db.readError.empty()) p += ": " + AccLogUtf8Of(db.readError);
            problems.push_back(p);
        }
        if (rec.load == kRcDamaged)
            problems.push_back(db.name + ": status record " + AccLogCodeText(rec.load) + ": " +
                               rec.damage + "; the batch moves it aside");
        else if (rec.load != 0 && rec.load != kRcNotFound)
            problems.push_back(db.name + ": status record " + AccLogCodeText(rec.load));
    }
    // Size and row count are right-aligned; every other column is left-aligned.
    writeTable(out, rows, {false, true, true, false, false, false, false, false});
    for (const std::string& p : problems) std::fprintf(out, "%s\n", p.c_str());
}

// ---------------------------------------------------------------------------
// JSON

namespace {

// An empty text is written as null.
void textOrNull(CXJsonWriter& j, const char* key, const std::string& utf8) {
    j.key(key);
    if (utf8.empty())
        j.null();
    else
        j.text(utf8);
}

// Code 0 gives null; otherwise an object with code and text, plus detail converted from Shift_JIS
// when given.
void errorOrNull(CXJsonWriter& j, int code, const std::string& detailSjis = std::string(),
                 const char* key = "error") {
    j.key(key);
    if (code == 0) {
        j.null();
        return;
    }
    j.beginObject();
    j.numberMember("code", code);
    j.textMember("text", AccLogResultText(code));
    if (!detailSjis.empty()) {
        j.key("detail");
        j.sjisText(detailSjis.c_str());
    }
    j.endObject();
}

// An integer text as a number, anything else (also "") as null.
void intOrNull(CXJsonWriter& j, const char* key, const std::string& text) {
    j.key(key);
    std::string t = text;
    if (comStrIsInteger(t) && t.size() <= 18)
        j.number(std::strtoll(t.c_str(), nullptr, 10));
    else
        j.null();
}

// A count, or null where it is not known (negative).
void countOrNull(CXJsonWriter& j, const char* key, int64_t n) {
    j.key(key);
    if (n < 0)
        j.null();
    else
        j.number(n);
}

void messages(CXJsonWriter& j, const std::vector<std::string>& lines) {
    j.key("messages");
    j.beginArray();
    for (const std::string& m : lines) j.sjisText(m.c_str());
    j.endArray();
}

// A missing record is no error here: found is false and error is null. Only period records carry
// adddate and deldate.
void recordJson(CXJsonWriter& j, const CXStatusRecordInfo& r, bool period) {
    j.beginObject();
    j.booleanMember("found", r.load == 0);
    j.booleanMember("in_use", r.held);
    intOrNull(j, "status", r.status);
    if (period) {
        textOrNull(j, "adddate", r.adddate);
        textOrNull(j, "deldate", r.deldate);
    }
    messages(j, r.msg);
    textOrNull(j, "written", r.written);
    errorOrNull(j, r.load == kRcNotFound ? 0 : r.load, r.damage);
    j.endObject();
}

void namesJson(CXJsonWriter& j, const char* key, const std::vector<std::string>& names) {
    j.key(key);
    j.beginArray();
    for (const std::string& n : names) j.sjisText(n.c_str());
    j.endArray();
}

}  // namespace

// Unknown pids are null, and refused_start is null unless a refused start was found. Paths go
// through AccLogDisplayPath, and Shift_JIS texts through sjisText.
void AccLogWriteStatusJson(const CXAccLogStatus& st, FILE* out) {
    CXJsonWriter j(out, CXJsonWriter::kIndented);
    j.beginObject();
    j.textMember("base", st.base);
    j.booleanMember("running", st.running);
    j.booleanMember("stop_requested", st.stopRequested);
    j.key("pid");
    if (st.pid > 0)
        j.number(st.pid);
    else
        j.null();
    textOrNull(j, "started", st.started);
    j.key("batch_status");
    recordJson(j, st.bat, false);
    j.key("refused_start");
    if (!st.refused) {
        j.null();
    } else {
        j.beginObject();
        j.key("pid");
        if (st.refusedPid > 0)
            j.number(st.refusedPid);
        else
            j.null();
        textOrNull(j, "time", st.refusedStart.written);
        intOrNull(j, "status", st.refusedStart.status);
        messages(j, st.refusedStart.msg);
        j.endObject();
    }
    textOrNull(j, "last_cycle", st.lastCycle);
    textOrNull(j, "last_merge", st.lastMerge);

    j.key("office");
    j.beginObject();
    errorOrNull(j, st.office);
    j.textMember("logging_dir", AccLogDisplayPath(st.loggingDir));
    j.key("rotation");
    j.sjisText(st.rotation.c_str());
    intOrNull(j, "keep_months", st.keepMonths);
    j.key("loggingsave_text");
    j.sjisText(st.keepText.c_str());
    j.key("loggingsave_read");
    j.number(st.keepRead);
    j.booleanMember("expiry_on", st.keepMonthsUsed > 0);
    j.endObject();

    errorOrNull(j, st.dbList, std::string(), "databases_error");
    j.key("databases");
    j.beginArray();
    for (const CXPeriodDbInfo& db : st.dbs) {
        j.beginObject();
        j.key("name");
        j.sjisText(db.name.c_str());
        textOrNull(j, "period_start", db.periodStart);
        textOrNull(j, "period_end", db.periodEnd);
        countOrNull(j, "size", db.size);
        countOrNull(j, "rows", db.rows);
        // Access times are converted to UTF-8 first; an empty result, as for a failed read,
        // becomes null.
        textOrNull(j, "first_access", AccLogUtf8Of(db.firstAccess));
        textOrNull(j, "last_access", AccLogUtf8Of(db.lastAccess));
        errorOrNull(j, db.read, db.readError);
        j.key("status_record");
        recordJson(j, db.record, true);
        j.endObject();
    }
    j.endArray();

    const CXSpoolInfo& sp = st.spool;
    j.key("spool");
    j.beginObject();
    errorOrNull(j, sp.list);
    j.numberMember("files", sp.files);
    j.numberMember("bytes", sp.bytes);
    j.numberMember("hours", sp.units);
    textOrNull(j, "oldest_hour", sp.oldestUnit);
    textOrNull(j, "newest_hour", sp.newestUnit);
    namesJson(j, "held", sp.held);
    j.numberMember("not_hour_directories", static_cast<int64_t>(sp.notUnits.size()));
    namesJson(j, "not_hour_directory_names", sp.notUnits);
    j.endObject();

    j.key("quarantine");
    j.beginObject();
    j.textMember("dir", AccLogDisplayPath(quarantineDir()));
    errorOrNull(j, sp.quarantineList);
    j.numberMember("files", static_cast<int64_t>(sp.quarantined.size()));
    namesJson(j, "names", sp.quarantined);
    j.endObject();

    j.key("damaged_records");
    j.beginObject();
    j.textMember("dir", AccLogDisplayPath(damagedDir()));
    errorOrNull(j, st.damagedList);
    j.numberMember("records", static_cast<int64_t>(st.damaged.size()));
    namesJson(j, "names", st.damaged);
    j.endObject();

    j.endObject();
}
