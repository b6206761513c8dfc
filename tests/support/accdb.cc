#include "accdb.h"

#include <sqlite3.h>

#include <filesystem>

#include "cs3base/s3lite.h"
#include "log/acclog_template.h"

namespace acctest {

std::vector<std::vector<std::string>> RawRows(const std::string& path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                    row.push_back("<null>");
                    continue;
                }
                const void* p = sqlite3_column_blob(st, i);
                int n = sqlite3_column_bytes(st, i);
                row.emplace_back(static_cast<const char*>(p), static_cast<size_t>(n));
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::string RawOne(const std::string& path, const std::string& sql) {
    auto rows = RawRows(path, sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

int RawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

void AccDbTest::SetUp() {
    StoreFixture::SetUp();
    std::filesystem::create_directories(LogDir());
    ASSERT_EQ(0, AccLogMakeTemplate(DbPath().c_str()));
    ASSERT_EQ(0, S3LiteOpen(LogDir().c_str(), kDbName, true));
}

void AccDbTest::TearDown() {
    S3LiteClose();
    StoreFixture::TearDown();
}

}  // namespace acctest
