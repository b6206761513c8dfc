// The batch's metrics: what its cycles did, counted since it started, and
// the file in which it shows them to a monitoring system after every cycle.
//
// The file is in the Prometheus text exposition format (HELP and TYPE lines,
// names with the prefix "acclog_"), so that a node exporter's textfile
// collector or any scraper can read it:
//
//   # HELP acclog_cycles_total Cycles run since the batch started.
//   # TYPE acclog_cycles_total counter
//   acclog_cycles_total 12
//   ...
//
// It is replaced whole: written under a temporary name in its own directory,
// synced, renamed over the old file and the directory synced, so a reader
// finds the old file or the new one, never a part. Its path is the batch's
// option --metrics FILE (or --metrics=FILE, anywhere on the command line),
// else the environment variable ACCLOG_METRICS; without either no file is
// written.
#pragma once

#include <cstdint>
#include <string>

// Counters since the batch started. The merge counts what a day's commit
// made durable (rows, files imported) and what it met on the way (held,
// quarantined and already imported files); the expiry counts the database
// files it removed and the rows whose deletion it committed.
struct CXBatCounters {
    int64_t cycles = 0;
    int64_t rowsMerged = 0;
    int64_t filesImported = 0;
    int64_t filesHeld = 0;         // skipped: held by their writer (each time)
    int64_t filesQuarantined = 0;
    int64_t filesDuplicate = 0;    // found in the record of imported files: only deleted
    int64_t databasesExpired = 0;  // period database files removed
    int64_t rowsExpired = 0;
    int64_t daysFailed = 0;        // days left in the spool by a failure of their own (each time)
    int64_t databasesFailed = 0;   // databases the expiry passed over for a failure of their own
};

// What the last cycle left, besides the counters.
struct CXBatCycleGauges {
    double durationSeconds = 0;  // merge and expiry
    int64_t spoolBacklog = -1;   // spool files left after it; -1 when the spool cannot be listed
    int result = 0;              // the cycle's result code
    int64_t failures = 0;        // days and databases it left for a failure of their own
    int64_t endTime = 0;         // when it ended, seconds since 1970 (UTC)
};

// The file's text.
std::string AccLogMetricsText(const CXBatCounters& counters, const CXBatCycleGauges& gauges);

// Spool files in the hour directories below the spool root (the quarantine
// not counted): 0 without a spool root, -1 when it cannot be listed.
int64_t AccLogSpoolBacklog();

// Replaces the file at path (the system's path) by text, whole: 0, or the
// result code of the step that failed (kRcCannotOpen, kRcWriteFailed), with
// the old file left as it was and no temporary file left behind.
int AccLogReplaceFile(const char* path, const std::string& text);

// Takes the option --metrics FILE / --metrics=FILE out of a command line
// (argv[argc] stays null), so that the positions of the other arguments are
// those without it. 0 with *path set (the last one given counts; unchanged
// when none was), or 10 when the option has no value.
int AccLogTakeMetricsOption(int& argc, char** argv, std::string* path);
