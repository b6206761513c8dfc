// Hostile values from a web request all the way into a period database: the
// writer records them, Flush writes the spool file, a reader of the kind the
// batch uses reads it back and inserts every row into TT_ACCESSLOG of a
// database made from the shipped table definition. What is stored is what was
// given, or the insert is refused whole (-62 for a value over 4096 bytes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs3base/s3lite.h"
#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "log/acclogrecord.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "support/accdb.h"
#include "support/spool.h"

namespace {

using acctest::ScopedSetenv;
using acctest::SpoolRow;

const char kSo[] = "\x83\x5C";    // second byte '\'
const char kHyou[] = "\x95\x5C";  // second byte '\'

// Reads a spool file as its rows, then inserts them into TT_ACCESSLOG: the
// statement kind tells which of the two its path is.
class SpoolReader : public CXioAccLogRecord {
  public:
    explicit SpoolReader(std::string rel) : rel_(std::move(rel)) {}
    int getPath(std::string& out) override {
        out = statementKind() == kStmtNone ? rel_ : "TT_ACCESSLOG";
        return 0;
    }
    // Every object of the file one row, as a plain table reads them.
    int readFields(CXioDataFile& image) override { return CXioTable::readFields(image); }

  private:
    std::string rel_;
};

class AccLogDbTest : public acctest::AccDbTest {
  protected:
    // Flushes the writer's rows (returned as they were before the flush),
    // reads the one new spool file back and inserts its rows; the insert
    // results in row order.
    std::vector<int> FlushAndImport(CXioAccLogRecord& w, std::vector<SpoolRow>* given) {
        given->clear();
        for (w.setRow(0); w.hasRow(); w.nextRow(1)) {
            CXioTable::Row* row = nullptr;
            EXPECT_EQ(0, w.currentRow(&row));
            given->push_back(*row);
        }
        auto before = acctest::SpoolFiles(tmp_.sub("data"));
        EXPECT_EQ(0, w.Flush());
        auto after = acctest::SpoolFiles(tmp_.sub("data"));
        EXPECT_EQ(before.size() + 1, after.size());
        std::string rel;
        for (const auto& f : after) {
            bool old = false;
            for (const auto& b : before) old = old || b.rel() == f.rel();
            if (!old) rel = f.rel();
        }
        SpoolReader reader(rel);
        {
            CXioStore store;
            EXPECT_EQ(0, store.loadAllAndFill(reader));
        }
        std::vector<int> results;
        for (reader.setRow(0); reader.hasRow(); reader.nextRow(1))
            results.push_back(reader.insertRow());
        EXPECT_EQ(0, S3LiteCommit());
        return results;
    }
    std::vector<std::vector<std::string>> Stored() {
        std::string cols;
        for (const CXioColumn& c : kAccLogColumns)
            cols += std::string(cols.empty() ? "" : ",") + c.name;
        return Rows("SELECT " + cols + " FROM TT_ACCESSLOG ORDER BY rowid");
    }
};

std::string Utf8(const std::string& sjis) {
    std::string out;
    EXPECT_EQ(0, comSjisToUtf8(sjis.c_str(), out));
    return out;
}

TEST_F(AccLogDbTest, HostileValuesAreStoredAsGivenOrRefusedWhole) {
    const std::string agent = std::string("Mozilla \" ' \\ ") + kSo + "' \x81' \\\\' --\nnext line";
    {
        ScopedSetenv remote("REMOTE_ADDR", "x'); DROP TABLE TT_ACCESSLOG; --");
        ScopedSetenv local("LOCAL_ADDR", "a\\'b");
        ScopedSetenv ua("HTTP_USER_AGENT", agent.c_str());
        CXioAccLogRecord w;
        ASSERT_EQ(0, w.setModuleId("-5"));
        ASSERT_EQ(0, w.setCommand((std::string("del' OR '1'='1") + kHyou).c_str()));
        ASSERT_EQ(0, w.setUserId("99"));
        ASSERT_EQ(0, w.setLoginName((std::string("O'Brien\\\\") + kSo).c_str()));
        ASSERT_EQ(0, w.setProgramName("a\nb.exe"));
        const std::string update =
            std::string("UPDATE TT_X SET a='it''s' WHERE name='") + kSo + "''' OR 1=1 --'";
        ASSERT_EQ(0, w.RecordSql(update.c_str(), -1000006, 1, "near \"'\": syntax error\n"));
        ASSERT_EQ(0, w.RecordSql("INSERT INTO TT_X (sid_user,note) VALUES (1,'\\\\'')", 0, 0, ""));
        ASSERT_EQ(0, w.RecordFileOp("upd", (std::string("dir/") + kHyou + "/x'y").c_str(), "1'; --",
                                    -104, 28));
        ASSERT_EQ(0, w.RecordOperation("dl'", "file\\name'", "t\"x", 0,
                                       (std::string(600, '\'') + "tail").c_str()));
        std::vector<SpoolRow> given;
        const std::vector<int> results = FlushAndImport(w, &given);
        EXPECT_EQ(std::vector<int>(4, 0), results);
        auto stored = Stored();
        ASSERT_EQ(given.size(), stored.size());
        for (size_t i = 0; i < given.size(); ++i) {
            for (size_t c = 0; c < given[i].size(); ++c)
                EXPECT_EQ(Utf8(given[i][c]), stored[i][c])
                    << "row " << i + 1 << " column " << kAccLogColumns[c].name;
        }
        EXPECT_EQ(agent, given[0][acctest::Col("client")]);
        EXPECT_EQ(" ' ", One("SELECT substr(client, 17, 3) FROM TT_ACCESSLOG LIMIT 1"))
            << "the lone lead byte before the quote is dropped, the quote kept";
    }
    {
        // A user agent of 5,000 bytes cannot be stored: every row of its
        // writer is refused whole, and nothing else changes.
        const std::string huge(5000, 'M');
        ScopedSetenv ua("HTTP_USER_AGENT", huge.c_str());
        CXioAccLogRecord w;
        ASSERT_EQ(0, w.RecordSql("DELETE FROM TT_X WHERE ID=1", 0, 0, ""));
        ASSERT_EQ(0, w.RecordSql("commit", 0, 0, ""));
        std::vector<SpoolRow> given;
        EXPECT_EQ(std::vector<int>(2, kRcCannotBuild), FlushAndImport(w, &given));
        EXPECT_EQ(huge, given[0][acctest::Col("client")]);
        EXPECT_EQ("4", One("SELECT COUNT(*) FROM TT_ACCESSLOG"));
    }
}

}  // namespace
