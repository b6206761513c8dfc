// Control records of the batch: small record files in the status directory
// "accesslog/acclogging/status" below the data directory, through which the
// batch and the programs around it talk.
//
//   "bat"       the batch status: what the batch is doing or how it ended
//               (status 0 while it runs, then its final result), with the
//               run's message buffer in msg; written by the batch only.
//   "batchk"    the instance lock: held open for update by the running
//               batch, which writes its process number into it once it holds
//               it (status 0); isHeld tells other programs that a batch runs,
//               runningPid which process it is.
//   "batstop"   the stop request, made by another program: only the presence
//               of object 1 counts.
//   "status_" + database file name
//               the status record of a period database (CXioAccLogging
//               derives from CXBatStatus and adds its own fields).
//
// Each file holds record 1 as a text data file:
//
//   object 1
//   status=<last result code>
//   pid=<process number of the batch that holds "batchk"; 0 in the other
//        records>
//   msg=<message buffer, every byte as two hex digits, lines by CR LF>
//   end
//
// Quick reads (load, isHeld) make one attempt and never wait, so the batch
// never blocks on a record that someone else is writing. A record held for
// update is opened in shared mode: quick readers in shared mode may read it,
// nobody may change it.
//
// A damaged record (bytes that hold no object, no object 1, an object 1 cut
// short, or a field whose value does not parse) is never worked on: the
// program that opens it for update moves it aside whole, under the lock, to
// "damaged/<name>.<YYYYMMDDhhmmss>" below the status directory (".1", ".2",
// ... added when that is taken), names it in the message buffer and the log
// file (old path, new path, why), and goes on with a fresh record. A hot
// journal of the file is applied by the store before the file is judged: a
// change whose writer died is put back, not taken for damage. A record that
// another process holds is not touched (-114, as for any held record). The
// content of "batchk" never counts: it is a lock, and only its holder
// matters. "batstop" counts as a stop request when it holds object 1, cut
// short or not, whatever its fields say; without object 1 it is none, stays
// until the next start of the batch removes it, and "acclog stop" moves it
// aside before it writes its own request.
//
// The class sits with the access-log store rather than with the batch: the
// period database handle (CXioAccLogging) is a status record of the same
// directory and derives from it, and the batch uses both.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "dataobj/record.h"
#include "dataobj/xstring.h"

class CXioDataFile;
class CXioStore;

class CXBatStatus : public CXioRecord {
  public:
    // Relative path of the status directory below the data directory.
    static constexpr const char* kStatusDir = "accesslog/acclogging/status";
    static constexpr const char* kBatName = "bat";       // batch status
    static constexpr const char* kCheckName = "batchk";  // instance lock
    static constexpr const char* kStopName = "batstop";  // stop request
    // Below the status directory: damaged records moved aside.
    static constexpr const char* kDamagedDir = "damaged";

    // name: the file name inside the status directory (null: none yet).
    explicit CXBatStatus(const char* name = nullptr);

    // ----- Virtual operations of CXioRecord overridden here -----

    // Case-insensitive "status", "pid" and "msg" set that member (the integer
    // members refuse a non-integer with its code and keep their value); any
    // other key is -70.
    int setField(const char* key, const char* text) override;
    // Object id through a store that makes one attempt and does not wait:
    // -110 when the file or the object is missing, -114 when another process
    // holds the file for writing. Only 0 means read. An attachment of this
    // record to a store that holds its file stays as it was.
    int load(int id) override;
    // False: changes of control records are not reported to an access-log
    // writer.
    bool isAudited() override;
    // Clears status and pid; msg and name keep their values.
    void clearFields() override;
    // "accesslog/acclogging/status/<name>"; -99 when the name is empty.
    int getPath(std::string& out) override;
    // "status" as text, "pid" as a number (0 when empty), "msg" as text, in
    // this order.
    int writeFields(CXioDataFile& image) override;
    // "status" (an integer), "msg", "pid" (an integer). A value that refuses
    // the text gives its code, with a line in the message buffer.
    int readFields(CXioDataFile& image) override;

    // ----- Added virtual operations -----

    // Opens the record's file for update in the store (shared mode is set on
    // the store): the existing file, or a new empty one with its directories.
    // The file stays open, readers let in, until the record is closed or the
    // store goes. -114 when another process holds it after the store's
    // attempts. A damaged file is moved aside (see above) and a new empty one
    // opened in its place; when the move fails, its code (the file is left
    // where it is). On success the image's current object is object 1 when
    // the file has one, and the record's fields hold what fillRecord reads.
    virtual int openForUpdate(CXioStore& store);
    // Writes the record as object 1 into the file that store holds for it.
    virtual int save(CXioStore& store);
    // True exactly when another holder has the file open for writing at this
    // moment (one attempt, no wait). The file is only read, never created or
    // changed; a missing or empty file is not held.
    virtual bool isHeld();

    // What the record file holds, read through store (which the caller set
    // up: a quick reader, say) and let go again; nothing is changed. 0: a
    // sound record, its object 1 read into this record; -110: no file, or an
    // empty one (a record never written); -59: damaged, why := what is wrong
    // in plain words; -114 and the store's other codes as they come. The
    // content of "batchk" never counts (0 or -110).
    int examine(CXioStore& store, std::string& why);

    // ----- Members -----
    const CXIntString& status() const { return status_; }
    const CXIntString& pid() const { return pid_; }
    const CXString& msg() const { return msg_; }
    const char* name() const { return name_.text(); }
    int setName(const char* name) { return name_.set(name); }

    // ----- Operations of the batch on its control records -----

    // Writes the batch status "bat": status := result, msg := the message
    // buffer, through a fresh store with the default attempts; then empties
    // the message buffer so that the next record starts a fresh text. Never
    // fails the caller: a record that cannot be written keeps its previous
    // content. Before the base directory is set nothing is written.
    static void writeBatchStatus(int result);
    // Writes this process's number (and status 0) into the instance lock
    // "batchk" that store holds for lock, and commits it while keeping the
    // file held. 0 or the store's code.
    static int writeLockOwner(CXBatStatus& lock, CXioStore& store);
    // The process number the batch that holds "batchk" wrote into it: one
    // attempt in shared mode, no wait. 0 when it cannot be read or holds
    // none (a batch of an older version, or none).
    static int runningPid();
    // Whether another handle holds the control record name for writing at
    // this moment: one open for reading, which a writer refuses (a refused
    // access is no holder). No wait.
    static bool heldByWriter(const char* name);
    // Whether a stop request exists: load(1) of "batstop" gives 0. An empty
    // request, one without object 1, one that cannot be read, or one held
    // for writing at this moment is none.
    static bool stopRequested();
    // Removes the stop request through a fresh store (a missing one is no
    // error): 0, or the store's code.
    static int removeStopRequest();
    // Removes the stale status records of period databases: entries of the
    // status directory whose name begins with "status_acclogging", whose
    // database (the name without "status_", below loggingDir) does not exist
    // (the test must fail because there is no such file: any other failure
    // keeps the entry), and that were last accessed 3 or more days ago
    // (local dates; an unknown access time keeps the entry). A directory
    // entry goes with everything in it. The walk stops at the first entry
    // that cannot be removed; the status directory goes too when nothing is
    // left in it. "bat", "batchk" and "batstop" are never touched.
    // 0; -1 at the first failed removal; -99 for a null or empty loggingDir
    // (nothing is removed: without the directory no database can be looked
    // for). Callers ignore the result.
    static int cleanStale(const char* loggingDir);
    // The names of the records moved aside (the entries of the directory of
    // damaged records), sorted: 0, also when there is no such directory;
    // -4014 when it cannot be listed.
    static int listDamaged(std::vector<std::string>& names);

  protected:
    struct FieldRef {
        const char* key;
        CXString* value;
    };
    // Reads each key of the current object into its value, in this order (a
    // missing key leaves its value as it was); the first value that refuses
    // its text gives its code, with a line in the message buffer, and its
    // key is kept for the report of a damaged record. An image without a
    // current object (a record file made but never written) gives -110
    // without a line: that is a new record, not a fault.
    int readValues(CXioDataFile& image, std::initializer_list<FieldRef> fields);

  private:
    // Whether the image, read whole, holds a damaged record; why := what is
    // wrong. Makes object 1 current and reads it into this record.
    bool isDamaged(CXioDataFile& image, std::string& why);
    // Moves the damaged file that store holds for this record aside and lets
    // it go: 0, or the code of what failed (the file then stays).
    int moveAside(CXioStore& store, const std::string& why);
    // openForUpdate without the judgement of the content.
    int openHeld(CXioStore& store);

    const char* refusedKey_ = nullptr;  // the key readValues found refused last
    CXIntString status_;
    CXIntString pid_;
    CXString msg_;
    CXString name_;
};
