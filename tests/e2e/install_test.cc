// `cmake --install` into a DESTDIR: the three programs, runnable, and the
// systemd unit of the batch service with the settings the service relies on;
// the unit checked by systemd-analyze verify where that is installed (no
// running systemd is needed). Into a prefix given at install time: the unit
// names the programs there; the manual pages render clean; the bash
// completion completes. A build of the programs alone, as a server makes it:
// no GoogleTest needed, and it installs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
         {"Type=exec", "ExecReload=/bin/kill -HUP $MAINPID", "KillSignal=SIGTERM",
          "Restart=on-failure", "RestartPreventExitStatus=10 11", "ProtectSystem=strict",
          "ReadWritePaths=-%f", "NoNewPrivileges=yes", "WantedBy=multi-user.target"})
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
std::string Analyzer();

TEST_F(InstallTest, TheUnitPassesSystemdAnalyzeVerify) {
    const std::string analyzer = Analyzer();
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

std::string Analyzer() {
    for (const char* a : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"})
        if (acctest::FileExists(a)) return a;
    return "";
}

// cmake --install <build> --prefix <prefix>, no DESTDIR.
acctest::ProgramRun InstallInto(const std::string& build, const std::string& prefix) {
    return acctest::RunProgram(ACCLOG_CMAKE_COMMAND, {"--install", build, "--prefix", prefix},
                               {{"DESTDIR", acctest::kUnsetEnv}});
}

// A prefix chosen when installing, not when configuring: the unit's
// ExecStart names the batch program where it was put, and systemd-analyze
// finds it there.
TEST(InstallPrefixTest, TheUnitNamesTheProgramsOfThePrefixGivenAtInstallTime) {
    acctest::TempDir tmp;
    const std::string prefix = tmp.sub("opt/acclog");
    const acctest::ProgramRun run = InstallInto(ACCLOG_BINARY_DIR, prefix);
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const std::string unitDir = std::string(ACCLOG_INSTALL_UNITDIR_REL).front() == '/'
                                    ? std::string(ACCLOG_INSTALL_UNITDIR_REL)
                                    : prefix + "/" + ACCLOG_INSTALL_UNITDIR_REL;
    const std::string unit = acctest::ReadFile(unitDir + "/" + kUnitName);
    const std::string batch = prefix + "/" + ACCLOG_INSTALL_BINDIR_REL + "/acclog-batch";
    ASSERT_TRUE(acctest::FileExists(batch));
    bool found = false;
    for (const std::string& l : acctest::Lines(unit)) {
        if (l.rfind("ExecStart=", 0) != 0) continue;
        EXPECT_EQ(l, "ExecStart=" + batch + " \"%f\" $ACCLOG_INTERVAL");
        found = true;
    }
    EXPECT_TRUE(found) << unit;

    const std::string analyzer = Analyzer();
    if (analyzer.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string instance = tmp.sub("acclog-batch@srv-gw.service");
    acctest::WriteFile(instance, unit);
    const acctest::ProgramRun verify =
        acctest::RunProgram(analyzer, {"verify", instance}, {{"SYSTEMD_LOG_LEVEL", "notice"}});
    ASSERT_TRUE(verify.exited);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.err, "");
}

// The manual pages of acclog and acclog-batch, installed into man1, as
// groff's strict checks read them (-ww: every warning), as plain text.
TEST(InstallPrefixTest, TheManualPagesRenderWithoutAWarning) {
    acctest::TempDir tmp;
    const std::string prefix = tmp.sub("usr");
    const acctest::ProgramRun run = InstallInto(ACCLOG_BINARY_DIR, prefix);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string groff;
    for (const char* g : {"/usr/bin/groff", "/bin/groff"})
        if (acctest::FileExists(g)) groff = g;
    for (const char* page : {"acclog.1", "acclog-batch.1"}) {
        SCOPED_TRACE(page);
        const std::string path = prefix + "/" + ACCLOG_INSTALL_MANDIR_REL + "/man1/" + page;
        ASSERT_TRUE(acctest::FileExists(path));
        if (groff.empty()) continue;
        const acctest::ProgramRun render = acctest::RunProgram(
            groff, {"-man", "-Tutf8", "-ww", "-P-cbou", path}, {{"LC_ALL", "C.UTF-8"}});
        ASSERT_TRUE(render.exited);
        EXPECT_EQ(render.status, 0);
        EXPECT_EQ(render.err, "");
        EXPECT_NE(render.out.find("EXIT STATUS"), std::string::npos);
        EXPECT_NE(render.out.find("--version"), std::string::npos) << render.out;
        EXPECT_NE(render.out.find(std::string("acclog ") + ACCLOG_PROJECT_VERSION),
                  std::string::npos);
    }
    if (groff.empty()) GTEST_SKIP() << "groff is not installed: the pages were not rendered";
}

// The installed completion, sourced by bash: it registers for acclog and
// completes commands, options and option values.
TEST(InstallPrefixTest, TheBashCompletionCompletesCommandsAndOptions) {
    acctest::TempDir tmp;
    const std::string prefix = tmp.sub("usr");
    const acctest::ProgramRun run = InstallInto(ACCLOG_BINARY_DIR, prefix);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string script =
        prefix + "/" + ACCLOG_INSTALL_DATADIR_REL + "/bash-completion/completions/acclog";
    ASSERT_TRUE(acctest::FileExists(script));
    acctest::WriteFile(tmp.sub("base dir/x"), "");
    // One line per case: what is typed, then the words offered.
    const struct {
        std::vector<std::string> words;  // after "acclog"; the last is the one completed
        std::string offered;
    } cases[] = {
        {{""}, "status stop query expire check help"},
        {{"st"}, "status stop"},
        {{"--"}, "--base --help --version"},
        {{"-b", tmp.sub("base d")}, tmp.sub("base dir")},
        {{"-b", "/srv/gw", "q"}, "query"},
        {{"query", "--f"}, "--format --follow"},
        {{"query", "--format", ""}, "table csv jsonl"},
        {{"query", "--outline", "mail"}, "mailin mailout"},
        {{"query", "--since", "y"}, "yesterday"},
        {{"stop", "--"}, "--wait --base --help"},
        {{"help", "ch"}, "check"},
    };
    for (const auto& c : cases) {
        std::string words = "acclog", shown;
        for (const std::string& w : c.words) {
            words += " '" + w + "'";
            shown += " " + w;
        }
        SCOPED_TRACE("acclog" + shown);
        const std::string program = "source '" + script +
                                    "' || exit 3\n"
                                    "complete -p acclog || exit 4\n"
                                    "COMP_WORDS=(" +
                                    words +
                                    ")\n"
                                    "COMP_CWORD=" +
                                    std::to_string(c.words.size()) +
                                    "\n"
                                    "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
                                    "_acclog\n"
                                    "echo \"${COMPREPLY[*]}\"\n";
        const acctest::ProgramRun bash = acctest::RunProgram("/bin/bash", {"-c", program});
        ASSERT_TRUE(bash.exited);
        ASSERT_EQ(bash.status, 0) << bash.err;
        const std::vector<std::string> lines = acctest::Lines(bash.out);
        ASSERT_EQ(lines.size(), 2u) << bash.out;
        EXPECT_EQ(lines[0], "complete -F _acclog acclog");
        EXPECT_EQ(lines[1], c.offered);
        EXPECT_EQ(bash.err, "");
    }
}

// A server builds the programs only: with ACCLOG_TESTS=OFF nothing asks for
// GoogleTest (here hidden from CMake), the target acclog-programs builds what
// is installed, and the install that follows puts every program in place.
// Built with this build's settings in a directory beside this build, so that
// the compile commands are this build's and a compiler cache serves them.
TEST(ServerBuildTest, ProgramsAloneWithoutGoogleTestAndTheirInstall) {
    acctest::TempDir tmp;
    struct Beside {
        ~Beside() {
            std::error_code ignored;  // a leftover directory costs nothing but space
            std::filesystem::remove_all(path, ignored);
        }
        const std::string path =
            std::string(ACCLOG_BINARY_DIR) + "-server-" + std::to_string(getpid());
    } beside;
    const std::string build = beside.path;
    const acctest::ProgramRun configure =
        acctest::RunProgram(ACCLOG_CMAKE_COMMAND,
                            {"-S", ACCLOG_SOURCE_DIR, "-B", build, "-DACCLOG_TESTS=OFF",
                             "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                             std::string("-DCMAKE_BUILD_TYPE=") + ACCLOG_BUILD_TYPE,
                             std::string("-DACCLOG_SANITIZE=") + ACCLOG_BUILD_SANITIZE,
                             std::string("-DACCLOG_WERROR=") + ACCLOG_BUILD_WERROR},
                            {}, 120000);
    ASSERT_TRUE(configure.exited);
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const acctest::ProgramRun make = acctest::RunProgram(
        ACCLOG_CMAKE_COMMAND, {"--build", build, "-j", "3", "--target", "acclog-programs"}, {},
        280000);
    ASSERT_TRUE(make.exited);
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    const std::string prefix = tmp.sub("usr");
    const acctest::ProgramRun install = InstallInto(build, prefix);
    ASSERT_TRUE(install.exited);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* program : {"acclog", "acclog-batch", "acclog-mktemplate"}) {
        SCOPED_TRACE(program);
        const acctest::ProgramRun version = acctest::RunProgram(
            prefix + "/" + ACCLOG_INSTALL_BINDIR_REL + "/" + program, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(program) + " " + ACCLOG_PROJECT_VERSION + "\n");
    }
    EXPECT_FALSE(acctest::FileExists(build + "/tests"));
}

}  // namespace
