// The access-log batch: the interval application whose job is the merge of
// the spool into the period databases (DoWork, merge.cc) followed by the
// expiry of old databases and rows (AfterWork, expiry.cc).
//
//   acclog-batch [--metrics FILE] <base directory> [interval in minutes]
//   acclog-batch --help | --version
//
// Start-up (Init): the frame's checks and environment, then the instance lock
// "batchk" (held until the object goes, so one batch runs per base
// directory), the batch status "bat" with status 0, the interval, and the
// removal of a stop request left from before. Every cycle looks for a new
// stop request "batstop" first. At the end Report writes the final result
// into "bat"; results 10 and 11 (command-line errors) have no data directory
// and write nothing.
//
// Interval (IntervalFromArgs): minutes, 10 when not given. The integer at the
// start of the text counts; only when it is 0 does a fraction count: "5" is
// 300 seconds, "0.5" 30, "1.5" 60, "-1" -60 (no sleeping), "0" or a text
// without a number 600.
//
// Stop signals (SIGTERM, SIGINT, taken by the program's main): the merge
// finishes or rolls back the date group in hand, the expiry of that cycle is
// skipped, the sleep ends, and the batch records status 0 and ends with 0.
// The merge asks comStopSignalled() between files and groups, the expiry
// between databases and between the steps of a row deletion, and a wait for
// another program's lock on a period database ends at a stop (the work of
// that database is rolled back). SIGHUP starts the next cycle at once;
// SIGPIPE is ignored.
//
// Result codes: the frame's (batch/batchapp.h); -114 another batch holds the
// instance lock; the store's codes when the stop request cannot be removed;
// the merge's and the expiry's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "batch/batchapp.h"
#include "batch/batmetrics.h"
#include "cxiocom/office.h"
#include "dataobj/store.h"
#include "log/xioacclogging.h"

class CXBatAccLogging : public CXBatchIntervalApp {
  public:
    // Interval when none is given.
    static constexpr int kDefaultIntervalSeconds = 600;

    CXBatAccLogging();
    ~CXBatAccLogging() override;

    // Virtual operations overridden here, in slot order.

    // The interval application's Init, then the instance lock, Report(0), the
    // interval, the removal of the stop request (a failure is logged and
    // returned).
    int Init(int argc, char** argv) override;
    // The interval application's Exit, then the last line on standard error
    // (when the echo is on): why the batch ended.
    void Exit(int result) override;
    // Writes "bat" (status := result, msg := the message buffer, which is
    // then emptied; failures ignored) unless result is 10 or 11, then the
    // base Report.
    void Report(int result) override;
    // The instance lock record "batchk".
    CXBatStatus* NewStatus() override;
    void DeleteStatus(CXBatStatus* status) override;
    // The expiry pass after a merge that gave 0 (expiry.cc).
    int AfterWork(int result) override;
    // The merge cycle (merge.cc).
    int DoWork() override;
    // True when a stop request "batstop" with object 1 exists.
    bool IsStopRequested() override;
    // The interval Init computed.
    int IntervalSeconds() override;

    // The interval in seconds of a command line (see the top of this file).
    static int IntervalFromArgs(int argc, const char* const* argv);

    // Warnings about an interval that the rule above reads otherwise than
    // it looks (a text that is not wholly a number, one below a second, a
    // fraction above a minute) and about arguments after it, which are
    // ignored: one line each, "acclog-batch: ...: using <interval>\n"; ""
    // when there is nothing to say.
    static std::string IntervalWarnings(int argc, const char* const* argv);

    // Takes the metrics option out of the command line before Run reads it
    // (batch/batmetrics.h); envPath (ACCLOG_METRICS, may be null) counts when
    // the option is not given. An option without a value makes Init end
    // with 10.
    void TakeMetricsOption(int& argc, char** argv, const char* envPath);

    // The program's reading of its command line before Run: the metrics
    // option as above, then --help (-h) and --version, printed on out, and
    // the interval's warnings on err. "--" ends the options; an argument
    // that starts with '-' and a digit or '.' is a number (the interval).
    // Any other argument that starts with '-' is an unknown option: the
    // reason and the usage go to err, and Init ends with 10. -1 when Run is
    // to follow, else the exit status (0 after the help or the version).
    int TakeOptions(int& argc, char** argv, const char* envPath, FILE* out, FILE* err);
    // The usage lines, and the whole text of --help.
    static std::string UsageText();
    static std::string HelpText();
    const std::string& metricsPath() const { return metricsPath_; }

    // What the expiry does with a listed period database (expiry.cc), for the
    // cut-off date cut (YYYYMMDD): a database whose whole period ends before
    // it goes as a file; the one that spans it and the single database lose
    // their old rows; the others stay.
    enum class ExpiryAction { kKeep, kDeleteFile, kDeleteRows };
    static ExpiryAction ExpiryActionOf(const char* name, const std::string& cut);
    // The retention of the office settings in months, with the cut-off date
    // and the last day whose rows go (YYYYMMDD); 0 (cut and last empty) when
    // the expiry is off: loggingsave empty, 0, negative or beyond the
    // calendar.
    static int ExpiryCutoff(const CXioOffice& office, std::string& cut, std::string& last);

    // One expiry pass now, outside the loop, as an operator's tool runs it on
    // an installation whose base directory is set and where no batch runs:
    // takes the instance lock (-114 while a batch holds it), reads the office
    // settings, runs the pass of AfterWork(0), lets the lock go and releases
    // the application context. 0 or the first code; counters() tells what it
    // removed, messages the diagnostic lines of the pass (hex, as the
    // message buffer keeps them: comMsgDecode); *batchRuns (may be null)
    // whether the lock was refused because a batch holds it.
    int ExpireNow(std::string& messages, bool* batchRuns = nullptr);

    // Appends line to the message buffer unless the buffer holds it already:
    // a fault that lasts (a setting) is told once, not once more per cycle
    // while the batch has nothing to write the buffer into.
    static void ReportOnce(const char* line);

    const CXBatCounters& counters() const { return counters_; }
    const CXBatCycleGauges& lastCycle() const { return lastCycle_; }

    // A database the expiry passed over in this run: its name, the code its
    // record holds, and why in plain words (empty when not known).
    struct PassedOver {
        std::string name;
        int code = 0;
        std::string why;
    };
    const std::vector<PassedOver>& passedOver() const { return passedOver_; }

  protected:
    // The expiry pass of AfterWork, without the cycle's end.
    int ExpiryPass(int result);
    // The expiry's two deletions (expiry.cc). ExpireDbFile removes the
    // period database file name from the logging directory while holding its
    // status record, and records the result there (status, msg): 0 (also
    // when the file was gone already), -114 when the file or its record is
    // held by another program, -4015 when the removal failed otherwise; why
    // (plain words) is left in expireFileWhy_.
    // ExpireRows deletes the rows of database name up to the end of the day
    // last (YYYYMMDD) and compacts it when rows went or its record carries
    // the compaction mark: 0 (also when the record is held by another
    // program or the file is gone: skipped), or the store's, connection's or
    // statement's code.
    int ExpireDbFile(const char* name);
    // The lines and the count of a database the pass leaves for the failure
    // r of its own; why (may be null) says it in plain words.
    void ExpiryPassOver(const char* name, int r, const char* why = nullptr);
    int ExpireRows(const char* name, const char* last);

  public:
    // Removes what SQLite keeps beside the database file path (its journal,
    // "-wal" and "-shm"), which a database made again under that name would
    // otherwise take for its own: a journal left by a killed writer would be
    // played into it. For a database file that is gone, while its status
    // record is held. A removal that fails adds a diagnostic line.
    static void RemoveDbLeftovers(const std::string& path);

  protected:
    // Holds "batchk" open for the whole run.
    CXioStore lockStore_;
    int intervalSeconds_ = 0;

    // Counted by the merge and the expiry; written after every cycle into
    // the metrics file when there is one.
    CXBatCounters counters_;
    CXBatCycleGauges lastCycle_;
    uint32_t cycleStartTick_ = 0;
    int64_t failuresBefore_ = 0;  // days and databases failed before the cycle
    std::string metricsPath_;
    bool optionsBad_ = false;  // a bad metrics option or an unknown one: Init ends with 10

    // Worked with by the merge and the expiry. The office settings are read
    // again at the start of every merge, so a change takes effect at the next
    // cycle.
    CXioOffice office_;
    // The office's logging directory as the expiry pass in hand resolved it.
    std::string logDir_;
    // Holds the status record of the period database being worked on.
    CXioStore periodStore_;
    // The status record of the period database being worked on; null while
    // none is.
    std::unique_ptr<CXioAccLogging> period_;
    // Why the last failed ExpireDbFile failed.
    std::string expireFileWhy_;
    std::vector<PassedOver> passedOver_;
};
