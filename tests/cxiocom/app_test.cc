/*
 * Tests the application context: the CXioApp settings record with its defaults, its cookie- and
 * environment-derived fields and its field read and write, then the process-wide lifecycle of
 * comAppInit, comAppPrepare and comAppRelease over settings files in the fixture's temporary base
 * directory. Later groups check what the context switches on while it lives (the dated trace log,
 * database tracing, lock reports) and what it takes away on release, then the temporary-name and
 * clean-up helpers that depend on the current user and on tempdelday. AppTest clears HTTP_COOKIE,
 * SCRIPT_NAME, the context and the log file around every test, so no process-wide state passes
 * from one test to the next.
 */
#include "cxiocom/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cs3base/s3lite.h"
#include "cxiocom/office.h"
#include "cxiocom/webobjects.h"
#include "dataobj/datafile.h"
#include "dataobj/sqlaccess.h"
#include "platform/acclog_hooks.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

using acctest::FileExists;
using acctest::ReadFile;
using acctest::WriteFile;

// Every file below dir with its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    // Keys are paths relative to dir, so snapshots of the same tree compare equal wherever the
    // temporary directory lies. Directories get a marker value, so a new empty directory also
    // shows up as a difference.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        out[rel] = e.is_regular_file() ? ReadFile(e.path().string()) : std::string("<dir>");
    }
    return out;
}

class AppTest : public acctest::BaseDirTest {
  protected:
    void SetUp() override {
        // CXioApp reads these variables when it is built, as the cookie and script-name tests
        // show, so a value left by an earlier test would change every default.
        unsetenv("HTTP_COOKIE");
        unsetenv("SCRIPT_NAME");
        // The context and the log file are process-wide, so one left by an earlier test would
        // otherwise survive into this one.
        comAppRelease();
        comLogSetFile(nullptr);
        BaseDirTest::SetUp();
    }
    void TearDown() override {
        comAppRelease();
        comLogSetFile(nullptr);
        unsetenv("HTTP_COOKIE");
        unsetenv("SCRIPT_NAME");
    }
    void writeApp(const std::vector<std::string>& lines) { writeDataFile("app", lines); }
    void writeOffice(const std::vector<std::string>& lines) { writeDataFile("office", lines); }
    // Makes a fresh context from the files as they are now.
    int restart() {
        // Release has to come first: comAppInit returns 0 without reading again while a context
        // exists (see InitTwiceReadsOnce).
        comAppRelease();
        return comAppInit();
    }
    static std::string dataDir() {
        std::string data;
        // Only the second out-parameter is wanted here; the others are skipped with nullptr.
        // Temporary names and the tmp directory are expected below this path.
        comPathGetBase(nullptr, &data, nullptr, nullptr);
        return data;
    }
};

// ---------------------------------------------------------------------------
// The record of the application settings

TEST_F(AppTest, Defaults) {
    CXioApp a;
    EXPECT_STREQ(a.cid.text(), "1");
    EXPECT_STREQ(a.maxuser.text(), "1000");
    EXPECT_STREQ(a.maxdir.text(), "1000");
    EXPECT_STREQ(a.logfname.text(), "");
    EXPECT_STREQ(a.deluser.text(), "100");
    EXPECT_STREQ(a.scriptUrl.text(), "");
    EXPECT_STREQ(a.url.text(), "https://localhost/help/");
    EXPECT_STREQ(a.copyright.text(), "acclog");
    EXPECT_STREQ(a.fldlang.text(), "");
    EXPECT_STREQ(a.tempdelday.text(), "3");
    EXPECT_STREQ(a.fldmdecimal.text(), "0");
    EXPECT_STREQ(a.locklogfname.text(), "");
    EXPECT_STREQ(a.pageTexts[0].text(), "adminmenu");
    EXPECT_STREQ(a.pageTexts[1].text(), "copyright");
    // Every page text after the first two starts empty.
    for (size_t i = 2; i < a.pageTexts.size(); ++i) EXPECT_TRUE(a.pageTexts[i].isEmpty());
    // Thirteen flags; the ninth, twelfth and thirteenth are the ones that start off.
    const std::array<bool, CXioApp::kPageFlagCount> flags = {
        true, true, true, true, true, true, true, true, false, true, true, false, false};
    EXPECT_EQ(a.pageFlags, flags);
    EXPECT_EQ(a.office(), nullptr);
    EXPECT_EQ(a.currentUser(), nullptr);

    std::string path;
    // getPath gives the record's data-file name relative to the data directory.
    EXPECT_EQ(a.getPath(path), 0);
    EXPECT_EQ(path, "app");
    EXPECT_TRUE(a.isAudited());
    // setField refuses a known key with the same -70 as an unknown one, so the record only changes
    // through readFields.
    EXPECT_EQ(a.setField("cid", "2"), -70);
    EXPECT_EQ(a.setField("anything", "x"), -70);
}

// The default cid comes from a "cid" cookie entry only when its value is a non-empty integer that
// fits. Entries can be separated with or without a space ("a=1;cid=8" gives 8), a key that only
// ends in "cid" does not count ("mycid=5" gives 1), and a ten-digit value is too long, which also
// gives 1.
TEST_F(AppTest, CidDefaultComesFromTheCookieOfAWebRequest) {
    struct Case {
        const char* cookie;  // null: no web request
        const char* cid;
    } cases[] = {
        {nullptr, "1"},          {"cid=42", "42"}, {"a=1; cid=7; b=2", "7"}, {"a=1;cid=8", "8"},
        {"cid=", "1"},           {"cid=abc", "1"}, {"mycid=5", "1"},         {"", "1"},
        {"cid=1234567890", "1"},  // too long for the integer value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookie ? c.cookie : "(none)");
        if (c.cookie)
            setenv("HTTP_COOKIE", c.cookie, 1);
        else
            unsetenv("HTTP_COOKIE");
        CXioApp a;
        EXPECT_STREQ(a.cid.text(), c.cid);
    }
}

TEST_F(AppTest, ScriptUrlJoinsServerAndScriptNameAndWritesTheServerAlone) {
    // Without pdxserver, scriptUrl is just the script name.
    setenv("SCRIPT_NAME", "/cgi-bin/qz.cgi", 1);
    CXioApp a;
    EXPECT_STREQ(a.scriptUrl.text(), "/cgi-bin/qz.cgi");

    CXioDataFile in;
    ASSERT_EQ(in.addObjectNode("1"), 0);
    ASSERT_EQ(in.setField("pdxserver", "http://srv"), 0);
    // A log name for a day other than today is read but leaves logfname empty, so nothing is
    // logged; the setting itself is kept and written back.
    ASSERT_EQ(in.setField("logfname", "/var/log/qz19990101.log"), 0);  // another day
    ASSERT_EQ(a.readFields(in), 0);
    EXPECT_STREQ(a.scriptUrl.text(), "http://srv/cgi-bin/qz.cgi");
    EXPECT_STREQ(a.logfname.text(), "");

    CXioDataFile out;
    ASSERT_EQ(out.addObjectNode("1"), 0);
    ASSERT_EQ(a.writeFields(out), 0);
    std::vector<std::pair<std::string, std::string>> fields;
    // Pairs are collected in order, so the comparison checks both which keys are written and their
    // order.
    for (const CXioEntry& e : out.currentObject()->fields) fields.emplace_back(e.key, e.value);
    // Only these nine keys are written. pdxserver is written without the script name, which is why
    // reading the output again (below) gives the joined URL once and not the script name twice.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"cid", "1"},
        {"maxuser", "1000"},
        {"maxdir", "1000"},
        {"logfname", "/var/log/qz19990101.log"},  // the setting survives a write
        {"deluser", "100"},
        {"pdxserver", "http://srv"},  // reading it again adds the script name once
        {"Url", "https://localhost/help/"},
        {"copyright", "acclog"},
        {"locklogfname", ""},
    };
    EXPECT_EQ(fields, expected);

    CXioApp again;
    ASSERT_EQ(again.readFields(out), 0);
    EXPECT_STREQ(again.scriptUrl.text(), "http://srv/cgi-bin/qz.cgi");
}

// maxdir fails with -13006: maxuser, read before it, keeps its new value, and deluser, after it,
// keeps its default.
TEST_F(AppTest, ReadStopsAtTheFirstFailure) {
    CXioApp a;
    CXioDataFile img;
    ASSERT_EQ(img.addObjectNode("1"), 0);
    ASSERT_EQ(img.setField("maxuser", "50"), 0);
    ASSERT_EQ(img.setField("maxdir", "x1"), 0);
    ASSERT_EQ(img.setField("deluser", "7"), 0);
    EXPECT_EQ(a.readFields(img), -13006);
    EXPECT_STREQ(a.maxuser.text(), "50");
    EXPECT_STREQ(a.deluser.text(), "100");  // not read
}

// ---------------------------------------------------------------------------
// Init, prepare, release

TEST_F(AppTest, WithoutFilesTheContextRunsOnDefaultsAndCreatesNothing) {
    // Taken before init, so the final comparison proves that init, prepare and release write
    // nothing when no settings files exist.
    const auto before = snapshot(tmp_.path());
    ASSERT_EQ(comAppInit(), 0);
    CXioApp* app = comApp();
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->cid.text(), "1");
    EXPECT_STREQ(app->logfname.text(), "");
    // The message buffer exists as soon as init succeeds, before prepare.
    EXPECT_NE(comMsgGet(), nullptr);

    // Prepare builds the office, the module index and the mail and user settings even when their
    // files are missing.
    ASSERT_EQ(comAppPrepare(), 0);
    ASSERT_NE(app->office(), nullptr);
    ASSERT_NE(app->moduleIndex(), nullptr);
    EXPECT_NE(app->mailSettings(), nullptr);
    EXPECT_NE(app->userSettings(), nullptr);
    EXPECT_STREQ(app->office()->mailuse.text(), "1");
    std::string file;
    comPathGetBase(nullptr, nullptr, &file, nullptr);
    // The default log directory is the file directory joined with a backslash, as the code builds
    // it, not the platform separator.
    EXPECT_EQ(app->office()->loggingdir.text(), file + "\\accesslog");

    // Flushing first makes any pending access-log write happen before the tree is compared.
    comAccLogFlush();
    comAppRelease();
    EXPECT_EQ(snapshot(tmp_.path()), before);
}

TEST_F(AppTest, SettingFilesAreReadAndLeftByteForByte) {
    writeApp({"cid=5", "maxuser=20", "fldlang=en", "tempdelday=7", "Url=http://help",
              "copyright=(c) Example"});
    writeOffice({"Name=Org", "loggingdir=/srv/logs", "loggingrotate=2", "loggingsave=24"});
    fs::create_directories(tmp_.sub("data/module"));
    // The module index lies in a subdirectory, which has to exist before its data file can be
    // written.
    writeDataFile("module/index", {"_lastid=9", "_item=3", "_item=7"});
    const auto before = snapshot(tmp_.path());

    ASSERT_EQ(comAppInit(), 0);
    ASSERT_EQ(comAppPrepare(), 0);
    CXioApp* app = comApp();
    EXPECT_STREQ(app->cid.text(), "5");
    EXPECT_STREQ(app->maxuser.text(), "20");
    EXPECT_EQ(app->tempdelday.toInt(), 7);
    EXPECT_STREQ(app->url.text(), "http://help");
    EXPECT_STREQ(app->copyright.text(), "(c) Example");
    EXPECT_TRUE(comAppIsEnglish());
    EXPECT_STREQ(app->office()->loggingdir.text(), "/srv/logs");
    EXPECT_EQ(app->office()->loggingsave.toInt(), 24);

    // A second prepare replaces the objects; still nothing written.
    ASSERT_EQ(comAppPrepare(), 0);
    comAccLogFlush();
    comAppRelease();
    EXPECT_EQ(snapshot(tmp_.path()), before);
}

TEST_F(AppTest, BrokenSettingsFailWithTheirCodes) {
    writeApp({"cid=abc"});
    // A failed read still leaves the context in place, and the second init returns 0 because it
    // never reads the file again.
    EXPECT_EQ(comAppInit(), -13006);
    EXPECT_NE(comApp(), nullptr);  // the context stays
    EXPECT_EQ(comAppInit(), 0);    // and is not read again

    writeApp({"cid=5"});
    // Prepare reads the office file on each call, so the second office file below is picked up
    // without a restart: a 64-digit Tel fails with -62, then Login=9 with -10007.
    writeOffice({"Name=Org", "Tel=" + std::string(64, '9')});
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(comAppPrepare(), -62);

    writeOffice({"Name=Org", "Login=9"});
    EXPECT_EQ(comAppPrepare(), -10007);
}

TEST_F(AppTest, InitTwiceReadsOnce) {
    writeApp({"cid=5"});
    // The fault environment counts file opens; the second init must open nothing, and cid stays 5
    // although the file now says 6.
    acctest::FaultEnv env;
    acctest::ScopedEnv use(&env);
    ASSERT_EQ(comAppInit(), 0);
    const int opens = env.Calls(acctest::FaultOp::kOpen);
    EXPECT_GT(opens, 0);
    writeApp({"cid=6"});
    EXPECT_EQ(comAppInit(), 0);
    EXPECT_EQ(env.Calls(acctest::FaultOp::kOpen), opens);
    EXPECT_STREQ(comApp()->cid.text(), "5");
}

TEST_F(AppTest, PrepareAndQueriesWithoutContext) {
    EXPECT_EQ(comApp(), nullptr);
    // With no context, prepare returns -2000001 and the queries return null or false rather than
    // failing.
    EXPECT_EQ(comAppPrepare(), -2000001);
    EXPECT_EQ(comAppCurrentUser(), nullptr);
    EXPECT_FALSE(comAppIsEnglish());
}

// An access-log writer that accepts every record and sets the flag it was given when destroyed, so
// the test can prove release destroys the writer the context owns. The flag has to outlive the
// writer.
class CountingWriter : public CXAccLogWriter {
  public:
    explicit CountingWriter(bool* destroyed) : destroyed_(destroyed) {}
    ~CountingWriter() override { *destroyed_ = true; }
    bool isOn() const override { return true; }
    bool IsKindEnabled(int) override { return true; }
    int RecordSql(const char*, int, int, const char*) override { return 0; }
    int RecordFileOp(const char*, const char*, const char*, int, int) override { return 0; }
    int Flush() override { return 0; }

  private:
    bool* destroyed_;
};

TEST_F(AppTest, ReleaseTakesEverythingWithIt) {
    ASSERT_EQ(CXioSqlAccess::installed(), nullptr);
    ASSERT_EQ(comAppInit(), 0);
    // Table records reach SQL tables while the context lives.
    EXPECT_NE(CXioSqlAccess::installed(), nullptr);
    ASSERT_EQ(comAppPrepare(), 0);
    bool writerGone = false;
    comApp()->setAccLogWriter(std::make_unique<CountingWriter>(&writerGone));
    ASSERT_NE(comAccLogWriter(), nullptr);
    auto user = std::make_unique<CXioUser>();
    ASSERT_EQ(user->setId(3), 0);
    comApp()->setCurrentUser(std::move(user));
    ASSERT_NE(comAppCurrentUser(), nullptr);
    ASSERT_EQ(comMsgAppend("before"), 0);
    ASSERT_STRNE(comMsgGet(), "");

    comAppRelease();
    EXPECT_EQ(comApp(), nullptr);
    EXPECT_TRUE(writerGone);
    EXPECT_EQ(comAccLogWriter(), nullptr);
    EXPECT_EQ(comAppCurrentUser(), nullptr);
    // Appending with no buffer still returns 0, while comMsgGet gives null: messages written after
    // release are dropped, not reported as failures.
    EXPECT_EQ(comMsgAppend("after %d", 1), 0);
    EXPECT_EQ(comMsgGet(), nullptr);
    EXPECT_EQ(CXioSqlAccess::installed(), nullptr);
    comAppRelease();  // harmless twice
}

// Only the exact lowercase "us" and "en" count; the empty setting and "EN" do not.
TEST_F(AppTest, EnglishOnlyForUsAndEn) {
    const struct {
        const char* lang;
        bool english;
    } cases[] = {{"", false}, {"us", true}, {"en", true}, {"ja", false}, {"EN", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        writeApp({std::string("fldlang=") + c.lang});
        ASSERT_EQ(restart(), 0);
        EXPECT_EQ(comAppIsEnglish(), c.english);
    }
}

// ---------------------------------------------------------------------------
// Log files

TEST_F(AppTest, LogFileServesOnlyTheDayItsNameHolds) {
    // The day in the log name is compared with the fake clock that SetNow sets, at local noon.
    const std::string log = tmp_.sub("trace20090401.log");
    writeApp({"logfname=" + log});
    acctest::FaultEnv env;
    acctest::ScopedEnv use(&env);

    env.SetNow(acctest::LocalNoon(20090401));
    ASSERT_EQ(comAppInit(), 0);
    EXPECT_EQ(comApp()->logfname.text(), log);
    comLogPrint("first\n");
    // Each line is the clock's date and time, a space and the text, with the newline written as CR
    // LF.
    EXPECT_EQ(ReadFile(log), "2009/04/01 12:00:00 first\r\n");

    // On the next day logfname is cleared while logfnameSetting keeps the name, so printing
    // appends nothing.
    env.SetNow(acctest::LocalNoon(20090402));
    ASSERT_EQ(restart(), 0);
    EXPECT_STREQ(comApp()->logfname.text(), "");
    EXPECT_EQ(comApp()->logfnameSetting.text(), log);
    comLogPrint("second\n");
    EXPECT_EQ(ReadFile(log), "2009/04/01 12:00:00 first\r\n");  // disabled
}

TEST_F(AppTest, DatabaseTraceGoesToTodaysLogFile) {
    std::string today;
    // The log name has to carry today's stamp, or logging would be switched off as above.
    comDateToday(today);
    const std::string log = tmp_.sub("db" + today + ".log");
    writeApp({"logfname=" + log});
    ASSERT_EQ(comAppInit(), 0);
    ASSERT_EQ(S3LiteOpen(tmp_.path().c_str(), "t.db", false), 0);
    S3LiteClose();
    // Opening a database while the context lives writes an "open db=[" trace to the log; after
    // release the same open adds nothing.
    EXPECT_NE(ReadFile(log).find("open db=["), std::string::npos);

    comAppRelease();
    const std::string traced = ReadFile(log);
    ASSERT_EQ(S3LiteOpen(tmp_.path().c_str(), "t.db", false), 0);  // no context: no trace
    S3LiteClose();
    EXPECT_EQ(ReadFile(log), traced);
}

TEST_F(AppTest, LockReportsGoToTheLockLog) {
    const std::string lockLog = tmp_.sub("lock.log");
    const std::string held = tmp_.sub("held");
    writeApp({"locklogfname=" + lockLog});
    ASSERT_EQ(comAppInit(), 0);
    {
        std::unique_ptr<ComFile> holder = comOpenExclusive(held.c_str(), 1, 0);
        ASSERT_NE(holder, nullptr);
        // The second exclusive open of the held file fails. Its retry report, with "RETRY[1]" and
        // the path, goes to the lock log; after release the same conflict adds nothing.
        EXPECT_EQ(comOpenExclusive(held.c_str(), 1, 0), nullptr);
    }
    const std::string report = ReadFile(lockLog);
    EXPECT_NE(report.find("RETRY[1]"), std::string::npos) << report;
    EXPECT_NE(report.find(held), std::string::npos) << report;

    // Released with the context.
    comAppRelease();
    {
        std::unique_ptr<ComFile> holder = comOpenExclusive(held.c_str(), 1, 0);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(comOpenExclusive(held.c_str(), 1, 0), nullptr);
    }
    EXPECT_EQ(ReadFile(lockLog), report);
}

// ---------------------------------------------------------------------------
// Temporary names and clean-up

TEST_F(AppTest, TemporaryNamesGoBelowTheCurrentUser) {
    ASSERT_EQ(comAppInit(), 0);
    const std::string pid = std::to_string(comEnv()->ProcessId());
    std::string plain;
    comTempName(plain, "x");
    // Without a current user, names start with the data directory, "/tmp", a backslash, "temp" and
    // the process id.
    EXPECT_EQ(plain.rfind(dataDir() + "/tmp\\temp" + pid, 0), 0u) << plain;

    auto user = std::make_unique<CXioUser>();
    ASSERT_EQ(user->setId(12), 0);
    comApp()->setCurrentUser(std::move(user));
    // With user 12, the name is the data directory, user/12/tmp, "temp", the last part of the
    // given name, the process id, more digits, a dot and a counter.
    const std::regex form("(.*)/user/12/tmp/tempfile\\.dat" + pid + "[0-9]+\\.([0-9]+)");
    std::string a, b;
    // Both forward and backward slashes are stripped from the given name, so both calls use
    // "file.dat".
    comTempName(a, "C:\\up/load\\file.dat");
    comTempName(b, "file.dat");
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
    ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
    EXPECT_EQ(ma[1].str(), dataDir());
    // The counter after the dot goes up by one with each call.
    EXPECT_EQ(std::stoi(mb[2].str()), std::stoi(ma[2].str()) + 1);
    std::string none;
    // With no source name the file-name part is left out.
    comTempName(none, nullptr);
    EXPECT_TRUE(std::regex_match(none, std::regex(".*/user/12/tmp/temp" + pid + "[0-9]+\\.[0-9]+")))
        << none;

    // The name is usable: the opener makes the user's directories.
    EXPECT_NE(comOpenExclusive(a.c_str(), 1, 0), nullptr);
    EXPECT_TRUE(fs::is_directory(tmp_.sub("data/user/12/tmp")));

    comApp()->setCurrentUser(nullptr);
    comTempName(plain, "x");
    EXPECT_EQ(plain.rfind(dataDir() + "/tmp\\temp", 0), 0u) << plain;
}

// Each case ages four files by access time: 0, 2, 3 and 10 days. With no file, 0 or a negative
// value the limit is 3 days, so "old3" and "old10" go; with 7, only "old10" goes. A user id cleans
// that user's tmp directory instead of the shared one.
TEST_F(AppTest, TempCleanHonoursTempdelday) {
    struct Case {
        const char* setting;  // null: no "app" file
        const char* user;
        std::set<std::string> kept;
    } cases[] = {
        {nullptr, nullptr, {"new", "old2"}},
        {"tempdelday=0", nullptr, {"new", "old2"}},
        {"tempdelday=7", nullptr, {"new", "old2", "old3"}},
        // A negative setting counts as unset: the backup copies that other
        // programs' open stores need for their rollback stay.
        {"tempdelday=-5", nullptr, {"new", "old2"}},
        {"tempdelday=7", "12", {"new", "old2", "old3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(no file)") + (c.user ? " user" : ""));
        // Removing the file first lets the no-file case really start without one after an earlier
        // case wrote it.
        fs::remove(tmp_.sub("data/app"));
        if (c.setting) writeApp({c.setting});
        ASSERT_EQ(restart(), 0);
        const std::string dir = c.user ? tmp_.sub("data/user/12/tmp") : tmp_.sub("data/tmp");
        fs::create_directories(dir);
        const std::pair<const char*, int> ages[] = {
            {"new", 0}, {"old2", -2}, {"old3", -3}, {"old10", -10}};
        for (const auto& [name, days] : ages) {
            WriteFile(dir + "/" + name, "x");
            acctest::SetAccessDaysFromNow(dir + "/" + name, days);
        }
        EXPECT_EQ(comTempClean(c.user), 0);
        EXPECT_EQ(acctest::EntriesOf(dir), c.kept);
        fs::remove_all(dir);
    }
}

// Without a context the limit is 3 days: a file 3 days old goes, one 2 days old stays.
TEST_F(AppTest, TempCleanWithoutContextUsesThreeDays) {
    const std::string dir = tmp_.sub("data/tmp");
    fs::create_directories(dir);
    WriteFile(dir + "/old", "x");
    acctest::SetAccessDaysFromNow(dir + "/old", -3);
    WriteFile(dir + "/young", "x");
    acctest::SetAccessDaysFromNow(dir + "/young", -2);
    EXPECT_EQ(comTempClean(nullptr), 0);
    EXPECT_FALSE(FileExists(dir + "/old"));
    EXPECT_TRUE(FileExists(dir + "/young"));
}

// The journal a killed writer left is the only way back for its file: the
// clean-up applies it, however old, and removes only what is no journal.
TEST_F(AppTest, TempCleanAppliesJournalsInsteadOfRemovingThem) {
    const std::string before = "object 1\r\nvalue=before\r\nend\r\n";
    WriteFile(tmp_.sub("data/test/rec"), before);
    {
        // The helper process holds test/rec while writing "changed", then is killed before
        // finishing, leaving the record mid-change.
        acctest::HoldingHelper writer("storehold",
                                      {"hold", tmp_.path(), "test/rec", "changed"});
        ASSERT_TRUE(writer.held()) << writer.reply();
        writer.Kill();
    }
    ASSERT_NE(ReadFile(tmp_.sub("data/test/rec")), before);  // the change in progress
    const std::string dir = tmp_.sub("data/tmp");
    // A plain temporary file and a cut-short journal are added, and everything below tmp is aged
    // 30 days, well past every limit.
    WriteFile(dir + "/temp123456.1", "x");
    WriteFile(dir + "/journal/j0123456789abcdef-1-2.3", "cut short");
    for (const std::string& f : acctest::FilesBelow(dir))
        acctest::SetAccessDaysFromNow(dir + "/" + f, -30);
    acctest::SetAccessDaysFromNow(dir + "/journal", -30);

    EXPECT_EQ(comTempClean(nullptr), 0);
    // The record is back to its earlier content, so the killed writer's journal was applied, not
    // merely deleted, and nothing at all is left below tmp.
    EXPECT_EQ(ReadFile(tmp_.sub("data/test/rec")), before);
    EXPECT_EQ(acctest::FilesBelow(dir), std::set<std::string>{});
}

}  // namespace
