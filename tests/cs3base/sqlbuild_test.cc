// SQL statement builder: rendering of each list and kind, the 4096-byte limit,
// and that values from outside stay literals when the statements run.
#include "cs3base/sqlbuild.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/result.h"

namespace {

// One entry row for the brace tables. As the expected strings show, kind 0 quotes the value as
// text, kind 1 writes a plain number bare, and kinds 2 and 3 wrap it in TO_DATE with a date or
// date-time format.
struct E {
    const char* key;
    const char* value;
    int kind;
};

// Copies each row into a CXioEntry, keeping the given order. Order matters because the builder
// emits entries in list order and places an OR group of equal names where that name first appears.
CXioEntryList L(std::initializer_list<E> entries) {
    CXioEntryList list;
    for (const E& e : entries) {
        CXioEntry x;
        x.key = e.key;
        x.value = e.value;
        x.kind = e.kind;
        list.push_back(x);
    }
    return list;
}

// Shared empty list, passed for every list a case does not use.
const CXioEntryList kNone;

// Presets out to "garbage", so a passing case also shows that the builder replaces the text rather
// than appending to it. When rc is given, the caller checks the code itself; otherwise a nonzero
// code fails the test here.
std::string Where(const CXioEntryList& lower, const CXioEntryList& upper,
                  const CXioEntryList& oneOf, const CXioEntryList& excluded,
                  const CXioEntryList& matches, const CXioEntryList& inList, int* rc = nullptr) {
    std::string out = "garbage";
    int r = SqlMakeWhere(lower, upper, oneOf, excluded, matches, inList, out);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(0, r);
    return out;
}

// The limit counts input bytes, not output bytes. 4096 quotes are accepted and double to 8192
// bytes, while 4097 plain letters give -62 and leave out empty. A null pointer quotes as empty
// text.
TEST(SqlBuild, Quote) {
    std::string out;
    EXPECT_EQ(0, SqlQuote("O'Brien", out));
    EXPECT_EQ("O''Brien", out);
    EXPECT_EQ(0, SqlQuote(nullptr, out));
    EXPECT_EQ("", out);
    EXPECT_EQ(0, SqlQuote(std::string(4096, '\'').c_str(), out));
    EXPECT_EQ(8192u, out.size());
    EXPECT_EQ(-62, SqlQuote(std::string(4097, 'a').c_str(), out));
    EXPECT_EQ("", out);
}

// The lists are joined by AND in the fixed order lower, upper, oneOf, excluded, matches, inList.
// An empty text in oneOf becomes IS NULL, even inside an OR group. Repeated names form one
// parenthesized OR group at the first occurrence: a,b,a,a gives "(a.. OR a.. OR a..) AND b..". In
// an in-list, kind 0 gives NOT IN, kind 1 gives IN, and an empty list gives IN().
TEST(SqlBuild, WhereParts) {
    struct Case {
        const char* name;
        std::string expected;
        CXioEntryList lower, upper, oneOf, excluded, matches, inList;
    };
    const Case cases[] = {
        {"nothing", "", {}, {}, {}, {}, {}, {}},
        {"kinds",
         "n>=5 AND d>=TO_DATE('20240101','YYYYMMDD') AND t>=TO_DATE('20240101000000',"
         "'YYYYMMDDHH24MISS') AND s>='O''Brien'",
         L({{"n", "5", 1}, {"d", "20240101", 2}, {"t", "20240101000000", 3}, {"s", "O'Brien", 0}}),
         {},
         {},
         {},
         {},
         {}},
        {"bounds", "x>='1' AND y<='9'", L({{"x", "1", 0}}), L({{"y", "9", 0}}), {}, {}, {}, {}},
        {"empty text equality is IS NULL", "a IS NULL", {}, {}, L({{"a", "", 0}}), {}, {}, {}},
        {"equal names grouped with OR",
         "(a='1' OR a='2' OR a='3') AND b='x'",
         {},
         {},
         L({{"a", "1", 0}, {"b", "x", 0}, {"a", "2", 0}, {"a", "3", 0}}),
         {},
         {},
         {}},
        {"numbers grouped", "(a=1 OR a=2)", {}, {}, L({{"a", "1", 1}, {"a", "2", 1}}), {}, {}, {}},
        {"group with an empty text",
         "(a='1' OR a IS NULL)",
         {},
         {},
         L({{"a", "1", 0}, {"a", "", 0}}),
         {},
         {},
         {}},
        {"excluded",
         "a!=1 AND b!='x' AND c!=TO_DATE('20240101','YYYYMMDD')",
         {},
         {},
         {},
         L({{"a", "1", 1}, {"b", "x", 0}, {"c", "20240101", 2}}),
         {},
         {}},
        {"in lists",
         "a NOT IN('a','b') AND b IN(1,2,3) AND c IN()",
         {},
         {},
         {},
         {},
         {},
         L({{"a", "'a','b'", 0}, {"b", "1,2,3", 1}, {"c", "", 1}})},
        {"all lists in order",
         "a>='1' AND b<='2' AND c='3' AND d!='4' AND e LIKE '%5%' AND f IN(6)", L({{"a", "1", 0}}),
         L({{"b", "2", 0}}), L({{"c", "3", 0}}), L({{"d", "4", 0}}), L({{"e", "5", 0}}),
         L({{"f", "6", 1}})},
    };
    // SCOPED_TRACE tags any failure with the case name, because all cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Where(c.lower, c.upper, c.oneOf, c.excluded, c.matches, c.inList));
    }
}

// As the expected strings show, kind 8 uses the pattern as given, kind 0 wraps it in %...%, and
// kinds 17 and 18 compare through UPPER. An empty pattern gives IS NULL for 8 and 17 (17 in
// parentheses), but kind 0 still gives LIKE '%%'. Kind 7 entries of any name join one OR block,
// which closes when a non-7 entry follows; a lone 7 gets no parentheses.
TEST(SqlBuild, Matches) {
    struct Case {
        const char* name;
        CXioEntryList matches;
        std::string expected;
    };
    const Case cases[] = {
        {"modes", L({{"a", "x%", 8}, {"b", "y_", 18}, {"c", "z", 0}}),
         "a LIKE 'x%' AND UPPER(b) LIKE UPPER('y_') AND c LIKE '%z%'"},
        {"empty pattern", L({{"a", "", 8}, {"b", "", 17}, {"c", "", 0}}),
         "a IS NULL AND (b IS NULL) AND c LIKE '%%'"},
        {"one name with OR", L({{"a", "x", 8}, {"b", "q", 8}, {"a", "y", 8}}),
         "(a LIKE 'x' OR a LIKE 'y') AND b LIKE 'q'"},
        {"alternatives joined in one block", L({{"a", "1", 7}, {"b", "2", 7}, {"c", "3", 17}}),
         "(a LIKE '1' OR b LIKE '2' OR UPPER(c) LIKE UPPER('3'))"},
        {"a lone alternative", L({{"a", "1", 7}}), "a LIKE '1'"},
        {"block closed before an AND run", L({{"a", "1", 7}, {"b", "2", 7}, {"c", "3", 8}}),
         "(a LIKE '1' OR b LIKE '2') AND c LIKE '3'"},
        {"AND run first", L({{"c", "3", 8}, {"a", "1", 7}, {"b", "2", 7}}),
         "c LIKE '3' AND (a LIKE '1' OR b LIKE '2')"},
        {"quote in a pattern", L({{"a", "it's", 0}}), "a LIKE '%it''s%'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Where(kNone, kNone, kNone, kNone, c.matches, kNone));
    }
}

// SELECT takes its column names from the first list's keys and ignores their values. In the sort
// list, values that read as 1 ("1", "01") sort ascending, while "", "0" and "2" all give DESC.
TEST(SqlBuild, Statements) {
    std::string out;
    EXPECT_EQ(
        0, SqlMakeSelect("T", kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, false, out));
    EXPECT_EQ("SELECT * FROM T", out);
    EXPECT_EQ(0, SqlMakeSelect("T", L({{"a", "", 0}, {"b", "", 0}}), L({{"x", "1", 0}}),
                               L({{"y", "9", 0}}), kNone, kNone, kNone, kNone,
                               L({{"a", "", 0}, {"b", "1", 0}}), false, out));
    EXPECT_EQ("SELECT a,b FROM T WHERE x>='1' AND y<='9' ORDER BY a DESC,b", out);
    EXPECT_EQ(0, SqlMakeSelect("T", L({{"a", "", 0}}), kNone, kNone, kNone, kNone, kNone, kNone,
                               L({{"a", "0", 0}, {"b", "2", 0}, {"c", "01", 0}}), true, out));
    EXPECT_EQ("SELECT DISTINCT a FROM T ORDER BY a DESC,b DESC,c", out);

    EXPECT_EQ(0, SqlMakeDelete("T", kNone, kNone, kNone, kNone, kNone, kNone, out));
    EXPECT_EQ("DELETE FROM T", out);
    // Kind 0 keeps the bound as quoted text, so no TO_DATE is added even for a time-like value.
    EXPECT_EQ(0, SqlMakeDelete("T", kNone, L({{"access_time", "20230314999999", 0}}), kNone, kNone,
                               kNone, kNone, out));
    EXPECT_EQ("DELETE FROM T WHERE access_time<='20230314999999'", out);

    // SET renders each field by its kind, in the same way as the where parts.
    const CXioEntryList fields =
        L({{"n", "1", 1}, {"d", "20240101", 2}, {"t", "20240101120000", 3}, {"s", "x", 0}});
    EXPECT_EQ(
        0, SqlMakeUpdate("T", fields, kNone, kNone, L({{"id", "7", 1}}), kNone, kNone, kNone, out));
    EXPECT_EQ(
        "UPDATE T SET n=1,d=TO_DATE('20240101','YYYYMMDD'),t=TO_DATE('20240101120000',"
        "'YYYYMMDDHH24MISS'),s='x' WHERE id=7",
        out);
    EXPECT_EQ(
        0, SqlMakeUpdate("T", L({{"s", "x", 0}}), kNone, kNone, kNone, kNone, kNone, kNone, out));
    EXPECT_EQ("UPDATE T SET s='x'", out);

    // Columns from the second list follow those of the first. An empty text inserts '' here, not
    // NULL as equality does.
    EXPECT_EQ(0, SqlMakeInsert("T", L({{"a", "1", 1}, {"b", "O'B", 0}}), L({{"c", "", 0}}), out));
    EXPECT_EQ("INSERT INTO T (a,b,c) VALUES (1,'O''B','')", out);
    // An entry with an empty key drops the column list entirely.
    EXPECT_EQ(0, SqlMakeInsert("T", L({{"", "1", 1}}), kNone, out));
    EXPECT_EQ("INSERT INTO T VALUES (1)", out);
}

// The bound insert and the marks insert must produce the same statement text for the same three
// columns. The mark count is capped at the number of names (9 gives 4). A count of 0 or an empty
// table gives kRcCannotBuild and clears out.
TEST(SqlBuild, InsertMarksAreTheBoundInsertsText) {
    std::string bound, marks;
    std::vector<SqlValue> values;
    ASSERT_EQ(0, SqlMakeInsertBound("T", L({{"a", "1", 1}, {"b", "x", 0}, {"c", "", 0}}), kNone,
                                    bound, values));
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    EXPECT_EQ(0, SqlMakeInsertMarks("T", names, 3, marks));
    EXPECT_EQ(bound, marks);
    EXPECT_EQ(0, SqlMakeInsertMarks("T", names, 9, marks));  // at most the names given
    EXPECT_EQ("INSERT INTO T (a,b,c,d) VALUES (?,?,?,?)", marks);
    EXPECT_EQ(kRcCannotBuild, SqlMakeInsertMarks("T", names, 0, marks));
    EXPECT_EQ("", marks);
    EXPECT_EQ(kRcCannotBuild, SqlMakeInsertMarks("", names, 2, marks));
}

// Every case here must return -62 and leave out empty, so a caller holding the text never sees a
// partial statement. The 5000-byte value exceeds the 4096-byte input limit in whichever list it
// appears.
TEST(SqlBuild, StatementsThatCannotBeBuilt) {
    const std::string big(5000, 'x');
    const CXioEntryList bigText = L({{"a", big.c_str(), 0}});
    const CXioEntryList ok = L({{"a", "1", 0}});
    std::string out;
    // Checks both the code and the emptied output for each call.
    auto run = [&](int rc) {
        EXPECT_EQ(-62, rc);
        EXPECT_EQ("", out);
    };
    run(SqlMakeWhere(kNone, kNone, bigText, kNone, kNone, kNone, out));
    run(SqlMakeWhere(kNone, kNone, kNone, kNone, bigText, kNone, out));
    run(SqlMakeSelect("T", kNone, bigText, kNone, kNone, kNone, kNone, kNone, kNone, false, out));
    run(SqlMakeDelete("T", kNone, kNone, kNone, bigText, kNone, kNone, out));
    run(SqlMakeUpdate("T", bigText, kNone, kNone, kNone, kNone, kNone, kNone, out));
    run(SqlMakeInsert("T", ok, bigText, out));
    run(SqlMakeInsert("T", L({{"d", big.c_str(), 2}}), kNone, out));  // dates are quoted too
    // No table.
    run(SqlMakeSelect(nullptr, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, false, out));
    run(SqlMakeSelect("", kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, false, out));
    run(SqlMakeDelete(nullptr, kNone, kNone, kNone, kNone, kNone, kNone, out));
    run(SqlMakeUpdate("", ok, kNone, kNone, kNone, kNone, kNone, kNone, out));
    run(SqlMakeInsert(nullptr, ok, kNone, out));
    // Nothing to set or insert.
    run(SqlMakeUpdate("T", kNone, kNone, kNone, kNone, kNone, kNone, kNone, out));
    run(SqlMakeInsert("T", kNone, kNone, out));
    // An empty number would leave the operator without an operand.
    run(SqlMakeWhere(L({{"n", "", 1}}), kNone, kNone, kNone, kNone, kNone, out));
    // An in-list that is not a list of literals.
    for (const char* bad :
         {"1) OR (1=1", "'a'; DROP TABLE T", "'unclosed", "1,,2", "1,", "a", "1 2", "'a' 'b'"}) {
        SCOPED_TRACE(bad);
        run(SqlMakeWhere(kNone, kNone, kNone, kNone, kNone, L({{"c", bad, 1}}), out));
    }
}

// Kind 1 is written bare only for an optional sign, digits, and an optional point followed by
// digits. "1." and "1e5" fail that pattern and fall back to quoted text with quotes doubled, as
// "x'y" shows.
TEST(SqlBuild, NumberKindIsWrittenBareOnlyForPlainNumbers) {
    struct Case {
        const char* value;
        const char* rendered;
    };
    const Case cases[] = {
        {"42", "n=42"},
        {"-7", "n=-7"},
        {"+3.25", "n=+3.25"},
        {"1 OR 1=1", "n='1 OR 1=1'"},
        {"0; DROP TABLE T", "n='0; DROP TABLE T'"},
        {"1.", "n='1.'"},
        {"1e5", "n='1e5'"},
        {"5--", "n='5--'"},
        {"x'y", "n='x''y'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.rendered, Where(kNone, kNone, L({{"n", c.value, 1}}), kNone, kNone, kNone));
    }
    // Date kinds: a quote in the value is doubled.
    EXPECT_EQ("d>=TO_DATE('2024'') OR 1=1 --','YYYYMMDD')",
              Where(L({{"d", "2024') OR 1=1 --", 2}}), kNone, kNone, kNone, kNone, kNone));
}

// Runs the statements against a real database: hostile values are stored and
// compared as the literal text they are and never change the statement.
class SqlBuildDb : public ::testing::Test {
  protected:
    // Each test gets a fresh in-memory database holding exactly alice and bob, so Names() has a
    // known baseline.
    void SetUp() override {
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db_));
        Exec("CREATE TABLE T (id INTEGER, name TEXT, note TEXT)");
        Exec("INSERT INTO T VALUES (1, 'alice', 'a'), (2, 'bob', 'b')");
    }
    void TearDown() override { sqlite3_close(db_); }
    // On failure, the message reports the statement and SQLite's error text. sqlite3_free accepts
    // the null left by success.
    void Exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(SQLITE_OK, rc) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    // Reads names in id order, so the whole table can be compared against one vector.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_prepare_v2(db_, "SELECT name FROM T ORDER BY id", -1, &st, nullptr));
        while (sqlite3_step(st) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return names;
    }

    sqlite3* db_ = nullptr;
};

// For each value and for both kinds, a row with id 3 is inserted, found exactly once by equality,
// then deleted. Names() returning alice and bob shows that nothing else was touched. Kind 1 works
// here only because these values fail the number pattern and are quoted as text.
TEST_F(SqlBuildDb, HostileValuesStayLiterals) {
    const char* hostile[] = {
        "x'); DROP TABLE T; --", "' OR '1'='1", "bob' --", "a;b -- c /* d */", "1 OR 1=1",
    };
    std::string sql;
    for (const char* v : hostile) {
        SCOPED_TRACE(v);
        // Text and number kinds alike.
        for (int kind : {0, 1}) {
            ASSERT_EQ(0, SqlMakeInsert("T", L({{"id", "3", 1}, {"name", v, kind}}), kNone, sql));
            Exec(sql);
            ASSERT_EQ(0, SqlMakeSelect("T", kNone, kNone, kNone, L({{"name", v, kind}}), kNone,
                                       kNone, kNone, kNone, false, sql));
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr)) << sql;
            int rows = 0;
            while (sqlite3_step(st) == SQLITE_ROW) ++rows;
            sqlite3_finalize(st);
            EXPECT_EQ(1, rows) << sql;  // exactly the row holding that text

            // A delete by that value removes only that row.
            ASSERT_EQ(0, SqlMakeDelete("T", kNone, kNone, L({{"name", v, kind}}), kNone, kNone,
                                       kNone, sql));
            Exec(sql);
            EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), Names());
        }
        // Updating by it changes nothing else.
        ASSERT_EQ(0, SqlMakeUpdate("T", L({{"note", v, 0}}), kNone, kNone, L({{"name", v, 0}}),
                                   kNone, kNone, kNone, sql));
        Exec(sql);
        // By now the row holding v is gone, so a correct WHERE name='v' matches nothing.
        // sqlite3_changes reports the last statement run.
        EXPECT_EQ(0, sqlite3_changes(db_));
        // This list is matches, so the delete uses LIKE '%v%' with kind 0. Neither remaining name
        // contains any of these values, so both rows must survive.
        ASSERT_EQ(0,
                  SqlMakeDelete("T", kNone, kNone, kNone, kNone, L({{"name", v, 0}}), kNone, sql));
        Exec(sql);
        EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), Names());
    }
}

}  // namespace
