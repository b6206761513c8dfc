// A base directory laid out for the batch, and the batch's control records as
// the programs around it see them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sysfixture.h"

namespace acctest {

// The files a base directory needs before a batch starts on it: a non-empty
// "qzweb.exe" stand-in and the data directory. No "app" or "office": the
// batch runs with the defaults.
void LayOutBatchBase(const std::string& dir);

// The usage texts the batch prints for results 10 and 11.
inline constexpr char kUsageArgumentText[] = "A starting argument is inaccurate.\n";
inline constexpr char kUsageBaseDirText[] = "A basic directory path is inaccurate.\n";

// Base directories below dir that the batch refuses, each with a data
// directory: one without "qzweb.exe", one with an empty one.
struct RefusedBatchBases {
    std::string noExe;
    std::string emptyExe;
};
RefusedBatchBases LayOutRefusedBatchBases(const std::string& dir);

// Whether any "bat" record exists anywhere below dir.
bool AnyBatBelow(const std::string& dir);

// Whether a batch holds the instance lock of the current base directory.
bool BatchLockHeld();

// The batch status "bat" read as another program reads it.
struct BatRecord {
    int load = 0;  // load(1): 0, or -110 when there is none
    std::string status;
    std::vector<std::string> msg;  // decoded
};
BatRecord ReadBat();

// Writes a stop request (object 1 of "batstop") through the library.
void WriteStopRequest();

// A whole installation as the operator's tools meet it, below a directory:
// the base of LayOutBatchBase, the office settings "office" with loggingdir
// <base>/file/accesslog (where the template lies too), loggingrotate and
// loggingsave, and the template database built by AccLogMakeTemplate.
struct Installation {
    std::string base;
    std::string logDir;     // loggingdir
    std::string statusDir;  // data/accesslog/acclogging/status
    std::string spoolRoot;  // data/accesslog/acclogging
};
Installation LayOutInstallation(const std::string& dir, const char* rotate = "m",
                                const char* keep = "24");
// Writes the office settings of the installation again with another rotation.
void SetRotation(const Installation& inst, const char* rotate, const char* keep = "999");

// A row of TT_ACCESSLOG or of a spool file as a test writes it (UTF-8 in a
// database, Shift_JIS in a spool file, as the system keeps them).
struct AccRow {
    std::string time;  // access_time
    std::string user;  // login_username
    std::string outline;
};
// A period database in the logging directory: a copy of the template with
// the rows inserted by plain SQL.
void MakePeriodDb(const Installation& inst, const std::string& name,
                  const std::vector<AccRow>& rows);
// A row by column name; values of digits go into integer columns as numbers.
using AccColumns = std::map<std::string, std::string>;
// MakePeriodDb with rows of any columns.
void MakePeriodDbColumns(const Installation& inst, const std::string& name,
                         const std::vector<AccColumns>& rows);
// A record file in the status directory holding object 1 with the lines.
void WriteStatusFile(const Installation& inst, const std::string& name,
                     const std::vector<std::string>& lines);
// A spool file in an hour directory: one object per row.
void WriteSpoolFile(const Installation& inst, const std::string& unit, const std::string& file,
                    const std::vector<AccRow>& rows);
// The value of the msg field of a status record holding the lines, as its
// data file keeps it (hex; the line feed after each line continued by a TAB).
std::string EncodeMsg(const std::vector<std::string>& lines);

// A BaseDirTest whose base directory is laid out for the batch.
class BatchBaseTest : public BaseDirTest {
  protected:
    void SetUp() override;
    const std::string& base() const { return tmp_.path(); }
    std::string statusPath(const std::string& name) const {
        return tmp_.sub("data/accesslog/acclogging/status/" + name);
    }
};

}  // namespace acctest
