#include "batch/loggingspool.h"

#include <new>

#include "cs3base/cs3datadb_item.h"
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
    // The steps of insertRow through the SQL store, with the bound INSERT
    // at the end.
    setStatementKind(kStmtInsert);
    if (!CXioSqlAccess::installed()) return kRcNoContext;
    S3LiteFinalize();
    CS3DataDbItem item;
    std::string table;
    int rc = getPath(table);
    if (rc == 0) rc = item.setTableName(table.c_str());
    if (rc == 0) rc = addConditions(item);
    if (rc == 0) rc = writeFields(item);
    if (rc == 0) rc = item.ExecuteInsert();
    setAffectedRows(0);
    return rc;
}
