#include "cs3base/s3lite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cs3base/s3readonly.h"
#include "dataobj/keylist.h"
#include "dataobj/xstring.h"
#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "support/fault_vfs.h"
#include "support/sqltest.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace {

using acctest::FileExists;
using acctest::RawExec;
using acctest::RawOne;
using acctest::RawRows;
using acctest::ReadFile;
using acctest::SqlHold;
using acctest::TempDir;
using acctest::Unlocked;
using acctest::WriteFile;

const char kSchema[] =
    "CREATE TABLE TT_ACCESSLOG (access_time TEXT, user_id TEXT, outline TEXT, n INTEGER, b BLOB);"
    "CREATE TABLE TT_UNIQ (k TEXT UNIQUE);";

int64_t FileSize(const std::string& path) {
    return static_cast<int64_t>(ReadFile(path).size());
}

// --- the message buffer, decoded ---------------------------------------------

std::string LastMsg() {
    auto lines = acctest::MsgLines();
    return lines.empty() ? "" : lines.back();
}

// --- access-log writer that remembers what it was told -------------------------

std::vector<std::string>* g_reports = nullptr;

class RecordingWriter : public CXAccLogWriter {
  public:
    bool isOn() const override { return true; }
    bool IsKindEnabled(int kind) override { return kind == kAccLogKindDbAccess; }
    int RecordSql(const char* statement, int code, int dbErrCode, const char* dbErrText) override {
        g_reports->push_back(std::string(statement ? statement : "(null)") + "|" +
                             std::to_string(code) + "|" + std::to_string(dbErrCode) + "|" +
                             (dbErrText ? dbErrText : "(null)"));
        return 0;
    }
    int RecordFileOp(const char*, const char*, const char*, int, int) override { return 0; }
    int Flush() override { return 0; }
};

// --- fixture ------------------------------------------------------------------

const char* g_tracePath = nullptr;
const char* TracePath() {
    return g_tracePath;
}

class S3Lite : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, comMsgOpen());
        comLogSetFile(nullptr);
        S3LiteSetTracePathSource(nullptr);
        db_ = tmp_.sub("a.db");
        ASSERT_EQ(SQLITE_OK, RawExec(db_, kSchema));
    }
    void TearDown() override {
        S3LiteClose();
        S3LiteSetTracePathSource(nullptr);
        g_tracePath = nullptr;
        comLogSetFile(nullptr);
        comMsgClose();
    }
    int Open(const char* file = "a.db", bool mustExist = true) {
        return S3LiteOpen(tmp_.path().c_str(), file, mustExist);
    }
    std::string Col(const char* name) {
        CXString v;
        int ret = S3LiteGetColumn(name, v);
        return ret == 0 ? v.text() : "error " + std::to_string(ret);
    }

    TempDir tmp_;
    std::string db_;
    // For the tests that open through it; it outlives their connection.
    acctest::FaultVfs vfs_;
};

// --- statement kinds, transactions, counts -----------------------------------

TEST_F(S3Lite, StatementKindsDecideTheImplicitTransaction) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_, "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    struct Case {
        const char* sql;
        int ret;
        bool opensTransaction;
    };
    const Case cases[] = {
        {"select access_time from TT_ACCESSLOG", 0, false},
        {"SELECT access_time FROM TT_ACCESSLOG", 0, false},
        {"Select access_time from TT_ACCESSLOG", 0, true},  // not a query by its first bytes
        {"INSERT INTO TT_ACCESSLOG (access_time) VALUES ('2')", 0, true},
        {"VACUUM TT_ACCESSLOG", 0, false},
        // The bare word VACUUM is a write: BEGIN first, and SQLite refuses to
        // vacuum inside it (the comment only carries the prefix for routing).
        {"VACUUM\n-- TT_ACCESSLOG", -1000006, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(0, Open());
        EXPECT_EQ(c.ret, S3LiteExecute(c.sql));
        // SQLite refuses a compaction exactly while a transaction is open.
        EXPECT_EQ(c.opensTransaction ? -1000006 : 0, S3LiteExecute("VACUUM TT_ACCESSLOG"));
        EXPECT_EQ(0, S3LiteCommit());
        EXPECT_TRUE(Unlocked(db_));
        EXPECT_EQ(0, S3LiteExecute("VACUUM TT_ACCESSLOG"));
        S3LiteClose();
    }
}

TEST_F(S3Lite, QueriesHoldNoLockOnceReleased) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_, "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, S3LiteExecute("select access_time from TT_ACCESSLOG"));
    EXPECT_FALSE(Unlocked(db_));  // the current row keeps the file readable for us
    S3LiteFinalize();
    EXPECT_TRUE(Unlocked(db_));
    ASSERT_EQ(0, S3LiteExecute("Select access_time from TT_ACCESSLOG"));
    S3LiteFinalize();
    EXPECT_FALSE(Unlocked(db_));  // its transaction still holds the read lock
    EXPECT_EQ(0, S3LiteCommit());
    EXPECT_TRUE(Unlocked(db_));
}

TEST_F(S3Lite, AffectedRowsOfUpdateDeleteInsert) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_,
                                 "INSERT INTO TT_ACCESSLOG (access_time, n) VALUES ('1', 1);"
                                 "INSERT INTO TT_ACCESSLOG (access_time, n) VALUES ('2', 1);"
                                 "INSERT INTO TT_ACCESSLOG (access_time, n) VALUES ('3', 2);"));
    ASSERT_EQ(0, Open());
    struct Case {
        const char* sql;
        int ret;
        int affected;
    };
    const Case cases[] = {
        {"UPDATE TT_ACCESSLOG SET n = 5 WHERE n = 1", 0, 2},
        {"update TT_ACCESSLOG set n = 6 where n = 99", -110, 0},
        {"DELETE FROM TT_ACCESSLOG WHERE n = 99", 0, 0},
        {"delete from TT_ACCESSLOG where n = 5", 0, 2},
        {"INSERT INTO TT_ACCESSLOG (access_time) VALUES ('4')", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        int affected = 77;
        EXPECT_EQ(c.ret, S3LiteExecute(c.sql, &affected));
        EXPECT_EQ(c.affected, affected);
    }
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    auto rows = RawRows(db_, "SELECT access_time, n FROM TT_ACCESSLOG ORDER BY access_time");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"3", "2"}), rows[0]);
    EXPECT_EQ((std::vector<std::string>{"4", "<null>"}), rows[1]);
}

TEST_F(S3Lite, RollbackAndCloseWithoutCommitDiscardWrites) {
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteRollback());
    EXPECT_TRUE(Unlocked(db_));
    ASSERT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('2')"));
    S3LiteClose();
    EXPECT_EQ("0", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
    // The connection is gone: rollback has nothing to do, the rest report it.
    EXPECT_EQ(0, S3LiteRollback());
    EXPECT_EQ(-2000001, S3LiteCommit());
}

TEST_F(S3Lite, OnlyTheFirstStatementOfATextRuns) {
    ASSERT_EQ(0, Open());
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('a'); "
                               "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('b')"));
    EXPECT_EQ(0, S3LiteExecute("select count(*) from TT_ACCESSLOG; DELETE FROM TT_ACCESSLOG"));
    EXPECT_EQ("1", Col(nullptr));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("a", RawOne(db_, "SELECT group_concat(access_time) FROM TT_ACCESSLOG"));
}

// --- compaction -----------------------------------------------------------------

TEST_F(S3Lite, VacuumOfTheTableCompactsTheFileOutsideATransaction) {
    ASSERT_EQ(0, Open());
    const std::string filler(400, 'x');
    for (int i = 0; i < 2000; ++i) {
        std::string sql = "INSERT INTO TT_ACCESSLOG (access_time, outline) VALUES ('" +
                          std::to_string(i) + "', '" + filler + "')";
        ASSERT_EQ(0, S3LiteExecute(sql.c_str()));
    }
    ASSERT_EQ(0, S3LiteCommit());
    int deleted = 0;
    ASSERT_EQ(0, S3LiteExecute("DELETE FROM TT_ACCESSLOG", &deleted));
    EXPECT_EQ(2000, deleted);
    ASSERT_EQ(0, S3LiteCommit());
    const int64_t before = FileSize(db_);

    // What the batch sends after every commit that followed a deletion.
    EXPECT_EQ(0, S3LiteExecute("VACUUM TT_ACCESSLOG"));
    S3LiteFinalize();
    EXPECT_TRUE(Unlocked(db_));  // no BEGIN was left behind
    std::string text;
    EXPECT_EQ(0, S3LiteGetLastError(text, 256));
    S3LiteClose();
    const int64_t after = FileSize(db_);
    EXPECT_LT(after * 10, before) << "before " << before << " after " << after;
    EXPECT_EQ("ok", RawOne(db_, "PRAGMA integrity_check"));
    EXPECT_EQ("0", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

TEST_F(S3Lite, VacuumForms) {
    struct Case {
        const char* sql;
        int ret;
    };
    const Case cases[] = {
        {"VACUUM main -- TT_", 0},  // a real schema is SQLite's own business
        {"VACUUM TT_ACCESSLOG ;", 0},
        // Not the one-word form: SQLite's refusal stands.
        {"VACUUM TT_ACCESSLOG INTO 'copy.db'", -1000006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(0, Open());
        EXPECT_EQ(c.ret, S3LiteExecute(c.sql));
        S3LiteClose();
    }
    EXPECT_FALSE(FileExists(tmp_.sub("copy.db")));

    // Inside an open transaction SQLite refuses any VACUUM.
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(-1000006, S3LiteExecute("VACUUM TT_ACCESSLOG"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

// --- routing --------------------------------------------------------------------

TEST_F(S3Lite, RoutingFailuresAreStatementFailures) {
    ASSERT_EQ(SQLITE_OK, RawExec(tmp_.sub("b.db"), "CREATE TABLE TX_OTHER (id TEXT)"));
    ASSERT_EQ(0, Open());
    CXKeyList more;
    ASSERT_EQ(0, more.addString("TX_", "b.db"));
    ASSERT_EQ(0, S3LiteConnection()->OpenDatabases(&more, true));

    struct Case {
        const char* sql;
        int internal;
    };
    const Case cases[] = {
        {"select name from sqlite_master", -1030},  // no registered prefix
        {"DELETE FROM OTHER", -1030},
        {"select a.user_id from TT_ACCESSLOG a, TX_OTHER b where a.user_id = b.id", -1031},
        {"select 'TT_' as x", -1016},  // a query without FROM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        comMsgClear();
        EXPECT_EQ(-1000006, S3LiteExecute(c.sql));
        std::string expected = "ret[" + std::to_string(c.internal) + "]sql[" + c.sql + "]";
        EXPECT_NE(std::string::npos, LastMsg().find(expected)) << LastMsg();
    }
    // Single-table statements go to the file of their own prefix.
    ASSERT_EQ(0, S3LiteExecute("INSERT INTO TX_OTHER (id) VALUES ('u1')"));
    ASSERT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (user_id) VALUES ('u1')"));
    ASSERT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("1", RawOne(tmp_.sub("b.db"), "SELECT count(*) FROM TX_OTHER"));
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

TEST_F(S3Lite, SameFileUnderTwoPrefixesIsOpenedOnce) {
    TempDir logdir;
    const std::string log = logdir.sub("trace.log");
    CS3Lite conn;
    conn.setTracePath(log.c_str());
    CXKeyList map;
    ASSERT_EQ(0, map.addString("TT_", "a.db"));
    ASSERT_EQ(0, map.addString("TY_", "a.db"));
    ASSERT_EQ(0, conn.Open(tmp_.path().c_str(), &map, 0, true));
    const std::string trace = ReadFile(log);
    size_t first = trace.find("open db=[");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, trace.find("open db=[", first + 1)) << trace;

    // Both prefixes reach the file, inside one transaction.
    EXPECT_EQ(0, conn.Execute("CREATE TABLE TY_MORE (a TEXT)", nullptr));
    EXPECT_EQ(0, conn.Execute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')", nullptr));
    EXPECT_EQ(0, conn.Rollback());
    EXPECT_EQ(0, conn.Close());
    EXPECT_EQ("0", RawOne(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'TY_MORE'"));
    EXPECT_EQ("0", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

// --- opening --------------------------------------------------------------------

TEST_F(S3Lite, MustExistRefusesMissingEmptyOrDirectory) {
    WriteFile(tmp_.sub("empty.db"), "");
    ASSERT_EQ(0, mkdir(tmp_.sub("dir.db").c_str(), 0777));
    for (const char* file : {"missing.db", "empty.db", "dir.db"}) {
        SCOPED_TRACE(file);
        comMsgClear();
        EXPECT_EQ(-110, Open(file, true));
        EXPECT_EQ(nullptr, S3LiteConnection());
        std::string expected = "ret[-1033]dir[" + tmp_.path() + "]dbs[" + file + "] dberr=[";
        EXPECT_NE(std::string::npos, LastMsg().find(expected)) << LastMsg();
    }
    EXPECT_FALSE(FileExists(tmp_.sub("missing.db")));
    EXPECT_EQ("", ReadFile(tmp_.sub("empty.db")));

    // Without the requirement SQLite creates the file.
    EXPECT_EQ(0, Open("missing.db", false));
    EXPECT_EQ(0, S3LiteExecute("CREATE TABLE TT_NEW (a TEXT)"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("1", RawOne(tmp_.sub("missing.db"),
                          "SELECT count(*) FROM sqlite_master WHERE name = 'TT_NEW'"));
}

// A database file that is a link is never opened, whether or not it must
// exist and whatever it points to; the directory may be one.
TEST_F(S3Lite, ADatabaseFileThatIsALinkIsRefused) {
    TempDir outside;
    ASSERT_EQ(SQLITE_OK, RawExec(outside.sub("b.db"), kSchema));
    const std::map<std::string, std::string> before = acctest::TreeState(outside.path());
    std::filesystem::create_symlink(outside.sub("b.db"), tmp_.sub("tob.db"));
    std::filesystem::create_symlink(outside.sub("nowhere.db"), tmp_.sub("dangling.db"));
    for (const char* file : {"tob.db", "dangling.db"}) {
        for (bool mustExist : {true, false}) {
            SCOPED_TRACE(std::string(file) + (mustExist ? " must exist" : ""));
            comMsgClear();
            EXPECT_EQ(-1000001, Open(file, mustExist));
            EXPECT_EQ(nullptr, S3LiteConnection());
            EXPECT_NE(std::string::npos,
                      LastMsg().find(
                          "dbs[" + std::string(file) +
                          "] dberr=[14] dbmsg=[the database file is a symbolic link: not opened]"))
                << LastMsg();
        }
    }
    EXPECT_EQ(acctest::TreeState(outside.path()), before);

    std::filesystem::create_directory_symlink(tmp_.path(), outside.sub("dirlink"));
    ASSERT_EQ(0, S3LiteOpen(outside.sub("dirlink").c_str(), "a.db", true));
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

TEST_F(S3Lite, OpenFailureShowsSQLitesReason) {
    EXPECT_EQ(-1000001, S3LiteOpen(tmp_.sub("nodir").c_str(), "a.db", false));
    EXPECT_EQ(nullptr, S3LiteConnection());
    const std::string line = LastMsg();
    EXPECT_EQ(0u, line.find("[s3lite.cc]["));
    EXPECT_NE(std::string::npos,
              line.find("ret[-1001]dir[" + tmp_.sub("nodir") +
                        "]dbs[a.db] dberr=[14] dbmsg=[unable to open database file]"))
        << line;
}

TEST_F(S3Lite, FilesOpenThroughTheChosenVfs) {
    {
        acctest::ScopedS3LiteVfs use(vfs_);
        EXPECT_STREQ(vfs_.name(), S3LiteVfs());
        ASSERT_EQ(0, Open());
        EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
        EXPECT_EQ(0, S3LiteCommit());
        S3LiteClose();
        EXPECT_EQ(1, vfs_.Calls(acctest::VfsOp::kOpen, acctest::VfsFile::kMainDb));
        EXPECT_EQ(1, vfs_.Calls(acctest::VfsOp::kOpen, acctest::VfsFile::kJournal));
    }
    EXPECT_STREQ("", S3LiteVfs());  // SQLite's default again
    ASSERT_EQ(0, Open());
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('2')"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ(1, vfs_.Calls(acctest::VfsOp::kOpen, acctest::VfsFile::kMainDb));
    EXPECT_EQ("2", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));

    ASSERT_EQ(0, S3LiteSetVfs("nosuch"));
    comMsgClear();
    EXPECT_EQ(-1000001, Open());
    EXPECT_NE(std::string::npos, LastMsg().find("ret[-1001]dir[" + tmp_.path() +
                                                "]dbs[a.db] dberr=[1] "
                                                "dbmsg=[no such vfs: nosuch]"))
        << LastMsg();
    ASSERT_EQ(0, S3LiteSetVfs(nullptr));
    EXPECT_EQ(0, Open());
}

TEST_F(S3Lite, SecondOpenKeepsTheFirstFile) {
    ASSERT_EQ(0, Open("a.db"));
    EXPECT_EQ(0, Open("b.db", false));
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_FALSE(FileExists(tmp_.sub("b.db")));
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

TEST_F(S3Lite, DirectoryWithBackslashesOrTrailingSeparator) {
    // The system joins its own directories with '\'.
    ASSERT_EQ(0, mkdir(tmp_.sub("logging").c_str(), 0777));
    const std::string db = tmp_.sub("logging/p.db");
    ASSERT_EQ(SQLITE_OK, RawExec(db, kSchema));
    for (const std::string& dir :
         {tmp_.path() + "\\logging", tmp_.path() + "/logging/", tmp_.path() + "\\logging\\"}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(0, S3LiteOpen(dir.c_str(), "p.db", true));
        EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
        EXPECT_EQ(0, S3LiteCommit());
        S3LiteClose();
    }
    EXPECT_EQ("3", RawOne(db, "SELECT count(*) FROM TT_ACCESSLOG"));
    EXPECT_FALSE(FileExists(tmp_.path() + "/logging\\p.db"));
}

TEST_F(S3Lite, DatabaseBelowABaseDirectoryWhoseNameIsUtf8) {
    // The base directory's bytes are the system's own (here a name ending in a
    // UTF-8 character whose last byte looks like a Shift_JIS lead byte).
    const std::string base = tmp_.sub("x\xE3\x81\x82");
    ASSERT_EQ(0, mkdir(base.c_str(), 0777));
    ASSERT_EQ(0, mkdir((base + "/logging").c_str(), 0777));
    const std::string db = base + "/logging/p.db";
    ASSERT_EQ(SQLITE_OK, RawExec(db, kSchema));
    ASSERT_EQ(0, comPathSetBase(base.c_str()));
    std::string dir;
    comPathBase("logging", dir);
    EXPECT_EQ(0, S3LiteOpen(dir.c_str(), "p.db", true));
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    comPathSetBase(nullptr);
    EXPECT_EQ("1", RawOne(db, "SELECT count(*) FROM TT_ACCESSLOG"));
}

// Records every open of a path through the OS layer.
class OpenSpy : public ComEnvWrapper {
  public:
    OpenSpy() : ComEnvWrapper(comEnvDefault()) {}
    ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                std::unique_ptr<ComFile>* out) override {
        opened.push_back(path ? path : "");
        return ComEnvWrapper::Open(path, kind, disp, out);
    }
    ComErr OpenAppend(const char* path, std::unique_ptr<ComFile>* out) override {
        opened.push_back(path ? path : "");
        return ComEnvWrapper::OpenAppend(path, out);
    }
    ComErr Stat(const char* path, ComStat* out) override {
        statted.push_back(path ? path : "");
        return ComEnvWrapper::Stat(path, out);
    }
    std::vector<std::string> opened, statted;
};

TEST_F(S3Lite, MustExistTestOpensNoDescriptorOfTheDatabase) {
    // Closing any descriptor of the file would drop SQLite's locks on it.
    OpenSpy spy;
    ComEnv* old = comEnvInstall(&spy);
    int ret = Open("a.db", true);
    comEnvInstall(old);
    EXPECT_EQ(0, ret);
    EXPECT_TRUE(spy.opened.empty());
    EXPECT_EQ((std::vector<std::string>{db_}), spy.statted);
}

// --- reading columns -------------------------------------------------------------

TEST_F(S3Lite, ReadsColumnsOfTheCurrentRow) {
    ASSERT_EQ(SQLITE_OK,
              RawExec(db_,
                      "INSERT INTO TT_ACCESSLOG VALUES "
                      "('20240101120000', 'user  \r\n', NULL, 42, x'00ff');"
                      "INSERT INTO TT_ACCESSLOG VALUES ('20240102', '12abc', ' lead', -7, NULL);"));
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, S3LiteExecute("select access_time, user_id, outline, n, b from TT_ACCESSLOG "
                               "order by access_time"));
    EXPECT_EQ("20240101120000", Col("ACCESS_TIME"));
    EXPECT_EQ("20240101120000", Col(nullptr));
    EXPECT_EQ("user", Col("user_id"));  // trailing blanks and CR LF dropped
    EXPECT_EQ("", Col("outline"));      // NULL
    EXPECT_EQ("42", Col("N"));
    EXPECT_EQ("error -111", Col("b"));  // BLOB
    EXPECT_EQ("error -111", Col("nosuch"));
    int n = 5;
    EXPECT_EQ(0, S3LiteGetColumnInt("n", &n));
    EXPECT_EQ(42, n);
    EXPECT_EQ(-111, S3LiteGetColumnInt("nosuch", &n));
    EXPECT_EQ(42, n);  // untouched on failure

    // A value that does not fit the field is the field's refusal.
    CXString8 small;
    EXPECT_EQ(-62, S3LiteGetColumn("access_time", small));

    ASSERT_EQ(0, S3LiteNextRow());
    EXPECT_EQ(" lead", Col("outline"));  // only the end is trimmed
    EXPECT_EQ(0, S3LiteGetColumnInt("user_id", &n));
    EXPECT_EQ(12, n);
    EXPECT_EQ(0, S3LiteGetColumnInt("n", &n));
    EXPECT_EQ(-7, n);
    EXPECT_EQ(0, S3LiteGetColumnInt("b", &n));  // NULL reads as ""
    EXPECT_EQ(0, n);
    EXPECT_EQ("", Col("b"));

    EXPECT_EQ(-110, S3LiteNextRow());
    EXPECT_EQ(-110, S3LiteNextRow());
    S3LiteFinalize();
    EXPECT_EQ("error -111", Col(nullptr));  // no statement, no columns
}

TEST_F(S3Lite, QueryWithoutRows) {
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, S3LiteExecute("select access_time from TT_ACCESSLOG where n = 1"));
    EXPECT_EQ(-110, S3LiteNextRow());
    EXPECT_EQ("", Col("access_time"));
    EXPECT_EQ("error -111", Col("other"));
    std::string text = "x";
    EXPECT_EQ(0, S3LiteGetLastError(text, 256));
    EXPECT_EQ("", text);  // asking for a value of no row records no error
}

TEST_F(S3Lite, ConnectionLevelColumnAccess) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_, "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    CS3Lite conn;
    CXKeyList map;
    ASSERT_EQ(0, map.addString("TT_", "a.db"));
    EXPECT_EQ(-1099, conn.Open(tmp_.path().c_str(), nullptr, 20, true));
    ASSERT_EQ(0, conn.Open(tmp_.path().c_str(), &map, 20, true));
    std::string name;
    std::optional<std::string> value;
    EXPECT_EQ(0, conn.ColumnCount());
    EXPECT_EQ(-1101, conn.ColumnName(name, 0));
    EXPECT_EQ(-1101, conn.ColumnValue(value, 0));
    EXPECT_EQ(-1, conn.lastStepResult());
    EXPECT_EQ(-1099, conn.Execute(nullptr, nullptr));
    EXPECT_EQ(-1016, conn.Execute("select 'TT_'", nullptr));
    ASSERT_EQ(0, conn.Execute("select access_time, n from TT_ACCESSLOG", nullptr));
    EXPECT_EQ(100, conn.lastStepResult());
    EXPECT_FALSE(conn.IsNoRow());
    EXPECT_EQ(2, conn.ColumnCount());
    EXPECT_EQ(0, conn.ColumnName(name, 1));
    EXPECT_EQ("n", name);
    EXPECT_EQ(-1007, conn.ColumnName(name, 2));
    EXPECT_EQ(-1007, conn.ColumnName(name, -1));
    EXPECT_EQ(-1008, conn.ColumnValue(value, 2));
    ASSERT_EQ(0, conn.ColumnValue(value, 0));
    EXPECT_EQ("1", value.value_or("<null>"));
    ASSERT_EQ(0, conn.ColumnValue(value, 1));
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(-1110, conn.Step());
    EXPECT_TRUE(conn.IsNoRow());
    EXPECT_EQ(0, conn.Finalize());
    EXPECT_EQ(-1, conn.lastStepResult());
    EXPECT_EQ(0, conn.Close());
}

// --- errors ---------------------------------------------------------------------

TEST_F(S3Lite, LastErrorTextSurvivesLaterSuccesses) {
    ASSERT_EQ(0, Open());
    comMsgClear();
    EXPECT_EQ(-1000006, S3LiteExecute("INSERT INTO TT_NOSUCH VALUES (1)"));
    const std::string line = LastMsg();
    EXPECT_EQ(0u, line.find("[s3lite.cc]["));
    EXPECT_NE(std::string::npos, line.find("]ret[-1006]sql[INSERT INTO TT_NOSUCH VALUES (1)] "
                                           "dberr=[1] dbmsg=[no such table: TT_NOSUCH]"))
        << line;
    std::string text;
    EXPECT_EQ(1, S3LiteGetLastError(text, 256));
    EXPECT_EQ("no such table: TT_NOSUCH", text);
    EXPECT_EQ(1, S3LiteGetLastError(text, 9));
    EXPECT_EQ("no such ", text);

    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteGetLastError(text, 256));
    EXPECT_EQ("no such table: TT_NOSUCH", text);
    // The failed statement left the transaction open for the caller to decide.
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

TEST_F(S3Lite, UniqueViolationComesBackAsAGenericError) {
    // With the legacy prepare SQLite reports a constraint found while stepping
    // as the generic SQLITE_ERROR; the constraint code appears only later.
    ASSERT_EQ(SQLITE_OK, RawExec(db_, "INSERT INTO TT_UNIQ VALUES ('k')"));
    ASSERT_EQ(0, Open());
    EXPECT_EQ(-1000006, S3LiteExecute("INSERT INTO TT_UNIQ VALUES ('k')"));
    std::string text;
    EXPECT_EQ(1, S3LiteGetLastError(text, 256));
    EXPECT_EQ("SQL logic error", text);
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_UNIQ VALUES ('j')"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("j,k", RawOne(db_, "SELECT group_concat(k) FROM (SELECT k FROM TT_UNIQ ORDER BY k)"));
}

TEST_F(S3Lite, NextRowStepErrorIsAStatementFailure) {
    // A query that fails on its second row (rows come in insertion order:
    // no ORDER BY, which would evaluate every row before the first).
    ASSERT_EQ(SQLITE_OK, RawExec(db_,
                                 "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1');"
                                 "INSERT INTO TT_ACCESSLOG (access_time, outline) "
                                 "VALUES ('2', 'not json');"));
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, S3LiteExecute("select access_time, json(outline) from TT_ACCESSLOG"));
    EXPECT_EQ("1", Col(nullptr));
    comMsgClear();
    EXPECT_EQ(-1000006, S3LiteNextRow());
    EXPECT_NE(std::string::npos, LastMsg().find("]ret[-1008] dberr=[1] dbmsg=[")) << LastMsg();
    EXPECT_EQ(-110, S3LiteNextRow());
}

TEST_F(S3Lite, WithoutAConnection) {
    std::string text = "untouched";
    CXString v;
    int n = 3;
    EXPECT_EQ(-2000001, S3LiteExecute("select 1 from TT_ACCESSLOG"));
    EXPECT_EQ(-2000001, S3LiteCommit());
    EXPECT_EQ(0, S3LiteRollback());
    EXPECT_EQ(-2000001, S3LiteGetColumn(nullptr, v));
    EXPECT_EQ(-2000001, S3LiteGetColumnInt(nullptr, &n));
    EXPECT_EQ(3, n);
    EXPECT_EQ(-2000001, S3LiteNextRow());
    EXPECT_EQ(-2000001, S3LiteGetLastError(text, 256));
    EXPECT_EQ("untouched", text);
    S3LiteFinalize();
    S3LiteClose();
    comMsgClear();
    EXPECT_EQ(0, comMsgAppendDb("[%s][%d]ret[%d]", "x.cc", 7, -1));
    EXPECT_EQ("[x.cc][7]ret[-1] dberr=[-2000001] dbmsg=[]", LastMsg());
}

TEST(S3LiteCodes, IsDbResult) {
    struct Case {
        int code;
        bool db;
    };
    const Case cases[] = {{0, false},       {-110, true},      {-50, true},       {-111, false},
                          {-10, false},     {-1000000, true},  {-1000006, true},  {-1000010, true},
                          {-1999999, true}, {-2000000, false}, {-2000001, false}, {-999999, false},
                          {-1110, false},   {-1000001, true}};
    for (const Case& c : cases) EXPECT_EQ(c.db, S3LiteIsDbResult(c.code)) << c.code;
}

// --- Shift_JIS ----------------------------------------------------------------------

TEST_F(S3Lite, ShiftJisRoundTripsAndIsStoredAsUtf8) {
    // 日本語, half-width ｱｲ, circled one (NEC special 0x8740), tilde-like 0x8160.
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea\xb1\xb2\x87\x40\x81\x60";
    const std::string utf8 =
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xef\xbd\xb1\xef\xbd\xb2\xe2\x91\xa0\xef\xbd\x9e";
    ASSERT_EQ(0, Open());
    std::string insert =
        "INSERT INTO TT_ACCESSLOG (access_time, outline) VALUES ('1', '" + sjis + "')";
    ASSERT_EQ(0, S3LiteExecute(insert.c_str()));
    ASSERT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ(utf8, RawOne(db_, "SELECT outline FROM TT_ACCESSLOG"));

    ASSERT_EQ(0, Open());
    std::string query = "select outline from TT_ACCESSLOG where outline = '" + sjis + "'";
    ASSERT_EQ(0, S3LiteExecute(query.c_str()));
    EXPECT_EQ(sjis, Col("outline"));
}

// --- statements with parameters ----------------------------------------------

SqlValue Text(const std::string& t) {
    SqlValue v;
    v.text = t;
    return v;
}
SqlValue Blob(const std::string& b) {
    SqlValue v;
    v.isBlob = true;
    v.text = b;
    return v;
}
SqlValue Int(long long n) {
    SqlValue v;
    v.isInteger = true;
    v.number = n;
    return v;
}

TEST_F(S3Lite, BoundValuesKeepTheirKinds) {
    // Texts are Shift_JIS and stored as UTF-8, as in a literal statement
    // (ASCII as it is, a NUL ending the text as the conversion ends it);
    // blobs are bytes, stored as they are.
    const std::string sjis = "\x93\xfa\x83\x5c";  // 日ソ: a '\' as second byte
    const std::string nul = std::string("ab\0cd", 5);
    const std::string bytes = std::string("\x00\x83\x5c\xff'", 5);
    ASSERT_EQ(0, Open());
    const char* insert =
        "INSERT INTO TT_ACCESSLOG (access_time, user_id, outline, n, b) VALUES (?,?,?,?,?)";
    ASSERT_EQ(
        0, S3LiteExecuteBound(insert, {Text("1"), Text(sjis), Text(nul), Int(-42), Blob(bytes)}));
    ASSERT_EQ(0, S3LiteExecuteBound(insert, {Text("2"), Text("it's"), Text(""), Int(0), Blob("")}));
    ASSERT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("text:E697A5E382BD|text:6162|integer:-42|blob:00835CFF27",
              RawOne(db_,
                     "SELECT typeof(user_id)||':'||hex(user_id)||'|'||typeof(outline)||':'||"
                     "hex(outline)||'|'||typeof(n)||':'||n||'|'||typeof(b)||':'||hex(b) "
                     "FROM TT_ACCESSLOG WHERE access_time='1'"));
    EXPECT_EQ("it's||0|blob:",
              RawOne(db_,
                     "SELECT user_id||'|'||outline||'|'||n||'|'||typeof(b)||':'||hex(b) "
                     "FROM TT_ACCESSLOG WHERE access_time='2'"));
}

TEST_F(S3Lite, StatementsUsedInTurnStoreEveryRowThroughSavepoints) {
    // More statements in turn than are kept at once, with savepoints opened,
    // released and rolled back in between (a rollback to a savepoint may
    // expire prepared statements): every row that was not rolled back is
    // stored once.
    ASSERT_EQ(0, Open());
    const std::vector<SqlValue> none;
    std::vector<std::string> texts;
    for (int s = 0; s < 12; ++s)
        texts.push_back("INSERT INTO TT_ACCESSLOG (access_time, n) VALUES (?, " +
                        std::to_string(s) + ")");
    int kept = 0;
    for (int round = 0; round < 30; ++round) {
        ASSERT_EQ(0, S3LiteExecuteBound("SAVEPOINT TT_ROUND", none));
        for (const std::string& t : texts)
            ASSERT_EQ(0, S3LiteExecuteBound(t.c_str(), {Text(std::to_string(round))}));
        if (round % 3 == 2) {
            ASSERT_EQ(0, S3LiteExecute("ROLLBACK TO TT_ROUND"));
        } else {
            kept += static_cast<int>(texts.size());
        }
        ASSERT_EQ(0, S3LiteExecuteBound("RELEASE TT_ROUND", none));
    }
    ASSERT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ(std::to_string(kept), RawOne(db_, "SELECT COUNT(*) FROM TT_ACCESSLOG"));
    EXPECT_EQ("0", RawOne(db_,
                          "SELECT COUNT(*) FROM (SELECT access_time, n FROM TT_ACCESSLOG "
                          "GROUP BY access_time, n HAVING COUNT(*) <> 1)"));
    EXPECT_EQ("0",
              RawOne(db_, "SELECT COUNT(*) FROM TT_ACCESSLOG WHERE access_time IN ('2','5','29')"));
}

TEST_F(S3Lite, BoundQueryGivesTheFirstValueOrNotFound) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_,
                                 "INSERT INTO TT_ACCESSLOG (access_time, n, b) "
                                 "VALUES ('1', 7, X'005C'), ('2', 8, X'00')"));
    const char* count = "SELECT count(*) FROM TT_ACCESSLOG WHERE b=?";
    const char* first = "SELECT n FROM TT_ACCESSLOG WHERE b=? ORDER BY n";
    ASSERT_EQ(0, Open());
    comMsgClear();
    long long n = -1;
    // Outside a transaction: prepared for the call only, no lock left.
    EXPECT_EQ(0, S3LiteQueryBound(count, {Blob(std::string("\x00\x5c", 2))}, &n));
    EXPECT_EQ(1, n);
    EXPECT_TRUE(Unlocked(db_));
    // A text never equals a blob.
    EXPECT_EQ(0, S3LiteQueryBound(count, {Text("\\")}, &n));
    EXPECT_EQ(0, n);
    // No row: -110, *first untouched and nothing in the message buffer.
    n = -1;
    EXPECT_EQ(kRcNotFound, S3LiteQueryBound(first, {Blob("x")}, &n));
    EXPECT_EQ(-1, n);
    EXPECT_EQ("", LastMsg());
    // Inside a transaction, turn by turn with a write, it sees the writes.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(
            0, S3LiteExecuteBound("INSERT INTO TT_ACCESSLOG (access_time, n, b) VALUES ('3', ?, ?)",
                                  {Int(100 + i), Blob("k")}));
        ASSERT_EQ(0, S3LiteQueryBound(count, {Blob("k")}, &n));
        EXPECT_EQ(i + 1, n);
        ASSERT_EQ(0, S3LiteQueryBound(first, {Blob("k")}, &n));
        EXPECT_EQ(100, n);
    }
    ASSERT_EQ(0, S3LiteRollback());
    ASSERT_EQ(0, S3LiteQueryBound(count, {Blob("k")}, &n));
    EXPECT_EQ(0, n);
    // Each call is what its name says: a write through the query and a
    // query through the write are refused.
    EXPECT_EQ(kRcDbStatement,
              S3LiteQueryBound("DELETE FROM TT_ACCESSLOG WHERE b=?", {Blob("k")}, &n));
    EXPECT_EQ(kRcDbStatement, S3LiteExecuteBound(count, {Blob("k")}));
    EXPECT_EQ("2", RawOne(db_, "SELECT COUNT(*) FROM TT_ACCESSLOG"));
}

TEST_F(S3Lite, ErrorTextIsShiftJis) {
    ASSERT_EQ(0, Open());
    // "no such table: TT_表" where 表 is 0x95 0x5C in Shift_JIS.
    EXPECT_EQ(-1000006, S3LiteExecute("INSERT INTO TT_\x95\x5c VALUES (1)"));
    std::string text;
    EXPECT_EQ(1, S3LiteGetLastError(text, 256));
    EXPECT_EQ("no such table: TT_\x95\x5c", text);
}

// --- access-log reports ---------------------------------------------------------------

TEST_F(S3Lite, ReportsStatementsAndCommitsToTheAccessLog) {
    std::vector<std::string> reports;
    g_reports = &reports;
    comAccLogAttach(std::make_unique<RecordingWriter>());
    ASSERT_EQ(0, Open());
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (user_id) VALUES ('\x93\xfa')"));
    EXPECT_EQ(-110, S3LiteExecute("UPDATE TT_ACCESSLOG SET n = 1 WHERE n = 2"));
    EXPECT_EQ(-1000006, S3LiteExecute("DELETE FROM TT_NOSUCH"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    comAccLogDetach();
    g_reports = nullptr;
    EXPECT_EQ((std::vector<std::string>{
                  "INSERT INTO TT_ACCESSLOG (user_id) VALUES ('\x93\xfa')|0|0|",
                  "UPDATE TT_ACCESSLOG SET n = 1 WHERE n = 2|-1110|0|",
                  "DELETE FROM TT_NOSUCH|-1000006|1|no such table: TT_NOSUCH",
                  "commit|0|0|",
              }),
              reports);
}

// --- trace --------------------------------------------------------------------------

// A fixed clock; the tick count advances 7 ms per reading.
class FixedClock : public ComEnvWrapper {
  public:
    FixedClock() : ComEnvWrapper(comEnvDefault()) {}
    time_t Now() override { return 1238576707; }  // 2009-04-01 09:05:07 UTC
    uint32_t TickCount() override { return tick_ += 7; }

  private:
    uint32_t tick_ = 1000;
};

TEST_F(S3Lite, TracesToTheLogfnameFile) {
    acctest::ScopedTZ tz("UTC0");
    FixedClock clock;
    ComEnv* old = comEnvInstall(&clock);
    const std::string log = tmp_.sub("trace20090401.log");
    g_tracePath = log.c_str();
    S3LiteSetTracePathSource(TracePath);

    ASSERT_EQ(0, Open());
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteCommit());
    EXPECT_EQ(-1000006, S3LiteExecute("DELETE FROM TT_NOSUCH"));
    S3LiteClose();
    comEnvInstall(old);

    const std::string t = "2009/04/01 09:05:07 ";
    const std::string expected =
        t + "open db=[" + db_ + "]\r\n" + t +
        "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')\r\n" + t + "db=[a.db]\r\n" + t +
        "7 msec\r\n" + t + "COMMIT Start\r\n" + t + "db=[a.db]\r\n" + t + "COMMIT End\r\n" + t +
        "DELETE FROM TT_NOSUCH\r\n" + t + "db=[a.db]\r\n" + t +
        "******************************\r\n" + t + "Error      [1]\r\n" + t +
        "ErrorMsg   [no such table: TT_NOSUCH]\r\n" + t + "******************************\r\n" + t +
        "DB access:sql[DELETE FROM TT_NOSUCH]sts[1]err[no such table: TT_NOSUCH]\r\n" + t +
        "DB access:sql[DELETE FROM TT_NOSUCH]sts[1]err[no such table: TT_NOSUCH]\r\n" + t +
        "ROLLBACK Start\r\n" + t + "db=[a.db]\r\n" + t + "ROLLBACK End\r\n";
    EXPECT_EQ(expected, ReadFile(log));
}

// A statement with parameters shows in the trace with its values in place,
// in UTF-8 as a literal statement shows; the values go nowhere else.
TEST_F(S3Lite, TracesBoundStatementsWithTheirValues) {
    acctest::ScopedTZ tz("UTC0");
    FixedClock clock;
    ComEnv* old = comEnvInstall(&clock);
    const std::string log = tmp_.sub("trace20090401.log");
    g_tracePath = log.c_str();
    S3LiteSetTracePathSource(TracePath);

    ASSERT_EQ(0, Open());
    const char* insert = "INSERT INTO TT_ACCESSLOG (access_time, user_id, n, b) VALUES (?,?,?,?)";
    EXPECT_EQ(0, S3LiteExecuteBound(insert, {Text("20090401090507"), Text("o'\x93\x63\x92\x86"),
                                             Int(-42), Blob("\x01\xff")}));
    EXPECT_EQ(0, S3LiteExecuteBound(insert, {Text("2"), Text("x"), Int(7), Blob("")}));
    EXPECT_EQ(0, S3LiteCommit());
    const char* bad = "INSERT INTO TT_NOSUCH (a) VALUES (?)";
    EXPECT_EQ(-1000006, S3LiteExecuteBound(bad, {Text("secret")}));
    S3LiteClose();
    comEnvInstall(old);

    const std::string t = "2009/04/01 09:05:07 ";
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find(t + "db=[a.db]\r\n" + t +
                        "INSERT INTO TT_ACCESSLOG (access_time, user_id, n, b) VALUES "
                        "('20090401090507','o''\xe7\x94\xb0\xe4\xb8\xad',-42,x'01ff')\r\n" +
                        t + "7 msec\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(t + "INSERT INTO TT_ACCESSLOG (access_time, user_id, n, b) VALUES "
                            "('2','x',7,x'')\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("VALUES (?,?,?,?)"), std::string::npos) << text;
    // The failure's lines name the statement as given, without its values.
    EXPECT_NE(text.find("DB access:sql[INSERT INTO TT_NOSUCH (a) VALUES (?)]"), std::string::npos)
        << text;
    for (const std::string& line : acctest::MsgLines()) EXPECT_EQ(line.find("secret"), std::string::npos);
}

TEST_F(S3Lite, WithoutLogfnameOnlyErrorsReachTheProcessLog) {
    const std::string other = tmp_.sub("process.log");
    comLogSetFile(other.c_str());
    S3LiteSetTracePathSource(TracePath);  // returns null: no trace
    ASSERT_EQ(0, Open());
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteCommit());
    EXPECT_EQ(-1000006, S3LiteExecute("DELETE FROM TT_NOSUCH"));
    S3LiteClose();
    const std::string text = ReadFile(other);
    EXPECT_EQ(std::string::npos, text.find("open db=")) << text;
    EXPECT_EQ(std::string::npos, text.find("COMMIT")) << text;
    EXPECT_NE(std::string::npos, text.find("ErrorMsg   [no such table: TT_NOSUCH]\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("DB access:sql[DELETE FROM TT_NOSUCH]sts[1]")) << text;
}

// --- other processes -------------------------------------------------------------------

TEST_F(S3Lite, CommitRefusedByAReaderCanBeRetried) {
    // A connection that gives up at once, so the test need not wait.
    CS3Lite conn;
    CXKeyList map;
    ASSERT_EQ(0, map.addString("TT_", "a.db"));
    ASSERT_EQ(0, conn.Open(tmp_.path().c_str(), &map, 0, true));
    ASSERT_EQ(0, conn.Execute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')", nullptr));
    {
        SqlHold reader(db_, "read");
        ASSERT_TRUE(reader.held()) << reader.reply();
        EXPECT_EQ(-1004, conn.Commit());  // the reader keeps the file from being written
    }
    // The transaction is still there: committing again stores the row.
    EXPECT_EQ(0, conn.Commit());
    EXPECT_EQ(0, conn.Close());
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

TEST_F(S3Lite, WriteLockOfAnotherProcessFailsFastWithoutTimeout) {
    CS3Lite conn;
    CXKeyList map;
    ASSERT_EQ(0, map.addString("TT_", "a.db"));
    ASSERT_EQ(0, conn.Open(tmp_.path().c_str(), &map, 0, true));
    SqlHold writer(db_, "write");
    ASSERT_TRUE(writer.held()) << writer.reply();
    EXPECT_EQ(0, conn.Execute("select count(*) from TT_ACCESSLOG", nullptr));  // readers pass
    EXPECT_EQ(-1010, conn.Execute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')", nullptr));
    writer.Release();
    EXPECT_EQ(0, conn.Execute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')", nullptr));
    EXPECT_EQ(0, conn.Commit());
    EXPECT_EQ(0, conn.Close());
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

// SQLite's busy handler sleeps through the VFS: the test VFS records the
// sleeps instead of sleeping, so the full 20-second wait of the process-wide
// connection runs out at once.
TEST_F(S3Lite, WriteLockOfAnotherProcessIsBusyAfterTheTimeout) {
    acctest::ScopedS3LiteVfs use(vfs_);
    ASSERT_EQ(0, Open());
    // SQLite's clock, which is the VFS's.
    auto now = [] {
        int seconds = 0;
        EXPECT_EQ(0, S3LiteExecute("select strftime('%s', 'now') as s from sqlite_master "
                                   "where name = 'TT_ACCESSLOG'"));
        EXPECT_EQ(0, S3LiteGetColumnInt("s", &seconds));
        S3LiteFinalize();
        return seconds;
    };
    const int before = now();
    SqlHold writer(db_, "write");
    ASSERT_TRUE(writer.held()) << writer.reply();
    comMsgClear();
    EXPECT_EQ(-1000010, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_GE(now() - before, 20);  // the clock went on with the sleeps
    EXPECT_NE(std::string::npos,
              LastMsg().find("]ret[-1010]sql[INSERT INTO TT_ACCESSLOG (access_time) VALUES "
                             "('1')] dberr=[5] dbmsg=[database is locked]"))
        << LastMsg();
    // The handler retries in growing steps of at most 100 ms and shortens its
    // last sleep so that the sleeps add up to exactly the timeout.
    EXPECT_EQ(20 * 1000 * 1000, vfs_.SleptMicros());
    ASSERT_FALSE(vfs_.Sleeps().empty());
    for (int micros : vfs_.Sleeps()) EXPECT_LE(micros, 100 * 1000);
    RecordProperty("busy_sleeps", static_cast<int>(vfs_.Sleeps().size()));

    writer.Release();
    EXPECT_EQ(0, S3LiteExecute("INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')"));
    EXPECT_EQ(0, S3LiteCommit());
    S3LiteClose();
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

// Whichever call meets the other process's lock, the caller learns that the
// file is busy, with SQLite's own code and text in the diagnostic line.
TEST_F(S3Lite, BusyOnEveryPathIsBusy) {
    acctest::ScopedS3LiteVfs use(vfs_);
    const char* kInsert = "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')";
    struct Case {
        const char* hold;  // what the other process holds
        const char* sql;   // null: a write, then the commit
        int ret;
        const char* line;  // in the diagnostic line
    };
    const Case cases[] = {
        // The write lock, taken by the statement's first step.
        {"write", kInsert, -1000010, "]ret[-1010]sql[INSERT "},
        // A compaction takes its lock inside the statement, where the legacy
        // prepare hides it behind a generic error.
        {"write", "VACUUM TT_ACCESSLOG", -1000010, "]ret[-1010]sql[VACUUM TT_ACCESSLOG]"},
        {"read", "VACUUM TT_ACCESSLOG", -1000010, "]ret[-1010]sql[VACUUM TT_ACCESSLOG]"},
        // Not even the schema can be read: the prepare waits and gives up.
        {"exclusive", "select count(*) from TT_ACCESSLOG", -1000010, "]ret[-1010]sql[select "},
        {"exclusive", kInsert, -1000010, "]ret[-1010]sql[INSERT "},
        // A commit that cannot get the exclusive lock is a failed commit.
        {"read", nullptr, -1000004, "]iret[-1004]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hold) + " / " + (c.sql ? c.sql : "COMMIT"));
        ASSERT_EQ(0, Open());
        if (!c.sql) {
            ASSERT_EQ(0, S3LiteExecute(kInsert));
        }
        {
            SqlHold other(db_, c.hold);
            ASSERT_TRUE(other.held()) << other.reply();
            vfs_.ResetCounts();
            comMsgClear();
            EXPECT_EQ(c.ret, c.sql ? S3LiteExecute(c.sql) : S3LiteCommit());
            const std::string line = LastMsg();
            EXPECT_NE(std::string::npos, line.find(c.line)) << line;
            EXPECT_NE(std::string::npos, line.find(" dberr=[5] dbmsg=[database is locked]"))
                << line;
            EXPECT_EQ(20 * 1000 * 1000, vfs_.SleptMicros());  // it waited its full time
        }
        // Once the other process is gone the same call goes through.
        EXPECT_EQ(0, c.sql ? S3LiteExecute(c.sql) : S3LiteCommit());
        EXPECT_EQ(0, S3LiteRollback());
        S3LiteClose();
        EXPECT_TRUE(Unlocked(db_));
    }
    EXPECT_EQ("1", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));  // the committed one
}

// A stop signal ends the wait for another process's lock at once: the call
// fails busy as after the full wait, without a single pause, and the caller
// can tell that the stop cut it short. A read-only handle waits the same way.
TEST_F(S3Lite, AStopEndsTheWaitForALockAtOnce) {
    acctest::ScopedS3LiteVfs use(vfs_);
    const char* kInsert = "INSERT INTO TT_ACCESSLOG (access_time) VALUES ('1')";
    struct Case {
        const char* hold;
        const char* sql;  // null: a write, then the commit
        int ret;
    };
    const Case cases[] = {
        {"write", kInsert, -1000010},
        {"write", "VACUUM TT_ACCESSLOG", -1000010},
        {"exclusive", "select count(*) from TT_ACCESSLOG", -1000010},
        {"read", nullptr, -1000004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hold) + " / " + (c.sql ? c.sql : "COMMIT"));
        ASSERT_EQ(0, Open());
        if (!c.sql) {
            ASSERT_EQ(0, S3LiteExecute(kInsert));
        }
        {
            SqlHold other(db_, c.hold);
            ASSERT_TRUE(other.held()) << other.reply();
            vfs_.ResetCounts();
            EXPECT_FALSE(S3LiteCutShortByStop());
            comSleepInterrupt();
            EXPECT_EQ(c.ret, c.sql ? S3LiteExecute(c.sql) : S3LiteCommit());
            EXPECT_EQ(0, vfs_.SleptMicros()) << "no pause after the stop";
            EXPECT_TRUE(S3LiteCutShortByStop());
            comSleepReset();
            EXPECT_FALSE(S3LiteCutShortByStop()) << "no stop: a plain busy";
        }
        EXPECT_EQ(0, S3LiteRollback());
        S3LiteClose();
        EXPECT_TRUE(Unlocked(db_));
    }

    SqlHold other(db_, "exclusive");
    ASSERT_TRUE(other.held()) << other.reply();
    CS3ReadOnly reader;
    ASSERT_EQ(0, reader.open(tmp_.path().c_str(), "a.db"));
    vfs_.ResetCounts();
    comSleepInterrupt();
    int64_t n = 0;
    EXPECT_EQ(kRcDbBusy, reader.queryInt("SELECT count(*) FROM TT_ACCESSLOG", &n));
    comSleepReset();
    EXPECT_EQ(0, vfs_.SleptMicros());
}

// A stop signal interrupts a compaction: it fails, leaves the file as it was,
// and the caller can tell that the stop cut it short. Without a stop it runs.
TEST_F(S3Lite, AStopInterruptsACompactionAndLeavesTheFileAsItWas) {
    ASSERT_EQ(SQLITE_OK, RawExec(db_,
                                 "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c "
                                 "WHERE n<20000) INSERT INTO TT_ACCESSLOG (access_time,user_id,n) "
                                 "SELECT printf('%014d', n), printf('%0200d', n), n FROM c;"
                                 "DELETE FROM TT_ACCESSLOG WHERE n % 2 = 0;"));
    const std::string free = RawOne(db_, "PRAGMA freelist_count");
    ASSERT_NE("0", free);
    const std::string before = ReadFile(db_);
    ASSERT_EQ(0, Open());
    comSleepInterrupt();
    EXPECT_EQ(-1000006, S3LiteExecute("VACUUM TT_ACCESSLOG"));
    EXPECT_TRUE(S3LiteCutShortByStop());
    comSleepReset();
    EXPECT_FALSE(S3LiteCutShortByStop());
    EXPECT_EQ(before, ReadFile(db_)) << "as it was";
    EXPECT_EQ(0, S3LiteExecute("VACUUM TT_ACCESSLOG"));
    S3LiteClose();
    EXPECT_EQ("0", RawOne(db_, "PRAGMA freelist_count"));
    EXPECT_EQ("10000", RawOne(db_, "SELECT count(*) FROM TT_ACCESSLOG"));
}

}  // namespace
