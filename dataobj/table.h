// Table records: records that hold rows and columns instead of named fields.
//
// CXioTable reads every object of its data file as one row and every declared
// column from the field of that name; it writes the row under its cursor as
// one object. CXioSqlTable keeps its rows in an SQL table of the process's
// database connection instead: insertRow, selectRows, updateRows and
// deleteRows run through the SQL store of the database layer, reached through
// the seam of sqlaccess.h (-2000001 without an application context, which
// installs it, or without a database connection).
//
// Columns are declared with setColumns: a name and a type each:
//   0  text
//   1  integer: setField refuses a text that is not an integer, reading a
//      field that is not one leaves the column empty, and writing gives the
//      number the text begins with (0 for none)
//   3  text passed through the conversion table, when one is attached, as it
//      is read
// Every row holds one text per declared column ("" until set). Column names
// are compared ignoring ASCII letter case.
//
// The row cursor picks the current row; setField on a cursor one behind the
// last row appends a row (that is how a writer fills row after row). Reading
// leaves the cursor behind the last row read.
//
// Names of tables and columns come from the program and go into SQL
// statements as they are; values only ever reach them as quoted literals.
//
// Result codes: -10 out of memory, -70 no column of that name, -99 a column
// count below 1 (or a bad argument), -110 no row under the cursor, -111 no
// such column in the current row, -13006 (or the other refusals of an
// integer value: -13009, -63) a non-integer text for an integer column,
// -2000001 no application context or database connection for an SQL
// operation; the store's and the database's codes pass through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataobj/record.h"

// One column of a setColumns declaration.
struct CXioColumn {
    const char* name;
    int type;
};

// A code conversion that a program may attach to a table; it is applied to
// the type-3 columns as they are read. The batch attaches none.
class CXioCodeConverter {
  public:
    virtual ~CXioCodeConverter() = default;
    // out = text converted; 0 or a negative code.
    virtual int convert(const char* text, std::string& out) = 0;
};

class CXioTable : public CXioRecord {
  public:
    // Column types.
    static constexpr int kColText = 0;
    static constexpr int kColInteger = 1;
    static constexpr int kColConverted = 3;
    // Statement kinds.
    static constexpr int kStmtInsert = 0;
    static constexpr int kStmtSelect = 1;
    static constexpr int kStmtUpdate = 2;
    static constexpr int kStmtDelete = 3;
    // A converted column keeps at most this many bytes.
    static constexpr size_t kConvertedMax = 255;

    using Row = std::vector<std::string>;

    CXioTable();
    ~CXioTable() override;

    // ----- Record operations -----
    // Sets column key of the current row, appending a row when the cursor is
    // on none (one behind the last row); -110 when the cursor is further out.
    int setField(const char* key, const char* text) override;
    // Drops every row; the cursor goes back to 0.
    void clearFields() override;
    // The data file or the SQL table of the table.
    int getPath(std::string& out) override = 0;
    // Every column of the current row into the image's current object:
    // integer columns with setInt of their numeric value, the others with
    // setField. -110 without a current row.
    int writeFields(CXioDataFile& image) override;
    // Drops the rows, then reads the image's objects from the current one on,
    // one row each (at most limit rows when a limit is set); a field missing
    // in an object leaves its column empty. The cursor ends behind the last row.
    int readFields(CXioDataFile& image) override;

    // ----- Table operations, in this order -----
    // Text of column index of the current row; -110 without a current row,
    // -111 without such a column.
    virtual int columnText(int index, std::string& out);
    virtual int columnTextByName(const char* name, std::string& out);
    virtual int setRow(int n);
    virtual int nextRow(int k);
    // The cursor is on an existing row.
    virtual bool hasRow();
    // Index of the column (ASCII case ignored), -70 when there is none.
    virtual int columnIndex(const char* name);
    // Each sets the statement kind and runs the current row (insert, update),
    // the selection (select: the rows read replace the table's rows) or the
    // conditions (delete) through the SQL store.
    virtual int insertRow();
    virtual int selectRows();
    virtual int updateRows();
    virtual int deleteRows();
    // Replaces the column declaration; -99 for a count below 1, a null or
    // empty name, or a name given twice (ASCII case ignored); the old columns
    // then stay. Rows made before keep their texts
    // by position; a column they lack reads as missing (-111).
    virtual int setColumns(int count, const CXioColumn* columns);
    // out[i] = columnIndex(names[i]) for i < n; the first -70 is returned
    // (the later entries are still filled).
    virtual int columnIndexes(int n, int* out, const char* const* names);
    virtual int rowCount();
    virtual int ensureRows();
    virtual int ensurePrototype();
    virtual void dropPrototype();
    // Appends a row of empty columns (a copy of the prototype).
    virtual int appendRow();
    // readColumn for every column. A failure of the first column ends the
    // read when it is -110, -50, a database code or -10 (the object or row
    // is not there, or memory ran out); other failures (a field that is not
    // an integer, ...) leave the column empty.
    virtual int readRow(CXioDataFile& image);
    // Reads field name of the image's current object into the current row
    // (type 1 through an integer value, so a non-integer fails; type 3
    // converted when a conversion table is attached).
    virtual int readColumn(CXioDataFile& image, const char* name, int type);
    // Name and type of column i; -70 beyond the last column.
    virtual int columnInfo(int i, std::string& name, int& type);
    // The current row (valid until the rows change); -110 without rows or
    // beyond the last row.
    virtual int currentRow(Row** row);
    // columnIndex; -13006 (or the integer value's refusal) when the column
    // is an integer column and text is neither empty nor an integer.
    virtual int typedColumnIndex(const char* name, const char* text);
    virtual bool isInsert();
    virtual bool isSelect();
    virtual bool isUpdate();
    virtual bool isDelete();

    // ----- Settings and state -----
    int statementKind() const { return kind_; }
    void setStatementKind(int kind) { kind_ = kind; }
    int rowCursor() const { return cursor_; }
    int columnCount() const { return static_cast<int>(names_.size()); }
    // Paging: at most limit rows (0: no limit) from row offset on.
    int limit() const { return limit_; }
    int offset() const { return offset_; }
    void setLimit(int limit) { limit_ = limit; }
    void setOffset(int offset) { offset_ = offset; }
    // Not owned; null detaches.
    void setConverter(CXioCodeConverter* converter) { converter_ = converter; }
    CXioCodeConverter* converter() const { return converter_; }
    // Rows that the last UPDATE or DELETE changed.
    int affectedRows() const { return affectedRows_; }
    void setAffectedRows(int n) { affectedRows_ = n; }

  protected:
    // Drops every row and puts the cursor at 0 (what clearFields does here;
    // readFields relies on it even where clearFields is overridden).
    void dropRows();
    // Reads rows from the image until it has no further object (a data file)
    // or row (sqlResult: nextObject says -110), or the limit is reached.
    int readRowsFrom(CXioDataFile& image, bool sqlResult);

  private:
    int setColumnText(int index, const char* text);

    std::unique_ptr<std::vector<Row>> rows_;
    std::unique_ptr<Row> prototype_;
    std::vector<std::string> names_;
    std::vector<int> types_;
    int cursor_ = 0;
    // Where columnIndex begins to look.
    size_t nextColumn_ = 0;
    int kind_ = kStmtSelect;
    int offset_ = 0;
    int limit_ = 0;
    int affectedRows_ = 0;
    CXioCodeConverter* converter_ = nullptr;
};

// A table stored in an SQL table (its getPath names the table).
class CXioSqlTable : public CXioTable {
  public:
    CXioSqlTable();
    ~CXioSqlTable() override;

    // With a limit: counts first (a count of 0 or less is returned as it is)
    // and keeps it as the total; then runs the query and reads its rows (none
    // when the statement gave none). Without a limit the total is the number
    // of rows read.
    int readFields(CXioDataFile& image) override;

    // ----- SQL operations, in this order -----
    virtual bool isSql();
    // getPath.
    virtual int tableName(std::string& out);
    // The SELECT statement of the image's selection.
    virtual int buildSelect(CXioDataFile& image, std::string& out);
    // Runs buildSelect's statement, with " limit L offset O" when a limit is
    // set; keeps the rows a DELETE or UPDATE changed.
    virtual int query(CXioDataFile& image);
    // The number of rows that match the condition of buildSelect's statement
    // (its WHERE part without ORDER BY), counting the count column. It asks
    // the record's own buildSelect, so a condition that a derived record adds
    // there is counted too.
    virtual int countWhere(CXioDataFile& image);
    // Adds the record's conditions to the image before a statement is built.
    // None here.
    virtual int addConditions(CXioDataFile& image);

    // What countWhere counts: a column name, or empty for every row.
    const std::string& countColumn() const { return countColumn_; }
    void setCountColumn(const char* column) { countColumn_ = column ? column : ""; }
    // The number of matching rows: counted (with a limit) or read.
    int totalRows() const { return totalRows_; }
    void setTotalRows(int n) { totalRows_ = n; }
    // Whether the last query left a result row current.
    bool queryHasRow() const { return queryHasRow_; }

    // The condition text of an SQL SELECT statement: what follows its first
    // " WHERE " up to " ORDER BY " (both ignoring ASCII case, and never inside
    // a quoted literal); "" when it has none.
    static std::string whereOf(const char* select);

  private:
    std::string countColumn_;
    int totalRows_ = 0;
    bool queryHasRow_ = false;
};
