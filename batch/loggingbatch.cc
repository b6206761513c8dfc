#include "batch/loggingbatch.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "cs3base/cs3datadb_item.h"
#include "cs3base/sqlbuild.h"
#include "cxiocom/app.h"
#include "dataobj/datafile.h"
#include "dataobj/record.h"
#include "dataobj/sqlaccess.h"
#include "platform/date.h"
#include "platform/msgtext.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

constexpr const char kTable[] = "TT_ACCESSLOG";
constexpr size_t kOutlineListMax = 4096;
constexpr size_t kIdListMax = 1024;
constexpr size_t kListValueMax = 3;

bool startsNoCase(const char* key, const char* prefix) {
    return strncasecmp(key, prefix, std::strlen(prefix)) == 0;
}

bool isIntegerText(const char* v) {
    if (*v == '-') ++v;
    if (!*v) return false;
    for (; *v; ++v)
        if (*v < '0' || *v > '9') return false;
    return true;
}

// A kind, module or carrier value: an integer text of at most 3 characters.
int checkListValue(const char* v) {
    if (!isIntegerText(v)) return kRcNotIntText;
    if (std::strlen(v) > kListValueMax) return kRcValueTooLong;
    return 0;
}

bool allDigits(const char* v) {
    if (!*v) return false;
    for (; *v; ++v)
        if (*v < '0' || *v > '9') return false;
    return true;
}

// A date part as a delete must have it: empty, or digits whose value lies in
// 1..max.
bool strictPart(const CXString& part, int max) {
    if (part.isEmpty()) return true;
    if (!allDigits(part.text())) return false;
    int n = part.toInt();
    return n >= 1 && n <= max;
}

// The items of list joined by "," with each between quotes, as long as the
// text stays below limit bytes. The items are checked integers.
std::string joinIds(CXListString& list, const char* quote, size_t limit) {
    std::string out, item;
    (void)list.isEmpty();  // puts the walk at the first item
    while (const char* v = list.next()) {
        item = out.empty() ? "" : ",";
        item += quote;
        item += v;
        item += quote;
        if (out.size() + item.size() >= limit) {
            while (list.next()) {
            }  // finish the walk so that the next one starts at the first
            break;
        }
        out += item;
    }
    return out;
}

// name IN(list) on an SQL image; -99 for an image that is none.
int addIn(CXioDataFile& image, const char* name, const std::string& list) {
    auto* item = dynamic_cast<CS3DataDbItem*>(&image);
    if (!item) return kRcBadArgument;
    return item->addInList(name, list.c_str(), 1);
}

}  // namespace

CXioLoggingBatch::CXioLoggingBatch() {
    setStatementKind(kStmtSelect);
    setCountColumn("*");
}

CXioLoggingBatch::~CXioLoggingBatch() = default;

int CXioLoggingBatch::setField(const char* key, const char* text) {
    const char* k = key ? key : "";
    const char* v = text ? text : "";
    if (startsNoCase(k, "sproc_outline")) {
        if (int rc = checkListValue(v); rc != 0) return rc;
        if (std::atoi(v) == kKindLogin) {
            // Logins and logouts are recorded under the login module ids.
            for (const char* id : kLoginModuleIds)
                if (int rc = modules_.add(id); rc != 0) return rc;
        }
        return kinds_.add(v);
    }
    if (startsNoCase(k, "saccloggingmodule")) {
        if (int rc = checkListValue(v); rc != 0) return rc;
        if (std::atoi(v) == 2) {
            if (int rc = modules_.add("0"); rc != 0) return rc;
        }
        return modules_.add(v);
    }
    if (startsNoCase(k, "scarrier_flg")) {
        if (int rc = checkListValue(v); rc != 0) return rc;
        return carriers_.add(v);
    }
    struct DatePart {
        const char* key;
        size_t width;
        CXString* value;
    };
    const DatePart parts[] = {{"syear", 4, &syear_}, {"smonth", 2, &smonth_}, {"sday", 2, &sday_},
                              {"eyear", 4, &eyear_}, {"emonth", 2, &emonth_}, {"eday", 2, &eday_}};
    for (const DatePart& p : parts) {
        if (strcasecmp(k, p.key) != 0) continue;
        if (std::strlen(v) > p.width) return kRcBadDate;
        return p.value->set(v);
    }
    if (strcasecmp(k, "lognm") == 0) return lognm_.set(v);
    return CXioAccLogRecord::setField(key, text);
}

void CXioLoggingBatch::clearFields() {}

int CXioLoggingBatch::getPath(std::string& out) {
    try {
        out = kTable;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioLoggingBatch::tableName(std::string& out) {
    return getPath(out);
}

bool CXioLoggingBatch::isSkipped() {
    return true;
}

int CXioLoggingBatch::dateRange(std::string& start, std::string& end, bool strict) {
    if (strict) {
        // atoi would read a part that is no number as "not given", and a
        // delete without its bound removes what the bound would have kept.
        if (!strictPart(syear_, 9999) || !strictPart(smonth_, 12) || !strictPart(sday_, 31) ||
            !strictPart(eyear_, 9999) || !strictPart(emonth_, 12) || !strictPart(eday_, 31))
            return kRcBadDate;
    }
    return comDateRange(syear_.toInt(), smonth_.toInt(), sday_.toInt(), eyear_.toInt(),
                        emonth_.toInt(), eday_.toInt(), start, end);
}

int CXioLoggingBatch::outlineList(std::string& out) {
    std::vector<std::string> values;
    std::string quoted, piece;
    (void)kinds_.isEmpty();  // puts the walk at the first kind
    while (const char* kind = kinds_.next()) {
        // The texts the writer records for the kind, in either language its
        // writer may have used.
        CXioAccLogRecord::KindOutlines(std::atoi(kind), values);
        for (const std::string& v : values) {
            // Texts come from a message table that a program may replace:
            // they reach the statement only as quoted literals.
            if (SqlQuote(v.c_str(), quoted) != 0) break;
            piece = out.empty() ? "'" : ",'";
            piece += quoted;
            piece += "'";
            if (out.size() + piece.size() >= kOutlineListMax) break;
            out += piece;
        }
    }
    return 0;
}

int CXioLoggingBatch::addConditions(CXioDataFile& image) {
    try {
        std::string start, end;
        int rc = dateRange(start, end, isDelete());
        if (rc != 0) {
            // A select runs without a date condition; a delete without it
            // would remove every row.
            if (isDelete()) return rc;
        } else {
            if (!start.empty() &&
                (rc = image.addLowerBound("access_time", (start + "000000").c_str())) != 0)
                return rc;
            if (!end.empty() &&
                (rc = image.addUpperBound("access_time", (end + "999999").c_str())) != 0)
                return rc;
        }
        std::string list;
        if ((rc = outlineList(list)) != 0) return rc;
        if (!list.empty() && (rc = addIn(image, "proc_outline", list)) != 0) return rc;
        list = joinIds(modules_, "", kIdListMax);
        if (!list.empty() && (rc = addIn(image, "sid_module", list)) != 0) return rc;
        list = joinIds(carriers_, "'", kIdListMax);
        if (!list.empty() && (rc = addIn(image, "carrier_flg", list)) != 0) return rc;
        return 0;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

int CXioLoggingBatch::userList(std::string& out) {
    out.clear();
    try {
        if (users_.accesskind.toInt() != 0) return 0;
        if (!users_.group.isEmpty()) {
            std::vector<std::string> members;
            while (const char* group = users_.group.next()) {
                members.clear();
                if (!groups_ || groups_->members(group, members) != 0) continue;  // skipped
                for (const std::string& id : members)
                    if (int rc = users_.user.add(id.c_str()); rc != 0) return rc;
            }
            // Expanded once: a second statement of this object finds them in
            // the user list.
            users_.group.clear();
        }
        size_t n = 0;
        (void)users_.user.isEmpty();  // puts the walk at the first id
        while (const char* id = users_.user.next()) {
            // Ids are written into the statement as they are: only numbers.
            if (!isIntegerText(id)) {
                while (users_.user.next()) {
                }  // finish the walk
                return kRcNotIntText;
            }
            if (++n > kMaxUsers) {
                while (users_.user.next()) {
                }
                out.clear();
                return kRcTooManyUsers;
            }
            if (!out.empty()) out += ',';
            out += id;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        out.clear();
        return kRcNoMemory;
    }
}

int CXioLoggingBatch::buildSelect(CXioDataFile& image, std::string& out) {
    out.clear();
    std::string sql, users;
    int rc = CXioAccLogRecord::buildSelect(image, sql);
    if (rc != 0) return rc;
    if ((rc = userList(users)) != 0) return rc;
    try {
        sql.reserve(sql.size() + users.size() + 1024);
        if (!users.empty()) {
            // A " WHERE " inside a quoted value is no WHERE of the statement.
            sql += whereOf(sql.c_str()).empty() ? " WHERE " : " AND ";
            sql += "sid_user IN(";
            sql += users;
            sql += ")";
        }
        if (isDelete()) {
            // "SELECT * FROM ..." becomes "DELETE   FROM ...". A delete never
            // takes an ORDER BY: with the time order it would stay a SELECT
            // and report rows as deleted that are still there.
            int from = comStrFindNoCase(sql.c_str(), " from");
            if (from < 6) return kRcCannotBuild;
            if (deleteStep_ > 0) {
                // The first rows of the condition, found through it (the
                // time index), removed by their row ids. Only the table's own
                // name and an integer are added to the checked statement.
                std::string table;
                if ((rc = tableName(table)) != 0) return rc;
                std::string step = "DELETE FROM " + table + " WHERE rowid IN(SELECT rowid";
                step.append(sql, static_cast<size_t>(from), std::string::npos);
                step += " LIMIT " + std::to_string(deleteStep_) + ")";
                sql = std::move(step);
            } else {
                std::memset(&sql[0], ' ', static_cast<size_t>(from));
                std::memcpy(&sql[0], "DELETE", 6);
            }
        } else if (timeOrder_) {
            sql += " ORDER BY access_time,proc_id,serial_no";
        } else {
            // The column goes into the statement as a name: only a column of
            // the table is one.
            if (sortColumn_.isEmpty() || columnIndex(sortColumn_.text()) < 0) return kRcNoField;
            const char* column = sortColumn_.text();
            const bool ascending = std::strcmp(sortDirection_.text(), "1") == 0;
            sql += " ORDER BY ";
            sql += column;
            if (!ascending) sql += " DESC";
            if (strcasecmp(column, "proc_id") != 0) sql += ",proc_id";
            if (strcasecmp(column, "access_time") != 0)
                sql += ",access_time,serial_no";
            else
                sql += ascending ? ",serial_no" : ",serial_no DESC";
        }
        out = std::move(sql);
        return 0;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

int CXioLoggingBatch::readFields(CXioDataFile& image) {
    const bool del = isDelete();
    if (!del) {
        dropRows();
        if (totalRows() < 1) {
            int n = countWhere(image);
            if (n < 1) {
                if (n == 0) setTotalRows(0);
                return n;
            }
            setTotalRows(n);
        }
    }
    int rc = query(image);
    if (rc != 0 || del) return rc;
    if (!queryHasRow()) {
        if (limit() <= 0) setTotalRows(0);
        return 0;
    }
    rc = readRowsFrom(image, true);
    if (rc != 0) return rc;
    if (limit() <= 0) setTotalRows(rowCount());
    return 0;
}

int CXioLoggingBatch::deleteRows() {
    setStatementKind(kStmtDelete);
    setAffectedRows(0);
    CXioSqlAccess* access = CXioSqlAccess::installed();
    if (!access) return kRcNoContext;
    // The SQL store's select path: it prepares the image with the table and
    // the conditions and lets readFields run the statement buildSelect makes,
    // which for a delete is the DELETE.
    int rc;
    {
        CXioKeepAttachment keep(*this);
        rc = access->select(*this);
    }
    if (rc != 0) {
        setAffectedRows(0);
        return rc;
    }
    return affectedRows();
}
