// A period database made from the shipped table definition, open as the
// process's connection, and plain SQLite access beside the system's wrapper
// to check what a test stored.
#pragma once

#include <string>
#include <vector>

#include "support/store_fixture.h"

namespace acctest {

// Rows of a query on the database file path, opened read-only beside the
// wrapper; each value as its raw bytes (UTF-8 as stored), SQL NULL as "<null>".
std::vector<std::vector<std::string>> RawRows(const std::string& path, const std::string& sql);
// The first value of the first row, "<none>" when there is none.
std::string RawOne(const std::string& path, const std::string& sql);
// Runs sql on the file through a connection of its own; SQLite's code.
int RawExec(const std::string& path, const std::string& sql);

// The base-directory fixture with "logging/acc.db" made by the template
// builder and opened with S3LiteOpen (closed after each test).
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
