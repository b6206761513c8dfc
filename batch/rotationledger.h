// Spool files imported under an earlier rotation of the period databases.
//
// The record of imported files (batch/spoolledger.h) lives in the period
// database that took the rows. When the office setting loggingrotate changes
// between a commit and the deletion of the files it imported (a batch killed
// in between, a deletion refused), the same day now maps to another database,
// whose record does not know those files: they would be stored twice. So the
// batch keeps, in the control record "batrot" of the status directory, the
// rotation it last merged with and every earlier rotation still to be asked:
//
//   object 1
//   rotate=<mode of the last merge: d, w, m, 2m, 3m, 6m, y, or "" (one database)>
//   old=<mode>@<YYYYMMDDhh>;<mode>@<YYYYMMDDhh>;...
//   end
//
// Each old entry names a mode and the hour in which the batch first saw the
// change away from it. Only files of hour directories up to that hour can
// have been imported under that mode (the writer names a directory by the
// hour it writes in, before any import), so only those are looked for in the
// old databases, and the entry goes once the spool holds no hour directory up
// to its hour. A record that cannot be written leaves the old one, which
// shows the same change again at the next cycle (with a later hour: a
// wider look, never a narrower one).
//
// The old databases are only read, through the process's connection before
// the day's own database is opened (so a journal left by a killed writer is
// rolled back as any open does), and only those that exist.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "batch/spoolledger.h"

class CXioOffice;

class CXRotationLedger {
  public:
    // Reads "batrot", notes a change of the office's rotation (writing the
    // record), and drops the old rotations that no hour directory of units
    // (the spool's, sorted) can need any more. 0, or -10 out of memory; a
    // record that cannot be read or written is only a line in the message
    // buffer (the change is seen again next time).
    int begin(const CXioOffice& office, const std::vector<std::string>& units);
    // Loads the imported-file entries that the old rotations' databases keep
    // for the hour directories of the day (the date of unit, 8 digits) up to
    // each rotation's hour; currentDb, the day's own database, is not read.
    // Runs while no database is open. 0; -10; or the connection's code of a
    // database that exists but cannot be read (the day must wait then).
    int loadDay(const std::string& unit, const std::string& currentDb);
    // Whether the day's loaded entries hold this file (name and content).
    bool imported(const CXSpoolLedger::Entry& entry) const;
    // The old rotations still asked, as the record keeps them ("" none).
    std::string oldText() const;

    // The mode as the database names understand it: one of d, w, m, 2m, 3m,
    // 6m, y; anything else is "" (the single database).
    static std::string modeOf(const char* text);

  private:
    struct Old {
        std::string mode;
        std::string hour;  // YYYYMMDDhh: directories up to it
    };
    int readFromDb(const std::string& name, const std::string& unit, const std::string& hour);

    std::vector<Old> old_;
    std::string dir_;  // the logging directory
    std::set<std::tuple<std::string, std::string, int64_t, uint64_t>> day_;
};
