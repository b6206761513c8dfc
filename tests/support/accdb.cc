/*
 * Builds the template database in the logging directory, opens it and installs the SQL store
 * before each test; tear-down undoes these in reverse order.
 */
#include "accdb.h"

#include <filesystem>

#include "cs3base/s3lite.h"
#include "cs3base/sqlstore.h"
#include "log/acclog_template.h"

namespace acctest {

void AccDbTest::SetUp() {
    StoreFixture::SetUp();
    std::filesystem::create_directories(LogDir());
    ASSERT_EQ(0, AccLogMakeTemplate(DbPath().c_str()));
    ASSERT_EQ(0, S3LiteOpen(LogDir().c_str(), kDbName, true));
    S3LiteInstallSqlStore();
}

void AccDbTest::TearDown() {
    S3LiteRemoveSqlStore();
    S3LiteClose();
    StoreFixture::TearDown();
}

}  // namespace acctest
