// A web program's access-log writer that fills the spool, for the crash test
// and the soak run of the batch. Every row goes through the library's writer
// (CXioAccLogRecord: RecordSql, RecordFileOp, RecordOperation, Flush) and
// carries a token "K<writer>x<number>" in its target; realistic values, some
// of them hostile (quotes, backslashes, Shift_JIS whose second byte is 0x5C,
// line feeds, format directives, SQL). Files of past hours are written with
// the writer's clock set back (a clock wrapper of the platform layer), so
// they land in the hour directory of that moment with that access_time.
// What was written is logged in a ledger (spoolaudit.h) after each flush.
//
//   acclogfill past <base> <ledger> <writer> <seed> <files> <rows> <days> <poison>
//       writes files (1..2*rows rows each) at random moments of the days
//       that lie <days> back (a comma list of day counts, each >= 1), then
//       <poison> poison files (a login name longer than a statement value
//       may be), a copy of each kept beside the ledger; prints
//       "done <files> <rows>".
//   acclogfill loop <base> <ledger> <writer> <seed> <scratch> <poison> <maxdays> <pace-ms>
//       first writes <poison> poison files into the base directory
//       <scratch> (its own, not the spool's); then, until a line arrives on
//       stdin or stdin closes, writes files of 1..40 rows, two in three of
//       the current hour, the others of a moment up to <maxdays> days back,
//       pausing up to pace-ms after each, and now and then places one of
//       the poison files into the spool (staged in the temporary directory,
//       synced, renamed into its hour directory). Prints "ready" after the
//       first file, and at the end "done <files> <rows> <failed flushes>".
// Exit status 0, 1 on a failure of the writer's set-up, 2 for bad arguments.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cxiocom/app.h"
#include "log/acclogrecord.h"
#include "platform/date.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "support/holder.h"
#include "support/spoolaudit.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

// The writer's clock: the real one, or a moment the writer was set to.
class FillClock : public ComEnvWrapper {
  public:
    FillClock() : ComEnvWrapper(comEnvDefault()) {}
    time_t Now() override { return fixed_ ? fixed_ : target()->Now(); }
    void Set(time_t when) { fixed_ = when; }

  private:
    time_t fixed_ = 0;
};

FillClock* g_clock = nullptr;

// The user id of poison files, so that they can be found by name: one per
// writer, since writers side by side may write theirs into one hour.
constexpr int kPoisonUser = 9900;

const std::vector<std::string>& Hostile() {
    static const std::vector<std::string> values = {
        "yamada",
        "suzuki.t",
        "O'Brien",
        "say \"hi\" and 'bye'",
        "C:\\Users\\back\\slash\\",
        "\\'",
        "\x95\x5c\x8e\xa6\x83\x5c\x83\x74\x83\x67",  // Shift_JIS, 0x5C second bytes
        "\x8e\x52\x93\x63\x91\xbe\x98\x59",          // a Japanese name
        "\x94\x5c\x97\xcd\x5c",                      // 0x5C second byte, then a backslash
        "\xb6\xc0\xb6\xc5",                          // one-byte katakana
        "line one\nline two",
        "%s%n%d%%",
        "'; DROP TABLE TT_ACCESSLOG; --",
        "",
        std::string(1500, 'L'),
    };
    return values;
}

std::string Pick(std::mt19937& rng) {
    const auto& v = Hostile();
    // Plain names most of the time.
    if (rng() % 3 != 0) return v[rng() % 2];
    return v[rng() % v.size()];
}

// Records one row with the token; the login name is set first.
void RecordRow(CXioAccLogRecord& w, std::mt19937& rng, const std::string& token,
               const std::string& login) {
    (void)w.setLoginName(login.c_str());  // a text buffer: only memory can refuse it
    const std::string h = Pick(rng);
    switch (rng() % 5) {
        case 0:
            (void)w.RecordSql(("UPDATE TT_SCHEDULE SET title='" + h + "' WHERE tok='" + token +
                               "' AND note='" + Pick(rng) + "'")
                                  .c_str(),
                              0, 0, "");
            break;
        case 1:
            (void)w.RecordSql(("INSERT INTO TT_MAIL (sid_user,tok_id,subject) VALUES (5,'" +
                               token + "','" + h + "')")
                                  .c_str(),
                              0, 0, "");
            break;
        case 2:
            (void)w.RecordFileOp("upd", ("data/user/5/" + h).c_str(), token.c_str(), 0, 0);
            break;
        case 3:
            (void)w.RecordOperation("login", h.c_str(), token.c_str(), 0, "");
            break;
        default:
            (void)w.RecordSql(("DELETE FROM TT_X WHERE tok='" + token + "'").c_str(), -1000006,
                              19, ("constraint failed: " + h).c_str());
            break;
    }
}

// Local time of a day `days` back at hour:minute:second.
time_t DaysBack(int days, int hour, int minute, int second) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_mday -= days;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::string NowText() {
    std::string out;
    comDateTimeNow(out);
    return out;
}

struct Writer {
    int number = 0;
    int64_t next = 0;  // the next token's number
    std::unique_ptr<CXioAccLogRecord> rec;
    std::mt19937 rng;

    std::string Token() { return "K" + std::to_string(number) + "x" + std::to_string(++next); }

    int Setup() {
        if (comAppInit() != 0) return 1;
        rec = std::make_unique<CXioAccLogRecord>();
        rec->setEnabledKind(0, CXioAccLogRecord::kKindUpdate);
        rec->setOn(true);
        return 0;
    }

    // One file of n rows at the clock's moment; the rows go into the ledger
    // once the flush succeeded.
    int File(int n, acctest::LedgerWriter& ledger) {
        (void)rec->setUserId(std::to_string(1 + rng() % 40).c_str());  // digits: accepted
        (void)rec->setModuleId(std::to_string(rng() % 30).c_str());
        (void)rec->setCommand(Pick(rng).c_str());
        (void)rec->setProgramName(rng() % 2 ? "schedule.exe" : "\x83\x81\x81\x5b\x83\x8b.exe");
        std::vector<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < n; ++i) {
            rows.emplace_back(Token(), Pick(rng));
            RecordRow(*rec, rng, rows.back().first, rows.back().second);
        }
        const std::string time = NowText();
        const int rc = rec->Flush();
        if (rc != 0) {
            // The writer says the rows are lost; should the file be there
            // all the same, its rows may be found once.
            ledger.FlushFailed(rc);
            for (const auto& [token, login] : rows) ledger.MaybeRow(token, time, login);
        } else {
            for (const auto& [token, login] : rows) ledger.Row(token, time, login);
        }
        ledger.Sync();
        return rc;
    }

    // A poison file at the clock's moment: one login name too long for a
    // statement. Returns its path below the data directory's spool root
    // ("<hour>/<file>"), "" when the flush failed.
    std::string Poison(const std::string& dataDir, acctest::LedgerWriter& ledger) {
        const std::string hour = NowText().substr(0, 10);
        const std::string dir = dataDir + "/accesslog/acclogging/" + hour;
        const std::set<std::string> before = acctest::EntriesOf(dir);
        const std::string user = std::to_string(kPoisonUser + number);
        (void)rec->setUserId(user.c_str());
        const std::string login(5000, 'p');
        std::vector<std::string> tokens;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; ++i) {
            tokens.push_back(Token());
            RecordRow(*rec, rng, tokens.back(), i == 0 ? login : Pick(rng));
        }
        if (rec->Flush() != 0) return std::string();
        for (const std::string& name : acctest::EntriesOf(dir)) {
            if (before.count(name) || name.rfind(user + "_", 0) != 0) continue;
            for (const std::string& t : tokens) ledger.PoisonRow(t);
            return hour + "/" + name;
        }
        return std::string();
    }
};

std::string DataDir(const std::string& base) { return base + "/data"; }

int Past(char** argv) {
    const std::string base = argv[2], ledgerPath = argv[3];
    Writer w;
    w.number = std::atoi(argv[4]);
    w.rng.seed(static_cast<unsigned>(std::atoi(argv[5])));
    const int files = std::atoi(argv[6]), rows = std::atoi(argv[7]), poison = std::atoi(argv[9]);
    std::vector<int> days;
    std::stringstream list(argv[8]);
    for (std::string d; std::getline(list, d, ',');) days.push_back(std::atoi(d.c_str()));
    if (days.empty()) return 2;

    comPathSetBase(base.c_str());
    if (w.Setup() != 0) return 1;
    acctest::LedgerWriter ledger(ledgerPath);
    if (!ledger.ok()) return 1;
    int64_t written = 0;
    auto at = [&] {
        g_clock->Set(DaysBack(days[w.rng() % days.size()], static_cast<int>(w.rng() % 24),
                              static_cast<int>(w.rng() % 60), static_cast<int>(w.rng() % 60)));
    };
    for (int f = 0; f < files; ++f) {
        at();
        const int n = 1 + static_cast<int>(w.rng() % (2 * rows));
        if (w.File(n, ledger) == 0) written += n;
    }
    const std::string copies = ledgerPath + ".poison";
    fs::create_directories(copies);
    for (int p = 0; p < poison; ++p) {
        at();
        const std::string rel = w.Poison(DataDir(base), ledger);
        if (rel.empty()) return 1;
        const std::string copy = copies + "/" + std::to_string(p);
        fs::copy_file(DataDir(base) + "/accesslog/acclogging/" + rel, copy);
        ledger.Poison(rel, copy);
    }
    ledger.Sync();
    comAppRelease();
    std::printf("done %d %lld\n", files, static_cast<long long>(written));
    return 0;
}

// Places a copy of the file src as the spool file rel: staged in the
// temporary directory, synced, renamed into its hour directory (made when
// missing, again should the batch remove it meanwhile).
bool Place(const std::string& base, const std::string& src, const std::string& rel, int n) {
    const std::string tmp = DataDir(base) + "/tmp/poison-" + std::to_string(getpid()) + "-" +
                            std::to_string(n);
    const std::string bytes = acctest::ReadFile(src);
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
              std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        fs::remove(tmp);
        return false;
    }
    const std::string target = DataDir(base) + "/accesslog/acclogging/" + rel;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::error_code ec;
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (std::rename(tmp.c_str(), target.c_str()) == 0) return true;
    }
    fs::remove(tmp);
    return false;
}

int Loop(char** argv) {
    const std::string base = argv[2], ledgerPath = argv[3], scratch = argv[6];
    Writer w;
    w.number = std::atoi(argv[4]);
    w.rng.seed(static_cast<unsigned>(std::atoi(argv[5])));
    const int poisonCount = std::atoi(argv[7]), maxDays = std::atoi(argv[8]),
              paceMs = std::atoi(argv[9]);
    acctest::LedgerWriter ledger(ledgerPath);
    if (!ledger.ok()) return 1;

    // The poison files, written by the writer into a base of their own.
    std::vector<std::string> poison;
    if (poisonCount > 0) {
        fs::create_directories(DataDir(scratch));
        comPathSetBase(scratch.c_str());
        if (w.Setup() != 0) return 1;
        for (int p = 0; p < poisonCount; ++p) {
            // Some hour of the last day, never ahead of the clock.
            g_clock->Set(time(nullptr) - static_cast<time_t>(w.rng() % 86400));
            const std::string rel = w.Poison(DataDir(scratch), ledger);
            if (!rel.empty()) poison.push_back(rel);
        }
        g_clock->Set(0);
        w.rec.reset();
        comAppRelease();
    }

    comPathSetBase(base.c_str());
    if (w.Setup() != 0) return 1;
    int files = 0, failed = 0, placed = 0;
    int64_t rows = 0;
    while (files == 0 || !acctest::ReleasedYet()) {
        if (w.rng() % 3 == 0) {
            // A moment of a past hour (of today, or up to maxdays back).
            const int days = static_cast<int>(w.rng() % (maxDays + 1));
            time_t when = DaysBack(days, static_cast<int>(w.rng() % 24),
                                   static_cast<int>(w.rng() % 60), static_cast<int>(w.rng() % 60));
            const time_t hourAgo = time(nullptr) - 3600;
            if (when > hourAgo) when = hourAgo - static_cast<time_t>(w.rng() % 3600);
            g_clock->Set(when);
        } else {
            g_clock->Set(time(nullptr));
        }
        const int n = 1 + static_cast<int>(w.rng() % 40);
        if (w.File(n, ledger) == 0) {
            rows += n;
        } else {
            ++failed;
        }
        ++files;
        g_clock->Set(0);
        if (placed < static_cast<int>(poison.size()) && w.rng() % 40 == 0) {
            const std::string& rel = poison[placed];
            const std::string src = DataDir(scratch) + "/accesslog/acclogging/" + rel;
            if (Place(base, src, rel, placed)) {
                ledger.Poison(rel, src);
                ledger.Sync();
                ++placed;
            }
        }
        if (paceMs > 0) usleep(static_cast<useconds_t>(w.rng() % paceMs) * 1000);
    }
    comAppRelease();
    std::printf("done %d %lld %d\n", files, static_cast<long long>(rows), failed);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    FillClock clock;
    g_clock = &clock;
    comEnvInstall(&clock);
    int rc = 2;
    if (argc == 10 && std::string(argv[1]) == "past") rc = Past(argv);
    else if (argc == 10 && std::string(argv[1]) == "loop") rc = Loop(argv);
    else
        std::fprintf(stderr,
                     "usage: acclogfill past <base> <ledger> <writer> <seed> <files> <rows> "
                     "<days> <poison>\n"
                     "       acclogfill loop <base> <ledger> <writer> <seed> <scratch> <poison> "
                     "<maxdays> <pace-ms>\n");
    comEnvInstall(nullptr);
    return rc;
}
