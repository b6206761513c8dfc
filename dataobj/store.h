// The data-file store: one transaction over one or more data files.
//
// A store is made as a local object, performs one logical change and commits
// or rolls back when it is destroyed. Each file is opened under an operating
// system lock that stays until the record is closed or the store goes:
//
//   opening                   access       shared with others
//   for writing               read+write   nothing
//   for writing, shared mode  read+write   read (readers in shared mode)
//   for reading               read         read
//   for reading, shared mode  read         read+write
//
// A refused open is tried again up to the retry count with the retry interval
// (seconds) between attempts, then fails with -114; each exhausted open leaves
// a lock report in the level-1 log. Retry count 1 and interval 0 make a quick
// probe.
//
// Before the first byte of a file is written (or the file removed), the store
// takes its backup copy: the rollback journal of the file (journal.h), synced
// before the file is touched, which holds the file as it was when the lock was
// taken (or the mark that the file is new). A file that is only read, or held
// and closed, gets none. When an operation fails after the store already
// holds a file, the store is marked failed; a failed store puts, when it is
// closed, every file it changed back from its journal (through the handle
// that still holds it, so nobody sees the damaged file meanwhile), and removes
// again the files it created. Files it only read or held are left alone:
// others may change them once the lock goes. A store that was not marked
// syncs every file it changed and then drops their journals (commit).
//
// Should the process die in the middle, the next opener of a file (for
// writing or for reading) finds the journal that nobody holds and puts the
// file back first, so that every file is found exactly as before or exactly
// as after the store's change. A journal whose writer still lives is left
// alone: the file counts as held by another process (retried, -114), except
// for a reader in shared mode, which reads the file as it stands while a
// writer in shared mode holds it, as the sharing of shared mode lets it.
//
// Result codes: -10 out of memory, -11 a missing directory cannot be made,
// -12 rollback cannot put the backup copy back (the journal is then kept,
// named in the message buffer, for the next opener to apply), -50 the file to
// be created exists, -54 the image does not hold what is to be written (also:
// a new id asked of an image that holds only part of the file), -55 the record's slot is out
// of range or empty, -73 the record already has a file open in this store,
// -101 the file cannot be opened or created, -102 the backup copy (journal)
// cannot be made, -104 a file changed cannot be synced at commit (its journal
// stays), -108 a file cannot be removed, -110 the file or the object
// does not exist, -114 the file is held by another process after all
// attempts, -121 the record is not attached to this store. The reader's and
// writer's codes (dataformat.h) and the record's own codes pass through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/dataformat.h"
#include "dataobj/journal.h"
#include "dataobj/record.h"
#include "platform/result.h"

class CXioStore {
  public:
    static constexpr int kDefaultRetryCount = 10;
    static constexpr int kDefaultRetryInterval = 1;

    CXioStore();
    CXioStore(const CXioStore&) = delete;
    CXioStore& operator=(const CXioStore&) = delete;

    // Virtual operations, in this order.

    // Closes every file: rolls back when the store was marked failed.
    virtual ~CXioStore();
    // Opens the record's file for reading and reads all its objects; 0
    // without opening anything when the record's skipLoad is true.
    virtual int loadAll(CXioRecord& record);
    // Opens the record's file for writing (created when missing), adds a new
    // object (max id + 1) before or behind object positionId (at the end when
    // that is missing, at the head when positionId is 0), writes the record's
    // fields into it and rewrites the file.
    virtual int insertAt(CXioRecord& record, int positionId, bool before);
    // Opens the record's existing file for writing, writes the record's fields
    // into object id, moves that object before or behind object positionId
    // (to the head when that is missing) and rewrites the file.
    virtual int updateAndMove(CXioRecord& record, int id, int positionId, bool before);

    // ----- Opening -----
    // For writing, created with its directories when missing; reads all
    // objects (an empty or object-less file is no error).
    int openOrCreate(CXioRecord& record);
    // Sets the record's id; the file must exist (-110); for writing; reads
    // only object id (-110 when it is missing).
    int openObject(CXioRecord& record, int id);
    // The file must exist (-110); for writing; with read, reads all objects,
    // and object requiredId (0: none) must be among them (-110).
    int openExisting(CXioRecord& record, int requiredId, bool read);
    // Sets the record's id; prepareRead on the empty image; for reading;
    // reads only object id.
    int loadObject(CXioRecord& record, int id);
    // Closes the record's file without rollback (commit for this file) and
    // detaches the record.
    int closeRecord(CXioRecord& record);
    // Commits what was written to the record's file so far (synced, backup
    // copy dropped) and keeps the file held: a later change takes a new
    // backup copy, and a rollback goes back to this point. What a record
    // must have on disk before the next step relies on it goes this way.
    // -121 when the record has no file here; the store's failure when it is
    // marked failed (nothing is committed); -104 when the file cannot be
    // synced: the store is then marked failed, and the file is let go with
    // its backup copy for the next opener to put back.
    int commitRecord(CXioRecord& record);

    // ----- Reading into records -----
    // clearFields, loadObject, fillRecord.
    int load(CXioRecord& record, int id);
    // clearFields, loadAll, fillRecord.
    int loadAllAndFill(CXioRecord& record);
    // Sets the id of other (or of record) to the current object's id and,
    // when its read-fields flag is set, calls its readFields on the image of
    // record's file. With other, an image without current object is -110.
    int fillRecord(CXioRecord& record, CXioRecord* other = nullptr);

    // ----- Writing objects -----
    // Adds object id behind the last object, sets the record's id,
    // prepareWrite, writeFields, and appends the object to the file.
    int insertObject(CXioRecord& record, int id);
    // In the image only: adds an object (id idText, or max id + 1) behind the
    // last one and writes into it the fields of other (which gets the same
    // id), or of record after its prepareWrite. Max id + 1 needs an image of
    // the whole file (-54 otherwise: the rest may hold that id).
    int addObject(CXioRecord& record, CXioRecord* other, const char* idText);
    // addObject with the next id, then appends the object to the file.
    int insertNewObject(CXioRecord& record, CXioRecord* other = nullptr);
    // openOrCreate, insertNewObject.
    int create(CXioRecord& record);
    // Creates the file (-50 when it exists), opens it for writing and
    // inserts the record as object 1.
    int createFile(CXioRecord& record);
    // Writes the fields of other, or of record after its prepareWrite, into
    // object id of the image and rewrites that object in place: only the file
    // from that object on is written.
    int updateObject(CXioRecord& record, int id, CXioRecord* other = nullptr);
    // openObject, updateObject.
    int update(CXioRecord& record, int id);
    // Rewrites the whole file from the image; the record's vetoWrite decides
    // per object. The image must hold the whole file (-54).
    int saveAll(CXioRecord& record);

    // ----- Id lists and text lists of the current object -----
    // Each rewrites the file: the whole file when the image holds it, else
    // the current object in place. afterId: behind that entry (null: at the
    // end).
    int addIdItem(CXioRecord& record, int id, const char* afterId = nullptr);
    // New id = "_lastid" + 1, stored in "_lastid", then addIdItem; returns
    // the new id, or a negative code.
    int addNextIdItem(CXioRecord& record, const char* afterId = nullptr);
    // Marks id deleted in the id list (or unlinks it).
    int removeIdItem(CXioRecord& record, int id, bool unlink = false);
    // openOrCreate; adds the text to the id list.
    int addTextItem(CXioRecord& record, const char* text, bool noDupCheck = false);
    // openExisting with read (a missing file is no error); removes the text
    // (byIndex: the entry at position atoi(text)).
    int removeTextItem(CXioRecord& record, const char* text, bool byIndex = false);

    // ----- Sub-lists of the current object -----
    // Image only.
    int addSubListId(CXioRecord& record, const char* subList, int id, bool noDupCheck = false,
                     int* existed = nullptr, const char* afterId = nullptr);
    int removeIdFromSubLists(CXioRecord& record, const char* const* names, int count, int id,
                             bool byIndex = false);
    // openObject(objectId), then the image change, then object objectId is
    // rewritten in place.
    int addToSubList(CXioRecord& record, int objectId, const char* subList, int memberId,
                     const char* afterId = nullptr);
    int removeFromSubLists(CXioRecord& record, int objectId, const char* const* names, int count,
                           int memberId, bool byIndex = false);

    // ----- Members and deletion -----
    // openOrCreate(list), addNextIdItem(list); the member gets the new id;
    // openOrCreate(member); insertObject(member, new id).
    int createMember(CXioRecord& list, CXioRecord& member);
    // Sets the id; holds the data file (as for writing: -114 when another
    // process holds it after all attempts), takes its backup copy and removes
    // it (with wholeDirectory also the directory holding it, with everything
    // in it). A missing file is no error. The backup copy restores the file on
    // rollback; a removal that removed nothing is never rolled back.
    int deleteDataFile(CXioRecord& record, int id, bool wholeDirectory = false);
    // openExisting(list, read), removeIdItem(list, id), deleteDataFile(member).
    int deleteMember(CXioRecord& list, CXioRecord& member, int id, bool wholeDirectory = false);

    // ----- Transaction -----
    void clearFailure() { failure_ = 0; }
    void markFailed() { failure_ = kRcFailed; }
    int failure() const { return failure_; }
    // What the destructor does, with its result: closes every file, rolling
    // back when the store was marked failed; the first failure of a commit or
    // rollback (-12, -104, -108), else 0. The store is empty and unmarked
    // afterwards.
    int closeAll();

    // ----- Settings -----
    int retryCount() const { return retryCount_; }
    void setRetryCount(int n) { retryCount_ = n; }
    int retryInterval() const { return retryInterval_; }
    void setRetryInterval(int seconds) { retryInterval_ = seconds; }
    bool sharedMode() const { return sharedMode_; }
    void setSharedMode(bool on) { sharedMode_ = on; }
    int token() const { return token_; }

    // The image of the record's open file, or null when the record has none
    // in this store.
    CXioDataFile* imageOf(const CXioRecord& record);

  private:
    enum class ReadKind { kNone, kOne, kAll };
    enum class Tail { kUnknown, kClosed, kOpen };
    struct Slot {
        std::unique_ptr<CXioDataFile> image;
        std::string rel;  // the record's relative path
        CXioJournal journal;
        bool audited = false;
        bool created = false;  // the file did not exist before this store opened it
        bool changed = false;  // this store wrote to the file or removed it
        bool madeDirs = false;  // directories were made for the new file
        bool removed = false;  // this store removed the file (its handle still holds it)
        std::string removedFrom;  // the directory whose entry the removal changed
        ReadKind read = ReadKind::kNone;
        Tail tail = Tail::kUnknown;
    };

    enum class Create { kIfMissing, kMustExist, kNew };

    int attach(CXioRecord& record);
    int slotOf(const CXioRecord& record) const;
    void closeFailedSlot(CXioRecord& record, int index);
    void dropEmptyTail();
    int mark(int rc);
    char* buffer();
    int dataPath(CXioRecord& record, std::string& path, std::string* rel = nullptr);
    int openWrite(CXioRecord& record, Create create, ReadKind read, const char* onlyId,
                  const char* requiredId);
    // Takes the data file for writing (for a delete too), applying a journal
    // left by a writer that died; *created when this call made the file.
    // A file it makes gets its journal at once (in journal), so that no
    // moment exists in which the new file stands without one.
    int holdForWrite(const std::string& rel, const std::string& path, Create create,
                     CXioJournal* journal, std::unique_ptr<ComFile>* out, bool* created,
                     bool* madeDirs);
    int createHeld(const std::string& path, std::unique_ptr<ComFile>* out, bool* madeDirs);
    // The file counts as held while another process's change of it is in
    // progress: false once the attempts are spent, else after the pause.
    bool waitForChange(int* rounds, const std::string& path);
    // A file found missing whose change by another process ended meanwhile
    // (it, or a journal of it, is there now): true to look again.
    bool lookAgain(const std::string& rel, const std::string& path, int* rounds);
    int openRead(CXioRecord& record, const char* onlyId);
    // readDataFile with the store's buffer (-10 without one); notes a file
    // with bytes but no object, and a failed read, in the message buffer.
    int readImage(CXioDataFile& image, const char* onlyId, const char* requiredId);
    // The journal of the slot's file, taken before its first change.
    int takeJournal(Slot& slot);
    int closeSlot(int index, bool rollback);
    int commitSlot(Slot& slot);
    int rollbackSlot(Slot& slot);
    int writeImage(Slot& slot, const char* id, bool append, const CXioVeto& veto);
    int appendCurrent(Slot& slot, CXioRecord& record, const std::string& id);
    int rewriteCurrent(Slot& slot, CXioRecord& record);
    bool tailClosed(Slot& slot);
    int nextId(const CXioDataFile& image, int* id);
    void audit(const Slot& slot, const char* op, const char* target, int rc, int err);
    void audit(const Slot& slot, const char* op, int target, int rc, int err);

    std::unique_ptr<char[]> buffer_;
    std::vector<Slot> slots_;
    int failure_ = 0;
    int token_;
    int retryCount_ = kDefaultRetryCount;
    int retryInterval_ = kDefaultRetryInterval;
    bool sharedMode_ = false;
};
