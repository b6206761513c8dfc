// `cmake --install` into a DESTDIR: the three programs, runnable, and the
// systemd unit of the batch service with the settings the service relies on;
// the unit checked by systemd-analyze verify where that is installed (no
// running systemd is needed).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/acclogrun.h"
#include "support/runprog.h"
#include "support/testutil.h"

namespace {

constexpr char kUnitName[] = "acclog-batch@.service";

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dest_ = tmp_.sub("dest");
        const acctest::ProgramRun run =
            acctest::RunProgram(ACCLOG_CMAKE_COMMAND, {"--install", ACCLOG_BINARY_DIR},
                                {{"DESTDIR", dest_}});
        ASSERT_TRUE(run.exited);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }
    // A path of the installation inside the DESTDIR.
    std::string Installed(const std::string& path) const { return dest_ + path; }
    std::string Unit() const {
        return acctest::ReadFile(Installed(std::string(ACCLOG_INSTALL_UNITDIR) + "/" + kUnitName));
    }

    acctest::TempDir tmp_;
    std::string dest_;
};

TEST_F(InstallTest, InstallsTheProgramsAndTheUnit) {
    for (const char* program : {"acclog", "acclog-batch", "acclog-mktemplate"}) {
        SCOPED_TRACE(program);
        const std::string path = Installed(std::string(ACCLOG_INSTALL_BINDIR) + "/" + program);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0111, 0111u);
    }
    const acctest::ProgramRun help = acctest::RunProgram(
        Installed(std::string(ACCLOG_INSTALL_BINDIR) + "/acclog"), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: acclog", 0), 0u);

    const std::vector<std::string> lines = acctest::Lines(Unit());
    ASSERT_FALSE(lines.empty());
    auto has = [&](const std::string& line) {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    };
    EXPECT_TRUE(has("ExecStart=" + std::string(ACCLOG_INSTALL_BINDIR) +
                    "/acclog-batch \"%f\" $ACCLOG_INTERVAL"));
    for (const char* line :
         {"KillSignal=SIGTERM", "Restart=on-failure", "RestartPreventExitStatus=10 11",
          "ProtectSystem=strict", "ReadWritePaths=-%f", "NoNewPrivileges=yes",
          "WantedBy=multi-user.target"})
        EXPECT_TRUE(has(line)) << line;
    // Exit status 0 (a stop) is success: no SuccessExitStatus or Restart=always
    // that would restart it after a normal stop.
    for (const std::string& l : lines) {
        EXPECT_NE(l.rfind("Restart=always", 0), 0u);
        EXPECT_NE(l.rfind("SuccessExitStatus", 0), 0u);
    }
    // An unprivileged user and group, never root.
    bool user = false, group = false;
    for (const std::string& l : lines) {
        if (l.rfind("User=", 0) == 0) user = l.size() > 5 && l != "User=root" && l != "User=0";
        if (l.rfind("Group=", 0) == 0) group = l.size() > 6 && l != "Group=root" && l != "Group=0";
    }
    EXPECT_TRUE(user);
    EXPECT_TRUE(group);
}

// systemd-analyze verify reads the unit as systemd would: an instance of it
// for a base directory with a blank, its ExecStart pointed at the installed
// program in the DESTDIR.
TEST_F(InstallTest, TheUnitPassesSystemdAnalyzeVerify) {
    const char* analyzers[] = {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"};
    std::string analyzer;
    for (const char* a : analyzers)
        if (acctest::FileExists(a)) analyzer = a;
    if (analyzer.empty()) GTEST_SKIP() << "systemd-analyze is not installed";

    std::string unit = Unit();
    const std::string exec = std::string(ACCLOG_INSTALL_BINDIR) + "/acclog-batch";
    const size_t at = unit.find(exec);
    ASSERT_NE(at, std::string::npos);
    unit.replace(at, exec.size(), Installed(exec));
    // The instance of "/srv/gw home" (systemd-escape --path).
    const std::string instance = tmp_.sub("acclog-batch@srv-gw\\x20home.service");
    acctest::WriteFile(instance, unit);
    const acctest::ProgramRun run =
        acctest::RunProgram(analyzer, {"verify", instance}, {{"SYSTEMD_LOG_LEVEL", "notice"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
}

}  // namespace
