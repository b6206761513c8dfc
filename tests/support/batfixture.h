// A base directory laid out for the batch, and the batch's control records as
// the programs around it see them.
#pragma once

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
