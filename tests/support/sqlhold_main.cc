// A second process that holds a lock on an SQLite database file, opened with
// the sqlite3 library directly.
//   sqlhold <path> [write|read|exclusive]
//     write (default): BEGIN IMMEDIATE, so no other connection can write;
//     read: BEGIN and a read, so no other connection can commit;
//     exclusive: BEGIN EXCLUSIVE, so no other connection can even read.
// Prints "ready" once the lock is held (or "error <code> <text>"), then holds
// it until a line arrives on stdin or stdin closes, rolls back and exits 0.
// Exit status 1 when the lock could not be taken, 2 for bad arguments.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "holder.h"

namespace {

int Fail(sqlite3* db) {
    std::printf("error %d %s\n", sqlite3_errcode(db), sqlite3_errmsg(db));
    std::fflush(stdout);
    sqlite3_close(db);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: sqlhold <path> [write|read|exclusive]\n");
        return 2;
    }
    const char* mode = argc == 3 ? argv[2] : "write";
    const char* take = nullptr;
    if (std::strcmp(mode, "write") == 0) take = "BEGIN IMMEDIATE";
    if (std::strcmp(mode, "read") == 0) take = "BEGIN; SELECT count(*) FROM sqlite_master;";
    if (std::strcmp(mode, "exclusive") == 0) take = "BEGIN EXCLUSIVE";
    if (!take) {
        std::fprintf(stderr, "usage: sqlhold <path> [write|read|exclusive]\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return Fail(db);
    if (sqlite3_exec(db, take, nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(db);
    acctest::ReadyUntilReleased();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
