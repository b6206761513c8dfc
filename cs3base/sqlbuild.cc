/*
 * Turns entry lists into SQL text by appending to one output string. where() renders the condition
 * parts in a fixed order, and each public builder wraps its own statement text around that inside
 * guarded, which empties the output on any failure, including a failed allocation. Values become
 * literals through value(), or parameter values through boundValue() for the bound insert; names
 * are appended unchanged. runsByName groups entries of one name so that they can be joined with
 * OR.
 */
#include "cs3base/sqlbuild.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace {

using Run = std::vector<const CXioEntry*>;

// A plain decimal number: optional sign, digits, optional '.' and digits.
bool isPlainNumber(const std::string& v) {
    // "-12.5" passes; "12.", ".5", "+", "1e5" and "" fail, because at least one digit must come
    // before the point and after it.
    size_t i = 0, n = v.size();
    if (i < n && (v[i] == '-' || v[i] == '+')) ++i;
    size_t digits = i;
    while (i < n && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == digits) return false;
    if (i < n && v[i] == '.') {
        size_t frac = ++i;
        while (i < n && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == frac) return false;
    }
    return i == n;
}

// Appends text with every single quote doubled: the runs between quotes in
// one piece each.
void appendDoubled(std::string_view text, std::string& out) {
    for (;;) {
        // Example: "it's" finds the quote at 2, appends "it'" and one more quote, then appends the
        // rest "s", giving "it''s".
        size_t q = text.find('\'');
        if (q == std::string_view::npos) {
            out.append(text);
            return;
        }
        out.append(text.substr(0, q + 1));
        out += '\'';
        text.remove_prefix(q + 1);
    }
}

int quoted(const std::string& v, std::string& out) {
    // The limit is checked on the raw length, so the written literal can exceed kSqlMaxValue once
    // its quotes are doubled and the enclosing quotes added.
    if (v.size() > kSqlMaxValue) return kRcTooLong;
    out += '\'';
    appendDoubled(v, out);
    out += '\'';
    return 0;
}

// The value of e as an SQL value, by its kind.
int value(const CXioEntry& e, std::string& out) {
    switch (e.kind) {
        case 1:
            if (e.value.empty()) return kRcCannotBuild;
            // "3.5" is written bare, while "1e5" or "12abc" becomes the quoted literal '1e5' or
            // '12abc'.
            if (isPlainNumber(e.value)) {
                out += e.value;
                return 0;
            }
            return quoted(e.value, out);  // not a number: only ever a literal
        case 2:
        case 3: {
            out += "TO_DATE(";
            int rc = quoted(e.value, out);
            if (rc != 0) return rc;
            // Kind 2 takes an eight-digit date and kind 3 a fourteen-digit date-time; the value is
            // quoted, not checked.
            out += e.kind == 2 ? ",'YYYYMMDD')" : ",'YYYYMMDDHH24MISS')";
            return 0;
        }
        default:
            return quoted(e.value, out);
    }
}

// The value of e as value() writes it, for binding: what SQLite stores
// from that literal. *literalOnly for a value whose literal is more than a
// text or an integer of at most 18 digits (SQLite's own number parsing, or
// a function, decides what it stores).
int boundValue(const CXioEntry& e, SqlValue& out, bool* literalOnly) {
    switch (e.kind) {
        case 1: {
            if (e.value.empty()) return kRcCannotBuild;
            if (!isPlainNumber(e.value)) break;  // quoted, as a text
            // Example: "-0042" gives sign 1 and 4 digits; the loop builds 42, and number becomes
            // -42, as the literal -0042 would store.
            const size_t sign = e.value[0] == '-' ? 1 : 0;
            const size_t digits = e.value.size() - sign;
            // At most 18 digits always fit in a long long, so the loop below cannot overflow. A
            // leading '+', more digits or a fraction is left to the literal form.
            if (e.value[0] == '+' || digits > 18 ||
                e.value.find('.') != std::string::npos) {
                *literalOnly = true;
                return 0;
            }
            long long n = 0;
            for (size_t i = sign; i < e.value.size(); ++i) n = n * 10 + (e.value[i] - '0');
            out.isInteger = true;
            out.number = sign ? -n : n;
            out.text = {};
            return 0;
        }
        case 2:
        case 3:
            *literalOnly = true;
            return 0;
        default:
            break;
    }
    // Only text kinds and kind-1 values that are not numbers get this far. They are bound as
    // texts, just as value() quotes them.
    if (e.value.size() > kSqlMaxValue) return kRcTooLong;
    out.isInteger = false;
    out.number = 0;
    // The view points into e.value, so the entry list must outlive the values until they are
    // bound.
    out.text = e.value;
    return 0;
}

bool isTextKind(int kind) {
    return kind != 1 && kind != 2 && kind != 3;
}

void addAnd(std::string& cond, const std::string& part) {
    if (!cond.empty()) cond += " AND ";
    cond += part;
}

// Entries grouped by name (byte for byte): groups in the order of their first
// entry, entries of a group in list order.
std::vector<Run> runsByName(const CXioEntryList& list) {
    std::vector<Run> runs;
    std::unordered_map<std::string, size_t> index;
    for (const CXioEntry& e : list) {
        auto [it, added] = index.emplace(e.key, runs.size());
        if (added) runs.emplace_back();
        runs[it->second].push_back(&e);
    }
    return runs;
}

int compare(const CXioEntry& e, const char* op, std::string& out) {
    out += e.key;
    out += op;
    return value(e, out);
}

int equality(const CXioEntry& e, std::string& out) {
    // Only text kinds turn an empty value into IS NULL. An empty number goes on to value() and
    // fails, and an empty date becomes TO_DATE('',...).
    if (isTextKind(e.kind) && e.value.empty()) {
        out += e.key;
        out += " IS NULL";
        return 0;
    }
    return compare(e, "=", out);
}

int match(const CXioEntry& e, std::string& out) {
    switch (e.kind) {
        case 7:
        case 8:
        case 17:
        case 18: {
            // In modes 7, 8, 17 and 18 the value is used as the whole pattern, with any wildcards
            // the caller put in it; 17 and 18 upper-case both sides so that case is ignored.
            if (e.value.empty()) {
                out += e.key;
                out += " IS NULL";
                return 0;
            }
            bool upper = e.kind >= 17;
            if (upper) out += "UPPER(";
            out += e.key;
            if (upper) out += ")";
            out += " LIKE ";
            if (upper) out += "UPPER(";
            int rc = quoted(e.value, out);
            if (upper) out += ")";
            return rc;
        }
        default: {
            out += e.key;
            out += " LIKE ";
            // The limit applies to the value, not to the added wildcards.
            if (e.value.size() > kSqlMaxValue) return kRcTooLong;
            // Example: key NAME, value "ab" in mode 0 gives NAME LIKE '%ab%'.
            out += "'%";
            appendDoubled(e.value, out);
            out += "%'";
            return 0;
        }
    }
}

// A run of entries of one name: one entry alone, several in parentheses
// joined by OR.
int runText(const Run& run, int (*render)(const CXioEntry&, std::string&), std::string& out) {
    // Example: entries A=1 and A=2 give (A=1 OR A=2); a run with one entry gets no parentheses.
    if (run.size() > 1) out += "(";
    for (size_t i = 0; i < run.size(); ++i) {
        if (i > 0) out += " OR ";
        int rc = render(*run[i], out);
        if (rc != 0) return rc;
    }
    if (run.size() > 1) out += ")";
    return 0;
}

// The value of an in-list entry: literals separated by commas (blanks
// around them allowed), nothing else.
bool isLiteralList(const std::string& v) {
    // "1, 'a''b' ,2" passes, a doubled quote staying inside its literal. "1,,2", "1,", "'a" and
    // "abc" fail; a value of only blanks counts as an empty list.
    size_t i = 0, n = v.size();
    auto blanks = [&] {
        while (i < n && v[i] == ' ') ++i;
    };
    blanks();
    if (i == n) return true;  // an empty list
    for (;;) {
        if (v[i] == '\'') {
            ++i;
            for (;;) {
                if (i >= n) return false;
                if (v[i] == '\'') {
                    if (i + 1 < n && v[i + 1] == '\'') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else {
            size_t start = i;
            while (i < n && v[i] != ',' && v[i] != ' ') ++i;
            if (!isPlainNumber(v.substr(start, i - start))) return false;
        }
        blanks();
        if (i == n) return true;
        if (v[i] != ',') return false;
        ++i;
        blanks();
        if (i == n) return false;
    }
}

// Appends to cond, which SqlMakeWhere passes as its own output. The first failing entry stops the
// build with its code and leaves cond partly written.
int where(const CXioEntryList& lower, const CXioEntryList& upper, const CXioEntryList& oneOf,
          const CXioEntryList& excluded, const CXioEntryList& matches, const CXioEntryList& inList,
          std::string& cond) {
    std::string part;
    for (const CXioEntry& e : lower) {
        part.clear();
        if (int rc = compare(e, ">=", part); rc != 0) return rc;
        addAnd(cond, part);
    }
    for (const CXioEntry& e : upper) {
        part.clear();
        if (int rc = compare(e, "<=", part); rc != 0) return rc;
        addAnd(cond, part);
    }
    for (const Run& run : runsByName(oneOf)) {
        part.clear();
        if (int rc = runText(run, equality, part); rc != 0) return rc;
        addAnd(cond, part);
    }
    for (const CXioEntry& e : excluded) {
        part.clear();
        if (int rc = compare(e, "!=", part); rc != 0) return rc;
        addAnd(cond, part);
    }
    // Matches: runs whose last entry has mode 7 or 17 are alternatives and go
    // into one OR block; other runs are joined by AND. The block is closed
    // before an AND run and at the end, so the parentheses always balance.
    std::vector<Run> runs = runsByName(matches);
    bool blockOpen = false;
    for (size_t i = 0; i < runs.size(); ++i) {
        part.clear();
        if (int rc = runText(runs[i], match, part); rc != 0) return rc;
        // A run's mode is judged by its last entry only, so a run with mixed modes follows the
        // mode of its final entry.
        int kind = runs[i].back()->kind;
        bool orRun = kind == 7 || kind == 17;
        bool last = i + 1 == runs.size();
        // Example: runs A (mode 7), B (mode 17), C (mode 0) give (A LIKE 'x' OR UPPER(B) LIKE
        // UPPER('y')) AND C LIKE '%z%'. An OR run that comes last with no block open gets no
        // parentheses.
        if (orRun) {
            if (!blockOpen) {
                if (last) {
                    addAnd(cond, part);
                } else {
                    addAnd(cond, "(" + part);
                    blockOpen = true;
                }
            } else {
                cond += " OR " + part;
                if (last) {
                    cond += ")";
                    blockOpen = false;
                }
            }
        } else {
            if (blockOpen) {
                cond += ")";
                blockOpen = false;
            }
            addAnd(cond, part);
        }
    }
    for (const CXioEntry& e : inList) {
        // After this check the value is inserted exactly as written. Kind 0 gives NOT IN, and any
        // other kind gives IN.
        if (!isLiteralList(e.value)) return kRcCannotBuild;
        part = e.key;
        part += e.kind != 0 ? " IN(" : " NOT IN(";
        part += e.value;
        part += ")";
        addAnd(cond, part);
    }
    return 0;
}

bool noTable(const char* table) {
    return !table || !*table;
}

// Runs build, which writes into out, with out emptied first. On any failure
// (build's own code, or -10 when memory runs out) out is left empty.
template <class Build>
int guarded(std::string& out, Build build) {
    out.clear();
    int rc;
    try {
        // An exception other than bad_alloc is not caught here and passes to the caller.
        rc = build();
    } catch (const std::bad_alloc&) {
        rc = kRcNoMemory;
    }
    if (rc != 0) out.clear();
    return rc;
}

}  // namespace

int SqlQuote(const char* text, std::string& out) {
    return guarded(out, [&] {
        // A null text gives an empty out and 0. Unlike quoted(), no enclosing quotes are added.
        if (!text) return 0;
        size_t n = std::strlen(text);
        if (n > kSqlMaxValue) return kRcTooLong;
        out.reserve(n + 8);
        appendDoubled(text, out);
        return 0;
    });
}

int SqlMakeWhere(const CXioEntryList& lower, const CXioEntryList& upper, const CXioEntryList& oneOf,
                 const CXioEntryList& excluded, const CXioEntryList& matches,
                 const CXioEntryList& inList, std::string& out) {
    return guarded(out, [&] { return where(lower, upper, oneOf, excluded, matches, inList, out); });
}

int SqlMakeSelect(const char* table, const CXioEntryList& nameFilter, const CXioEntryList& lower,
                  const CXioEntryList& upper, const CXioEntryList& oneOf,
                  const CXioEntryList& excluded, const CXioEntryList& matches,
                  const CXioEntryList& inList, const CXioEntryList& sortSpec, bool distinct,
                  std::string& out) {
    return guarded(out, [&] {
        // The condition is built before any text, so a failing value stops the build before out is
        // written.
        if (noTable(table)) return kRcCannotBuild;
        std::string cond;
        if (int rc = where(lower, upper, oneOf, excluded, matches, inList, cond); rc != 0)
            return rc;
        out = distinct ? "SELECT DISTINCT" : "SELECT";
        if (nameFilter.empty()) {
            out += " *";
        } else {
            bool first = true;
            for (const CXioEntry& e : nameFilter) {
                out += first ? " " : ",";
                out += e.key;
                first = false;
            }
        }
        out += " FROM ";
        out += table;
        if (!cond.empty()) out += " WHERE " + cond;
        bool first = true;
        for (const CXioEntry& e : sortSpec) {
            out += first ? " ORDER BY " : ",";
            out += e.key;
            // Example: a direction of "1" sorts ascending, while "0", "-1" or a non-number gives
            // DESC.
            if (CXioDataFile::toNumber(e.text()) != 1) out += " DESC";
            first = false;
        }
        return 0;
    });
}

int SqlMakeDelete(const char* table, const CXioEntryList& lower, const CXioEntryList& upper,
                  const CXioEntryList& oneOf, const CXioEntryList& excluded,
                  const CXioEntryList& matches, const CXioEntryList& inList, std::string& out) {
    return guarded(out, [&] {
        if (noTable(table)) return kRcCannotBuild;
        std::string cond;
        if (int rc = where(lower, upper, oneOf, excluded, matches, inList, cond); rc != 0)
            return rc;
        out = "DELETE FROM ";
        out += table;
        if (!cond.empty()) out += " WHERE " + cond;
        return 0;
    });
}

int SqlMakeUpdate(const char* table, const CXioEntryList& fields, const CXioEntryList& lower,
                  const CXioEntryList& upper, const CXioEntryList& oneOf,
                  const CXioEntryList& excluded, const CXioEntryList& matches,
                  const CXioEntryList& inList, std::string& out) {
    return guarded(out, [&] {
        // The SET values go through compare, not equality, so an empty text field is written as
        // name='' rather than IS NULL.
        if (noTable(table) || fields.empty()) return kRcCannotBuild;
        std::string set;
        for (const CXioEntry& e : fields) {
            if (!set.empty()) set += ",";
            if (int rc = compare(e, "=", set); rc != 0) return rc;
        }
        std::string cond;
        if (int rc = where(lower, upper, oneOf, excluded, matches, inList, cond); rc != 0)
            return rc;
        out = "UPDATE ";
        out += table;
        out += " SET " + set;
        if (!cond.empty()) out += " WHERE " + cond;
        return 0;
    });
}

namespace {

// "INSERT INTO table (names) VALUES (values)"; the name list is left out
// when it holds only commas (no entry has a name).
void insertText(const char* table, const std::string& names, const std::string& values,
                std::string& out) {
    // An earlier out is replaced, not appended to.
    out.reserve(std::strlen(table) + names.size() + values.size() + 32);
    out = "INSERT INTO ";
    out += table;
    // Example: two entries with empty keys give names ",", which is dropped, leaving INSERT INTO t
    // VALUES (...).
    if (names.find_first_not_of(',') != std::string::npos) {
        out += " (";
        out += names;
        out += ")";
    }
    out += " VALUES (";
    out += values;
    out += ")";
}

}  // namespace

int SqlMakeInsert(const char* table, const CXioEntryList& fields, const CXioEntryList& oneOf,
                  std::string& out) {
    return guarded(out, [&] {
        if (noTable(table) || (fields.empty() && oneOf.empty())) return kRcCannotBuild;
        std::string names, values;
        size_t nameBytes = 0, valueBytes = 0;
        // The field entries come first and the one-of entries after them, in the same order in
        // names and in values.
        for (const CXioEntryList* list : {&fields, &oneOf}) {
            for (const CXioEntry& e : *list) {
                nameBytes += e.key.size() + 1;
                // This only sizes the reservations; a value with doubled quotes or a TO_DATE call
                // grows the string beyond it.
                valueBytes += e.value.size() + 3;  // quotes and comma; doubled quotes grow it
            }
        }
        names.reserve(nameBytes);
        values.reserve(valueBytes + 16);
        bool first = true;
        for (const CXioEntryList* list : {&fields, &oneOf}) {
            for (const CXioEntry& e : *list) {
                if (!first) {
                    names += ",";
                    values += ",";
                }
                first = false;
                names += e.key;
                // value() may append part of a value before it fails; guarded then empties out.
                if (int rc = value(e, values); rc != 0) return rc;
            }
        }
        insertText(table, names, values, out);
        return 0;
    });
}

int SqlMakeInsertMarks(const char* table, const std::vector<std::string>& names, size_t n,
                       std::string& out) {
    return guarded(out, [&] {
        // Example: n = 5 with 3 names gives 3 columns and "?,?,?".
        n = std::min(n, names.size());
        if (noTable(table) || n == 0) return kRcCannotBuild;
        std::string list, marks;
        for (size_t i = 0; i < n; ++i) {
            list += (i ? "," : "") + names[i];
            marks += i ? ",?" : "?";
        }
        insertText(table, list, marks, out);
        return 0;
    });
}

int SqlMakeInsertBound(const char* table, const CXioEntryList& fields, const CXioEntryList& oneOf,
                       std::string& out, std::vector<SqlValue>& values) {
    // Cleared first, so values never keeps anything from an earlier call.
    values.clear();
    int rc = guarded(out, [&] {
        if (noTable(table) || (fields.empty() && oneOf.empty())) return kRcCannotBuild;
        std::string names, marks;
        bool first = true, literalOnly = false;
        for (const CXioEntryList* list : {&fields, &oneOf}) {
            for (const CXioEntry& e : *list) {
                if (!first) {
                    names += ",";
                    marks += ",";
                }
                first = false;
                names += e.key;
                marks += "?";
                SqlValue v;
                // literalOnly stays set once any entry sets it. The loop still runs to the end, so
                // a later entry that cannot be built still returns its error code.
                if (int r = boundValue(e, v, &literalOnly); r != 0) return r;
                values.push_back(v);
            }
        }
        // Any other refusal of the literal statement still counts first:
        // only then does the literal form take over.
        if (literalOnly) return 0;
        insertText(table, names, marks, out);
        return 0;
    });
    // An empty out with 0 means the literal form is to be used, so the values are dropped along
    // with it.
    if (rc != 0 || out.empty()) values.clear();
    return rc;
}
