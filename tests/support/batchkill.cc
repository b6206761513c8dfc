/*
 * Runs the batch as a child process and kills it with SIGKILL at chosen moments, so tests can see
 * what a cut-short run leaves behind. KillOnce starts one batch and watches the logging directory
 * and the spool's hour directories with inotify. It waits for the file event that marks the aimed
 * moment, sleeps a random delay, then kills, counting kills, hits and self-ended runs in
 * KillStats. DrainAndStop lets a batch empty the spool and then writes a stop request. The pid of
 * the batch in flight sits in a global that KillRunningBatch reads.
 */
#include "batchkill.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "batchproc.h"
#include "dataobj/store.h"
#include "log/batstatus.h"
#include "log/xioacclogging.h"
#include "spoolaudit.h"
#include "testutil.h"

namespace acctest {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Pid of the batch in flight, or -1 when there is none; Running sets it for the scope of one
// KillOnce or DrainOnce.
std::atomic<pid_t> g_running{-1};

// The batch of this scope, for KillRunningBatch.
class Running {
  public:
    explicit Running(pid_t pid) { g_running = pid; }
    ~Running() { g_running = -1; }
};

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

void SleepMicros(int64_t us) {
    if (us <= 0) return;
    // Splits microseconds into seconds and nanoseconds: 1,500,000 us becomes 1 s and 500,000,000
    // ns.
    struct timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    // When a signal interrupts nanosleep, it writes the remaining time back into ts, so the loop
    // sleeps only what is left.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// inotify watches on the logging directory and on every hour directory of
// the spool (and new ones as they appear).
class Watch {
  public:
    // If inotify_init1 fails, fd_ stays negative, no watches are added and Next only sleeps, so no
    // aimed sign is ever seen.
    explicit Watch(const Installation& inst) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) return;
        // Journals appearing and vanishing here are the signs for transactions, commits and the
        // expiry.
        logWd_ = inotify_add_watch(fd_, inst.logDir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM);
        rootWd_ = inotify_add_watch(fd_, inst.spoolRoot.c_str(), IN_CREATE | IN_MOVED_TO);
        std::error_code ec;
        // Hour directories that already exist are watched from the start; ec keeps a missing spool
        // root from throwing, and the loop then sees no entries.
        for (const auto& e : fs::directory_iterator(inst.spoolRoot, ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_directory() && AccLogIsSpoolUnit(name.c_str(), true)) AddUnit(e.path().string());
        }
        root_ = inst.spoolRoot;
    }
    ~Watch() {
        if (fd_ >= 0) close(fd_);
    }

    // One event: where (logging directory or an hour directory), mask, name.
    struct Event {
        bool inLog = false;
        bool inUnit = false;
        uint32_t mask = 0;
        std::string name;
    };
    // Waits up to timeout_ms for the next events; appends them.
    void Next(int timeout_ms, std::vector<Event>* out) {
        if (fd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
        struct pollfd pfd = {fd_, POLLIN, 0};
        // A timeout or a poll error returns with nothing appended.
        if (poll(&pfd, 1, timeout_ms) <= 0) return;
        alignas(struct inotify_event) char buf[16384];
        const ssize_t n = read(fd_, buf, sizeof buf);
        // Records vary in length: each is the fixed header plus len bytes of padded name, so off
        // advances by both.
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
            Event e;
            e.mask = ev->mask;
            e.name = ev->len ? std::string(ev->name) : std::string();
            e.inLog = ev->wd == logWd_;
            // Any descriptor other than the two directory watches belongs to an hour directory,
            // whose descriptors are not kept.
            e.inUnit = ev->wd != logWd_ && ev->wd != rootWd_;
            // A new hour directory is watched as soon as its creation is read, so later deletions
            // in it are reported.
            if (ev->wd == rootWd_ && (ev->mask & IN_ISDIR) &&
                AccLogIsSpoolUnit(e.name.c_str(), true))
                AddUnit(root_ + "/" + e.name);
            out->push_back(e);
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
    }

  private:
    // Hour directories report only deletions and moves out, which are the sign of a spool
    // deletion.
    void AddUnit(const std::string& dir) {
        (void)inotify_add_watch(fd_, dir.c_str(), IN_DELETE | IN_MOVED_FROM);  // gone: no events
    }

    int fd_ = -1;
    int logWd_ = -1;
    int rootWd_ = -1;
    std::string root_;
};

}  // namespace

// The names are indexed by aim; an aim out of range gives "?".
const char* KillAimName(int aim) {
    static const char* names[kAimCount] = {"any time", "in a transaction", "after a commit",
                                           "in spool deletions", "in the expiry"};
    return aim >= 0 && aim < kAimCount ? names[aim] : "?";
}

// Each aim prints aimed/hit counts, except the any-time aim, which waits for no sign and so shows
// only aimed; self-ended runs are listed by exit status.
std::string KillStats::Text() const {
    std::ostringstream s;
    s << "kills " << kills << " (aimed/hit:";
    for (int a = 0; a < kAimCount; ++a) {
        s << (a ? ", " : " ") << KillAimName(a) << " " << aimed[a];
        if (a != kAimAnyTime) s << "/" << hit[a];
    }
    s << ")";
    if (!exits.empty()) {
        s << "; ended by themselves:";
        for (const auto& [status, n] : exits) s << " status " << status << " x" << n;
    }
    return s.str();
}

BatchKiller::BatchKiller(const Installation& inst, uint32_t seed, std::set<std::string> expiryDbs)
    : inst_(inst), rng_(seed), expiryDbs_(std::move(expiryDbs)) {}

// An aim outside 0..kAimCount-1 is drawn from rng_, as are the wait and the delay, so a seed
// repeats its sequence.
bool BatchKiller::KillOnce(KillStats* stats, int aimed) {
    const int aim = aimed >= 0 && aimed < kAimCount ? aimed : static_cast<int>(rng_() % kAimCount);
    // The watch exists before the batch starts, so the batch's first file events are not missed.
    Watch watch(inst_);
    BatchProcess batch({inst_.base, interval_});
    Running running(batch.pid());

    // How long to wait for the sign, and the delay after it (microseconds).
    const int maxMs =
        aim == kAimAnyTime ? anyTimeMaxMs_[rng_() % anyTimeMaxMs_.size()]
                           : aim == kAimInExpiry ? 10000 : 2000;
    // The delay after the sign is random below a bound per aim, for example under 40 ms into a
    // transaction or under 1.5 ms after a commit.
    int64_t delayUs = 0;
    switch (aim) {
        case kAimInTransaction: delayUs = rng_() % 40000; break;
        case kAimAfterCommit: delayUs = rng_() % 1500; break;
        case kAimInSpoolDeletion: delayUs = rng_() % 8000; break;
        case kAimInExpiry: delayUs = rng_() % 4000; break;
        default: break;
    }
    // An any-time kill waits a random 0..maxMs; an aimed kill gives up after maxMs (2000 ms, or
    // 10000 ms for the expiry) and is then killed with no hit.
    const auto end = Clock::now() + std::chrono::milliseconds(
                                        aim == kAimAnyTime ? rng_() % (maxMs + 1) : maxMs);
    bool seen = false;
    std::vector<Watch::Event> events;
    while (!seen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        if (aim == kAimAnyTime) {
            SleepMicros(std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count());
            break;
        }
        events.clear();
        // Waits in slices of at most 50 ms so that the loop also notices a batch that has ended by
        // itself.
        watch.Next(static_cast<int>(std::min<int64_t>(left, 50)), &events);
        for (const Watch::Event& e : events) {
            const bool journal = EndsWith(e.name, "-journal");
            // Strips "-journal" (8 characters) so a journal matches its database's name in
            // expiryDbs_: "x.db-journal" gives "x.db".
            std::string db = journal ? e.name.substr(0, e.name.size() - 8) : e.name;
            const bool expiryDb = expiryDbs_.count(db) != 0;
            switch (aim) {
                case kAimInTransaction:
                    // Journals of expiry databases belong to the expiry aim, so transaction and
                    // commit signs come only from the other databases.
                    seen = e.inLog && journal && (e.mask & IN_CREATE) && !expiryDb;
                    break;
                case kAimAfterCommit:
                    seen = e.inLog && journal && (e.mask & IN_DELETE) && !expiryDb;
                    break;
                case kAimInSpoolDeletion:
                    seen = e.inUnit && (e.mask & (IN_DELETE | IN_MOVED_FROM));
                    break;
                case kAimInExpiry:
                    // The expiry shows as an expiry database opening a journal, or as any .db file
                    // deleted from the logging directory.
                    seen = e.inLog && ((journal && (e.mask & IN_CREATE) && expiryDb) ||
                                       (!journal && EndsWith(e.name, ".db") &&
                                        (e.mask & IN_DELETE)));
                    break;
                default: break;
            }
            if (seen) break;
        }
        int status;
        if (batch.WaitEnd(0, &status)) break;  // ended by itself
    }
    if (seen) SleepMicros(delayUs);

    int status = 0;
    // A batch that ended before the kill is counted under its exit code, 128 plus the signal
    // number if a signal ended it. Its record's messages are collected while fewer than ten are
    // held, and no kill is counted.
    if (batch.WaitEnd(0, &status)) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ++stats->exits[code];
        const BatRecord bat = ReadBat();
        if (stats->exitMessages.size() < 10)
            for (const std::string& l : bat.msg) stats->exitMessages.push_back(l);
        return false;
    }
    // SIGKILL cannot be caught, so the batch stops wherever it is; the wait of up to 30 s reaps
    // it.
    batch.Signal(SIGKILL);
    (void)batch.WaitEnd(30000, &status);
    ++stats->kills;
    ++stats->aimed[aim];
    // A kill whose wait timed out still counts as aimed but not as hit.
    if (seen) ++stats->hit[aim];
    return true;
}

namespace {

// Polls every 50 ms until nothing is waiting in the spool or end passes.
DrainResult DrainOnce(const Installation& inst, Clock::time_point end) {
    DrainResult out;
    BatchProcess batch({inst.base, "-1"});
    Running running(batch.pid());
    int status = 0;
    while (Clock::now() < end) {
        // A batch that exits while draining returns at once with its exit code (-1 if a signal
        // ended it) and its record's messages.
        if (batch.WaitEnd(0, &status)) {
            out.endedEarly = true;
            out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            out.batMsg = ReadBat().msg;
            return out;
        }
        if (SpoolWaiting(inst).empty()) {
            out.drained = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The stop request, as the operator command writes it. A batch still in
    // its start-up removes a request it finds, so it is written again until
    // the batch ends.
    for (int attempt = 0; attempt < 30 && out.status < 0; ++attempt) {
        {
            CXBatStatus stop(CXBatStatus::kStopName);
            CXioStore store;  // released before the wait: a starting batch must remove it
            // When the request cannot be opened or saved, SIGTERM takes its place.
            if (stop.openForUpdate(store) != 0 || stop.save(store) != 0) batch.Signal(SIGTERM);
        }
        // ExitStatus waits up to 2000 ms; while the status is negative, the request is written
        // again, up to 30 times.
        out.status = batch.ExitStatus(2000);
    }
    out.batMsg = ReadBat().msg;
    return out;
}

}  // namespace

DrainResult DrainAndStop(const Installation& inst, int timeout_ms) {
    // All passes share this one deadline.
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    DrainResult out;
    // The last cycle may bring a spool file back: one whose deletion a kill
    // cut short, put back by the clean-up of temporary files at the end of
    // the expiry. Then the spool is drained once more.
    for (int pass = 0; pass < 5; ++pass) {
        out = DrainOnce(inst, end);
        // Another pass runs only when the drain succeeded, the batch exited 0, and spool files are
        // waiting again.
        if (!out.drained || out.status != 0 || SpoolWaiting(inst).empty()) break;
        out.drained = false;
    }
    return out;
}

// Does nothing when no batch is in flight; the killed batch is not waited for here.
void KillRunningBatch() {
    const pid_t pid = g_running.load();
    if (pid > 0) kill(pid, SIGKILL);
}

}  // namespace acctest
