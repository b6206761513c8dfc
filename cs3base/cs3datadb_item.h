// The SQL image: a data-file image (CXioDataFile) that stands for one SQL
// table of the process's database connection.
//
// A record writes its fields into it and reads its fields out of it as it
// would with a data file, but:
//   - the fields of the current object become the columns of an INSERT or
//     the SET list of an UPDATE (MakeInsertSql, MakeUpdateSql);
//   - the selection (condition lists, name filter, sort specification) and
//     the item's own in-list and group-by text become the WHERE, column list,
//     ORDER BY and GROUP BY of a SELECT, DELETE or UPDATE;
//   - reading a field reads that column of the current result row of the
//     connection (S3LiteGetColumn), and nextObject steps to the next row.
//
// Values reach the statements only as quoted literals (sqlbuild.h); the
// table name, column names, in-list values and the group-by text must come
// from the program.
//
// What an SQL table has no answer for (object counts, ids, field cursors,
// sorted walks) gives -99; the walks that need no answer (firstObject,
// firstField, nextField, buildSortIndex) do nothing.
//
// Without a database connection every database operation gives -2000001.
//
// Result codes: -10 out of memory, -62 a statement that cannot be built (a
// value over 4096 bytes, a bad in-list), -99 an operation an SQL image does
// not support or a missing argument, -110 nothing to insert or update (or no
// further row); the connection's codes pass through.
#pragma once

#include <string>
#include <vector>

#include "dataobj/datafile.h"

class CS3DataDbItem : public CXioDataFile {
  public:
    CS3DataDbItem();
    ~CS3DataDbItem() override;

    // ----- Image operations -----
    // Nothing: the first result row is current once the query ran.
    int firstObject() override;
    // S3LiteNextRow: 0, -110 after the last row.
    int nextObject() override;
    int nextObjectSorted() override;   // -99
    int firstObjectSorted() override;  // nothing
    int objectCount() const override;  // -99
    int currentId() const override;    // -99
    using CXioDataFile::getField;
    // The column key of the current result row (ASCII case ignored), in
    // Shift_JIS, stored with value.set; SQL NULL and "no row" read as "".
    int getField(const char* key, CXString& value) override;
    int currentFieldInt(int& out) override;                        // -99
    int currentField(std::string& key, CXString& value) override;  // -99
    int firstField() override;                                     // nothing
    int nextField() override;                                      // nothing
    // Frees the in-list and the group-by text, then the image's selection.
    int clearSelection() override;
    // Nothing: the sort specification goes into the SELECT instead.
    int buildSortIndex() override;

    // ----- Added operations -----
    // As getField.
    virtual int getColumn(const char* name, CXString& value);
    // setField of text with every carriage return removed (a CR LF becomes
    // an LF).
    virtual int setFieldNoCr(const char* key, const char* text);

    // ----- Table and statement parts -----
    const std::string& tableName() const { return table_; }
    int setTableName(const char* table);
    // name IN(values) for a non-zero kind, name NOT IN(values) for 0; values
    // is a comma-separated list of literals (numbers, or quoted texts).
    int addInList(const char* name, const char* values, int kind);
    const CXioEntryList& inList() const { return inList_; }
    // Column names to group a SELECT by ("" for none).
    int setGroupBy(const char* columns);
    const std::string& groupBy() const { return groupBy_; }

    // Each builds a statement; with out it goes to the caller, otherwise it
    // replaces the item's statement text (GetSql). -62 when it cannot be
    // built.
    // DELETE FROM table [WHERE conditions and in-list].
    int MakeDeleteSql(std::string* out);
    // INSERT of the current object's fields and the one-of values; -110 when
    // there is neither.
    int MakeInsertSql(std::string* out);
    // UPDATE table SET the current object's fields [WHERE ...]; -110 without
    // a current object.
    int MakeUpdateSql(std::string* out);
    // SELECT [DISTINCT] of the selection, with GROUP BY the group-by text
    // (placed before the ORDER BY).
    int MakeSelectSql(std::string* out, bool distinct);
    // "select COUNT(expr) from tables[ where where]" (tables joined by ",";
    // with several, expr is prefixed by the first table's alias: its text
    // from the first blank on, or the whole text, and "."). An empty expr
    // counts every row. The count (0 or more), or a code: -99 without a
    // table, -2000001 without a connection, the statement's code.
    int CountRows(const std::vector<std::string>& tables, const char* countExpr, const char* where);
    // The last statement built into the item ("" when none).
    const char* GetSql() const { return statement_.c_str(); }
    // Runs the item's statement (S3LiteExecute); affectedRows may be null.
    // -99 without a statement.
    int ExecuteSql(int* affectedRows);

  private:
    // The finished statement to out or into the item.
    int deliver(int rc, std::string& text, std::string* out);

    std::string table_;
    CXioEntryList inList_;
    std::string groupBy_;
    std::string statement_;
};
