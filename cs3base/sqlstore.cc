/*
 * Runs a table record's insert, update, delete or select through a CS3DataDbItem held in a slot of
 * this store while the record is attached. The record carries the slot index and the store's
 * token, so slotOf can tell a record bound here from one bound elsewhere. Each operation opens a
 * slot, lets the record write its fields or read its rows through the item, has the item build and
 * run the statement, and closes the slot again. A single process-wide SqlStoreAccess, installed
 * into CXioSqlAccess, serves each record call with a new store.
 */
#include "cs3base/sqlstore.h"

#include <new>
#include <string>

#include "cs3base/s3lite.h"
#include "dataobj/sqlaccess.h"
#include "dataobj/table.h"
#include "platform/result.h"

// Each store takes its own token from newStoreToken, and slotOf uses it to tell this store's
// records from others.
CXioSqlStore::CXioSqlStore() : token_(CXioRecord::newStoreToken()) {}

CXioSqlStore::~CXioSqlStore() = default;

int CXioSqlStore::slotOf(const CXioTable& record) const {
    // -1 when the record is bound to another store, its index is out of range, or its slot has
    // already been emptied.
    if (record.storeToken() != token_) return -1;
    int index = record.storeIndex();
    if (index < 0 || static_cast<size_t>(index) >= items_.size() || !items_[index]) return -1;
    return index;
}

CS3DataDbItem* CXioSqlStore::itemOf(const CXioTable& record) {
    int index = slotOf(record);
    return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

int CXioSqlStore::Open(CXioTable& record) {
    return open(record, false);
}

int CXioSqlStore::OpenForSelect(CXioTable& record) {
    return open(record, true);
}

int CXioSqlStore::open(CXioTable& record, bool forSelect) {
    // Only the first open empties the slots; later opens keep the records that are already
    // attached.
    if (!open_) {
        items_.clear();
        open_ = true;
    }
    if (slotOf(record) >= 0) return kRcAlreadyAttached;
    std::unique_ptr<CS3DataDbItem> made(new (std::nothrow) CS3DataDbItem());
    if (!made) return kRcNoMemory;
    CS3DataDbItem& item = *made;
    try {
        items_.push_back(std::move(made));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    // The record is attached only after the push has succeeded, so its index always names the new
    // slot.
    record.attachStore(static_cast<int>(items_.size() - 1), token_);

    S3LiteFinalize();  // nothing of earlier work may hold the connection's statement
    // Only a select lets the record prepare its item for reading.
    int rc = forSelect ? record.prepareRead(item) : 0;
    std::string table;
    if (rc == 0) rc = record.getPath(table);
    if (rc == 0) rc = item.setTableName(table.c_str());
    if (rc == 0) {
        // Only records that are CXioSqlTable add their own conditions to the item.
        if (auto* sql = dynamic_cast<CXioSqlTable*>(&record)) rc = sql->addConditions(item);
    }
    if (rc != 0) (void)Close(record);  // bound just above: it closes
    return rc;
}

int CXioSqlStore::Close(CXioTable& record) {
    int index = slotOf(record);
    if (index < 0) return kRcNotAttached;
    record.detachStore();
    items_[static_cast<size_t>(index)].reset();
    while (!items_.empty() && !items_.back()) items_.pop_back();
    return 0;
}

int CXioSqlStore::store(CXioTable& record, CS3DataDbItem& item) {
    int rc;
    // The record's statement kind chooses the builder; any other kind returns kRcBadArgument
    // before anything runs.
    switch (record.statementKind()) {
        case CXioTable::kStmtInsert:
            rc = item.MakeInsertSql(nullptr);
            break;
        case CXioTable::kStmtUpdate:
            rc = item.MakeUpdateSql(nullptr);
            break;
        case CXioTable::kStmtDelete:
            rc = item.MakeDeleteSql(nullptr);
            break;
        default:
            return kRcBadArgument;
    }
    if (rc != 0) return rc;
    int affected = 0;
    rc = item.ExecuteSql(&affected);
    // The count is passed to the record even when the statement fails, starting from 0.
    record.setAffectedRows(affected);
    return rc;
}

int CXioSqlStore::Insert(CXioTable& record) {
    return writeAndStore(record);
}

int CXioSqlStore::Update(CXioTable& record) {
    return writeAndStore(record);
}

int CXioSqlStore::writeAndStore(CXioTable& record) {
    int rc = Open(record);
    if (rc != 0) return rc;
    // Open has just attached the record, so itemOf cannot return null here.
    CS3DataDbItem& item = *itemOf(record);
    rc = record.writeFields(item);
    if (rc == 0) rc = store(record, item);
    (void)Close(record);  // bound by the Open above
    return rc;
}

int CXioSqlStore::Delete(CXioTable& record) {
    int rc = Open(record);
    if (rc != 0) return rc;
    rc = store(record, *itemOf(record));
    (void)Close(record);  // bound by the Open above
    return rc;
}

int CXioSqlStore::Select(CXioTable& record) {
    int rc = OpenForSelect(record);
    if (rc != 0) return rc;
    CS3DataDbItem& item = *itemOf(record);
    rc = item.MakeSelectSql(nullptr, false);
    if (rc == 0) rc = record.readFields(item);
    S3LiteFinalize();     // the rows are read: release the statement and its read lock
    (void)Close(record);  // bound by the Open above
    return rc;
}

// ---------------------------------------------------------------------------
// The table records' way to the database

namespace {

CS3DataDbItem* sqlItem(CXioDataFile& image) {
    return dynamic_cast<CS3DataDbItem*>(&image);
}

// One operation of the record through a new store.
int onNewStore(CXioTable& record, int (CXioSqlStore::*op)(CXioTable&)) {
    // The store lives only for this one call, so its items and slots never outlive the operation.
    CXioSqlStore store;
    return (store.*op)(record);
}

class SqlStoreAccess final : public CXioSqlAccess {
  public:
    int insert(CXioTable& r) override { return onNewStore(r, &CXioSqlStore::Insert); }
    int select(CXioTable& r) override { return onNewStore(r, &CXioSqlStore::Select); }
    int update(CXioTable& r) override { return onNewStore(r, &CXioSqlStore::Update); }
    int remove(CXioTable& r) override { return onNewStore(r, &CXioSqlStore::Delete); }
    int selectText(CXioDataFile& image, std::string& out) override {
        // Only an image that is a CS3DataDbItem can build its SELECT text; any other gives
        // kRcBadArgument.
        CS3DataDbItem* item = sqlItem(image);
        if (!item) return kRcBadArgument;
        return item->MakeSelectSql(&out, false);
    }
    int countRows(CXioDataFile& image, const char* table, const char* countExpr,
                  const char* where) override {
        CS3DataDbItem* item = sqlItem(image);
        if (!item) return kRcBadArgument;
        std::vector<std::string> tables;
        try {
            // The single table name goes into a one-element list, with null becoming "".
            tables.emplace_back(table ? table : "");
        } catch (const std::bad_alloc&) {
            return kRcNoMemory;
        }
        return item->CountRows(tables, countExpr, where);
    }
    int execute(const char* statement, int* affectedRows, bool* rowCurrent) override {
        // Set to false first, so the flag is defined even when execution fails.
        if (rowCurrent) *rowCurrent = false;
        int rc = S3LiteExecute(statement, affectedRows);
        if (rc == 0 && rowCurrent) {
            CS3Lite* conn = S3LiteConnection();
            *rowCurrent = conn && !conn->IsNoRow();
        }
        return rc;
    }
};

SqlStoreAccess& theAccess() {
    // A function-local static, created on first use; installing and removing both compare against
    // this one address.
    static SqlStoreAccess access;
    return access;
}

}  // namespace

void S3LiteInstallSqlStore() {
    (void)CXioSqlAccess::install(&theAccess());  // the one before is this one, or none
}

void S3LiteRemoveSqlStore() {
    // Removes the access only when it is still this store's, so an access installed by someone
    // else is left in place.
    if (CXioSqlAccess::installed() == &theAccess()) (void)CXioSqlAccess::install(nullptr);
}
