// What `acclog check` verifies in an installation, without changing it:
//
//   - every period database in loggingdir: opened read-only (never made when
//     missing), SQLite's own integrity check, and the columns of TT_ACCESSLOG
//     against the access-log columns (kAccLogColumns: each present, INTEGER
//     for the integer columns and TEXT for the others, no others);
//   - every status record in the status directory ("bat", "batchk",
//     "batstop", "status_<database>"): it reads as a record, the way a quick
//     reader reads it (a record held for writing at this moment is skipped);
//   - every spool file in the hour directories and every file in the
//     quarantine: it reads as a data file of access-log rows (the format, and
//     the integer columns hold integers). A spool file held by its writer at
//     this moment is skipped.
//
// Each problem is one line "<what>: <problem>" in UTF-8, <what> being
// "database <name>", "status record <name>", "spool <hour>/<file>" or
// "quarantined <path below the quarantine>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CXProgress;

struct CXAccLogCheck {
    int64_t databases = 0;  // checked (listed and still there)
    int64_t records = 0;
    int64_t spoolFiles = 0;
    int64_t quarantined = 0;
    int64_t skipped = 0;  // records and spool files held by another process
    std::vector<std::string> problems;
};

// Checks the installation whose base directory is set. progress (may be
// null) counts the databases. Whatever cannot be checked is a problem; the
// result is 0, or -10 when memory runs out.
int AccLogCheck(CXAccLogCheck& out, CXProgress* progress);
