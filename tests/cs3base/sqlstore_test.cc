// The SQL image and the SQL store, driven through table records against real
// period databases made from the shipped table definition; what they store is
// read back with plain SQLite beside the system's wrapper.
#include "cs3base/sqlstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs3base/cs3datadb_item.h"
#include "cs3base/s3lite.h"
#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "support/accdb.h"
#include "support/acctable.h"
#include "support/testutil.h"

namespace {

using acctest::AccRowValues;
using acctest::AccSqlTable;
using Values = std::vector<std::pair<std::string, std::string>>;

// Shift_JIS "yamada" in kanji, and two characters whose second byte is '\'.
const char kYamada[] = "\x8E\x52\x93\x63";
const char kHyouji[] = "\x95\x5C\x8E\xA6";
const char kSo[] = "\x83\x5C";

// SQLite hands back UTF-8, so stored text is converted back to Shift_JIS to compare with the
// input. A failed conversion fails the test and returns whatever out then holds.
std::string Sjis(const std::string& utf8) {
    std::string out;
    EXPECT_EQ(0, comUtf8ToSjis(utf8.c_str(), out));
    return out;
}

// Keeps the kAccLogColumns order, which Stored relies on to pair result column i with
// kAccLogColumns[i].
std::string ColumnList() {
    std::string cols;
    for (const CXioColumn& c : kAccLogColumns) {
        if (!cols.empty()) cols += ",";
        cols += c.name;
    }
    return cols;
}

// Row n with some values replaced.
Values RowWith(int n, const Values& changes) {
    // Replaces values in place, keeping AccRowValues' column order. A changed name that is not in
    // the row is ignored, not added.
    Values v = AccRowValues(n);
    for (auto& [k, val] : changes) {
        for (auto& [kk, vv] : v)
            if (kk == k) vv = val;
    }
    return v;
}

// Inserts the values as one row through a fresh table record.
int InsertRow(const Values& values) {
    // A fresh local record per call means no values or conditions carry over. A setValues failure
    // is returned without trying the insert.
    AccSqlTable t;
    int rc = t.setValues(values);
    return rc != 0 ? rc : t.insertRow();
}

class SqlStoreTest : public acctest::AccDbTest {
  protected:
    // Every stored row, its columns in order, converted back to Shift_JIS.
    std::vector<Values> Stored(const std::string& where = "") {
        // The where text is appended as given, so it must start with a space.
        std::vector<Values> out;
        for (auto& row :
             Rows("SELECT " + ColumnList() + " FROM TT_ACCESSLOG" + where + " ORDER BY rowid")) {
            Values v;
            for (size_t i = 0; i < row.size(); ++i)
                v.emplace_back(kAccLogColumns[i].name, Sjis(row[i]));
            out.push_back(v);
        }
        return out;
    }
    int Count() { return std::stoi(One("SELECT COUNT(*) FROM TT_ACCESSLOG")); }
};

// The row is compared whole after commit, so the Shift_JIS values must survive the round trip
// through SQLite unchanged.
TEST_F(SqlStoreTest, AnInsertedRowIsStoredAsGiven) {
    Values row = RowWith(1, {{"login_username", kYamada}, {"table_name", kHyouji}});
    ASSERT_EQ(0, InsertRow(row));
    ASSERT_EQ(0, S3LiteCommit());
    auto stored = Stored();
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(row, stored[0]);
    // Integer columns are stored as numbers, the others as text.
    EXPECT_EQ("integer|integer|integer|integer|integer|text|text",
              One("SELECT typeof(proc_id)||'|'||typeof(serial_no)||'|'||typeof(sid_module)||'|'||"
                  "typeof(proc_result)||'|'||typeof(sid_user)||'|'||typeof(access_time)||'|'||"
                  "typeof(carrier_flg) FROM TT_ACCESSLOG"));
}

// Case i uses serial_no i+1, so its row can be found alone. at4096 is exactly 4096 input bytes;
// its quote doubles to 4097 bytes inside the literal, yet it is accepted, because the limit
// applies to input. One more byte is refused.
TEST_F(SqlStoreTest, HostileValuesAreStoredAsGivenOrRefusedWhole) {
    struct Case {
        const char* what;
        const char* column;
        std::string value;
        int rc;                // of the insert
        std::string expected;  // what is stored (when rc is 0)
    };
    const std::string at4096 = std::string(4095, 'A') + "'";
    const std::vector<Case> cases = {
        {"quote", "login_username", "O'Brien", 0, "O'Brien"},
        {"statement end", "client", "x'); DROP TABLE TT_ACCESSLOG; --", 0,
         "x'); DROP TABLE TT_ACCESSLOG; --"},
        {"always true", "target_col", "a' OR '1'='1", 0, "a' OR '1'='1"},
        {"backslashes", "proc_result_dtl", "back\\slash\\' \\\\'", 0, "back\\slash\\' \\\\'"},
        {"0x5C trail bytes", "table_name", std::string(kHyouji) + "'" + kSo + "'", 0,
         std::string(kHyouji) + "'" + kSo + "'"},
        {"0x5C trail then backslash", "cmd_name", std::string(kSo) + "\\'", 0,
         std::string(kSo) + "\\'"},
        // 0x81 0x27 is no character (0x27 is no second byte): the conversion
        // to UTF-8 drops the lone lead byte; the quote stays a quote.
        {"0x27 after a lead byte", "client", "a\x81'b", 0, "a'b"},
        {"line feeds and CRs", "proc_result_dtl", "one\ntwo\r\nthree\r", 0, "one\ntwo\r\nthree\r"},
        {"semicolons and wildcards", "exe_name", "%_;--;/*", 0, "%_;--;/*"},
        {"4096 bytes", "client", at4096, 0, at4096},
        {"5000-byte user agent", "client", std::string(5000, 'M'), kRcCannotBuild, ""},
        {"4097 bytes", "proc_result_dtl", at4096 + "x", kRcCannotBuild, ""},
    };
    int stored = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int n = static_cast<int>(i) + 1;
        // Every case inserts a full row, with only one column changed.
        EXPECT_EQ(c.rc, InsertRow(RowWith(n, {{c.column, c.value}}))) << c.what;
        if (c.rc == 0) ++stored;
        // A refused row leaves the transaction usable: what came before commits.
        ASSERT_EQ(0, S3LiteCommit()) << c.what;
        // Whatever came before is still there, and nothing else.
        ASSERT_EQ(stored, Count()) << c.what;
        // A refused row must leave no partial row behind under its serial number.
        auto rows = Stored(" WHERE serial_no=" + std::to_string(n));
        if (c.rc != 0) {
            EXPECT_TRUE(rows.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(1u, rows.size()) << c.what;
        EXPECT_EQ(RowWith(n, {{c.column, c.expected}}), rows[0]) << c.what;
    }
}

// As the expected value shows, setFieldNoCr turns CR LF into LF and drops a lone CR, including the
// trailing one. The statement is built first, checked for CRs, and only then run. The commit comes
// before the read-back.
TEST_F(SqlStoreTest, CarriageReturnsGoThroughTheCrRemovingSetter) {
    CS3DataDbItem item;
    ASSERT_EQ(0, item.setTableName("TT_ACCESSLOG"));
    ASSERT_EQ(0, item.setFieldNoCr("client", (std::string("a\r\nb\r\n") + kHyouji + "\r").c_str()));
    ASSERT_EQ(0, item.setFieldNoCr("login_username", "plain"));
    ASSERT_EQ(0, item.setInt("serial_no", 7));
    ASSERT_EQ(0, item.MakeInsertSql(nullptr));
    EXPECT_EQ(std::string::npos, std::string(item.GetSql()).find('\r'));
    ASSERT_EQ(0, item.ExecuteSql(nullptr));
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ(std::string("a\nb\n") + kHyouji,
              Sjis(One("SELECT client FROM TT_ACCESSLOG WHERE serial_no=7")));
    EXPECT_EQ("plain", One("SELECT login_username FROM TT_ACCESSLOG"));
}

// An update that matches no row gives kRcNotFound, whether the table is empty or the condition
// fails. The conditions callback adds WHERE entries to the image on each call; kind 1 makes
// serial_no compare as a number. The last update sets all of row 2's values with client changed,
// and row 1 stays as inserted.
TEST_F(SqlStoreTest, AnUpdateThatMatchesNoRowGivesNotFound) {
    AccSqlTable u;
    ASSERT_EQ(0, u.setValues(RowWith(2, {{"client", "changed"}})));
    EXPECT_EQ(kRcNotFound, u.updateRows());  // an empty table
    EXPECT_EQ(0, u.affectedRows());

    ASSERT_EQ(0, InsertRow(AccRowValues(1)));
    ASSERT_EQ(0, InsertRow(AccRowValues(2)));
    u.conditions = [](CXioDataFile& image) { return image.addOneOf("serial_no", "9", 1); };
    EXPECT_EQ(kRcNotFound, u.updateRows());
    EXPECT_EQ(0, u.affectedRows());

    u.conditions = [](CXioDataFile& image) { return image.addOneOf("serial_no", "2", 1); };
    EXPECT_EQ(0, u.updateRows());
    EXPECT_EQ(1, u.affectedRows());
    ASSERT_EQ(0, S3LiteCommit());
    auto rows = Stored();
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(AccRowValues(1), rows[0]);
    EXPECT_EQ(RowWith(2, {{"client", "changed"}}), rows[1]);
}

// The inserted rows are counted without a commit, so the count sees the open transaction. An
// empty, null, "client" or "*" column all count every row. The where text is used as raw SQL,
// which is why an unknown column surfaces as kRcDbStatement. An empty table list gives
// kRcBadArgument, and a closed connection gives kRcNoContext.
TEST_F(SqlStoreTest, CountRowsWithAndWithoutAWhereText) {
    CS3DataDbItem item;
    const std::vector<std::string> tables = {"TT_ACCESSLOG"};
    EXPECT_EQ(0, item.CountRows(tables, "", ""));
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(0, InsertRow(AccRowValues(n)));
    EXPECT_EQ(3, item.CountRows(tables, "", nullptr));
    EXPECT_EQ(3, item.CountRows(tables, "client", ""));
    EXPECT_EQ(2, item.CountRows(tables, "*", "serial_no>=2"));
    EXPECT_EQ(1, item.CountRows(tables, nullptr, "serial_no>=2 AND proc_outline='upd'"));
    EXPECT_EQ(kRcBadArgument, item.CountRows({}, "", ""));
    EXPECT_EQ(kRcDbStatement, item.CountRows(tables, "", "no_such_column=1"));
    S3LiteClose();
    EXPECT_EQ(kRcNoContext, item.CountRows(tables, "", ""));
}

// A record binds to a store once. A second Open or OpenForSelect gives kRcAlreadyAttached and
// keeps the existing binding. Each record gets its own item. Close resets storeIndex to -1, a
// second Close gives kRcNotAttached, and the record can then open again. A conditions failure is
// passed through and leaves the record unbound.
TEST_F(SqlStoreTest, TheSameRecordOpenedTwiceOnOneStoreGivesAlreadyAttached) {
    CXioSqlStore store;
    AccSqlTable r;
    ASSERT_EQ(0, store.Open(r));
    EXPECT_EQ(store.token(), r.storeToken());
    ASSERT_NE(nullptr, store.itemOf(r));
    EXPECT_EQ("TT_ACCESSLOG", store.itemOf(r)->tableName());
    EXPECT_EQ(kRcAlreadyAttached, store.Open(r));
    EXPECT_NE(nullptr, store.itemOf(r));  // still bound
    EXPECT_EQ(kRcAlreadyAttached, store.OpenForSelect(r));

    // Another record binds beside it.
    AccSqlTable other;
    ASSERT_EQ(0, store.Open(other));
    EXPECT_NE(store.itemOf(r), store.itemOf(other));

    EXPECT_EQ(0, store.Close(r));
    EXPECT_EQ(-1, r.storeIndex());
    EXPECT_EQ(kRcNotAttached, store.Close(r));
    EXPECT_EQ(0, store.Open(r));

    // A failed open leaves nothing bound: conditions that cannot be added.
    AccSqlTable bad;
    bad.conditions = [](CXioDataFile&) { return kRcNoMemory; };
    EXPECT_EQ(kRcNoMemory, store.Open(bad));
    EXPECT_EQ(nullptr, store.itemOf(bad));
    EXPECT_EQ(-1, bad.storeIndex());
}

// Sort key "1" is ascending, so limit 2 with offset 1 returns serial numbers 2 and 3 (i+2).
// totalRows counts all 5 matches regardless of the limit.
TEST_F(SqlStoreTest, SelectReadsRowsWithLimitAndOffset) {
    for (int n = 1; n <= 5; ++n) ASSERT_EQ(0, InsertRow(RowWith(n, {{"login_username", kYamada}})));
    ASSERT_EQ(0, S3LiteCommit());

    AccSqlTable q;
    q.conditions = [](CXioDataFile& image) { return image.addSortKey("serial_no", "1"); };
    q.setLimit(2);
    q.setOffset(1);
    ASSERT_EQ(0, q.selectRows());
    EXPECT_EQ(5, q.totalRows());
    ASSERT_EQ(2, q.rowCount());
    for (int i = 0; i < 2; ++i) {
        q.setRow(i);
        for (auto& [k, v] : RowWith(i + 2, {{"login_username", kYamada}})) {
            std::string text;
            ASSERT_EQ(0, q.columnTextByName(k.c_str(), text));
            EXPECT_EQ(v, text) << k;
        }
    }
    // The statement is released: nothing holds the file once the rows are in.
    EXPECT_TRUE(acctest::Unlocked(DbPath()));

    // Without a limit every matching row; the total is what was read.
    q.setLimit(0);
    q.setOffset(0);
    q.conditions = [](CXioDataFile& image) {
        int rc = image.addSortKey("serial_no", "-1");
        return rc != 0 ? rc : image.addLowerBound("serial_no", "2", 1);
    };
    ASSERT_EQ(0, q.selectRows());
    EXPECT_EQ(4, q.rowCount());
    EXPECT_EQ(4, q.totalRows());
    std::string first;
    q.setRow(0);
    ASSERT_EQ(0, q.columnTextByName("serial_no", first));
    EXPECT_EQ("5", first);

    // Nothing matches: no row, with and without a limit.
    q.conditions = [](CXioDataFile& image) { return image.addOneOf("serial_no", "99", 1); };
    ASSERT_EQ(0, q.selectRows());
    EXPECT_EQ(0, q.rowCount());
    EXPECT_EQ(0, q.totalRows());
    q.setLimit(3);
    EXPECT_EQ(0, q.selectRows());
    EXPECT_EQ(0, q.rowCount());

    // The count takes the condition up to the real ORDER BY, not up to one
    // inside a value.
    q.conditions = [](CXioDataFile& image) {
        int rc = image.addSortKey("serial_no", "1");
        if (rc == 0) rc = image.addOneOf("client", "x' ORDER BY serial_no WHERE '1'='1", 0);
        return rc;
    };
    EXPECT_EQ(0, q.selectRows());
    EXPECT_EQ(0, q.totalRows());
    EXPECT_EQ(0, q.rowCount());
}

// Upper bound 2 removes serials 1 and 2. Unlike an update, a delete that matches nothing returns
// 0. A null conditions callback deletes every remaining row.
TEST_F(SqlStoreTest, DeleteRemovesTheMatchingRowsAndCountsThem) {
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(0, InsertRow(AccRowValues(n)));
    AccSqlTable d;
    d.conditions = [](CXioDataFile& image) { return image.addUpperBound("serial_no", "2", 1); };
    ASSERT_EQ(0, d.deleteRows());
    EXPECT_EQ(2, d.affectedRows());
    d.conditions = [](CXioDataFile& image) { return image.addOneOf("serial_no", "99", 1); };
    ASSERT_EQ(0, d.deleteRows());  // nothing matched is no error for a delete
    EXPECT_EQ(0, d.affectedRows());
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ("3,4", One("SELECT group_concat(serial_no) FROM TT_ACCESSLOG"));

    d.conditions = nullptr;
    ASSERT_EQ(0, d.deleteRows());
    EXPECT_EQ(2, d.affectedRows());
    ASSERT_EQ(0, S3LiteCommit());
    EXPECT_EQ(0, Count());
}

// On the SQL image, walking objects or fields, counting objects and reading the current one give
// kRcBadArgument. The first/next-field and first-object calls return 0 without effect. A sort key
// is accepted, but no index is built.
TEST_F(SqlStoreTest, TheSqlImageRejectsDataFileOnlyOperations) {
    CS3DataDbItem item;
    int n = 0;
    std::string key;
    CXString value;
    EXPECT_EQ(kRcBadArgument, item.nextObjectSorted());
    EXPECT_EQ(kRcBadArgument, item.objectCount());
    EXPECT_EQ(kRcBadArgument, item.currentId());
    EXPECT_EQ(kRcBadArgument, item.currentFieldInt(n));
    EXPECT_EQ(kRcBadArgument, item.currentField(key, value));
    EXPECT_EQ(0, item.firstObject());
    EXPECT_EQ(0, item.firstObjectSorted());
    EXPECT_EQ(0, item.firstField());
    EXPECT_EQ(0, item.nextField());
    ASSERT_EQ(0, item.addSortKey("access_time", "1"));
    EXPECT_EQ(0, item.buildSortIndex());
    EXPECT_FALSE(item.hasSortIndex());
    // Nothing to insert, update or run yet.
    std::string sql;
    // Insert and update need fields, so without them they give kRcNotFound. ExecuteSql without a
    // built statement gives kRcBadArgument.
    EXPECT_EQ(kRcNotFound, item.MakeInsertSql(&sql));
    EXPECT_EQ(kRcNotFound, item.MakeUpdateSql(&sql));
    EXPECT_EQ(kRcBadArgument, item.ExecuteSql(nullptr));
    // No table: nothing can be built.
    EXPECT_EQ(kRcCannotBuild, item.MakeSelectSql(&sql, false));
}

// Clause order is WHERE, then the group-by text as given, then ORDER BY. A bound with no kind
// stays quoted text. In-list kind 1 gives IN and kind 0 gives NOT IN, and sort key "-1" gives
// DESC.
TEST_F(SqlStoreTest, TheSqlImageBuildsItsStatements) {
    CS3DataDbItem item;
    ASSERT_EQ(0, item.setTableName("TT_ACCESSLOG"));
    ASSERT_EQ(0, item.addLowerBound("access_time", "20240101000000"));
    ASSERT_EQ(0, item.addInList("sid_module", "1,2", 1));
    ASSERT_EQ(0, item.addInList("carrier_flg", "'0','1'", 0));
    ASSERT_EQ(0, item.addSortKey("access_time", "-1"));
    ASSERT_EQ(0, item.setGroupBy("sid_user"));
    std::string sql;
    ASSERT_EQ(0, item.MakeSelectSql(&sql, true));
    EXPECT_EQ(
        "SELECT DISTINCT * FROM TT_ACCESSLOG WHERE access_time>='20240101000000' AND "
        "sid_module IN(1,2) AND carrier_flg NOT IN('0','1') group by sid_user "
        "ORDER BY access_time DESC",
        sql);
    EXPECT_STREQ("", item.GetSql());  // handed to the caller, not kept
    // With a null target, the statement stays in the item for ExecuteSql.
    ASSERT_EQ(0, item.MakeDeleteSql(nullptr));
    EXPECT_STREQ(
        "DELETE FROM TT_ACCESSLOG WHERE access_time>='20240101000000' AND sid_module "
        "IN(1,2) AND carrier_flg NOT IN('0','1')",
        item.GetSql());
    // Both statements run.
    ASSERT_EQ(0, item.ExecuteSql(nullptr));
    ASSERT_EQ(0, item.MakeSelectSql(nullptr, true));
    ASSERT_EQ(0, item.ExecuteSql(nullptr));

    // An in-list that is not a list of literals cannot be built.
    ASSERT_EQ(0, item.addInList("sid_user", "1) OR (1=1", 1));
    EXPECT_EQ(kRcCannotBuild, item.MakeDeleteSql(&sql));
    // clearSelection drops the in-list and the group-by text too.
    ASSERT_EQ(0, item.clearSelection());
    EXPECT_TRUE(item.inList().empty());
    EXPECT_TRUE(item.groupBy().empty());
    ASSERT_EQ(0, item.MakeSelectSql(&sql, false));
    EXPECT_EQ("SELECT * FROM TT_ACCESSLOG", sql);
}

// Reads its spool file as a plain table; once a statement kind is set it is
// a TT_ACCESSLOG row.
class SpoolReader : public AccSqlTable {
  public:
    // getPath chooses by statementKind. The -1 set here yields the spool path for reading the
    // file; any other kind yields the table name.
    explicit SpoolReader(std::string path) : path_(std::move(path)) { setStatementKind(-1); }
    int getPath(std::string& out) override {
        out = statementKind() == -1 ? path_ : "TT_ACCESSLOG";
        return 0;
    }
    // Reads fields with CXioTable's own readFields, which parses the spool file as data-file
    // fields.
    int readFields(CXioDataFile& image) override { return CXioTable::readFields(image); }

  private:
    std::string path_;
};

// The spool text uses "object n", key=value lines and "end", each ending in CR LF. The client
// value carries a quote, a backslash, and kSo, whose trail byte is a backslash. Each row is
// inserted while the reader is still bound to the data-file store, and closeRecord comes only
// afterwards.
TEST_F(SqlStoreTest, SpoolRowsGoIntoTheDatabaseWhileTheFileStaysHeld) {
    const std::string rel = "accesslog/acclogging/2024040109/42_1_3015";
    std::string text;
    for (int n = 1; n <= 3; ++n) {
        text += "object " + std::to_string(n) + "\r\n";
        for (auto& [k, v] : RowWith(n, {{"client", "it's \\ " + std::string(kSo)}}))
            text += k + "=" + v + "\r\n";
        text += "end\r\n";
    }
    acctest::WriteFile(Data(rel), text);

    SpoolReader reader(rel);
    CXioStore store;
    ASSERT_EQ(0, store.openExisting(reader, 0, true));
    ASSERT_EQ(0, store.fillRecord(reader));
    ASSERT_EQ(3, reader.rowCount());
    for (reader.setRow(0); reader.hasRow(); reader.nextRow(1)) ASSERT_EQ(0, reader.insertRow());
    // The reader is still the data-file store's record.
    EXPECT_EQ(store.token(), reader.storeToken());
    EXPECT_NE(nullptr, store.imageOf(reader));
    EXPECT_EQ(0, store.closeRecord(reader));
    ASSERT_EQ(0, S3LiteCommit());
    auto rows = Stored();
    ASSERT_EQ(3u, rows.size());
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(RowWith(n, {{"client", "it's \\ " + std::string(kSo)}}), rows[n - 1]);
}

// Removing the SQL store and closing the connection both give kRcNoContext. The select is tried
// again with a limit so that the limited path is covered too, and the item's reads are checked the
// same way.
TEST_F(SqlStoreTest, WithoutAConnectionOrContextEveryOperationGivesNoContext) {
    AccSqlTable t;
    ASSERT_EQ(0, t.setValues(AccRowValues(1)));
    // Without the SQL store (the application context installs it).
    S3LiteRemoveSqlStore();
    EXPECT_EQ(kRcNoContext, t.insertRow());
    EXPECT_EQ(kRcNoContext, t.selectRows());
    S3LiteInstallSqlStore();
    ASSERT_EQ(0, t.insertRow());
    // Without a connection.
    S3LiteClose();
    EXPECT_EQ(kRcNoContext, t.insertRow());
    EXPECT_EQ(kRcNoContext, t.updateRows());
    EXPECT_EQ(kRcNoContext, t.deleteRows());
    EXPECT_EQ(kRcNoContext, t.selectRows());
    t.setLimit(1);
    EXPECT_EQ(kRcNoContext, t.selectRows());
    CS3DataDbItem item;
    CXString value;
    EXPECT_EQ(kRcNoContext, item.getField("client", value));
    EXPECT_EQ(kRcNoContext, item.getColumn("client", value));
    EXPECT_EQ(kRcNoContext, item.nextObject());
}

}  // namespace
