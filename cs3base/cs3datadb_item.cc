/*
 * Implements the SQL image by handing its selection, in-list, group-by text and current object to
 * the sqlbuild functions, and by reading result rows through the process's S3Lite connection. The
 * walk and field-cursor operations either forward to the connection (nextObject, getField) or
 * return fixed codes. Each Make*Sql builds into a local string and passes it to deliver, which
 * gives it to the caller or keeps it as the item's statement for GetSql and ExecuteSql. CountRows
 * builds and runs its own statement and finalizes it after reading the first column.
 */
#include "cs3base/cs3datadb_item.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "cs3base/s3lite.h"
#include "cs3base/sqlbuild.h"
#include "platform/diag.h"
#include "platform/result.h"
#include "platform/srcpos.h"

CS3DataDbItem::CS3DataDbItem() = default;
CS3DataDbItem::~CS3DataDbItem() = default;

int CS3DataDbItem::firstObject() {
    return 0;
}

int CS3DataDbItem::nextObject() {
    return S3LiteNextRow();
}

int CS3DataDbItem::nextObjectSorted() {
    return kRcBadArgument;
}

int CS3DataDbItem::firstObjectSorted() {
    return 0;
}

int CS3DataDbItem::objectCount() const {
    return kRcBadArgument;
}

int CS3DataDbItem::currentId() const {
    return kRcBadArgument;
}

int CS3DataDbItem::getField(const char* key, CXString& value) {
    return S3LiteGetColumn(key, value);
}

int CS3DataDbItem::currentFieldInt(int&) {
    return kRcBadArgument;
}

int CS3DataDbItem::currentField(std::string&, CXString&) {
    return kRcBadArgument;
}

int CS3DataDbItem::firstField() {
    return 0;
}

int CS3DataDbItem::nextField() {
    return 0;
}

int CS3DataDbItem::clearSelection() {
    inList_.clear();
    groupBy_.clear();
    return CXioDataFile::clearSelection();
}

int CS3DataDbItem::buildSortIndex() {
    return 0;
}

int CS3DataDbItem::getColumn(const char* name, CXString& value) {
    return getField(name, value);
}

// Text with no CR, or null text, goes to setField unchanged. Otherwise every byte but '\r' is
// copied, so "a\r\nb" is stored as "a\nb".
int CS3DataDbItem::setFieldNoCr(const char* key, const char* text) {
    if (!text || !std::strchr(text, '\r')) return setField(key, text);
    std::string clean;
    try {
        clean.reserve(std::strlen(text));
        // CR is never the second byte of a two-byte character.
        for (const char* p = text; *p; ++p)
            if (*p != '\r') clean += *p;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return setField(key, clean.c_str());
}

int CS3DataDbItem::setTableName(const char* table) {
    try {
        table_ = table ? table : "";
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CS3DataDbItem::addInList(const char* name, const char* values, int kind) {
    if (!name) return kRcBadArgument;
    try {
        CXioEntry e;
        // The key is cut to at most kMaxName bytes, and a name without a terminator within that
        // bound is read no further.
        e.key.assign(name, strnlen(name, kMaxName));
        e.value = values ? values : "";
        e.kind = kind;
        inList_.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CS3DataDbItem::setGroupBy(const char* columns) {
    try {
        groupBy_ = columns ? columns : "";
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// An out-of-memory code passes through unchanged, and any other builder failure becomes
// kRcCannotBuild. On success the text is swapped rather than copied, so the local text ends up
// holding the previous contents of out or of statement_.
int CS3DataDbItem::deliver(int rc, std::string& text, std::string* out) {
    if (rc == kRcNoMemory) return rc;
    if (rc != 0) return kRcCannotBuild;
    if (out)
        out->swap(text);
    else
        statement_.swap(text);
    return 0;
}

int CS3DataDbItem::MakeDeleteSql(std::string* out) {
    std::string text;
    int rc = SqlMakeDelete(table_.c_str(), lowerBounds(), upperBounds(), oneOfValues(),
                           excludedValues(), matches(), inList_, text);
    return deliver(rc, text, out);
}

int CS3DataDbItem::MakeInsertSql(std::string* out) {
    const CXioObject* obj = currentObject();
    // Without a current object, the empty static list serves as the field list, so the one-of
    // values alone make the INSERT. Being static, it outlives the call it is passed to.
    if (!obj && oneOfValues().empty()) return kRcNotFound;
    static const CXioEntryList kNoFields;
    std::string text;
    int rc = SqlMakeInsert(table_.c_str(), obj ? obj->fields : kNoFields, oneOfValues(), text);
    return deliver(rc, text, out);
}

int CS3DataDbItem::MakeUpdateSql(std::string* out) {
    const CXioObject* obj = currentObject();
    if (!obj) return kRcNotFound;
    std::string text;
    int rc = SqlMakeUpdate(table_.c_str(), obj->fields, lowerBounds(), upperBounds(), oneOfValues(),
                           excludedValues(), matches(), inList_, text);
    return deliver(rc, text, out);
}

int CS3DataDbItem::MakeSelectSql(std::string* out, bool distinct) {
    std::string text;
    int rc =
        SqlMakeSelect(table_.c_str(), nameFilter(), lowerBounds(), upperBounds(), oneOfValues(),
                      excludedValues(), matches(), inList_, sortSpec(), distinct, text);
    // For example, "... where a='x' ORDER BY b" with group-by "c" becomes "... where a='x' group
    // by c ORDER BY b". Without a sort specification, the clause is appended at the end.
    if (rc == 0 && !groupBy_.empty()) {
        try {
            // GROUP BY goes before ORDER BY. The ORDER BY clause, when there
            // is one, is the last part and holds no literal, so its keyword
            // is the last occurrence of the text.
            size_t at = sortSpec().empty() ? std::string::npos : text.rfind(" ORDER BY ");
            text.insert(at == std::string::npos ? text.size() : at, " group by " + groupBy_);
        } catch (const std::bad_alloc&) {
            return kRcNoMemory;
        }
    }
    return deliver(rc, text, out);
}

int CS3DataDbItem::CountRows(const std::vector<std::string>& tables, const char* countExpr,
                             const char* where) {
    if (!S3LiteConnection()) return kRcNoContext;
    if (tables.empty()) return kRcBadArgument;
    std::string statement;
    try {
        std::string joined, prefix;
        for (const std::string& t : tables) {
            if (!joined.empty()) joined += ",";
            joined += t;
        }
        // Only with several tables is the alias prefix used. For tables {"TT_A a", "TT_B b"} and
        // expr "id", the statement is "select COUNT( a.id) from TT_A a,TT_B b", because the prefix
        // keeps the blank.
        if (tables.size() > 1) {
            const std::string& first = tables.front();
            size_t blank = first.find(' ');
            prefix = (blank == std::string::npos ? first : first.substr(blank)) + ".";
        }
        const char* expr = countExpr && *countExpr ? countExpr : "*";
        statement = "select COUNT(" + prefix + expr + ") from " + joined;
        if (where && *where) {
            statement += " where ";
            statement += where;
        }
    } catch (const std::bad_alloc&) {
        // Records the position, the length of the where text and errno; no statement has been run
        // at this point.
        comMsgAppend("[%s][%d]len[%d]errno[%d]", COM_AT,
                     static_cast<int>(std::strlen(where ? where : "")), errno);
        return kRcNoMemory;
    }
    int rc = S3LiteExecute(statement.c_str());
    if (rc != 0) return rc;
    int count = 0;
    // The count is the first column (null name) of the first result row. The statement is
    // finalized whether or not that read worked, and a non-zero read code is returned instead of
    // the count.
    rc = S3LiteGetColumnInt(nullptr, &count);
    S3LiteFinalize();
    return rc != 0 ? rc : count;
}

int CS3DataDbItem::ExecuteSql(int* affectedRows) {
    // The count is zeroed first, so a caller sees 0 even when there is no statement to run.
    if (affectedRows) *affectedRows = 0;
    if (statement_.empty()) return kRcBadArgument;
    return S3LiteExecute(statement_.c_str(), affectedRows);
}
