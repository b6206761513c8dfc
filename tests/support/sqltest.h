// Direct access to SQLite database files beside the wrapper of the system,
// and a second process holding a database's lock, for tests. Everything here
// goes through SQLite's default VFS.
#pragma once

#include <string>
#include <vector>

#include "holder.h"

namespace acctest {

// Runs the statements on a connection of its own; SQLite's result.
int RawExec(const std::string& path, const std::string& sql);
// Rows of a query (on a connection that never creates the file, but rolls
// back what a hot journal holds); each value as its raw bytes, SQL NULL as
// "<null>".
std::vector<std::vector<std::string>> RawRows(const std::string& path, const std::string& sql);
// The first value of the first row, "<none>" without one.
std::string RawOne(const std::string& path, const std::string& sql);
// Whether another connection could take the file's exclusive lock right now,
// i.e. no connection holds a lock (open transaction, live query) on it.
bool Unlocked(const std::string& path);

// "sqlhold" holding the database's lock until released: "write" (no other
// connection can write), "read" (no other connection can commit) or
// "exclusive" (no other connection can even read).
class SqlHold : public HoldingHelper {
  public:
    SqlHold(const std::string& path, const char* mode) : HoldingHelper("sqlhold", {path, mode}) {}
};

}  // namespace acctest
