// The access-log record as a writer: what its rows hold for each kind of
// statement and data-file operation, the limits of its columns, the carrier
// class, the hooks that feed it, and how Flush names and writes spool files,
// also when the writing fails or a name is taken.
#include "log/acclogrecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cxiocom/app.h"
#include "dataobj/store.h"
#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "platform/msgtext.h"
#include "platform/result.h"
#include "support/fault_env.h"
#include "support/spool.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace {

using acctest::Col;
using acctest::SpoolFile;
using acctest::SpoolRow;

// Shift_JIS characters whose second byte is '\' (0x5C).
const char kSo[] = "\x83\x5C";
const char kHyou[] = "\x95\x5C";

// The rows a writer holds, its cursor left where it was.
std::vector<SpoolRow> RowsOf(CXioAccLogRecord& w) {
    // Copies every row by walking from row 0, then puts the cursor back where it was, so a test
    // can inspect the rows and still record further rows at the same place.
    std::vector<SpoolRow> out;
    const int cursor = w.rowCursor();
    for (w.setRow(0); w.hasRow(); w.nextRow(1)) {
        CXioTable::Row* row = nullptr;
        EXPECT_EQ(0, w.currentRow(&row));
        out.push_back(*row);
    }
    w.setRow(cursor);
    return out;
}

// ---------------------------------------------------------------------------
// The id columns of an INSERT and the condition of an UPDATE or DELETE

TEST(AccLogExtract, KeyColumnsOfInserts) {
    struct Case {
        const char* what;
        std::string text;  // what follows "insert into "
        bool found;
        std::string target;
    };
    // The target joins "name=value" for each matching column with commas, keeping the blanks as
    // they stand: in the first case " proc_id" and " 345" keep their leading blank, giving
    // "sid_user=12, proc_id= 345". In the second case idx_id and idea are left out and uid and ID
    // kept.
    const std::vector<Case> cases = {
        // Leading blanks stay with names and values, trailing ones go.
        {"sid_ and _id columns", "TT_X (sid_user, proc_id, name) VALUES (12, 345, 'abc')", true,
         "sid_user=12, proc_id= 345"},
        {"the first id must end the name", "TT_X (idx_id,uid,ID,idea) VALUES (1,2,3,4)", true,
         "uid=2,ID=3"},
        {"letter case", "TT_X (Sid_Grp,Row_Id) values (7,8)", true, "Sid_Grp=7,Row_Id=8"},
        {"a quoted comma", "TT_X (sid_a,b_id) VALUES ('x,y','z')", true, "sid_a='x,y',b_id='z'"},
        {"a doubled quote and a comma", "TT_X (user_id,n) VALUES ('O''Brien, Jr',2)", true,
         "user_id='O''Brien, Jr'"},
        {"a backslash-escaped quote", "TT_X (user_id,n) VALUES ('a\\',b',2)", true,
         "user_id='a\\',b'"},
        {"an escaped backslash", "TT_X (user_id,n_id) VALUES ('a\\\\',2)", true,
         "user_id='a\\\\',n_id=2"},
        {"0x5C as a second byte is no backslash",
         "TT_X (user_id,n_id) VALUES ('" + std::string(kSo) + "','" + kHyou + "')", true,
         "user_id='" + std::string(kSo) + "',n_id='" + kHyou + "'"},
        {"a quote after a lead byte is a quote", "TT_X (user_id,n_id) VALUES ('a\x81''',2)", true,
         "user_id='a\x81''',n_id=2"},
        {"trailing blanks and line ends", "TT_X (a_id ,b_id) VALUES (1 \r\n,2 )", true,
         "a_id=1,b_id=2"},
        {"the last value runs to the closing parenthesis", "TT_X (n,m_id) VALUES (1,'x'", true,
         "m_id='x"},
        {"no id column", "TT_X (name,note) VALUES ('a','b')", false, ""},
        {"fewer values than names", "TT_X (a_id,b_id) VALUES (1)", false, ""},
        {"no column list", "TT_X VALUES (1,2)", false, ""},
        {"no VALUES", "TT_X (a_id) SELECT 1", false, ""},
        {"no value list", "TT_X (a_id) VALUES 1", false, ""},
    };
    for (const Case& c : cases) {
        // out starts non-empty, so the cases that find nothing also show that the output is
        // cleared, not left as it was.
        std::string out = "old";
        EXPECT_EQ(c.found, CXioAccLogRecord::ExtractKeyColumns(c.text.c_str(), out)) << c.what;
        EXPECT_EQ(c.target, out) << c.what;
    }
    std::string out;
    // A null statement finds nothing.
    EXPECT_FALSE(CXioAccLogRecord::ExtractKeyColumns(nullptr, out));
}

TEST(AccLogExtract, ConditionOfUpdatesAndDeletes) {
    struct Case {
        std::string text;
        bool found;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"TT_X SET a=1 where ID=5", true, "ID=5"},
        {"TT_X SET a=1 WHERE ID=5 AND b='x'", true, "ID=5 AND b='x'"},
        // A "where " inside a value is no clause.
        {"TT_X SET a='somewhere else' WHERE ID=5", true, "ID=5"},
        {"TT_X SET a='it''s where ' where x=1", true, "x=1"},
        {"TT_X SET a='nowhere to go'", false, ""},
        // The second byte of a two-byte character starts no word.
        {"TT_X SET a=\x83where x=1", false, ""},
        {"TT_X", false, ""},
    };
    for (const Case& c : cases) {
        // out starts empty here, so a case that finds nothing shows it stays empty.
        std::string out;
        EXPECT_EQ(c.found, CXioAccLogRecord::ExtractWhere(c.text.c_str(), out)) << c.text;
        EXPECT_EQ(c.target, out) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Rows of statements and data-file operations

struct RowCase {
    // The five columns an operation fills, as the texts expected in the spool row.
    const char* what;
    std::string outline, table, target, result, detail;
};

void ExpectOperationColumns(const SpoolRow& row, const RowCase& c) {
    EXPECT_EQ(c.outline, row[Col("proc_outline")]) << c.what;
    EXPECT_EQ(c.table, row[Col("table_name")]) << c.what;
    EXPECT_EQ(c.target, row[Col("target_col")]) << c.what;
    EXPECT_EQ(c.result, row[Col("proc_result")]) << c.what;
    EXPECT_EQ(c.detail, row[Col("proc_result_dtl")]) << c.what;
}

TEST(AccLogRecordSql, EachKindOfStatement) {
    struct Case {
        RowCase row;
        const char* statement;
        int code, dbErr;
        const char* dbText;
    };
    std::string notFound, zero;
    // The expected rollback details take their texts from the message table, so these cases follow
    // its wording rather than a fixed copy of it.
    ASSERT_EQ(0, comMessageTextNum(-110, false, notFound));
    ASSERT_EQ(0, comMessageTextNum(0, false, zero));
    // As the cases show: a failure's detail is "dbErr,dbText"; a successful update or delete has
    // detail "0"; an insert without id columns or a delete without a condition puts the whole
    // statement in target_col; and a rollback's detail carries dbErr with its message text, an
    // unknown number giving "777:" with no text.
    const std::vector<Case> cases = {
        {{"update", "upd", "TT_X", "ID=5", "0", "0"}, "update TT_X set a=1 where ID=5", 0, 0, ""},
        {{"update of no row", "upd", "TT_X", "ID=5", "-1110", "0"},
         "UPDATE TT_X SET a=1 WHERE ID=5",
         -1110,
         0,
         ""},
        {{"failed update", "upd", "TT_X", "ID=5", "-1000006", "19,constraint failed"},
         "UPDATE TT_X SET a=1 WHERE ID=5",
         -1000006,
         19,
         "constraint failed"},
        {{"delete without where", "del", "TT_X", "DELETE FROM TT_X", "0", "0"},
         "DELETE FROM TT_X",
         0,
         0,
         ""},
        {{"delete with where", "del", "TT_X", "access_time<='20240101'", "0", "0"},
         "delete from TT_X where access_time<='20240101'",
         0,
         0,
         ""},
        {{"insert", "ins", "TT_X", "sid_user=1,proc_id=2", "0", ""},
         "insert into TT_X (sid_user,proc_id,name) values (1,2,'n')",
         0,
         0,
         ""},
        {{"insert, quoted comma and quote", "ins", "TT_X", "sid_a='x, y''z'", "0", ""},
         "INSERT INTO TT_X (sid_a,name) VALUES ('x, y''z','n')",
         0,
         0,
         ""},
        {{"failed insert without id columns", "ins", "TT_X", "INSERT INTO TT_X (name) VALUES ('n')",
          "-50", "UNIQUE constraint failed"},
         "INSERT INTO TT_X (name) VALUES ('n')",
         -50,
         19,
         "UNIQUE constraint failed"},
        {{"begin", "BeginTransaction", "", "", "0", ""}, "BeginTransaction", 0, 0, ""},
        {{"commit", "commit", "", "", "0", ""}, "commit", 0, 0, ""},
        {{"failed commit", "commit", "", "", "-1000004", "5,database is locked"},
         "commit",
         -1000004,
         5,
         "database is locked"},
        {{"rollback", "rollback", "", "", "0", "-110:" + notFound}, "rollback", 0, -110, ""},
        {{"rollback of success", "rollback", "", "", "0", "0:" + zero}, "rollback", 0, 0, ""},
        {{"rollback of an unknown number", "rollback", "", "", "0", "777:"},
         "rollback",
         0,
         777,
         ""},
        {{"failed rollback", "rollback", "", "", "-1", "1,cannot roll back"},
         "rollback",
         -1,
         1,
         "cannot roll back"},
    };
    for (const Case& c : cases) {
        // A fresh writer for each case, so its single row is the only one to look at.
        CXioAccLogRecord w;
        ASSERT_EQ(0, w.RecordSql(c.statement, c.code, c.dbErr, c.dbText)) << c.row.what;
        auto rows = RowsOf(w);
        ASSERT_EQ(1u, rows.size()) << c.row.what;
        ExpectOperationColumns(rows[0], c.row);
    }
}

TEST(AccLogRecordSql, QueriesAndOtherStatementsMakeNoRow) {
    // Only the spellings "commit", "rollback" and "BeginTransaction" make rows, so "Commit",
    // "ROLLBACK" and "begintransaction" make none; neither do queries, other statements, an empty
    // text or null, even with a failure code.
    for (const char* s : std::initializer_list<const char*>{
             "select * from TT_X", "SELECT COUNT(*) FROM TT_X where a=1", "VACUUM", "Commit",
             "ROLLBACK", "begintransaction", "", nullptr}) {
        CXioAccLogRecord w;
        // Statements that make no row still return 0.
        EXPECT_EQ(0, w.RecordSql(s, -1000006, 1, "failed")) << (s ? s : "null");
        EXPECT_EQ(0, w.rowCount()) << (s ? s : "null");
    }
}

TEST(AccLogRecordFileOp, PathTargetAndErrno) {
    CXioAccLogRecord w;
    ASSERT_EQ(0, w.RecordFileOp("upd", "user/12/sched", "3", 0, 0));
    // Forward slashes in the path become backslashes in table_name. The failure detail "errno[2]:"
    // plus strerror(2) appears only when both the result code and the errno are non-zero, as the
    // next two calls show.
    ASSERT_EQ(0, w.RecordFileOp("ins", "D:\\grp\\data/module/index", "9", -101, 2));
    ASSERT_EQ(0, w.RecordFileOp("del", "a/b", "1", 0, 2));          // no failure: no detail
    ASSERT_EQ(0, w.RecordFileOp("del", "a/b", "1", -108, 0));       // no errno: no detail
    // Five calls and four rows: a "rollback" file operation never makes one.
    ASSERT_EQ(0, w.RecordFileOp("rollback", "a/b", "1", -104, 5));  // never a row
    auto rows = RowsOf(w);
    ASSERT_EQ(4u, rows.size());
    ExpectOperationColumns(rows[0], {"update", "upd", "user\\12\\sched", "3", "0", ""});
    ExpectOperationColumns(rows[1], {"failed insert", "ins", "D:\\grp\\data\\module\\index", "9",
                                     "-101", std::string("errno[2]:") + std::strerror(2)});
    ExpectOperationColumns(rows[2], {"delete", "del", "a\\b", "1", "0", ""});
    ExpectOperationColumns(rows[3], {"failed delete", "del", "a\\b", "1", "-108", ""});
}

// ---------------------------------------------------------------------------
// Column limits and the columns every row carries

TEST(AccLogFinishRow, CutsNeverSplitACharacterAndLineFeedsBecomeBlanks) {
    struct Case {
        const char* what;
        std::string table, target, detail;
        std::string wantTable, wantTarget, wantDetail;
    };
    const std::string t1023 = std::string(1023, 't');
    const std::string g511 = std::string(511, 'g');
    const std::string d511 = std::string(511, 'd');
    // The limits are 1024 bytes for table_name and 512 for target_col and proc_result_dtl. In the
    // third case 1023 't' are followed by a two-byte character whose second byte would be byte
    // 1025; keeping only its lead byte would split it, so the cut falls at 1023.
    const std::vector<Case> cases = {
        {"at the limits", std::string(1024, 't'), std::string(512, 'g'), std::string(512, 'd'),
         std::string(1024, 't'), std::string(512, 'g'), std::string(512, 'd')},
        {"one byte over", std::string(1025, 't'), std::string(513, 'g'), std::string(513, 'd'),
         std::string(1024, 't'), std::string(512, 'g'), std::string(512, 'd')},
        {"a character across the limit", t1023 + kSo + "x", g511 + kHyou, d511 + kSo, t1023, g511,
         d511},
        {"a character just inside", std::string(1022, 't') + kSo + "x", std::string(510, 'g') + kSo,
         std::string(510, 'd') + kHyou + "d", std::string(1022, 't') + kSo,
         std::string(510, 'g') + kSo, std::string(510, 'd') + kHyou},
        {"line feeds", "TT\nX", "ID=1\nAND b=2\n", "one\ntwo", "TT X", "ID=1 AND b=2 ", "one two"},
    };
    for (const Case& c : cases) {
        CXioAccLogRecord w;
        ASSERT_EQ(0, w.RecordOperation("x", c.table.c_str(), c.target.c_str(), 0, c.detail.c_str()))
            << c.what;
        auto rows = RowsOf(w);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(c.wantTable, rows[0][Col("table_name")]) << c.what;
        EXPECT_EQ(c.wantTarget, rows[0][Col("target_col")]) << c.what;
        EXPECT_EQ(c.wantDetail, rows[0][Col("proc_result_dtl")]) << c.what;
    }
}

TEST(AccLogFinishRow, ResultCodes) {
    CXioAccLogRecord w;
    // Positive codes are stored as "0", as 0 itself is; negative codes are kept as given.
    for (int code : {5, 1, 0, -1, -2000001}) ASSERT_EQ(0, w.RecordOperation("x", "", "", code, ""));
    std::vector<std::string> results;
    for (const SpoolRow& r : RowsOf(w)) results.push_back(r[Col("proc_result")]);
    EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "-1", "-2000001"}), results);
}

TEST(AccLogFillCommon, CommandNameKeepsItsLastSixtyFourBytes) {
    struct Case {
        const char* what;
        std::string command, stored;
    };
    const std::string x64 = std::string(64, 'x');
    // cmd_name keeps the last 64 bytes. In the third case the 70 bytes are "abcde", a two-byte
    // character and 63 'x'; the last 64 would start at its second byte, so the character goes
    // whole and 63 bytes remain. In the fourth, the last 64 start at the character's lead byte,
    // which is kept.
    const std::vector<Case> cases = {
        {"70 bytes", "abcdef" + x64, x64},
        {"64 bytes", x64, x64},
        // Dropping six bytes would take half of a character: it goes whole.
        {"a character across the cut", "abcde" + std::string(kSo) + std::string(63, 'x'),
         std::string(63, 'x')},
        {"a character just inside", "abcdef" + std::string(kSo) + std::string(62, 'x'),
         std::string(kSo) + std::string(62, 'x')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        CXioAccLogRecord w;
        ASSERT_EQ(0, w.setCommand(c.command.c_str()));
        ASSERT_EQ(0, w.RecordOperation("x", "", "", 0, ""));
        EXPECT_EQ(c.stored, RowsOf(w)[0][Col("cmd_name")]) << c.what;
    }
}

TEST(AccLogFillCommon, EveryRowCarriesTheWritersValues) {
    acctest::ScopedSetenv remote("REMOTE_ADDR", "203.0.113.9");
    acctest::ScopedSetenv local("LOCAL_ADDR", "10.1.1.1");
    acctest::ScopedSetenv agent("HTTP_USER_AGENT", "KDDI-CA31 UP.Browser/6.2");
    CXioAccLogRecord w;
    // The process id text is the pid of this process.
    EXPECT_EQ(std::to_string(getpid()), w.processIdText());
    ASSERT_EQ(0, w.setModuleId("3"));
    ASSERT_EQ(0, w.setUserId("15"));
    ASSERT_EQ(0, w.setLoginName("suzuki"));
    ASSERT_EQ(0, w.setProgramName("zsched.exe"));
    ASSERT_EQ(0, w.RecordSql("DELETE FROM T WHERE ID=1", 0, 0, ""));
    ASSERT_EQ(0, w.RecordFileOp("ins", "a/b", "2", 0, 0));
    auto rows = RowsOf(w);
    ASSERT_EQ(2u, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const SpoolRow& r = rows[i];
        // access_time is 14 characters long and serial_no counts this writer's rows from 1; every
        // other column repeats the writer's settings and environment in each row.
        EXPECT_EQ(14u, r[Col("access_time")].size());
        EXPECT_EQ(std::to_string(i + 1), r[Col("serial_no")]);
        EXPECT_EQ(std::to_string(getpid()), r[Col("proc_id")]);
        EXPECT_EQ("203.0.113.9", r[Col("remote_ip")]);
        EXPECT_EQ("10.1.1.1", r[Col("local_ip")]);
        // This agent is carrier class "4", the same as CarrierClass gives it in the carrier test.
        EXPECT_EQ("4", r[Col("carrier_flg")]);
        EXPECT_EQ("KDDI-CA31 UP.Browser/6.2", r[Col("client")]);
        EXPECT_EQ("3", r[Col("sid_module")]);
        EXPECT_EQ("zsched.exe", r[Col("exe_name")]);
        EXPECT_EQ("15", r[Col("sid_user")]);
        EXPECT_EQ("suzuki", r[Col("login_username")]);
    }
}

TEST(AccLogFillCommon, ANonIntegerUserIdFailsTheRowWhichTheNextOperationReuses) {
    CXioAccLogRecord w;
    ASSERT_EQ(0, w.setUserId("12a"));
    // "12a" is no integer, so the operation fails with kRcNotIntText and the cursor stays on row
    // 0; the next successful operation fills that same row, which therefore has serial 1 and holds
    // "y", not "x".
    EXPECT_EQ(kRcNotIntText, w.RecordOperation("x", "T", "", 0, ""));
    EXPECT_EQ(0, w.rowCursor());  // not advanced: the row keeps what was set
    ASSERT_EQ(0, w.setUserId("12"));
    ASSERT_EQ(0, w.RecordOperation("y", "U", "", 0, ""));
    auto rows = RowsOf(w);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("y", rows[0][Col("proc_outline")]);
    EXPECT_EQ("1", rows[0][Col("serial_no")]);
}

TEST(AccLogCarrier, ClassOfUserAgents) {
    struct Case {
        const char* agent;
        const char* carrier;
    };
    // The order of the checks matters: the first agent holds both DoCoMo and WILLCOM and gets "1".
    // DoCoMo matches in either letter case, and WILLCOM or DDIPOCKET give "3" only together with
    // Mozilla.
    const Case cases[] = {
        {"DoCoMo/2.0 Mozilla WILLCOM", "1"},  // the first that matches wins
        {"docomo/1.0/N505i", "1"},
        {"SoftBank/1.0/910T", "2"},
        {"Vodafone/1.0/V903T", "2"},
        {"J-PHONE/4.0/J-SH51", "2"},
        {"MOT-V980/80.2F.2E", "2"},
        {"SoftBank UP.Browser", "2"},
        {"Mozilla/3.0(WILLCOM;KYOCERA/WX310K)", "3"},
        {"Mozilla/3.0(DDIPOCKET;JRC/AH-J3001V)", "3"},
        {"DDIPOCKET;JRC", "0"},  // without Mozilla
        {"KDDI-CA31 UP.Browser/6.2", "4"},
        {"Mozilla/5.0 (Windows NT 10.0)", "0"},
        {"", "0"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.carrier, CXioAccLogRecord::CarrierClass(c.agent)) << c.agent;
    EXPECT_STREQ("0", CXioAccLogRecord::CarrierClass(nullptr));
    // With HTTP_USER_AGENT unset a writer's carrier is "0" and its user agent empty.
    acctest::ScopedSetenv agent("HTTP_USER_AGENT", nullptr);
    CXioAccLogRecord w;
    EXPECT_STREQ("0", w.carrier());
    EXPECT_EQ("", w.userAgent());
}

TEST(AccLogKinds, OnlyTheEnabledKinds) {
    CXioAccLogRecord w;
    // A new writer is off and has no kind enabled.
    EXPECT_FALSE(w.isOn());
    for (int k = 0; k <= 7; ++k) EXPECT_FALSE(w.IsKindEnabled(k)) << k;
    // The first argument is a slot: 0 and 5 are accepted, while 6 and -1 are refused with
    // kRcBadArgument and leave the kinds as they were, so only kinds 2 and 4 end up enabled.
    ASSERT_EQ(0, w.setEnabledKind(5, 4));
    ASSERT_EQ(0, w.setEnabledKind(0, 2));
    EXPECT_EQ(kRcBadArgument, w.setEnabledKind(6, 1));
    EXPECT_EQ(kRcBadArgument, w.setEnabledKind(-1, 1));
    for (int k = 0; k <= 7; ++k) EXPECT_EQ(k == 2 || k == 4, w.IsKindEnabled(k)) << k;
}

TEST(AccLogMessages, ByKeyAndByNumber) {
    std::string ja, en;
    EXPECT_EQ(0, comMessageText("comxloglogin", false, ja));
    EXPECT_EQ(
        "\x83\x8D\x83O\x83"
        "C\x83\x93",
        ja);  // "login" in katakana
    // Keys match in any letter case, and true selects the English text.
    EXPECT_EQ(0, comMessageText("COMXLOGLOGIN", true, en));
    EXPECT_EQ("Login", en);
    for (const char* key :
         {"comxloglogout", "comxlogexport", "comxlogdownload", "comxlogrmail", "comxlogsmail"}) {
        EXPECT_EQ(0, comMessageText(key, false, ja)) << key;
        EXPECT_FALSE(ja.empty()) << key;
    }
    // An unknown key, a null key or an unknown number gives kRcNotFound and clears the output.
    EXPECT_EQ(kRcNotFound, comMessageText("nosuchkey", false, ja));
    EXPECT_EQ("", ja);
    EXPECT_EQ(kRcNotFound, comMessageText(nullptr, false, ja));
    EXPECT_EQ(0, comMessageTextNum(-114, true, en));
    EXPECT_EQ("Another program is using the file.", en);
    EXPECT_EQ(kRcNotFound, comMessageTextNum(12345, false, ja));
    EXPECT_EQ("", ja);

    // A program with the groupware's table installs it instead.
    const ComMessageEntry mine[] = {{7, "comxloglogin", "in", "in"}};
    // An installed table replaces the built-in one completely: -114 is not found while it is in
    // place, and installing a null table with count 0 brings the built-in texts back.
    comMessageTableSet(mine, 1);
    EXPECT_EQ(0, comMessageTextNum(7, false, ja));
    EXPECT_EQ("in", ja);
    EXPECT_EQ(kRcNotFound, comMessageTextNum(-114, false, ja));
    comMessageTableSet(nullptr, 0);
    EXPECT_EQ(0, comMessageTextNum(-114, false, ja));
}

// ---------------------------------------------------------------------------
// Flush and the hooks

// Now and the tick count held still, so that spool names are known.
class FrozenClock : public ComEnvWrapper {
  public:
    // Only Now and TickCount are overridden; every other call is passed on to the wrapped
    // environment.
    FrozenClock(ComEnv* target, time_t now, uint32_t tick)
        : ComEnvWrapper(target), now_(now), tick_(tick) {}
    time_t Now() override { return now_; }
    uint32_t TickCount() override { return tick_; }

  private:
    time_t now_;
    uint32_t tick_;
};

// 2024-04-01 09:05:07 UTC.
constexpr time_t kMonday = 1711962307;

class AccLogFlushTest : public acctest::BaseDirMsgTest {
  protected:
    void TearDown() override {
        // Detaches the writer from the hooks before the base teardown, so no writer stays
        // reachable through the hooks into the next test.
        comAccLogDetach();
        BaseDirMsgTest::TearDown();
    }
    std::string DataDir() const { return tmp_.sub("data"); }
    std::vector<SpoolFile> Files() const { return acctest::SpoolFiles(DataDir()); }
    std::vector<SpoolRow> Read(const SpoolFile& f) {
        std::vector<SpoolRow> rows;
        EXPECT_EQ(0, acctest::ReadSpool(f.rel(), &rows)) << f.rel();
        return rows;
    }
    // Records n rows of UPDATE statements with the conditions ID=1..n.
    static void Record(CXioAccLogRecord& w, int n) {
        // The ASSERT in this void helper only leaves the helper, so a caller keeps running after a
        // failed record.
        for (int i = 1; i <= n; ++i) {
            const std::string s = "UPDATE T SET a=1 WHERE ID=" + std::to_string(i);
            ASSERT_EQ(0, w.RecordSql(s.c_str(), 0, 0, ""));
        }
    }
};

TEST_F(AccLogFlushTest, SpoolNameFromOneClockReading) {
    acctest::ScopedTZ utc("UTC0");
    // The name is the hour directory of the Now reading in the local zone (UTC here), then the
    // user id (0 before setUserId), the tick count, and that same reading's minutes and seconds.
    FrozenClock clock(comEnvDefault(), kMonday, 4000000000u);
    acctest::ScopedEnv use(&clock);
    CXioAccLogRecord w;
    std::string name;
    ASSERT_EQ(0, w.SpoolName(name));
    EXPECT_EQ("accesslog/acclogging/2024040109/0_4000000000_0507", name);
    ASSERT_EQ(0, w.setUserId("42"));
    // getPath gives the same name as SpoolName, now with the user id 42.
    ASSERT_EQ(0, w.getPath(name));
    EXPECT_EQ("accesslog/acclogging/2024040109/42_4000000000_0507", name);
}

TEST_F(AccLogFlushTest, OneFileOfAllRowsThenTheWriterStartsAgain) {
    CXioAccLogRecord w;
    w.setOn(true);
    // A flush with no rows returns 0 and writes no file.
    EXPECT_EQ(0, w.Flush());  // no rows: no file
    EXPECT_TRUE(Files().empty());
    Record(w, 2);
    ASSERT_EQ(0, w.Flush());
    EXPECT_TRUE(w.isOn());
    // After a flush the writer is empty, its cursor back at 0, and it is still on, so serials in
    // the next file start again at 1.
    EXPECT_EQ(0, w.rowCount());
    EXPECT_EQ(0, w.rowCursor());
    Record(w, 1);
    ASSERT_EQ(0, w.Flush());
    auto files = Files();
    ASSERT_EQ(2u, files.size());
    std::vector<std::vector<std::string>> serials;
    for (const SpoolFile& f : files) {
        std::vector<std::string> s;
        for (const SpoolRow& r : Read(f)) s.push_back(r[Col("serial_no")]);
        serials.push_back(s);
    }
    // Sorted because the order in which the files are listed is not fixed.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}, {"1", "2"}}), serials);
    // The temporary directory keeps nothing of it.
    EXPECT_TRUE(acctest::FilesBelow(DataDir() + "/tmp").empty());

    // A writer that is off stays off.
    w.setOn(false);
    // Flushing an off writer returns 0 and leaves it off.
    Record(w, 1);
    ASSERT_EQ(0, w.Flush());
    EXPECT_FALSE(w.isOn());
}

TEST_F(AccLogFlushTest, ATakenNameGivesWayToTheNextTickCount) {
    acctest::ScopedTZ utc("UTC0");
    FrozenClock clock(comEnvDefault(), kMonday, 1000);
    acctest::ScopedEnv use(&clock);
    const std::string dir = DataDir() + "/accesslog/acclogging/2024040109/";
    acctest::WriteFile(dir + "0_1000_0507", "not mine");
    acctest::WriteFile(dir + "0_1001_0507", "not mine either");
    CXioAccLogRecord w;
    Record(w, 3);
    // Names with tick counts 1000 and 1001 are taken, so the flush moves on to 1002 and leaves
    // both existing files as they were.
    ASSERT_EQ(0, w.Flush());
    EXPECT_EQ("not mine", acctest::ReadFile(dir + "0_1000_0507"));
    EXPECT_EQ("not mine either", acctest::ReadFile(dir + "0_1001_0507"));
    EXPECT_EQ(3u, Read({"2024040109", "0_1002_0507"}).size());
}

TEST_F(AccLogFlushTest, AFailedWriteLeavesNoFileAndDropsTheRows) {
    struct Case {
        const char* what;
        acctest::FaultOp op;
        int nth;
        ComErr err;
        int errnum;
        int rc;
        const char* path;  // a part of the failing call's path: the spool file's own
    };
    // Each case fails one call: the nth call of that kind whose path contains the given part, so
    // only the flush's own file operations are hit ("tmp/temp" for the temporary file,
    // "acclogging" for the rename and the hour directory).
    const Case cases[] = {
        {"disk full on the third row", acctest::FaultOp::kWrite, 3, kComNoSpace, ENOSPC,
         kRcWriteFailed, "tmp/temp"},
        {"the temporary file cannot be made", acctest::FaultOp::kOpen, 1, kComOther, EIO,
         kRcCannotOpen, "tmp/temp"},
        {"the file cannot be synced", acctest::FaultOp::kSync, 1, kComOther, EIO, kRcWriteFailed,
         "tmp/temp"},
        {"the name cannot be given", acctest::FaultOp::kRenameName, 1, kComOther, EIO,
         kRcCannotOpen, "acclogging"},
        {"the hour directory cannot be made", acctest::FaultOp::kMakeDir, 1, kComOther, EIO,
         kRcNoDir, "acclogging"},
    };
    for (const Case& c : cases) {
        comMsgClear();
        acctest::FaultEnv env;
        env.SetFakeSleep(true);
        env.FailNth(c.op, c.nth, c.err, c.errnum, -1, c.path);
        CXioAccLogRecord w;
        Record(w, 5);
        {
            acctest::ScopedEnv use(&env);
            EXPECT_EQ(c.rc, w.Flush()) << c.what;
        }
        // Each case must really reach its fault; after it the rows are dropped, no spool file or
        // temporary file remains, and a message has been logged.
        EXPECT_GT(env.Failures(), 0) << c.what;
        EXPECT_EQ(0, w.rowCount()) << c.what;
        EXPECT_TRUE(Files().empty()) << c.what;
        for (const std::string& f : acctest::FilesBelow(DataDir() + "/tmp"))
            ADD_FAILURE() << c.what << ": left " << f;
        EXPECT_FALSE(acctest::MsgLines().empty()) << c.what;
    }
}

// The power goes at every step of a flush in turn (each write, sync, rename,
// directory made or synced), and the disk is then as the machine would find
// it: every unsynced change lost, or (other seeds) a random part of them
// kept. The hour directory then holds no spool file or the whole one, and
// after a flush that returned, the whole one.
TEST_F(AccLogFlushTest, APowerCutAtAnyStepLeavesNoSpoolFileOrTheWholeOne) {
    constexpr int kRows = 4;
    int cuts = 0;
    bool reachedEnd = false;
    // Step by step the power cut moves one operation further, until a flush completes without it;
    // each step is tried with three seeds, and each run starts from an empty data directory.
    for (int step = 1; !reachedEnd; ++step) {
        for (unsigned seed : {0u, 1u, 2u}) {
            SCOPED_TRACE("power cut at step " + std::to_string(step) + ", seed " +
                         std::to_string(seed));
            std::filesystem::remove_all(DataDir());
            std::filesystem::create_directories(DataDir());
            CXioAccLogRecord w;
            Record(w, kRows);
            acctest::FaultEnv env;
            env.TrackDurability();
            env.CutPowerAt(step);
            int rc;
            {
                acctest::ScopedEnv use(&env);
                rc = w.Flush();
            }
            // Whether the cut step was reached during this flush; PowerCut then applies the loss
            // the seed chooses.
            const bool cut = env.PowerIsOut();
            env.PowerCut(seed);
            auto files = Files();
            if (cut) {
                ++cuts;
                ASSERT_LE(files.size(), 1u);
            } else {
                reachedEnd = true;
                ASSERT_EQ(0, rc);
                ASSERT_EQ(1u, files.size()) << "a flush that returned was lost";
            }
            for (const SpoolFile& f : files) {
                auto rows = Read(f);
                // Any spool file that survives holds all four rows, in the order they were
                // recorded.
                ASSERT_EQ(static_cast<size_t>(kRows), rows.size()) << f.rel();
                for (int i = 0; i < kRows; ++i)
                    EXPECT_EQ("ID=" + std::to_string(i + 1), rows[i][Col("target_col")]);
            }
        }
        // Bounds the loop if the flush never gets through without a cut.
        ASSERT_LT(step, 200);
    }
    // Three runs per cut step, so more than 20 cuts means at least seven steps were cut.
    EXPECT_GT(cuts, 20);
}

TEST_F(AccLogFlushTest, HooksReportKindTwoOnlyAndFlushWritesEveryKind) {
    ASSERT_EQ(0, comAppInit());
    auto owned = std::make_unique<CXioAccLogRecord>();
    CXioAccLogRecord* w = owned.get();
    comApp()->setAccLogWriter(std::move(owned));
    ASSERT_EQ(w, comAccLogWriter());
    // Slot 0 is given the login kind only.
    ASSERT_EQ(0, w->setEnabledKind(0, CXioAccLogRecord::kKindLogin));

    // Off: nothing is recorded, nothing flushed.
    ASSERT_EQ(0, w->RecordOperation("login", "", "", 0, ""));
    comAccLogSql("DELETE FROM T WHERE ID=1", 0, 0, "");
    comAccLogFlush();
    // While off, a direct RecordOperation still adds a row, but the statement hook adds none and
    // the flush hook writes no file.
    EXPECT_EQ(1, w->rowCount());
    EXPECT_TRUE(Files().empty());

    // On, without kind 2: statements and file operations are not recorded.
    w->setOn(true);
    comAccLogSql("DELETE FROM T WHERE ID=2", 0, 0, "");
    comAccLogFile("upd", "a/b", "1", 0, 0);
    // The file hook takes the target as text or as a number.
    comAccLogFile("upd", "a/b", 2, 0, 0);
    // Without the update kind neither hook records, yet the flush writes the one login row.
    EXPECT_EQ(1, w->rowCount());
    comAccLogFlush();
    auto files = Files();
    ASSERT_EQ(1u, files.size());
    auto rows = Read(files[0]);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("login", rows[0][Col("proc_outline")]);

    // With kind 2: both are, and the store's own reports while the writer
    // flushes are not.
    ASSERT_EQ(0, w->setEnabledKind(3, CXioAccLogRecord::kKindUpdate));
    comAccLogSql("DELETE FROM T WHERE ID=3", 0, 0, "");
    comAccLogFile("upd", "a/b", 4, 0, 0);
    // A query makes no row, so only the delete and the file operation count.
    comAccLogSql("SELECT * FROM T", 0, 0, "");
    EXPECT_EQ(2, w->rowCount());
    comAccLogFlush();
    EXPECT_EQ(0, w->rowCount());
    files = Files();
    ASSERT_EQ(2u, files.size());
    // The second flush's file is the one with two rows; the files' order is not fixed, so it is
    // picked by size.
    size_t two = Read(files[0]).size() == 2 ? 0 : 1;
    rows = Read(files[two]);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("ID=3", rows[0][Col("target_col")]);
    EXPECT_EQ("4", rows[1][Col("target_col")]);

    // The context owns the writer: releasing it empties the slot.
    comAppRelease();
    EXPECT_EQ(nullptr, comAccLogWriter());
}

}  // namespace
