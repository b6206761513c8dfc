// Tables with the columns of a spool row (kAccLogColumns), for the tests of table records and
// of the SQL store: a data-file table (a spool file) and an SQL table
// (TT_ACCESSLOG) whose conditions a test can set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/sample_rows.h"
#include "dataobj/datafile.h"
#include "dataobj/table.h"
#include "log/acclog_template.h"

namespace acctest {

// A realistic row: column name -> text, in column order. n numbers the row
// (serial_no, and it shows in a few texts). The benchmarks use the same rows.
inline std::vector<std::pair<std::string, std::string>> AccRowValues(int n) {
    return accbench::AccessLogRow(n);
}

// A table of spool rows kept in the data file path.
class SpoolTable : public CXioTable {
  public:
    explicit SpoolTable(std::string path = "accesslog/acclogging/2024040109/spool") : path_(path) {
        setColumns(kAccLogColumnCount, kAccLogColumns);
    }
    int getPath(std::string& out) override {
        out = path_;
        return 0;
    }

  private:
    std::string path_;
};

// TT_ACCESSLOG rows; addConditions runs the test's function, when set.
class AccSqlTable : public CXioSqlTable {
  public:
    AccSqlTable() { setColumns(kAccLogColumnCount, kAccLogColumns); }
    int getPath(std::string& out) override {
        out = "TT_ACCESSLOG";
        return 0;
    }
    int addConditions(CXioDataFile& image) override { return conditions ? conditions(image) : 0; }
    // Sets every column of the current row (appending one when the cursor is
    // behind the last row); the first failure.
    int setValues(const std::vector<std::pair<std::string, std::string>>& values) {
        for (auto& [k, v] : values) {
            if (int rc = setField(k.c_str(), v.c_str()); rc != 0) return rc;
        }
        return 0;
    }

    std::function<int(CXioDataFile&)> conditions;
};

}  // namespace acctest
