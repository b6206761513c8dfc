#include "log/batstatus.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "dataobj/datafile.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/srcpos.h"
#include "platform/text.h"

namespace {

constexpr const char kStalePrefix[] = "status_acclogging";
constexpr size_t kStatusPrefixLen = 7;  // "status_"
constexpr int kStaleDays = 3;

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
    for (const FieldRef& f : fields) {
        const int rc = image.getField(f.key, *f.value);
        if (rc == kRcNotFound) return rc;  // no object yet: a new record, nothing to report
        if (rc != 0) {
            comMsgAppend("[%s][%d]ret=[%d]key=[%s]", COM_AT, rc, f.key);
            return rc;
        }
    }
    return 0;
}

int CXBatStatus::openForUpdate(CXioStore& store) {
    store.setSharedMode(true);
    const int before = store.failure();
    int rc = store.openExisting(*this, 0, true);
    if (rc != kRcNotFound) return rc;
    // No file (or nothing in it): nothing was changed, so the store must not roll back
    // the files it already holds because of it.
    if (before == 0 && store.failure() != 0) store.clearFailure();
    return store.openOrCreate(*this);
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
