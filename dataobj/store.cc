#include "dataobj/store.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "dataobj/dataformat.h"
#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/srcpos.h"

namespace {

// The largest id a record holds (its id value takes 9 digits).
constexpr int kMaxRecordId = 999999999;

// How often a file that was missing when opened and existed when created is
// looked for again.
constexpr int kCreateRaces = 16;
// How often a file found missing is looked for again because it (or a
// journal of it) stood there a moment later: changes of other processes that
// ended meanwhile.
constexpr int kLookAgain = 1000;

std::string idText(int id) {
    return std::to_string(id);
}

// The object of the image whose id is text, or end().
CXioObjectList::iterator findObject(CXioDataFile& image, const std::string& text) {
    CXioObjectList& list = image.objects();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->id == text) return it;
    return list.end();
}

// A relative path must stay below the data directory.
bool pathEscapes(const std::string& rel) {
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find_first_of("/\\", start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// Each object written is put to the record's vetoWrite.
CXioVeto vetoOf(CXioRecord& record) {
    return [&record](CXioDataFile& im) { return record.vetoWrite(im); };
}

}  // namespace

CXioStore::CXioStore() : token_(CXioRecord::newStoreToken()) {}

CXioStore::~CXioStore() {
    closeAll();  // the result is in the message buffer and the access log already
}

int CXioStore::closeAll() {
    int first = 0;
    for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
        int rc = closeSlot(i, true);
        if (rc != 0 && first == 0) first = rc;
    }
    slots_.clear();
    failure_ = 0;
    buffer_.reset();
    // Records still attached carry the old token; a new one keeps them from
    // being taken for records of slots opened from now on.
    token_ = CXioRecord::newStoreToken();
    return first;
}

// ---------------------------------------------------------------------------
// Slots

char* CXioStore::buffer() {
    if (!buffer_) buffer_.reset(new (std::nothrow) char[kXioBufferSize]);
    return buffer_.get();
}

int CXioStore::attach(CXioRecord& record) {
    int index = record.storeIndex();
    if (record.storeToken() == token_ && index >= 0 && index < static_cast<int>(slots_.size()) &&
        slots_[index].image)
        return kRcAlreadyAttached;
    try {
        Slot slot;
        slot.image = std::make_unique<CXioDataFile>();
        slots_.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]", COM_AT, kRcNoMemory);
        return kRcNoMemory;
    }
    slots_.back().audited = record.isAudited();
    index = static_cast<int>(slots_.size()) - 1;
    record.attachStore(index, token_);
    return index;
}

int CXioStore::slotOf(const CXioRecord& record) const {
    int index = record.storeIndex();
    // The token as well as the index: the index of a record attached to
    // another store would name a slot of this one.
    if (index < 0 || record.storeToken() != token_) return kRcNotAttached;
    if (index >= static_cast<int>(slots_.size()) || !slots_[index].image) return kRcBadSlot;
    return index;
}

CXioDataFile* CXioStore::imageOf(const CXioRecord& record) {
    int index = slotOf(record);
    return index < 0 ? nullptr : slots_[index].image.get();
}

void CXioStore::dropEmptyTail() {
    while (!slots_.empty() && !slots_.back().image) slots_.pop_back();
}

void CXioStore::closeFailedSlot(CXioRecord& record, int index) {
    Slot& slot = slots_[index];
    if (slot.created && slot.image && slot.image->file()) {
        // A file this store made a moment ago and never wrote is not left
        // behind. It is looked at and removed while it is still held: once let
        // go, it may be somebody else's.
        ComFile& file = *slot.image->file();
        int saved = errno;
        if (!slot.changed && file.Size() == 0)
            (void)file.RemoveName(slot.image->dataPath().c_str());  // a leftover empty file harms nobody
        errno = saved;
    }
    // Nothing was written: close without rollback.
    closeSlot(index, false);  // a slot that never wrote has nothing to report
    record.detachStore();
    dropEmptyTail();
}

int CXioStore::mark(int rc) {
    if (rc == 0) return 0;
    // Only a store that holds a file has something to roll back.
    for (const Slot& s : slots_) {
        if (s.image) {
            failure_ = rc;
            break;
        }
    }
    return rc;
}

void CXioStore::audit(const Slot& slot, const char* op, const char* target, int rc, int err) {
    if (slot.audited) comAccLogFile(op, slot.image->dataPath().c_str(), target, rc, err);
}

void CXioStore::audit(const Slot& slot, const char* op, int target, int rc, int err) {
    if (slot.audited) comAccLogFile(op, slot.image->dataPath().c_str(), target, rc, err);
}

int CXioStore::dataPath(CXioRecord& record, std::string& path, std::string* relOut) {
    std::string rel;
    int rc = record.getPath(rel);
    if (rc != 0) return rc;
    if (CXioJournal::normalRel(rel).empty() || pathEscapes(rel)) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcBadArgument, rel.c_str());
        return kRcBadArgument;
    }
    comPathData(rel.c_str(), path);
    if (relOut) *relOut = std::move(rel);
    return 0;
}

// ---------------------------------------------------------------------------
// Opening

int CXioStore::openWrite(CXioRecord& record, Create create, ReadKind read, const char* onlyId,
                         const char* requiredId) {
    int index = attach(record);
    if (index < 0) return index;
    std::string path, rel;
    int rc = dataPath(record, path, &rel);
    if (rc != 0) {
        closeFailedSlot(record, index);
        return rc;
    }
    CXioDataFile& image = *slots_[index].image;
    image.setDataPath(path.c_str());
    slots_[index].rel = rel;

    std::unique_ptr<ComFile> file;
    bool created = false, madeDirs = false;
    rc = holdForWrite(rel, path, create, &slots_[index].journal, &file, &created, &madeDirs);
    if (rc != 0) {
        int err = errno;
        if (rc == kRcLocked || rc == kRcCannotOpen)
            audit(slots_[index], create == Create::kMustExist ? "upd" : "ins",
                  record.idValue().text(), rc, err);
        closeFailedSlot(record, index);
        errno = err;
        return rc;
    }
    image.file() = std::move(file);
    slots_[index].created = created;
    slots_[index].madeDirs = madeDirs;
    if (slots_[index].journal.active()) {
        image.setBackupPath(slots_[index].journal.path().c_str());
        image.setBackupOffset(slots_[index].journal.contentOffset());
    }

    if (read != ReadKind::kNone) {
        rc = readImage(image, onlyId, requiredId);
        // A new, empty or object-less file is an empty image for a file that
        // may be created.
        if (rc == kRcNotFound && create != Create::kMustExist && !onlyId && !requiredId) rc = 0;
        if (rc != 0) {
            closeFailedSlot(record, index);
            return rc;
        }
    }
    // A new file is read as a whole: it is empty.
    slots_[index].read = create == Create::kNew ? ReadKind::kAll : read;
    return 0;
}

int CXioStore::createHeld(const std::string& path, std::unique_ptr<ComFile>* out,
                          bool* madeDirs) {
    ComEnv* env = comEnv();
    ComShareKind kind = sharedMode_ ? kComSharedWrite : kComExclusive;
    ComErr err = env->Open(path.c_str(), kind, kComCreateNew, out);
    if (err == kComPathNotFound) {
        if (comMakeMissingParentDirs(path.c_str()) != 0) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcNoDir, errno,
                         path.c_str());
            return kRcNoDir;
        }
        *madeDirs = true;
        err = env->Open(path.c_str(), kind, kComCreateNew, out);
    }
    if (err == kComOk) return 0;
    if (err == kComExists) return kRcExists;
    comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcCannotOpen, errno,
                 path.c_str());
    return kRcCannotOpen;
}

bool CXioStore::lookAgain(const std::string& rel, const std::string& path, int* rounds) {
    if (++*rounds >= kLookAgain) return false;
    int saved = errno;
    bool again = comFileExists(path.c_str()) || CXioJournal::exists(rel);
    errno = saved;
    return again;
}

bool CXioStore::waitForChange(int* rounds, const std::string& path) {
    if (++*rounds >= retryCount_) {
        comMsgAppend("[%s][%d]ret=[%d]change in progress path=[%s]", COM_AT, kRcLocked,
                     path.c_str());
        errno = EACCES;
        return false;
    }
    comEnv()->SleepSeconds(retryInterval_);  // a stop signal only shortens the wait
    return true;
}

int CXioStore::holdForWrite(const std::string& rel, const std::string& path, Create create,
                            CXioJournal* journal, std::unique_ptr<ComFile>* out, bool* created,
                            bool* madeDirs) {
    // A new file that is no longer needed: it is removed while still held.
    auto letGo = [&] {
        if (*out && *created) (void)(*out)->RemoveName(path.c_str());  // empty, seen by nobody
        out->reset();
        *created = false;
        journal->discard();
    };
    int busy = 0;
    int raced = 0;
    using Found = CXioJournal::Found;
    for (;;) {
        out->reset();
        *created = false;
        Found found = Found::kNone;
        int rc = 0;
        if (create != Create::kNew) {
            // Opened with the must-exist disposition: a file deleted meanwhile
            // is never made again by an open that does not create.
            *out = comOpenWriteExisting(path.c_str(), retryCount_, retryInterval_, sharedMode_);
            if (!*out) {
                int err = errno;
                if (err != ENOENT) {
                    rc = (err == EACCES || err == EAGAIN) ? kRcLocked : kRcCannotOpen;
                    if (rc == kRcCannotOpen)
                        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, err,
                                     path.c_str());
                    errno = err;
                    return rc;
                }
                // Missing: a deletion whose process died brings it back first.
                rc = CXioJournal::recover(rel, path, nullptr, false, &found);
                if (rc != 0) return rc;
                if (found == Found::kApplied) continue;
                if (found == Found::kBusy) {
                    if (!waitForChange(&busy, path)) return kRcLocked;
                    continue;
                }
                // A change that ended meanwhile may have put the file back.
                if (lookAgain(rel, path, &raced)) continue;
                if (create == Create::kMustExist) {
                    errno = ENOENT;
                    return kRcNotFound;
                }
            }
        }
        if (!*out && create == Create::kNew && CXioJournal::exists(rel)) {
            // As above: a deletion in progress, or one whose process died.
            rc = CXioJournal::recover(rel, path, nullptr, false, &found);
            if (rc != 0) return rc;
            if (found == Found::kApplied) return kRcExists;  // the file is back
            if (found == Found::kBusy) {
                if (!waitForChange(&busy, path)) return kRcLocked;
                continue;
            }
        }
        if (!*out) {
            // The journal of the new file is ready before the file is made,
            // and named the moment after.
            rc = journal->prepare(rel, nullptr);
            if (rc == 0) rc = createHeld(path, out, madeDirs);
            if (rc != 0) journal->discard();
            // Only createFile tells a directory that cannot be made apart.
            if (rc == kRcNoDir && create != Create::kNew) rc = kRcCannotOpen;
            // Made by someone else meanwhile: theirs is opened. A name that
            // exists but cannot be opened (a dangling link) ends it.
            if (rc == kRcExists && create != Create::kNew) {
                if (++raced < kCreateRaces) continue;
                comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcCannotOpen, path.c_str());
                return kRcCannotOpen;
            }
            if (rc != 0) return rc;
            *created = true;
        }
        if (!CXioJournal::exists(rel)) {
            if (!journal->prepared()) return 0;
            rc = journal->publish();
            if (rc != 0) letGo();
            return rc;
        }
        // A journal: its writer died (it is applied through this handle), or
        // another process's deletion of the file is in progress.
        rc = CXioJournal::recover(rel, path, out->get(), *created, &found);
        if (rc != 0) {
            letGo();
            return rc;
        }
        switch (found) {
            case Found::kNone:
                if (!journal->prepared()) return 0;
                rc = journal->publish();
                if (rc != 0) letGo();
                return rc;
            case Found::kApplied:
                *created = false;  // what it held before the dead change is back
                journal->discard();
                if (create != Create::kNew) return 0;
                out->reset();
                return kRcExists;
            case Found::kRemoved:
                out->reset();  // the dead change's new file is gone
                if (create == Create::kMustExist) {
                    errno = ENOENT;
                    return kRcNotFound;
                }
                continue;
            case Found::kBusy:
                letGo();
                if (!waitForChange(&busy, path)) return kRcLocked;
                continue;
        }
    }
}

int CXioStore::readImage(CXioDataFile& image, const char* onlyId, const char* requiredId) {
    char* buf = buffer();
    int rc = buf ? readDataFile(image, onlyId, requiredId, buf) : kRcNoMemory;
    if (rc == kRcNotFound) {
        // Without an id asked for, the file holds no object. One that holds
        // bytes is damaged (or not a data file): worth a line, unlike an
        // empty one.
        if (!onlyId && !requiredId && image.readSize() > 0)
            comMsgAppend("[%s][%d]ret=[%d]size=[%lld]no object path=[%s]", COM_AT, kRcNotFound,
                         static_cast<long long>(image.readSize()), image.dataPath().c_str());
    } else if (rc != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, errno,
                     image.dataPath().c_str());
    }
    return rc;
}

int CXioStore::openRead(CXioRecord& record, const char* onlyId) {
    int index = attach(record);
    if (index < 0) return index;
    std::string path, rel;
    int rc = dataPath(record, path, &rel);
    if (rc == 0 && onlyId) rc = record.prepareRead(*slots_[index].image);
    if (rc != 0) {
        closeFailedSlot(record, index);
        return rc;
    }
    CXioDataFile& image = *slots_[index].image;
    image.setDataPath(path.c_str());
    std::unique_ptr<ComFile> file;
    int busy = 0, raced = 0;
    bool asItStands = false;
    using Found = CXioJournal::Found;
    for (;;) {
        file = comOpenRead(path.c_str(), retryCount_, retryInterval_, sharedMode_);
        int err = file ? 0 : errno;
        if (file && (asItStands || !CXioJournal::exists(rel))) break;
        if (!file && err != ENOENT) {
            rc = (err == EACCES || err == EAGAIN) ? kRcLocked : kRcCannotOpen;
            break;
        }
        // A journal left by a writer that died is applied before the file is
        // read; that needs the file held for writing.
        file.reset();
        Found found = Found::kNone;
        rc = CXioJournal::recover(rel, path, nullptr, false, &found);
        if (rc != 0) break;
        if (found == Found::kApplied || found == Found::kRemoved) continue;
        // A writer in shared mode lets a reader in shared mode read the file
        // as it stands.
        if (found == Found::kBusy && !(sharedMode_ && err != ENOENT)) {
            if (!waitForChange(&busy, path)) {
                rc = kRcLocked;
                break;
            }
            continue;
        }
        if (err == ENOENT) {
            if (lookAgain(rel, path, &raced)) continue;
            rc = kRcNotFound;
            break;
        }
        asItStands = true;  // the journal names another file, or went meanwhile
    }
    if (rc != 0) {
        int err = errno;
        if (rc == kRcCannotOpen)
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, err, path.c_str());
        closeFailedSlot(record, index);
        errno = err;
        return rc;
    }
    image.file() = std::move(file);
    rc = readImage(image, onlyId, nullptr);
    if (rc != 0) {
        closeFailedSlot(record, index);
        return rc;
    }
    slots_[index].read = onlyId ? ReadKind::kOne : ReadKind::kAll;
    return 0;
}

int CXioStore::openOrCreate(CXioRecord& record) {
    return mark(openWrite(record, Create::kIfMissing, ReadKind::kAll, nullptr, nullptr));
}

int CXioStore::openObject(CXioRecord& record, int id) {
    int rc = record.setId(id);
    if (rc != 0) return mark(rc);
    std::string text = idText(id);
    return mark(openWrite(record, Create::kMustExist, ReadKind::kOne, text.c_str(), nullptr));
}

int CXioStore::openExisting(CXioRecord& record, int requiredId, bool read) {
    std::string text = idText(requiredId);
    return mark(openWrite(record, Create::kMustExist, read ? ReadKind::kAll : ReadKind::kNone,
                          nullptr, read && requiredId != 0 ? text.c_str() : nullptr));
}

int CXioStore::loadObject(CXioRecord& record, int id) {
    int rc = record.setId(id);
    if (rc != 0) return mark(rc);
    std::string text = idText(id);
    return mark(openRead(record, text.c_str()));
}

int CXioStore::loadAll(CXioRecord& record) {
    if (record.skipLoad()) return 0;
    return mark(openRead(record, nullptr));
}

int CXioStore::closeRecord(CXioRecord& record) {
    int index = slotOf(record);
    if (index < 0) return index;
    int rc = closeSlot(index, false);
    record.detachStore();
    dropEmptyTail();
    return rc;
}
int CXioStore::commitRecord(CXioRecord& record) {
    int index = slotOf(record);
    if (index < 0) return index;
    if (failure_ != 0) return failure_;
    Slot& slot = slots_[index];
    if (!slot.image || !slot.journal.active()) return 0;
    int rc = commitSlot(slot);
    if (rc != 0) {
        // The journal stays on disk: no later write may take a new one over
        // the only good copy, so the file goes now.
        slot.image->file().reset();
        slot = Slot{};
        record.detachStore();
        dropEmptyTail();
        failure_ = rc;
        return rc;
    }
    // From here the file counts as this store found it.
    slot.created = false;
    slot.changed = false;
    slot.madeDirs = false;
    if (slot.read != ReadKind::kNone) {
        // The image knows where its objects lay in the file as first read;
        // the next backup copy is the file as it is now, so it is read again.
        rc = readImage(*slot.image, nullptr, nullptr);
        if (rc == kRcNotFound) rc = 0;  // still no object in it
        if (rc != 0) return mark(rc);
        slot.read = ReadKind::kAll;
        slot.tail = Tail::kUnknown;
    }
    return 0;
}


// ---------------------------------------------------------------------------
// Closing and rollback

int CXioStore::closeSlot(int index, bool rollback) {
    Slot& slot = slots_[index];
    if (!slot.image) return 0;
    int rc = 0;
    // Only a file this store changed (or made) is put back: a file it merely
    // held may have been changed by others since the lock goes.
    if (rollback && failure_ != 0 && (slot.changed || slot.created)) {
        rc = rollbackSlot(slot);
        int err = errno;
        audit(slot, "rollback", "", rc, err);
        errno = err;
    } else if (slot.journal.active()) {
        rc = commitSlot(slot);
    }
    slot.image->file().reset();
    slot = Slot{};
    return rc;
}

// The change is kept: the file is synced before its journal goes, so that no
// power cut can leave it half written without the journal to repair it.
int CXioStore::commitSlot(Slot& slot) {
    CXioDataFile& image = *slot.image;
    int saved = errno;
    bool synced = true;
    if (slot.removed) {
        // The file's entry is gone from its directory only once that is on disk.
        (void)comEnv()->SyncDir(slot.removedFrom.c_str());  // a directory removed as a whole is gone
    } else if (image.file()) {
        synced = image.file()->Sync() == kComOk;
        if (synced && slot.madeDirs) CXioJournal::syncDirsUp(image.dataPath());
        if (synced && slot.created) {
            std::string dir;
            comPathDirName(image.dataPath().c_str(), dir, kComPathMax + 1);
            synced = comEnv()->SyncDir(dir.c_str()) == kComOk;
        }
    }
    if (!synced) {
        // The journal stays: the next opener puts the file back as it was.
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]journal=[%s]", COM_AT, kRcWriteFailed,
                     errno, image.dataPath().c_str(), slot.journal.path().c_str());
        slot.journal.keep();
        return kRcWriteFailed;
    }
    int rc = slot.journal.drop();
    errno = saved;
    return rc;
}

int CXioStore::rollbackSlot(Slot& slot) {
    CXioDataFile& image = *slot.image;
    const std::string& path = image.dataPath();
    CXioJournal& journal = slot.journal;
    int rc = 0;
    if (journal.active() && !slot.changed) {
        // Taken, but nothing was changed: there is nothing to put back.
    } else if (slot.created || (journal.active() && journal.isNew())) {
        // The file was new: it goes again, removed while still held.
        ComErr err = image.file() ? image.file()->RemoveName(path.c_str()) : kComFileNotFound;
        if (err != kComOk && err != kComFileNotFound) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcRemoveFailed, errno,
                         path.c_str());
            rc = kRcRemoveFailed;
        } else if (journal.active()) {
            std::string dir;
            comPathDirName(path.c_str(), dir, kComPathMax + 1);
            (void)comEnv()->SyncDir(dir.c_str());  // the journal would only remove it again
        }
    } else if (!journal.active()) {
        // Changed without a journal: cannot happen, as nothing is written
        // before the journal is taken.
        rc = kRcRestoreFailed;
    } else if (slot.removed || !image.file() || journal.restoreInto(*image.file()) != 0) {
        // Put back through the handle that holds it; else (removed, or the
        // write in place failed) as a new file renamed over its name.
        image.file().reset();
        rc = journal.restoreAt(path);
    }
    if (rc == 0) {
        rc = journal.drop();
    } else if (journal.active()) {
        // The only good copy stays, for the next opener to apply.
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]backup=[%s]", COM_AT, rc, errno,
                     path.c_str(), journal.path().c_str());
        journal.keep();
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Reading into records

int CXioStore::load(CXioRecord& record, int id) {
    record.clearFields();
    int rc = loadObject(record, id);
    if (rc != 0) return rc;
    return fillRecord(record);
}

int CXioStore::loadAllAndFill(CXioRecord& record) {
    record.clearFields();
    if (record.skipLoad()) {
        // Nothing is read (a list with preset ids): the record fills itself.
        if (!record.readFieldsFlag()) return 0;
        CXioDataFile empty;
        return mark(record.readFields(empty));
    }
    int rc = loadAll(record);
    if (rc != 0) return rc;
    return fillRecord(record);
}

int CXioStore::fillRecord(CXioRecord& record, CXioRecord* other) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    CXioDataFile& image = *slots_[index].image;
    CXioRecord& target = other ? *other : record;
    if (image.noCurrent()) {
        if (other) return mark(kRcNotFound);
    } else {
        // An id beyond what a record holds keeps the record's own.
        (void)target.setId(image.currentId());
    }
    if (!target.readFieldsFlag()) return 0;
    return mark(target.readFields(image));
}

// ---------------------------------------------------------------------------
// Writing

int CXioStore::nextId(const CXioDataFile& image, int* id) {
    if (image.maxId() >= kMaxRecordId) {
        comMsgAppend("[%s][%d]ret=[%d]maxid=[%d]path=[%s]", COM_AT, kRcIdTooLong, image.maxId(),
                     image.dataPath().c_str());
        return kRcIdTooLong;
    }
    *id = image.maxId() < 0 ? 1 : image.maxId() + 1;
    return 0;
}

int CXioStore::takeJournal(Slot& slot) {
    if (slot.journal.active()) return 0;
    CXioDataFile& image = *slot.image;
    if (!image.file()) return kRcCannotWrite;
    int rc = slot.journal.begin(slot.rel, *image.file(), slot.created);
    if (rc != 0) return rc;
    image.setBackupPath(slot.journal.path().c_str());
    image.setBackupOffset(slot.journal.contentOffset());
    return 0;
}

int CXioStore::writeImage(Slot& slot, const char* id, bool append, const CXioVeto& veto) {
    char* buf = buffer();
    if (!buf) return kRcNoMemory;
    int rc = takeJournal(slot);
    if (rc != 0) return rc;
    // From the first byte written the file may differ from its backup copy.
    slot.changed = true;
    // A full rewrite walks the cursor off the end; the caller's object stays
    // current for the next change.
    CXioDataFile& image = *slot.image;
    auto current = image.currentIterator();
    rc = writeBack(image, id, append, veto, buf);
    if (!id) image.setCurrent(current);
    // An append or a full rewrite ends the file behind a whole object; what a
    // rewrite in place leaves behind is known again by looking.
    slot.tail = rc == 0 && (append || !id) ? Tail::kClosed : Tail::kUnknown;
    return rc;
}

bool CXioStore::tailClosed(Slot& slot) {
    if (slot.tail != Tail::kUnknown) return slot.tail == Tail::kClosed;
    CXioDataFile& image = *slot.image;
    bool closed = false;
    if (slot.read == ReadKind::kAll && !slot.changed) {
        closed = image.endsClean();  // the file is as it was read
    } else if (char* buf = buffer(); image.file() && buf) {
        // The image holds part of the file, or the file was written since it
        // was read: read it all again, keeping only the object ids ("=" ends
        // a key, so no field is kept).
        CXioDataFile scratch;
        if (scratch.addNameFilter("=", 0) == 0) {
            scratch.file() = std::move(image.file());
            // Only how the file ends counts: the reader clears endsClean
            // for a read that fails, and a file without objects (-110) may
            // still end cleanly.
            (void)readDataFile(scratch, nullptr, nullptr, buf);
            image.file() = std::move(scratch.file());
            closed = scratch.endsClean();
        }
    }
    slot.tail = closed ? Tail::kClosed : Tail::kOpen;
    return closed;
}

int CXioStore::appendCurrent(Slot& slot, CXioRecord& record, const std::string& id) {
    CXioDataFile& image = *slot.image;
    const CXioObject* added = image.currentObject();
    // As an append asks the veto for the new object only, so does the rewrite
    // that stands in for it.
    CXioVeto veto = [&record, added](CXioDataFile& im) {
        return im.currentObject() == added && record.vetoWrite(im);
    };
    if (tailClosed(slot)) return writeImage(slot, id.c_str(), true, veto);
    // The file ends inside an object or on a cut line (a truncated file):
    // appended lines would be read as part of it. Writing every object anew
    // keeps all that was read and ends each object properly.
    if (slot.read != ReadKind::kAll) {
        comMsgAppend("[%s][%d]ret=[%d]unterminated end path=[%s]", COM_AT, kRcCannotWrite,
                     image.dataPath().c_str());
        return kRcCannotWrite;
    }
    comMsgAppend("[%s][%d]unterminated end, rewritten path=[%s]", COM_AT, image.dataPath().c_str());
    return writeImage(slot, nullptr, false, veto);
}

// Writes the file after a change of the current object only: everything from
// the image when the image holds the whole file, otherwise the current object
// in place.
int CXioStore::rewriteCurrent(Slot& slot, CXioRecord& record) {
    CXioDataFile& image = *slot.image;
    CXioVeto veto = vetoOf(record);
    if (slot.read == ReadKind::kAll) return writeImage(slot, nullptr, false, veto);
    const CXioObject* current = image.currentObject();
    if (slot.read == ReadKind::kOne && current) {
        std::string id = current->id;
        return writeImage(slot, id.c_str(), false, veto);
    }
    // An image that was not read would overwrite the file with next to nothing.
    comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcCannotWrite, image.dataPath().c_str());
    return kRcCannotWrite;
}

int CXioStore::insertObject(CXioRecord& record, int id) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    Slot& slot = slots_[index];
    CXioDataFile& image = *slot.image;
    std::string text = idText(id);
    image.lastObject();
    int rc = image.addObjectNode(text.c_str());
    if (rc == 0) rc = record.setId(id);
    if (rc == 0) rc = record.prepareWrite(image);
    if (rc == 0) rc = record.writeFields(image);
    if (rc == 0) rc = appendCurrent(slot, record, text);
    audit(slot, "ins", id, rc, errno);
    return mark(rc);
}

int CXioStore::addObject(CXioRecord& record, CXioRecord* other, const char* idText) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    CXioDataFile& image = *slots_[index].image;
    int id = 0;
    std::string text;
    int rc = 0;
    if (idText) {
        text = idText;
        id = CXioDataFile::toNumber(idText);
    } else if (slots_[index].read != ReadKind::kAll) {
        // Objects behind the part that was read may hold max id + 1 already.
        comMsgAppend("[%s][%d]ret=[%d]next id of a partly read file path=[%s]", COM_AT,
                     kRcCannotWrite, image.dataPath().c_str());
        rc = kRcCannotWrite;
    } else {
        rc = nextId(image, &id);
        text = std::to_string(id);
    }
    if (rc == 0) rc = record.setId(id);
    if (rc == 0 && other) rc = other->setId(id);
    if (rc != 0) return mark(rc);
    image.lastObject();
    rc = image.addObjectNode(text.c_str());
    if (rc == 0 && !other) rc = record.prepareWrite(image);
    if (rc == 0) rc = (other ? other : &record)->writeFields(image);
    return mark(rc);
}

int CXioStore::insertNewObject(CXioRecord& record, CXioRecord* other) {
    int rc = addObject(record, other, nullptr);
    if (rc != 0) return rc;
    Slot& slot = slots_[slotOf(record)];
    std::string text = slot.image->currentObject()->id;
    rc = appendCurrent(slot, record, text);
    audit(slot, "ins", text.c_str(), rc, errno);
    return mark(rc);
}

int CXioStore::create(CXioRecord& record) {
    int rc = openOrCreate(record);
    if (rc != 0) return rc;
    return insertNewObject(record);
}

int CXioStore::createFile(CXioRecord& record) {
    int rc = mark(openWrite(record, Create::kNew, ReadKind::kNone, nullptr, nullptr));
    if (rc != 0) return rc;
    return insertObject(record, 1);
}

int CXioStore::updateObject(CXioRecord& record, int id, CXioRecord* other) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    Slot& slot = slots_[index];
    CXioDataFile& image = *slot.image;
    std::string text = idText(id);
    int rc = record.setId(id);
    if (rc == 0 && slot.read == ReadKind::kNone) {
        // Without the object as read there is no place to write it to.
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcCannotWrite, image.dataPath().c_str());
        rc = kRcCannotWrite;
    }
    if (rc == 0) {
        const CXioObject* current = image.currentObject();
        if (!current || current->id != text) {
            auto it = findObject(image, text);
            if (it != image.objects().end())
                image.setCurrent(it);
            else if (image.isEmpty())
                rc = image.addObjectNode(text.c_str());  // a new (empty) file
            else
                rc = kRcNotFound;
        }
    }
    if (rc == 0 && !other) rc = record.prepareWrite(image);
    if (rc == 0) rc = (other ? other : &record)->writeFields(image);
    if (rc == 0) rc = writeImage(slot, text.c_str(), false, vetoOf(record));
    audit(slot, "upd", id, rc, errno);
    return mark(rc);
}

int CXioStore::update(CXioRecord& record, int id) {
    int rc = openObject(record, id);
    if (rc != 0) return rc;
    return updateObject(record, id);
}

int CXioStore::saveAll(CXioRecord& record) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    Slot& slot = slots_[index];
    CXioDataFile& image = *slot.image;
    int rc = 0;
    if (slot.read != ReadKind::kAll) {
        // A full rewrite from part of the file would lose the rest.
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcCannotWrite, image.dataPath().c_str());
        rc = kRcCannotWrite;
    } else {
        rc = writeImage(slot, nullptr, false, vetoOf(record));
    }
    audit(slot, "upd", record.idValue().text(), rc, errno);
    return mark(rc);
}

int CXioStore::insertAt(CXioRecord& record, int positionId, bool before) {
    int rc = openWrite(record, Create::kMustExist, ReadKind::kAll, nullptr, nullptr);
    if (rc == kRcNotFound) {
        // A file that does not exist (or holds no object) gets its first one.
        rc = openWrite(record, Create::kIfMissing, ReadKind::kAll, nullptr, nullptr);
    }
    if (rc != 0) return mark(rc);
    Slot& slot = slots_[slotOf(record)];
    CXioDataFile& image = *slot.image;
    int id = 0;
    rc = nextId(image, &id);
    std::string text = idText(id);
    if (rc == 0) {
        auto pos =
            positionId == 0 ? image.objects().begin() : findObject(image, idText(positionId));
        if (positionId == 0 ||
            (before && pos == image.objects().begin() && pos != image.objects().end())) {
            rc = image.addObjectNode(text.c_str(), true);
        } else if (pos == image.objects().end()) {
            image.lastObject();
            rc = image.addObjectNode(text.c_str());
        } else {
            image.setCurrent(before ? std::prev(pos) : pos);
            rc = image.addObjectNode(text.c_str());
        }
    }
    if (rc == 0) rc = record.setId(id);
    if (rc == 0) rc = record.prepareWrite(image);
    if (rc == 0) rc = record.writeFields(image);
    if (rc == 0) rc = writeImage(slot, nullptr, false, vetoOf(record));
    audit(slot, "ins", id, rc, errno);
    return mark(rc);
}

int CXioStore::updateAndMove(CXioRecord& record, int id, int positionId, bool before) {
    int rc = mark(openWrite(record, Create::kMustExist, ReadKind::kAll, nullptr, nullptr));
    if (rc != 0) return rc;
    Slot& slot = slots_[slotOf(record)];
    CXioDataFile& image = *slot.image;
    CXioObjectList& list = image.objects();
    auto it = findObject(image, idText(id));
    if (it == list.end()) rc = kRcNotFound;
    if (rc == 0) {
        image.setCurrent(it);
        rc = record.setId(id);
    }
    if (rc == 0) rc = record.prepareWrite(image);
    if (rc == 0) rc = record.writeFields(image);
    if (rc == 0) {
        auto pos = findObject(image, idText(positionId));
        if (pos == list.end())
            list.splice(list.begin(), list, it);
        else if (pos != it)
            list.splice(before ? pos : std::next(pos), list, it);
        image.setCurrent(it);
        rc = writeImage(slot, nullptr, false, vetoOf(record));
    }
    audit(slot, "upd", id, rc, errno);
    return mark(rc);
}

// ---------------------------------------------------------------------------
// Id lists and text lists

int CXioStore::addIdItem(CXioRecord& record, int id, const char* afterId) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    Slot& slot = slots_[index];
    int existed = 0;
    int rc = slot.image->addIdItem(id, false, &existed, afterId);
    if (rc == 0) rc = rewriteCurrent(slot, record);
    audit(slot, "ins", id, rc, errno);
    return mark(rc);
}

int CXioStore::addNextIdItem(CXioRecord& record, const char* afterId) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    CXioDataFile& image = *slots_[index].image;
    int last = image.lastId();
    if (last >= kMaxRecordId) {
        comMsgAppend("[%s][%d]ret=[%d]lastid=[%d]path=[%s]", COM_AT, kRcIdTooLong, last,
                     image.dataPath().c_str());
        return mark(kRcIdTooLong);
    }
    int id = last + 1;
    int rc = image.setLastId(id);
    if (rc != 0) return mark(rc);
    rc = addIdItem(record, id, afterId);
    return rc != 0 ? rc : id;
}

int CXioStore::removeIdItem(CXioRecord& record, int id, bool unlink) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    Slot& slot = slots_[index];
    int rc = slot.image->removeIdItem(id, false, unlink);
    if (rc == 0) rc = rewriteCurrent(slot, record);
    audit(slot, "del", id, rc, errno);
    return mark(rc);
}

int CXioStore::addTextItem(CXioRecord& record, const char* text, bool noDupCheck) {
    int rc = openOrCreate(record);
    if (rc != 0) return rc;
    Slot& slot = slots_[slotOf(record)];
    int existed = 0;
    rc = slot.image->addTextItem(text, noDupCheck, &existed);
    if (rc == 0) rc = rewriteCurrent(slot, record);
    audit(slot, "ins", text ? text : "", rc, errno);
    return mark(rc);
}

int CXioStore::removeTextItem(CXioRecord& record, const char* text, bool byIndex) {
    int rc = openWrite(record, Create::kMustExist, ReadKind::kAll, nullptr, nullptr);
    // Nothing to remove from: done. An earlier failure of the store stays.
    if (rc == kRcNotFound) return 0;
    if (rc != 0) return mark(rc);
    Slot& slot = slots_[slotOf(record)];
    rc = slot.image->removeTextItem(text, byIndex);
    if (rc == 0) rc = rewriteCurrent(slot, record);
    audit(slot, "del", text ? text : "", rc, errno);
    return mark(rc);
}

// ---------------------------------------------------------------------------
// Sub-lists

int CXioStore::addSubListId(CXioRecord& record, const char* subList, int id, bool noDupCheck,
                            int* existed, const char* afterId) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    return mark(slots_[index].image->addSubListId(subList, id, noDupCheck, existed, afterId));
}

int CXioStore::removeIdFromSubLists(CXioRecord& record, const char* const* names, int count, int id,
                                    bool byIndex) {
    int index = slotOf(record);
    if (index < 0) return mark(index);
    if (count > 0 && !names) return mark(kRcBadArgument);
    CXioDataFile& image = *slots_[index].image;
    for (int i = 0; i < count; ++i) {
        int rc = image.removeSubListId(names[i], id, byIndex);
        if (rc != 0) return mark(rc);
    }
    return 0;
}

int CXioStore::addToSubList(CXioRecord& record, int objectId, const char* subList, int memberId,
                            const char* afterId) {
    int rc = openObject(record, objectId);
    if (rc != 0) return rc;
    rc = addSubListId(record, subList, memberId, false, nullptr, afterId);
    if (rc != 0) return rc;
    // Only the one object was read: it is rewritten in place.
    return mark(rewriteCurrent(slots_[slotOf(record)], record));
}

int CXioStore::removeFromSubLists(CXioRecord& record, int objectId, const char* const* names,
                                  int count, int memberId, bool byIndex) {
    int rc = openObject(record, objectId);
    if (rc != 0) return rc;
    Slot& slot = slots_[slotOf(record)];
    rc = removeIdFromSubLists(record, names, count, memberId, byIndex);
    if (rc == 0) rc = rewriteCurrent(slot, record);
    audit(slot, "del", memberId, rc, errno);
    return mark(rc);
}

// ---------------------------------------------------------------------------
// Members and deletion

int CXioStore::createMember(CXioRecord& list, CXioRecord& member) {
    int rc = openOrCreate(list);
    if (rc != 0) return rc;
    int id = addNextIdItem(list);
    if (id < 0) return id;
    rc = member.setId(id);
    if (rc != 0) return mark(rc);
    rc = openOrCreate(member);
    if (rc != 0) return rc;
    return insertObject(member, id);
}

int CXioStore::deleteDataFile(CXioRecord& record, int id, bool wholeDirectory) {
    int rc = record.setId(id);
    if (rc != 0) return mark(rc);
    int index = attach(record);
    if (index < 0) return mark(index);
    std::string path, rel;
    rc = dataPath(record, path, &rel);
    std::string target = path;
    if (rc == 0 && wholeDirectory) {
        // The directory of a file directly below the data directory is the
        // data directory itself: that is never removed as a whole.
        if (CXioJournal::normalRel(rel).find('/') == std::string::npos) {
            comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcBadArgument, path.c_str());
            rc = kRcBadArgument;
        } else {
            comPathDirName(path.c_str(), target, kComPathMax + 1);
        }
    }
    if (rc != 0) {
        closeFailedSlot(record, index);
        return mark(rc);
    }
    Slot& slot = slots_[index];
    CXioDataFile& image = *slot.image;
    image.setDataPath(path.c_str());
    slot.rel = rel;

    // The file is held from its backup copy to its removal: nobody changes it
    // in between, so a rollback never puts back a file another process changed.
    std::unique_ptr<ComFile> file;
    bool created = false, madeDirs = false;
    rc = holdForWrite(rel, path, Create::kMustExist, &slot.journal, &file, &created, &madeDirs);
    int err = errno;
    if (rc == 0) {
        image.file() = std::move(file);
        rc = takeJournal(slot);
        err = errno;
    } else if (rc == kRcNotFound) {
        rc = 0;  // nothing to delete or to restore
    }
    if (rc != 0) {
        audit(slot, "del", id, rc, err);
        closeFailedSlot(record, index);
        errno = err;
        return mark(rc);
    }

    if (image.file()) {
        // Removed while held; the handle keeps the file for a rollback.
        if (image.file()->RemoveName(path.c_str()) != kComOk) {
            err = errno;
            rc = kRcRemoveFailed;
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, err, path.c_str());
        } else {
            slot.changed = true;
            slot.removed = true;
            comPathDirName(path.c_str(), slot.removedFrom, kComPathMax + 1);
        }
    }
    if (rc == 0 && wholeDirectory) {
        if (comRemoveTree(target.c_str()) != 0) {
            err = errno;
            rc = kRcRemoveFailed;
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, err, target.c_str());
        } else if (slot.removed) {
            comPathDirName(target.c_str(), slot.removedFrom, kComPathMax + 1);
        }
    }
    audit(slot, "del", id, rc, rc == 0 ? 0 : err);
    return mark(rc);
}

int CXioStore::deleteMember(CXioRecord& list, CXioRecord& member, int id, bool wholeDirectory) {
    int rc = openExisting(list, 0, true);
    if (rc != 0) return rc;
    rc = removeIdItem(list, id);
    if (rc != 0) return rc;
    return deleteDataFile(member, id, wholeDirectory);
}
