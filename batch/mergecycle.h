// One merge cycle of the access-log batch (CXBatAccLogging::DoWork): the hour
// directories of the spool root, date group by date group, into the period
// databases.
//
// Hour directories are the directories of the spool root whose name begins
// with a valid date no later than tomorrow, at most 126 bytes long. Every
// other entry (but the status directory and the quarantine) stays where it
// is and is named in one message line a cycle ("left in the spool root, not
// hour directories: [name] (why), ..."), which also goes to the log file;
// the same line still waiting in the message buffer from an earlier cycle
// is dropped first, so an idle batch does not pile them up. An hour
// directory that is a symbolic link is such an entry: never followed, never
// removed, left to the operator.
//
// For every day (a run of hour directories YYYYMMDDhh with the same date,
// in name order) the cycle holds the period database's status record, opens
// the database (a copy of the template when it is missing, never over an
// existing file), reads every spool file of the day under lock and inserts
// its rows in one transaction; then it commits, deletes the files it
// imported, removes the hour directories of past hours that this left empty,
// compacts the database when rows were deleted from it since its last
// compaction, and records status 0 in the status record.
//
// Exactly once: each imported file is recorded in the same transaction as its
// rows (batch/spoolledger.h); a file found recorded is not imported again but
// deleted. After a change of the rotation, the files of the hours before it
// are also looked for in the databases of the earlier rotations that cover
// their day (batch/rotationledger.h). Files are deleted only after the commit has made the rows durable,
// and a file that cannot be deleted is merely taken again and deleted later;
// so they go without a backup copy, with one sync per hour directory (their
// removal reaches the disk before a later merge drops their records).
//
// A spool file whose own content cannot be stored (a value the statement
// builder refuses as too long; bytes that hold no object at all) is moved,
// whole and under its own name, to "<spool root>/quarantine/<hour
// directory>/<file>" (a name there is never replaced: a taken one gets ".1",
// ".2", ... added), with a line in the message buffer that names it and why;
// its rows inserted so far are undone (a savepoint per file) and the day goes
// on. A spool file that is a symbolic link (to a file, a directory or
// nothing) is never opened: the link itself is moved there the same way,
// why=[a symbolic link], and what it points to is never read, moved or
// removed (writing opens refuse links, so a file that became one after the
// listing is caught too). A fifo, a socket or a device is never opened
// either (an open may wait for a writer, or act on the device): the entry
// itself is moved the same way, why=[not a regular file]; one that
// replaced a file after the listing is moved once its open failed. A
// quarantine directory that is a link or no
// directory is never written through: the file then stays in the spool
// (kLeft) with a line "stays in the spool ... refused=[...]", as it does
// when the move fails for any other reason, and the day goes on. A period
// database that is a link is not opened (S3LiteOpen refuses it).
//
// Any other failure rolls the day back and records the error, with the
// message buffer, in its status record; no spool file of that day is
// deleted. A failure of the day's own (a damaged or empty database, a table
// lacking columns, a bad or missing template, a statement or a commit
// refused by that database, a busy database, a spool file or hour directory
// that cannot be read) then leaves the day in the spool with lines that name
// the file and say why, and the cycle goes on with the next day; the next
// cycle tries the day again. Only a failure of the whole ends the cycle with
// its code, and with it the batch: out of memory, a full disk (SQLite's
// code of the failure says so), a logging directory that is missing, cannot
// be written or lies on a full disk (a probe file tells), the spool root
// that cannot be listed.
//
// A new database is a copy of the template, made under a name of its own
// beside the database (kAccLogTemplateCopySuffix), checked (SQLite's quick
// check, the table's columns against the shipped definition) and given the
// database's name only then, never over a file that exists: a bad or missing
// template leaves no database behind.
//
// A spool file still held by its writer after the store's attempts (-114) is
// skipped and stays, with its directory, for a later cycle; so are the days
// whose status record another program holds.
//
// A stop signal (comStopSignalled) is looked for between spool files and
// between days: the day in hand is finished (committed, its imported files
// deleted) and the cycle returns 0 at once, leaving the rest for the next run.
// A stop that cuts short the wait for another program's lock on a period
// database ends the cycle with 0 too: the day in hand is rolled back, its
// files stay in the spool and its status record is left as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/rotationledger.h"
#include "batch/spoolledger.h"
#include "log/xioacclogging.h"

class ComDir;
class ComFile;
struct ComDirEntry;
struct CXBatCounters;
class CXioLoggingSpool;
class CXioOffice;
class CXioStore;

// Whether the logging directory dir is there and takes a synced write (a
// probe file, removed again): false, with a line in the message buffer, when
// it is missing, cannot be written or lies on a full disk.
bool AccLogLoggingDirUsable(const char* dir);

class CXAccLogMerge {
  public:
    // The batch's office settings (reloaded by the caller), its period store
    // and its current period handle, which the cycle uses and leaves null,
    // and its counters, which the cycle adds to.
    CXAccLogMerge(CXioOffice& office, CXioStore& periodStore,
                  std::unique_ptr<CXioAccLogging>& period, CXBatCounters& counters);
    CXAccLogMerge(const CXAccLogMerge&) = delete;
    CXAccLogMerge& operator=(const CXAccLogMerge&) = delete;

    // The cycle: 0 when every day was merged, skipped, left for a stop or
    // failed for a reason of its own (counted in the counters' daysFailed);
    // else the error of the whole that ended it (the day it happened in is
    // rolled back).
    int run();

    // What became of a spool file of the day.
    enum class FileState {
        kPending,      // not taken yet
        kImported,     // its rows are in the transaction
        kRecorded,     // imported by an earlier cycle: only to be deleted
        kGone,         // vanished, or empty: nothing to store, deleted with the day
        kHeld,         // held by its writer: stays for a later cycle
        kQuarantined,  // moved to the quarantine
        kLeft,         // to be quarantined, but that was refused: stays where it is
    };

  private:
    struct SpoolFile {
        std::string name;
        FileState state = FileState::kPending;
        bool link = false;  // a symbolic link: never opened, moved as a link
        bool other = false;  // a fifo, a socket, a device: never opened, moved as it is
    };
    // Why a link is quarantined.
    static constexpr char kLinkReason[] = "a symbolic link";
    // Why a fifo, a socket or a device is quarantined.
    static constexpr char kOtherReason[] = "not a regular file";
    struct Unit {
        std::string name;
        std::vector<SpoolFile> files;
        // The hour directory, opened without following a link before it was
        // listed: a file read or moved must lie in it. Null when it could
        // not be opened (dirWhy says why).
        std::unique_ptr<ComDir> dir;
        const char* dirWhy = nullptr;
    };
    // Why a file of unit is not where the hour directory's handle is.
    const char* awayWhy(const Unit& unit) const;
    // The hour directory's name no longer reaches the directory listed (a
    // link put in its place): what a path finds there is not the unit's.
    bool dirMoved(const Unit& unit) const;

    // run without the catch of bad_alloc.
    int runCycle();
    int listUnits(std::vector<std::string>& units);
    // listUnits' sorting of the root's entries into hour directories (units)
    // and the others, each as "[name] (why)" (odd). Throws bad_alloc.
    void takeUnits(const std::vector<ComDirEntry>& entries, const std::string& tomorrow,
                   std::vector<std::string>& units, std::vector<std::string>& odd);
    // The cycle's one line about the entries of the spool root that are no
    // hour directories (each "[name] (why)").
    void reportOddNames(std::vector<std::string>& odd);
    int openPeriod(const std::string& unit);
    int importUnit(const std::string& unit);
    int importFile(Unit& unit, SpoolFile& file);
    int finishGroup();
    // Copies the template into the missing database db_ of the logging
    // directory dir.
    int copyTemplate(const std::string& dir);
    // Ends the day in hand after the failure r: rolled back, the error and
    // the message buffer into its status record. True when the failure is
    // the whole batch's (wholeFailure); else the day's lines say why it
    // failed and that it waits for the next cycle.
    bool failGroup(int r);
    // Out of memory, a full disk (dbError: SQLite's code of the failure), or
    // a logging directory that is missing or cannot be written; the line
    // saying so is in the message buffer.
    bool wholeFailure(int r, int dbError);
    // The lines of a day that failed: what is wrong with its database, if a
    // check finds it, and that the day waits.
    void explainDay(int r);
    int deleteImported();
    void savePeriod();
    // Finishes the day in hand for a stop: 0, or the error of finishing.
    int stopNow();

    // importFile's parts (mergefile.cc). Moves the file to the quarantine
    // (held: the file as the caller holds it, or null; a link is moved as a
    // link); why and reason go into the message line. 0 also when the move
    // was refused and the file stays (kLeft); -114 held, -110 gone, -10.
    int quarantine(const Unit& unit, SpoolFile& file, ComFile* held, int why,
                   const char* reason);
    // The reader's rows and the file's ledger entry, under a savepoint: 0
    // with *contentRc = 0 when stored, or with the refusal that the file's
    // own content caused (its rows undone); another failure as it is.
    int storeRows(CXioLoggingSpool& reader, const std::string& spoolPath, const CXSpoolLedger::Entry& entry,
                  int* contentRc);

    CXioOffice& office_;
    CXioStore& periodStore_;
    std::unique_ptr<CXioAccLogging>& period_;
    CXBatCounters& counters_;
    CXRotationLedger rotation_;  // files imported under an earlier rotation
    int64_t dayRows_ = 0;       // rows of the day in hand, stored under released savepoints
    std::string root_;          // the spool root, full path
    std::string db_;            // the database file of the day in hand
    bool templateFailed_ = false;  // the day failed because of the template
    bool committed_ = false;       // the day in hand is committed
    std::vector<Unit> group_;   // the units of the day in hand
    bool stopped_ = false;      // a stop signal ended the day early
    bool stoppedWaiting_ = false;  // a stop signal ended a lock wait: the day rolled back
};
