#include "log/xioacclogging.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cxiocom/office.h"
#include "dataobj/datafile.h"
#include "dataobj/recordlist.h"
#include "dataobj/store.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// The module's name, which its diagnostic lines begin with.
constexpr char kSource[] = "xioacclogging";

constexpr const char kPrefix[] = "acclogging";  // 10 characters
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
constexpr size_t kDayNameLen = 22;     // acclogging_YYYYMMDD.db
constexpr size_t kPeriodNameLen = 31;  // acclogging_YYYYMMDD_YYYYMMDD.db
constexpr size_t kDateLen = 8;

// Names of the period databases: the single one, or the prefix and "_" with
// the length of a day or a period. A '\' would turn the name into a path
// below the logging directory once it is joined to it.
bool IsPeriodDbName(const char* name) {
    if (std::strcmp(name, kPeriodDbSingle) == 0) return true;
    if (std::strncmp(name, kPrefix, kPrefixLen) != 0 || name[kPrefixLen] != '_') return false;
    const size_t len = std::strlen(name);
    if (len != kDayNameLen && len != kPeriodNameLen) return false;
    return std::strchr(name, '\\') == nullptr;
}

int MakePeriodDbName(const char* date, std::string& out, const CXioOffice* office) {
    if (!date || !office) {
        comMsgAppend("[%s][%d]", kSource, __LINE__);
        return kRcBadArgument;
    }
    // The day is the first 8 characters; anything behind them (the hour of a
    // spool directory, the time of a date-time) does not count.
    char d[kDateLen + 1] = {};
    std::memcpy(d, date, strnlen(date, kDateLen));
    if (comCheckDate(d) != 0) {
        comMsgAppend("[%s][%d]date[%s]", kSource, __LINE__, d);
        return kRcBadArgument;
    }
    // The date check reads the fields as numbers, so "2024+5+2" passes as
    // 2 May 2024: names are made from the numbers and hold digits only.
    const int year = comDateYear(d);
    const int month = comDateMonth(d);
    const int day = comDateDay(d);

    const char* mode = office->loggingrotate.text();
    int k = 0;  // months per period
    if (std::strcmp(mode, "m") == 0) {
        k = 1;
    } else if (std::strcmp(mode, "2m") == 0) {
        k = 2;
    } else if (std::strcmp(mode, "3m") == 0) {
        k = 3;
    } else if (std::strcmp(mode, "6m") == 0) {
        k = 6;
    }
    char name[64];
    if (std::strcmp(mode, "d") == 0) {
        std::snprintf(name, sizeof name, "%s_%04d%02d%02d.db", kPrefix, year, month, day);
    } else if (std::strcmp(mode, "w") == 0) {
        // Sunday to Saturday; a week may span two months or two years.
        const int w = comDayOfWeek(year, month, day);
        char canonical[16];
        std::snprintf(canonical, sizeof canonical, "%04d%02d%02d", year, month, day);
        std::string first, last;
        comDateAddDays(canonical, -w, first);
        comDateAddDays(canonical, 6 - w, last);
        if (first.empty() || last.empty()) {
            // The week leaves the years 1..9999: no name can hold it.
            comMsgAppend("[%s][%d]date[%s]", kSource, __LINE__, d);
            return kRcBadArgument;
        }
        const char* f = first.c_str();
        const char* l = last.c_str();
        std::snprintf(name, sizeof name, "%s_%04d%02d%02d_%04d%02d%02d.db", kPrefix, comDateYear(f),
                      comDateMonth(f), comDateDay(f), comDateYear(l), comDateMonth(l),
                      comDateDay(l));
    } else if (k > 0) {
        // Blocks start at January: 1-2, 3-4, ... / 1-3, 4-6, ... / 1-6, 7-12.
        const int r = month % k;
        const int firstMonth = r != 0 ? month - r + 1 : month - k + 1;
        const int lastMonth = r != 0 ? month + (k - r) : month;
        std::snprintf(name, sizeof name, "%s_%04d%02d01_%04d%02d%02d.db", kPrefix, year, firstMonth,
                      year, lastMonth, comDaysInMonth(year, lastMonth));
    } else if (std::strcmp(mode, "y") == 0) {
        std::snprintf(name, sizeof name, "%s_%04d0101_%04d1231.db", kPrefix, year, year);
    } else {
        std::snprintf(name, sizeof name, "%s", kPeriodDbSingle);
    }
    out = name;
    return kRcOk;
}

}  // namespace

int PeriodDbName(const char* date, std::string& out, const CXioOffice* office) {
    out.clear();
    try {
        return MakePeriodDbName(date, out, office);
    } catch (const std::bad_alloc&) {
        out.clear();
        return kRcNoMemory;
    }
}

int ListPeriodDbs(CXioTextList* list, const CXioOffice* office) {
    if (!list || !office || office->loggingdir.isEmpty()) {
        // An office that was never loaded has no logging directory: an empty
        // list would pass for a directory without databases.
        comMsgAppend("[%s][%d]", kSource, __LINE__);
        return kRcBadArgument;
    }
    std::string dir;
    const int where = office->logDirPath(dir);
    if (where != 0) {
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, where);
        return where;
    }
    int addRc = kRcOk;
    int ret, err;
    try {
        std::string unused;
        ret = comEnumDir(dir.c_str(), unused,
                         [&](const char* name, std::string&, int isFile) {
                             if (!isFile || !IsPeriodDbName(name)) return 0;
                             addRc = list->insertText(name);
                             return addRc != kRcOk ? 1 : 0;
                         });
        err = errno;
    } catch (const std::bad_alloc&) {
        addRc = kRcNoMemory;
        ret = 0;
        err = ENOMEM;
    }
    if (ret != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", kSource, __LINE__, ret, err);
        return kRcListLogDir;
    }
    if (addRc != kRcOk) {
        // A list that lacks a database would let the expiry pass it over.
        comMsgAppend("[%s][%d]ret=[%d]", kSource, __LINE__, addRc);
        return addRc;
    }
    return kRcOk;
}

void ParsePeriodDbName(const char* name, std::string& start, std::string& end) {
    start.clear();
    end.clear();
    if (!name) return;
    const size_t len = std::strlen(name);
    if (len != kDayNameLen && len != kPeriodNameLen) return;
    // "acclogging_" is followed by the first day; a period name has "_" and
    // the last day behind it, a day name only ".db".
    start.assign(name + kPrefixLen + 1, kDateLen);
    if (len == kPeriodNameLen) end.assign(name + kPrefixLen + 1 + kDateLen + 1, kDateLen);
}

bool AccLogIsSpoolUnit(const char* name, bool isDir) {
    return isDir && name && comCheckDate(name) == 0;
}

namespace {

// Longest hour directory name the batch takes.
constexpr size_t kSpoolUnitNameMax = 126;
// The status directory below the spool root (the last name of
// CXBatStatus::kStatusDir).
constexpr char kSpoolStatusDirName[] = "status";

}  // namespace

AccLogRootEntry AccLogSpoolRootEntry(const ComDirEntry& e, const std::string& tomorrow,
                                     const char** why) {
    const char* odd = nullptr;
    const std::string& name = e.name;
    if (name == kSpoolStatusDirName || name == kAccLogQuarantineDir) {
        if (why) *why = nullptr;
        return AccLogRootEntry::kOwnDir;
    }
    if (e.is_link)
        odd = "a symbolic link";  // never followed: its target may lie anywhere
    else if (!e.is_dir)
        odd = "not a directory";
    else if (name.size() > kSpoolUnitNameMax)
        odd = "a name too long";
    else if (!AccLogIsSpoolUnit(name.c_str(), true))
        odd = "not a date";
    else if (comStrFind(name.c_str(), "\\") >= 0)
        odd = "a '\\' in the name";  // the file functions would split it there
    else if (name.compare(0, 8, tomorrow) > 0)
        // No hour the writers can have made yet (a clock gone wrong, a
        // stray name): it would make a period database that expires only
        // in years.
        odd = "a date after tomorrow";
    if (why) *why = odd;
    return odd ? AccLogRootEntry::kOdd : AccLogRootEntry::kUnit;
}

void AccLogSpoolTomorrow(std::string& out) {
    std::string today;
    comDateToday(today);
    comDateAddDays(today.c_str(), 1, out);
}

// ---------------------------------------------------------------------------
// CXioAccLogging

CXioAccLogging::CXioAccLogging(const char* name) : CXBatStatus(name) {}

int CXioAccLogging::setField(const char* key, const char* text) {
    if (key && strcasecmp(key, "deldate") == 0) return deldate_.set(text);
    if (key && strcasecmp(key, "adddate") == 0) return adddate_.set(text);
    return CXBatStatus::setField(key, text);
}

void CXioAccLogging::clearFields() {
    CXBatStatus::clearFields();
    deldate_.clear();
    adddate_.clear();
}

int CXioAccLogging::getPath(std::string& out) {
    const char* n = name();
    if (!*n || std::strpbrk(n, "/\\")) return kRcBadArgument;
    out = kStatusDir;  // "accesslog" "/" "acclogging" "/" "status"
    out += "/status_";
    out += n;
    return kRcOk;
}

int CXioAccLogging::writeFields(CXioDataFile& image) {
    int rc = CXBatStatus::writeFields(image);
    if (rc != 0) return rc;
    rc = image.setField("deldate", deldate_.text());
    if (rc != 0) return rc;
    return image.setField("adddate", adddate_.text());
}

int CXioAccLogging::readFields(CXioDataFile& image) {
    const int rc = CXBatStatus::readFields(image);
    if (rc != 0) return rc;
    return readValues(image, {{"deldate", &deldate_}, {"adddate", &adddate_}});
}

void AccLogReleasePeriod(CXioStore& store, std::unique_ptr<CXioAccLogging>& period) {
    if (!period) return;
    (void)store.closeAll();  // see the header
    period.reset();
}
