// What every program says about its own command line, as a process: --help
// and --version on standard output with exit status 0, an unknown option
// refused on standard error with the program's usage status; the batch's
// warnings about an interval it reads otherwise than it looks; the template
// maker's refusal of a path whose directory is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/batfixture.h"
#include "support/runprog.h"
#include "support/testutil.h"

namespace {

struct Program {
    const char* name;
    int usageStatus;  // the exit status of a bad command line
};

constexpr Program kPrograms[] = {
    {"acclog-batch", 10}, {"acclog", 2}, {"acclog-mktemplate", 2}, {"acclog-sample", 2}};

// The test runs in a directory of its own, where a program that took an
// option for a file name would leave it.
class ProgramOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(cwd_.c_str()), 0); }

    static acctest::ProgramRun Run(const char* program, const std::vector<std::string>& args) {
        acctest::ProgramRun run = acctest::RunProgram(acctest::ProgramPath(program), args);
        EXPECT_TRUE(run.exited);
        return run;
    }

    acctest::TempDir tmp_;
    std::string cwd_;
};

TEST_F(ProgramOptionsTest, HelpAndVersionOnStandardOutput) {
    for (const Program& p : kPrograms) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(p.name) + " " + help);
            const acctest::ProgramRun run = Run(p.name, {help});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << run.out;
            EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
            EXPECT_EQ(run.err, "");
        }
        SCOPED_TRACE(std::string(p.name) + " --version");
        const acctest::ProgramRun run = Run(p.name, {"--version"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(p.name) + " " + ACCLOG_PROJECT_VERSION + "\n");
        EXPECT_EQ(run.err, "");
    }
    // Nothing was made of an option taken for a file name.
    EXPECT_EQ(acctest::EntriesOf(tmp_.path()), std::set<std::string>{});
}

TEST_F(ProgramOptionsTest, AnUnknownOptionIsRefusedWithTheUsage) {
    for (const Program& p : kPrograms) {
        for (const char* option : {"--frobnicate", "-x"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            const acctest::ProgramRun run = Run(p.name, {option, tmp_.sub("gw")});
            EXPECT_EQ(run.status, p.usageStatus);
            EXPECT_NE(run.err.find(std::string("unknown option '") + option + "'"),
                      std::string::npos)
                << run.err;
            // acclog points at its help instead of printing it whole.
            if (std::string(p.name) != "acclog") {
                EXPECT_NE(run.err.find(std::string("usage: ") + p.name), std::string::npos)
                    << run.err;
            }
        }
    }
    EXPECT_EQ(acctest::EntriesOf(tmp_.path()), std::set<std::string>{});
}

// Not "A basic directory path is inaccurate." for an option: the command
// line is at fault (10), and nothing is recorded.
TEST_F(ProgramOptionsTest, TheBatchTakesAnUnknownOptionForABadCommandLine) {
    acctest::LayOutBatchBase(tmp_.sub("gw"));
    const acctest::ProgramRun run = Run("acclog-batch", {"--intervall=5", tmp_.sub("gw")});
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, acctest::kUsageArgumentText);
    EXPECT_FALSE(acctest::AnyBatBelow(tmp_.path()));
    // "--" ends the options: what follows is the base directory, here one
    // that does not exist.
    const acctest::ProgramRun ended = Run("acclog-batch", {"--", "-gw"});
    EXPECT_EQ(ended.status, 11);
    EXPECT_EQ(ended.out, acctest::kUsageBaseDirText);
}

// The interval keeps its rule; what the rule makes of a surprising text is
// said on standard error. A negative number is an interval, not an option.
TEST_F(ProgramOptionsTest, TheBatchSaysWhichIntervalItUses) {
    const std::string missing = tmp_.sub("missing");  // the batch ends with 11 after reading it
    const struct {
        std::vector<std::string> after;  // the arguments after the base directory
        const char* warning;             // "" for none
    } cases[] = {
        {{"abc"}, "acclog-batch: interval 'abc' is not a number of minutes: using 10 minutes\n"},
        {{"5min"}, "acclog-batch: interval '5min' is not a number of minutes: using 5 minutes\n"},
        {{"0"}, "acclog-batch: interval '0' is below a second: using 10 minutes\n"},
        {{"1.5"},
         "acclog-batch: interval '1.5': a fraction counts only below one minute: "
         "using 1 minute\n"},
        {{"5", "7"}, "acclog-batch: argument '7' after the interval is ignored: using 5 minutes\n"},
        {{"5"}, ""},
        {{"0.5"}, ""},
        {{"-1"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {missing};
        args.insert(args.end(), c.after.begin(), c.after.end());
        SCOPED_TRACE(c.after.empty() ? "(no interval)" : c.after[0]);
        const acctest::ProgramRun run = Run("acclog-batch", args);
        EXPECT_EQ(run.status, 11);
        EXPECT_EQ(run.out, acctest::kUsageBaseDirText);
        if (*c.warning) {
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("acclog-batch: interval"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("acclog-batch: argument"), std::string::npos) << run.err;
        }
    }
}

// A template only where its directory is: a mistyped path makes nothing.
TEST_F(ProgramOptionsTest, TheTemplateMakerRefusesAMissingDirectory) {
    const acctest::ProgramRun missing = Run("acclog-mktemplate", {tmp_.sub("nowhere/deep/t.db")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
    EXPECT_FALSE(acctest::FileExists(tmp_.sub("nowhere")));

    const acctest::ProgramRun made = Run("acclog-mktemplate", {tmp_.sub("t.db")});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(acctest::FileExists(tmp_.sub("t.db")));
    // A name that starts with '-' after "--", in the current directory.
    const acctest::ProgramRun dashed = Run("acclog-mktemplate", {"--", "-t.db"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_TRUE(acctest::FileExists(tmp_.sub("-t.db")));
    const acctest::ProgramRun again = Run("acclog-mktemplate", {tmp_.sub("t.db")});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("the file exists"), std::string::npos) << again.err;
}

}  // namespace
