// Table records over data files: reading a spool-like file into rows, writing
// rows as objects, the row cursor and the column declaration, and the SQL
// operations without a database connection.
#include "dataobj/table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/sqlaccess.h"
#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "platform/result.h"
#include "support/acctable.h"
#include "support/store_fixture.h"
#include "support/testutil.h"

namespace {

using acctest::ReadFile;
using acctest::SpoolTable;
using acctest::WriteFile;

const char kSpool[] = "accesslog/acclogging/2024040109/42_123456_3015";

// The text of column name of row i.
std::string At(CXioTable& t, int i, const char* name) {
    t.setRow(i);
    std::string out = "<missing>";
    (void)t.columnTextByName(name, out);  // leaves <missing> on failure
    return out;
}

class TableTest : public acctest::StoreFixture {};

TEST_F(TableTest, ReadsASpoolFileAsRowsInFileOrder) {
    // Object 2 lacks client, object 3 has a proc_id that is no integer and a
    // field that is no column; object 1 has a two-line value.
    WriteFile(Data(kSpool),
              "object 1\r\naccess_time=20240401093015\r\nproc_id=4711\r\nserial_no=1\r\n"
              "client=Mozilla/5.0\r\nproc_result_dtl=first\r\n\tsecond\r\nend\r\n"
              "object 2\r\naccess_time=20240401093016\r\nproc_id=4711\r\nserial_no=2\r\n"
              "end\r\n"
              "object 3\r\naccess_time=20240401093017\r\nproc_id=abc\r\nserial_no=3\r\n"
              "client=curl\r\nnot_a_column=x\r\nend\r\n");
    SpoolTable t(kSpool);
    CXioStore store;
    ASSERT_EQ(0, store.loadAllAndFill(t));
    ASSERT_EQ(3, t.rowCount());
    EXPECT_EQ(3, t.rowCursor());  // behind the last row read
    EXPECT_FALSE(t.hasRow());

    EXPECT_EQ("1", At(t, 0, "serial_no"));
    EXPECT_EQ("2", At(t, 1, "serial_no"));
    EXPECT_EQ("3", At(t, 2, "serial_no"));
    EXPECT_EQ("Mozilla/5.0", At(t, 0, "client"));
    EXPECT_EQ("first\nsecond", At(t, 0, "proc_result_dtl"));
    EXPECT_EQ("", At(t, 1, "client"));      // missing field: empty column
    EXPECT_EQ("", At(t, 2, "proc_id"));     // not an integer: empty column
    EXPECT_EQ("curl", At(t, 2, "client"));  // the rest of the row is read
    EXPECT_EQ("20240401093017", At(t, 2, "ACCESS_TIME"));
    EXPECT_EQ("", At(t, 2, "login_username"));
    EXPECT_EQ("<missing>", At(t, 2, "not_a_column"));
}

TEST_F(TableTest, ReadingStopsAtTheLimitAndAnEmptyFileGivesNoRow) {
    std::string text;
    for (int i = 1; i <= 5; ++i)
        text +=
            "object " + std::to_string(i) + "\r\nserial_no=" + std::to_string(i) + "\r\nend\r\n";
    WriteFile(Data(kSpool), text);
    SpoolTable t(kSpool);
    t.setLimit(2);
    CXioStore store;
    ASSERT_EQ(0, store.loadAllAndFill(t));
    ASSERT_EQ(2, t.rowCount());
    EXPECT_EQ("2", At(t, 1, "serial_no"));

    // Reading again replaces the rows.
    t.setLimit(0);
    CXioStore again;
    ASSERT_EQ(0, again.loadAllAndFill(t));
    EXPECT_EQ(5, t.rowCount());

    CXioDataFile empty;
    SpoolTable none;
    EXPECT_EQ(0, none.readFields(empty));
    EXPECT_EQ(0, none.rowCount());
}

TEST_F(TableTest, RowsWrittenAsObjectsReadBackTheSame) {
    SpoolTable w(kSpool);
    for (int n = 1; n <= 3; ++n) {
        for (auto& [k, v] : acctest::AccRowValues(n))
            ASSERT_EQ(0, w.setField(k.c_str(), v.c_str()));
        w.nextRow(1);
    }
    ASSERT_EQ(3, w.rowCount());
    {
        CXioStore store;
        ASSERT_EQ(0, store.openOrCreate(w));
        for (w.setRow(0); w.hasRow(); w.nextRow(1)) ASSERT_EQ(0, store.insertNewObject(w));
    }
    // An integer column is written as a number: proc_id=4001 with no quote.
    EXPECT_NE(std::string::npos, ReadFile(Data(kSpool)).find("\r\nproc_id=4001\r\n"));

    SpoolTable r(kSpool);
    CXioStore store;
    ASSERT_EQ(0, store.loadAllAndFill(r));
    ASSERT_EQ(3, r.rowCount());
    for (int i = 0; i < 3; ++i) {
        for (auto& [k, v] : acctest::AccRowValues(i + 1)) EXPECT_EQ(v, At(r, i, k.c_str())) << k;
    }
}

TEST_F(TableTest, IntegerColumnsAreWrittenAsNumbers) {
    SpoolTable t;
    ASSERT_EQ(0, t.setField("client", "x"));
    ASSERT_EQ(0, t.setField("serial_no", "12 "));
    CXioDataFile image;
    ASSERT_EQ(0, t.writeFields(image));
    CXString value;
    ASSERT_EQ(0, image.getField("proc_id", value));
    EXPECT_STREQ("0", value.text());  // empty
    EXPECT_EQ(1, image.currentFieldEntry()->kind);
    ASSERT_EQ(0, image.getField("serial_no", value));
    EXPECT_STREQ("12", value.text());
    ASSERT_EQ(0, image.getField("client", value));
    EXPECT_STREQ("x", value.text());
    // Without a row under the cursor nothing is written.
    t.nextRow(1);
    CXioDataFile other;
    EXPECT_EQ(kRcNotFound, t.writeFields(other));
    EXPECT_TRUE(other.isEmpty());
}

TEST_F(TableTest, CursorAndRows) {
    SpoolTable t;
    CXioTable::Row* row = nullptr;
    EXPECT_EQ(0, t.rowCount());
    EXPECT_EQ(kRcNotFound, t.currentRow(&row));
    // setField without rows appends the first row.
    ASSERT_EQ(0, t.setField("client", "a"));
    EXPECT_EQ(1, t.rowCount());
    ASSERT_EQ(0, t.currentRow(&row));
    ASSERT_EQ(static_cast<size_t>(kAccLogColumnCount), row->size());
    // A second setField on the same row changes it, no new row.
    ASSERT_EQ(0, t.setField("Client", "b"));
    EXPECT_EQ(1, t.rowCount());
    EXPECT_EQ("b", At(t, 0, "client"));
    // Behind the last row: -110 and no row; setField there appends.
    t.nextRow(1);
    EXPECT_FALSE(t.hasRow());
    EXPECT_EQ(kRcNotFound, t.currentRow(&row));
    std::string out = "kept";
    EXPECT_EQ(kRcNotFound, t.columnText(0, out));
    EXPECT_EQ("kept", out);
    ASSERT_EQ(0, t.setField("client", "c"));
    EXPECT_EQ(2, t.rowCount());
    // Further out the cursor names no row that an append could make.
    t.setRow(5);
    EXPECT_EQ(kRcNotFound, t.setField("client", "d"));
    EXPECT_EQ(2, t.rowCount());
    t.setRow(-1);
    EXPECT_FALSE(t.hasRow());
    EXPECT_EQ(kRcNotFound, t.setField("client", "d"));
    // clearFields drops the rows and puts the cursor back.
    t.clearFields();
    EXPECT_EQ(0, t.rowCount());
    EXPECT_EQ(0, t.rowCursor());
}

TEST_F(TableTest, ColumnDeclaration) {
    SpoolTable t;
    EXPECT_EQ(0, t.columnIndex("access_time"));
    EXPECT_EQ(16, t.columnIndex("LOGIN_USERNAME"));
    EXPECT_EQ(kRcNoField, t.columnIndex("nope"));
    EXPECT_EQ(kRcNoField, t.columnIndex(nullptr));
    EXPECT_EQ(kRcNoField, t.setField("nope", "x"));

    std::string name;
    int type = -1;
    ASSERT_EQ(0, t.columnInfo(1, name, type));
    EXPECT_EQ("proc_id", name);
    EXPECT_EQ(CXioTable::kColInteger, type);
    EXPECT_EQ(kRcNoField, t.columnInfo(17, name, type));
    EXPECT_EQ(kRcNoField, t.columnInfo(-1, name, type));

    const char* names[] = {"serial_no", "nope", "client"};
    int idx[3] = {};
    EXPECT_EQ(kRcNoField, t.columnIndexes(3, idx, names));
    EXPECT_EQ(2, idx[0]);
    EXPECT_EQ(kRcNoField, idx[1]);
    EXPECT_EQ(6, idx[2]);

    // A count below 1, a nameless column or a name given twice keeps the old
    // declaration.
    const CXioColumn two[] = {{"a", 0}, {nullptr, 0}};
    const CXioColumn twice[] = {{"a", 0}, {"b", 1}, {"A", 0}};
    EXPECT_EQ(kRcBadArgument, t.setColumns(0, two));
    EXPECT_EQ(kRcBadArgument, t.setColumns(2, two));
    EXPECT_EQ(kRcBadArgument, t.setColumns(3, twice));
    EXPECT_EQ(kAccLogColumnCount, t.columnCount());
    EXPECT_EQ(2, t.columnIndex("serial_no"));

    // A new declaration: rows made before keep their texts by position; a
    // column they lack reads as missing.
    ASSERT_EQ(0, t.setField("access_time", "20240401000000"));
    const CXioColumn more[] = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0},
                               {"g", 0}, {"h", 0}, {"i", 0}, {"j", 0}, {"k", 0}, {"l", 0},
                               {"m", 0}, {"n", 0}, {"o", 0}, {"p", 0}, {"q", 0}, {"r", 0}};
    ASSERT_EQ(0, t.setColumns(18, more));
    t.setRow(0);
    std::string out;
    ASSERT_EQ(0, t.columnTextByName("a", out));
    EXPECT_EQ("20240401000000", out);
    EXPECT_EQ(kRcNoColumn, t.columnTextByName("r", out));
    EXPECT_EQ(kRcNoColumn, t.columnTextByName("zz", out));
    ASSERT_EQ(0, t.setField("r", "x"));
    ASSERT_EQ(0, t.columnTextByName("r", out));
    EXPECT_EQ("x", out);
}

TEST_F(TableTest, IntegerColumnsRefuseOtherTexts) {
    SpoolTable t;
    struct Case {
        const char* text;
        int rc;
    } cases[] = {
        {"12", 0},
        {"-7", 0},
        {"", 0},
        {"12 ", 0},  // trailing blanks are dropped by the check
        {"abc", kRcNotIntText},
        {"12abc", kRcNotIntText},
        {"1.5", kRcIntFraction},
        {"1234567890", kRcIntTooLong},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, t.setField("serial_no", "5"));
        EXPECT_EQ(c.rc, t.setField("serial_no", c.text)) << c.text;
        EXPECT_EQ(c.rc == 0 ? c.text : "5", At(t, 0, "serial_no")) << c.text;
        EXPECT_EQ(c.rc == 0 ? 2 : c.rc, t.typedColumnIndex("SERIAL_NO", c.text)) << c.text;
    }
    // A text column takes anything.
    EXPECT_EQ(6, t.typedColumnIndex("client", "abc"));
}

// Upper-cases the text.
class Upper : public CXioCodeConverter {
  public:
    int convert(const char* text, std::string& out) override {
        out = text;
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return 0;
    }
};

TEST_F(TableTest, ConvertedColumnsPassTheConversionTableWhenOneIsAttached) {
    const std::string lon(300, 'a');
    WriteFile(Data(kSpool), "object 1\r\naccess_time=" + lon + "\r\nclient=abc\r\nend\r\n");
    SpoolTable t(kSpool);
    {
        CXioStore store;
        ASSERT_EQ(0, store.loadAllAndFill(t));
    }
    EXPECT_EQ(lon, At(t, 0, "access_time"));

    Upper upper;
    t.setConverter(&upper);
    CXioStore store;
    ASSERT_EQ(0, store.loadAllAndFill(t));
    EXPECT_EQ(std::string(CXioTable::kConvertedMax, 'A'), At(t, 0, "access_time"));
    EXPECT_EQ("abc", At(t, 0, "client"));  // a text column is not converted
}

TEST_F(TableTest, StatementKinds) {
    SpoolTable t;
    EXPECT_TRUE(t.isSelect());
    const std::pair<int, bool (CXioTable::*)()> kinds[] = {
        {CXioTable::kStmtInsert, &CXioTable::isInsert},
        {CXioTable::kStmtSelect, &CXioTable::isSelect},
        {CXioTable::kStmtUpdate, &CXioTable::isUpdate},
        {CXioTable::kStmtDelete, &CXioTable::isDelete},
    };
    for (auto [kind, is] : kinds) {
        t.setStatementKind(kind);
        for (auto [other, isOther] : kinds) EXPECT_EQ(kind == other, (t.*isOther)()) << kind;
    }
}

TEST_F(TableTest, SqlOperationsWithoutAConnectionGiveNoContext) {
    ASSERT_EQ(nullptr, CXioSqlAccess::installed());
    acctest::AccSqlTable t;
    ASSERT_EQ(0, t.setField("client", "x"));
    EXPECT_EQ(kRcNoContext, t.insertRow());
    EXPECT_TRUE(t.isInsert());
    EXPECT_EQ(kRcNoContext, t.updateRows());
    EXPECT_TRUE(t.isUpdate());
    EXPECT_EQ(kRcNoContext, t.deleteRows());
    EXPECT_TRUE(t.isDelete());
    EXPECT_EQ(kRcNoContext, t.selectRows());
    EXPECT_TRUE(t.isSelect());
    CXioDataFile image;
    std::string out;
    EXPECT_EQ(kRcNoContext, t.buildSelect(image, out));
    EXPECT_EQ(kRcNoContext, t.query(image));
    EXPECT_EQ(kRcNoContext, t.countWhere(image));
    EXPECT_EQ(1, t.rowCount());  // the row stays
    EXPECT_TRUE(t.isSql());
    ASSERT_EQ(0, t.tableName(out));
    EXPECT_EQ("TT_ACCESSLOG", out);
}

TEST_F(TableTest, WhereOfTakesTheConditionOutsideLiterals) {
    struct Case {
        const char* select;
        const char* where;
    } cases[] = {
        {"SELECT * FROM T", ""},
        {"SELECT * FROM T WHERE a>=1", "a>=1"},
        {"SELECT * FROM T WHERE a>=1 ORDER BY a DESC", "a>=1"},
        {"select * from T where a='x' order by b", "a='x'"},
        // Keywords inside literals are values, not clauses.
        {"SELECT * FROM T WHERE a=' order by ' AND b='it''s where ' ORDER BY a",
         "a=' order by ' AND b='it''s where '"},
        {"SELECT * FROM T WHERE a=''' ORDER BY x'", "a=''' ORDER BY x'"},
        {nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.where, CXioSqlTable::whereOf(c.select)) << (c.select ? c.select : "null");
}

}  // namespace
