// What spool writers log of the rows they wrote (a ledger), and the check of
// an installation against it after a batch drained the spool: every row
// stored exactly once, poison files quarantined whole, every period database
// sound, every status record readable, nothing left in the spool.
//
// Every row a writer stores carries a token "K<writer>x<number>" in its
// target_col, found again in TT_ACCESSLOG whatever else the value holds.
//
// A ledger file holds one line per fact, fields separated by TAB, written
// only after the spool file they describe was flushed:
//   R <token> <access_time> <login name as hex>   a row of a stored spool file
//   P <hour>/<file> <copy>                       a poison file (its rows must
//                                                never be stored) and a copy
//                                                of its bytes
//   Q <token>                                    a row of that poison file
//   F <code>                                     a flush that failed
//   M <token> <access_time> <login as hex>       a row of that flush: lost as
//                                                the writer says, or (should
//                                                its file be there all the
//                                                same) stored once
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "batfixture.h"

namespace acctest {

// Appends ledger lines to a file and syncs them.
class LedgerWriter {
  public:
    explicit LedgerWriter(const std::string& path);
    ~LedgerWriter();
    LedgerWriter(const LedgerWriter&) = delete;
    LedgerWriter& operator=(const LedgerWriter&) = delete;
    bool ok() const { return f_ != nullptr; }

    void Row(const std::string& token, const std::string& time, const std::string& login);
    void Poison(const std::string& rel, const std::string& copy);
    void PoisonRow(const std::string& token);
    void FlushFailed(int code);
    void MaybeRow(const std::string& token, const std::string& time, const std::string& login);
    // Makes the lines so far durable.
    void Sync();

  private:
    FILE* f_ = nullptr;
};

struct LedgerRow {
    std::string time;   // access_time
    std::string login;  // login_username as the writer set it (Shift_JIS)
};
struct LedgerPoison {
    std::string rel;   // "<hour>/<file>" below the spool root
    std::string copy;  // a file with its bytes
};
struct Ledger {
    std::map<std::string, LedgerRow> rows;  // by token
    std::map<std::string, LedgerRow> maybe;  // rows of failed flushes, by token
    std::vector<LedgerPoison> poison;
    std::set<std::string> poisonTokens;
    int flushFailures = 0;
    std::map<int, int> flushCodes;  // code -> count
    int duplicateTokens = 0;  // a writer's bug, not the batch's
};
// Adds the lines of a ledger file; false when it cannot be read.
bool ReadLedger(const std::string& path, Ledger* into);

// The tokens in a text ("K<digits>x<digits>").
std::vector<std::string> TokensIn(const std::string& text);

// Message lines of the status records (decoded), gathered while a batch runs:
// a quarantine is explained by a line that names the file.
void GatherStatusMessages(const Installation& inst, std::set<std::string>* lines);

// Gives the installation a log file of today in dir (the application
// setting logfname), where the batch names each file it quarantines; its
// path.
std::string SetTraceLog(const Installation& inst, const std::string& dir);
// Adds the lines of a log file.
void GatherLogLines(const std::string& path, std::set<std::string>* lines);

// The same, all the time: a thread reads every status record as soon as it
// was written (inotify), so that messages later overwritten are kept too.
class MessageWatch {
  public:
    explicit MessageWatch(const Installation& inst);
    ~MessageWatch();
    MessageWatch(const MessageWatch&) = delete;
    MessageWatch& operator=(const MessageWatch&) = delete;
    // The lines gathered so far (and those of the records as they are now).
    std::set<std::string> Lines();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

struct CheckOptions {
    // Rows of days before this one (YYYYMMDD) may have been expired: they
    // count as expired when missing, but never may be stored twice. Empty:
    // nothing expires.
    std::string cutoff;
    // Directories of this hour (YYYYMMDDhh) and later may stay in the spool
    // empty: the web programs may still write into them.
    std::string currentHour;
};

struct CheckResult {
    int64_t written = 0;    // rows in the ledgers
    int64_t stored = 0;     // of them, found in a database
    int64_t lost = 0;       // not found, and not older than the cut-off
    int64_t expired = 0;    // not found, older than the cut-off
    int64_t doubled = 0;    // found more than once
    int64_t unknown = 0;    // tokens found that no ledger has
    int64_t maybeStored = 0;  // rows of failed flushes found once all the same
    int64_t altered = 0;    // stored with another login name than written
    int64_t poisonRowsStored = 0;
    int quarantined = 0;    // files in the quarantine
    int quarantineBad = 0;  // not a poison file, or not byte-exact
    int poisonMissing = 0;  // poison files neither quarantined nor in the spool
    int unexplained = 0;    // quarantined without a message line naming it
    int databases = 0;
    int databasesBroken = 0;
    int statusRecords = 0;
    int statusBad = 0;
    int statusMovedAside = 0;      // damaged records the batch moved aside
    int journalsLeft = 0;          // SQLite journals beside the databases
    std::vector<std::string> spoolLeft;  // files (and past hour directories) in the spool
    std::vector<std::string> problems;   // the first few, spelled out

    bool ok() const;
    // "rows written N, stored N, lost N, doubled N, ..." on one line.
    std::string Figures() const;
};

// Checks the installation (the calling process's base directory is set to
// inst.base on the way) against the ledger.
CheckResult CheckInstallation(const Installation& inst, const Ledger& ledger,
                              const CheckOptions& options,
                              const std::set<std::string>& messages);

// The spool files still waiting in the hour directories ("<hour>/<file>").
std::vector<std::string> SpoolWaiting(const Installation& inst);

// today moved back by months (local date, the day clamped), as the expiry
// computes its cut-off.
std::string CutoffDate(int months);

}  // namespace acctest
