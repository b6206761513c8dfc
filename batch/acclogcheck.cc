#include "batch/acclogcheck.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <new>
#include <set>

#include "batch/acclogstatus.h"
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

std::string utf8Of(const std::string& sjis) {
    std::string out;
    (void)comSjisToUtf8(sjis.c_str(), out);  // out of memory: shown empty
    return out;
}

std::string codeText(int code) {
    return std::string(AccLogResultText(code)) + " (" + std::to_string(code) + ")";
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A data file of access-log rows (a spool file, or one set aside in the
// quarantine), read as the merge reads it.
class RowFile : public CXioTable {
  public:
    explicit RowFile(std::string rel) : rel_(std::move(rel)) {
        (void)setColumns(kAccLogColumnCount, kAccLogColumns);  // a fixed table: cannot fail
    }
    int getPath(std::string& out) override {
        out = rel_;
        return 0;
    }

  private:
    std::string rel_;
};

// A quick reader in shared mode: one attempt, no wait; it neither holds up
// nor waits for the batch and the web programs.
void quickStore(CXioStore& store) {
    store.setSharedMode(true);
    store.setRetryCount(1);
    store.setRetryInterval(0);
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
    void columns(CS3ReadOnly& db, const std::string& what);
    // Reads one data file of rows; count counts it unless it went meanwhile.
    void rowFile(const std::string& rel, const std::string& what, int64_t& count);

    CXAccLogCheck& out_;
};

void Checker::databases(CXProgress* progress) {
    CXioOffice office;
    if (const int rc = office.reload(); rc != 0)
        problem("office settings", "cannot be read, defaults used: " + codeText(rc));
    const std::string dir = office.loggingdir.text();
    CXioTextList list;
    if (const int rc = ListPeriodDbs(&list, &office); rc != 0) {
        problem("logging directory " + AccLogDisplayPath(dir), codeText(rc));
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
    const std::string what = "database " + utf8Of(name);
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
        problem(what, "cannot be opened: " + codeText(rc) + ": " + db.error());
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
        problem(what, "cannot be checked: " + codeText(rc) + ": " + db.error());
        return;
    }
    for (const std::string& f : faults) problem(what, "integrity: " + f);
    if (more > 0) problem(what, "integrity: " + std::to_string(more) + " more faults");
    columns(db, what);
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
        problem(what, "its columns cannot be read: " + codeText(rc) + ": " + db.error());
        return;
    }
    if (found.empty()) {
        problem(what, "no table TT_ACCESSLOG");
        return;
    }
    std::set<std::string> known;
    for (const CXioColumn& c : kAccLogColumns) {
        known.insert(c.name);
        const auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) {
            return lower(f.name) == c.name;
        });
        if (it == found.end()) {
            problem(what, std::string("TT_ACCESSLOG lacks the column ") + c.name);
            continue;
        }
        const char* want = c.type == CXioTable::kColInteger ? "integer" : "text";
        if (lower(it->type) != want)
            problem(what, std::string("TT_ACCESSLOG column ") + c.name + " is " +
                              (it->type.empty() ? std::string("untyped") : it->type) +
                              ", not " + (c.type == CXioTable::kColInteger ? "INTEGER" : "TEXT"));
    }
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
            quickStore(store);
            rc = store.load(*rec, 1);
        }
        ++out_.records;
        if (rc == 0) continue;
        // An empty record file is what a program leaves that held it before
        // it wrote a record; one with bytes but no record 1 is damaged.
        if (rc == kRcNotFound) {
            std::string rel, path;
            if (rec->getPath(rel) == 0) comPathData(rel.c_str(), path);
            if (comFileStatSize(path.c_str()) <= 0) continue;
            problem("status record " + utf8Of(name), "holds no record (object 1)");
            continue;
        }
        if (rc == kRcLocked) {
            ++out_.skipped;
            continue;
        }
        problem("status record " + utf8Of(name), "does not read: " + codeText(rc));
    }
}

void Checker::rowFile(const std::string& rel, const std::string& what, int64_t& count) {
    std::string path;
    comPathData(rel.c_str(), path);
    RowFile file(rel);
    int rc;
    bool clean = true;
    {
        CXioStore store;
        quickStore(store);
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
        problem(what, "does not read as access-log rows: " + codeText(rc));
    else if (!clean)
        problem(what, "ends inside an object: cut short");
}

void Checker::spool() {
    std::string root;
    comPathData(kAccLogSpoolRoot, root);
    std::vector<ComDirEntry> entries;
    const ComErr listed = comEnv()->ListDir(root.c_str(), &entries);
    if (listed == kComPathNotFound) return;
    if (listed != kComOk) {
        problem("spool " + AccLogDisplayPath(root), "cannot be listed");
        return;
    }
    std::vector<std::string> units;
    for (const ComDirEntry& e : entries)
        if (AccLogIsSpoolUnit(e.name.c_str(), e.is_dir)) units.push_back(e.name);
    std::sort(units.begin(), units.end());
    const std::string rootRel = kAccLogSpoolRoot;
    for (const std::string& unit : units) {
        std::vector<ComDirEntry> files;
        if (comEnv()->ListDir((root + "/" + unit).c_str(), &files) != kComOk) continue;  // merged
        std::sort(files.begin(), files.end(),
                  [](const ComDirEntry& a, const ComDirEntry& b) { return a.name < b.name; });
        for (const ComDirEntry& f : files) {
            if (f.is_dir) continue;
            rowFile(rootRel + "/" + unit + "/" + f.name, "spool " + utf8Of(unit + "/" + f.name),
                    out_.spoolFiles);
        }
    }

    // The quarantine: files directly in it and in directories below it.
    const std::string qrel = rootRel + "/" + kAccLogQuarantineDir;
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
        rowFile(qrel + "/" + n, "quarantined " + utf8Of(n), out_.quarantined);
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
