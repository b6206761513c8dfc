// A period database made from the shipped table definition, open as the
// process's connection with the SQL store installed, for the tests of table
// records in SQL tables; read what they stored with the plain SQLite access
// of sqltest.h.
#pragma once

#include <string>
#include <vector>

#include "support/sqltest.h"
#include "support/store_fixture.h"

namespace acctest {

// The base-directory fixture with "logging/acc.db" made by the template
// builder and opened with S3LiteOpen, and the SQL store installed as the
// application context would (both undone after each test).
class AccDbTest : public StoreFixture {
  protected:
    static constexpr const char* kDbName = "acc.db";
    void SetUp() override;
    void TearDown() override;
    std::string LogDir() const { return tmp_.sub("logging"); }
    std::string DbPath() const { return LogDir() + "/" + kDbName; }
    // Rows of sql on the database (commit first to see the test's own rows).
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const {
        return RawRows(DbPath(), sql);
    }
    std::string One(const std::string& sql) const { return RawOne(DbPath(), sql); }
};

}  // namespace acctest
