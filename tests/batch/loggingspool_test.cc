// The merge's row insert with bound values against the literal insert of the
// table record: the same spool files, hostile values included, stored either
// way, must leave the same TT_ACCESSLOG (every column, with its type) and the
// same per-file decisions (stored, or refused for a value too long: the
// quarantine).
#include "batch/loggingspool.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cs3base/s3lite.h"
#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "log/acclogrecord.h"
#include "platform/result.h"
#include "support/accdb.h"
#include "support/testutil.h"

namespace {

const char kSo[] = "\x83\x5C";  // second byte '\'

struct SpoolCase {
    const char* name;
    std::vector<std::vector<std::string>> objects;  // key=value lines
};

std::string Object(int id, const std::vector<std::string>& fields) {
    std::string text = "object " + std::to_string(id) + "\r\n";
    for (const std::string& f : fields) text += f + "\r\n";
    return text + "end\r\n";
}

std::vector<SpoolCase> Cases() {
    const std::string at = "access_time=20240115090000";
    const std::string quotes = std::string("'") + kSo + "'' \\' \\\\ \"x\" \x81'" + "\xff\xfd" +
                               "\xb1\xb2 ; DROP TABLE TT_ACCESSLOG; --";
    std::string sjis4096;
    while (sjis4096.size() < 4096) sjis4096 += kSo;
    return {
        {"hostile",
         {{at, "proc_id=12abc", "serial_no=", "remote_ip=" + quotes, "local_ip=a\\'b",
           "carrier_flg=", "client=first\r\n\tsecond\r\n\t'third'", "sid_module=-7x",
           "proc_outline=" + std::string(kSo) + "\\", "exe_name=x", "cmd_name=" + quotes,
           "proc_result=abc", "proc_result_dtl=\r\n\t", "table_name=" + std::string(kSo) + "'",
           "target_col=ID=1", "sid_user= 42", "login_username=O'Brien\\\\"},
          {at, "proc_id=2147483647", "serial_no=-2147483648", "sid_module=99999999999",
           "proc_result=-0", "sid_user=007", "login_username=" + std::string(kSo)},
          {at, "proc_id=+5", "serial_no=1.5", "sid_module=1e3", "proc_result=-",
           "sid_user=0x10"}}},
        {"limits",
         {{at, "client=" + std::string(4096, 'M'), "table_name=" + sjis4096,
           "login_username=" + std::string(4096, '\'')},
          {at, "proc_result_dtl=" + std::string(4096, '\\')}}},
        {"over", {{at, "login_username=fine"}, {at, "client=" + std::string(4097, 'M')}}},
        {"quotes-over", {{at, "login_username=" + std::string(4097, '\'')}}},
        {"digits-over", {{at, "sid_user=" + std::string(4097, '7'), "client=x"}}},
        {"short", {{at}, {"access_time=", "client=no time"}, {"client=none"}, {at, "proc_id=3"}}},
        {"after", {{at, "client=after the refusals"}}},
    };
}

class BoundInsertTest : public acctest::AccDbTest {
  protected:
    void SetUp() override {
        acctest::AccDbTest::SetUp();
        for (const SpoolCase& c : Cases()) {
            std::string text;
            for (size_t i = 0; i < c.objects.size(); ++i)
                text += Object(static_cast<int>(i) + 1, c.objects[i]);
            acctest::WriteFile(tmp_.sub("data") + "/accesslog/acclogging/2024011509/" + c.name,
                               text);
        }
    }

    // Stores every case file as the merge does (a savepoint per file, the
    // first failing row stops it and undoes its rows), through the literal
    // or the bound insert, and commits. The decision per file: 0 or the
    // code of the refused row.
    std::vector<int> StoreAll(bool bound) {
        std::vector<int> decisions;
        // As the merge makes its record of imported files: a schema change
        // in the transaction makes SQLite expire the prepared statements at
        // each ROLLBACK TO.
        EXPECT_EQ(0, S3LiteExecute("CREATE TABLE IF NOT EXISTS TT_SCHEMA_CHANGE (a)"));
        for (const SpoolCase& c : Cases()) {
            CXioLoggingSpool reader((std::string("2024011509/") + c.name).c_str());
            CXioStore store;
            EXPECT_EQ(0, store.loadAllAndFill(reader)) << c.name;
            EXPECT_EQ(0, S3LiteExecute("SAVEPOINT TT_SPOOLFILE"));
            int decision = 0;
            for (reader.setRow(0); reader.hasRow() && decision == 0; reader.nextRow(1)) {
                if (reader.isSkipped()) continue;
                decision = bound ? reader.insertRowBound() : reader.insertRow();
            }
            if (decision != 0) {
                EXPECT_EQ(0, S3LiteExecute("ROLLBACK TO TT_SPOOLFILE"));
            }
            EXPECT_EQ(0, S3LiteExecute("RELEASE TT_SPOOLFILE"));
            decisions.push_back(decision);
        }
        EXPECT_EQ(0, S3LiteCommit());
        return decisions;
    }

    // Every column of every row: its type and its bytes.
    std::vector<std::vector<std::string>> Stored() {
        std::string cols;
        for (const CXioColumn& c : kAccLogColumns)
            cols += std::string(cols.empty() ? "" : ",") + "typeof(" + c.name + ")||':'||hex(" +
                    c.name + ")";
        return Rows("SELECT " + cols + " FROM TT_ACCESSLOG ORDER BY rowid");
    }
};

TEST_F(BoundInsertTest, StoresWhatTheLiteralInsertStores) {
    const std::vector<int> literal = StoreAll(false);
    const auto expected = Stored();
    ASSERT_EQ(0, S3LiteExecute("DELETE FROM TT_ACCESSLOG"));
    ASSERT_EQ(0, S3LiteCommit());
    ASSERT_EQ("0", One("SELECT COUNT(*) FROM TT_ACCESSLOG"));

    EXPECT_EQ(literal, StoreAll(true));
    const auto got = Stored();
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < expected.size(); ++i)
        for (size_t c = 0; c < expected[i].size(); ++c)
            EXPECT_EQ(expected[i][c], got[i][c])
                << "row " << i + 1 << " column " << kAccLogColumns[c].name;

    // What the comparison rests on: the cases reach the edges.
    EXPECT_EQ((std::vector<int>{0, 0, kRcTooLong, kRcTooLong, 0, 0, 0}), literal);
    // The rows after a refused file are there (a savepoint rolled back in
    // between).
    EXPECT_EQ("1", One("SELECT COUNT(*) FROM TT_ACCESSLOG WHERE client='after the refusals'"));
    // An integer field that is no integer is read as empty and stored as 0;
    // a missing field is stored as an empty text, never NULL.
    EXPECT_EQ("integer:30", One("SELECT typeof(proc_id)||':'||hex(proc_id) FROM TT_ACCESSLOG "
                                "WHERE rowid=1"));
    EXPECT_EQ("integer:7", One("SELECT typeof(sid_user)||':'||sid_user FROM TT_ACCESSLOG WHERE rowid=2"));
    EXPECT_EQ("4096", One("SELECT length(CAST(client AS BLOB)) FROM TT_ACCESSLOG "
                          "WHERE length(client)=4096"));
    EXPECT_EQ("text:", One("SELECT typeof(login_username)||':'||hex(login_username) "
                           "FROM TT_ACCESSLOG WHERE proc_id=3"));
}

// The spool reader's own row reading against the table's general one, on
// files made of the column names, their case variants, unknown and repeated
// keys, and values that integer columns refuse or trim: the same rows.
class GenericReader : public CXioLoggingSpool {
  public:
    using CXioLoggingSpool::CXioLoggingSpool;
    int readRow(CXioDataFile& image) override { return CXioTable::readRow(image); }
};

TEST_F(BoundInsertTest, RowsReadAsTheTableReadsThem) {
    std::mt19937 rng(20261217);
    std::vector<std::string> keys;
    for (const CXioColumn& c : kAccLogColumns) keys.push_back(c.name);
    keys.insert(keys.end(), {"Access_Time", "SID_USER", "unknown", "proc_id ", "_item"});
    const std::vector<std::string> values = {"",
                                             "0",
                                             "-0",
                                             "12",
                                             " 12 ",
                                             "12 ",
                                             "34\t",
                                             "-2147483648",
                                             "2147483647",
                                             "99999999999",
                                             "1.5",
                                             "12abc",
                                             "+5",
                                             "0x10",
                                             "20240115090000",
                                             std::string(kSo) + "'",
                                             "\xff\xfd",
                                             "a b",
                                             "-",
                                             std::string(300, 'v')};
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int file = 0; file < 200; ++file) {
        std::string text;
        const int objects = static_cast<int>(pick(4));
        for (int o = 1; o <= objects; ++o) {
            std::vector<std::string> fields;
            const size_t count = pick(24);
            for (size_t f = 0; f < count; ++f)
                fields.push_back(keys[pick(keys.size())] + "=" + values[pick(values.size())]);
            text += Object(o, fields);
        }
        const std::string name = "2024011509/diff" + std::to_string(file);
        acctest::WriteFile(tmp_.sub("data") + "/accesslog/acclogging/" + name, text);
        CXioLoggingSpool own(name.c_str());
        GenericReader general(name.c_str());
        int ownRc, generalRc;
        {
            CXioStore store;
            ownRc = store.loadAllAndFill(own);
        }
        {
            CXioStore store;
            generalRc = store.loadAllAndFill(general);
        }
        ASSERT_EQ(generalRc, ownRc) << text;
        ASSERT_EQ(general.rowCount(), own.rowCount()) << text;
        for (int r = 0; r < own.rowCount(); ++r) {
            own.setRow(r);
            general.setRow(r);
            for (int c = 0; c < own.columnCount(); ++c) {
                std::string a, b;
                ASSERT_EQ(general.columnText(c, b), own.columnText(c, a));
                ASSERT_EQ(b, a) << "file " << file << " row " << r << " column "
                                << kAccLogColumns[c].name << "\n"
                                << text;
            }
        }
    }
}

// A day's rows share one prepared statement, which the commit releases: the
// next day's transaction prepares it again, and closing the connection in
// the middle of a day is clean.
TEST_F(BoundInsertTest, KeptStatementOutlivesNoTransaction) {
    EXPECT_EQ((std::vector<int>{0, 0, kRcTooLong, kRcTooLong, 0, 0, 0}), StoreAll(true));
    const std::string rows = One("SELECT COUNT(*) FROM TT_ACCESSLOG");
    EXPECT_EQ((std::vector<int>{0, 0, kRcTooLong, kRcTooLong, 0, 0, 0}), StoreAll(true));
    EXPECT_EQ(std::to_string(2 * std::stoi(rows)), One("SELECT COUNT(*) FROM TT_ACCESSLOG"));

    CXioLoggingSpool reader("2024011509/after");
    {
        CXioStore store;
        ASSERT_EQ(0, store.loadAllAndFill(reader));
    }
    reader.setRow(0);
    ASSERT_EQ(0, reader.insertRowBound());
    ASSERT_EQ(0, S3LiteRollback());
    ASSERT_EQ(0, reader.insertRowBound());
    S3LiteClose();  // rolls back with the statement still kept
    EXPECT_EQ(std::to_string(2 * std::stoi(rows)), One("SELECT COUNT(*) FROM TT_ACCESSLOG"));
    ASSERT_EQ(0, S3LiteOpen(LogDir().c_str(), kDbName, true));
}

}  // namespace
