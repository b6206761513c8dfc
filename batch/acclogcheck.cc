#include "batch/acclogcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>
#include <new>
#include <set>

#include "batch/acclogstatus.h"
#include "batch/spoolledger.h"
#include "batch/loggingspool.h"
#include "batch/progress.h"
#include "cs3base/s3readonly.h"
#include "cxiocom/office.h"
#include "dataobj/datafile.h"
#include "dataobj/recordlist.h"
#include "dataobj/store.h"
#include "dataobj/table.h"
#include "log/acclog_template.h"
#include "log/batstatus.h"
#include "log/xioacclogging.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

// Lines of one integrity check shown before the rest is counted.
constexpr size_t kIntegrityLinesShown = 10;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

class Checker {
  public:
    explicit Checker(CXAccLogCheck& out) : out_(out) {}

    void problem(const std::string& what, const std::string& text) {
        out_.problems.push_back(what + ": " + text);
    }

    void databases(CXProgress* progress);
    void records();
    void spool();

  private:
    void database(const std::string& dir, const std::string& name);
    // What a record that loads may still hide: bytes after its last field
    // that form no line or no object (a write cut short, or garbage), and a
    // msg that is not the hex text its writer makes.
    void shape(CXBatStatus& rec, const std::string& name);
    void columns(CS3ReadOnly& db, const std::string& what);
    // The merge's record of imported files (TT_ACCLOG_IMPORTED) against the
    // spool: entries that do not parse, and spool files whose rows it says
    // are stored already (the merge deletes those at its next cycle).
    void ledger(CS3ReadOnly& db, const std::string& what, const std::string& name);
    // Reads one data file of rows below the spool root; count counts it
    // unless it went meanwhile.
    void rowFile(const std::string& spoolPath, const std::string& what, int64_t& count);

    CXAccLogCheck& out_;
};

void Checker::databases(CXProgress* progress) {
    CXioOffice office;
    if (const int rc = office.reload(); rc != 0)
        problem("office settings", "cannot be read, defaults used: " + AccLogCodeText(rc));
    std::string dir;
    // A refused directory is shown as set; the listing tells why.
    if (office.logDirPath(dir) != 0) dir = office.loggingdir.text();
    CXioTextList list;
    if (const int rc = ListPeriodDbs(&list, &office); rc != 0) {
        problem("logging directory " + AccLogDisplayPath(dir), AccLogCodeText(rc));
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < list.memberCount(); ++i) names.push_back(list.memberText(i));
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i) {
        if (progress)
            progress->update(static_cast<int64_t>(i + 1), static_cast<int64_t>(names.size()));
        database(dir, names[i]);
    }
    if (progress) progress->finish();
}

void Checker::database(const std::string& dir, const std::string& name) {
    const std::string what = "database " + AccLogUtf8Of(name);
    const std::string path = dir + "/" + name;
    if (comFileExists(path.c_str()) != 1) return;  // expired meanwhile
    ++out_.databases;
    CS3ReadOnly db;
    int rc = db.open(dir.c_str(), name.c_str());
    if (rc == kRcNotFound) {
        // It was there a moment ago: an empty file, which no program makes.
        if (comFileStatSize(path.c_str()) == 0) problem(what, "an empty file, no database");
        return;
    }
    if (rc != 0) {
        problem(what, "cannot be opened: " + AccLogCodeText(rc) + ": " + db.error());
        return;
    }
    std::vector<std::string> faults;
    int64_t more = 0;
    rc = db.query("PRAGMA integrity_check", [&](const std::vector<std::optional<std::string>>& row) {
        const std::string line = !row.empty() && row[0] ? *row[0] : std::string();
        if (line == "ok") return 0;
        if (faults.size() < kIntegrityLinesShown)
            faults.push_back(line);
        else
            ++more;
        return 0;
    });
    if (rc != 0) {
        problem(what, "cannot be checked: " + AccLogCodeText(rc) + ": " + db.error());
        return;
    }
    for (const std::string& f : faults) problem(what, "integrity: " + f);
    if (more > 0) problem(what, "integrity: " + std::to_string(more) + " more faults");
    columns(db, what);
    ledger(db, what, name);
}

namespace {

bool digitsOf(const std::string& s, size_t n, bool hex) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [&](char c) {
               return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
           });
}

// Size and hash of a file's content as the merge takes them; false when it
// cannot be read (gone, held).
bool contentOf(const std::string& path, int64_t* size, uint64_t* hash) {
    std::unique_ptr<ComFile> f;
    if (comEnv()->Open(path.c_str(), kComRead, kComOpenExisting, &f) != kComOk) return false;
    char buf[65536];
    *hash = kComHashStart;
    *size = 0;
    for (;;) {
        const int64_t n = f->Read(buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        *hash = comHash64(buf, static_cast<size_t>(n), *hash);
        *size += n;
    }
}

}  // namespace

void Checker::ledger(CS3ReadOnly& db, const std::string& what, const std::string& name) {
    int64_t tables = 0;
    if (db.queryInt("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='"
                    "TT_ACCLOG_IMPORTED'",
                    &tables) != 0 ||
        tables == 0)
        return;  // a database no merge has recorded its files in yet
    std::string root;
    comPathData(kAccLogSpoolRoot, root);
    const int rc = db.query(
        "SELECT hex(spool_unit), hex(spool_file), file_size, file_hash, import_time FROM "
        "TT_ACCLOG_IMPORTED ORDER BY spool_unit, spool_file",
        [&](const std::vector<std::optional<std::string>>& row) {
            if (row.size() < 5) return 0;
            std::string unit, file;
            const bool names = CXSpoolLedger::bytesOfHex(row[0].value_or(""), unit) &&
                               CXSpoolLedger::bytesOfHex(row[1].value_or(""), file);
            const std::string hash = row[3].value_or(""), time = row[4].value_or("");
            const std::string entry = "record of imported files: " + AccLogUtf8Of(unit + "/" + file);
            if (!names || !AccLogIsSpoolUnit(unit.c_str(), true) || file.empty() ||
                file.find_first_of("/\\") != std::string::npos || !digitsOf(hash, 16, true) ||
                !digitsOf(time, 14, false) || !row[2]) {
                problem(what, entry + ": a damaged entry");
                return 0;
            }
            int64_t size = 0;
            uint64_t h = 0;
            if (!contentOf(root + "/" + unit + "/" + file, &size, &h)) return 0;  // gone: done
            if (std::to_string(size) == *row[2] && hash == CXSpoolLedger::hashText(h))
                problem("spool " + AccLogUtf8Of(unit + "/" + file),
                        "its rows are in " + AccLogUtf8Of(name) + " since " + AccLogShowTime(time) +
                            "; the next merge deletes it");
            return 0;
        });
    if (rc != 0)
        problem(what, "its record of imported files cannot be read: " + AccLogCodeText(rc) + ": " +
                          db.error());
}

void Checker::columns(CS3ReadOnly& db, const std::string& what) {
    struct Found {
        std::string name, type;
    };
    std::vector<Found> found;
    const int rc = db.query("PRAGMA table_info(TT_ACCESSLOG)",
                            [&](const std::vector<std::optional<std::string>>& row) {
                                if (row.size() >= 3)
                                    found.push_back({row[1].value_or(""), row[2].value_or("")});
                                return 0;
                            });
    if (rc != 0) {
        problem(what, "its columns cannot be read: " + AccLogCodeText(rc) + ": " + db.error());
        return;
    }
    if (found.empty()) {
        problem(what, "no table TT_ACCESSLOG");
        return;
    }
    std::set<std::string> known;
    std::string missing;
    int missingCount = 0;
    for (const CXioColumn& c : kAccLogColumns) {
        known.insert(c.name);
        const auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) {
            return lower(f.name) == c.name;
        });
        if (it == found.end()) {
            missing += std::string(missing.empty() ? "" : ", ") + c.name;
            ++missingCount;
            continue;
        }
        const char* want = c.type == CXioTable::kColInteger ? "integer" : "text";
        if (lower(it->type) != want)
            problem(what, std::string("TT_ACCESSLOG column ") + c.name + " is " +
                              (it->type.empty() ? std::string("untyped") : it->type) +
                              ", not " + (c.type == CXioTable::kColInteger ? "INTEGER" : "TEXT"));
    }
    if (missingCount > 0)
        problem(what, std::string("TT_ACCESSLOG lacks the column") + (missingCount > 1 ? "s " : " ") +
                          missing);
    for (const Found& f : found)
        if (!known.count(lower(f.name)))
            problem(what, "TT_ACCESSLOG has a column of no access-log field: " + f.name);
}

void Checker::records() {
    std::string dir;
    comPathData(CXBatStatus::kStatusDir, dir);
    std::vector<ComDirEntry> entries;
    const ComErr listed = comEnv()->ListDir(dir.c_str(), &entries);
    if (listed == kComPathNotFound) return;  // no batch has run here yet
    if (listed != kComOk) {
        problem("status directory " + AccLogDisplayPath(dir), "cannot be listed");
        return;
    }
    std::vector<std::string> names;
    for (const ComDirEntry& e : entries) {
        if (e.is_dir) continue;
        const bool control = e.name == CXBatStatus::kBatName ||
                             e.name == CXBatStatus::kCheckName ||
                             e.name == CXBatStatus::kStopName;
        if (control || e.name.rfind("status_", 0) == 0) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::unique_ptr<CXBatStatus> rec;
        if (name.rfind("status_", 0) == 0)
            rec = std::make_unique<CXioAccLogging>(name.c_str() + std::strlen("status_"));
        else
            rec = std::make_unique<CXBatStatus>(name.c_str());
        int rc;
        {
            CXioStore store;
            AccLogQuickStore(store);
            rc = store.load(*rec, 1);
        }
        ++out_.records;
        if (rc == 0) {
            shape(*rec, name);
            continue;
        }
        // An empty record file is what a program leaves that held it before
        // it wrote a record; one with bytes but no record 1 is damaged.
        if (rc == kRcNotFound) {
            std::string rel, path;
            if (rec->getPath(rel) == 0) comPathData(rel.c_str(), path);
            if (comFileStatSize(path.c_str()) <= 0) continue;
            problem("status record " + AccLogUtf8Of(name), "holds no record (object 1)");
            continue;
        }
        if (rc == kRcLocked) {
            ++out_.skipped;
            continue;
        }
        problem("status record " + AccLogUtf8Of(name), "does not read: " + AccLogCodeText(rc));
    }
}

namespace {

// Whether msg is as the message buffer writes it: lines of pairs of hex
// digits, each line ended by a line feed (CR LF, or LF once stored).
bool hexMessage(const char* msg) {
    size_t digits = 0;
    for (const char* p = msg; *p; ++p) {
        const char c = *p;
        if (c == '\r' || c == '\n') {
            if (digits % 2 != 0) return false;
            digits = 0;
            continue;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
        ++digits;
    }
    return digits % 2 == 0;
}

}  // namespace

void Checker::shape(CXBatStatus& rec, const std::string& name) {
    const std::string what = "status record " + AccLogUtf8Of(name);
    if (!hexMessage(rec.msg().text()))
        problem(what, "its msg is not hexadecimal: not as the batch writes it");
    // The quick load stops behind object 1: read the whole file once more
    // to see how it ends.
    bool clean = true;
    int rc;
    {
        CXioStore store;
        AccLogQuickStore(store);
        rc = store.loadAllAndFill(rec);
        if (const CXioDataFile* image = store.imageOf(rec)) clean = image->endsClean();
    }
    if (rc == kRcLocked || rc == kRcNotFound) return;  // held or gone meanwhile
    if (rc != 0)
        problem(what, "does not read to its end: " + AccLogCodeText(rc));
    else if (!clean)
        problem(what, "has bytes after its last field that end no object: cut short or damaged");
}

void Checker::rowFile(const std::string& spoolPath, const std::string& what, int64_t& count) {
    std::string path;
    comPathData((std::string(kAccLogSpoolRoot) + "/" + spoolPath).c_str(), path);
    // A link is never followed: what it points to may lie anywhere.
    ComStat own;
    if (comEnv()->LinkStat(path.c_str(), &own) == kComOk && own.is_link) {
        ++count;
        problem(what, "a symbolic link, not followed");
        return;
    }
    // An open of a fifo may wait for a writer, one of a device act on it;
    // the store's attempts on a refused open would only cost time.
    if (own.is_other) {
        ++count;
        problem(what, "not a regular file (a fifo, a socket or a device), never opened");
        return;
    }
    // Read as the merge reads it.
    CXioLoggingSpool file(spoolPath.c_str());
    int rc;
    bool clean = true;
    {
        CXioStore store;
        AccLogQuickStore(store);
        rc = store.loadAllAndFill(file);
        if (const CXioDataFile* image = store.imageOf(file)) clean = image->endsClean();
    }
    if (rc == kRcNotFound && comFileExists(path.c_str()) != 1) return;  // merged or moved meanwhile
    ++count;
    if (rc == kRcLocked) {
        ++out_.skipped;
        return;
    }
    // A writer never leaves a file without rows: it writes none then.
    if (rc == kRcNotFound)
        problem(what, "holds no object: no data file of access-log rows");
    else if (rc != 0)
        problem(what, "does not read as access-log rows: " + AccLogCodeText(rc));
    else if (!clean)
        problem(what, "ends inside an object: cut short");
}

void Checker::spool() {
    std::string root;
    comPathData(kAccLogSpoolRoot, root);
    std::vector<std::string> units;
    const ComErr listed = AccLogListSpoolUnits(root, units);
    if (listed == kComPathNotFound) return;
    if (listed != kComOk) {
        problem("spool " + AccLogDisplayPath(root), "cannot be listed");
        return;
    }
    for (const std::string& unit : units) {
        std::vector<ComDirEntry> files;
        if (comEnv()->ListDir((root + "/" + unit).c_str(), &files) != kComOk) continue;  // merged
        std::sort(files.begin(), files.end(),
                  [](const ComDirEntry& a, const ComDirEntry& b) { return a.name < b.name; });
        for (const ComDirEntry& f : files) {
            if (f.is_dir) continue;
            rowFile(unit + "/" + f.name, "spool " + AccLogUtf8Of(unit + "/" + f.name),
                    out_.spoolFiles);
        }
    }

    // The quarantine: files directly in it and in directories below it.
    const std::string qrel = std::string(kAccLogSpoolRoot) + "/" + kAccLogQuarantineDir;
    std::string qroot;
    comPathData(qrel.c_str(), qroot);
    std::vector<ComDirEntry> qentries;
    const ComErr qlisted = comEnv()->ListDir(qroot.c_str(), &qentries);
    if (qlisted == kComPathNotFound) return;
    if (qlisted != kComOk) {
        problem("quarantine " + AccLogDisplayPath(qroot), "cannot be listed");
        return;
    }
    std::vector<std::string> names;
    for (const ComDirEntry& e : qentries) {
        if (!e.is_dir) {
            names.push_back(e.name);
            continue;
        }
        std::vector<ComDirEntry> files;
        if (comEnv()->ListDir((qroot + "/" + e.name).c_str(), &files) != kComOk) {
            problem("quarantine " + AccLogDisplayPath(qroot + "/" + e.name), "cannot be listed");
            continue;
        }
        for (const ComDirEntry& f : files)
            if (!f.is_dir) names.push_back(e.name + "/" + f.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        rowFile(std::string(kAccLogQuarantineDir) + "/" + n, "quarantined " + AccLogUtf8Of(n),
                out_.quarantined);
}

}  // namespace

int AccLogCheck(CXAccLogCheck& out, CXProgress* progress) {
    try {
        Checker checker(out);
        checker.databases(progress);
        checker.records();
        checker.spool();
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}
