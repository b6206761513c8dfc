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
        return -73;
    try {
        Slot slot;
        slot.image = std::make_unique<CXioDataFile>();
        slots_.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]", COM_AT, -10);
        return -10;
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
    if (index < 0 || record.storeToken() != token_) return -121;
    if (index >= static_cast<int>(slots_.size()) || !slots_[index].image) return -55;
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
    if (slot.created && slot.image) {
        // A file this store made a moment ago and never wrote is not left
        // behind; one that holds bytes is somebody else's by now.
        slot.image->file().reset();
        const char* path = slot.image->dataPath().c_str();
        int saved = errno;
        if (comFileStatSize(path) == 0) {
            comEnv()->RemoveFile(path);  // a leftover empty file harms nobody
        }
        errno = saved;
    }
    // Nothing was written: close without rollback, the backup copy goes.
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

int CXioStore::dataPath(CXioRecord& record, std::string& path) {
    std::string rel;
    int rc = record.getPath(rel);
    if (rc != 0) return rc;
    if (rel.empty() || pathEscapes(rel)) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, -99, rel.c_str());
        return -99;
    }
    comPathData(rel.c_str(), path);
    return 0;
}

// ---------------------------------------------------------------------------
// Opening

int CXioStore::openWrite(CXioRecord& record, Create create, ReadKind read, const char* onlyId,
                         const char* requiredId) {
    int index = attach(record);
    if (index < 0) return index;
    std::string path;
    int rc = dataPath(record, path);
    if (rc != 0) {
        closeFailedSlot(record, index);
        return rc;
    }
    CXioDataFile& image = *slots_[index].image;
    image.setDataPath(path.c_str());
    const char* auditOp = create == Create::kMustExist ? "upd" : "ins";

    bool existed = comFileExists(path.c_str()) != 0;
    if (create == Create::kMustExist && !existed) {
        closeFailedSlot(record, index);
        return -110;
    }
    if (create == Create::kNew) {
        rc = comFileCreateNew(path.c_str());
        if (rc != 0 && errno == ENOENT) {
            if (comMakeMissingParentDirs(path.c_str()) != 0) {
                comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, -11, errno,
                             path.c_str());
                closeFailedSlot(record, index);
                return -11;
            }
            rc = comFileCreateNew(path.c_str());
        }
        if (rc != 0) {
            rc = errno == EEXIST ? -50 : -101;
            if (rc == -101)
                comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, errno,
                             path.c_str());
            closeFailedSlot(record, index);
            return rc;
        }
        existed = false;
    }

    std::string backup;
    comTempName(backup, path.c_str());
    std::unique_ptr<ComFile> file =
        comOpenLockBackup(path.c_str(), backup.c_str(), retryCount_, retryInterval_, sharedMode_,
                          kComAccessReadWrite);
    if (!file) {
        int err = errno;
        rc = (err == EACCES || err == EAGAIN) ? -114 : -101;
        if (rc == -101) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, err, path.c_str());
            // The opener may have made the file before the backup copy failed.
            slots_[index].created = !existed;
        }
        audit(slots_[index], auditOp, record.idValue().text(), rc, err);
        closeFailedSlot(record, index);
        errno = err;
        return rc;
    }
    image.file() = std::move(file);
    image.setBackupPath(backup.c_str());
    slots_[index].created = !existed;

    if (read != ReadKind::kNone) {
        rc = readImage(image, onlyId, requiredId);
        // A new, empty or object-less file is an empty image for a file that
        // may be created.
        if (rc == -110 && create != Create::kMustExist && !onlyId && !requiredId) rc = 0;
        if (rc != 0) {
            closeFailedSlot(record, index);
            return rc;
        }
    }
    // A new file is read as a whole: it is empty.
    slots_[index].read = create == Create::kNew ? ReadKind::kAll : read;
    return 0;
}

int CXioStore::readImage(CXioDataFile& image, const char* onlyId, const char* requiredId) {
    char* buf = buffer();
    int rc = buf ? readDataFile(image, onlyId, requiredId, buf) : -10;
    if (rc == -110) {
        // Without an id asked for, the file holds no object. One that holds
        // bytes is damaged (or not a data file): worth a line, unlike an
        // empty one.
        if (!onlyId && !requiredId && image.readSize() > 0)
            comMsgAppend("[%s][%d]ret=[%d]size=[%lld]no object path=[%s]", COM_AT, -110,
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
    std::string path;
    int rc = dataPath(record, path);
    if (rc == 0 && onlyId) rc = record.prepareRead(*slots_[index].image);
    if (rc != 0) {
        closeFailedSlot(record, index);
        return rc;
    }
    CXioDataFile& image = *slots_[index].image;
    image.setDataPath(path.c_str());
    std::unique_ptr<ComFile> file =
        comOpenRead(path.c_str(), retryCount_, retryInterval_, sharedMode_);
    if (!file) {
        int err = errno;
        rc = err == ENOENT ? -110 : (err == EACCES || err == EAGAIN) ? -114 : -101;
        if (rc == -101)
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

// ---------------------------------------------------------------------------
// Closing and rollback

int CXioStore::closeSlot(int index, bool rollback) {
    Slot& slot = slots_[index];
    if (!slot.image) return 0;
    CXioDataFile& image = *slot.image;
    int rc = 0;
    bool keepBackup = false;
    // Only a file this store changed (or made) is put back: a file it merely
    // held may have been changed by others since the lock goes.
    if (rollback && failure_ != 0 && !image.backupPath().empty() &&
        (slot.changed || slot.created)) {
        rc = restore(slot);
        int err = errno;
        // Keep the only good copy when it could not be put back.
        keepBackup = rc == -12;
        audit(slot, "rollback", "", rc, err);
        errno = err;
    }
    image.file().reset();
    if (!image.backupPath().empty() && !keepBackup) {
        int saved = errno;
        comEnv()->RemoveFile(image.backupPath().c_str());  // a leftover copy is cleaned by age
        errno = saved;
    }
    slot = Slot{};
    return rc;
}

// Writes the backup copy over the file through the handle that still holds
// it, so that nobody sees the file between the failed change and its repair.
int CXioStore::restoreInPlace(Slot& slot) {
    CXioDataFile& image = *slot.image;
    ComFile* file = image.file().get();
    char* buf = buffer();
    if (!file || !buf) return -12;
    std::unique_ptr<ComFile> backup;
    if (comEnv()->Open(image.backupPath().c_str(), kComRead, kComOpenExisting, &backup) != kComOk)
        return -12;
    if (file->Seek(0, SEEK_SET) != 0) return -12;
    for (;;) {
        int64_t got = backup->Read(buf, kXioBufferSize);
        if (got < 0) return -12;
        if (got == 0) break;
        if (file->Write(buf, static_cast<size_t>(got)) != kComOk) return -12;
    }
    return file->TruncateHere() == kComOk ? 0 : -12;
}

int CXioStore::restore(Slot& slot) {
    CXioDataFile& image = *slot.image;
    const char* data = image.dataPath().c_str();
    const char* backup = image.backupPath().c_str();
    ComStat st;
    ComErr err = comEnv()->Stat(backup, &st);
    bool gone = err == kComFileNotFound || err == kComPathNotFound;
    if (slot.created && (gone || (err == kComOk && st.size == 0))) {
        // The file was new: it goes again.
        image.file().reset();
        if (comEnv()->RemoveFile(data) != kComOk && errno != ENOENT) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, -108, errno, data);
            return -108;
        }
        return 0;
    }
    if (err == kComOk) {
        if (restoreInPlace(slot) == 0) return 0;
        // Another way in: copy the backup over the file once it is let go.
        image.file().reset();
        if (comFileCopyMkdir(backup, data, false) == 0) return 0;
    }
    // The backup copy stays: it is the only good copy of the file.
    comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]backup=[%s]", COM_AT, -12, errno, data,
                 backup);
    return -12;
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
        if (other) return mark(-110);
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
        comMsgAppend("[%s][%d]ret=[%d]maxid=[%d]path=[%s]", COM_AT, -63, image.maxId(),
                     image.dataPath().c_str());
        return -63;
    }
    *id = image.maxId() < 0 ? 1 : image.maxId() + 1;
    return 0;
}

int CXioStore::writeImage(Slot& slot, const char* id, bool append, const CXioVeto& veto) {
    char* buf = buffer();
    if (!buf) return -10;
    // From the first byte written the file may differ from its backup copy.
    slot.changed = true;
    // A full rewrite walks the cursor off the end; the caller's object stays
    // current for the next change.
    CXioDataFile& image = *slot.image;
    auto current = image.currentIterator();
    int rc = writeBack(image, id, append, veto, buf);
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
        comMsgAppend("[%s][%d]ret=[%d]unterminated end path=[%s]", COM_AT, -54,
                     image.dataPath().c_str());
        return -54;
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
    comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, -54, image.dataPath().c_str());
    return -54;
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
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, -54, image.dataPath().c_str());
        rc = -54;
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
                rc = -110;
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
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, -54, image.dataPath().c_str());
        rc = -54;
    } else {
        rc = writeImage(slot, nullptr, false, vetoOf(record));
    }
    audit(slot, "upd", record.idValue().text(), rc, errno);
    return mark(rc);
}

int CXioStore::insertAt(CXioRecord& record, int positionId, bool before) {
    int rc = openWrite(record, Create::kMustExist, ReadKind::kAll, nullptr, nullptr);
    if (rc == -110) {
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
    if (it == list.end()) rc = -110;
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
        comMsgAppend("[%s][%d]ret=[%d]lastid=[%d]path=[%s]", COM_AT, -63, last,
                     image.dataPath().c_str());
        return mark(-63);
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
    if (rc == -110) return 0;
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
    if (count > 0 && !names) return mark(-99);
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
    std::string path;
    rc = dataPath(record, path);
    std::string target = path;
    if (rc == 0 && wholeDirectory) {
        // The directory of a file directly below the data directory is the
        // data directory itself: that is never removed as a whole.
        std::string rel;
        record.getPath(rel);  // succeeded just above
        if (rel.find_first_of("/\\") == std::string::npos) {
            comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, -99, path.c_str());
            rc = -99;
        } else {
            comPathDirName(path.c_str(), target, kComPathMax + 1);
        }
    }
    if (rc != 0) {
        closeFailedSlot(record, index);
        return mark(rc);
    }
    CXioDataFile& image = *slots_[index].image;
    image.setDataPath(path.c_str());

    // The backup copy: it restores the file on rollback.
    std::string backup;
    comTempName(backup, path.c_str());
    int attempt = 0;
    int err = 0;
    bool madeDirs = false;
    for (;;) {
        if (comFileCopy(path.c_str(), backup.c_str(), false)) {
            image.setBackupPath(backup.c_str());
            break;
        }
        err = errno;
        if (err == ENOENT) {
            // Only a missing data file means nothing to keep; a temporary
            // directory that is missing (or is no directory) must be made
            // first, once: a removal without its backup could not be undone.
            if (!comFileExists(path.c_str())) break;
            if (madeDirs || comMakeMissingParentDirs(backup.c_str()) != 0) {
                err = madeDirs ? ENOENT : errno;
                rc = kRcNoDir;
                break;
            }
            madeDirs = true;
            continue;
        }
        if (err == EACCES) {
            if (++attempt >= retryCount_) {
                rc = -114;
                break;
            }
            comEnv()->SleepSeconds(retryInterval_);  // a stop signal only shortens the wait
            continue;
        }
        rc = -102;
        break;
    }
    if (rc != 0) {
        if (rc != -114)
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, err, path.c_str());
        audit(slots_[index], "del", id, rc, err);
        closeFailedSlot(record, index);
        errno = err;
        return mark(rc);
    }

    Slot& slot = slots_[index];
    slot.changed = true;
    if (comRemoveTree(target.c_str()) != 0) {
        err = errno;
        rc = -108;
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, err, target.c_str());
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
