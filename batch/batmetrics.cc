/*
 * Turns the batch's counters and last-cycle gauges into Prometheus exposition text, counts the
 * files still waiting in the spool, writes a file whole through a temporary name and a rename, and
 * takes the metrics option out of a command line. AccLogMetricsText builds every metric through
 * add and addInt, and its text is what AccLogReplaceFile is given. AccLogTakeMetricsOption
 * compacts argv, so it has to run before arguments are read by position for those positions to be
 * the ones without the option.
 */
#include "batch/batmetrics.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "batch/acclogstatus.h"
#include "log/xioacclogging.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"

namespace {

constexpr char kOption[] = "--metrics";

// Appends the three lines of one metric: HELP, TYPE, then the sample, each name prefixed with
// "acclog_". For example, name "cycles_total", type "counter" and value "12" end in the line
// "acclog_cycles_total 12".
void add(std::string& out, const char* name, const char* type, const char* help,
         const char* value) {
    out += "# HELP acclog_";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE acclog_";
    out += name;
    out += ' ';
    out += type;
    out += "\nacclog_";
    out += name;
    out += ' ';
    out += value;
    out += '\n';
}

void addInt(std::string& out, const char* name, const char* type, const char* help, int64_t n) {
    // 32 bytes hold any int64_t in decimal (at most 20 characters with the sign) plus the
    // terminator; PRId64 matches the type on every platform.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, n);
    add(out, name, type, help, text);
}

}  // namespace

std::string AccLogMetricsText(const CXBatCounters& c, const CXBatCycleGauges& g) {
    std::string out;
    // Room for the whole text up front, so the appends below rarely reallocate.
    out.reserve(2048);
    addInt(out, "cycles_total", "counter", "Cycles run since the batch started.", c.cycles);
    addInt(out, "rows_merged_total", "counter",
           "Spool rows committed into the period databases.", c.rowsMerged);
    addInt(out, "files_imported_total", "counter",
           "Spool files whose rows were committed.", c.filesImported);
    addInt(out, "files_held_total", "counter",
           "Spool files skipped because their writer still held them (each time).", c.filesHeld);
    addInt(out, "files_quarantined_total", "counter",
           "Spool files moved to the quarantine because they cannot be stored.",
           c.filesQuarantined);
    addInt(out, "files_duplicate_total", "counter",
           "Spool files found already imported: deleted without storing their rows again.",
           c.filesDuplicate);
    addInt(out, "databases_expired_total", "counter",
           "Period database files removed by the expiry.", c.databasesExpired);
    addInt(out, "rows_expired_total", "counter",
           "Rows deleted by the expiry from the database that spans the cut-off.",
           c.rowsExpired);
    addInt(out, "days_failed_total", "counter",
           "Days left in the spool for the next cycle by a failure of their own, such as a "
           "damaged period database or template (each time).",
           c.daysFailed);
    addInt(out, "expiry_databases_failed_total", "counter",
           "Period databases the expiry passed over for a failure of their own (each time).",
           c.databasesFailed);
    char seconds[32];
    // Three decimals, a millisecond resolution: 1.23456 seconds is written as "1.235".
    std::snprintf(seconds, sizeof seconds, "%.3f", g.durationSeconds);
    add(out, "last_cycle_duration_seconds", "gauge",
        "Duration of the last cycle (merge and expiry).", seconds);
    addInt(out, "spool_backlog_files", "gauge",
           "Spool files left in the spool after the last cycle (-1: the spool cannot be listed).",
           g.spoolBacklog);
    addInt(out, "last_cycle_result", "gauge", "Result code of the last cycle (0: success).",
           g.result);
    addInt(out, "last_cycle_failures", "gauge",
           "Days and period databases the last cycle left as they were for a failure of their "
           "own (0: none; their status records say why).",
           g.failures);
    addInt(out, "last_cycle_end_timestamp_seconds", "gauge",
           "When the last cycle ended, in seconds since 1970.", g.endTime);
    return out;
}

// A missing spool root means nothing waits, so 0; any other listing failure gives -1, which the
// gauge reports as unknown. Otherwise only non-directory entries of each unit directory are
// counted.
int64_t AccLogSpoolBacklog() {
    std::string root;
    comPathData(kAccLogSpoolRoot, root);
    std::vector<std::string> units;
    const ComErr listed = AccLogListSpoolUnits(root, units);
    if (listed == kComPathNotFound) return 0;
    if (listed != kComOk) return -1;
    int64_t files = 0;
    std::vector<ComDirEntry> entries;
    for (const std::string& unit : units) {
        // A directory merged away meanwhile has nothing left in it.
        if (comEnv()->ListDir((root + "/" + unit).c_str(), &entries) != kComOk) continue;
        for (const ComDirEntry& e : entries)
            if (!e.is_dir) ++files;
    }
    return files;
}

int AccLogReplaceFile(const char* path, const std::string& text) {
    if (!path || !*path) return kRcBadArgument;
    ComEnv* env = comEnv();
    const std::string target = path;
    const size_t slash = target.find_last_of("/\\");
    // The directory to sync after the rename: "m.prom" gives ".", "/m.prom" gives "/",
    // "/var/m/x.prom" gives "/var/m".
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : target.substr(0, slash);
    // One writer per process at a time; a name left by a writer that died is
    // taken over and cut.
    const std::string temp = target + ".tmp" + std::to_string(env->ProcessId());
    int rc = 0;
    {
        std::unique_ptr<ComFile> file;
        // The open does not fail on a temporary file left behind, so the truncation after it is
        // what drops the leftover content.
        if (env->Open(temp.c_str(), kComExclusive, kComOpenAlways, &file) != kComOk) {
            return kRcCannotOpen;
        }
        // Counts and times only, no user data: readable by the monitoring
        // system's own user, whatever the batch's umask.
        if (file->SetMode(0644) != kComOk || file->TruncateHere() != kComOk ||
            file->Write(text.data(), text.size()) != kComOk || file->Sync() != kComOk)
            rc = kRcWriteFailed;
    }  // closed: a held file cannot be renamed
    // The rename over the old name is the single step at which a reader switches from the old file
    // to the new one.
    if (rc == 0 && env->Rename(temp.c_str(), path) != kComOk) rc = kRcWriteFailed;
    if (rc != 0) {
        // errno is kept across the cleanup, so a caller still sees the cause of the step that
        // failed.
        const int err = errno;
        (void)env->RemoveFile(temp.c_str());  // what stays is taken over next time
        errno = err;
        return rc;
    }
    // The new name on the disk; should this fail, a power cut may only bring
    // back the previous file.
    (void)env->SyncDir(dir.c_str());
    return 0;
}

// Copies each argument that is not the option down to index out, so the others close up in order.
// {"prog", "/base", "--metrics", "/m.prom", "x"} becomes {"prog", "/base", "x"} with argc 3. A
// missing or empty value sets 10, but the scan goes on and the option is still removed;
// "--metricsX" does not match and stays.
int AccLogTakeMetricsOption(int& argc, char** argv, std::string* path) {
    const size_t len = std::strlen(kOption);
    int out = 1;
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a && std::strcmp(a, kOption) == 0) {
            if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
                rc = kRcBadArguments;
                continue;
            }
            *path = argv[++i];
            continue;
        }
        if (a && std::strncmp(a, kOption, len) == 0 && a[len] == '=') {
            if (!a[len + 1])
                rc = kRcBadArguments;
            else
                *path = a + len + 1;
            continue;
        }
        argv[out++] = argv[i];
    }
    // The freed slots are nulled, so argv[argc] stays null as the command-line convention
    // requires.
    for (int i = out; i < argc; ++i) argv[i] = nullptr;
    argc = out;
    return rc;
}
