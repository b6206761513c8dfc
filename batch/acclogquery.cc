#include "batch/acclogquery.h"

#include <algorithm>
#include <cstdlib>
#include <map>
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
#include "platform/env.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

bool isIntegerColumn(size_t index) {
    return index < std::size(kAccLogColumns) &&
           kAccLogColumns[index].type == CXioTable::kColInteger;
}

// Whether v is the text SQLite gives for an integer (a 64-bit value in its
// shortest decimal form), and its value. An integer column keeps any text
// that reads as such an integer as an integer, so this tells its integers
// from the texts it holds.
bool sqliteInteger(const std::string& v, int64_t* out) {
    const size_t digits = v.size() > 0 && v[0] == '-' ? 1 : 0;
    if (v.size() == digits || v.size() > digits + 19) return false;
    if (v[digits] == '0' && v.size() > digits + 1) return false;
    if (v == "-0") return false;
    uint64_t magnitude = 0;
    for (size_t i = digits; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        const uint64_t d = static_cast<uint64_t>(v[i] - '0');
        if (magnitude > (UINT64_MAX - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    const uint64_t limit = digits ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    *out = digits ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
    return true;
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
            int64_t n = 0;
            if (isIntegerColumn(i) && sqliteInteger(*values[i], &n))
                j.number(n);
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
    void flush() override {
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
// characters.
// The items of a comma-separated text ("a,,b" has an empty one between).
std::vector<std::string> splitCommas(const char* text) {
    const std::string s = text;
    std::vector<std::string> items;
    for (size_t start = 0;;) {
        const size_t comma = s.find(',', start);
        items.push_back(s.substr(start, comma == std::string::npos ? std::string::npos
                                                                   : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

bool parseList(const char* option, const char* text, size_t maxLen, std::vector<std::string>& out,
               std::string& error) {
    for (const std::string& item : splitCommas(text)) {
        if (!isInteger(item) || item.size() > maxLen) {
            error = std::string("--") + option + ": " + CmdQuote(item.c_str()) +
                    " is no number of at most " + std::to_string(maxLen) + " characters";
            return false;
        }
        out.push_back(item);
    }
    return true;
}

// The kinds of --outline, by name or by number. A number that is no kind
// would select nothing by kind, that is every row: it is refused.
bool parseKinds(const char* text, std::vector<std::string>& out, std::string& error) {
    static const std::pair<const char*, int> kKinds[] = {
        {"login", CXioAccLogRecord::kKindLogin},       {"logout", CXioAccLogRecord::kKindLogin},
        {"update", CXioAccLogRecord::kKindUpdate},     {"export", CXioAccLogRecord::kKindExport},
        {"download", CXioAccLogRecord::kKindDownload}, {"mailin", CXioAccLogRecord::kKindMailIn},
        {"mailout", CXioAccLogRecord::kKindMailOut}};
    for (const std::string& item : splitCommas(text)) {
        int kind = 0;
        for (const auto& [name, number] : kKinds)
            if (item == name || item == std::to_string(number)) kind = number;
        if (kind == 0) {
            error = "--outline: " + CmdQuote(item.c_str()) +
                    " is no kind (login, logout, update, export, download, mailin, mailout, or "
                    "1 to 6)";
            return false;
        }
        out.push_back(std::to_string(kind));
    }
    return true;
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
    if (const char* v = cl.value("user"); v && !parseList("user", v, 9, q.users, error))
        return false;
    if (q.users.size() > 2000) {
        error = "--user: more than 2000 user ids";
        return false;
    }
    if (const char* v = cl.value("outline"); v && !parseKinds(v, q.outlines, error)) return false;
    if (const char* v = cl.value("module"); v && !parseList("module", v, 3, q.modules, error))
        return false;
    if (const char* v = cl.value("carrier"); v && !parseList("carrier", v, 3, q.carriers, error))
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
    if (cl.has("follow")) {
        // Rows come as they are stored, without end.
        const char* other = cl.has("until") ? "--until" : cl.has("sort") ? "--sort"
                            : cl.has("limit") ? "--limit" : nullptr;
        if (other) {
            error = std::string("--follow cannot go with ") + other;
            return false;
        }
        q.follow = true;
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

        std::string dir;
        (void)office.logDirPath(dir);  // the listing above found it usable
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

// ---------------------------------------------------------------------------
// Following

namespace {

// Where the following of one database stands: the rowid of the last row
// seen and its values as SQL literals (quote()), access_time first.
struct Followed {
    int64_t mark = 0;
    std::vector<std::string> keys;  // every column, in the order of followKeys()
    bool failing = false;           // its problem was told
};

// The columns that tell the last row seen from another: all of them, since
// rows may share access_time, proc_id and serial_no (or have none).
const std::vector<std::string>& followKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const CXioColumn& c : kAccLogColumns) k.push_back(c.name);
        return k;
    }();
    return keys;
}

// The keys of the row at rowid, as literals (*found false when there is
// none); 0 or the database's code.
int keysAt(CS3ReadOnly& db, int64_t rowid, std::vector<std::string>& keys, bool* found) {
    *found = false;
    keys.clear();
    std::string sql = "SELECT ";
    for (size_t i = 0; i < followKeys().size(); ++i)
        sql += std::string(i ? "," : "") + "quote(" + followKeys()[i] + ")";
    sql += " FROM main.TT_ACCESSLOG WHERE rowid=" + std::to_string(rowid);
    const int rc = db.query(sql.c_str(), [&](const std::vector<CXQueryValue>& row) {
        for (const CXQueryValue& v : row) keys.push_back(v.value_or("NULL"));
        *found = true;
        return 1;  // one row is all
    });
    return rc == 1 ? 0 : rc;
}

// Puts f's mark on the row it last saw again, should a compaction have
// renumbered the rows (or an expiry removed that row) since the last look.
int anchor(CS3ReadOnly& db, Followed& f) {
    if (f.mark == 0 || f.keys.size() != followKeys().size()) return 0;
    std::vector<std::string> now;
    bool found = false;
    if (const int rc = keysAt(db, f.mark, now, &found); rc != 0) return rc;
    if (found && now == f.keys) return 0;
    // The literals are SQLite's own quote() of the values seen.
    std::string where;
    for (size_t i = 0; i < followKeys().size(); ++i)
        where += std::string(i ? " AND " : "") + followKeys()[i] + " IS " + f.keys[i];
    int64_t rowid = 0;
    int rc = db.queryInt(("SELECT max(rowid) FROM main.TT_ACCESSLOG WHERE " + where).c_str(),
                         &rowid);
    if (rc == 0 && rowid == 0) {
        // The row is gone: the rows up to its time count as seen.
        rc = db.queryInt(("SELECT max(rowid) FROM main.TT_ACCESSLOG WHERE access_time<=" +
                          f.keys[0]).c_str(),
                         &rowid);
    }
    if (rc != 0) return rc;
    f.mark = rowid;
    return 0;
}

}  // namespace

int AccLogFollowQuery(const CXAccLogQuery& q, const CXQuerySql& makeSql, CXRowWriter& writer,
                      FILE* out, const std::function<void(const std::string&)>& problem,
                      CXQueryResult& result) {
    try {
        if (!makeSql) return kRcBadArgument;
        std::string sjisSql, sql;
        if (const int rc = makeSql(q, sjisSql); rc != 0) return rc;
        if (comSjisToUtf8(sjisSql.c_str(), sql) != 0) return kRcNoMemory;
        // The library's conditions over the rows stored after the mark, in
        // the order they were stored.
        const size_t order = sql.rfind(" ORDER BY ");
        if (order == std::string::npos) return kRcCannotBuild;
        sql.resize(order);

        std::vector<std::string> columns;
        for (const CXioColumn& c : kAccLogColumns) columns.push_back(c.name);
        writer.begin(columns);

        const std::string sinceDay = q.since.substr(0, 8);
        std::map<std::string, Followed> followed;
        bool first = true;
        std::vector<std::vector<CXQueryValue>> page;
        std::vector<CXQueryValue> row(columns.size());
        for (;;) {
            CXioOffice office;
            (void)office.reload();  // a missing or unreadable file leaves the defaults
            CXioTextList list;
            if (const int rc = ListPeriodDbs(&list, &office); rc != 0) {
                if (first) return rc;
                problem("logging directory: " + AccLogCodeText(rc));
            }
            std::vector<PeriodDb> dbs;
            for (int i = 0; i < list.memberCount(); ++i) {
                PeriodDb db{list.memberText(i), "", ""};
                ParsePeriodDbName(db.name.c_str(), db.start, db.end);
                if (overlaps(db, sinceDay, "")) dbs.push_back(std::move(db));
            }
            std::sort(dbs.begin(), dbs.end(), [](const PeriodDb& a, const PeriodDb& b) {
                return a.start != b.start ? a.start < b.start : a.name < b.name;
            });
            std::string dir;
            (void)office.logDirPath(dir);  // without it the listing above found nothing
            std::map<std::string, Followed> next;
            for (const PeriodDb& d : dbs) {
                const auto known = followed.find(d.name);
                Followed f = known != followed.end() ? known->second : Followed{};
                CS3ReadOnly db;
                int rc = db.open(dir.c_str(), d.name.c_str());
                if (rc == kRcNotFound) continue;  // expired meanwhile
                if (rc == 0 && known == followed.end() && first && q.since.empty()) {
                    // Only rows stored from now on.
                    rc = db.queryInt("SELECT max(rowid) FROM main.TT_ACCESSLOG", &f.mark);
                    bool found = false;
                    if (rc == 0 && f.mark > 0) rc = keysAt(db, f.mark, f.keys, &found);
                } else if (rc == 0) {
                    rc = anchor(db, f);
                }
                while (rc == 0) {
                    page.clear();
                    std::string pageSql = "WITH TT_ACCESSLOG AS (SELECT *,rowid AS acclog_rowid";
                    for (size_t i = 0; i < followKeys().size(); ++i)
                        pageSql += ",quote(" + followKeys()[i] + ") AS acclog_k" +
                                   std::to_string(i);
                    pageSql += " FROM main.TT_ACCESSLOG WHERE rowid>" + std::to_string(f.mark) +
                               ") " + sql + " ORDER BY acclog_rowid LIMIT " +
                               std::to_string(kPageRows);
                    rc = db.query(pageSql.c_str(), [&](const std::vector<CXQueryValue>& r) {
                        page.push_back(r);
                        return 0;
                    });
                    if (rc != 0 || page.empty()) break;
                    const auto& names = db.columns();
                    auto indexOf = [&](const std::string& name) {
                        for (size_t r = 0; r < names.size(); ++r)
                            if (strcasecmp(names[r].c_str(), name.c_str()) == 0) return r;
                        return SIZE_MAX;
                    };
                    std::vector<size_t> at(columns.size());
                    for (size_t c = 0; c < columns.size(); ++c) at[c] = indexOf(columns[c]);
                    const size_t rowidAt = indexOf("acclog_rowid");
                    std::vector<size_t> keyAt;
                    for (size_t i = 0; i < followKeys().size(); ++i)
                        keyAt.push_back(indexOf("acclog_k" + std::to_string(i)));
                    for (const auto& r : page) {
                        const CXQueryValue& t = at[0] < r.size() ? r[at[0]] : std::nullopt;
                        if (q.since.empty() || (t && *t >= q.since)) {
                            for (size_t c = 0; c < columns.size(); ++c)
                                row[c] = at[c] < r.size() ? r[at[c]] : std::nullopt;
                            writer.row(row);
                            ++result.rows;
                        }
                    }
                    const auto& last = page.back();
                    if (rowidAt >= last.size() || !last[rowidAt]) {
                        rc = kRcCannotBuild;  // no rowid: a table that cannot be followed
                        break;
                    }
                    f.mark = std::strtoll(last[rowidAt]->c_str(), nullptr, 10);
                    f.keys.clear();
                    for (size_t a : keyAt)
                        f.keys.push_back(a < last.size() && last[a] ? *last[a] : "NULL");
                    if (page.size() < static_cast<size_t>(kPageRows)) break;
                }
                if (rc != 0) {
                    if (!f.failing) {
                        std::string name;
                        (void)comSjisToUtf8(d.name.c_str(), name);  // shown empty without memory
                        problem(name + ": " + AccLogCodeText(rc) + ": " + db.error());
                        result.problems.push_back(name);
                    }
                    f.failing = true;
                } else {
                    f.failing = false;
                }
                next[d.name] = std::move(f);
            }
            followed = std::move(next);
            result.databases = static_cast<int64_t>(followed.size());
            first = false;
            writer.flush();
            std::fflush(out);
            if (std::ferror(out)) return 0;  // nobody reads any more
            // The platform's sleep, which a stop of this process cuts short.
            if (!comEnv()->SleepSeconds(1)) break;
        }
        writer.end();
        std::fflush(out);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}
