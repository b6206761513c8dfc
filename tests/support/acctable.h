// Tables with the columns of a spool row, for the tests of table records and
// of the SQL store: a data-file table (a spool file) and an SQL table
// (TT_ACCESSLOG) whose conditions a test can set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/table.h"

namespace acctest {

// The 17 columns in their order, with their types.
inline constexpr CXioColumn kAccColumns[] = {
    {"access_time", CXioTable::kColConverted}, {"proc_id", CXioTable::kColInteger},
    {"serial_no", CXioTable::kColInteger},     {"remote_ip", CXioTable::kColText},
    {"local_ip", CXioTable::kColText},         {"carrier_flg", CXioTable::kColText},
    {"client", CXioTable::kColText},           {"sid_module", CXioTable::kColInteger},
    {"proc_outline", CXioTable::kColText},     {"exe_name", CXioTable::kColText},
    {"cmd_name", CXioTable::kColText},         {"proc_result", CXioTable::kColInteger},
    {"proc_result_dtl", CXioTable::kColText},  {"table_name", CXioTable::kColText},
    {"target_col", CXioTable::kColText},       {"sid_user", CXioTable::kColInteger},
    {"login_username", CXioTable::kColText},
};
inline constexpr int kAccColumnCount = static_cast<int>(std::size(kAccColumns));

// A realistic row: column name -> text, in column order. n numbers the row
// (serial_no, and it shows in a few texts).
std::vector<std::pair<std::string, std::string>> AccRowValues(int n);

// A table of spool rows kept in the data file path.
class SpoolTable : public CXioTable {
  public:
    explicit SpoolTable(std::string path = "accesslog/acclogging/2024040109/spool") : path_(path) {
        setColumns(kAccColumnCount, kAccColumns);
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
    AccSqlTable() { setColumns(kAccColumnCount, kAccColumns); }
    int getPath(std::string& out) override {
        out = "TT_ACCESSLOG";
        return 0;
    }
    int addConditions(CXioDataFile& image) override {
        return conditions ? conditions(image) : 0;
    }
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
