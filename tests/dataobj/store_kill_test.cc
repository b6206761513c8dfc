// Writers killed with SIGKILL at random moments. A helper process
// ("storehold churn") changes a data file of a few thousand objects for ever:
// updates in place, appends, deletes of objects, moves, rollbacks, the whole
// file deleted and made anew. Before each transaction it names the state it
// is about to make, after the commit it says so. The test kills it at a random
// moment, opens the file as the next process would (the open recovers it),
// and the file must be exactly the last committed state or the one that was
// in progress: never anything else, no object lost that the transaction did
// not touch.
//
// ACCLOG_KILL_ROUNDS sets the number of kills (default 30); ACCLOG_KILL_SEED
// the first seed of the helper's choices (default 1); ACCLOG_KILL_GO_ON=1
// counts torn files (and starts the file afresh) instead of failing at the
// first, to measure a build that tears.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "dataobj/store.h"
#include "support/churn_model.h"
#include "support/holder.h"
#include "support/store_fixture.h"
#include "support/store_testrec.h"
#include "support/testutil.h"

namespace {

using acctest::ChurnModel;
using acctest::FileExists;
using acctest::ReadFile;
using acctest::TestRecord;

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

class StoreKillTest : public acctest::StoreFixture {};

// What the helper said: the last committed state and the one in progress.
struct Told {
    std::string committed;
    std::string pending;
    int commits = 0;
    bool failed = false;
    std::string error;

    void Take(const std::string& line) {
        if (line.rfind("B ", 0) == 0) {
            pending = line.substr(2);
        } else if (line == "C") {
            committed = pending;
            pending.clear();
            ++commits;
        } else {
            failed = true;
            error = line;
        }
    }
};

TEST_F(StoreKillTest, KilledWriterLeavesEachFileBeforeOrAfter) {
    const int rounds = EnvInt("ACCLOG_KILL_ROUNDS", 30);
    const int firstSeed = EnvInt("ACCLOG_KILL_SEED", 1);
    const std::string rel = "test/churn";
    std::mt19937 rng(static_cast<unsigned>(firstSeed));
    std::string expected;  // what the next helper must find
    const bool goOn = EnvInt("ACCLOG_KILL_GO_ON", 0) != 0;
    int inProgress = 0, atCommitted = 0, emptyNew = 0, commits = 0, torn = 0;
    auto started = std::chrono::steady_clock::now();

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1));
        acctest::HelperProcess child(
            "storehold", {"churn", tmp_.path(), rel, std::to_string(firstSeed + round), "3000"});
        std::string line;
        ASSERT_TRUE(child.ReadLine(&line, 60000));
        ASSERT_EQ(0u, line.rfind("S ", 0)) << line;
        if (!expected.empty()) {
            EXPECT_EQ(expected, line.substr(2));
        }
        Told told;
        told.committed = line.substr(2);

        // Let it work for a moment, then kill it wherever it is.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(rng() % 250);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || !child.ReadLine(&line, static_cast<int>(left))) break;
            told.Take(line);
        }
        child.Signal(SIGKILL);
        while (child.ReadLine(&line, 10000)) told.Take(line);
        child.Release();
        ASSERT_FALSE(told.failed) << told.error;
        commits += told.commits;

        // The next process opens it: a journal left behind is applied.
        {
            CXioStore store;
            TestRecord rec(rel);
            int rc = store.loadAll(rec);
            ASSERT_TRUE(rc == 0 || rc == -110) << rc;
        }
        const bool exists = FileExists(Data(rel));
        const std::string raw = exists ? ReadFile(Data(rel)) : std::string();
        const std::string now = exists ? ChurnModel::DigestOf(raw) : "absent";
        if (now == told.pending) {
            ++inProgress;
        } else if (now == told.committed) {
            ++atCommitted;
        } else if (exists && raw.empty() && told.committed == "absent") {
            // Killed between making the file anew and writing its journal:
            // an empty file, read as one without objects.
            ++emptyNew;
        } else {
            ADD_FAILURE() << "torn: " << now << ", committed " << told.committed
                          << ", in progress " << told.pending;
            if (!goOn) return;
            ++torn;
            std::filesystem::remove_all(Data("test"));
            std::filesystem::remove_all(Data("tmp"));
            expected.clear();
            continue;
        }
        for (const std::string& f : acctest::FilesBelow(Data("tmp"))) {
            if (!goOn) {
                EXPECT_NE(std::string::npos, f.find('-')) << "journal left: " << f;
            }
        }
        expected = now;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "kills: %d, commits before them: %d; found as in progress: %d, as last committed: %d, "
        "empty new file: %d, torn: %d (%.1f s)\n",
        rounds, commits, inProgress, atCommitted, emptyNew, torn, seconds);
}

}  // namespace
