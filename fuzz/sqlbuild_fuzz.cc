// The SQL statement builder with values from outside: whatever the values,
// a statement that is built parses with SQLite as one whole statement on
// TT_ACCESSLOG and does nothing but what it was built for (checked with
// SQLite's authorizer while it is prepared), and a statement that is not
// built has a reason the builder gives.
//
// Input, one item a line:
//   first line   SELECT | SELECT DISTINCT | DELETE | UPDATE | INSERT
//   <kind key=value   lower bound       >kind key=value   upper bound
//   =kind key=value   one-of value      !kind key=value   excluded value
//   ~kind key=value   match             @kind key=value   in-list (0: NOT IN)
//   fkind key=value   field to set      nkey              column to select
//   okey=direction    sort key
// kind is decimal (0 when missing). Names come from the program, never from
// outside, so a key names a column of TT_ACCESSLOG: the column of that name,
// else one picked by its bytes. Values are taken as they are (a NUL ends
// them, as it ends every text of the system).
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "cs3base/sqlbuild.h"
#include "fuzz_support.h"
#include "log/acclog_template.h"
#include "platform/result.h"
#include "platform/sjis.h"

namespace {

constexpr char kTable[] = "TT_ACCESSLOG";

enum class Kind { kSelect, kDelete, kUpdate, kInsert };

struct Check {
    Kind kind = Kind::kSelect;
    std::string fault;  // the first thing the statement must not do
};

bool IsColumn(const char* name) {
    for (const CXioColumn& c : kAccLogColumns)
        if (name && strcasecmp(c.name, name) == 0) return true;
    return false;
}

int Authorize(void* arg, int action, const char* a3, const char* a4, const char*, const char*) {
    Check& check = *static_cast<Check*>(arg);
    auto fault = [&](const std::string& what) {
        if (check.fault.empty()) check.fault = what;
        return SQLITE_OK;  // go on: the check reports it after the prepare
    };
    auto onTable = [&](const char* table) { return table && strcasecmp(table, kTable) == 0; };
    switch (action) {
        case SQLITE_SELECT:
            if (check.kind != Kind::kSelect) return fault("a SELECT inside");
            return SQLITE_OK;
        case SQLITE_READ:
            if (!onTable(a3) || !IsColumn(a4))
                return fault(std::string("reads ") + (a3 ? a3 : "?") + "." + (a4 ? a4 : "?"));
            return SQLITE_OK;
        case SQLITE_INSERT:
            if (check.kind != Kind::kInsert || !onTable(a3)) return fault("inserts");
            return SQLITE_OK;
        case SQLITE_UPDATE:
            if (check.kind != Kind::kUpdate || !onTable(a3) || !IsColumn(a4)) return fault("updates");
            return SQLITE_OK;
        case SQLITE_DELETE:
            if (check.kind != Kind::kDelete || !onTable(a3)) return fault("deletes");
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            if (a4 && (strcasecmp(a4, "to_date") == 0 || strcasecmp(a4, "upper") == 0 ||
                       strcasecmp(a4, "like") == 0))
                return SQLITE_OK;
            return fault(std::string("calls ") + (a4 ? a4 : "?"));
        default:
            return fault("action " + std::to_string(action));
    }
}

// TO_DATE is the other dialect's; a stand-in lets the statements that hold
// it be prepared and run here.
void ToDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, argv[0]);
}

sqlite3* Db() {
    static sqlite3* db = [] {
        sqlite3* h = nullptr;
        FUZZ_CHECK(sqlite3_open(":memory:", &h) == SQLITE_OK, "in-memory database");
        FUZZ_CHECK(sqlite3_exec(h, kAccLogSchemaSql, nullptr, nullptr, nullptr) == SQLITE_OK,
                   "schema");
        sqlite3_create_function(h, "TO_DATE", 2, SQLITE_UTF8, nullptr, ToDate, nullptr, nullptr);
        return h;
    }();
    return db;
}

const char* ColumnOf(const std::string& key) {
    for (const CXioColumn& c : kAccLogColumns)
        if (key == c.name) return c.name;
    unsigned h = 0;
    for (unsigned char c : key) h = h * 31 + c;
    return kAccLogColumns[h % kAccLogColumnCount].name;
}

struct Lists {
    CXioEntryList lower, upper, oneOf, excluded, matches, inList, fields, names, sort;
};

void Add(CXioEntryList& list, const std::string& key, const std::string& value, int kind) {
    CXioEntry e;
    e.key = ColumnOf(key);
    e.value = value;
    e.kind = kind;
    list.push_back(std::move(e));
}

// Why the builder may refuse the lists (-62).
bool MayRefuse(Kind kind, const Lists& l) {
    if (!l.inList.empty()) return true;  // its values are checked
    if (kind == Kind::kUpdate && l.fields.empty()) return true;
    if (kind == Kind::kInsert && l.fields.empty() && l.oneOf.empty()) return true;
    for (const CXioEntryList* list : {&l.lower, &l.upper, &l.oneOf, &l.excluded, &l.matches,
                                      &l.fields}) {
        for (const CXioEntry& e : *list) {
            if (e.value.size() > kSqlMaxValue) return true;
            if (e.kind == 1 && e.value.empty()) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = accfuzz::Split(input, '\n');
    if (lines.empty()) return 0;

    Kind kind = Kind::kSelect;
    bool distinct = false;
    const std::string& head = lines[0];
    if (head.rfind("SELECT DISTINCT", 0) == 0) distinct = true;
    else if (head.rfind("SELECT", 0) == 0) kind = Kind::kSelect;
    else if (head.rfind("DELETE", 0) == 0) kind = Kind::kDelete;
    else if (head.rfind("UPDATE", 0) == 0) kind = Kind::kUpdate;
    else if (head.rfind("INSERT", 0) == 0) kind = Kind::kInsert;
    else kind = static_cast<Kind>(head.empty() ? 0 : static_cast<unsigned char>(head[0]) % 4);

    Lists l;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (line.empty()) continue;
        const char list = line[0];
        size_t p = 1;
        int k = 0;
        while (p < line.size() && line[p] >= '0' && line[p] <= '9' && k < 100000)
            k = k * 10 + (line[p++] - '0');
        if (p < line.size() && line[p] == ' ') ++p;
        const size_t eq = line.find('=', p);
        const std::string key = line.substr(p, eq == std::string::npos ? std::string::npos : eq - p);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        value = value.substr(0, value.find('\0'));
        switch (list) {
            case '<': Add(l.lower, key, value, k); break;
            case '>': Add(l.upper, key, value, k); break;
            case '=': Add(l.oneOf, key, value, k); break;
            case '!': Add(l.excluded, key, value, k); break;
            case '~': Add(l.matches, key, value, k); break;
            case '@': Add(l.inList, key, value, k); break;
            case 'f': Add(l.fields, key, value, k); break;
            case 'n': Add(l.names, key, "", k); break;
            case 'o': Add(l.sort, key, value, 0); break;
            default: break;
        }
    }
    if (kind == Kind::kInsert) {
        // A program names a column once in an INSERT.
        CXioEntryList* lists[] = {&l.fields, &l.oneOf};
        std::vector<std::string> seen;
        for (CXioEntryList* list : lists) {
            std::erase_if(*list, [&](const CXioEntry& e) {
                for (const std::string& s : seen)
                    if (s == e.key) return true;
                seen.push_back(e.key);
                return false;
            });
        }
    }

    std::string sql;
    int rc = 0;
    switch (kind) {
        case Kind::kSelect:
            rc = SqlMakeSelect(kTable, l.names, l.lower, l.upper, l.oneOf, l.excluded, l.matches,
                               l.inList, l.sort, distinct, sql);
            break;
        case Kind::kDelete:
            rc = SqlMakeDelete(kTable, l.lower, l.upper, l.oneOf, l.excluded, l.matches, l.inList,
                               sql);
            break;
        case Kind::kUpdate:
            rc = SqlMakeUpdate(kTable, l.fields, l.lower, l.upper, l.oneOf, l.excluded, l.matches,
                               l.inList, sql);
            break;
        case Kind::kInsert:
            rc = SqlMakeInsert(kTable, l.fields, l.oneOf, sql);
            break;
    }
    if (rc != 0) {
        FUZZ_CHECK(rc == kRcCannotBuild, "builder result " + std::to_string(rc));
        FUZZ_CHECK(MayRefuse(kind, l), "refused without a reason");
        FUZZ_CHECK(sql.empty(), "a refused statement left text");
        return 0;
    }

    // As the connection runs it: converted to UTF-8 first.
    std::string utf8;
    FUZZ_CHECK(comSjisToUtf8(sql.c_str(), utf8) == 0, "conversion");
    sqlite3* db = Db();
    Check check;
    check.kind = kind;
    sqlite3_set_authorizer(db, Authorize, &check);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int prc = sqlite3_prepare_v2(db, utf8.c_str(), -1, &stmt, &tail);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    FUZZ_CHECK(prc == SQLITE_OK && stmt,
               "does not parse: " + std::string(sqlite3_errmsg(db)) + ": " + utf8.substr(0, 300));
    FUZZ_CHECK(tail && std::strspn(tail, " \t\r\n") == std::strlen(tail),
               "more than one statement: " + utf8.substr(0, 300));
    FUZZ_CHECK(check.fault.empty(), check.fault + ": " + utf8.substr(0, 300));
    FUZZ_CHECK((sqlite3_stmt_readonly(stmt) != 0) == (kind == Kind::kSelect),
               "read-only flag: " + utf8.substr(0, 300));
    // It also runs, inside a transaction that is rolled back.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int src;
    for (int rows = 0; (src = sqlite3_step(stmt)) == SQLITE_ROW && rows < 10; ++rows) {
    }
    FUZZ_CHECK(src == SQLITE_DONE || src == SQLITE_ROW,
               "does not run: " + std::string(sqlite3_errmsg(db)) + ": " + utf8.substr(0, 300));
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
}
