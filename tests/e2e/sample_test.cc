// The sample run as the test suite runs it: acclog-sample lays out an
// installation with a spool written by the access-log writer, the real batch
// runs on it until the spool is merged, a stop request ends it, and every
// spooled row is found exactly once in the database of its day, with SQLite
// itself; the file that cannot be stored waits in the quarantine, and the
// database older than the office keeps them is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/csv.h"
#include "support/runprog.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {


struct ManifestFile {
    std::string role, rel;
    int rows = 0;
};

std::vector<ManifestFile> ReadManifest(const std::string& base) {
    std::vector<ManifestFile> out;
    std::ifstream in(base + "/sample-spool.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ManifestFile f;
        fields >> f.role >> f.rel >> f.rows;
        out.push_back(f);
    }
    return out;
}

class SampleE2eTest : public ::testing::Test {
  protected:
    acctest::TempDir tmp_;
    const std::string base_ = tmp_.sub("gw");
    const std::string spool_ = base_ + "/data/accesslog/acclogging";
    const std::string logDir_ = base_ + "/file/accesslog";
};

TEST_F(SampleE2eTest, OneBatchRunStoresEverySpooledRowOnceAndQuarantinesThePoisonFile) {
    const acctest::ProgramRun layout =
        acctest::RunProgram(acctest::ProgramPath("acclog-sample"), {"layout", base_, "1"});
    ASSERT_TRUE(layout.exited);
    ASSERT_EQ(layout.status, 0) << layout.err;
    const std::vector<ManifestFile> files = ReadManifest(base_);
    ASSERT_GE(files.size(), 3u * 8u + 1u);  // an hour directory per hour of three past days

    // Nothing holds the file chosen to be held here: it is merged with the rest.
    std::map<std::string, int> rowsByDay;
    std::string poison, old;
    std::vector<ManifestFile> spooled;
    for (const ManifestFile& f : files) {
        if (f.role == "expire") {
            old = f.rel;
            continue;
        }
        spooled.push_back(f);
        ASSERT_TRUE(acctest::FileExists(spool_ + "/" + f.rel)) << f.rel;
        if (f.role == "poison")
            poison = f.rel;
        else
            rowsByDay[f.rel.substr(0, 8)] += f.rows;
    }
    ASSERT_FALSE(poison.empty());
    ASSERT_TRUE(acctest::FileExists(logDir_ + "/" + old)) << old;
    EXPECT_EQ(rowsByDay.size(), 4u);  // three past days and today

    acctest::BatchProcess batch({base_, "0.02"});  // a cycle every second
    auto merged = [&] {
        for (const ManifestFile& f : spooled)
            if (acctest::FileExists(spool_ + "/" + f.rel)) return false;
        return true;
    };
    ASSERT_TRUE(acctest::WaitUntil(merged))
        << "spool files still there after " << acctest::kBatchEndMs << " ms";
    comPathSetBase(base_.c_str());
    acctest::WriteStopRequest();
    ASSERT_EQ(batch.ExitStatus(), 0);
    const acctest::BatRecord bat = acctest::ReadBat();
    EXPECT_EQ(bat.status, "0");

    std::set<std::string> names;
    for (const auto& [day, rows] : rowsByDay) {
        SCOPED_TRACE(day);
        const std::string db = logDir_ + "/acclogging_" + day + ".db";
        EXPECT_EQ(acctest::RawOne(db, "SELECT COUNT(*) FROM TT_ACCESSLOG"), std::to_string(rows));
        // The same row never twice: every web program (one spool file) has
        // a process of its own, and its rows have serial numbers.
        EXPECT_EQ(acctest::RawOne(db, "SELECT COUNT(*) FROM (SELECT DISTINCT proc_id, serial_no "
                                      "FROM TT_ACCESSLOG)"),
                  std::to_string(rows));
        for (const auto& row : acctest::RawRows(db, "SELECT DISTINCT login_username FROM TT_ACCESSLOG"))
            names.insert(row[0]);
    }
    // Names spooled in Shift_JIS arrive in UTF-8, those with a second byte
    // 0x5C and one-byte katakana included.
    EXPECT_TRUE(names.count("能登 表子"));
    EXPECT_TRUE(names.count("山本 ｹﾝｼﾞ"));
    EXPECT_TRUE(names.count("松本 ソラ"));

    EXPECT_TRUE(acctest::FileExists(spool_ + "/quarantine/" + poison));
    EXPECT_FALSE(acctest::FileExists(logDir_ + "/" + old));

    // Every stored row is found by exactly one kind of acclog query
    // --outline, under the texts the writer gave it.
    const struct {
        const char* kind;
        std::set<std::string> outlines;
    } kinds[] = {
        {"login", {"ログイン", "ログアウト"}},
        {"update", {"upd", "ins", "del", "BeginTransaction", "commit", "rollback"}},
        {"export", {"エクスポート"}},
        {"download", {"ダウンロード"}},
        {"mailin", {"メール受信"}},
        {"mailout", {"メール送信"}},
    };
    int found = 0, stored = 0;
    for (const auto& [day, rows] : rowsByDay) stored += rows;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const acctest::ProgramRun run = acctest::RunProgram(
            acctest::ProgramPath("acclog"),
            {"-b", base_, "query", "--outline", k.kind, "--format", "csv"});
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<acctest::CsvRecord> records;
        std::string error;
        ASSERT_TRUE(acctest::ParseCsv(run.out, &records, &error)) << error;
        ASSERT_GE(records.size(), 2u) << "no row of this kind";
        std::set<std::string> seen;
        for (size_t i = 1; i < records.size(); ++i) seen.insert(records[i][8]);
        for (const std::string& o : seen) EXPECT_TRUE(k.outlines.count(o)) << o;
        found += static_cast<int>(records.size()) - 1;
    }
    EXPECT_EQ(found, stored);

    // The sample's own report agrees.
    const acctest::ProgramRun report =
        acctest::RunProgram(acctest::ProgramPath("acclog-sample"), {"report", base_});
    EXPECT_EQ(report.status, 0) << report.out << report.err;
    EXPECT_NE(report.out.find("every row exactly once"), std::string::npos) << report.out;
}

TEST_F(SampleE2eTest, LayoutRefusesADirectoryInUse) {
    acctest::WriteFile(tmp_.sub("used/file"), "x");
    const acctest::ProgramRun run =
        acctest::RunProgram(acctest::ProgramPath("acclog-sample"), {"layout", tmp_.sub("used")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not an empty directory"), std::string::npos) << run.err;
    EXPECT_EQ(acctest::EntriesOf(tmp_.sub("used")), std::set<std::string>{"file"});
    const acctest::ProgramRun usage = acctest::RunProgram(acctest::ProgramPath("acclog-sample"), {});
    EXPECT_EQ(usage.status, 2);
}

// scripts/sample as an operator runs it, on the programs of this build: ten
// runs side by side (each mostly waits for the store's attempts at its held
// file), every one of which ends with 0, its report finding every row once.
// The writer that holds the file ends at a moment of its own after the
// script lets it go; no run may depend on that moment.
TEST(SampleScriptTest, TenRunsEndWellWhenTheirWriterEnds) {
    acctest::TempDir tmp;
    constexpr int kRuns = 10;
    std::vector<acctest::ProgramRun> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] {
            runs[i] = acctest::RunProgram("/bin/bash",
                                          {std::string(ACCLOG_SOURCE_DIR) + "/scripts/sample",
                                           tmp.sub("run" + std::to_string(i))},
                                          {{"SAMPLE_BIN", ACCLOG_BINARY_DIR}}, 300000);
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_TRUE(runs[i].exited);
        EXPECT_EQ(runs[i].status, 0) << runs[i].out << runs[i].err;
        EXPECT_EQ(runs[i].err.find("unbound variable"), std::string::npos) << runs[i].err;
        EXPECT_NE(runs[i].out.find("every row exactly once"), std::string::npos) << runs[i].out;
        EXPECT_NE(runs[i].out.find("acclog-batch ended with exit status 0"), std::string::npos);
    }
}

}  // namespace
