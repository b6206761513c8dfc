// What `acclog status` reports about an installation, gathered without
// changing anything, and its two forms: text for people, JSON for machines.
//
// Sources, all below the base directory set with comPathSetBase:
//   - running: the instance lock "batchk" is held (CXBatStatus::isHeld);
//   - the batch status "bat", a pending stop request "batstop" and the
//     status records of the period databases, each read with one attempt and
//     no wait; the records as a quick reader in shared mode, which is let in
//     while the batch holds a record for update;
//   - the office settings "office" (loggingdir, loggingrotate, loggingsave);
//   - each period database in loggingdir: its file size, and its rows read
//     through the process's one SQLite connection, opened for that database
//     alone, read with plain queries (no write lock, never made when
//     missing) and closed before the next; and its status record;
//   - the spool: hour directories below the spool root, their files, and
//     the files that another process holds at this moment (a quick open for
//     reading that a writer refuses); the quarantine below the spool root.
//
// Times: database texts (access_time, adddate) as stored, YYYYMMDDhhmmss
// local time; file times as local date-times of the same form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/env.h"

class CXProgress;
class CXioStore;

// A status record ("bat", or "status_<database>") as another program reads it.
struct CXStatusRecordInfo {
    // CXBatStatus::examine: 0 read, -110 no record, -114 held for writing at
    // this moment, -59 damaged (damage says how), else the code that reading
    // gave.
    int load = 0;
    // Another program holds it open for update now (the batch works on it).
    bool held = false;
    std::string status;            // as stored (a result code)
    std::vector<std::string> msg;  // the message lines, decoded (Shift_JIS)
    std::string deldate;           // period databases only
    std::string adddate;
    std::string written;  // last write of the file, "" when unknown
    std::string damage;   // what is wrong with a damaged record, in plain words
};

struct CXPeriodDbInfo {
    std::string name;
    std::string periodStart, periodEnd;  // from the name; "" when it has none
    int64_t size = -1;                   // bytes; -1 when unknown
    // 0, or what opening or reading the database gave (-110: gone meanwhile).
    int read = 0;
    std::string readError;  // SQLite's text of a failed read (Shift_JIS)
    int64_t rows = -1;      // -1 when not read
    std::string firstAccess, lastAccess;  // "" without rows
    CXStatusRecordInfo record;
};

struct CXSpoolInfo {
    int list = 0;  // 0, or kRcListSpool when the spool root could not be listed
    int64_t files = 0;
    int64_t bytes = 0;
    int64_t units = 0;
    std::string oldestUnit, newestUnit;  // "" without hour directories
    std::vector<std::string> held;       // "<unit>/<file>", sorted
    int quarantineList = 0;              // 0, or kRcListSpool
    std::vector<std::string> quarantined;  // "<unit>/<file>", sorted
    // Entries of the spool root that are no hour directories (the batch
    // leaves them where they are): "<name> (<why>)", sorted.
    std::vector<std::string> notUnits;
};

struct CXAccLogStatus {
    std::string base;  // the base directory as the system takes it
    bool running = false;
    bool stopRequested = false;
    // The owners (user ids, -1 unknown) of the stop request file and of the
    // data directory: a request that belongs to another user than the
    // installation was made by the wrong user, and its batch cannot remove it.
    int64_t stopOwner = -1;
    int64_t dataOwner = -1;
    std::string stopPath;  // the stop request's path as the system takes it
    // The batch status: "bat" as stored, unless a second batch that was
    // refused while this one runs wrote it; then the running batch's own
    // (status 0, written when it started).
    CXStatusRecordInfo bat;
    // The process number of the running batch (from its instance lock), 0
    // when none runs or it wrote none; when it started ("" unknown).
    int pid = 0;
    std::string started;
    // A second start refused while the batch runs: "bat" as that batch left
    // it (status -114, its messages, when) and its process number.
    bool refused = false;
    CXStatusRecordInfo refusedStart;
    int refusedPid = 0;
    // Newest write of "bat" (unless a refused start wrote it), of the
    // running batch's instance lock or of a status record of a period
    // database: the batch writes "bat" when it starts and ends, the lock when
    // it starts, and a database's record after each day it merged into it.
    // "" when there is none.
    std::string lastCycle;
    // Newest adddate of the period databases: the last merge that took in
    // spool files. "" when none has.
    std::string lastMerge;
    // office.reload(): 0, or its code (the defaults are then shown).
    int office = 0;
    std::string loggingDir;  // as the system takes it (see CXAccLogStatus.base)
    std::string rotation;    // loggingrotate as set ("" : no rotation)
    std::string keepMonths;  // loggingsave as set (the checked value)
    std::string keepText;    // loggingsave as written in the file
    int64_t keepRead = 0;    // the number the batch reads in it
    int keepMonthsUsed = 0;  // the retention the expiry works with; 0: off
    int dbList = 0;          // 0, or ListPeriodDbs's code
    std::vector<CXPeriodDbInfo> dbs;  // sorted by name
    CXSpoolInfo spool;
    // Status records found damaged and moved aside (CXBatStatus::listDamaged):
    // 0 or its code, and the names, sorted.
    int damagedList = 0;
    std::vector<std::string> damaged;
};

// Gathers the status of the installation whose base directory is set.
// progress (may be null) is told about the databases read. 0; -99 when the
// process already has a database connection (it is left alone: the status
// reads each database through a connection of its own). Parts that cannot
// be read are reported in their fields; they do not fail the whole.
int AccLogGatherStatus(CXAccLogStatus& out, CXProgress* progress);

// The text report (UTF-8, aligned) and the JSON object (one, UTF-8).
void AccLogWriteStatusText(const CXAccLogStatus& status, FILE* out);
void AccLogWriteStatusJson(const CXAccLogStatus& status, FILE* out);

// The hour directories directly below the spool root (its full path), as
// the batch's merge takes them (AccLogSpoolRootEntry), sorted: kComOk,
// kComPathNotFound when there is no spool root yet, or the listing's error.
// odd (may be null) := the other entries but the status directory and the
// quarantine, each "<name> (<why>)", sorted.
ComErr AccLogListSpoolUnits(const std::string& root, std::vector<std::string>& units,
                            std::vector<std::string>* odd = nullptr);

// A short English text for a result code that the reports show
// ("held by another process" for -114, ...); "error" for one it does not know.
const char* AccLogResultText(int code);
// AccLogResultText with the code: "held by another process (-114)".
std::string AccLogCodeText(int code);

// Makes store a quick reader in shared mode: one attempt, no wait; let in
// while the batch holds a file for update, it neither holds up nor waits
// for the batch and the web programs.
void AccLogQuickStore(CXioStore& store);

// A path of the system (Shift_JIS, '\' and '/' mixed) as the operator knows
// it: the base directory as given, the rest with '/' and in UTF-8.
std::string AccLogDisplayPath(const std::string& path);

// A stored (Shift_JIS) text in UTF-8 for the operator; empty when memory
// runs out.
std::string AccLogUtf8Of(const std::string& sjis);

// "2024-05-20 09:30:15" of "20240520093015" (a date alone: "2024-05-20");
// any other text as it is.
std::string AccLogShowTime(const std::string& stamp);
