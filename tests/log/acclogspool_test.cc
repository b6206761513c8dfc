// Spool files between processes: a web program's writer (the helper
// "acclogwrite", with its addresses and user agent in its environment) writes
// them; this process reads them back as the batch does, through a table
// record and a data-file store. And writers killed at random moments while
// they write: the hour directories only ever hold whole files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/date.h"
#include "platform/msgtext.h"
#include "platform/paths.h"
#include "support/holder.h"
#include "support/spool.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace {

using acctest::Col;
using acctest::Hex;
using acctest::ScopedSetenv;
using acctest::SpoolFile;
using acctest::SpoolRow;

// Shift_JIS: a character whose second byte is '\', and "yamada" in kanji.
const char kSo[] = "\x83\x5C";
const char kYamada[] = "\x8E\x52\x93\x63";

std::string Now14() {
    std::string now;
    comDateTimeNow(now);
    return now;
}

class SpoolXprocTest : public acctest::BaseDirTest {
  protected:
    std::string DataDir() const { return tmp_.sub("data"); }
    // Runs the helper's script to its end; its process id, or -1.
    int RunScript(const std::vector<std::string>& lines, const char* at = nullptr) {
        const std::string file = tmp_.sub("script" + std::to_string(scripts_++));
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        acctest::WriteFile(file, text);
        std::vector<std::string> args = {"script", tmp_.path(), file};
        if (at) args.push_back(at);
        acctest::HelperProcess helper("acclogwrite", args);
        helper.CloseInput();
        std::string first = helper.Line();
        EXPECT_EQ("done", helper.Line());
        int status = -1;
        EXPECT_TRUE(helper.WaitEnd(60000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return first.rfind("pid ", 0) == 0 ? std::atoi(first.c_str() + 4) : -1;
    }

    int scripts_ = 0;
};

std::string Sql(const std::string& stmt, int code = 0, int dberr = 0, const std::string& err = "") {
    return "sql\t" + Hex(stmt) + "\t" + std::to_string(code) + "\t" + std::to_string(dberr) + "\t" +
           Hex(err);
}

// The columns a row's operation determines, as a table of expectations.
struct Expected {
    std::string outline, table, target, result, detail;
};

TEST_F(SpoolXprocTest, AWebProgramsRowsReadBackByteForByteInOrder) {
    const std::string ua = std::string("DoCoMo/2.0 Mozilla WILLCOM \\'") + kSo + " \"x\"";
    ScopedSetenv remote("REMOTE_ADDR", "192.0.2.1'--");
    ScopedSetenv local("LOCAL_ADDR", nullptr);
    ScopedSetenv server("SERVER_ADDR", "198.51.100.2");
    ScopedSetenv agent("HTTP_USER_AGENT", ua.c_str());
    const std::string command = std::string(6, 'c') + std::string(64, 'C');  // 70 bytes
    const std::string login = std::string("O'Brien\\") + kYamada;
    const std::string program = std::string("sched") + kSo + ".exe";
    std::string login_text;
    ASSERT_EQ(0, comMessageText("comxloglogin", false, login_text));

    const std::vector<std::string> script = {
        "req\t" + Hex("12") + "\t" + Hex(command) + "\t" + Hex("42") + "\t" + Hex(login) + "\t" +
            Hex(program),
        Sql("UPDATE TT_X SET a='1' WHERE ID=5"),
        Sql("INSERT INTO TT_X (sid_user,proc_id,name) VALUES (12,345,'a, b''c')"),
        "file\t" + Hex("upd") + "\t" + Hex("user/12/sched") + "\t" + Hex("3") + "\t-104\t28",
        Sql("DELETE FROM TT_X", -1000006, 1, "no such table: TT_X\nat line 1"),
        "op\t" + Hex(login_text) + "\t-\t-\t0\t-",
        Sql("SELECT * FROM TT_X"),  // no row
        Sql(std::string("UPDATE TT_Y SET n='") + kSo + "''x\ny' WHERE n='" + kSo + "'"),
    };
    const std::vector<Expected> expected = {
        {"upd", "TT_X", "ID=5", "0", "0"},
        {"ins", "TT_X", "sid_user=12,proc_id=345", "0", ""},
        {"upd", "user\\12\\sched", "3", "-104", std::string("errno[28]:") + std::strerror(28)},
        {"del", "TT_X", "DELETE FROM TT_X", "-1000006", "1,no such table: TT_X at line 1"},
        {login_text, "", "", "0", ""},
        {"upd", "TT_Y", std::string("n='") + kSo + "'", "0", "0"},
    };

    const std::string before = Now14();
    const int pid = RunScript(script);
    const std::string after = Now14();
    ASSERT_GT(pid, 0);

    std::vector<SpoolFile> files = acctest::SpoolFiles(DataDir());
    ASSERT_EQ(1u, files.size());
    const SpoolFile& f = files[0];
    // The hour directory and the name come from one clock reading within the run.
    EXPECT_TRUE(std::regex_match(f.hour, std::regex("[0-9]{10}"))) << f.hour;
    EXPECT_LE(before.substr(0, 10), f.hour);
    EXPECT_GE(after.substr(0, 10), f.hour);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(f.name, m, std::regex("42_([0-9]+)_([0-9]{4})"))) << f.name;
    const std::string stamp = f.hour + m[2].str();
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);

    std::vector<SpoolRow> rows;
    ASSERT_EQ(0, acctest::ReadSpool(f.rel(), &rows));
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const SpoolRow& r = rows[i];
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_TRUE(std::regex_match(r[Col("access_time")], std::regex("[0-9]{14}")));
        EXPECT_LE(before, r[Col("access_time")]);
        EXPECT_GE(after, r[Col("access_time")]);
        EXPECT_EQ(std::to_string(pid), r[Col("proc_id")]);
        EXPECT_EQ(std::to_string(i + 1), r[Col("serial_no")]);
        EXPECT_EQ("192.0.2.1'--", r[Col("remote_ip")]);
        EXPECT_EQ("198.51.100.2", r[Col("local_ip")]);
        EXPECT_EQ("1", r[Col("carrier_flg")]);
        EXPECT_EQ(ua, r[Col("client")]);
        EXPECT_EQ("12", r[Col("sid_module")]);
        EXPECT_EQ(expected[i].outline, r[Col("proc_outline")]);
        EXPECT_EQ(program, r[Col("exe_name")]);
        EXPECT_EQ(command.substr(6), r[Col("cmd_name")]);
        EXPECT_EQ(expected[i].result, r[Col("proc_result")]);
        EXPECT_EQ(expected[i].detail, r[Col("proc_result_dtl")]);
        EXPECT_EQ(expected[i].table, r[Col("table_name")]);
        EXPECT_EQ(expected[i].target, r[Col("target_col")]);
        EXPECT_EQ("42", r[Col("sid_user")]);
        EXPECT_EQ(login, r[Col("login_username")]);
    }
    // Integer columns are written as decimal text, objects numbered from 1.
    const std::string text = acctest::ReadFile(DataDir() + "/" + f.rel());
    EXPECT_EQ(0u, text.find("object 1\r\naccess_time="));
    EXPECT_NE(std::string::npos, text.find("\r\nproc_result=-1000006\r\n"));
    EXPECT_NE(std::string::npos, text.find("\r\nend\r\nobject 6\r\n"));
    EXPECT_EQ(text.size() - 5, text.rfind("end\r\n"));
}

TEST_F(SpoolXprocTest, TwoWritersInOneSecondWriteTwoFiles) {
    // Both flush at the same wall-clock moment, well inside one second, as
    // the same user: only the tick count can tell their files apart, and when
    // both take the same millisecond the second one moves on to the next.
    const std::vector<std::string> script = {
        "req\t" + Hex("1") + "\t-\t" + Hex("5") + "\t-\t-",
        Sql("DELETE FROM TT_X WHERE ID=1"),
    };
    const std::string file = tmp_.sub("same");
    std::string text;
    for (const std::string& l : script) text += l + "\n";
    acctest::WriteFile(file, text);
    std::vector<int> pids;
    // A helper started after the moment (a loaded machine) did not flush at
    // it: the round is tried again with a fresh spool.
    bool late = true;
    for (int round = 0; round < 5 && late; ++round) {
        std::filesystem::remove_all(DataDir() + "/accesslog/acclogging");
        pids.clear();
        late = false;
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        const long long at = (static_cast<long long>(ts.tv_sec) + 2 + round) * 1000 + 100;
        const std::string when = std::to_string(at);
        ScopedSetenv agent("HTTP_USER_AGENT", nullptr);
        ScopedSetenv local("LOCAL_ADDR", "10.0.0.1");
        ScopedSetenv server("SERVER_ADDR", "10.0.0.2");
        acctest::HelperProcess a("acclogwrite", {"script", tmp_.path(), file, when});
        ScopedSetenv no_local("LOCAL_ADDR", nullptr);
        acctest::HelperProcess b("acclogwrite", {"script", tmp_.path(), file, when});
        for (acctest::HelperProcess* h : {&a, &b}) {
            h->CloseInput();
            std::string first = h->Line();
            ASSERT_EQ(0u, first.rfind("pid ", 0)) << first;
            pids.push_back(std::atoi(first.c_str() + 4));
            std::string next = h->Line();
            if (next == "late") {
                late = true;
                next = h->Line();
            }
            EXPECT_EQ("done", next);  // else the writer's messages
        }
    }
    ASSERT_FALSE(late) << "no round had both writers at the moment";
    std::vector<SpoolFile> files = acctest::SpoolFiles(DataDir());
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(files[0].hour, files[1].hour);
    EXPECT_NE(files[0].name, files[1].name);
    // The same second: only the tick counts differ.
    EXPECT_EQ(files[0].name.substr(files[0].name.size() - 4),
              files[1].name.substr(files[1].name.size() - 4));
    std::vector<std::string> local_ips;
    for (const SpoolFile& f : files) {
        std::vector<SpoolRow> rows;
        ASSERT_EQ(0, acctest::ReadSpool(f.rel(), &rows)) << f.rel();
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("1", rows[0][Col("serial_no")]);
        EXPECT_EQ("ID=1", rows[0][Col("target_col")]);
        // A writer whose user agent is unset has carrier class 0.
        EXPECT_EQ("", rows[0][Col("client")]);
        EXPECT_EQ("0", rows[0][Col("carrier_flg")]);
        const int pid = std::stoi(rows[0][Col("proc_id")]);
        local_ips.push_back((pid == pids[0] ? "a:" : "b:") + rows[0][Col("local_ip")]);
    }
    std::sort(local_ips.begin(), local_ips.end());
    // LOCAL_ADDR first, SERVER_ADDR only without it.
    EXPECT_EQ((std::vector<std::string>{"a:10.0.0.1", "b:10.0.0.2"}), local_ips);
}

// Kills per run; ACCLOG_SPOOL_KILLS raises it for a longer search.
int KillRounds() {
    return acctest::EnvCount("ACCLOG_SPOOL_KILLS", 30);
}

TEST_F(SpoolXprocTest, AWriterKilledWhileItFlushesLeavesOnlyWholeFiles) {
    constexpr int kRows = 150;
    // A long user agent makes every row, and so the writing, longer.
    const std::string ua = "Mozilla/5.0 " + std::string(600, 'u');
    ScopedSetenv agent("HTTP_USER_AGENT", ua.c_str());
    std::mt19937 rng(static_cast<unsigned>(time(nullptr)));
    const int rounds = KillRounds();
    int killed = 0, leftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        acctest::HelperProcess writer("acclogwrite",
                                      {"loop", tmp_.path(), std::to_string(kRows), "1000"});
        ASSERT_EQ("ready", writer.Line());
        usleep(std::uniform_int_distribution<useconds_t>(0, 60000)(rng));
        writer.Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(writer.WaitEnd(60000, &status));
        if (WIFSIGNALED(status)) ++killed;
        // What the killed writer left in the temporary directory stays for
        // the age-based clean-up; counting it shows that kills hit the writing.
        leftovers += static_cast<int>(acctest::FilesBelow(DataDir() + "/tmp").size());
        std::filesystem::remove_all(DataDir() + "/tmp");
    }
    EXPECT_EQ(rounds, killed);
    EXPECT_GT(leftovers, 0) << "no kill fell into a flush";

    // Every writer finished a first file before the kills began.
    std::vector<SpoolFile> files = acctest::SpoolFiles(DataDir());
    EXPECT_LE(static_cast<size_t>(rounds), files.size());
    for (const SpoolFile& f : files) {
        SCOPED_TRACE(f.rel());
        ASSERT_TRUE(std::regex_match(f.hour, std::regex("[0-9]{10}")));
        ASSERT_TRUE(std::regex_match(f.name, std::regex("7_[0-9]+_[0-9]{4}")));
        std::vector<SpoolRow> rows;
        ASSERT_EQ(0, acctest::ReadSpool(f.rel(), &rows));
        ASSERT_EQ(static_cast<size_t>(kRows), rows.size());
        const std::string flush =
            rows[0][Col("target_col")].substr(rows[0][Col("target_col")].find("proc_id="));
        for (int i = 0; i < kRows; ++i) {
            EXPECT_EQ(std::to_string(i + 1), rows[i][Col("serial_no")]);
            EXPECT_EQ("sid_user=" + std::to_string(i + 1) + "," + flush,
                      rows[i][Col("target_col")]);
            EXPECT_EQ(ua, rows[i][Col("client")]);
        }
        const std::string text = acctest::ReadFile(DataDir() + "/" + f.rel());
        EXPECT_EQ(text.size() - 5, text.rfind("\r\nend\r\n") + 2);
    }
}

}  // namespace
