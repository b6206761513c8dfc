/*
 * Audits an installation after a stress run against a ledger of what writers claimed. Writers
 * append tab-separated lines through LedgerWriter, and ReadLedger turns them back into maps of
 * written, maybe-written and poison rows. CheckInstallation counts each token found in the period
 * databases against that ledger. It checks that no file waits in the spool, that the quarantine
 * holds exactly the poison files with a message line naming each, and that every status record
 * loads. MessageWatch gathers those message lines in a background thread while the run goes on,
 * because status records may be rewritten before the check.
 */
#include "spoolaudit.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/batstatus.h"
#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "spool.h"
#include "sqltest.h"
#include "sysfixture.h"
#include "testutil.h"

namespace acctest {

namespace fs = std::filesystem;

namespace {

// At most 12 texts are kept so a failing report stays readable; the counters carry the totals.
void Problem(CheckResult* r, const std::string& what) {
    if (r->problems.size() < 12) r->problems.push_back(what);
}

bool IsPeriodDb(const std::string& name) {
    // Besides the single database name, accepts "acclogging_" names of 22 or 31 characters ending
    // in ".db", which leaves 8 or 17 characters between prefix and suffix.
    if (name == kPeriodDbSingle) return true;
    return name.rfind("acclogging_", 0) == 0 && (name.size() == 22 || name.size() == 31) &&
           name.compare(name.size() - 3, 3, ".db") == 0;
}

// Every status record file, read as another program reads it.
void CheckStatusRecords(const Installation& inst, CheckResult* r) {
    for (const std::string& name : EntriesOf(inst.statusDir)) {
        const std::string path = inst.statusDir + "/" + name;
        // The damaged directory is skipped only when it is a real directory, not a link to one;
        // its entries count as moved aside.
        if (name == CXBatStatus::kDamagedDir && fs::is_directory(path) && !fs::is_symlink(path)) {
            // Records the batch found damaged and moved aside: no records now.
            r->statusMovedAside += static_cast<int>(EntriesOf(path).size());
            continue;
        }
        if (fs::is_directory(path)) {
            ++r->statusBad;
            Problem(r, "a directory in the status directory: " + name);
            continue;
        }
        if (name == CXBatStatus::kCheckName) continue;  // the lock holds no record
        ++r->statusRecords;
        int rc;
        // Names with the "status_" prefix load through CXioAccLogging with the prefix's seven
        // characters cut off; every other name loads through CXBatStatus.
        if (name.rfind("status_", 0) == 0) {
            CXioAccLogging rec(name.substr(7).c_str());
            rc = rec.load(1);
        } else {
            CXBatStatus rec(name.c_str());
            rc = rec.load(1);
        }
        // An empty record (made to be held, never written) reads as none.
        const bool fine = rc == 0 || (rc == -110 && name != CXBatStatus::kBatName &&
                                      ReadFile(path).empty());
        if (!fine) {
            ++r->statusBad;
            Problem(r, "status record " + name + " unreadable: " + std::to_string(rc));
        }
    }
}

}  // namespace

// Opens for append, so a restarted writer adds to the same ledger; when the open fails, f_ stays
// null and every method does nothing.
LedgerWriter::LedgerWriter(const std::string& path) : f_(std::fopen(path.c_str(), "a")) {}

// Syncs before closing so that a finished writer's lines are on disk.
LedgerWriter::~LedgerWriter() {
    if (f_) {
        Sync();
        std::fclose(f_);
    }
}

void LedgerWriter::Row(const std::string& token, const std::string& time,
                       const std::string& login) {
    // Login bytes are written as Hex, so a tab or newline in a login cannot break the line's
    // fields.
    if (f_) std::fprintf(f_, "R\t%s\t%s\t%s\n", token.c_str(), time.c_str(), Hex(login).c_str());
}

void LedgerWriter::Poison(const std::string& rel, const std::string& copy) {
    if (f_) std::fprintf(f_, "P\t%s\t%s\n", rel.c_str(), copy.c_str());
}

void LedgerWriter::PoisonRow(const std::string& token) {
    if (f_) std::fprintf(f_, "Q\t%s\n", token.c_str());
}

void LedgerWriter::FlushFailed(int code) {
    if (f_) std::fprintf(f_, "F\t%d\n", code);
}

void LedgerWriter::MaybeRow(const std::string& token, const std::string& time,
                            const std::string& login) {
    if (f_) std::fprintf(f_, "M\t%s\t%s\t%s\n", token.c_str(), time.c_str(), Hex(login).c_str());
}

// fflush hands the buffered lines to the kernel, and fsync then asks for them on disk, so a writer
// killed afterwards still leaves them readable.
void LedgerWriter::Sync() {
    if (!f_) return;
    std::fflush(f_);
    (void)fsync(fileno(f_));  // a ledger that is not on the disk is caught by its reader
}

// Lines are told apart by their first field and their field count; returns false only when the
// file cannot be opened.
bool ReadLedger(const std::string& path, Ledger* into) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = TabFields(line);
        if (f.size() == 4 && f[0] == "R") {
            // emplace keeps the first row of a token; a repeat is only counted in duplicateTokens.
            if (!into->rows.emplace(f[1], LedgerRow{f[2], Unhex(f[3])}).second)
                ++into->duplicateTokens;
        } else if (f.size() == 4 && f[0] == "M") {
            // A repeated maybe token keeps its first row and is not counted.
            into->maybe.emplace(f[1], LedgerRow{f[2], Unhex(f[3])});
        } else if (f.size() == 3 && f[0] == "P") {
            into->poison.push_back({f[1], f[2]});
        } else if (f.size() == 2 && f[0] == "Q") {
            into->poisonTokens.insert(f[1]);
        } else if (f.size() == 2 && f[0] == "F") {
            ++into->flushFailures;
            // flushCodes counts failures per code; atoi turns an unreadable code into 0.
            ++into->flushCodes[std::atoi(f[1].c_str())];
        }
        // Anything else is a line cut by the end of the writer: ignored.
    }
    return true;
}

// Finds tokens made of 'K', digits, 'x' and digits; e.g. "a K12x3 K4 b" gives only "K12x3",
// because "K4" has no 'x' part.
std::vector<std::string> TokensIn(const std::string& text) {
    std::vector<std::string> out;
    auto digit = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != 'K' || !digit(i + 1)) continue;
        size_t j = i + 1;
        while (digit(j)) ++j;
        if (j >= text.size() || text[j] != 'x' || !digit(j + 1)) continue;
        size_t k = j + 1;
        while (digit(k)) ++k;
        out.push_back(text.substr(i, k - i));
        // Resumes after the match, so a token's digits are not scanned again.
        i = k - 1;
    }
    return out;
}

namespace {

// The msg lines of a status record file read as bytes (no lock taken, so a
// batch is never kept waiting): "msg=" up to the end of the object; the
// other keys that follow decode as text of their own, which is harmless for
// finding a file's name.
void GatherFile(const std::string& path, std::set<std::string>* lines) {
    const std::string text = ReadFile(path);
    // at + 5 skips "\nmsg="; without the end marker the rest of the file is taken.
    const size_t at = text.find("\nmsg=");
    if (at == std::string::npos) return;
    const size_t end = text.find("\r\nend\r\n", at);
    const std::string msg =
        text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    for (const std::string& l : DecodeMsg(msg.c_str())) lines->insert(l);
}

}  // namespace

// Reads every entry of the status directory as bytes; an entry without a msg line adds nothing.
void GatherStatusMessages(const Installation& inst, std::set<std::string>* lines) {
    for (const std::string& name : EntriesOf(inst.statusDir))
        GatherFile(inst.statusDir + "/" + name, lines);
}

// Points logfname in the data/app object file at a trace file in dir named with today's date, and
// returns that path for GatherLogLines.
std::string SetTraceLog(const Installation& inst, const std::string& dir) {
    std::string today;
    comDateToday(today);
    const std::string path = dir + "/trace" + today + ".log";
    WriteFile(inst.base + "/data/app", ObjectOneFile({"logfname=" + path}));
    return path;
}

void GatherLogLines(const std::string& path, std::set<std::string>* lines) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines->insert(line);
}

// This state lives on the heap and is shared with the watch thread through a raw pointer; the
// destructor joins the thread before the state is freed. mu guards lines only.
struct MessageWatch::State {
    Installation inst;
    std::mutex mu;
    std::set<std::string> lines;
    std::atomic<bool> stop{false};
    std::thread thread;
};

MessageWatch::MessageWatch(const Installation& inst) : state_(std::make_unique<State>()) {
    state_->inst = inst;
    State* st = state_.get();
    st->thread = std::thread([st] {
        // Non-blocking, so a read after poll cannot hang; if inotify is unavailable, the thread
        // only sleeps, and Lines() still takes its own snapshot.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        int wd = -1;
        while (!st->stop.load()) {
            if (wd < 0 && fd >= 0) {
                // The status directory may come into being only later.
                wd = inotify_add_watch(fd, st->inst.statusDir.c_str(),
                                       IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE);
                // Events from before the watch are never seen, so the records already present are
                // read once when the watch is set.
                if (wd >= 0) {
                    std::set<std::string> now;
                    GatherStatusMessages(st->inst, &now);
                    std::lock_guard<std::mutex> lock(st->mu);
                    st->lines.insert(now.begin(), now.end());
                }
            }
            struct pollfd pfd = {fd, POLLIN, 0};
            // The 100 ms poll timeout and the 100 ms sleep let the loop notice stop within about
            // that time.
            if (fd < 0 || wd < 0 || poll(&pfd, 1, 100) <= 0) {
                if (fd < 0 || wd < 0) usleep(100000);
                continue;
            }
            alignas(struct inotify_event) char buf[8192];
            const ssize_t n = read(fd, buf, sizeof buf);
            std::set<std::string> names;
            // Each event is a fixed header plus len bytes of padded name; events without a name,
            // which are about the directory itself, are skipped.
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
                if (ev->len) names.insert(ev->name);
                off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            }
            std::set<std::string> now;
            // Only the files named in this batch of events are reread. Lines gathered earlier are
            // kept, so messages of records since rewritten or removed stay in the set.
            for (const std::string& name : names) GatherFile(st->inst.statusDir + "/" + name, &now);
            std::lock_guard<std::mutex> lock(st->mu);
            st->lines.insert(now.begin(), now.end());
        }
        if (fd >= 0) close(fd);
    });
}

MessageWatch::~MessageWatch() {
    // The thread sees stop within one poll timeout, so join returns soon after.
    state_->stop = true;
    state_->thread.join();
}

// Merges a fresh read of every record with what the thread gathered, and returns a copy.
std::set<std::string> MessageWatch::Lines() {
    std::set<std::string> now;
    GatherStatusMessages(state_->inst, &now);
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->lines.insert(now.begin(), now.end());
    return state_->lines;
}

std::vector<std::string> SpoolWaiting(const Installation& inst) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms turn a missing spool root or unit into an empty list instead of an
    // exception.
    for (const auto& unit : fs::directory_iterator(inst.spoolRoot, ec)) {
        const std::string hour = unit.path().filename().string();
        if (!unit.is_directory() || !AccLogIsSpoolUnit(hour.c_str(), true)) continue;
        std::error_code ec2;
        for (const auto& f : fs::directory_iterator(unit.path(), ec2))
            if (!f.is_directory()) out.push_back(hour + "/" + f.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string CutoffDate(int months) {
    std::string today, cut;
    comDateToday(today);
    comDateAddMonths(today.c_str(), -months, cut);
    return cut;
}

// expired, maybeStored, quarantined, journalsLeft and statusMovedAside are reported but do not
// fail the check.
bool CheckResult::ok() const {
    return lost == 0 && doubled == 0 && unknown == 0 && altered == 0 && poisonRowsStored == 0 &&
           quarantineBad == 0 && poisonMissing == 0 && unexplained == 0 && databasesBroken == 0 &&
           statusBad == 0 && spoolLeft.empty();
}

std::string CheckResult::Figures() const {
    std::ostringstream s;
    s << "rows written " << written << ", stored " << stored << ", lost " << lost << ", doubled "
      << doubled << ", expired " << expired << ", unknown " << unknown << ", altered " << altered
      << ", stored of failed flushes " << maybeStored
      << ", quarantined files " << quarantined << " (bad " << quarantineBad << ", missing "
      << poisonMissing << ", unexplained " << unexplained << ", rows stored "
      << poisonRowsStored << "), databases " << databases << " (broken " << databasesBroken
      << "), status records " << statusRecords << " (unreadable " << statusBad
      << "), left in the spool " << spoolLeft.size() << ", journals left " << journalsLeft;
    return s.str();
}

CheckResult CheckInstallation(const Installation& inst, const Ledger& ledger,
                              const CheckOptions& options,
                              const std::set<std::string>& messages) {
    CheckResult r;
    // Sets the path base before CheckStatusRecords loads records by name alone.
    comPathSetBase(inst.base.c_str());

    // The databases: sound, and what they hold.
    std::map<std::string, int> found;
    for (const std::string& name : EntriesOf(inst.logDir)) {
        const std::string path = inst.logDir + "/" + name;
        // Journal files left next to the databases are counted, not checked.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0) {
            ++r.journalsLeft;
            continue;
        }
        if (!IsPeriodDb(name)) continue;
        ++r.databases;
        const std::string integrity = RawOne(path, "PRAGMA integrity_check");
        // A database that fails integrity_check has its rows ignored, so its tokens are neither
        // found nor looked up.
        if (integrity != "ok") {
            ++r.databasesBroken;
            Problem(&r, name + ": integrity_check: " + integrity);
            continue;
        }
        for (const auto& row :
             RawRows(path, "SELECT target_col, login_username, access_time FROM TT_ACCESSLOG")) {
            // One target_col may carry several tokens; each is counted in found, poison ones
            // included.
            for (const std::string& token : TokensIn(row[0])) {
                ++found[token];
                if (ledger.poisonTokens.count(token)) {
                    ++r.poisonRowsStored;
                    Problem(&r, "a row of a poison file stored: " + token + " in " + name);
                    continue;
                }
                const LedgerRow* written = nullptr;
                if (auto it = ledger.rows.find(token); it != ledger.rows.end()) written = &it->second;
                // A token present in both maps is compared with its maybe row.
                if (auto it = ledger.maybe.find(token); it != ledger.maybe.end()) written = &it->second;
                if (!written) {
                    ++r.unknown;
                    Problem(&r, "unknown token " + token + " in " + name);
                    continue;
                }
                std::string login;
                // A NULL login reads as "<null>" and is compared as empty. The stored UTF-8 is
                // converted to Shift_JIS before it is compared with the ledger's bytes, and a
                // failed conversion also counts as altered.
                const std::string stored = row[1] == "<null>" ? std::string() : row[1];
                if (comUtf8ToSjis(stored.c_str(), login) != 0 || login != written->login) {
                    ++r.altered;
                    Problem(&r, token + ": login stored as hex " + HexOf(stored) +
                                    ", written as hex " + HexOf(written->login));
                }
                // One row can count twice in altered, once for its login and once for its time.
                if (row[2] != written->time) {
                    ++r.altered;
                    Problem(&r, token + ": access_time " + row[2] + ", written " + written->time);
                }
            }
        }
    }

    // Every row written: once, or (older than the cut-off) not at all.
    r.written = static_cast<int64_t>(ledger.rows.size());
    for (const auto& [token, row] : ledger.rows) {
        auto it = found.find(token);
        const int n = it == found.end() ? 0 : it->second;
        if (n >= 1) ++r.stored;
        if (n > 1) {
            ++r.doubled;
            Problem(&r, token + " stored " + std::to_string(n) + " times");
        }
        if (n == 0) {
            // A row never stored counts as expired only when a cut-off is given and the first
            // eight characters of its time sort before it; otherwise it is lost.
            if (!options.cutoff.empty() && row.time.substr(0, 8) < options.cutoff) {
                ++r.expired;
            } else {
                ++r.lost;
                Problem(&r, token + " (" + row.time + ") lost");
            }
        }
    }

    for (const auto& [token, row] : ledger.maybe) {
        auto it = found.find(token);
        const int n = it == found.end() ? 0 : it->second;
        // A maybe row may be stored once or not at all; only storing it more than once is a fault.
        if (n == 1) ++r.maybeStored;
        if (n > 1) {
            ++r.doubled;
            Problem(&r, token + " (of a failed flush) stored " + std::to_string(n) + " times");
        }
    }

    // The spool: no file waits; only directories of the current hour stay.
    r.spoolLeft = SpoolWaiting(inst);
    for (const std::string& f : r.spoolLeft) Problem(&r, "left in the spool: " + f);
    std::error_code ec;
    for (const auto& unit : fs::directory_iterator(inst.spoolRoot, ec)) {
        const std::string hour = unit.path().filename().string();
        if (!unit.is_directory() || !AccLogIsSpoolUnit(hour.c_str(), true)) continue;
        // Directories of the current hour or later may stay empty; with no current hour given,
        // every empty unit directory is a problem. Units that hold files are already in spoolLeft.
        if (!options.currentHour.empty() && hour >= options.currentHour) continue;
        if (EntriesOf(unit.path().string()).empty()) {
            r.spoolLeft.push_back(hour + "/");
            Problem(&r, "past hour directory left: " + hour);
        }
    }

    // The quarantine: exactly the poison files, byte for byte, each named by
    // a message line.
    std::map<std::string, const LedgerPoison*> poison;
    for (const LedgerPoison& p : ledger.poison) poison[p.rel] = &p;
    std::set<std::string> quarantined;
    const std::string qroot = inst.spoolRoot + "/" + kAccLogQuarantineDir;
    // Each quarantined file must be a ledger poison file and must match its saved copy byte for
    // byte.
    for (const std::string& rel : FilesBelow(qroot)) {
        ++r.quarantined;
        quarantined.insert(rel);
        auto it = poison.find(rel);
        if (it == poison.end()) {
            ++r.quarantineBad;
            Problem(&r, "quarantined, not a poison file: " + rel);
            continue;
        }
        if (!FileExists(it->second->copy) ||
            ReadFile(qroot + "/" + rel) != ReadFile(it->second->copy)) {
            ++r.quarantineBad;
            Problem(&r, "quarantined file changed: " + rel);
        }
        // With no '/' in rel, rfind gives npos, and npos + 1 wraps to 0, so the whole rel is the
        // file name.
        const std::string file = rel.substr(rel.rfind('/') + 1);
        bool named = false;
        for (const std::string& line : messages)
            if (line.find(file) != std::string::npos) named = true;
        if (!named) {
            ++r.unexplained;
            Problem(&r, "no message names the quarantined " + rel);
        }
    }
    for (const LedgerPoison& p : ledger.poison) {
        if (quarantined.count(p.rel)) continue;
        // A poison file that is neither quarantined nor still in the spool has vanished.
        if (!FileExists(inst.spoolRoot + "/" + p.rel)) {
            ++r.poisonMissing;
            Problem(&r, "poison file gone: " + p.rel);
        }
    }

    CheckStatusRecords(inst, &r);
    return r;
}

}  // namespace acctest
