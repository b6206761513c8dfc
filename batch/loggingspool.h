// The reader of one spool file of the merge.
//
// A spool file (log/acclogrecord.h) is a data file in an hour directory of
// the spool root, one object per access-log row. The merge opens it through
// a data-file store with this record, reads every object as a row, and then
// inserts the rows into TT_ACCESSLOG of the open period database: the record
// names its spool file while no statement was made, and the table once one
// was (an insert sets the statement kind).
//
// Spool path: "<hour directory>/<file>", below the spool root.
#pragma once

#include <string>
#include <vector>

#include "cs3base/sqlbuild.h"
#include "dataobj/xstring.h"
#include "log/acclogrecord.h"

class CXioLoggingSpool : public CXioAccLogRecord {
  public:
    // spoolPath: "<hour directory>/<file>" (null: none; getPath then fails).
    explicit CXioLoggingSpool(const char* spoolPath = nullptr);
    ~CXioLoggingSpool() override;

    // Before any statement: "accesslog/acclogging/<spool path>", or -99 with
    // a line in the message buffer when the spool path is empty. Once a
    // statement kind is set: "TT_ACCESSLOG".
    int getPath(std::string& out) override;
    // Every object of the file one row, in file order: the plain table
    // reading, without the counting and querying of an SQL table.
    int readFields(CXioDataFile& image) override;
    // No conditions of its own.
    int addConditions(CXioDataFile& image) override;
    // CXioTable::readRow, each field of the object looked at once instead of
    // once for every column: the same first field of a column's name, read
    // and stored the same way.
    int readRow(CXioDataFile& image) override;
    // insertRow of the row under the cursor, the same row stored with the
    // same result, but through the connection's kept INSERT with its values
    // bound: the merge stores a day's rows with one prepare.
    int insertRowBound();
    // True when the current row has no access_time (or there is no current
    // row): such a row is not stored.
    virtual bool isSkipped();

    const CXString& spoolPath() const { return spoolPath_; }
    int setSpoolPath(const char* path) { return spoolPath_.set(path); }

  private:
    CXString spoolPath_;
    // The column names and types, known once (knowColumns).
    int knowColumns();
    std::vector<std::string> columnNames_;
    std::vector<int> columnTypes_;
    // insertRowBound's statement for the first insertColumns_ columns, and
    // the values of the row in hand.
    std::string insertText_;
    size_t insertColumns_ = 0;
    std::vector<SqlValue> insertValues_;
};
