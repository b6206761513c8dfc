// The query conditions over TT_ACCESSLOG, on a period database made from the
// shipped table definition: the statements they render, the rows they select
// and delete, and what they refuse.
#include "batch/loggingbatch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cs3base/cs3datadb_item.h"
#include "cs3base/s3lite.h"
#include "platform/msgtext.h"
#include "platform/result.h"
#include "support/accdb.h"

namespace {

// Helpers shared by the tests below; they compare the exact SQL the conditions render and the
// access times left in the table, so a change to spacing or order in the rendered statement shows
// up as a failed comparison.
class LoggingBatchTest : public acctest::AccDbTest {
  protected:
    // The statement the conditions make, as the SQL store would run it.
    std::string Statement(CXioLoggingBatch& b, int* rc = nullptr) {
        // A fresh item for each call. The conditions are added to it first, then the select is
        // rendered. If addConditions refuses, buildSelect is not called and the returned text
        // stays empty.
        CS3DataDbItem item;
        EXPECT_EQ(0, item.setTableName("TT_ACCESSLOG"));
        int r = b.addConditions(item);
        std::string sql;
        if (r == 0) r = b.buildSelect(item, sql);
        // With rc given, a refusal is handed back for the caller to check (kRcNoField,
        // kRcNotIntText) instead of failing the test here.
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(0, r);
        return sql;
    }
    // Rows with these access times (and the other columns plain), committed.
    void Insert(const std::vector<std::string>& times, const char* outline = "upd", int user = 1) {
        // Each single quote is doubled so the outline is stored as literal text: a'b is written as
        // 'a''b'.
        std::string quoted;
        for (const char* c = outline; *c; ++c)
            quoted += *c == '\'' ? std::string("''") : std::string(1, *c);
        // serial_no counts 1, 2, ... within one call only; a second call starts at 1 again.
        int serial = 0;
        for (const std::string& t : times) {
            // Every row gets proc_id 1, sid_module 5, carrier_flg '0' and login_username 'u'.
            // Tests that filter on module or carrier change those columns with an UPDATE after
            // inserting.
            std::string sql =
                "INSERT INTO TT_ACCESSLOG (access_time,proc_id,serial_no,proc_outline,sid_user,"
                "sid_module,carrier_flg,login_username) VALUES ('" +
                t + "',1," + std::to_string(++serial) + ",'" + quoted + "'," +
                std::to_string(user) + ",5,'0','u')";
            ASSERT_EQ(0, S3LiteExecute(sql.c_str())) << sql;
        }
        ASSERT_EQ(0, S3LiteCommit());
    }
    // All access times in ascending text order, so what a delete leaves can be compared as one
    // vector.
    std::vector<std::string> Times() {
        std::vector<std::string> out;
        for (auto& r : Rows("SELECT access_time FROM TT_ACCESSLOG ORDER BY access_time"))
            out.push_back(r[0]);
        return out;
    }
    // A failed lookup fails the test and returns whatever t holds, usually an empty text.
    static std::string Msg(const char* key, bool english = false) {
        std::string t;
        EXPECT_EQ(0, comMessageText(key, english, t));
        return t;
    }
    // The quoted texts of the keys as a kind selects them: every key in
    // Japanese, then every key in English (a writer records either).
    static std::string Both(const std::vector<const char*>& keys) {
        std::string out;
        for (const bool english : {false, true})
            for (const char* key : keys)
                out += (out.empty() ? "'" : ",'") + Msg(key, english) + "'";
        return out;
    }
};

// A std::map iterates in key order, so the fields are set alphabetically, not in the order
// written. An ASSERT in this helper ends only the helper, not the calling test.
void Set(CXioLoggingBatch& b, const std::map<std::string, std::string>& fields) {
    for (const auto& [k, v] : fields) ASSERT_EQ(0, b.setField(k.c_str(), v.c_str())) << k;
}

// Five rows lie at or before the end of 14 March 2023: 20230101000000, 20230313235959,
// 20230314000000, 20230314235959 and 20230314999999. The last one counts because the bound is
// compared as text.
TEST_F(LoggingBatchTest, ExpiryDeleteRemovesEveryRowUpToTheEndOfTheDayAndCountsThem) {
    Insert({"20230101000000", "20230313235959", "20230314000000", "20230314235959",
            "20230314999999", "20230315000000", "20230315000001", "20240101120000"});
    CXioLoggingBatch b;
    Set(b, {{"eyear", "2023"}, {"emonth", "03"}, {"eday", "14"}});
    b.setStatementKind(CXioTable::kStmtDelete);
    // The end bound is the day followed by 999999, so any time text of that day compares at or
    // below it.
    EXPECT_EQ("DELETE   FROM TT_ACCESSLOG WHERE access_time<='20230314999999'", Statement(b));

    EXPECT_EQ(5, b.deleteRows());
    EXPECT_EQ(5, b.affectedRows());
    // The delete is committed before Times reads the table back.
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ((std::vector<std::string>{"20230315000000", "20230315000001", "20240101120000"}),
              Times());

    // Again: nothing left to delete, which is no error.
    EXPECT_EQ(0, b.deleteRows());
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ(3u, Times().size());
}

// With a step a delete removes at most that many matching rows, the first
// ones of the condition; repeated, it removes exactly the rows one delete
// would, with the same conditions (the user selection too).
TEST_F(LoggingBatchTest, ADeleteInStepsRemovesTheSameRowsAsOneDelete) {
    // Besides user 1's eight rows, user 2 has two rows inside the date range; the user selection
    // must keep them.
    Insert({"20230101000000", "20230313235959", "20230314000000", "20230314235959",
            "20230314999999", "20230315000000", "20230315000001", "20240101120000"});
    Insert({"20230102000000", "20230103000000"}, "upd", 2);
    CXioLoggingBatch b;
    Set(b, {{"eyear", "2023"}, {"emonth", "03"}, {"eday", "14"}});
    b.userSelection().user.add("1");
    b.setStatementKind(CXioTable::kStmtDelete);
    // A positive step renders the rowid IN(SELECT ... LIMIT n) form instead of a plain delete.
    b.setDeleteStep(2);
    EXPECT_EQ(2, b.deleteStep());
    EXPECT_EQ(
        "DELETE FROM TT_ACCESSLOG WHERE rowid IN(SELECT rowid FROM TT_ACCESSLOG WHERE "
        "access_time<='20230314999999' AND sid_user IN(1) LIMIT 2)",
        Statement(b));

    std::vector<int> steps;
    // Repeats while a delete removed exactly the step. The five matching rows go as 2, 2, 1, and
    // the short step ends the loop. Had the count been a multiple of 2, one more pass would return
    // 0.
    for (int n = 2; n == 2;) {
        n = b.deleteRows();
        steps.push_back(n);
        EXPECT_EQ(n, b.affectedRows());
    }
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ((std::vector<int>{2, 2, 1}), steps);
    // Left: user 2's two rows, which no user condition matched, and the three rows after the end
    // date.
    EXPECT_EQ((std::vector<std::string>{"20230102000000", "20230103000000", "20230315000000",
                                        "20230315000001", "20240101120000"}),
              Times());

    // No step (0 or less): every matching row at once, as before.
    b.setDeleteStep(-5);
    // A step of zero or less is stored as 0.
    EXPECT_EQ(0, b.deleteStep());
    EXPECT_EQ("DELETE   FROM TT_ACCESSLOG WHERE access_time<='20230314999999' AND sid_user IN(1)",
              Statement(b));
}

TEST_F(LoggingBatchTest, SelectWithEveryConditionRendersTheWholeStatement) {
    CXioLoggingBatch b;
    Set(b, {{"syear", "2024"},
            {"smonth", "01"},
            {"sday", "05"},
            {"eyear", "2024"},
            {"emonth", "02"},
            {"lognm", "access"}});
    // Keys match in any letter case and may carry a suffix after the name, so each of these calls
    // adds one more kind.
    ASSERT_EQ(0, b.setField("sproc_outline", "1"));
    ASSERT_EQ(0, b.setField("SPROC_OUTLINE_2", "2"));
    ASSERT_EQ(0, b.setField("sproc_outline3", "6"));
    ASSERT_EQ(0, b.setField("saccloggingmodule", "2"));
    ASSERT_EQ(0, b.setField("scarrier_flg", "1"));
    ASSERT_EQ(0, b.setField("scarrier_flg2", "0"));
    ASSERT_EQ(0, b.userSelection().user.add("5"));
    ASSERT_EQ(0, b.userSelection().user.add("7"));
    ASSERT_EQ(0, b.setSortColumn("login_username"));
    ASSERT_EQ(0, b.setSortDirection("1"));
    EXPECT_STREQ("access", b.lognm().text());
    // Kind 1 contributes -1001,-1000 and module 2 contributes 0,2, in the order the keys were set.
    EXPECT_STREQ("-1001,-1000,0,2", b.moduleIds().text());
    EXPECT_STREQ("1,2,6", b.procOutlineKinds().text());

    // eyear 2024 with emonth 02 and no day ends on the 29th, since 2024 is a leap year. Kind 1
    // gives the login and logout texts, kind 2 the six update outlines, and kind 6 the mail text.
    // Direction "1" sorts ascending, then by proc_id, access_time and serial_no.
    const std::string expected =
        "SELECT * FROM TT_ACCESSLOG WHERE access_time>='20240105000000' AND "
        "access_time<='20240229999999' AND proc_outline IN(" +
        Both({"comxloglogin", "comxloglogout"}) +
        ",'upd','ins','del','BeginTransaction','commit','rollback'," + Both({"comxlogsmail"}) +
        ") AND sid_module IN(-1001,-1000,0,2) AND carrier_flg IN('1','0') AND sid_user "
        "IN(5,7) ORDER BY login_username,proc_id,access_time,serial_no";
    EXPECT_EQ(expected, Statement(b));

    // And it runs: the rows inside every condition come back, in order.
    Insert({"20240104235959", "20240105000000", "20240229120000", "20240301000000"}, "upd", 5);
    // Gives the inserted rows a module and carrier that meet the conditions. Of the four times,
    // 20240104235959 falls before the start and 20240301000000 after the end, leaving two rows.
    ASSERT_EQ(0, S3LiteExecute("UPDATE TT_ACCESSLOG SET sid_module=2, carrier_flg='1'"));
    ASSERT_EQ(0, S3LiteCommit());
    ASSERT_EQ(0, b.selectRows());
    EXPECT_EQ(2, b.rowCount());
    EXPECT_EQ(2, b.totalRows());
    std::string t;
    // All rows share login_username 'u' and proc_id 1, so access_time decides which row comes
    // first.
    ASSERT_EQ(0, b.setRow(0));
    ASSERT_EQ(0, b.columnTextByName("access_time", t));
    EXPECT_EQ("20240105000000", t);
}

// In a select, a date that cannot be made drops the date condition entirely instead of refusing.
// Examples: month 13, a start after the end, a year that is not a number. A year alone means 1
// January, and an end month means its last day (28 February in 2023).
TEST_F(LoggingBatchTest, DatePartsGiveTheirRangeOrNoDateConditionInASelect) {
    struct Case {
        std::map<std::string, std::string> parts;
        std::string where;
    };
    const Case cases[] = {
        {{{"syear", "2024"}}, " WHERE access_time>='20240101000000'"},
        {{{"eyear", "2024"}, {"emonth", "02"}}, " WHERE access_time<='20240229999999'"},
        {{{"eyear", "2023"}, {"emonth", "02"}}, " WHERE access_time<='20230228999999'"},
        {{{"syear", "2024"}, {"smonth", "13"}, {"sday", "05"}}, ""},
        {{{"syear", "2024"}, {"smonth", "05"}, {"eyear", "2024"}, {"emonth", "04"}}, ""},
        {{{"eyear", "abc"}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        CXioLoggingBatch b;
        Set(b, c.parts);
        // access_time with no direction set sorts descending.
        ASSERT_EQ(0, b.setSortColumn("access_time"));
        EXPECT_EQ("SELECT * FROM TT_ACCESSLOG" + c.where +
                      " ORDER BY access_time DESC,proc_id,serial_no DESC",
                  Statement(b))
            << testing::PrintToString(c.parts);
    }
}

// setField accepts these parts; the range is checked only when the delete is built. A month
// without a year, year 0, a negative year and a quote are all refused there.
TEST_F(LoggingBatchTest, DeleteWithoutAValidRangeIsRefusedAndRemovesNothing) {
    struct Case {
        std::map<std::string, std::string> parts;
        int rc;
    };
    const Case cases[] = {
        {{{"syear", "2024"}, {"smonth", "13"}, {"sday", "05"}}, kRcBadDate},
        {{{"eyear", "2023"}, {"emonth", "02"}, {"eday", "30"}}, kRcBadDate},
        {{{"eyear", "2023"}, {"emonth", "00"}}, kRcBadDate},
        {{{"eyear", "2023"}, {"eday", "32"}}, kRcBadDate},
        {{{"eyear", "abc"}}, kRcBadDate},
        {{{"eyear", "0"}}, kRcBadDate},
        {{{"eyear", "-1"}}, kRcBadDate},
        {{{"eyear", "2'3"}}, kRcBadDate},
        {{{"emonth", "03"}}, kRcBadDate},
        {{{"syear", "2024"}, {"smonth", "05"}, {"eyear", "2024"}, {"emonth", "04"}},
         kRcStartAfterEnd},
    };
    Insert({"20230101000000", "20240101000000", "20250101000000"});
    for (const Case& c : cases) {
        CXioLoggingBatch b;
        Set(b, c.parts);
        EXPECT_EQ(c.rc, b.deleteRows()) << testing::PrintToString(c.parts);
        // A refused delete leaves the affected count at 0.
        EXPECT_EQ(0, b.affectedRows());
        ASSERT_EQ(0, S3LiteCommit());
        EXPECT_EQ(3u, Times().size()) << testing::PrintToString(c.parts);
    }
    // A valid start alone deletes from the start on, as a range does.
    CXioLoggingBatch b;
    // A one-digit month is taken: the start is 20240601000000, so only the 2025 row goes.
    Set(b, {{"syear", "2024"}, {"smonth", "6"}});
    EXPECT_EQ(1, b.deleteRows());
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ((std::vector<std::string>{"20230101000000", "20240101000000"}), Times());
}

// setField checks lengths and digits at once: a four-digit carrier flag is too long, while "abc",
// "", "-" and a trailing blank or quote are not numbers. A negative module id is taken, and lognm
// takes any text.
TEST_F(LoggingBatchTest, ConditionKeysCheckTheirValues) {
    struct Case {
        const char* key;
        const char* value;
        int rc;
    };
    const Case cases[] = {
        {"scarrier_flg", "abc", kRcNotIntText},
        {"scarrier_flg", "1234", kRcValueTooLong},
        {"scarrier_flg", "", kRcNotIntText},
        {"scarrier_flg", "-", kRcNotIntText},
        {"sproc_outline9", "1 ", kRcNotIntText},
        {"saccloggingmodule", "1'", kRcNotIntText},
        {"saccloggingmodule", "-12", 0},
        {"syear", "20245", kRcBadDate},
        {"smonth", "123", kRcBadDate},
        {"EDAY", "123", kRcBadDate},
        {"eyear", "2024", 0},
        {"lognm", "x' OR 1=1", 0},
    };
    for (const Case& c : cases) {
        CXioLoggingBatch b;
        EXPECT_EQ(c.rc, b.setField(c.key, c.value)) << c.key << "=" << c.value;
    }
    CXioLoggingBatch b;
    ASSERT_EQ(0, b.setField("sproc_outline", "1"));
    // Kind 1 alone adds the module ids -1001,-1000.
    EXPECT_STREQ("-1001,-1000", b.moduleIds().text());
    EXPECT_STREQ("1", b.procOutlineKinds().text());
    CXioLoggingBatch m;
    ASSERT_EQ(0, m.setField("saccloggingmodule", "2"));
    // Module 2 adds 0 before itself.
    EXPECT_STREQ("0,2", m.moduleIds().text());
    // Any other key is a column of the current row.
    EXPECT_EQ(0, m.setField("login_username", "someone"));
    EXPECT_EQ(kRcNoField, m.setField("no_such_column", "x"));
}

TEST_F(LoggingBatchTest, OrderingEndings) {
    struct Case {
        const char* column;
        const char* direction;
        bool timeOrder;
        const char* ending;
    };
    // The chosen column comes first, descending unless the direction is "1", followed by the
    // remaining columns of proc_id, access_time and serial_no. With access_time chosen, serial_no
    // follows its direction. A column in any letter case counts as that column and is written as
    // given. With no column and the time order set, all three columns are ascending.
    const Case cases[] = {
        {"login_username", "1", false, " ORDER BY login_username,proc_id,access_time,serial_no"},
        {"access_time", "0", false, " ORDER BY access_time DESC,proc_id,serial_no DESC"},
        {"ACCESS_TIME", "1", false, " ORDER BY ACCESS_TIME,proc_id,serial_no"},
        {"proc_id", "", false, " ORDER BY proc_id DESC,access_time,serial_no"},
        {"", "", true, " ORDER BY access_time,proc_id,serial_no"},
    };
    for (const Case& c : cases) {
        CXioLoggingBatch b;
        ASSERT_EQ(0, b.setSortColumn(c.column));
        ASSERT_EQ(0, b.setSortDirection(c.direction));
        b.setTimeOrder(c.timeOrder);
        EXPECT_EQ(std::string("SELECT * FROM TT_ACCESSLOG") + c.ending, Statement(b)) << c.column;
    }
    // A sort column is a name in the statement: only a column is taken.
    for (const char* column : {"", "access_time; DROP TABLE TT_ACCESSLOG", "nosuch"}) {
        // setSortColumn accepts any text; an empty, unknown or composite name is refused later,
        // both when the statement is built and by selectRows.
        CXioLoggingBatch b;
        ASSERT_EQ(0, b.setSortColumn(column));
        int rc = 0;
        (void)Statement(b, &rc);
        EXPECT_EQ(kRcNoField, rc) << column;
        EXPECT_EQ(kRcNoField, b.selectRows());
    }
    // A delete stays a delete with the time order set.
    Insert({"20230101000000", "20250101000000"});
    // With eyear 2024 the delete reaches 20241231999999 and removes only the 2023 row.
    CXioLoggingBatch d;
    d.setTimeOrder(true);
    Set(d, {{"eyear", "2024"}});
    EXPECT_EQ(1, d.deleteRows());
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ(std::vector<std::string>{"20250101000000"}, Times());
}

// Members for each group id, with a call count so the test can see how often groups are looked up.
// An unknown group returns kRcNotFound.
class FakeGroups : public CXGroupMemberSource {
  public:
    std::map<std::string, std::vector<std::string>> groups;
    int calls = 0;
    int members(const char* group, std::vector<std::string>& out) override {
        ++calls;
        auto it = groups.find(group);
        if (it == groups.end()) return kRcNotFound;
        out = it->second;
        return 0;
    }
};

TEST_F(LoggingBatchTest, UserSelectionBecomesTheSidUserCondition) {
    {
        CXioLoggingBatch b;
        // The user ids are taken as a comma list.
        ASSERT_EQ(0, b.userSelection().user.set("5,7"));
        b.setTimeOrder(true);
        EXPECT_EQ(
            "SELECT * FROM TT_ACCESSLOG WHERE sid_user IN(5,7) ORDER BY "
            "access_time,proc_id,serial_no",
            Statement(b));
        // The date condition comes before the user condition.
        ASSERT_EQ(0, b.setField("syear", "2024"));
        EXPECT_EQ(
            "SELECT * FROM TT_ACCESSLOG WHERE access_time>='20240101000000' AND sid_user "
            "IN(5,7) ORDER BY access_time,proc_id,serial_no",
            Statement(b));
    }
    {
        // Another access kind: no user condition.
        CXioLoggingBatch b;
        ASSERT_EQ(0, b.userSelection().user.set("5"));
        // Any access kind other than the default drops the user condition entirely.
        ASSERT_EQ(0, b.userSelection().accesskind.set("1"));
        b.setTimeOrder(true);
        EXPECT_EQ("SELECT * FROM TT_ACCESSLOG ORDER BY access_time,proc_id,serial_no",
                  Statement(b));
    }
    {
        // Groups are expanded once; a group that cannot be loaded is skipped.
        FakeGroups groups;
        // Group 10 has members and group 99 has none, so loading 99 fails and it is skipped.
        groups.groups["10"] = {"3", "4"};
        CXioLoggingBatch b;
        b.setGroupMembers(&groups);
        ASSERT_EQ(0, b.userSelection().user.set("1"));
        ASSERT_EQ(0, b.userSelection().group.set("10,99"));
        std::string users;
        ASSERT_EQ(0, b.userList(users));
        // Listed users come first, then group members.
        EXPECT_EQ("1,3,4", users);
        ASSERT_EQ(0, b.userList(users));
        EXPECT_EQ("1,3,4", users);
        // Two groups looked up once each: the second userList call reuses the first expansion.
        EXPECT_EQ(2, groups.calls);
        // Without a member source a group has no members.
        CXioLoggingBatch none;
        ASSERT_EQ(0, none.userSelection().group.set("10"));
        ASSERT_EQ(0, none.userList(users));
        EXPECT_EQ("", users);
    }
    {
        CXioLoggingBatch b;
        std::string many;
        // 2001 ids exceed the limit; both userList and selectRows refuse them.
        for (int i = 1; i <= 2001; ++i) many += (i > 1 ? "," : "") + std::to_string(i);
        ASSERT_EQ(0, b.userSelection().user.set(many.c_str()));
        std::string users;
        EXPECT_EQ(kRcTooManyUsers, b.userList(users));
        EXPECT_EQ(kRcTooManyUsers, b.selectRows());
    }
    {
        // A user id goes into the statement as it is: only numbers are taken.
        CXioLoggingBatch b;
        // set takes the text as is; the ids are checked only when the statement is built.
        ASSERT_EQ(0, b.userSelection().user.set("5,1) OR (1=1"));
        b.setTimeOrder(true);
        int rc = 0;
        (void)Statement(b, &rc);
        EXPECT_EQ(kRcNotIntText, rc);
        CXioLoggingBatch d;
        ASSERT_EQ(0, d.userSelection().user.set("1) OR (1=1"));
        // The delete is refused as well, so the one inserted row stays.
        Insert({"20230101000000"});
        EXPECT_EQ(kRcNotIntText, d.deleteRows());
        ASSERT_EQ(0, S3LiteCommit());
        EXPECT_EQ(1u, Times().size());
    }
}

// Message texts come from a table a program may replace: whatever they hold,
// they stay literals of the IN list, and a WHERE inside one is no WHERE.
TEST_F(LoggingBatchTest, HostileMessageTextsStayLiterals) {
    // Texts built to break out of a quoted literal; the second ends in two raw bytes and a quote.
    static const ComMessageEntry table[] = {
        {kComMsgNoNumber, "comxloglogin", "in' OR '1'='1", "in' OR '1'='1"},
        {kComMsgNoNumber, "comxloglogout", "x WHERE y \x83\x5C'", "x WHERE y \x83\x5C'"},
    };
    // The table is cleared again right after the statement is built, as elsewhere here, so the
    // comparison and later tests see the normal texts.
    comMessageTableSet(table, 2);
    CXioLoggingBatch b;
    ASSERT_EQ(0, b.setField("sproc_outline", "1"));
    ASSERT_EQ(0, b.userSelection().user.set("9"));
    b.setTimeOrder(true);
    const std::string sql = Statement(b);
    comMessageTableSet(nullptr, 0);
    EXPECT_EQ(
        "SELECT * FROM TT_ACCESSLOG WHERE proc_outline IN('in'' OR ''1''=''1','x WHERE "
        "y \x83\x5C''') AND sid_module IN(-1001,-1000) AND sid_user IN(9) ORDER BY "
        "access_time,proc_id,serial_no",
        sql);

    // Set again because selectRows and deleteRows render the IN list anew. The first row holds the
    // hostile text literally and gets module -1000; the second row has neither.
    comMessageTableSet(table, 2);
    Insert({"20230101000000"}, "in' OR '1'='1", 9);
    ASSERT_EQ(0, S3LiteExecute("UPDATE TT_ACCESSLOG SET sid_module=-1000"));
    Insert({"20230102000000"}, "other", 9);
    ASSERT_EQ(0, b.selectRows());
    EXPECT_EQ(1, b.rowCount());
    CXioLoggingBatch d;
    ASSERT_EQ(0, d.setField("sproc_outline", "1"));
    // d has no user selection, so only the outline and module conditions pick the hostile row.
    EXPECT_EQ(1, d.deleteRows());
    comMessageTableSet(nullptr, 0);
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ(std::vector<std::string>{"20230102000000"}, Times());
}

TEST_F(LoggingBatchTest, RecordOperations) {
    CXioLoggingBatch b;
    std::string path;
    // getPath and tableName both give the table name.
    EXPECT_EQ(0, b.getPath(path));
    EXPECT_EQ("TT_ACCESSLOG", path);
    EXPECT_EQ(0, b.tableName(path));
    EXPECT_EQ("TT_ACCESSLOG", path);
    // A new object reports isSkipped as true, a select as its kind and * as its count column.
    EXPECT_TRUE(b.isSkipped());
    EXPECT_EQ(CXioTable::kStmtSelect, b.statementKind());
    EXPECT_EQ("*", b.countColumn());
    // clearFields keeps rows and conditions.
    ASSERT_EQ(0, b.setField("login_username", "a"));
    ASSERT_EQ(0, b.setField("eyear", "2024"));
    // clearFields keeps the row made by setting a column and the eyear condition, which still
    // renders.
    b.clearFields();
    EXPECT_EQ(1, b.rowCount());
    b.setTimeOrder(true);
    EXPECT_EQ(
        "SELECT * FROM TT_ACCESSLOG WHERE access_time<='20241231999999' ORDER BY "
        "access_time,proc_id,serial_no",
        Statement(b));
    // A select with nothing to find reads no rows and keeps none.
    ASSERT_EQ(0, b.selectRows());
    // The select finds nothing in the empty table, and the row made by setField is gone too.
    EXPECT_EQ(0, b.rowCount());
    EXPECT_EQ(0, b.totalRows());
}

// Each kind selects the message texts of its keys in both languages; a kind
// without texts and an unknown kind select nothing.
TEST_F(LoggingBatchTest, KindsSelectTheirTexts) {
    struct Case {
        const char* kind;
        std::vector<const char*> keys;
    };
    // Kinds 7, 0 and -1 select no text and add no module condition, so no WHERE is rendered.
    const Case cases[] = {
        {"3", {"comxlogexport"}},
        {"4", {"comxlogdownload"}},
        {"5", {"comxlogrmail"}},
        {"6", {"comxlogsmail"}},
        {"7", {}},
        {"0", {}},
        {"-1", {}},
    };
    for (const Case& c : cases) {
        CXioLoggingBatch b;
        ASSERT_EQ(0, b.setField("sproc_outline", c.kind));
        b.setTimeOrder(true);
        std::string where = c.keys.empty() ? "" : Both(c.keys);
        if (!where.empty()) where = " WHERE proc_outline IN(" + where + ")";
        EXPECT_EQ("SELECT * FROM TT_ACCESSLOG" + where + " ORDER BY access_time,proc_id,serial_no",
                  Statement(b))
            << c.kind;
    }
    // Login and logout: nothing without the login text, the login text alone
    // without the logout text.
    static const ComMessageEntry noLogin[] = {
        {kComMsgNoNumber, "comxloglogout", "out", "out"},
    };
    static const ComMessageEntry noLogout[] = {
        {kComMsgNoNumber, "comxloglogin", "in", "in"},
    };
    struct TableCase {
        const ComMessageEntry* table;
        const char* where;
    };
    // Without the login text, kind 1 keeps only its module condition. With the login text alone,
    // the IN list holds just that text.
    for (const TableCase& t : {TableCase{noLogin, " WHERE sid_module IN(-1001,-1000)"},
                               TableCase{noLogout,
                                         " WHERE proc_outline IN('in') AND sid_module "
                                         "IN(-1001,-1000)"}}) {
        // Each replacement table holds a single entry.
        comMessageTableSet(t.table, 1);
        CXioLoggingBatch b;
        ASSERT_EQ(0, b.setField("sproc_outline", "1"));
        b.setTimeOrder(true);
        const std::string sql = Statement(b);
        comMessageTableSet(nullptr, 0);
        EXPECT_EQ(std::string("SELECT * FROM TT_ACCESSLOG") + t.where +
                      " ORDER BY access_time,proc_id,serial_no",
                  sql);
    }
}

// The lists stay below their limits: 4096 bytes of kind texts, 1024 of
// module ids and of carrier flags; a value that does not fit ends its kind,
// the next kind may still add a shorter one.
TEST_F(LoggingBatchTest, ListsStayBelowTheirLimits) {
    CXioLoggingBatch b;
    // 100 passes of kind 2 offer 600 values, far beyond 4096 bytes; then kind 3 offers its export
    // texts.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, b.setField("sproc_outline", "2"));
    ASSERT_EQ(0, b.setField("sproc_outline", "3"));
    // 300 module ids and carrier flags, each far past the 1024-byte limit.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, b.setField("saccloggingmodule", "100"));
        ASSERT_EQ(0, b.setField("scarrier_flg", "9"));
    }
    b.setTimeOrder(true);
    const std::string sql = Statement(b);

    // Expected, from the rule.
    const std::vector<std::string> update = {"upd",    "ins",     "del", "BeginTransaction",
                                             "commit", "rollback"};
    std::string outlines;
    // Mirrors the rule: a piece that would bring the list to 4096 or more ends the current kind's
    // values. The next pass may still add a shorter piece: with 4088 bytes used,
    // ",'BeginTransaction'" (19) stops one pass, while ",'upd'" (6) fits in the next.
    auto add = [&](const std::vector<std::string>& values) {
        for (const std::string& v : values) {
            const std::string piece = (outlines.empty() ? "'" : ",'") + v + "'";
            if (outlines.size() + piece.size() >= 4096) break;
            outlines += piece;
        }
    };
    for (int i = 0; i < 100; ++i) add(update);
    add({Msg("comxlogexport"), Msg("comxlogexport", true)});
    std::string modules = "100", carriers = "'9'";
    for (int i = 1; i < 256; ++i) {
        modules += ",100";
        carriers += ",'9'";
    }
    // 3 + 255 × 4 = 1023: the 257th id would make 1027, past the limit. The carrier list works out
    // the same.
    ASSERT_EQ(1023u, modules.size());
    EXPECT_EQ("SELECT * FROM TT_ACCESSLOG WHERE proc_outline IN(" + outlines +
                  ") AND sid_module IN(" + modules + ") AND carrier_flg IN(" + carriers +
                  ") ORDER BY access_time,proc_id,serial_no",
              sql);
    // The outline list stays below its limit yet ends close to it.
    EXPECT_LT(outlines.size(), 4096u);
    EXPECT_GT(outlines.size(), 4096u - 20);
}

}  // namespace
