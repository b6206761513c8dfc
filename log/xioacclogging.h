// Period databases of the access log: which SQLite file in the logging
// directory (office setting loggingdir) holds a given day, which files there
// are period databases, and the handle on one of them.
//
// One file per rotation period, the mode taken from the office setting
// loggingrotate (compared exactly):
//
//   "d"   the day               acclogging_20240520.db
//   "w"   Sunday to Saturday    acclogging_20240519_20240525.db
//   "m"   the month             acclogging_20240501_20240531.db
//   "2m"  Jan-Feb, Mar-Apr, ... acclogging_20240501_20240630.db
//   "3m"  the quarter           acclogging_20240401_20240630.db
//   "6m"  the half year         acclogging_20240101_20240630.db
//   "y"   the year              acclogging_20240101_20241231.db
//   else  no rotation           acclogging.db
//
// A name carries its whole period, so that the expiry can judge a file by its
// name alone, and files made under an earlier mode are still understood after
// the mode changed. The template "acclogging_base.db" may lie in the same
// directory and is never a period database.
//
// The handle (CXioAccLogging) is the database's status record in the status
// directory, "status_" followed by the database file name. Whoever works on a
// database holds its status record open for update first: the record is also
// the lock between the batch and the other programs.
#pragma once

#include <memory>
#include <string>

#include "dataobj/xstring.h"
#include "log/batstatus.h"
#include "platform/env.h"

class CXioDataFile;
class CXioOffice;
class CXioTextList;

// The single database of the mode without rotation.
inline constexpr const char kPeriodDbSingle[] = "acclogging.db";
// The template every period database is copied from (below the file
// directory: "accesslog/" kPeriodDbTemplate).
inline constexpr const char kPeriodDbTemplate[] = "acclogging_base.db";

// The spool root below the data directory. It holds the hour directories of
// spool files (named YYYYMMDDhh), the status directory ("status") and the
// quarantine (kAccLogQuarantineDir); any other entry is left alone.
inline constexpr const char kAccLogSpoolRoot[] = "accesslog/acclogging";
// Below the spool root: spool files whose content cannot be stored, kept
// whole as "<quarantine>/<hour directory>/<file>". Not a date, so never taken
// for an hour directory.
inline constexpr const char kAccLogQuarantineDir[] = "quarantine";

// Whether an entry of the spool root is an hour directory of spool files:
// a directory whose name begins with a valid date (YYYYMMDD, the hour after
// it). Null is none.
bool AccLogIsSpoolUnit(const char* name, bool isDir);

// What an entry of the spool root is to the batch, by its listing (e from
// ComEnv::ListDir or ListNames, a link never followed); tomorrow is the
// day after today (YYYYMMDD), the last day an hour directory may be of.
enum class AccLogRootEntry {
    kUnit,    // an hour directory: the batch merges its files
    kOwnDir,  // the status directory or the quarantine
    kOdd,     // anything else: left where it is, and named
};
// *why (may be null) := for kOdd why it is no hour directory, in plain
// words ("a symbolic link", "not a directory", "a name too long", "not a
// date", "a '\' in the name", "a date after tomorrow"); else null.
AccLogRootEntry AccLogSpoolRootEntry(const ComDirEntry& e, const std::string& tomorrow,
                                     const char** why);
// The day after today (YYYYMMDD) for AccLogSpoolRootEntry.
void AccLogSpoolTomorrow(std::string& out);

// out := the file name of the period database that holds the day given by the
// first 8 characters of date, under the rotation mode of office. The name is
// made from the date's numbers, so it is all digits whatever the text held.
// -99 for a null date or office, or when the first 8 characters are not a
// valid date (a line "[file][line]date[<text>]" in the message buffer); out
// is then empty.
int PeriodDbName(const char* date, std::string& out, const CXioOffice* office);

// Adds to list (no name twice) the name of every file directly in the logging
// directory of office that is a period database: "acclogging.db", or
// "acclogging_" followed by a day (22 characters) or a first and last day (31
// characters), in listing order. Only the prefix and the length are checked,
// not the digits; directories are skipped, and so is a name with a '\', which
// the file functions would take for a separator. A logging directory that
// does not exist lists nothing: 0. -4011 when the listing fails (a line
// "ret=[..]errno=[..]"); -99 for a null list or office or an empty logging
// directory; the list's code (-10) when a name cannot be added (the names
// added so far stay).
int ListPeriodDbs(CXioTextList* list, const CXioOffice* office);

// start and end := the first and last day of a name that ListPeriodDbs
// accepts: a 31-character name gives both, a 22-character name only start,
// "acclogging.db" neither. Any other name (a null one included) gives two
// empty texts.
void ParsePeriodDbName(const char* name, std::string& start, std::string& end);

// Status record and handle of one period database, named after its file:
// "accesslog/acclogging/status/status_<name>" below the data directory. Its
// record 1 holds, in this order:
//
//   status    last result code
//   pid       a process number, written as a number (0 when never set)
//   msg       the message buffer of the run that wrote it (hex-encoded)
//   deldate   YYYYMMDD, set by whoever deletes rows from the database: the
//             next merge compacts the database first and empties it
//   adddate   YYYYMMDDhhmmss, the local time of the last merge that took
//             spool files in
//
// Use: openForUpdate with a store (the file held, readers let in; -114 when
// another program holds it), fillRecord from that store (-110 for a new file
// is no error), setField, save into the same store, closeRecord.
class CXioAccLogging : public CXBatStatus {
  public:
    // name: the period database's file name (null: none yet; every store
    // operation then fails with -99).
    explicit CXioAccLogging(const char* name = nullptr);

    // Case-insensitive "deldate" (a date, "" empties it) and "adddate" (a
    // date-time); a text the value refuses gives its code and leaves the
    // value cleared. Every other key as CXBatStatus (status, pid, msg; -70).
    int setField(const char* key, const char* text) override;
    // status and pid as CXBatStatus, then deldate and adddate.
    void clearFields() override;
    // "accesslog/acclogging/status/status_<name>"; -99 when the name is
    // empty or holds a '/' or '\' (a database file name never does).
    int getPath(std::string& out) override;
    // The CXBatStatus fields, then "deldate" and "adddate" as text.
    int writeFields(CXioDataFile& image) override;
    // The CXBatStatus fields, then "deldate" and "adddate"; a value that
    // refuses the text gives its code, with a line in the message buffer.
    int readFields(CXioDataFile& image) override;

    const CXDateString& deldate() const { return deldate_; }
    const CXDateTimeString& adddate() const { return adddate_; }

  private:
    CXDateString deldate_;
    CXDateTimeString adddate_;
};

class CXioStore;

// Lets go of a period database's status record held through store (which
// holds nothing else) and destroys the handle: the record is committed, or
// put back as it was when a write into the store failed part-way (a torn
// record is never kept). Nothing when period is null. The store's result is
// not used: a failure is in the message buffer, and the file stays
// recoverable from its backup copy.
void AccLogReleasePeriod(CXioStore& store, std::unique_ptr<CXioAccLogging>& period);
