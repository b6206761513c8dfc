/*
 * Keeps rows of text under named, typed columns, with a cursor that names the current row, and
 * moves them between those rows and a data-file image one object per row. names_ and types_ run in
 * parallel; rows_ is made on first use; each new row is a copy of prototype_, a row with one empty
 * text per column. setColumns must come before rows are made, and it drops the prototype so later
 * rows take the new column count. Statements run through the installed CXioSqlAccess, and
 * CXioSqlTable reads a query result, with an optional page given by limit and offset.
 */
#include "dataobj/table.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "dataobj/datafile.h"
#include "dataobj/sqlaccess.h"
#include "dataobj/xstring.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

using SqlOp = int (CXioSqlAccess::*)(CXioTable&);

// Runs op of the installed SQL access. A table read from a spool file is still
// attached to the data-file store that holds the file while its rows go into
// the database: the SQL store's binding must not take that attachment away.
int runSql(CXioTable& table, SqlOp op) {
    // Without an installed access nothing runs and kRcNoContext comes back, though the caller has
    // already set kind_.
    CXioSqlAccess* access = CXioSqlAccess::installed();
    if (!access) return kRcNoContext;
    CXioKeepAttachment keep(table);
    return (access->*op)(table);
}

// The position of the first match of word (lower case, ASCII) in text at or
// after from, letters compared ignoring case, outside single-quoted literals
// (where '' is a quote inside the literal); npos when there is none.
size_t findOutsideQuotes(const std::string& text, size_t from, const char* word) {
    const size_t n = std::strlen(word);
    bool quoted = false;
    // The scan starts at 0, not at from, so the quoted state at from is known; positions before
    // from only toggle that state.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            quoted = !quoted;  // a doubled quote toggles twice and stays inside
            continue;
        }
        if (quoted || i < from) continue;
        if (strncasecmp(text.c_str() + i, word, n) == 0) return i;
    }
    return std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// CXioTable

CXioTable::CXioTable() = default;
CXioTable::~CXioTable() = default;

int CXioTable::setField(const char* key, const char* text) {
    Row* row = nullptr;
    int rc = currentRow(&row);
    // Only a cursor exactly at the end makes a row: with 3 rows, cursor 3 appends row index 3,
    // while cursor 5 returns kRcNotFound. A row appended here stays even when the key or text
    // below is refused.
    if (rc == kRcNotFound && cursor_ == rowCount()) {
        // The cursor is where the next row goes: make it.
        rc = appendRow();
        if (rc != 0) return rc;
        rc = currentRow(&row);
    }
    if (rc != 0) return rc;
    int index = typedColumnIndex(key, text);
    if (index < 0) return index;
    return setColumnText(index, text);
}

int CXioTable::setColumnText(int index, const char* text) {
    Row* row = nullptr;
    int rc = currentRow(&row);
    if (rc != 0) return rc;
    try {
        // A row made before setColumns grew the column list can be shorter than index; resize pads
        // it with empty texts.
        if (row->size() <= static_cast<size_t>(index)) row->resize(static_cast<size_t>(index) + 1);
        (*row)[static_cast<size_t>(index)].assign(text ? text : "");
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

void CXioTable::clearFields() {
    dropRows();
}

void CXioTable::dropRows() {
    // The row vector is kept, only emptied; the cursor goes back to 0.
    if (rows_) rows_->clear();
    cursor_ = 0;
}

int CXioTable::writeFields(CXioDataFile& image) {
    Row* row = nullptr;
    int rc = currentRow(&row);
    if (rc != 0) return rc;
    // Into an object without fields (a new one: an insert), every column is a
    // new field, since column names are distinct: no need to look for one.
    const CXioObject* obj = image.currentObject();
    const bool fresh = !obj || obj->fields.empty();
    // Only columns present in both the names and the row are written: with 5 names and a row of 3
    // texts, 3 fields go into the object.
    const size_t n = std::min(names_.size(), row->size());
    for (size_t i = 0; i < n; ++i) {
        const char* name = names_[i].c_str();
        const char* text = (*row)[i].c_str();
        rc = types_[i] == kColInteger ? image.setInt(name, CXioDataFile::toNumber(text), fresh)
                                      : image.setField(name, text, false, nullptr, false, fresh);
        if (rc != 0) return rc;
    }
    return 0;
}

int CXioTable::readFields(CXioDataFile& image) {
    return readRowsFrom(image, false);
}

int CXioTable::readRowsFrom(CXioDataFile& image, bool sqlResult) {
    dropRows();
    // A limit of 0 or less means no limit. readRow fills the row at cursor_ (setField appends it
    // there), then the cursor moves on, so with limit 2 and three objects rows 0 and 1 are read
    // and the cursor ends at 2.
    while (limit_ <= 0 || cursor_ < limit_) {
        int rc = readRow(image);
        if (rc == kRcNotFound) break;
        if (rc != 0) return rc;
        ++cursor_;
        rc = image.nextObject();
        if (rc == kRcNotFound) break;
        if (rc != 0) return rc;
        // A data file ends when no object is current after nextObject; a SQL result ends only on
        // kRcNotFound.
        if (!sqlResult && image.noCurrent()) break;
    }
    return 0;
}

int CXioTable::columnText(int index, std::string& out) {
    Row* row = nullptr;
    int rc = currentRow(&row);
    if (rc != 0) return rc;
    // The index must lie within both the row and the column list.
    if (index < 0 || static_cast<size_t>(index) >= row->size() ||
        static_cast<size_t>(index) >= names_.size())
        return kRcNoColumn;
    try {
        out = (*row)[static_cast<size_t>(index)];
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioTable::columnTextByName(const char* name, std::string& out) {
    int index = columnIndex(name);
    if (index < 0) return kRcNoColumn;
    return columnText(index, out);
}

int CXioTable::setRow(int n) {
    cursor_ = n;
    return 0;
}

int CXioTable::nextRow(int k) {
    cursor_ += k;
    return 0;
}

bool CXioTable::hasRow() {
    return rows_ && cursor_ >= 0 && static_cast<size_t>(cursor_) < rows_->size();
}

int CXioTable::columnIndex(const char* name) {
    if (!name) return kRcNoField;
    // Names are distinct ignoring case, so the one that matches is the
    // answer wherever the search begins: behind the last one found, where a
    // row read or written column by column goes on.
    const size_t n = names_.size();
    for (size_t k = 0; k < n; ++k) {
        // Example: names a, b, c and nextColumn_ 2; looking for "a" tries c, then a, returns 0 and
        // sets nextColumn_ to 1. With no columns the loop does not run, and the modulo keeps a
        // stale nextColumn_ in range after the list shrinks.
        const size_t i = (nextColumn_ + k) % n;
        if (strcasecmp(names_[i].c_str(), name) == 0) {
            nextColumn_ = i + 1;
            return static_cast<int>(i);
        }
    }
    return kRcNoField;
}

int CXioTable::insertRow() {
    // kind_ is set before the access runs, so isInsert and the other kind tests report the
    // statement while it does.
    kind_ = kStmtInsert;
    return runSql(*this, &CXioSqlAccess::insert);
}

int CXioTable::selectRows() {
    kind_ = kStmtSelect;
    return runSql(*this, &CXioSqlAccess::select);
}

int CXioTable::updateRows() {
    kind_ = kStmtUpdate;
    return runSql(*this, &CXioSqlAccess::update);
}

int CXioTable::deleteRows() {
    kind_ = kStmtDelete;
    return runSql(*this, &CXioSqlAccess::remove);
}

int CXioTable::setColumns(int count, const CXioColumn* columns) {
    // Every name must be non-empty and distinct ignoring case; one bad entry refuses the whole
    // list and keeps the old one.
    if (count < 1 || !columns) return kRcBadArgument;
    for (int i = 0; i < count; ++i) {
        if (!columns[i].name || !*columns[i].name) return kRcBadArgument;
        // Names are found ignoring case: a second one of a name could never
        // be reached.
        for (int j = 0; j < i; ++j)
            if (strcasecmp(columns[j].name, columns[i].name) == 0) return kRcBadArgument;
    }
    // The new lists are built aside and swapped in, so a failed allocation leaves the old columns
    // as they were.
    try {
        std::vector<std::string> names;
        std::vector<int> types;
        names.reserve(static_cast<size_t>(count));
        types.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            names.emplace_back(columns[i].name);
            types.push_back(columns[i].type);
        }
        names_.swap(names);
        types_.swap(types);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    // Rows already held keep their old length; only rows appended later take the new column count.
    dropPrototype();
    return 0;
}

int CXioTable::columnIndexes(int n, int* out, const char* const* names) {
    if (n > 0 && (!out || !names)) return kRcBadArgument;
    int first = 0;
    for (int i = 0; i < n; ++i) {
        // Every slot of out is filled even after a miss; the result is the first negative code, or
        // 0 when all names were found or n is 0.
        out[i] = columnIndex(names[i]);
        if (out[i] < 0 && first == 0) first = out[i];
    }
    return first;
}

int CXioTable::rowCount() {
    return rows_ ? static_cast<int>(rows_->size()) : 0;
}

int CXioTable::ensureRows() {
    if (rows_) return 0;
    // The nothrow form gives null instead of throwing, which becomes kRcNoMemory.
    rows_.reset(new (std::nothrow) std::vector<Row>());
    return rows_ ? 0 : kRcNoMemory;
}

int CXioTable::ensurePrototype() {
    if (prototype_) return 0;
    try {
        prototype_ = std::make_unique<Row>(names_.size());
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

void CXioTable::dropPrototype() {
    prototype_.reset();
}

int CXioTable::appendRow() {
    int rc = ensureRows();
    if (rc == 0) rc = ensurePrototype();
    if (rc != 0) return rc;
    try {
        rows_->push_back(*prototype_);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioTable::readRow(CXioDataFile& image) {
    for (size_t i = 0; i < names_.size(); ++i) {
        int rc = readColumn(image, names_[i].c_str(), types_[i]);
        if (rc == 0) continue;
        // Only the first column can end the row with a database result code; readRowsFrom then
        // stops on kRcNotFound and returns any other code.
        if (rc == kRcNoMemory) return rc;  // a column lost to memory is a row lost
        if (i == 0 && comIsDbResult(rc)) return rc;
        // Anything else (a field that is not an integer, ...) leaves the
        // column empty.
    }
    return 0;
}

int CXioTable::readColumn(CXioDataFile& image, const char* name, int type) {
    int rc;
    if (type == kColInteger) {
        CXIntString value;
        // The integer is fetched as text and stored as text; setField checks it again as an
        // integer before storing.
        rc = image.getField(name, value);
        if (rc != 0) return rc;
        return setField(name, value.text());
    }
    CXString value;
    rc = image.getField(name, value);
    if (rc != 0) return rc;
    // Without a converter a converted column is stored as read.
    if (type == kColConverted && converter_) {
        std::string converted;
        try {
            rc = converter_->convert(value.text(), converted);
            if (rc != 0) return rc;
            // The converted text is cut to the length comSjisCutPos gives for kConvertedMax.
            converted.resize(comSjisCutPos(converted.c_str(), converted.size(), kConvertedMax));
        } catch (const std::bad_alloc&) {
            return kRcNoMemory;
        }
        return setField(name, converted.c_str());
    }
    return setField(name, value.text());
}

int CXioTable::columnInfo(int i, std::string& name, int& type) {
    if (i < 0 || static_cast<size_t>(i) >= names_.size()) return kRcNoField;
    try {
        name = names_[static_cast<size_t>(i)];
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    type = types_[static_cast<size_t>(i)];
    return 0;
}

int CXioTable::currentRow(Row** row) {
    if (!hasRow()) return kRcNotFound;
    // The pointer is into rows_ and holds only until rows_ changes size.
    if (row) *row = &(*rows_)[static_cast<size_t>(cursor_)];
    return 0;
}

int CXioTable::typedColumnIndex(const char* name, const char* text) {
    int index = columnIndex(name);
    if (index < 0) return index;
    // An empty text passes for an integer column without a check.
    if (types_[static_cast<size_t>(index)] == kColInteger && text && *text) {
        CXIntString check;
        int rc = check.set(text);
        if (rc != 0) return rc;
    }
    return index;
}

bool CXioTable::isInsert() {
    return kind_ == kStmtInsert;
}

bool CXioTable::isSelect() {
    return kind_ == kStmtSelect;
}

bool CXioTable::isUpdate() {
    return kind_ == kStmtUpdate;
}

bool CXioTable::isDelete() {
    return kind_ == kStmtDelete;
}

// ---------------------------------------------------------------------------
// CXioSqlTable

CXioSqlTable::CXioSqlTable() = default;
CXioSqlTable::~CXioSqlTable() = default;

int CXioSqlTable::readFields(CXioDataFile& image) {
    dropRows();
    // With a page limit the matching rows are counted first, so totalRows_ holds the count of all
    // matches, not of the page. A negative count is returned as the error; a count of 0 returns 0
    // without running the query.
    if (limit() > 0) {
        int n = countWhere(image);
        if (n <= 0) {
            if (n == 0) totalRows_ = 0;
            return n;
        }
        totalRows_ = n;
    }
    int rc = query(image);
    if (rc != 0) return rc;
    // With a limit, totalRows_ already holds the count; without one, an empty result sets it to 0.
    if (!queryHasRow_) {
        if (limit() <= 0) totalRows_ = 0;
        return 0;
    }
    rc = readRowsFrom(image, true);
    if (rc != 0) return rc;
    if (limit() <= 0) totalRows_ = rowCount();
    return 0;
}

bool CXioSqlTable::isSql() {
    return true;
}

int CXioSqlTable::tableName(std::string& out) {
    return getPath(out);
}

int CXioSqlTable::buildSelect(CXioDataFile& image, std::string& out) {
    CXioSqlAccess* access = CXioSqlAccess::installed();
    if (!access) return kRcNoContext;
    return access->selectText(image, out);
}

int CXioSqlTable::query(CXioDataFile& image) {
    // Reset first, so any early return below leaves it false.
    queryHasRow_ = false;
    CXioSqlAccess* access = CXioSqlAccess::installed();
    if (!access) return kRcNoContext;
    std::string statement;
    int rc = buildSelect(image, statement);
    if (rc != 0) return rc;
    if (limit() > 0) {
        char paging[64];
        // Example: limit 20 and offset 40 append " limit 20 offset 40" to the statement.
        std::snprintf(paging, sizeof paging, " limit %d offset %d", limit(), offset());
        try {
            statement += paging;
        } catch (const std::bad_alloc&) {
            return kRcNoMemory;
        }
    }
    int affected = 0;
    rc = access->execute(statement.c_str(), &affected, &queryHasRow_);
    // The affected-row count is stored even when execute fails.
    setAffectedRows(affected);
    return rc;
}

int CXioSqlTable::countWhere(CXioDataFile& image) {
    CXioSqlAccess* access = CXioSqlAccess::installed();
    if (!access) return kRcNoContext;
    std::string select, table, where;
    int rc = buildSelect(image, select);
    if (rc == 0) rc = tableName(table);
    if (rc != 0) return rc;
    // The count uses the same conditions as the query: the where part of the built select, with
    // countColumn_ as the column counted.
    try {
        where = whereOf(select.c_str());
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return access->countRows(image, table.c_str(), countColumn_.c_str(), where.c_str());
}

int CXioSqlTable::addConditions(CXioDataFile&) {
    return 0;
}

std::string CXioSqlTable::whereOf(const char* select) {
    const std::string text(select ? select : "");
    // Example: for "select * from t where a = 'x order by' order by b" the result is "a = 'x order
    // by'", since the quoted " order by " is skipped; 7 is the length of " where ". Without a
    // match the result is empty, and a where not framed by single spaces is not found.
    size_t start = findOutsideQuotes(text, 0, " where ");
    if (start == std::string::npos) return std::string();
    start += 7;
    size_t end = findOutsideQuotes(text, start, " order by ");
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
