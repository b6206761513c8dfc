/*
 * Parses the acclog command line and hands it to one of five commands (status, stop, query,
 * expire, check), each a Runner in a static table that also holds its help text and its options.
 * AccLogCommand first parses the global options (--base, --help, --version) up to the command name
 * and answers help and version itself. runCommand then parses the command's own options after the
 * name, sets the base directory through setBase and calls the runner. Each runner gets a Context
 * with the streams and the chosen command; its fail and usage write "acclog[ <command>]: ..."
 * lines to the error stream. Runners that print a report end through finished, which turns an
 * output that was not written into a failure, and stop and expire run refuseForeignUser before
 * they write into the installation.
 */
#include "batch/acclogcmd.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "batch/acclogcheck.h"
#include "batch/acclogexpire.h"
#include "batch/acclogquery.h"
#include "batch/acclogstatus.h"
#include "batch/batchapp.h"
#include "batch/cmdline.h"
#include "batch/progress.h"
#include "dataobj/store.h"
#include "log/batstatus.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// The program name: the prefix of every error line, and the name in usage hints and in the version
// text.
constexpr char kProgram[] = "acclog";

// Taken before the command and again after it; runCommand prefers the value given after the
// command.
const CXCmdOption kBaseOption = {"base", 'b', "DIR",
                                 "the groupware's base directory (else $ACCLOG_BASE)"};
const CXCmdOption kHelpOption = {"help", 'h', nullptr, "this help"};
const CXCmdOption kVersionOption = {"version", 0, nullptr, "the program's version"};

// Declared ahead because Runner takes a Context while Context points at a Command.
struct Context;
using Runner = int (*)(Context&, const CXCmdLine&);

// One entry of the command table; commandHelp prints only the summary for an entry whose run is
// null.
struct Command {
    const char* name;
    const char* synopsis;  // after "acclog "
    const char* summary;   // one line for the command list
    const char* text;      // what it does, for its help
    // runCommand and commandHelp both append kBaseOption and kHelpOption to these, so the two
    // always agree on what a command accepts.
    std::vector<CXCmdOption> options;  // besides --base and --help
    Runner run;
};

// The state of one invocation, shared by all runners; command stays null until the command name is
// known, so earlier messages carry only "acclog".
struct Context {
    explicit Context(const CXAccLogIo& streams) : io(streams) {}
    // A reference: the CXAccLogIo given to AccLogCommand must outlive this Context.
    const CXAccLogIo& io;
    const Command* command = nullptr;
    std::string base;  // as the operator gave it, asterisks made blanks

    // One line on the error stream: "acclog[ <command>]: <text>".
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // For example "acclog stop: " once a command is chosen, "acclog: " before.
        std::fprintf(io.err, "%s%s%s: ", kProgram, command ? " " : "",
                     command ? command->name : "");
        va_list args;
        va_start(args, format);
        std::vfprintf(io.err, format, args);
        va_end(args);
        std::fputc('\n', io.err);
        // Flushed at once, so the line is out even when the error stream is buffered.
        std::fflush(io.err);
    }
    // For example usage("unexpected argument 'x'") under check prints "acclog check: unexpected
    // argument 'x' (try 'acclog check --help')" and gives the bad-command-line status.
    int usage(const std::string& what) {
        fail("%s (try '%s%s%s --help')", what.c_str(), kProgram, command ? " " : "",
             command ? command->name : "");
        return kAcclogExitUsage;
    }
};

// Declared ahead because the table below names the runners before their definitions.
int runStatus(Context& c, const CXCmdLine& cl);
int runStop(Context& c, const CXCmdLine& cl);
int runCheck(Context& c, const CXCmdLine& cl);
int runQuery(Context& c, const CXCmdLine& cl);
int runExpire(Context& c, const CXCmdLine& cl);

// A function-local static: built on first use, so it does not depend on the order in which other
// files' statics are set up. Its order is the order of the command list in mainHelp.
const std::vector<Command>& commands() {
    static const std::vector<Command> kCommands = {
        {"status", "status [--json]",
         "whether the batch runs, its last status, the databases, the spool",
         "Shows whether a batch runs on the installation (it holds the instance lock),\n"
         "the batch status record with its messages, the time of the last cycle (the\n"
         "newest write of a status record) and of the last merge, the office settings\n"
         "of the access log, every period database (size, rows, first and last access\n"
         "time, status record), the spool (files, hour directories, files held by another\n"
         "process at this moment) and the quarantine. It changes nothing: the databases\n"
         "are only read, one at a time.\n",
         {{"json", 0, nullptr, "one JSON object instead of the text (UTF-8)"}},
         &runStatus},
        {"stop", "stop [--wait SECONDS]", "asks the running batch to stop (and waits for it)",
         "Writes the stop request (object 1 of the record \"batstop\" in the status\n"
         "directory), as other programs do. The batch takes it at the top of its next\n"
         "cycle, that is when its current sleep ends: up to its interval. With --wait it\n"
         "then waits, looking once a second, until the batch has let go of its instance\n"
         "lock; the exit status is 0 when it stopped, 1 when it still ran at the end of\n"
         "the wait. When no batch runs nothing is written and the exit status is 0.\n"
         "To stop the batch at once, send it SIGTERM (systemctl stop does).\n"
         "Run it as the user the batch runs as: the files it makes belong to that user.\n"
         "As another user than the one that owns the installation (its data directory)\n"
         "it refuses (exit status 5) unless --force is given.\n",
         {{"wait", 0, "SECONDS", "wait up to SECONDS for the batch to end"},
          {"force", 0, nullptr, "write even as a user other than the installation's owner"}},
         &runStop},
        {"query", "query [options]", "rows of the access log as a table, CSV or JSON Lines",
         "Prints the access-log rows of every period database whose period overlaps\n"
         "the range, selected by the library's query conditions, as they are read:\n"
         "memory stays small whatever the number of rows, and no read lock is held\n"
         "while the output is written. Databases are opened read-only, in the order of\n"
         "their periods; the rows come in time order unless --sort says otherwise (a\n"
         "sort by another column orders the rows within each database).\n"
         "\n"
         "WHEN is a day (2024-05-20 or 20240520; --until takes in the whole day), a\n"
         "date-time (2024-05-20 09:30, 2024-05-20T09:30:15, 202405200930), today,\n"
         "yesterday, now, or a time before now: -30s, -15m, -2h, -7d, -1w. Lists are\n"
         "comma-separated. KINDS are numbers or names: 1 login or logout (logins and\n"
         "logouts), 2 update (data-file and database updates), 3 export, 4 download,\n"
         "5 mailin, 6 mailout.\n"
         "\n"
         "With --follow the rows come as the batch stores them, in that order, until\n"
         "the command is interrupted (SIGINT or SIGTERM; exit status 0): the databases\n"
         "are looked at read-only every second. Without --since only rows stored from\n"
         "then on are printed; with it, first those stored so far. --until, --sort and\n"
         "--limit do not go with it.\n"
         "\n"
         "CSV follows RFC 4180 (a header line, CR LF line ends, quoted fields where\n"
         "needed); JSON Lines is one object per row, in UTF-8, integer columns as\n"
         "numbers, NULL as null. On a terminal a progress line counts the databases.\n",
         {{"since", 0, "WHEN", "rows from then on"},
          {"until", 0, "WHEN", "rows up to then"},
          {"user", 0, "IDS", "rows of these user ids (sid_user)"},
          {"outline", 0, "KINDS", "rows of these kinds of operation"},
          {"module", 0, "IDS", "rows of these module ids (sid_module)"},
          {"carrier", 0, "FLAGS", "rows of these carrier flags (carrier_flg)"},
          {"sort", 0, "COLUMN[:desc]", "order by a column (default: time order)"},
          {"limit", 0, "N", "at most N rows"},
          {"format", 0, "FORM", "table (default), csv or jsonl"},
          {"follow", 0, nullptr, "print rows as the batch stores them, until interrupted"}},
         &runQuery},
        {"expire", "expire [--dry-run]", "what the next expiry deletes (--dry-run), or one pass now",
         "With --dry-run: what the batch's next expiry pass would delete under the\n"
         "current office settings (loggingsave months back from today), found without\n"
         "changing anything: each period database that would go as a file and each\n"
         "that would lose rows, with the rows counted on the database opened read-only.\n"
         "\n"
         "Without --dry-run: one expiry pass now, through the batch's own code, as the\n"
         "batch runs it after a merge (it holds the batch's instance lock meanwhile, so\n"
         "no batch starts), then what it deleted. It is refused while a batch runs on\n"
         "the installation (exit status 5): stop it first, or let its next cycle expire.\n"
         "As another user than the one that owns the installation (its data directory)\n"
         "it refuses (exit status 5) unless --force is given.\n",
         {{"dry-run", 0, nullptr, "show what would be deleted; change nothing"},
          {"force", 0, nullptr, "run even as a user other than the installation's owner"}},
         &runExpire},
        {"check", "check", "verifies the databases, the status records and the spool",
         "Verifies, without changing anything, every period database (opened read-only:\n"
         "SQLite's integrity check, and the columns of TT_ACCESSLOG against the fields\n"
         "of an access-log row), every status record in the status directory (it reads\n"
         "as a record), and every spool file and quarantined file (it reads as a data\n"
         "file of access-log rows), and each database's record of the spool files it\n"
         "took in against the spool (an entry that does not parse; a spool file whose\n"
         "rows are stored already, which the next merge deletes). Each problem is one\n"
         "line on the output,\n"
         "\"<what>: <problem>\", followed by a line that counts what was checked.\n"
         "Records and spool files that another process holds at this moment are\n"
         "skipped and counted. The exit status is 0 without problems, 1 with any.\n",
         {},
         &runCheck},
    };
    return kCommands;
}

// Exact, case-sensitive match on the name; null for an unknown name, which every caller turns into
// a usage error.
const Command* findCommand(const std::string& name) {
    for (const Command& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Appended both to the main help and to every command's help.
const char kExitText[] =
    "Exit status:\n"
    "  0  done (for stop: the batch stopped, or none was running)\n"
    "  1  done, but the answer is no: the batch still ran at the end of the wait\n"
    "     (stop), problems were found (check)\n"
    "  2  bad command line\n"
    "  3  the base directory is no installation (missing, or no non-empty qzweb.exe)\n"
    "  4  a file or database could not be read or written\n"
    "  5  refused: a batch runs (expire), or the installation belongs to another\n"
    "     user (stop, expire; --force writes anyway)\n";

void mainHelp(FILE* out) {
    std::string s = "usage: acclog [-b DIR] <command> [options]\n\n"
                    "Looks at and steers the access-log batch of one installation.\n\n"
                    "Commands:\n";
    for (const Command& c : commands()) {
        std::string name = c.name;
        // Pads the name to eight columns: "stop" gets four blanks, "status" two; a name of eight
        // or more characters gets a single blank.
        s += "  " + name + std::string(name.size() < 8 ? 8 - name.size() : 1, ' ') + c.summary +
             "\n";
    }
    s += "  help    this text, or a command's (acclog help <command>)\n\nOptions, before or "
         "after the command:\n";
    // --version is listed here and not in commandHelp, as only the global parse takes it.
    CmdFormatOptions({kBaseOption, kHelpOption, kVersionOption}, s);
    s += "\nThe base directory is taken as the batch takes it: an asterisk stands for a\n"
         "blank, and it must hold a non-empty qzweb.exe.\n\n";
    s += kExitText;
    std::fputs(s.c_str(), out);
}

void commandHelp(const Command& c, FILE* out) {
    std::string s = std::string("usage: acclog [-b DIR] ") + c.synopsis + "\n\n";
    // Every entry in the table has a runner, so this branch is taken by none of them.
    if (!c.run) {
        s += std::string(c.summary) + ".\n";
        std::fputs(s.c_str(), out);
        return;
    }
    s += c.text;
    s += "\nOptions:\n";
    // A copy, so the table's own option list is left as it is.
    std::vector<CXCmdOption> options = c.options;
    options.push_back(kBaseOption);
    options.push_back(kHelpOption);
    CmdFormatOptions(options, s);
    s += "\n";
    s += kExitText;
    std::fputs(s.c_str(), out);
}

// The base directory of the command line or the environment, checked and set
// as the base of the system's paths. 0, or the exit status of the failure.
int setBase(Context& c, const char* given) {
    // A -b on the command line beats ACCLOG_BASE; either may be missing.
    const char* base = given ? given : c.io.envBase;
    // Null and an empty string are both "no base", a usage error (exit status 2), not an
    // installation fault.
    if (!base || !*base)
        return c.usage("no base directory: give -b DIR or set ACCLOG_BASE");
    c.base = base;
    // Asterisks become blanks before SetBaseDir sees the path, the same way the batch takes its
    // base.
    comStrMarkerToBlank(c.base);
    const char* why = nullptr;
    // Every fault other than kNone gives the same exit status, kAcclogExitNotInstalled; only the
    // message differs.
    switch (CXBatchApp::SetBaseDir(c.base.c_str())) {
        case CXBaseDirFault::kNone: return 0;
        case CXBaseDirFault::kMissing: why = "no such directory"; break;
        case CXBaseDirFault::kNoMainExe: why = "no qzweb.exe in it: no installation"; break;
        case CXBaseDirFault::kEmptyMainExe: why = "its qzweb.exe is empty: no installation"; break;
        case CXBaseDirFault::kTooLong: why = "the path is too long"; break;
    }
    c.fail("%s: %s", CmdShow(c.base.c_str()).c_str(), why);
    return kAcclogExitNotInstalled;
}

// The end of a command that wrote a report: a report that did not reach its
// stream (a full disk, a closed pipe) is a failure.
int finished(Context& c, int status) {
    // fflush reports a failure of this last flush; ferror also catches errors of earlier writes
    // that the flush alone would not show, such as a pipe closed halfway through the report.
    if (std::fflush(c.io.out) != 0 || std::ferror(c.io.out)) {
        c.fail("the output could not be written");
        return kAcclogExitFailed;
    }
    return status;
}

// "www-data (uid 33)", or "uid 33" for a user without a name.
std::string userText(int64_t uid) {
    const std::string name = comUserName(uid);
    return name.empty() ? "uid " + std::to_string(uid) : name + " (uid " + std::to_string(uid) + ")";
}

// A command that writes into the installation, run by another user than the
// one that owns it (root for a batch that runs as www-data), would leave files
// that the batch cannot change or remove: it is refused unless --force says
// otherwise. The owner is the data directory's, where the batch writes (the
// base directory's while there is none). 0, or the exit status.
int refuseForeignUser(Context& c, const CXCmdLine& cl) {
    // The data directory as the system's paths give it after setBase.
    std::string data;
    comPathGetBase(nullptr, &data, nullptr, nullptr);
    ComStat st;
    std::string os;
    // Falls back to the base directory's owner while there is no data directory; when even that
    // cannot be read, nothing is refused and the command itself reports the failure.
    if (data.empty() || comEnv()->Stat(data.c_str(), &st) != kComOk) {
        if (comEnv()->Stat(c.base.c_str(), &st) != kComOk) return 0;  // the command says why
        data = c.base;
    }
    const int64_t me = comProcessUser();
    // An owner below zero is not compared; --force lets a foreign user through.
    if (st.owner < 0 || st.owner == me || cl.has("force")) return 0;
    // The path is shown in the platform's form when it converts, else as it stands.
    if (comOsPath(data.c_str(), os) != 0) os = data;
    const std::string owner = comUserName(st.owner);
    // The user for the sudo hint: its name, or "#<uid>" when the uid has no name.
    const std::string runAs = owner.empty() ? "#" + std::to_string(st.owner) : owner;
    c.fail("%s belongs to %s, not to %s: the batch could not use the files made now; run it as "
           "that user (sudo -u %s acclog ...) or give --force",
           os.c_str(), userText(st.owner).c_str(), userText(me).c_str(), runAs.c_str());
    return kAcclogExitRefused;
}

// ---------------------------------------------------------------------------
// status

int runStatus(Context& c, const CXCmdLine& cl) {
    CXAccLogStatus st;
    st.base = c.base;
    // The progress line goes to the error stream, so it never mixes with the report on the output.
    CXProgress progress(c.io.err, c.io.progress, "reading period databases");
    const int rc = AccLogGatherStatus(st, &progress);
    if (rc != 0) {
        c.fail("the status cannot be gathered: %s (%d)", AccLogResultText(rc), rc);
        return kAcclogExitFailed;
    }
    // Both writers print the same gathered status; only the form differs.
    if (cl.has("json"))
        AccLogWriteStatusJson(st, c.io.out);
    else
        AccLogWriteStatusText(st, c.io.out);
    return finished(c, kAcclogExitOk);
}

// ---------------------------------------------------------------------------
// stop

bool batchRunning() {
    // The batch counts as running while the record "batchk" is held, which the help texts call its
    // instance lock.
    return CXBatStatus(CXBatStatus::kCheckName).isHeld();
}

// Object 1 of "batstop", as any program that asks the batch to stop writes it.
int writeStopRequest() {
    CXBatStatus stop(CXBatStatus::kStopName);
    CXioStore store;
    // save runs only when the record could be opened for update; the first non-zero code is the
    // result.
    int rc = stop.openForUpdate(store);
    if (rc == 0) rc = stop.save(store);
    return rc;  // the store commits or rolls back as it goes
}

int runStop(Context& c, const CXCmdLine& cl) {
    // Minus one means no --wait: the request is written and the command returns at once.
    int wait = -1;
    if (const char* w = cl.value("wait")) {
        std::string why;
        if (!CmdParseSeconds(w, &wait, why)) return c.usage("--wait: " + why);
    }
    // With no batch nothing is written, so this answer comes before the owner check and needs no
    // --force.
    if (!batchRunning()) {
        std::fprintf(c.io.out, "No batch is running on %s.\n", c.base.c_str());
        return finished(c, kAcclogExitOk);
    }
    // Refused only here, right before the write.
    if (const int refused = refuseForeignUser(c, cl)) return refused;
    const int rc = writeStopRequest();
    if (rc != 0) {
        c.fail("the stop request cannot be written: %s (%d)", AccLogResultText(rc), rc);
        return kAcclogExitFailed;
    }
    if (wait < 0) {
        std::fprintf(c.io.out,
                     "Stop requested; the batch ends when its current sleep ends.\n");
        return finished(c, kAcclogExitOk);
    }
    std::fprintf(c.io.out, "Stop requested; waiting up to %d seconds for the batch to end.\n",
                 wait);
    std::fflush(c.io.out);
    // The progress counts seconds waited against the limit.
    CXProgress progress(c.io.err, c.io.progress, "waiting for the batch to end, seconds:");
    // Looks before each sleep, so a batch that is already gone is reported at once. With --wait 3
    // it looks at 0, 1, 2 and 3 seconds and sleeps three times; with --wait 0 it looks once and
    // gives up.
    for (int waited = 0;; ++waited) {
        if (!batchRunning()) {
            progress.finish();
            CXBatStatus bat(CXBatStatus::kBatName);
            // The last status is shown only when object 1 of "bat" loads and its status is not
            // empty.
            if (bat.load(1) == 0 && !bat.status().isEmpty())
                std::fprintf(c.io.out, "The batch has stopped (status %s).\n",
                             bat.status().text());
            else
                std::fprintf(c.io.out, "The batch has stopped.\n");
            return finished(c, kAcclogExitOk);
        }
        progress.update(waited, wait);
        // The platform's sleep, which a stop of this process cuts short.
        if (waited >= wait || !comEnv()->SleepSeconds(1)) break;
    }
    progress.finish();
    c.fail("the batch still runs after %d seconds; it ends when its current sleep ends", wait);
    // Exit status 1: the request stands, the batch simply had not ended yet.
    return finished(c, kAcclogExitNo);
}

// ---------------------------------------------------------------------------
// query

int runQuery(Context& c, const CXCmdLine& cl) {
    CXAccLogQuery q;
    std::string error;
    // Every fault of the query options is a usage error, exit status 2.
    if (!AccLogParseQuery(cl, q, error)) return c.usage(error);
    const CXQuerySql sql = AccLogQuerySql();
    if (q.follow) {
        std::unique_ptr<CXRowWriter> writer =
            q.format == CXAccLogQuery::kCsv     ? AccLogCsvWriter(c.io.out)
            : q.format == CXAccLogQuery::kJsonl ? AccLogJsonlWriter(c.io.out)
                                                : AccLogTableWriter(c.io.out);
        // SIGINT and SIGTERM end the following: its sleep ends at once.
        if (c.io.stopSignals)
            (void)comStopSignalsInstall();  // without the handlers a signal ends it all the same
        CXQueryResult result;
        // Problems found while following are written as they occur, through the callback; the
        // plain query collects them in result.problems instead.
        const int rc = AccLogFollowQuery(
            q, sql, *writer, c.io.out, [&](const std::string& p) { c.fail("%s", p.c_str()); },
            result);
        if (rc != 0) {
            c.fail("the query cannot be run: %s (%d)", AccLogResultText(rc), rc);
            return kAcclogExitFailed;
        }
        return finished(c, kAcclogExitOk);
    }
    // The same choice of writer as in the follow branch: table unless csv or jsonl was asked for.
    std::unique_ptr<CXRowWriter> writer =
        q.format == CXAccLogQuery::kCsv     ? AccLogCsvWriter(c.io.out)
        : q.format == CXAccLogQuery::kJsonl ? AccLogJsonlWriter(c.io.out)
                                            : AccLogTableWriter(c.io.out);
    CXProgress progress(c.io.err, c.io.progress, "reading period databases");
    CXQueryResult result;
    const int rc = AccLogRunQuery(q, sql, *writer, &progress, result);
    if (rc != 0) {
        c.fail("the query cannot be run: %s (%d)", AccLogResultText(rc), rc);
        return kAcclogExitFailed;
    }
    // Problems are printed after the rows, and any of them makes the exit status a failure even
    // though rows were written.
    for (const std::string& p : result.problems) c.fail("%s", p.c_str());
    return finished(c, result.problems.empty() ? kAcclogExitOk : kAcclogExitFailed);
}

// ---------------------------------------------------------------------------
// expire

int runExpire(Context& c, const CXCmdLine& cl) {
    // The dry run needs neither the batch check nor the owner check: it changes nothing.
    if (cl.has("dry-run")) {
        CXExpiryPlan plan;
        if (const int rc = AccLogPlanExpiry(plan); rc != 0) {
            c.fail("the expiry cannot be planned: %s (%d)", AccLogResultText(rc), rc);
            return kAcclogExitFailed;
        }
        AccLogWriteExpiryPlan(plan, c.io.out);
        // A directory listing that failed (list) or any database that could not be read makes the
        // status a failure, though the plan is still printed.
        bool unread = plan.list != 0;
        for (const CXExpiryPlanDb& db : plan.dbs) unread = unread || db.read != 0;
        return finished(c, unread ? kAcclogExitFailed : kAcclogExitOk);
    }
    // Refused before the owner check, so a running batch is named first.
    if (batchRunning()) {
        c.fail("a batch runs on %s: it expires after its next merge; stop it to expire now",
               c.base.c_str());
        return kAcclogExitRefused;
    }
    if (const int refused = refuseForeignUser(c, cl)) return refused;
    CXExpiryRun run;
    if (const int rc = AccLogExpireNow(run); rc != 0) {
        c.fail("the expiry cannot be run: %s (%d)", AccLogResultText(rc), rc);
        return kAcclogExitFailed;
    }
    // The same refusal when the pass reports through batchRan that a batch ran, which the check
    // above, made earlier, may not have seen.
    if (run.batchRan) {
        c.fail("a batch runs on %s: it expires after its next merge; stop it to expire now",
               c.base.c_str());
        return kAcclogExitRefused;
    }
    AccLogWriteExpiryRun(run, c.io.out);
    if (run.result != 0) {
        // The report is flushed first, so on a shared terminal it comes out before the error line.
        std::fflush(c.io.out);
        c.fail("the expiry pass ended with %s (%d)", AccLogResultText(run.result), run.result);
        return finished(c, kAcclogExitFailed);
    }
    // A database left for a failure of its own is a failure too, though the
    // pass went on.
    size_t over = 0;
    // A database the pass passed over counts once, whatever its own failure code.
    for (const CXExpiryRun::Db& d : run.after) over += d.passedOver != 0 ? 1 : 0;
    if (over > 0) {
        std::fflush(c.io.out);
        c.fail("the expiry passed over %zu database%s: the next pass tries again", over,
               over == 1 ? "" : "s");
        return finished(c, kAcclogExitFailed);
    }
    return finished(c, kAcclogExitOk);
}

// ---------------------------------------------------------------------------
// check

// "1 file", "3 files".
std::string counted(int64_t n, const char* one, const char* more) {
    // For example counted(1, "file", "files") gives "1 file", counted(0, ...) gives "0 files".
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

int runCheck(Context& c, const CXCmdLine&) {
    CXAccLogCheck check;
    CXProgress progress(c.io.err, c.io.progress, "checking period databases");
    // Only a failure of the check as a whole (out of memory) ends here; everything it could not
    // check is already a problem line.
    if (const int rc = AccLogCheck(check, &progress); rc != 0) {
        c.fail("the check cannot be made: %s (%d)", AccLogResultText(rc), rc);
        return kAcclogExitFailed;
    }
    // Problems go to the output, not the error stream: they are the report.
    for (const std::string& p : check.problems) std::fprintf(c.io.out, "%s\n", p.c_str());
    std::string summary = "Checked " + counted(check.databases, "database", "databases") + ", " +
                          counted(check.records, "status record", "status records") + ", " +
                          counted(check.spoolFiles, "spool file", "spool files") + ", " +
                          counted(check.quarantined, "quarantined file", "quarantined files");
    // The held count appears only when something was skipped.
    if (check.skipped > 0) summary += " (" + std::to_string(check.skipped) + " held, skipped)";
    // For example "Checked 2 databases, 5 status records, 1 spool file, 0 quarantined files: no
    // problems."
    summary += ": " + (check.problems.empty()
                           ? std::string("no problems")
                           : counted(static_cast<int64_t>(check.problems.size()), "problem",
                                     "problems")) +
               ".";
    std::fprintf(c.io.out, "%s\n", summary.c_str());
    // Any problem gives exit status 1, the "answer is no" status, not the failure status 4.
    return finished(c, check.problems.empty() ? kAcclogExitOk : kAcclogExitNo);
}

// ---------------------------------------------------------------------------

int runCommand(Context& c, const Command& cmd, int argc, char** argv, int first,
               const char* globalBase) {
    // Set first, so that parse errors already name the command in their prefix and usage hint.
    c.command = &cmd;
    std::vector<CXCmdOption> options = cmd.options;
    options.push_back(kBaseOption);
    options.push_back(kHelpOption);
    CXCmdLine cl;
    std::string error;
    if (!cl.parse(argc, argv, first, options, false, error)) return c.usage(error);
    // Help is answered before the argument and base checks, so it works without a base directory.
    if (cl.has("help")) {
        commandHelp(cmd, c.io.out);
        return finished(c, kAcclogExitOk);
    }
    // No command takes positional arguments; the first one is named in the error.
    if (!cl.args().empty()) return c.usage("unexpected argument " + CmdQuote(cl.args()[0].c_str()));
    // A -b after the command overrides one given before it.
    const char* base = cl.value("base") ? cl.value("base") : globalBase;
    if (const int rc = setBase(c, base)) return rc;
    return cmd.run(c, cl);
}

}  // namespace

int AccLogCommand(int argc, char** argv, const CXAccLogIo& io) {
    Context c(io);
    CXCmdLine global;
    std::string error;
    // The global parse starts after the program name and, unlike the command parses, is the only
    // one that takes --version.
    if (!global.parse(argc, argv, 1, {kBaseOption, kHelpOption, kVersionOption}, true, error))
        return c.usage(error);
    if (global.has("version")) {
        std::fputs(CmdVersionText(kProgram).c_str(), io.out);
        return finished(c, kAcclogExitOk);
    }
    // The index of the command name, the first argument the global parse left.
    const int at = global.next();
    // No command: --help alone shows the main help, anything else is a usage error.
    if (at >= argc) {
        if (global.has("help")) {
            mainHelp(io.out);
            return finished(c, kAcclogExitOk);
        }
        return c.usage("no command given");
    }
    // Guards against a null entry in argv.
    const std::string name = argv[at] ? argv[at] : "";
    if (name == "help") {
        // "help" takes the options every command takes ("acclog help --help"
        // is the help as well) and at most the name of a command.
        CXCmdLine cl;
        if (!cl.parse(argc, argv, at + 1, {kBaseOption, kHelpOption}, false, error))
            return c.usage(error);
        if (cl.args().size() > 1)
            return c.usage("unexpected argument " + CmdQuote(cl.args()[1].c_str()));
        // "acclog help help" shows the main help: help is not an entry of the command table.
        if (!cl.args().empty() && cl.args()[0] != "help") {
            const Command* cmd = findCommand(cl.args()[0]);
            if (!cmd) return c.usage("unknown command " + CmdQuote(cl.args()[0].c_str()));
            commandHelp(*cmd, io.out);
        } else {
            mainHelp(io.out);
        }
        return finished(c, kAcclogExitOk);
    }
    const Command* cmd = findCommand(name);
    if (!cmd) return c.usage("unknown command " + CmdQuote(name.c_str()));
    // "acclog --help stop" shows the help of stop, like "acclog stop --help".
    if (global.has("help")) {
        c.command = cmd;
        commandHelp(*cmd, io.out);
        return finished(c, kAcclogExitOk);
    }
    // The global base is passed on, to be used unless the command's own options give another.
    return runCommand(c, *cmd, argc, argv, at + 1, global.value("base"));
}
