// SQL statement builder: renders the selection of an image (condition lists,
// name filter, sort specification) and the fields of its current object into
// SELECT, DELETE, UPDATE and INSERT statements. Pure functions; the SQL item
// store runs what they build.
//
// Every list is a CXioEntryList in insertion order: key = column name, value =
// the value (empty and none are the same), kind = the value kind (or the
// match mode, or IN / NOT IN for the in-list).
//
// Value kinds:
//   1      number: written as it is when it is a plain decimal number
//          (optional sign, digits, optional fraction); any other text is
//          written as a quoted text literal, so a value can never become SQL;
//          an empty number cannot be built (-62)
//   2      date: TO_DATE('v','YYYYMMDD')
//   3      date-time: TO_DATE('v','YYYYMMDDHH24MISS')
//   other  text: 'v'
// Every value inside quotes has its single quotes doubled (SqlQuote) and may
// hold at most kSqlMaxValue bytes; a longer one fails the whole statement.
// Values, including values that came from outside (spool files, requests),
// therefore always reach the statement as literals.
//
// Names are NOT checked or quoted: table and column names (keys) must come
// from the program, never from outside input.
//
// In-list entries (kept by the SQL item store) render as name IN(value) for a
// non-zero kind and name NOT IN(value) for kind 0; the value is the caller's
// comma-separated list of literals (numbers, or texts quoted with SqlQuote
// inside single quotes). A value that is anything else cannot be built (-62).
//
// Results: 0 with the statement in out; -62 when it cannot be built (a value
// too long, an empty number, a bad in-list, no table, nothing to set or
// insert); -10 out of memory. On failure out is empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dataobj/datafile.h"

constexpr size_t kSqlMaxValue = 4096;

// out = text with every single quote doubled; "" for null. -62 when text is
// longer than kSqlMaxValue bytes.
int SqlQuote(const char* text, std::string& out);

// The condition text without the word WHERE; "" when every list is empty.
// Parts in this order, joined by " AND ": lower bounds (name>=v), upper
// bounds (name<=v), one-of values (name=v; entries of one name grouped in
// parentheses with OR; an empty text gives name IS NULL), excluded values
// (name!=v), matches (modes 7, 8: name LIKE 'v'; 17, 18: UPPER(name) LIKE
// UPPER('v'); these with an empty value: name IS NULL; other modes: name LIKE
// '%v%'; entries of one name grouped with OR; consecutive groups ending in
// mode 7 or 17 joined by OR into one parenthesised block), in-list.
int SqlMakeWhere(const CXioEntryList& lower, const CXioEntryList& upper, const CXioEntryList& oneOf,
                 const CXioEntryList& excluded, const CXioEntryList& matches,
                 const CXioEntryList& inList, std::string& out);

// SELECT [DISTINCT] <name-filter keys, or *> FROM table [WHERE ...]
// [ORDER BY key[ DESC],...] (DESC unless the direction reads as the number 1).
int SqlMakeSelect(const char* table, const CXioEntryList& nameFilter, const CXioEntryList& lower,
                  const CXioEntryList& upper, const CXioEntryList& oneOf,
                  const CXioEntryList& excluded, const CXioEntryList& matches,
                  const CXioEntryList& inList, const CXioEntryList& sortSpec, bool distinct,
                  std::string& out);

// DELETE FROM table [WHERE ...]
int SqlMakeDelete(const char* table, const CXioEntryList& lower, const CXioEntryList& upper,
                  const CXioEntryList& oneOf, const CXioEntryList& excluded,
                  const CXioEntryList& matches, const CXioEntryList& inList, std::string& out);

// UPDATE table SET name=v,... [WHERE ...]
int SqlMakeUpdate(const char* table, const CXioEntryList& fields, const CXioEntryList& lower,
                  const CXioEntryList& upper, const CXioEntryList& oneOf,
                  const CXioEntryList& excluded, const CXioEntryList& matches,
                  const CXioEntryList& inList, std::string& out);

// INSERT INTO table (names of fields, then of oneOf) VALUES (their values);
// without any column name: INSERT INTO table VALUES (...).
int SqlMakeInsert(const char* table, const CXioEntryList& fields, const CXioEntryList& oneOf,
                  std::string& out);

// One value of a statement with parameters, as its literal would store it:
// an integer, or a text (a view into the entry it came from); isBlob binds
// the text's bytes as they are, as a BLOB (X'..' in a literal).
struct SqlValue {
    bool isInteger = false;
    bool isBlob = false;
    long long number = 0;
    std::string_view text;
};

// SqlMakeInsert with a ? in place of each value: the statement into out, the
// values in order into values, each what its literal would have stored. The
// same refusals (-62, -10). A value that only a literal can give (a date, a
// number other than a plain integer of at most 18 digits) leaves out empty
// with 0: the caller builds the literal statement instead.
int SqlMakeInsertBound(const char* table, const CXioEntryList& fields, const CXioEntryList& oneOf,
                       std::string& out, std::vector<SqlValue>& values);
// The text SqlMakeInsertBound makes for a row of the first n columns named:
// INSERT INTO table (names) VALUES (?,...). -62 without a table or a column,
// -10 when memory runs out (out is then empty).
int SqlMakeInsertMarks(const char* table, const std::vector<std::string>& names, size_t n,
                       std::string& out);
