// The SQL store: binds a table record to an SQL image (CS3DataDbItem) for the
// span of one operation, as the data-file store binds a record to a data
// file.
//
// The table records (dataobj/table.h) run each of their SQL operations
// through a new store that they destroy afterwards:
//   Insert  the record writes its current row into the item; INSERT
//   Update  the same; UPDATE with the record's conditions
//   Delete  DELETE with the record's conditions
//   Select  SELECT of the record's selection and conditions; the record's
//           readFields runs it and reads the rows; the statement is released
//           afterwards, so no read lock outlives the operation
// Opening binds the record (its store index and this store's token), asks it
// for its table (getPath) and lets it add its conditions (addConditions of an
// SQL table record); OpenForSelect first lets the record put a selection into
// the item (prepareRead). Statements run on the process's one connection
// (s3lite.h); the first write opens its transaction, which the caller commits.
//
// Result codes: -10 out of memory, -73 the record is already bound to this
// store, -99 a statement kind that is not insert, update or delete (or an
// operation the SQL image does not support), -121 the record is not bound to
// this store, -2000001 no database connection; the item's codes (-62, -110)
// and the connection's pass through (-110 for an UPDATE that changed no row).
#pragma once

#include <memory>
#include <vector>

#include "cs3base/cs3datadb_item.h"

class CXioTable;

class CXioSqlStore {
  public:
    CXioSqlStore();
    ~CXioSqlStore();
    CXioSqlStore(const CXioSqlStore&) = delete;
    CXioSqlStore& operator=(const CXioSqlStore&) = delete;

    // Binds the record to a new item holding its table and conditions. A
    // failed open leaves no item and the record unbound.
    int Open(CXioTable& record);
    // Open, letting the record put a selection into the item first.
    int OpenForSelect(CXioTable& record);
    // Unbinds the record and destroys its item; -121 when it is not bound here.
    int Close(CXioTable& record);

    int Insert(CXioTable& record);
    int Select(CXioTable& record);
    int Update(CXioTable& record);
    int Delete(CXioTable& record);

    int token() const { return token_; }
    // The item the record is bound to, or null.
    CS3DataDbItem* itemOf(const CXioTable& record);

  private:
    int open(CXioTable& record, bool forSelect);
    // Open, the record's current row into the item, store, Close.
    int writeAndStore(CXioTable& record);
    // Builds the statement of the record's kind and runs it.
    int store(CXioTable& record, CS3DataDbItem& item);
    int slotOf(const CXioTable& record) const;

    std::vector<std::unique_ptr<CS3DataDbItem>> items_;
    bool open_ = false;
    int token_;
};

// Installs the SQL store as the table records' way to the database
// (dataobj/sqlaccess.h); calling it again changes nothing. The application
// context installs it when it is made and removes it when it goes, so that
// without a context the table records' SQL operations give -2000001.
void S3LiteInstallSqlStore();
// Removes it again (when it is the one installed).
void S3LiteRemoveSqlStore();
