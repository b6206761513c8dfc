#include "batch/loggingspool.h"

#include <algorithm>
#include <new>

#include "cs3base/s3lite.h"
#include "cs3base/sqlbuild.h"
#include "dataobj/datafile.h"
#include "dataobj/sqlaccess.h"
#include "dataobj/xstring.h"
#include "log/xioacclogging.h"
#include "platform/diag.h"
#include "platform/result.h"

namespace {

// The source name of this module's own log lines.
constexpr char kSource[] = "CXioLoggingBatch";
constexpr char kTable[] = "TT_ACCESSLOG";

}  // namespace

CXioLoggingSpool::CXioLoggingSpool(const char* spoolPath) : CXioAccLogRecord(ReaderOnly{}) {
    // A path that cannot be kept leaves it empty: getPath then refuses.
    (void)spoolPath_.set(spoolPath);
}

CXioLoggingSpool::~CXioLoggingSpool() = default;

int CXioLoggingSpool::getPath(std::string& out) {
    try {
        if (statementKind() != kStmtNone) {
            out = kTable;
            return 0;
        }
        const char* path = spoolPath_.text();
        if (!path || !*path) {
            comMsgAppend("[%s][%d]", kSource, __LINE__);
            return kRcBadArgument;
        }
        out = std::string(kAccLogSpoolRoot) + "/" + path;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioLoggingSpool::readFields(CXioDataFile& image) {
    return CXioTable::readFields(image);
}

int CXioLoggingSpool::addConditions(CXioDataFile& /*image*/) {
    return 0;
}

int CXioLoggingSpool::knowColumns() {
    const size_t n = static_cast<size_t>(columnCount());
    if (columnNames_.size() == n) return 0;
    try {
        columnNames_.assign(n, std::string());
        columnTypes_.assign(n, kColText);
        for (size_t i = 0; i < n; ++i) {
            const int rc = columnInfo(static_cast<int>(i), columnNames_[i], columnTypes_[i]);
            if (rc != 0) {
                columnNames_.clear();
                return rc;
            }
        }
    } catch (const std::bad_alloc&) {
        columnNames_.clear();
        return kRcNoMemory;
    }
    return 0;
}

int CXioLoggingSpool::readRow(CXioDataFile& image) {
    const CXioObject* obj = image.currentObject();
    const size_t n = static_cast<size_t>(columnCount());
    constexpr size_t kMost = 64;
    if (!obj || n > kMost) return CXioTable::readRow(image);
    if (const int rc = knowColumns(); rc != 0) return rc;
    // A converted column reads as a text unless a conversion is attached.
    if (converter())
        for (int type : columnTypes_)
            if (type == kColConverted) return CXioTable::readRow(image);
    // The first field of each column's name. Names are distinct, so a field
    // names one column at most; fields mostly come in column order, so the
    // search begins behind the column found last.
    const char* texts[kMost] = {};
    size_t next = 0;
    for (const CXioEntry& f : obj->fields) {
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (next + k) % n;
            if (f.key != columnNames_[i]) continue;
            if (!texts[i]) texts[i] = f.text();
            next = i + 1;
            break;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const char* text = texts[i] ? texts[i] : "";  // a missing field reads as empty
        int rc = 0;
        if (columnTypes_[i] == kColInteger) {
            CXIntString value;
            rc = value.set(text);
            if (rc == 0) rc = setField(columnNames_[i].c_str(), value.text());
        } else {
            rc = setField(columnNames_[i].c_str(), text);
        }
        if (rc == 0) continue;
        // As CXioTable::readRow: memory, or the first column's database
        // code, ends the read; anything else leaves the column empty.
        if (rc == kRcNoMemory) return rc;
        if (i == 0 && comIsDbResult(rc)) return rc;
    }
    return 0;
}

bool CXioLoggingSpool::isSkipped() {
    std::string time;
    return columnTextByName("access_time", time) != 0 || time.empty();
}

int CXioLoggingSpool::insertRowBound() {
    // What insertRow through the SQL store makes of the row (writeFields
    // into an item, then the statement builder's rules for each value), but
    // the statement's text built once for the file and the values taken
    // from the row as they are: the merge stores a day's rows with one
    // prepare and without a copy of each row.
    setStatementKind(kStmtInsert);
    if (!CXioSqlAccess::installed()) return kRcNoContext;
    S3LiteFinalize();
    Row* row = nullptr;
    int rc = currentRow(&row);
    if (rc != 0) return rc;
    try {
        const size_t n = std::min(static_cast<size_t>(columnCount()), row->size());
        if (n == 0) return kRcNotFound;  // nothing to insert, as the item finds
        if (insertText_.empty() || insertColumns_ != n) {
            std::string table;
            rc = getPath(table);
            if (rc == 0) rc = knowColumns();
            if (rc == 0) rc = SqlMakeInsertMarks(table.c_str(), columnNames_, n, insertText_);
            if (rc != 0) return rc;
            insertColumns_ = n;
        }
        insertValues_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            SqlValue& v = insertValues_[i];
            const std::string& text = (*row)[i];
            if (columnTypes_[i] == kColInteger) {
                // An integer column is stored as the number its text reads as.
                v.isInteger = true;
                v.number = CXioDataFile::toNumber(text.c_str());
                v.text = {};
            } else {
                // The builder refuses the statement for a text too long.
                if (text.size() > kSqlMaxValue) return kRcTooLong;
                v.isInteger = false;
                v.number = 0;
                v.text = text;
            }
        }
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    rc = S3LiteExecuteBound(insertText_.c_str(), insertValues_);
    setAffectedRows(0);
    return rc;
}
