#include "batch/loggingspool.h"

#include <algorithm>
#include <new>

#include "cs3base/sqlbuild.h"
#include "dataobj/datafile.h"
#include "cs3base/s3lite.h"
#include "dataobj/sqlaccess.h"
#include "log/xioacclogging.h"
#include "platform/diag.h"
#include "platform/result.h"

namespace {

// The source name of this module's own log lines.
constexpr char kSource[] = "CXioLoggingBatch";
constexpr char kTable[] = "TT_ACCESSLOG";

}  // namespace

CXioLoggingSpool::CXioLoggingSpool(const char* spoolPath) {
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
            std::string table, names, marks, name;
            rc = getPath(table);
            if (rc != 0) return rc;
            insertTypes_.assign(n, kColText);
            for (size_t i = 0; i < n; ++i) {
                rc = columnInfo(static_cast<int>(i), name, insertTypes_[i]);
                if (rc != 0) return rc;
                names += (i ? "," : "") + name;
                marks += i ? ",?" : "?";
            }
            insertText_ = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
            insertColumns_ = n;
        }
        insertValues_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            SqlValue& v = insertValues_[i];
            const std::string& text = (*row)[i];
            if (insertTypes_[i] == kColInteger) {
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
