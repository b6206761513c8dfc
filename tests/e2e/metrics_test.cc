// The metrics file of the real acclog-batch process: parsed back after the
// batch ran cycles over a spool and old databases, its counters held against
// what the databases show; the option before and after the positional
// arguments and the environment variable; no file without either; a bad
// option still gives the usage text of result 10.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log/xioacclogging.h"
#include "platform/paths.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/runprog.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

using acctest::AccRow;

// The samples of a text exposition, checked for form on the way: every
// sample is preceded by its HELP and TYPE lines, names carry the prefix.
struct Metrics {
    // Maps each sample's name to its parsed value; a second sample under the same name overwrites
    // the first.
    std::map<std::string, double> values;
    // Maps each metric name to the kind its TYPE line gave, counter or gauge.
    std::map<std::string, std::string> types;
    // Holds only the last fault seen, since later faults overwrite earlier ones.
    std::string fault;  // "" when the text is well formed
};

// Reads the exposition line by line, and the order of lines matters. A HELP line sets the name
// that the next TYPE line must repeat. A TYPE line sets the only name the samples after it may
// carry. Any other line, a blank one included, is taken as a sample and must be exactly a name and
// a value.
Metrics Parse(const std::string& text) {
    Metrics m;
    std::istringstream in(text);
    std::string line, help, type;
    while (std::getline(in, line)) {
        if (line.rfind("# HELP ", 0) == 0) {
            // Keeps the token after "# HELP ", so "# HELP acclog_cycles_total Cycles run" gives
            // "acclog_cycles_total". With no text after the name, find returns npos and substr
            // takes the rest of the line.
            help = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream t(line.substr(7));
            std::string name, kind;
            t >> name >> kind;
            // Notes the fault but still takes the name, so the samples that follow are checked
            // against this TYPE line.
            if (name != help || (kind != "counter" && kind != "gauge")) m.fault = "TYPE " + line;
            type = name;
            m.types[name] = kind;
            continue;
        }
        std::istringstream s(line);
        std::string name, value, rest;
        s >> name >> value >> rest;
        // A third token, such as a timestamp after the value, fills rest and makes the sample a
        // fault. A sample under an earlier metric's name fails too, because type holds only the
        // latest TYPE name.
        if (name != type || name.rfind("acclog_", 0) != 0 || value.empty() || !rest.empty()) {
            m.fault = "sample " + line;
            continue;
        }
        size_t used = 0;
        // std::stod throws on a value with no leading number, which fails the test with an
        // exception rather than a fault; used catches trailing text, e.g. "3x" consumes 1 of 2
        // characters.
        m.values[name] = std::stod(value, &used);
        if (used != value.size()) m.fault = "value " + line;
    }
    // getline hides whether the last line ended in a line feed, so the check looks at the raw
    // text.
    if (!text.empty() && text.back() != '\n') m.fault = "no line feed at the end";
    return m;
}

// Gives each test its own temporary tree: an installation under "gw" and an empty directory for
// the metrics file.
class MetricsE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Daily databases, kept two months.
        inst_ = acctest::LayOutInstallation(tmp_.sub("gw"), "d", "2");
        ASSERT_EQ(comPathSetBase(inst_.base.c_str()), 0);
        metricsDir_ = tmp_.sub("metrics");
        // The temporary tree is new for each test, so the directory cannot already exist and mkdir
        // must succeed.
        ASSERT_EQ(0, ::mkdir(metricsDir_.c_str(), 0777));
        // The metrics directory must end up holding only this name, which the tests check to find
        // stray or temporary files.
        metrics_ = metricsDir_ + "/acclog.prom";
    }
    std::string Db(const std::string& name) const { return inst_.logDir + "/" + name; }

    acctest::TempDir tmp_;
    acctest::Installation inst_;
    std::string metricsDir_, metrics_;
};

// Expected counters traced from the setup: rows merged 3 (two rows plus one); files imported 2;
// databases expired 1, the daily database of 2000-01-01 deleted whole; rows expired 2, the single
// database's rows of 1999-12-31 and 2000-01-02, leaving today's row.
TEST_F(MetricsE2eTest, TheCountersOfACycleMatchTheDatabases) {
    // Yesterday's spool: two files, three rows; an old daily database that
    // goes as a file; the single database loses its two old rows.
    const std::string day = acctest::DayFromToday(-1);
    acctest::WriteSpoolFile(inst_, day + "10", "4711_1_0001",
                            {{day + "100000", "a", "login"}, {day + "100500", "a", "upd"}});
    acctest::WriteSpoolFile(inst_, day + "11", "4712_1_0002", {{day + "110000", "b", "upd"}});
    acctest::MakePeriodDb(inst_, "acclogging_20000101.db", {{"20000101080000", "a", "upd"}});
    acctest::MakePeriodDb(inst_, kPeriodDbSingle,
                          {{"19991231000000", "a", "upd"},
                           {"20000102000000", "a", "upd"},
                           {acctest::DayFromToday(0) + "000000", "a", "upd"}});

    // The option after the positional arguments.
    acctest::BatchProcess batch({inst_.base, "0.02", "--metrics", metrics_});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    // The file first appears once a cycle has written it, so the stop request follows at least one
    // cycle.
    ASSERT_TRUE(acctest::WaitUntil([&] { return acctest::FileExists(metrics_); }));
    acctest::WriteStopRequest();
    ASSERT_EQ(0, batch.ExitStatus());

    const std::string text = acctest::ReadFile(metrics_);
    const Metrics m = Parse(text);
    ASSERT_EQ(m.fault, "") << text;
    const std::string merged = "acclogging_" + day + ".db";
    EXPECT_EQ(acctest::RawOne(Db(merged), "SELECT count(*) FROM TT_ACCESSLOG"), "3");
    EXPECT_FALSE(acctest::FileExists(Db("acclogging_20000101.db")));
    EXPECT_EQ(acctest::RawOne(Db(kPeriodDbSingle), "SELECT count(*) FROM TT_ACCESSLOG"), "1");

    const std::map<std::string, double> expected = {
        {"acclog_rows_merged_total", 3},      {"acclog_files_imported_total", 2},
        {"acclog_files_held_total", 0},       {"acclog_files_quarantined_total", 0},
        {"acclog_files_duplicate_total", 0},  {"acclog_databases_expired_total", 1},
        {"acclog_rows_expired_total", 2},     {"acclog_spool_backlog_files", 0},
        {"acclog_last_cycle_result", 0},
    };
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(m.values.count(name)) << name << "\n" << text;
        EXPECT_EQ(m.values.at(name), value) << name;
    }
    // Only a lower bound, because the batch may run more cycles before it sees the stop request.
    EXPECT_GE(m.values.at("acclog_cycles_total"), 1);
    EXPECT_GE(m.values.at("acclog_last_cycle_duration_seconds"), 0);
    // The timestamp is wall-clock Unix seconds, allowed two minutes from now for a slow run.
    EXPECT_NEAR(m.values.at("acclog_last_cycle_end_timestamp_seconds"),
                static_cast<double>(time(nullptr)), 120);
    EXPECT_EQ(m.types.at("acclog_cycles_total"), "counter");
    EXPECT_EQ(m.types.at("acclog_spool_backlog_files"), "gauge");
    // Only the file itself: no temporary name stays beside it.
    EXPECT_EQ(acctest::EntriesOf(metricsDir_), std::set<std::string>{"acclog.prom"});
}

// Each case names the file that must appear and checks that no other file does; the last case sets
// both sources, and the option's file must win.
TEST_F(MetricsE2eTest, TheOptionBeforeTheBaseAndTheEnvironmentVariable) {
    acctest::WriteSpoolFile(inst_, acctest::DayFromToday(-1) + "10", "4711_1_0001",
                            {{acctest::DayFromToday(-1) + "100000", "a", "login"}});
    const std::string fromEnv = metricsDir_ + "/env.prom";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* env;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"option first", {"--metrics", metrics_, inst_.base, "0.02"}, nullptr, metrics_},
        {"option with =", {inst_.base, "--metrics=" + metrics_, "0.02"}, nullptr, metrics_},
        {"environment", {inst_.base, "0.02"}, fromEnv.c_str(), fromEnv},
        {"option over environment", {inst_.base, "0.02", "--metrics", metrics_}, fromEnv.c_str(),
         metrics_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed before each case, so the directory check sees only what this run
        // wrote; removing a missing file just fails quietly.
        std::remove(metrics_.c_str());
        std::remove(fromEnv.c_str());
        // The case's env is nullptr for the cases that give the path only by option.
        acctest::ScopedSetenv env("ACCLOG_METRICS", c.env);
        acctest::BatchProcess batch(c.args);
        ASSERT_TRUE(acctest::WaitBatchRunning());
        ASSERT_TRUE(acctest::WaitUntil([&] { return acctest::FileExists(c.file); }));
        acctest::WriteStopRequest();
        ASSERT_EQ(0, batch.ExitStatus());
        // With the option over the environment, env.prom must not be written besides metrics_.
        EXPECT_EQ(acctest::EntriesOf(metricsDir_),
                  std::set<std::string>{c.file.substr(c.file.rfind('/') + 1)});
        const Metrics m = Parse(acctest::ReadFile(c.file));
        EXPECT_EQ(m.fault, "");
        EXPECT_EQ(m.values.count("acclog_cycles_total"), 1u);
    }
}

// Compares the files under the whole temporary tree before and after the run, so a metrics text
// written anywhere, not only in the metrics directory, is caught.
TEST_F(MetricsE2eTest, NoFileWithoutTheOption) {
    acctest::ScopedSetenv env("ACCLOG_METRICS", nullptr);
    const std::string unit = acctest::DayFromToday(-1) + "10";
    acctest::WriteSpoolFile(inst_, unit, "4711_1_0001", {{unit + "0000", "a", "login"}});
    const std::set<std::string> before = acctest::FilesBelow(tmp_.path());
    acctest::BatchProcess batch({inst_.base, "0.02"});
    ASSERT_TRUE(acctest::WaitBatchRunning());
    // A cycle has ended once the spool file is merged away.
    ASSERT_TRUE(acctest::WaitUntil([&] {
        return !acctest::FileExists(inst_.spoolRoot + "/" + unit + "/4711_1_0001");
    }));
    acctest::WriteStopRequest();
    ASSERT_EQ(0, batch.ExitStatus());
    for (const std::string& f : acctest::FilesBelow(tmp_.path())) {
        if (!before.count(f)) {
            EXPECT_EQ(acctest::ReadFile(f).find("acclog_cycles_total"), std::string::npos) << f;
        }
    }
    EXPECT_TRUE(acctest::EntriesOf(metricsDir_).empty());
}

// Covers the option last with no value, an empty value after "=", and a valid option with no base
// directory; each must exit with status 10 and the argument usage text.
TEST_F(MetricsE2eTest, AnOptionWithoutAValueIsABadCommandLine) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{inst_.base, "--metrics"},
          std::vector<std::string>{"--metrics="},
          std::vector<std::string>{"--metrics", metrics_}}) {
        const acctest::ProgramRun run =
            acctest::RunProgram(acctest::ProgramPath("acclog-batch"), args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 10);
        EXPECT_EQ(run.out, acctest::kUsageArgumentText);
    }
    // A base directory that is none still says so, whatever the option.
    const acctest::ProgramRun run = acctest::RunProgram(
        acctest::ProgramPath("acclog-batch"), {"--metrics", metrics_, tmp_.sub("nothing")});
    // The base-directory check still gives 11 when the option itself is well formed, and no
    // metrics file is written.
    EXPECT_EQ(run.status, 11);
    EXPECT_EQ(run.out, acctest::kUsageBaseDirText);
    EXPECT_FALSE(acctest::FileExists(metrics_));
}

}  // namespace
