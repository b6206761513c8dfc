// The query conditions over the access-log rows of a period database.
//
// CXioLoggingBatch is an access-log record whose rows come from TT_ACCESSLOG
// of the process's database connection, selected or deleted by a set of
// named conditions:
//
//   key (setField)          value                   condition
//   "sproc_outline..."      a kind number (1..6)    proc_outline IN (texts of the kind)
//   "saccloggingmodule..."  a module id             sid_module IN (ids)
//   "scarrier_flg..."       a carrier flag          carrier_flg IN ('flags')
//   "syear" "smonth" "sday" the start of the range  access_time>='<start>000000'
//   "eyear" "emonth" "eday" the end of the range    access_time<='<end>999999'
//   "lognm"                 a log name              none (kept with the conditions)
//
// The first three keys match any name that begins with them (ASCII case
// ignored), so that a form may send several; their values must be integer
// texts of at most 3 characters (-13006, -212). Kind 1 (login and logout)
// also selects the module ids -1001 and -1000, module 2 also module 0. Date
// parts may be partly given: a missing month is January at the start and
// December at the end, a missing day the first or last day of the month.
// Every other key sets that column of the current row.
//
// The user selection (userSelection) adds sid_user IN(ids): its users and the
// members of its groups (through the group member source, none by default),
// when its access kind is 0.
//
// A select whose date parts do not form a valid range is run without a date
// condition. A delete is refused instead (-13002 for a part that is not a
// valid year, month or day, -13011 for a start after the end) and removes
// nothing: without its date condition it would remove every row.
//
// Every value reaches the statement as a checked integer or a quoted literal;
// the sort column must be one of the 17 columns.
//
// Result codes: -10 out of memory, -13006 a kind, module or carrier value (or
// a user id) that is not an integer, -212 such a value longer than 3
// characters, -13002 a date part longer than its field (and, for a delete, an
// invalid one), -13011 a delete whose start lies after its end, -4025 more
// than 2000 user ids, -70 a sort column that is not a column; the table
// record's and the database's codes pass through.
#pragma once

#include <string>
#include <vector>

#include "dataobj/xstring.h"
#include "log/acclogrecord.h"

// Who is in a group of the groupware. The batch has no group directory: the
// default source knows no group.
class CXGroupMemberSource {
  public:
    virtual ~CXGroupMemberSource() = default;
    // out := the user ids of the group's members; a negative code when the
    // group cannot be loaded (it is then skipped).
    virtual int members(const char* group, std::vector<std::string>& out) = 0;
};

// The access-right selection of users: a kind, user ids and group ids.
struct CXAccessRight {
    CXIntString accesskind;  // 0 (or empty): the users below; another kind: no user condition
    CXListString user;       // user ids
    CXListString group;      // group ids, expanded into user once
};

class CXioLoggingBatch : public CXioAccLogRecord {
  public:
    // At most this many user ids after the groups are expanded.
    static constexpr size_t kMaxUsers = 2000;

    CXioLoggingBatch();
    ~CXioLoggingBatch() override;

    // ----- Record operations -----
    // The condition keys above; any other key sets that column.
    int setField(const char* key, const char* text) override;
    // Nothing: the rows and the conditions stay.
    void clearFields() override;
    // "TT_ACCESSLOG".
    int getPath(std::string& out) override;
    // Counts the matching rows first (a select whose total is not known
    // yet: 0 rows or an error is returned as it is), runs the statement and,
    // for a select, reads its rows.
    int readFields(CXioDataFile& image) override;

    // ----- Table operations -----
    // Deletes the matching rows (at most deleteStep() of them when it is
    // set): the number removed (also in affectedRows()), or a negative code
    // (nothing removed).
    int deleteRows() override;
    int tableName(std::string& out) override;
    // The SELECT of the conditions with the user condition and one ending:
    // ORDER BY access_time,proc_id,serial_no with the time order; for a
    // delete the statement turned into DELETE ... FROM (with a step, DELETE
    // FROM ... WHERE rowid IN(SELECT rowid FROM ... LIMIT step)); else ORDER
    // BY the sort column and the tie-breaking columns.
    int buildSelect(CXioDataFile& image, std::string& out) override;
    // The date range, proc_outline, module and carrier conditions.
    int addConditions(CXioDataFile& image) override;

    // ----- Added -----
    virtual bool isSkipped();

    // ----- Settings -----
    CXAccessRight& userSelection() { return users_; }
    // Not owned; null: no group has members.
    void setGroupMembers(CXGroupMemberSource* source) { groups_ = source; }
    // ORDER BY access_time,proc_id,serial_no instead of the sort column.
    void setTimeOrder(bool on) { timeOrder_ = on; }
    // A delete removes at most this many of the matching rows, so that a
    // large deletion goes in steps that a caller can stop between (the rows
    // left match again). 0 (the default): every matching row at once.
    void setDeleteStep(int rows) { deleteStep_ = rows > 0 ? rows : 0; }
    int deleteStep() const { return deleteStep_; }
    // "1" ascending, anything else descending.
    int setSortDirection(const char* direction) { return sortDirection_.set(direction); }
    int setSortColumn(const char* column) { return sortColumn_.set(column); }

    const CXString& lognm() const { return lognm_; }
    const CXListString& procOutlineKinds() const { return kinds_; }
    const CXListString& moduleIds() const { return modules_; }
    const CXListString& carrierFlags() const { return carriers_; }

    // The sid_user list of the user selection (groups expanded once), "" for
    // no user condition.
    int userList(std::string& out);

  private:
    // The date range of the parts: 0 with start and end (either may be
    // empty), or the range's code.
    int dateRange(std::string& start, std::string& end, bool strict);
    // The quoted texts of the kinds, joined by ",".
    int outlineList(std::string& out);

    CXString syear_, smonth_, sday_;
    CXString eyear_, emonth_, eday_;
    CXListString kinds_;
    CXListString modules_;
    CXListString carriers_;
    CXAccessRight users_;
    CXString lognm_;
    bool timeOrder_ = false;
    int deleteStep_ = 0;
    CXString sortDirection_;
    CXString sortColumn_;
    CXGroupMemberSource* groups_ = nullptr;
};
