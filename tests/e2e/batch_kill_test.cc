// The batch killed with SIGKILL at random moments while it merges a large
// spool, restarted, killed again, until the spool is drained; then SQLite
// itself shows that every spooled row is stored exactly once.
//
// Each round lays out an installation (daily databases, one month kept),
// writes a spool of a few thousand rows over several past days and hours
// through the library's writer (two writer processes side by side; some days
// older than the month kept, so the expiry deletes their databases), a few
// poison files (a value too long for a statement; a file that is not a data
// file at all), and a database of a week that spans the cut-off, so the
// expiry deletes rows and compacts. The batch then runs with no pause between
// cycles and is killed again and again, each kill aimed at random at any
// moment, inside a transaction, just after a commit, among the spool
// deletions or inside the expiry (batchkill.h). At the end of the round a
// batch drains what is left and stops on a stop request, and the round is
// checked (spoolaudit.h): every row once (or, older than the cut-off, gone),
// poison files in the quarantine byte for byte and named by a message (in a
// status record, or in the log file),
// every database passing integrity_check, every status record readable.
//
// ACCLOG_BATCH_KILLS sets the number of kills (default 24), ACCLOG_KILL_SEED
// the seed (default 1).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "support/batchkill.h"
#include "support/batfixture.h"
#include "support/holder.h"
#include "support/spoolaudit.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::Installation;

constexpr int kKillsPerRound = 8;
constexpr int kWriters = 2;
constexpr int kFilesPerWriter = 45;
constexpr int kRowsPerFile = 20;  // on average
// Days back of the spool's files: the last four lie before the cut-off of
// one month kept.
constexpr const char* kSpoolDays = "1,2,3,5,8,36,40,45,52";

// A database of a week around the cut-off with two rows before it and two
// from it on; its rows go into the test's own ledger.
std::string SpanningDb(const Installation& inst, const std::string& cut,
                       acctest::LedgerWriter& ledger) {
    std::string first, last;
    comDateAddDays(cut.c_str(), -3, first);
    comDateAddDays(cut.c_str(), 3, last);
    const std::string name = "acclogging_" + first + "_" + last + ".db";
    const std::string path = inst.logDir + "/" + name;
    std::filesystem::copy_file(inst.logDir + "/" + kPeriodDbTemplate, path);
    std::string sql = "BEGIN;";
    int n = 0;
    for (int days : {-3, -1, 0, 3}) {
        std::string day;
        comDateAddDays(cut.c_str(), days, day);
        const std::string token = "K900x" + std::to_string(++n);
        const std::string time = day + "120000";
        const std::string login = "\x95\x5c\x8e\xa6";  // Shift_JIS, as the writers log it
        std::string utf8;
        EXPECT_EQ(0, comSjisToUtf8(login.c_str(), utf8));
        sql += "INSERT INTO TT_ACCESSLOG (access_time, target_col, login_username) VALUES ('" +
               time + "','" + token + "','" + utf8 + "');";
        ledger.Row(token, time, login);
    }
    sql += "COMMIT;";
    EXPECT_EQ(0, acctest::RawExec(path, sql));
    return name;
}

// A file that is not a data file at all, in an hour directory of yesterday.
void GarbageFile(const Installation& inst, const std::string& dir, acctest::LedgerWriter& ledger) {
    std::string yesterday;
    std::string today;
    comDateToday(today);
    comDateAddDays(today.c_str(), -1, yesterday);
    const std::string rel = yesterday + "07/0_12345_0101";
    std::string bytes("\x00\x01\xff\xfe not a data file\r\n\x81", 23);
    for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i * 37);
    std::filesystem::create_directories(inst.spoolRoot + "/" + yesterday + "07");
    acctest::WriteFile(inst.spoolRoot + "/" + rel, bytes);
    acctest::WriteFile(dir + "/garbage", bytes);
    ledger.Poison(rel, dir + "/garbage");
}

// Whether the expiry still has work: a daily database before the cut-off, or
// rows before it in the database that spans it.
bool ExpiryAhead(const Installation& inst, const std::string& cut, const std::string& spanning) {
    for (const std::string& name : acctest::EntriesOf(inst.logDir))
        if (name.size() == 22 && name.rfind("acclogging_", 0) == 0 && name.substr(11, 8) < cut)
            return true;
    return acctest::RawOne(inst.logDir + "/" + spanning, "SELECT COUNT(*) FROM TT_ACCESSLOG") != "2";
}

TEST(BatchKillTest, KilledAtRandomMomentsTheBatchStoresEveryRowOnce) {
    const int kills = acctest::EnvCount("ACCLOG_BATCH_KILLS", 24);
    const int seed = acctest::EnvCount("ACCLOG_KILL_SEED", 1);
    const auto started = std::chrono::steady_clock::now();
    acctest::KillStats stats;
    acctest::CheckResult total;
    int rounds = 0;

    for (int round = 0; stats.kills < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        ++rounds;
        acctest::TempDir dir;
        const Installation inst = acctest::LayOutInstallation(dir.sub("base"), "d", "1");
        comPathSetBase(inst.base.c_str());
        const std::string cut = acctest::CutoffDate(1);

        std::string spanning;
        {
            acctest::LedgerWriter ledger(dir.sub("ledger-test"));
            spanning = SpanningDb(inst, cut, ledger);
            GarbageFile(inst, dir.path(), ledger);
        }
        {
            std::vector<std::unique_ptr<acctest::HelperProcess>> writers;
            for (int w = 1; w <= kWriters; ++w)
                writers.push_back(std::make_unique<acctest::HelperProcess>(
                    "acclogfill",
                    std::vector<std::string>{"past", inst.base, dir.sub("ledger-" + std::to_string(w)),
                                             std::to_string(w),
                                             std::to_string(seed * 1000 + round * 10 + w),
                                             std::to_string(kFilesPerWriter),
                                             std::to_string(kRowsPerFile), kSpoolDays, "2"}));
            for (auto& w : writers) ASSERT_EQ(0u, w->Line().rfind("done ", 0));
        }
        acctest::Ledger ledger;
        ASSERT_TRUE(acctest::ReadLedger(dir.sub("ledger-test"), &ledger));
        for (int w = 1; w <= kWriters; ++w)
            ASSERT_TRUE(acctest::ReadLedger(dir.sub("ledger-" + std::to_string(w)), &ledger));
        // Without a full disk every flush of the writers succeeds.
        EXPECT_EQ(0, ledger.flushFailures) << ::testing::PrintToString(ledger.flushCodes);
        ASSERT_EQ(0, ledger.duplicateTokens);

        const std::string log = acctest::SetTraceLog(inst, dir.path());
        std::filesystem::create_directories(inst.statusDir);
        acctest::MessageWatch messages(inst);
        acctest::BatchKiller killer(inst, static_cast<uint32_t>(seed * 7919 + round), {spanning});
        // Kills anywhere but in the expiry while the spool waits; the expiry
        // comes after the first whole merge, so once the spool is drained a
        // last kill waits for it, if it has not run yet.
        auto kill = [&](int aim) {
            if (killer.KillOnce(&stats, aim)) return true;
            ADD_FAILURE() << "the batch ended by itself: " << stats.Text();
            for (const std::string& l : stats.exitMessages) ADD_FAILURE() << l;
            return false;
        };
        std::uniform_int_distribution<int> mergeAims(acctest::kAimAnyTime,
                                                     acctest::kAimInSpoolDeletion);
        std::mt19937 aims(static_cast<unsigned>(seed * 31 + round));
        for (int k = 0; k < kKillsPerRound && stats.kills < kills; ++k) {
            if (!kill(mergeAims(aims))) return;
            if (acctest::SpoolWaiting(inst).empty()) break;
        }
        if (stats.kills < kills && ExpiryAhead(inst, cut, spanning) && !kill(acctest::kAimInExpiry))
            return;
        const acctest::DrainResult drain = acctest::DrainAndStop(inst, 120000);
        ASSERT_TRUE(drain.drained && drain.status == 0)
            << (drain.endedEarly ? "ended by itself, " : "") << "status " << drain.status
            << ", waiting " << acctest::SpoolWaiting(inst).size()
            << "; " << (drain.batMsg.empty() ? "" : drain.batMsg.front());
        acctest::CheckOptions options;
        options.cutoff = cut;
        std::set<std::string> lines = messages.Lines();
        acctest::GatherLogLines(log, &lines);
        const acctest::CheckResult r = acctest::CheckInstallation(inst, ledger, options, lines);
        EXPECT_TRUE(r.ok()) << r.Figures();
        for (const std::string& p : r.problems) ADD_FAILURE() << p;
        // The expiry ran after the last merge: no row before the cut-off is
        // left in the database that spans it.
        EXPECT_EQ("2", acctest::RawOne(inst.logDir + "/" + spanning,
                                       "SELECT COUNT(*) FROM TT_ACCESSLOG"));
        total.written += r.written;
        total.stored += r.stored;
        total.lost += r.lost;
        total.doubled += r.doubled;
        total.expired += r.expired;
        total.quarantined += r.quarantined;
        total.databases += r.databases;
        if (HasFailure()) break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s; rounds %d, rows %lld, stored %lld, lost %lld, doubled %lld, expired %lld, "
                "quarantined %d, databases %d (%.1f s)\n",
                stats.Text().c_str(), rounds, static_cast<long long>(total.written),
                static_cast<long long>(total.stored), static_cast<long long>(total.lost),
                static_cast<long long>(total.doubled), static_cast<long long>(total.expired),
                total.quarantined, total.databases, seconds);
}

// Killed just after a commit, before the spool files go, and the rotation
// changed before the next start: the files whose rows were committed must
// not be stored again in the database of the new rotation.
TEST(BatchKillTest, KilledAfterACommitAndTheRotationChangedNoRowIsStoredTwice) {
    const int seed = acctest::EnvCount("ACCLOG_KILL_SEED", 1);
    const char* const rotations[] = {"m", "w", "d", "y", "2m", "d"};
    acctest::KillStats stats;
    acctest::TempDir dir;
    const Installation inst = acctest::LayOutInstallation(dir.sub("base"), "d", "999");
    comPathSetBase(inst.base.c_str());
    {
        std::vector<std::unique_ptr<acctest::HelperProcess>> writers;
        for (int w = 1; w <= kWriters; ++w)
            writers.push_back(std::make_unique<acctest::HelperProcess>(
                "acclogfill",
                std::vector<std::string>{"past", inst.base, dir.sub("ledger-" + std::to_string(w)),
                                         std::to_string(w), std::to_string(seed * 1000 + w),
                                         std::to_string(kFilesPerWriter), std::to_string(kRowsPerFile),
                                         "1,2,3,5,8,13", "2"}));
        for (auto& w : writers) ASSERT_EQ(0u, w->Line().rfind("done ", 0));
    }
    acctest::Ledger ledger;
    for (int w = 1; w <= kWriters; ++w)
        ASSERT_TRUE(acctest::ReadLedger(dir.sub("ledger-" + std::to_string(w)), &ledger));
    const std::string log = acctest::SetTraceLog(inst, dir.path());
    std::filesystem::create_directories(inst.statusDir);
    acctest::MessageWatch messages(inst);
    acctest::BatchKiller killer(inst, static_cast<uint32_t>(seed * 7919));
    int hits = 0;
    for (const char* rotate : rotations) {
        if (acctest::SpoolWaiting(inst).empty()) break;
        const int before = stats.hit[acctest::kAimAfterCommit];
        ASSERT_TRUE(killer.KillOnce(&stats, acctest::kAimAfterCommit)) << stats.Text();
        hits += stats.hit[acctest::kAimAfterCommit] - before;
        acctest::SetRotation(inst, rotate);
    }
    EXPECT_GT(hits, 0) << stats.Text();
    const acctest::DrainResult drain = acctest::DrainAndStop(inst, 120000);
    ASSERT_TRUE(drain.drained && drain.status == 0) << "status " << drain.status;
    std::set<std::string> lines = messages.Lines();
    acctest::GatherLogLines(log, &lines);
    const acctest::CheckResult r = acctest::CheckInstallation(inst, ledger, acctest::CheckOptions(), lines);
    EXPECT_TRUE(r.ok()) << r.Figures();
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
    EXPECT_EQ(r.doubled, 0);
    std::printf("%s; rows %lld, stored %lld, lost %lld, doubled %lld, databases %d\n",
                stats.Text().c_str(), static_cast<long long>(r.written),
                static_cast<long long>(r.stored), static_cast<long long>(r.lost),
                static_cast<long long>(r.doubled), r.databases);
}

}  // namespace
