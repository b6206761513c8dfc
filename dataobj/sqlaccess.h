// The seam between table records and the SQL layer.
//
// A CXioSqlTable (table.h) keeps its rows in an SQL table of the process's
// database connection. The connection, the SQL statement builder and the SQL
// item store all live in the database layer above this one, which this layer
// never includes. So the table records reach them through CXioSqlAccess: an
// abstract object that the database layer implements (the SQL store,
// cs3base/sqlstore.h) and that is installed with CXioSqlAccess::install. The
// application context installs it when it is made and removes it when it
// goes (S3LiteInstallSqlStore, S3LiteRemoveSqlStore); a program or test
// without a context may call those itself.
//
// Nothing installed: every SQL operation of a table record returns -2000001,
// "no application context". With it installed but no database connection
// open, the database functions give the same code.
//
// The installed object is not owned here and must outlive every use (the
// database layer installs a process-wide static object). One thread per
// process: no locking.
//
// The operations, as the table records use them:
//   - insert, select, update, remove: one operation of the record through a
//     new SQL store (the record has set its statement kind). The store binds
//     the record to an SQL image, writes the record's current row into it or
//     lets the record read rows out of it, and runs the statement.
//   - selectText, countRows: on the SQL image that the store hands to the
//     record's readFields; an image that is not an SQL image gives -99.
//   - execute: runs one Shift_JIS statement on the connection.
#pragma once

#include <string>

class CXioDataFile;
class CXioTable;

class CXioSqlAccess {
  public:
    CXioSqlAccess() = default;
    CXioSqlAccess(const CXioSqlAccess&) = delete;
    CXioSqlAccess& operator=(const CXioSqlAccess&) = delete;
    virtual ~CXioSqlAccess();

    virtual int insert(CXioTable& record) = 0;
    virtual int select(CXioTable& record) = 0;
    virtual int update(CXioTable& record) = 0;
    virtual int remove(CXioTable& record) = 0;
    // The SELECT statement of the image's selection (table, name filter,
    // conditions, sort specification).
    virtual int selectText(CXioDataFile& image, std::string& out) = 0;
    // The number of rows of table that match where (the condition text
    // without the word WHERE; empty: every row), counting countExpr (empty:
    // every row); 0 or more, or a negative code.
    virtual int countRows(CXioDataFile& image, const char* table, const char* countExpr,
                          const char* where) = 0;
    // Runs the statement. affectedRows (may be null) receives the rows an
    // UPDATE or DELETE changed; rowCurrent (may be null) whether a query left
    // a result row current.
    virtual int execute(const char* statement, int* affectedRows, bool* rowCurrent) = 0;

    // Installs access (null removes it); returns the one installed before.
    static CXioSqlAccess* install(CXioSqlAccess* access);
    // The installed object, or null.
    static CXioSqlAccess* installed();
};
