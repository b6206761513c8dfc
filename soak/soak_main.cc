// acclog-soak [seconds]: the batch under the treatment of a real server for a
// while (default 600 seconds), then checked against what was written.
//
// A temporary installation (daily databases), on a small tmpfs of its own
// when the process may mount one (run it in a mount namespace of its own:
// scripts/soak does), so that the disk can be filled now and then. Writer
// processes (acclogfill loop) write spool files continuously through the
// library's writer: realistic and hostile rows, files of the current hour and
// of past days, now and then a poison file; each logs what it wrote in a
// ledger of its own. Beside them the batch runs with a one-second interval
// and is killed with SIGKILL at random moments (some aimed at transactions,
// commits, spool deletions and the expiry) and started again. Every so often
// the disk is filled up for a few seconds. The spool reaches two months back
// and the office settings keep two months, then one: databases age out
// during the run.
//
// At the end the writers stop, a batch drains the spool and stops on a stop
// request, and the installation is checked against the ledgers
// (tests/support/spoolaudit.h). One summary line, then the details; exit
// status 0 when everything held, 1 when not, 2 when the run could not be made.
//
// Environment: ACCLOG_SOAK_SEED (default: the time), ACCLOG_SOAK_WRITERS
// (default 8), ACCLOG_SOAK_FS_MB (size of the tmpfs, default 512),
// ACCLOG_SOAK_KEEP=1 keeps the working directory (the installation copied
// to fs-kept when it lay on the tmpfs).
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/paths.h"
#include "support/batchkill.h"
#include "support/batfixture.h"
#include "support/holder.h"
#include "support/spoolaudit.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPoisonPerWriter = 2;
constexpr int kMaxDaysBack = 70;  // the spool's oldest files
constexpr int kPaceMs = 1000;     // a writer's pause after a file: up to this

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The office settings with loggingsave months, replaced whole (a reader sees
// the old file or the new one).
void WriteOffice(const acctest::Installation& inst, int months) {
    const std::string path = inst.base + "/data/office";
    acctest::WriteFile(path + ".new",
                       acctest::ObjectOneFile({"Name=soak office", "loggingdir=" + inst.logDir,
                                               "loggingrotate=d",
                                               "loggingsave=" + std::to_string(months)}));
    fs::rename(path + ".new", path);
}

// Fills the filesystem of dir to the last byte now and then, for a few
// seconds each time.
class DiskFiller {
  public:
    DiskFiller(std::string dir, uint32_t seed) : dir_(std::move(dir)), rng_(seed) {
        thread_ = std::thread([this] { Run(); });
    }
    ~DiskFiller() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        fs::remove(dir_ + "/ballast");
    }
    int events() const { return events_.load(); }

  private:
    bool Sleep(int ms) {
        for (int i = 0; i < ms / 50 && !stop_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !stop_;
    }
    void Run() {
        while (Sleep(10000 + static_cast<int>(rng_() % 30000))) {
            const std::string ballast = dir_ + "/ballast";
            const int fd = open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            struct statvfs sv;
            if (statvfs(dir_.c_str(), &sv) == 0) {
                const off_t free = static_cast<off_t>(sv.f_bavail) * static_cast<off_t>(sv.f_frsize);
                if (free > 0) (void)posix_fallocate(fd, 0, free);  // the rest comes below
            }
            // The last blocks, a page at a time, until the disk refuses.
            static const char page[4096] = {};
            while (write(fd, page, sizeof page) > 0) {
            }
            close(fd);
            ++events_;
            Sleep(1000 + static_cast<int>(rng_() % 5000));
            fs::remove(ballast);
        }
    }

    std::string dir_;
    std::mt19937 rng_;
    std::atomic<bool> stop_{false};
    std::atomic<int> events_{0};
    std::thread thread_;
};

int Run(int seconds) {
    const char* seedText = std::getenv("ACCLOG_SOAK_SEED");
    const uint32_t seed =
        seedText && *seedText ? static_cast<uint32_t>(std::atoll(seedText)) : static_cast<uint32_t>(time(nullptr));
    const int writers = acctest::EnvCount("ACCLOG_SOAK_WRITERS", 8);
    const int fsMb = acctest::EnvCount("ACCLOG_SOAK_FS_MB", 512);
    const char* keepText = std::getenv("ACCLOG_SOAK_KEEP");
    const bool keep = keepText && std::string(keepText) == "1";
    std::mt19937 rng(seed);

    char tmpl[] = "/tmp/acclog-soak-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string work = tmpl;
    const std::string fsDir = work + "/fs";
    fs::create_directories(fsDir);
    // A small filesystem of its own where the process may mount one (it
    // disappears with the mount namespace, or is unmounted below).
    const std::string opts = "size=" + std::to_string(fsMb) + "m";
    const bool tmpfs = mount("tmpfs", fsDir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    std::printf("soak: %d s, seed %u, %d writers, work directory %s, disk full: %s\n", seconds,
                seed, writers, work.c_str(),
                tmpfs ? ("a tmpfs of " + std::to_string(fsMb) + " MB filled now and then").c_str()
                      : "off (no tmpfs could be mounted)");
    std::fflush(stdout);

    const acctest::Installation inst = acctest::LayOutInstallation(fsDir + "/base", "d", "2");
    // The log file lies outside the small filesystem: when that is full, the
    // names of quarantined files must still reach it.
    const std::string log = acctest::SetTraceLog(inst, work);
    fs::create_directories(inst.statusDir);
    comPathSetBase(inst.base.c_str());

    const auto started = Clock::now();
    int monthsKept = 2;
    acctest::KillStats stats;
    int exitsByThemselves = 0;
    std::vector<std::string> writerEnds;
    int diskFullEvents = 0;
    {
        acctest::MessageWatch messages(inst);
        std::vector<std::unique_ptr<acctest::HelperProcess>> procs;
        for (int w = 1; w <= writers; ++w) {
            procs.push_back(std::make_unique<acctest::HelperProcess>(
                "acclogfill",
                std::vector<std::string>{"loop", inst.base, work + "/ledger-" + std::to_string(w),
                                         std::to_string(w), std::to_string(seed % 100000 + w),
                                         work + "/scratch-" + std::to_string(w),
                                         std::to_string(kPoisonPerWriter),
                                         std::to_string(kMaxDaysBack), std::to_string(kPaceMs)}));
        }
        for (auto& p : procs) {
            const std::string line = p->Line();
            if (line != "ready") {
                std::printf("soak: a writer did not start: %s\n", line.c_str());
                return 2;
            }
        }
        std::unique_ptr<DiskFiller> filler;
        if (tmpfs) filler = std::make_unique<DiskFiller>(fsDir, seed + 1);

        acctest::BatchKiller killer(inst, seed + 2);
        killer.setInterval("0.02");  // 1.2 s, taken as 1 second
        killer.setAnyTimeMaxMs({200, 2000, 8000, 20000});
        while (Since(started) < seconds) {
            if (monthsKept == 2 && Since(started) > seconds / 2.0) {
                // The installation now keeps one month: databases of the
                // second month back expire.
                WriteOffice(inst, 1);
                monthsKept = 1;
            }
            if (!killer.KillOnce(&stats)) ++exitsByThemselves;
        }
        if (filler) {
            filler->Stop();
            diskFullEvents = filler->events();
        }
        for (auto& p : procs) p->CloseInput();
        for (auto& p : procs) writerEnds.push_back(p->Line());
        procs.clear();

        const acctest::DrainResult drain = acctest::DrainAndStop(inst, 600000);
        if (!drain.drained || drain.status != 0) {
            std::printf("soak: the final batch %s (status %d)\n",
                        drain.drained ? "did not stop cleanly" : "did not drain the spool",
                        drain.status);
            for (const std::string& l : drain.batMsg) std::printf("  bat: %s\n", l.c_str());
        }

        acctest::Ledger ledger;
        for (int w = 1; w <= writers; ++w)
            (void)acctest::ReadLedger(work + "/ledger-" + std::to_string(w), &ledger);
        acctest::CheckOptions options;
        options.cutoff = acctest::CutoffDate(monthsKept);
        std::string now;
        comDateTimeNow(now);
        options.currentHour = now.substr(0, 10);
        std::set<std::string> lines = messages.Lines();
        acctest::GatherLogLines(log, &lines);
        const acctest::CheckResult r = acctest::CheckInstallation(inst, ledger, options, lines);
        const double length = Since(started);
        const bool ok = r.ok() && drain.drained && drain.status == 0 && ledger.duplicateTokens == 0;

        std::printf(
            "soak %s: rows written %lld, rows stored %lld, lost %lld, doubled %lld, kills %d, "
            "disk-full events %d, quarantined files %d, run length %.0f s\n",
            ok ? "passed" : "FAILED", static_cast<long long>(r.written),
            static_cast<long long>(r.stored), static_cast<long long>(r.lost),
            static_cast<long long>(r.doubled), stats.kills, diskFullEvents, r.quarantined, length);
        std::printf("  %s\n", r.Figures().c_str());
        std::printf("  %s; batches that ended by themselves %d\n", stats.Text().c_str(),
                    exitsByThemselves);
        for (const std::string& l : stats.exitMessages) std::printf("    bat: %s\n", l.c_str());
        std::printf("  writers: failed flushes %d (their rows not counted as written);",
                    ledger.flushFailures);
        for (const std::string& e : writerEnds) std::printf(" [%s]", e.c_str());
        std::printf("\n");
        for (const std::string& p : r.problems) std::printf("  problem: %s\n", p.c_str());
        std::fflush(stdout);

        if (keep && tmpfs) {
            std::error_code ec;
            fs::copy(fsDir, work + "/fs-kept", fs::copy_options::recursive, ec);
        }
        if (tmpfs) (void)umount2(fsDir.c_str(), MNT_DETACH);
        if (!keep) fs::remove_all(work);
        return ok ? 0 : 1;
    }
}

}  // namespace

// A harness asked to stop takes the batch it runs with it (the writers end
// when their input closes).
void OnStop(int) {
    acctest::KillRunningBatch();
    _exit(3);
}

int main(int argc, char** argv) {
    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    if (argc > 2 || seconds <= 0) {
        std::fprintf(stderr, "usage: acclog-soak [seconds]\n");
        return 2;
    }
    return Run(seconds);
}
