// The template database of the period databases.
//
// Every period database starts as a copy of one template database file, which
// holds the table TT_ACCESSLOG and its index. The SQL definition is the file
// log/tt_accesslog.sql of the source tree; the library carries its text
// (kAccLogSchemaSql), so the template is built from the same definition the
// program was built with.
#pragma once

#include <iterator>
#include <string>

#include "dataobj/table.h"

// The columns of TT_ACCESSLOG, which are also the fields of a spool row, in
// their order, with their column types (integer columns are INTEGER in the
// table, the others TEXT).
inline constexpr CXioColumn kAccLogColumns[] = {
    {"access_time", CXioTable::kColConverted}, {"proc_id", CXioTable::kColInteger},
    {"serial_no", CXioTable::kColInteger},     {"remote_ip", CXioTable::kColText},
    {"local_ip", CXioTable::kColText},         {"carrier_flg", CXioTable::kColText},
    {"client", CXioTable::kColText},           {"sid_module", CXioTable::kColInteger},
    {"proc_outline", CXioTable::kColText},     {"exe_name", CXioTable::kColText},
    {"cmd_name", CXioTable::kColText},         {"proc_result", CXioTable::kColInteger},
    {"proc_result_dtl", CXioTable::kColText},  {"table_name", CXioTable::kColText},
    {"target_col", CXioTable::kColText},       {"sid_user", CXioTable::kColInteger},
    {"login_username", CXioTable::kColText},
};
inline constexpr int kAccLogColumnCount = static_cast<int>(std::size(kAccLogColumns));

// Where the template lives, below the file directory.
inline constexpr const char kAccLogTemplateRel[] = "accesslog/acclogging_base.db";

// The suffix of the name under which the merge copies the template beside a
// new period database and checks the copy, before it takes the database's
// name.
inline constexpr const char kAccLogTemplateCopySuffix[] = ".new";

// The text of log/tt_accesslog.sql: statements ended by ";", "--" comments.
extern const char kAccLogSchemaSql[];

// Builds a new template database at path (null or empty: kAccLogTemplateRel
// below the file directory), making missing directories. It is built under a
// temporary name beside path and then copied into place without overwriting,
// so path appears complete or not at all, even when the process is killed.
//
// 0; -50 when path exists (it is left alone); -99 while the process has a
// database connection open (the S3Lite functions keep one at a time); -11 when
// a directory cannot be made; -1000001 when the database cannot be made or
// copied into place; a statement's code. Each failure leaves a line in the
// message buffer and no file behind.
int AccLogMakeTemplate(const char* path);

// Checks the database file directory/file (the system's path) read-only:
// SQLite's quick check, then the table TT_ACCESSLOG with every column of the
// shipped definition (kAccLogColumns; further columns are allowed). 0 when it
// is sound; else why says in plain words what is wrong ("not an SQLite
// database", "TT_ACCESSLOG lacks column remote_ip", ...) and the result is
// -110 (missing or empty), -1000010 (busy: nothing known), -10, or -1000001
// for any damage. Opens no connection of the process (safe beside none).
int AccLogCheckDb(const char* directory, const char* file, std::string& why);
