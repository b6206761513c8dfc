#include "log/batstatus.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dataobj/datafile.h"
#include "dataobj/store.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/srcpos.h"
#include "platform/text.h"

namespace {

constexpr const char kStalePrefix[] = "status_acclogging";
constexpr size_t kStatusPrefixLen = 7;  // "status_"
constexpr int kStaleDays = 3;
// A name among the damaged records is never replaced: up to this many others
// are tried (<name>.<time>.1, ...).
constexpr int kDamagedNames = 1000;
// How often a record found damaged again right after its move is moved.
constexpr int kDamagedRounds = 3;

// A quick read: op on a temporary store that makes one attempt and never
// sleeps. The temporary store attaches the record; a store that holds the
// record's file for update must still find it afterwards.
template <class Op>
int quickRead(CXioRecord& record, Op op) {
    CXioKeepAttachment keep(record);
    CXioStore store;
    store.setRetryCount(1);
    store.setRetryInterval(0);
    return op(store);
}

}  // namespace

CXBatStatus::CXBatStatus(const char* name) {
    // A growable value refuses only when memory runs out; the name then stays empty and
    // getPath refuses the record.
    (void)name_.set(name);
}

int CXBatStatus::setField(const char* key, const char* text) {
    if (!key) return kRcNoField;
    if (strcasecmp(key, "status") == 0) return status_.set(text);
    if (strcasecmp(key, "pid") == 0) return pid_.set(text);
    if (strcasecmp(key, "msg") == 0) return msg_.set(text);
    return kRcNoField;
}

int CXBatStatus::load(int id) {
    return quickRead(*this, [&](CXioStore& store) { return store.load(*this, id); });
}

bool CXBatStatus::isAudited() {
    return false;
}

void CXBatStatus::clearFields() {
    status_.clear();
    pid_.clear();
}

int CXBatStatus::getPath(std::string& out) {
    if (name_.isEmpty()) return kRcBadArgument;
    out = kStatusDir;  // "accesslog" "/" "acclogging" "/" "status"
    out += '/';
    out += name_.text();
    return 0;
}

int CXBatStatus::writeFields(CXioDataFile& image) {
    int rc = image.setField("status", status_.text());
    if (rc != 0) return rc;
    rc = image.setInt("pid", pid_.toInt());
    if (rc != 0) return rc;
    return image.setField("msg", msg_.text());
}

int CXBatStatus::readFields(CXioDataFile& image) {
    return readValues(image, {{"status", &status_}, {"msg", &msg_}, {"pid", &pid_}});
}

int CXBatStatus::readValues(CXioDataFile& image, std::initializer_list<FieldRef> fields) {
    refusedKey_ = nullptr;
    for (const FieldRef& f : fields) {
        const int rc = image.getField(f.key, *f.value);
        if (rc == kRcNotFound) return rc;  // no object yet: a new record, nothing to report
        if (rc != 0) {
            comMsgAppend("[%s][%d]ret=[%d]key=[%s]", COM_AT, rc, f.key);
            refusedKey_ = f.key;
            return rc;
        }
    }
    return 0;
}

int CXBatStatus::openHeld(CXioStore& store) {
    const int before = store.failure();
    int rc = store.openExisting(*this, 0, true);
    if (rc != kRcNotFound) return rc;
    // No file (or nothing in it): nothing was changed, so the store must not roll back
    // the files it already holds because of it.
    if (before == 0 && store.failure() != 0) store.clearFailure();
    return store.openOrCreate(*this);
}

int CXBatStatus::openForUpdate(CXioStore& store) {
    store.setSharedMode(true);
    try {
        std::string why;
        // Once moved aside, the name is opened again: a new empty file, or
        // the record another program made meanwhile, which is judged in turn.
        for (int round = 0;; ++round) {
            int rc = openHeld(store);
            if (rc != 0) return rc;
            CXioDataFile* image = store.imageOf(*this);
            if (!image || !isDamaged(*image, why)) return 0;
            if (round >= kDamagedRounds) {
                // Damaged again and again: another program keeps writing it so.
                comMsgAppend("[%s][%d]ret=[%d]damaged again path=[%s] why=[%s]", COM_AT, kRcDamaged,
                             image->dataPath().c_str(), why.c_str());
                (void)store.closeRecord(*this);  // only read
                return kRcDamaged;
            }
            rc = moveAside(store, why);
            if (rc != 0) return rc;
        }
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

bool CXBatStatus::isDamaged(CXioDataFile& image, std::string& why) {
    // The lock's content is never read: only who holds it counts.
    if (std::strcmp(name_.text(), kCheckName) == 0) return false;
    if (image.isEmpty()) {
        if (image.readSize() <= 0) return false;  // a record never written
        why = "it holds bytes but no object: not a record";
        return true;
    }
    CXioObjectList& objects = image.objects();
    auto one = objects.begin();
    while (one != objects.end() && one->id != "1") ++one;
    if (one == objects.end()) {
        why = "it holds no object 1";
        return true;
    }
    image.setCurrent(one);
    if (!image.endsClean()) {
        why = "it is cut short: it ends inside an object or a line";
        return true;
    }
    if (!readFieldsFlag()) return false;  // what it holds does not count
    clearFields();
    const int rc = readFields(image);
    if (rc == 0 || rc == kRcNotFound || rc == kRcNoMemory)
        return false;  // memory: no fault of the file
    why = std::string("its field ") + (refusedKey_ ? refusedKey_ : "?") + " does not parse (" +
          std::to_string(rc) + ")";
    return true;
}

int CXBatStatus::moveAside(CXioStore& store, const std::string& why) {
    CXioDataFile* image = store.imageOf(*this);
    if (!image || !image->file()) return kRcNotAttached;
    std::string rel, statusDir, dir;
    int rc = getPath(rel);
    if (rc != 0) return rc;
    const std::string from = image->dataPath();
    const size_t slash = rel.find_last_of('/');
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    comPathData(kStatusDir, statusDir);
    dir = statusDir + "/" + kDamagedDir;

    // Its directory is made here and must be one: a link in its place is
    // never followed out of the installation.
    ComEnv* env = comEnv();
    const ComErr made = env->MakeDir(dir.c_str());
    if (made != kComOk && made != kComExists) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcNoDir, errno, dir.c_str());
        return kRcNoDir;
    }
    // A new directory's name on the disk before anything is moved into it:
    // a power cut must not take it away with the record in it.
    if (made == kComOk && env->SyncDir(statusDir.c_str()) != kComOk) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcNoDir, errno,
                     statusDir.c_str());
        return kRcNoDir;
    }
    ComStat st;
    if (env->LinkStat(dir.c_str(), &st) != kComOk || !st.is_dir || st.is_link) {
        comMsgAppend("[%s][%d]ret=[%d]not a directory path=[%s]", COM_AT, kRcCannotOpen,
                     dir.c_str());
        return kRcCannotOpen;
    }

    std::string now;
    comDateTimeNow(now);
    std::string aside = name + "." + now;
    std::string to = dir + "/" + aside;
    // Named in the log file before it moves, so that a kill in between leaves
    // no moved record unexplained.
    comLogPrint("[%s][%d]ret=[%d]damaged record path=[%s] to=[%s/%s] why=[%s]\n", COM_AT,
                kRcDamaged, rel.c_str(), kDamagedDir, aside.c_str(), why.c_str());
    for (int n = 1;; ++n) {
        const ComErr err = image->file()->RenameName(from.c_str(), to.c_str());
        if (err == kComOk) break;
        if (err != kComExists || n > kDamagedNames) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]to=[%s]", COM_AT, kRcCannotOpen, errno,
                         from.c_str(), to.c_str());
            return kRcCannotOpen;
        }
        aside = name + "." + now + "." + std::to_string(n);
        to = dir + "/" + aside;
    }
    // The new name on the disk first, then the old one gone: a power cut in
    // between leaves the record in both places, never in none.
    (void)env->SyncDir(dir.c_str());        // unsynced, the move is only found undone
    (void)env->SyncDir(statusDir.c_str());  // and the damaged record moved again
    comMsgAppend("[%s][%d]ret=[%d]damaged record moved path=[%s] to=[%s/%s/%s] why=[%s]", COM_AT,
                 kRcDamaged, rel.c_str(), kStatusDir, kDamagedDir, aside.c_str(), why.c_str());
    // Nothing was written to it: letting it go only closes it.
    (void)store.closeRecord(*this);
    clearFields();
    return 0;
}

int CXBatStatus::examine(CXioStore& store, std::string& why) {
    why.clear();
    try {
        clearFields();
        int rc = store.loadAll(*this);
        if (rc == kRcNotFound) {
            // No file, an empty one, or bytes without a single object: only
            // the last is damaged.
            std::string rel, path;
            if (getPath(rel) != 0) return rc;
            comPathData(rel.c_str(), path);
            if (comFileStatSize(path.c_str()) <= 0 || std::strcmp(name_.text(), kCheckName) == 0)
                return rc;
            why = "it holds bytes but no object: not a record";
            return kRcDamaged;
        }
        if (rc != 0) return rc;
        CXioDataFile* image = store.imageOf(*this);
        if (!image) return kRcNotAttached;
        const bool damaged = isDamaged(*image, why);
        const bool empty = image->isEmpty();
        if (!damaged && !empty && readFieldsFlag()) rc = store.fillRecord(*this);
        (void)store.closeRecord(*this);  // only read
        if (damaged) return kRcDamaged;
        return empty ? kRcNotFound : rc;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

int CXBatStatus::save(CXioStore& store) {
    return store.updateObject(*this, 1);
}

bool CXBatStatus::isHeld() {
    return quickRead(*this, [&](CXioStore& store) { return store.loadAll(*this); }) == kRcLocked;
}

void CXBatStatus::writeBatchStatus(int result) {
    try {
        // Before the base directory is known (a command-line error) there is no status
        // directory: the record would land below the root of the file system.
        std::string dataDir;
        comPathGetBase(nullptr, &dataDir, nullptr, nullptr);
        if (dataDir.empty()) {
            comMsgClear();
            return;
        }
        CXBatStatus bat(kBatName);
        CXioStore store;
        // Results are ignored: the batch goes on whatever happens to its status record.
        // An open that failed leaves the record unattached, and the save then touches
        // nothing.
        (void)bat.openForUpdate(store);
        char num[16];
        std::snprintf(num, sizeof num, "%d", result);
        (void)bat.setField("status", num);
        (void)bat.setField("msg", comMsgGet());
        // A failed save leaves the store marked, so that it puts the previous record back
        // instead of keeping a half-written one; after a good save there is nothing to roll
        // back.
        if (bat.save(store) == 0) store.clearFailure();
    } catch (const std::bad_alloc&) {
        // Out of memory: the record keeps its previous content.
    }
    comMsgClear();
}

int CXBatStatus::writeLockOwner(CXBatStatus& lock, CXioStore& store) {
    char num[16];
    std::snprintf(num, sizeof num, "%d", comEnv()->ProcessId());
    int rc = lock.setField("pid", num);
    if (rc == 0) rc = lock.setField("status", "0");
    if (rc == 0) rc = lock.save(store);
    if (rc == 0) rc = store.commitRecord(lock);
    return rc;
}

int CXBatStatus::runningPid() {
    try {
        CXBatStatus lock(kCheckName);
        CXioKeepAttachment keep(lock);
        CXioStore store;
        store.setSharedMode(true);  // the holder shares its record with readers
        store.setRetryCount(1);
        store.setRetryInterval(0);
        if (store.load(lock, 1) != 0) return 0;
        return lock.pid().toInt();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool CXBatStatus::heldByWriter(const char* name) {
    try {
        CXBatStatus rec(name);
        std::string rel, path;
        if (rec.getPath(rel) != 0) return false;
        comPathData(rel.c_str(), path);
        std::unique_ptr<ComFile> f;
        return comEnv()->Open(path.c_str(), kComRead, kComOpenExisting, &f) == kComSharing;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CXBatStatus::stopRequested() {
    try {
        CXBatStatus stop(kStopName);
        // Only the presence of object 1 counts: whatever fields the requesting
        // program wrote (a status that is not a number, say) must not hide it.
        stop.setReadFieldsFlag(false);
        return stop.load(1) == 0;
    } catch (const std::bad_alloc&) {
        return false;  // every failure counts as no request
    }
}

int CXBatStatus::removeStopRequest() {
    try {
        CXBatStatus stop(kStopName);
        CXioStore store;
        return store.deleteDataFile(stop, 1);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

int CXBatStatus::listDamaged(std::vector<std::string>& names) {
    names.clear();
    try {
        std::string dir;
        comPathData((std::string(kStatusDir) + "/" + kDamagedDir).c_str(), dir);
        std::vector<ComDirEntry> entries;
        const ComErr err = comEnv()->ListNames(dir.c_str(), &entries);
        if (err == kComPathNotFound) return 0;
        if (err != kComOk) return kRcListSpool;
        for (const ComDirEntry& e : entries)
            if (!e.is_dir) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return 0;
    } catch (const std::bad_alloc&) {
        names.clear();
        return kRcNoMemory;
    }
}

int CXBatStatus::cleanStale(const char* loggingDir) {
    if (!loggingDir || !*loggingDir) return kRcBadArgument;
    try {
        std::string dir;
        comPathData(kStatusDir, dir);
        const std::string logDir = loggingDir;
        std::string db;
        ComStat st;
        return comCleanOldEntries(dir.c_str(), -kStaleDays, [&](const char* name, bool) {
            if (std::strncmp(name, kStalePrefix, sizeof kStalePrefix - 1) != 0) return false;
            // Names here come from other programs as well. A '\' would be taken
            // for a separator when the name is joined to a directory, so such an
            // entry cannot be a status record and is left alone.
            if (comStrFind(name, "\\") >= 0) return false;
            db = logDir + "/" + (name + kStatusPrefixLen);
            if (comEnv()->Stat(db.c_str(), &st) == kComOk) return false;
            // Only a database that is certainly gone frees its status record.
            return errno == ENOENT;
        });
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}
