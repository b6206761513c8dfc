#include "batch/acclogquery.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <memory>
#include <new>

#include "batch/acclogstatus.h"
#include "batch/cmdline.h"
#include "batch/jsonwriter.h"
#include "batch/loggingbatch.h"
#include "batch/progress.h"
#include "cs3base/s3readonly.h"
#include "cs3base/sqlstore.h"
#include "dataobj/sqlaccess.h"
#include "cxiocom/office.h"
#include "dataobj/recordlist.h"
#include "dataobj/table.h"
#include "log/acclog_template.h"
#include "log/xioacclogging.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

bool isIntegerColumn(size_t index) {
    return index < std::size(kAccLogColumns) &&
           kAccLogColumns[index].type == CXioTable::kColInteger;
}

// ---------------------------------------------------------------------------
// CSV

class CsvWriter : public CXRowWriter {
  public:
    explicit CsvWriter(FILE* out) : out_(out) {}
    void begin(const std::vector<std::string>& columns) override {
        std::vector<CXQueryValue> header(columns.begin(), columns.end());
        row(header);
    }
    void row(const std::vector<CXQueryValue>& values) override {
        line_.clear();
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) line_ += ',';
            if (values[i]) field(*values[i]);
        }
        line_ += "\r\n";
        std::fwrite(line_.data(), 1, line_.size(), out_);
    }
    void end() override {}

  private:
    void field(const std::string& v) {
        const bool quote = v.find_first_of(",\"\r\n") != std::string::npos ||
                           (!v.empty() && (v.front() == ' ' || v.back() == ' '));
        if (!quote) {
            line_ += v;
            return;
        }
        line_ += '"';
        for (char c : v) {
            if (c == '"') line_ += '"';
            line_ += c;
        }
        line_ += '"';
    }
    FILE* out_;
    std::string line_;
};

// ---------------------------------------------------------------------------
// JSON Lines

class JsonlWriter : public CXRowWriter {
  public:
    explicit JsonlWriter(FILE* out) : out_(out) {}
    void begin(const std::vector<std::string>& columns) override { columns_ = columns; }
    void row(const std::vector<CXQueryValue>& values) override {
        CXJsonWriter j(out_, CXJsonWriter::kCompact);
        j.beginObject();
        for (size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
            j.key(columns_[i].c_str());
            if (!values[i]) {
                j.null();
                continue;
            }
            std::string v = *values[i];
            if (isIntegerColumn(i) && v.size() <= 18 && comStrIsInteger(v))
                j.number(std::strtoll(v.c_str(), nullptr, 10));
            else
                j.text(*values[i]);
        }
        j.endObject();  // the line feed at the top level
    }
    void end() override {}

  private:
    FILE* out_;
    std::vector<std::string> columns_;
};

// ---------------------------------------------------------------------------
// Table

// Code point of the UTF-8 sequence at s[i] and its length; a byte that
// starts none counts as one character of width 1.
uint32_t codePointAt(const std::string& s, size_t i, size_t* len) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + n > s.size()) n = 1;
    uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            *len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    *len = n;
    return cp;
}

int widthOf(uint32_t cp) {
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The text for a cell: control characters as blanks, cut to at most max
// columns ("..." marks the cut).
std::string cell(const std::string& v, size_t max) {
    std::string out;
    size_t width = 0;
    for (size_t i = 0; i < v.size();) {
        size_t n;
        const uint32_t cp = codePointAt(v, i, &n);
        const size_t w = static_cast<size_t>(widthOf(cp));
        if (width + w > max) {
            while (width + 3 > max && !out.empty()) {
                // Back off whole characters until "..." fits.
                size_t back = out.size() - 1;
                while (back > 0 && (static_cast<unsigned char>(out[back]) & 0xC0) == 0x80) --back;
                width -= AccLogDisplayWidth(out.substr(back));
                out.resize(back);
            }
            return out + "...";
        }
        if (cp < 0x20 || cp == 0x7F)
            out += ' ';
        else if (n == 1 && cp >= 0x80)
            out += "\xEF\xBF\xBD";
        else
            out.append(v, i, n);
        width += w;
        i += n;
    }
    return out;
}

class TableWriter : public CXRowWriter {
  public:
    explicit TableWriter(FILE* out) : out_(out) {}
    void begin(const std::vector<std::string>& columns) override {
        for (const Shown& s : kShown) {
            const auto it = std::find(columns.begin(), columns.end(), s.column);
            index_.push_back(it == columns.end() ? SIZE_MAX
                                                 : static_cast<size_t>(it - columns.begin()));
            widths_.push_back(std::strlen(s.title));
        }
    }
    void row(const std::vector<CXQueryValue>& values) override {
        std::vector<std::string> cells;
        for (size_t c = 0; c < index_.size(); ++c) {
            std::string v = index_[c] < values.size() && values[index_[c]] ? *values[index_[c]]
                                                                            : std::string("-");
            if (std::strcmp(kShown[c].column, "access_time") == 0) v = AccLogShowTime(v);
            cells.push_back(cell(v, kMaxWidth));
        }
        if (!started_) {
            // The first rows set the widths; they are held until then.
            for (size_t c = 0; c < cells.size(); ++c)
                widths_[c] = std::max(widths_[c], AccLogDisplayWidth(cells[c]));
            held_.push_back(std::move(cells));
            if (held_.size() >= kWidthRows) start();
            return;
        }
        line(cells);
    }
    void end() override {
        if (!started_) start();
    }

  private:
    struct Shown {
        const char* column;
        const char* title;
    };
    static constexpr Shown kShown[] = {
        {"access_time", "ACCESS TIME"}, {"sid_user", "USER"},     {"login_username", "LOGIN"},
        {"sid_module", "MODULE"},       {"proc_outline", "OUTLINE"}, {"proc_result", "RESULT"},
        {"remote_ip", "REMOTE IP"},     {"table_name", "TABLE"},   {"target_col", "TARGET"},
    };
    static constexpr size_t kMaxWidth = 40;
    static constexpr size_t kWidthRows = 200;

    void start() {
        started_ = true;
        std::vector<std::string> titles;
        for (const Shown& s : kShown) titles.push_back(s.title);
        line(titles);
        for (const auto& cells : held_) line(cells);
        held_.clear();
        held_.shrink_to_fit();
    }
    void line(const std::vector<std::string>& cells) {
        std::string s;
        for (size_t c = 0; c < cells.size(); ++c) {
            s += cells[c];
            if (c + 1 < cells.size()) {
                const size_t w = AccLogDisplayWidth(cells[c]);
                s += std::string(widths_[c] > w ? widths_[c] - w + 2 : 2, ' ');
            }
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        s += '\n';
        std::fwrite(s.data(), 1, s.size(), out_);
    }

    FILE* out_;
    std::vector<size_t> index_;
    std::vector<size_t> widths_;
    std::vector<std::vector<std::string>> held_;
    bool started_ = false;
};

// ---------------------------------------------------------------------------
// Databases of the range

struct PeriodDb {
    std::string name, start, end;
};

// Whether the period of the database meets the days of the range.
bool overlaps(const PeriodDb& db, const std::string& sinceDay, const std::string& untilDay) {
    if (db.start.empty() && db.end.empty()) return true;  // the single database
    const std::string& last = db.end.empty() ? db.start : db.end;
    if (!untilDay.empty() && db.start > untilDay) return false;
    if (!sinceDay.empty() && last < sinceDay) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Options

bool isInteger(const std::string& s) {
    size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The items of a comma-separated list, each an integer of at most maxLen
// characters; names may stand for numbers.
bool parseList(const char* option, const char* text, size_t maxLen,
               const std::vector<std::pair<const char*, const char*>>& names,
               std::vector<std::string>& out, std::string& error) {
    const std::string s = text;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        std::string item = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                       : comma - start);
        for (const auto& [name, number] : names)
            if (item == name) item = number;
        if (!isInteger(item) || item.size() > maxLen) {
            error = std::string("--") + option + ": " + CmdQuote(item.c_str()) + " is no " +
                    (names.empty() ? "number" : "kind") + " of at most " +
                    std::to_string(maxLen) + " characters";
            return false;
        }
        out.push_back(item);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

bool AccLogParseQuery(const CXCmdLine& cl, CXAccLogQuery& q, std::string& error) {
    if (const char* v = cl.value("since"); v && !CmdParseDateTime(v, false, q.since, error)) {
        error = "--since: " + error;
        return false;
    }
    if (const char* v = cl.value("until"); v && !CmdParseDateTime(v, true, q.until, error)) {
        error = "--until: " + error;
        return false;
    }
    if (!q.since.empty() && !q.until.empty() && q.since > q.until) {
        error = "--since lies after --until";
        return false;
    }
    // The widths the query conditions take: user ids as ids (9 digits), the
    // others at most 3 characters.
    if (const char* v = cl.value("user"); v && !parseList("user", v, 9, {}, q.users, error))
        return false;
    if (q.users.size() > 2000) {
        error = "--user: more than 2000 user ids";
        return false;
    }
    static const std::vector<std::pair<const char*, const char*>> kKinds = {
        {"login", "1"}, {"update", "2"}, {"export", "3"},
        {"download", "4"}, {"mailin", "5"}, {"mailout", "6"}};
    if (const char* v = cl.value("outline"); v && !parseList("outline", v, 3, kKinds, q.outlines, error))
        return false;
    if (const char* v = cl.value("module"); v && !parseList("module", v, 3, {}, q.modules, error))
        return false;
    if (const char* v = cl.value("carrier"); v && !parseList("carrier", v, 3, {}, q.carriers, error))
        return false;
    if (const char* v = cl.value("sort")) {
        std::string s = v;
        const size_t colon = s.find(':');
        if (colon != std::string::npos) {
            const std::string dir = s.substr(colon + 1);
            if (dir != "desc" && dir != "asc") {
                error = "--sort: " + CmdQuote(v) + ": the direction is asc or desc";
                return false;
            }
            q.descending = dir == "desc";
            s.resize(colon);
        }
        const bool known = std::any_of(std::begin(kAccLogColumns), std::end(kAccLogColumns),
                                       [&](const CXioColumn& c) { return s == c.name; });
        if (!known) {
            error = "--sort: " + CmdQuote(s.c_str()) + " is no column of TT_ACCESSLOG";
            return false;
        }
        q.sortColumn = s;
    }
    if (const char* v = cl.value("limit")) {
        int n = 0;
        if (!CmdParseSeconds(v, &n, error)) {
            error = "--limit: " + CmdQuote(v) + " is no whole number";
            return false;
        }
        q.limit = n;
    }
    if (const char* v = cl.value("format")) {
        const std::string f = v;
        if (f == "table")
            q.format = CXAccLogQuery::kTable;
        else if (f == "csv")
            q.format = CXAccLogQuery::kCsv;
        else if (f == "jsonl")
            q.format = CXAccLogQuery::kJsonl;
        else {
            error = "--format: " + CmdQuote(v) + " is none of table, csv, jsonl";
            return false;
        }
    }
    return true;
}

namespace {

int conditionsSql(const CXAccLogQuery& q, std::string& sql) {
    CXioLoggingBatch cond;
    int rc = 0;
    auto set = [&](const char* key, const std::string& value) {
        if (rc == 0) rc = cond.setField(key, value.c_str());
    };
    // Days only: a time of day is applied to the rows as they come.
    if (!q.since.empty()) {
        set("syear", q.since.substr(0, 4));
        set("smonth", q.since.substr(4, 2));
        set("sday", q.since.substr(6, 2));
    }
    if (!q.until.empty()) {
        set("eyear", q.until.substr(0, 4));
        set("emonth", q.until.substr(4, 2));
        set("eday", q.until.substr(6, 2));
    }
    // Each value under a key of its own: the keys match by their beginning.
    for (size_t i = 0; i < q.outlines.size(); ++i)
        set(("sproc_outline" + std::to_string(i)).c_str(), q.outlines[i]);
    for (size_t i = 0; i < q.modules.size(); ++i)
        set(("saccloggingmodule" + std::to_string(i)).c_str(), q.modules[i]);
    for (size_t i = 0; i < q.carriers.size(); ++i)
        set(("scarrier_flg" + std::to_string(i)).c_str(), q.carriers[i]);
    if (rc != 0) return rc;
    if (!q.users.empty()) {
        CXAccessRight& who = cond.userSelection();
        if ((rc = who.accesskind.set("0")) != 0) return rc;
        for (const std::string& u : q.users)
            if ((rc = who.user.add(u.c_str())) != 0) return rc;
    }
    if (q.sortColumn.empty() && !q.descending) {
        cond.setTimeOrder(true);
    } else {
        if ((rc = cond.setSortColumn(q.sortColumn.empty() ? "access_time" : q.sortColumn.c_str())) != 0)
            return rc;
        if ((rc = cond.setSortDirection(q.descending ? "0" : "1")) != 0) return rc;
    }
    // The statement's text through the SQL store, as a table record builds it;
    // the operator command has no application context that installs it.
    const bool installed = CXioSqlAccess::installed() != nullptr;
    if (!installed) S3LiteInstallSqlStore();
    struct Remove {
        bool on;
        ~Remove() {
            if (on) S3LiteRemoveSqlStore();
        }
    } remove{!installed};
    CXioSqlStore store;
    if ((rc = store.OpenForSelect(cond)) != 0) return rc;
    CS3DataDbItem* item = store.itemOf(cond);
    rc = item ? cond.buildSelect(*item, sql) : kRcNotAttached;
    (void)store.Close(cond);  // only the statement's text was wanted
    return rc;
}

// ---------------------------------------------------------------------------
// Keyset paging
//
// Each page continues after the last row of the page before, by the keys of
// the statement's order and the rowid, instead of skipping the rows read so
// far (OFFSET): a page costs the same at the end of a database as at its
// start, and rows that a merge adds or an expiry removes between two pages
// never make a row come twice or go missing. The library's statement stays
// as it is: it reads from a common table expression named TT_ACCESSLOG,
// which is the table's rows after the last key (main.TT_ACCESSLOG is the
// table itself), with the rowid and the keys as SQL literals (quote()) added
// as columns; SQLite folds it into the statement, so the index on
// access_time still bounds the pages of the time order.
//
// NULL sorts before every value. So that every page stays a range the index
// can bound, the NULL and the non-NULL values of the first key are read as
// two runs, one after the other in the order's direction.

struct OrderKey {
    std::string column;
    bool descending = false;
};

// The keys of the statement's ORDER BY, which the library puts at its end:
// 0, or kRcCannotBuild when it has none or names something that is no column.
int orderKeys(const std::string& sql, std::vector<OrderKey>& keys) {
    const std::string marker = " ORDER BY ";
    const size_t at = sql.rfind(marker);
    if (at == std::string::npos) return kRcCannotBuild;
    const std::string list = sql.substr(at + marker.size());
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
        OrderKey key;
        const size_t blank = item.find(' ');
        if (blank != std::string::npos) {
            const std::string dir = item.substr(blank + 1);
            if (strcasecmp(dir.c_str(), "DESC") == 0)
                key.descending = true;
            else if (strcasecmp(dir.c_str(), "ASC") != 0)
                return kRcCannotBuild;
            item.resize(blank);
        }
        const bool known = std::any_of(std::begin(kAccLogColumns), std::end(kAccLogColumns),
                                       [&](const CXioColumn& c) { return strcasecmp(item.c_str(), c.name) == 0; });
        if (!known) return kRcCannotBuild;
        key.column = item;
        keys.push_back(std::move(key));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return keys.empty() ? kRcCannotBuild : 0;
}

// Where a database's reading stands: the run of the first key (0 or 1) and,
// after a full page, the keys of its last row as literals (and its rowid).
struct Keyset {
    int run = 0;
    bool anchored = false;
    std::vector<std::string> last;  // one literal per key, "NULL" for NULL
    std::string lastRowid;
};

// Rows after the anchor by the keys from i on, then the rowid.
std::string after(const std::vector<OrderKey>& keys, const Keyset& k, size_t i) {
    if (i == keys.size()) return "acclog_rowid>" + k.lastRowid;
    const std::string& c = keys[i].column;
    const std::string& v = k.last[i];
    const bool null = v == "NULL";
    const std::string later = !keys[i].descending ? (null ? c + " IS NOT NULL" : c + ">" + v)
                                                  : (null ? "0" : "(" + c + "<" + v + " OR " + c + " IS NULL)");
    const std::string same = null ? c + " IS NULL" : c + "=" + v;
    return "(" + later + " OR (" + same + " AND " + after(keys, k, i + 1) + "))";
}

// The condition of the next page.
std::string pageCondition(const std::vector<OrderKey>& keys, const Keyset& k) {
    const std::string& c = keys[0].column;
    // Ascending, the NULLs come first; descending, last.
    const bool nullRun = (k.run == 0) != keys[0].descending;
    if (!k.anchored) return c + (nullRun ? " IS NULL" : " IS NOT NULL");
    const std::string rest = keys.size() > 1 ? after(keys, k, 1) : "acclog_rowid>" + k.lastRowid;
    if (nullRun) return c + " IS NULL AND " + rest;
    const std::string& v = k.last[0];
    const char* bound = keys[0].descending ? "<" : ">";
    return c + bound + "=" + v + " AND (" + c + bound + v + " OR (" + c + "=" + v + " AND " + rest + "))";
}

// The page statement: the library's statement over the rows after the
// anchor, ordered to the rowid, at most kPageRows rows.
std::string pageSql(const std::string& sql, const std::vector<OrderKey>& keys, const Keyset& k) {
    std::string out = "WITH TT_ACCESSLOG AS (SELECT *,rowid AS acclog_rowid";
    for (size_t i = 0; i < keys.size(); ++i)
        out += ",quote(" + keys[i].column + ") AS acclog_k" + std::to_string(i);
    out += " FROM main.TT_ACCESSLOG WHERE " + pageCondition(keys, k) + ") ";
    out += sql;
    out += ",acclog_rowid LIMIT " + std::to_string(kPageRows);
    return out;
}

}  // namespace

CXQuerySql AccLogQuerySql() {
    return conditionsSql;
}

std::unique_ptr<CXRowWriter> AccLogCsvWriter(FILE* out) {
    return std::make_unique<CsvWriter>(out);
}

std::unique_ptr<CXRowWriter> AccLogJsonlWriter(FILE* out) {
    return std::make_unique<JsonlWriter>(out);
}

std::unique_ptr<CXRowWriter> AccLogTableWriter(FILE* out) {
    return std::make_unique<TableWriter>(out);
}

size_t AccLogDisplayWidth(const std::string& s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n;
        width += static_cast<size_t>(widthOf(codePointAt(s, i, &n)));
        i += n;
    }
    return width;
}

int AccLogRunQuery(const CXAccLogQuery& q, const CXQuerySql& makeSql, CXRowWriter& writer,
                   CXProgress* progress, CXQueryResult& result) {
    try {
        if (!makeSql) return kRcBadArgument;
        std::string sjisSql, sql;
        if (const int rc = makeSql(q, sjisSql); rc != 0) return rc;
        if (comSjisToUtf8(sjisSql.c_str(), sql) != 0) return kRcNoMemory;
        std::vector<OrderKey> keys;
        if (const int rc = orderKeys(sql, keys); rc != 0) return rc;

        CXioOffice office;
        (void)office.reload();  // a missing or unreadable file leaves the defaults
        CXioTextList list;
        if (const int rc = ListPeriodDbs(&list, &office); rc != 0) return rc;
        const std::string sinceDay = q.since.substr(0, 8), untilDay = q.until.substr(0, 8);
        std::vector<PeriodDb> dbs;
        for (int i = 0; i < list.memberCount(); ++i) {
            PeriodDb db{list.memberText(i), "", ""};
            ParsePeriodDbName(db.name.c_str(), db.start, db.end);
            if (overlaps(db, sinceDay, untilDay)) dbs.push_back(std::move(db));
        }
        // Period order; the names without a period ("acclogging.db") first.
        std::sort(dbs.begin(), dbs.end(), [](const PeriodDb& a, const PeriodDb& b) {
            return a.start != b.start ? a.start < b.start : a.name < b.name;
        });
        const bool timeOrder = q.sortColumn.empty() || q.sortColumn == "access_time";
        if (timeOrder && q.descending) std::reverse(dbs.begin(), dbs.end());

        std::vector<std::string> columns;
        for (const CXioColumn& c : kAccLogColumns) columns.push_back(c.name);
        writer.begin(columns);

        const std::string dir = office.loggingdir.text();
        std::vector<std::vector<CXQueryValue>> page;
        std::vector<size_t> at;  // result column of each output column
        size_t timeColumn = 0;
        for (size_t d = 0; d < dbs.size(); ++d) {
            if (progress)
                progress->update(static_cast<int64_t>(d + 1), static_cast<int64_t>(dbs.size()));
            if (q.limit >= 0 && result.rows >= q.limit) break;
            CS3ReadOnly db;
            int rc = db.open(dir.c_str(), dbs[d].name.c_str());
            if (rc == kRcNotFound) continue;  // expired meanwhile
            ++result.databases;
            Keyset keyset;
            while (rc == 0) {
                page.clear();
                rc = db.query(pageSql(sql, keys, keyset).c_str(),
                              [&](const std::vector<CXQueryValue>& row) {
                                  page.push_back(row);
                                  return 0;
                              });
                if (rc != 0) break;
                // The read lock is gone: the page is written at the reader's pace.
                const auto& names = db.columns();
                auto indexOf = [&](const std::string& name) {
                    for (size_t r = 0; r < names.size(); ++r)
                        if (strcasecmp(names[r].c_str(), name.c_str()) == 0) return r;
                    return SIZE_MAX;
                };
                at.assign(columns.size(), SIZE_MAX);
                for (size_t c = 0; c < columns.size(); ++c) at[c] = indexOf(columns[c]);
                timeColumn = at[0];
                std::vector<CXQueryValue> out(columns.size());
                for (const auto& row : page) {
                    const CXQueryValue& t = timeColumn < row.size() ? row[timeColumn] : std::nullopt;
                    const std::string time = t ? *t : std::string();
                    if (!q.since.empty() && time < q.since) continue;
                    if (!q.until.empty() && time > q.until) continue;
                    for (size_t c = 0; c < columns.size(); ++c)
                        out[c] = at[c] < row.size() ? row[at[c]] : std::nullopt;
                    writer.row(out);
                    if (q.limit >= 0 && ++result.rows >= q.limit) break;
                    if (q.limit < 0) ++result.rows;
                }
                if (q.limit >= 0 && result.rows >= q.limit) break;
                if (page.size() < static_cast<size_t>(kPageRows)) {
                    // This run of the first key is read; the other one next.
                    if (++keyset.run > 1) break;
                    keyset.anchored = false;
                    continue;
                }
                const auto& lastRow = page.back();
                const size_t rowidAt = indexOf("acclog_rowid");
                keyset.anchored = true;
                keyset.last.assign(keys.size(), "NULL");
                for (size_t i = 0; i < keys.size(); ++i) {
                    const size_t a = indexOf("acclog_k" + std::to_string(i));
                    if (a < lastRow.size() && lastRow[a]) keyset.last[i] = *lastRow[a];
                }
                if (rowidAt >= lastRow.size() || !lastRow[rowidAt]) {
                    rc = kRcCannotBuild;  // no rowid: a table this query cannot page
                    break;
                }
                keyset.lastRowid = *lastRow[rowidAt];
            }
            if (rc != 0) {
                std::string name;
                (void)comSjisToUtf8(dbs[d].name.c_str(), name);  // shown empty without memory
                result.problems.push_back(name + ": " + AccLogCodeText(rc) + ": " + db.error());
            }
        }
        if (progress) progress->finish();
        writer.end();
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}
