// Table records and the SQL store.
//
// BM_Insert100k: 100,000 access-log rows into a fresh period database in one
// transaction, three ways over the same rows in the same run:
//   - record: insertRow of a table record holding the rows (the merge's way:
//     SQL store, SQL image, statement builder, the connection's Shift_JIS to
//     UTF-8 conversion, prepare, step, finalize per row);
//   - literal: each row's INSERT with literal values, prepared, stepped and
//     finalized directly with SQLite: what statements as text cost at the
//     least;
//   - bound: one prepared statement with bound values.
// The record layer should reach at least 0.6 of the literal loop's rate.
//
// BM_ReadSpool500: a 500-row spool file read into a table record through the
// data-file store.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sample_rows.h"
#include "cs3base/s3lite.h"
#include "cs3base/sqlstore.h"
#include "dataobj/store.h"
#include "dataobj/table.h"
#include "log/acclog_template.h"
#include "platform/paths.h"

namespace {

constexpr int kRows = 100000;
constexpr int kSpoolRows = 500;
const char kSpoolRel[] = "accesslog/acclogging/2024040109/42_123456_3015";

class AccLogTable : public CXioSqlTable {
  public:
    AccLogTable() { setColumns(kAccLogColumnCount, kAccLogColumns); }
    int getPath(std::string& out) override {
        out = "TT_ACCESSLOG";
        return 0;
    }
};

class SpoolTable : public CXioTable {
  public:
    SpoolTable() { setColumns(kAccLogColumnCount, kAccLogColumns); }
    int getPath(std::string& out) override {
        out = kSpoolRel;
        return 0;
    }
};

struct Bench {
    std::string dir, templ, db;
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    AccLogTable table;  // holds all rows

    Bench() {
        char tmpl[] = "/tmp/acclog-sqlbench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        templ = dir + "/template.db";
        db = dir + "/period.db";
        comPathSetBase(dir.c_str());
        std::filesystem::create_directories(dir + "/data/accesslog/acclogging/2024040109");
        std::ofstream(dir + "/data/" + kSpoolRel, std::ios::binary)
            << accbench::SpoolFile(kSpoolRows);
        if (AccLogMakeTemplate(templ.c_str()) != 0) std::abort();
        S3LiteInstallSqlStore();  // what the application context does
        rows.reserve(kRows);
        for (int n = 1; n <= kRows; ++n) {
            rows.push_back(accbench::AccessLogRow(n));
            for (auto& [k, v] : rows.back()) {
                if (table.setField(k.c_str(), v.c_str()) != 0) std::abort();
            }
            table.nextRow(1);
        }
    }
    ~Bench() { std::filesystem::remove_all(dir); }

    // A fresh period database: a copy of the template.
    void FreshDb() {
        std::filesystem::remove(db);
        std::filesystem::copy_file(templ, db);
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// insertRow of the table record for every row, then the commit.
double RecordLoop(Bench& b) {
    if (S3LiteOpen(b.dir.c_str(), "period.db", true) != 0) std::abort();
    auto t0 = Clock::now();
    for (b.table.setRow(0); b.table.hasRow(); b.table.nextRow(1)) {
        if (b.table.insertRow() != 0) std::abort();
    }
    if (S3LiteCommit() != 0) std::abort();
    double s = Seconds(t0);
    S3LiteClose();
    return s;
}

// Appends v as an SQL text literal.
void AppendLiteral(std::string& sql, const std::string& v) {
    sql += '\'';
    for (char c : v) {
        if (c == '\'') sql += '\'';
        sql += c;
    }
    sql += '\'';
}

bool IsIntegerColumn(size_t i) {
    return kAccLogColumns[i].type == CXioTable::kColInteger;
}

sqlite3* OpenRaw(const std::string& path) {
    sqlite3* h = nullptr;
    if (sqlite3_open(path.c_str(), &h) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(h, 20000);
    if (sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return h;
}

void CommitRaw(sqlite3* h) {
    if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(h);
}

// Each row's INSERT text with literal values, prepared, stepped, finalized.
double LiteralLoop(Bench& b) {
    sqlite3* h = OpenRaw(b.db);
    auto t0 = Clock::now();
    std::string sql;
    for (auto& row : b.rows) {
        sql = "INSERT INTO TT_ACCESSLOG (";
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) sql += ',';
            sql += row[i].first;
        }
        sql += ") VALUES (";
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) sql += ',';
            if (IsIntegerColumn(i))
                sql += row[i].second;
            else
                AppendLiteral(sql, row[i].second);
        }
        sql += ')';
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_finalize(st);
    }
    CommitRaw(h);
    return Seconds(t0);
}

// One prepared statement, the values bound for each row.
double BoundLoop(Bench& b) {
    sqlite3* h = OpenRaw(b.db);
    auto t0 = Clock::now();
    std::string sql = "INSERT INTO TT_ACCESSLOG (";
    for (int i = 0; i < kAccLogColumnCount; ++i)
        sql += std::string(i ? "," : "") + kAccLogColumns[i].name;
    sql += ") VALUES (";
    for (int i = 0; i < kAccLogColumnCount; ++i) sql += i ? ",?" : "?";
    sql += ')';
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    for (auto& row : b.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            const std::string& v = row[i].second;
            int col = static_cast<int>(i) + 1;
            if (IsIntegerColumn(i))
                sqlite3_bind_int(st, col, std::atoi(v.c_str()));
            else
                sqlite3_bind_text(st, col, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    CommitRaw(h);
    return Seconds(t0);
}

// The three loops in turn on fresh databases, each iteration in another
// order, so that a change of the machine's load meets all three alike. The
// time of an iteration is the record loop's; the counters give the rows per
// second of each loop and the record loop's rate against the other two.
void BM_Insert100k(benchmark::State& state) {
    Bench& b = TheBench();
    double (*const loops[3])(Bench&) = {RecordLoop, LiteralLoop, BoundLoop};
    double total[3] = {0, 0, 0};
    int turn = 0;
    for (auto _ : state) {
        double record = 0;
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            b.FreshDb();
            const double s = loops[which](b);
            total[which] += s;
            if (which == 0) record = s;
        }
        ++turn;
        state.SetIterationTime(record);
    }
    const double n = kRows * static_cast<double>(state.iterations());
    const double record = n / total[0], literal = n / total[1], bound = n / total[2];
    state.counters["record_rows/s"] = record;
    state.counters["literal_rows/s"] = literal;
    state.counters["bound_rows/s"] = bound;
    state.counters["record/literal"] = record / literal;
    state.counters["record/bound"] = record / bound;
}
BENCHMARK(BM_Insert100k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadSpool500(benchmark::State& state) {
    TheBench();  // writes the spool file and sets the base directory
    int rows = 0;
    for (auto _ : state) {
        SpoolTable t;
        CXioStore store;
        if (store.loadAllAndFill(t) != 0) std::abort();
        rows = t.rowCount();
    }
    if (rows != kSpoolRows) std::abort();
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadSpool500)->Unit(benchmark::kMicrosecond);

}  // namespace
