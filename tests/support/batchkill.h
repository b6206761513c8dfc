// The real acclog-batch killed with SIGKILL at moments chosen at random, for
// the crash test and the soak run. Besides plain random delays a kill can be
// aimed at a kind of moment, seen through inotify as it happens: a period
// database's transaction (its rollback journal appears), the instant after a
// commit (the journal goes) and before the spool files are deleted, the
// deletion of spool files, and the expiry (a database file deleted, or the
// journal of a database whose old rows are deleted). A random delay of
// microseconds to milliseconds follows the sign, so the kill falls anywhere
// inside that step.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "batfixture.h"

namespace acctest {

enum KillAim {
    kAimAnyTime,
    kAimInTransaction,
    kAimAfterCommit,
    kAimInSpoolDeletion,
    kAimInExpiry,
    kAimCount
};
const char* KillAimName(int aim);

struct KillStats {
    int kills = 0;
    int aimed[kAimCount] = {};  // kills aimed at each kind of moment
    int hit[kAimCount] = {};    // of them, killed after the sign was seen
    std::map<int, int> exits;   // batches that ended by themselves: status -> count
    std::vector<std::string> exitMessages;  // "bat" messages of those ends (the first few)
    // "kills N (any time a/b, transaction a/b, ...)": b aimed, a hit.
    std::string Text() const;
};

class BatchKiller {
  public:
    // expiryDbs: names of databases whose old rows the expiry deletes (their
    // journals are signs of the expiry, not of the merge).
    BatchKiller(const Installation& inst, uint32_t seed,
                std::set<std::string> expiryDbs = {});

    // The interval argument of the batches started (default "-1": cycles
    // without a pause).
    void setInterval(const std::string& minutes) { interval_ = minutes; }
    // Waits of the kills aimed at any time: up to one of these (chosen at
    // random), in milliseconds (default 5, 50, 400, 3000).
    void setAnyTimeMaxMs(std::vector<int> ms) { anyTimeMaxMs_ = std::move(ms); }

    // Starts acclog-batch <base> <interval>, waits for a
    // moment chosen at random, kills it, and waits for its end. A batch that
    // ends by itself before is recorded in stats->exits (with its "bat"
    // messages) and not counted as a kill. Returns whether it was killed.
    // aim: the kind of moment, or -1 for one chosen at random. A sign is
    // waited for 2 seconds at most, one of the expiry 10 seconds (it comes
    // only after a whole merge); then the kill comes all the same.
    bool KillOnce(KillStats* stats, int aim = -1);

  private:
    Installation inst_;
    std::mt19937 rng_;
    std::set<std::string> expiryDbs_;
    std::string interval_ = "-1";
    std::vector<int> anyTimeMaxMs_ = {5, 50, 400, 3000};
};

// Runs the batch until the spool holds no file, then asks it to stop (a stop
// request) and waits for its end. The stop request is seen at the top of the
// next cycle, so the cycle in hand (the expiry after the last merge
// included) runs to its end. Should that cycle bring a spool file back (its
// deletion cut short by a kill, put back by the clean-up of temporary
// files), the whole is done again.
struct DrainResult {
    bool drained = false;     // the spool emptied within the time
    bool endedEarly = false;  // the batch ended by itself before
    int status = -1;          // exit status as the shell sees it; -1: no exit
    std::vector<std::string> batMsg;  // "bat" messages after the end
};
DrainResult DrainAndStop(const Installation& inst, int timeout_ms);

// Kills the batch that a BatchKiller or DrainAndStop is running at this
// moment, if any; safe in a signal handler (for a harness that is stopped).
void KillRunningBatch();

}  // namespace acctest
