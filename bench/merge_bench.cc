// The merge and the expiry of the batch against ideal loaders, in one run on
// identical copies of the same data, so that the ratios hold on a shared and
// noisy machine:
//
//   merge_bench [--scale=F] [--reps=N] [--ideal-only] [day] [backlog] [expiry]
//               [memory] [idle]
//
// (all sections when none is named; ACCLOG_BENCH_SCALE=F works too; F=0.05
// is a quick run; N repetitions (default 3), the best of each counts, ACCLOG_BENCH_REPS;
// --ideal-only leaves the batch out). ACCLOG_BENCH_DIR: where the scratch installations go
// (default: the temporary directory; it must be a local disk).
//
//   day      a past day of 20,000 spool files of 5 rows in 24 hour directories
//   backlog  30 past days of 2,000 spool files each
//            Each merged three times, on fresh identical copies: by one cycle
//            of the batch (CXBatAccLogging::DoWork in a child process on a
//            laid-out installation), by the lean ideal (one read per file,
//            its objects parsed, one prepared INSERT with bound values, one
//            transaction per day, commit, unlink, rmdir), and by the same-work
//            ideal (the lean ideal plus the store's lock of each file, the
//            exactly-once record of each file, the durable commit).
//   expiry   a yearly database of 2,000,000 rows whose first 5 months expire:
//            the batch's expiry pass (AfterWork in a child process: the row
//            deletion and the compaction) against the sqlite3 program's
//            DELETE and VACUUM on an identical copy
//   memory   peak RSS of a child running one cycle over 1,000 and over 50,000
//            spool files
//   idle     CPU ticks of a running acclog-batch over 60 seconds of its sleep
//            between cycles
//
// A profile of one cycle: merge_bench --lay-out <dir> 20000 (or 2000 30 for
// the backlog), then
// perf record merge_bench --cycle <dir> <result file>.
//
// The spool files are the writer's bytes: the first of them is written by
// the library's writer (CXioAccLogRecord::Flush) and the generator checked
// against it byte for byte before anything is measured.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batacclogging.h"
#include "log/acclog_template.h"
#include "log/acclogrecord.h"
#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "platform/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "merge_bench: %s\n", what.c_str());
    std::exit(2);
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// User and system CPU time of this process so far.
double CpuSeconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Wall-clock and CPU seconds of one run.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

std::string SelfExe() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) Die("cannot find the program's own path");
    return p.string();
}

void WriteFileOrDie(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot write " + path);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Die("cannot write " + path);
    ::close(fd);
}

std::string ReadFileOrDie(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Die("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------------------
// Dates

// The day n days before today (local time).
std::string DaysAgo(int n) {
    std::string today, day;
    comDateToday(today);
    comDateAddDays(today.c_str(), -n, day);
    return day;
}

// The INSERT of one TT_ACCESSLOG row with its 17 values bound.
std::string InsertRowSql() {
    std::string sql = "INSERT INTO TT_ACCESSLOG (";
    for (int c = 0; c < 17; ++c) sql += std::string(c ? "," : "") + kAccLogColumns[c].name;
    return sql + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
}

// ---------------------------------------------------------------------------
// Spool rows and files

using Row = std::vector<std::string>;  // the 17 columns, in column order

// A spool row as the web programs write them: a mix of the usual values,
// a few Shift_JIS login names and error details.
Row MakeRow(const std::string& time14, unsigned file, int serial) {
    static const char* kAgents[] = {
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
        "Mozilla/5.0 (Windows NT 6.1; rv:115.0)",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1)",
        "DoCoMo/2.0 P903i(c100;TB;W24H12)",
    };
    static const char* kExe[] = {"qzschedule.exe", "qzmail.exe", "qzbbs.exe", "qzweb.exe",
                                 "qzfile.exe", "qztodo.exe"};
    static const char* kTables[] = {"TT_SCHEDULE", "TT_MAILBOX", "TT_BBSENTRY", "TT_TODO",
                                    "data\\file\\folder\\2024\\item"};
    static const char* kOutline[] = {"BeginTransaction", "ins", "upd", "commit", "del"};
    static const char* kNames[] = {"yamada", "suzuki", "tanaka", "\x8e\x52\x93\x63",
                                   "\x97\xe9\x96\xd8\x88\xea\x98\x59", "watanabe"};
    const unsigned user = 1 + (file * 37u) % 400u;
    const unsigned h = file * 2654435761u + static_cast<unsigned>(serial) * 40503u;
    const int kind = (serial - 1) % 5;
    char b[256];
    Row r(17);
    r[0] = time14;
    r[1] = std::to_string(2000 + file % 30000);
    r[2] = std::to_string(serial);
    std::snprintf(b, sizeof b, "192.168.%u.%u", (user / 250) % 250, 1 + user % 250);
    r[3] = b;
    r[4] = "10.0.0.1";
    r[5] = user % 97 == 0 ? "1" : "0";
    r[6] = user % 97 == 0 ? kAgents[3] : kAgents[user % 3];
    r[7] = std::to_string(1 + file % 20);
    r[8] = kOutline[kind];
    r[9] = kExe[file % 6];
    std::snprintf(b, sizeof b, "cmd=save&id=%u&p=%u", h % 100000, h % 7);
    r[10] = b;
    const bool failed = h % 53 == 0;
    r[11] = failed ? "-1000006" : "0";
    r[12] = failed ? "19,UNIQUE constraint failed: TT_SCHEDULE.sid_schedule" : "";
    if (kind == 0 || kind == 3) {
        r[13] = "";
        r[14] = "";
    } else {
        r[13] = kTables[file % 5];
        std::snprintf(b, sizeof b, "sid_schedule=%u,sid_user=%u", h % 1000000, user);
        r[14] = b;
    }
    r[15] = std::to_string(user);
    r[16] = kNames[user % 6];
    return r;
}

// A spool file's bytes as the writer writes them (checked by CheckFormat).
std::string FormatSpool(const std::vector<Row>& rows) {
    std::string out;
    out.reserve(rows.size() * 420);
    for (size_t i = 0; i < rows.size(); ++i) {
        out += "object ";
        out += std::to_string(i + 1);
        out += "\r\n";
        for (int c = 0; c < kAccLogColumnCount; ++c) {
            out += kAccLogColumns[c].name;
            out += '=';
            out += rows[i][c];
            out += "\r\n";
        }
        out += "end\r\n";
    }
    return out;
}

// Writes one spool file through the library's writer (in the current hour of
// the base set with comPathSetBase) and compares it with FormatSpool.
void CheckFormat(const std::string& scratch) {
    fs::create_directories(scratch + "/data");
    if (comPathSetBase(scratch.c_str()) != 0) Die("cannot set the base directory");
    std::vector<Row> rows;
    for (int s = 1; s <= 5; ++s) rows.push_back(MakeRow("20240401093015", 7, s));
    {
        CXioAccLogRecord writer;
        for (const Row& r : rows) {
            for (int c = 0; c < kAccLogColumnCount; ++c)
                if (writer.setField(kAccLogColumns[c].name, r[c].c_str()) != 0)
                    Die("the writer refuses a row value");
            writer.nextRow(1);
        }
        if (writer.Flush() != 0) Die("the writer cannot write its spool file");
    }
    std::string written;
    for (const auto& hour : fs::directory_iterator(scratch + "/data/accesslog/acclogging"))
        if (hour.is_directory() && hour.path().filename() != "status")
            for (const auto& f : fs::directory_iterator(hour.path()))
                written = ReadFileOrDie(f.path().string());
    if (written.empty()) Die("the writer left no spool file");
    if (written != FormatSpool(rows)) {
        WriteFileOrDie(scratch + "/writer.txt", written);
        WriteFileOrDie(scratch + "/generated.txt", FormatSpool(rows));
        Die("the generated spool files differ from the writer's: see " + scratch);
    }
    fs::remove_all(scratch);
}

struct SpoolPlan {
    std::vector<std::string> days;
    int filesPerDay = 0;
    int rowsPerFile = 5;
};

struct SpoolSize {
    long files = 0;
    long rows = 0;
    long bytes = 0;
};

// The spool of the plan below the spool root: every day's files spread over
// its 24 hour directories; names as the writer makes them.
SpoolSize WriteSpool(const std::string& spoolRoot, const SpoolPlan& plan) {
    SpoolSize size;
    unsigned fileNo = 0;
    for (const std::string& day : plan.days) {
        for (int hour = 0; hour < 24; ++hour) {
            char unit[48];
            std::snprintf(unit, sizeof unit, "%s%02d", day.c_str(), hour);
            const std::string dir = spoolRoot + "/" + unit;
            fs::create_directories(dir);
            const int first = plan.filesPerDay * hour / 24;
            const int last = plan.filesPerDay * (hour + 1) / 24;
            for (int i = first; i < last; ++i, ++fileNo) {
                const int mm = (i - first) * 60 / std::max(1, last - first);
                const int ss = static_cast<int>(fileNo * 7u % 60u);
                char time14[64], name[64];
                std::snprintf(time14, sizeof time14, "%s%02d%02d%02d", day.c_str(), hour, mm, ss);
                std::vector<Row> rows;
                for (int s = 1; s <= plan.rowsPerFile; ++s) rows.push_back(MakeRow(time14, fileNo, s));
                std::snprintf(name, sizeof name, "%u_%u_%02d%02d", 1 + (fileNo * 37u) % 400u,
                              123456789u + fileNo * 13u, mm, ss);
                const std::string bytes = FormatSpool(rows);
                WriteFileOrDie(dir + "/" + name, bytes);
                ++size.files;
                size.rows += plan.rowsPerFile;
                size.bytes += static_cast<long>(bytes.size());
            }
        }
    }
    return size;
}

// ---------------------------------------------------------------------------
// Installations

struct Install {
    std::string base;
    std::string logDir;
    std::string spoolRoot;
};

// A base directory as the batch needs it: the web application's executable,
// the office settings (monthly rotation, the given retention), the template
// database.
Install LayOut(const std::string& base, const char* keep = "0", const char* rotate = "m") {
    Install in{base, base + "/file/accesslog", base + "/data/accesslog/acclogging"};
    fs::create_directories(base + "/data");
    fs::create_directories(in.spoolRoot + "/status");
    WriteFileOrDie(base + "/qzweb.exe", "stand-in for the web application\n");
    WriteFileOrDie(base + "/data/office",
                   "object 1\r\nName=bench office\r\nloggingdir=" + in.logDir +
                       "\r\nloggingrotate=" + rotate + "\r\nloggingsave=" + keep +
                       "\r\nend\r\n");
    const std::string tmpl = in.logDir + "/" + kPeriodDbTemplate;
    if (AccLogMakeTemplate(tmpl.c_str()) != 0) Die("cannot make the template database");
    return in;
}

// Rows of TT_ACCESSLOG in every period database of the logging directory.
long RowsIn(const std::string& logDir) {
    long total = 0;
    for (const auto& e : fs::directory_iterator(logDir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("acclogging_", 0) != 0 || name == kPeriodDbTemplate) continue;
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            Die("cannot open " + name);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM TT_ACCESSLOG", -1, &st, nullptr);
        if (st && sqlite3_step(st) == SQLITE_ROW) total += sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    return total;
}

// Spool files left below the spool root.
long FilesLeft(const std::string& spoolRoot) {
    long n = 0;
    for (const auto& e : fs::directory_iterator(spoolRoot))
        if (e.is_directory() && e.path().filename() != "status")
            for ([[maybe_unused]] const auto& f : fs::directory_iterator(e.path())) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Child processes

struct ChildResult {
    int status = -1;
    long maxRssKb = 0;
    double seconds = 0;
};

ChildResult Spawn(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        Die("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    while (wait4(pid, &st, 0, &ru) < 0)
        if (errno != EINTR) Die("wait4");
    ChildResult r;
    r.seconds = Seconds(t0, Clock::now());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.maxRssKb = ru.ru_maxrss;
    return r;
}

// --cycle <base> <result file>: one merge cycle of the batch, as the program
// runs it (Init, DoWork, Report, Exit), timed around DoWork. --expire: the
// same on an installation whose spool is empty, timed around its expiry pass
// (AfterWork) instead.
int RunTimed(const char* base, const char* resultFile, bool expiry) {
    CXBatAccLogging batch;
    char prog[] = "acclog-batch";
    std::string baseArg = base;
    char* argv[] = {prog, baseArg.data(), nullptr};
    int rc = batch.Init(2, argv);
    if (rc == 0 && expiry) rc = batch.DoWork();
    Timing t;
    if (rc == 0) {
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        rc = expiry ? batch.AfterWork(rc) : batch.DoWork();
        t.cpu = CpuSeconds() - c0;
        t.wall = Seconds(t0, Clock::now());
    }
    batch.Report(rc);
    batch.Exit(rc);
    std::ofstream(resultFile) << rc << " " << t.wall << " " << t.cpu << "\n";
    return rc == 0 ? 0 : 1;
}

// RunTimed in a child process (mode "--cycle" or "--expire").
Timing TimedChild(const char* mode, const std::string& base, long* maxRssKb = nullptr) {
    const std::string result = base + "/result.txt";
    ChildResult c = Spawn({SelfExe(), mode, base, result});
    std::ifstream r(result);
    int rc = -1;
    Timing secs;
    r >> rc >> secs.wall >> secs.cpu;
    if (c.status != 0 || rc != 0)
        Die(std::string("the batch's ") + (mode + 2) + " failed: result " + std::to_string(rc) +
            ", exit " + std::to_string(c.status));
    if (maxRssKb) *maxRssKb = c.maxRssKb;
    return secs;
}

// ---------------------------------------------------------------------------
// The ideal loaders

// The period database of a day under monthly rotation.
std::string MonthDbName(const std::string& day) {
    const int y = std::atoi(day.substr(0, 4).c_str());
    const int m = std::atoi(day.substr(4, 2).c_str());
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = kDays[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) last = 29;
    char b[64];
    std::snprintf(b, sizeof b, "acclogging_%04d%02d01_%04d%02d%02d.db", y, m, y, m, last);
    return b;
}

std::vector<std::string> ListNames(const std::string& dir, bool dirs) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const bool isDir = e->d_type == DT_DIR;
        if (isDir == dirs) out.emplace_back(e->d_name);
    }
    ::closedir(d);
    return out;
}

bool AllDigits(const std::string& s, size_t n) {
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
        Die(std::string("sqlite: ") + sql + ": " + (err ? err : "?"));
}

// Binds the objects of a spool file's bytes, one row at a time, into ins and
// steps it; rows without an access time are dropped. Returns the rows.
long InsertObjects(const char* p, const char* end, sqlite3_stmt* ins, std::string* conv) {
    long rows = 0;
    std::string vals[17];
    bool have[17];
    bool inObject = false;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* le = nl ? nl : end;
        const char* lineEnd = le > p && le[-1] == '\r' ? le - 1 : le;
        const std::string_view line(p, lineEnd - p);
        p = nl ? nl + 1 : end;
        if (!inObject) {
            if (line.rfind("object ", 0) == 0) {
                inObject = true;
                std::fill(std::begin(have), std::end(have), false);
            }
            continue;
        }
        if (line == "end") {
            inObject = false;
            if (!have[0] || vals[0].empty()) continue;
            for (int c = 0; c < 17; ++c) {
                const std::string& v = have[c] ? vals[c] : std::string();
                bool high = false;
                for (unsigned char ch : v)
                    if (ch >= 0x80) {
                        high = true;
                        break;
                    }
                if (high) {
                    if (comSjisToUtf8(v.c_str(), conv[c]) != 0) Die("conversion");
                    sqlite3_bind_text(ins, c + 1, conv[c].data(), static_cast<int>(conv[c].size()),
                                      SQLITE_STATIC);
                } else {
                    sqlite3_bind_text(ins, c + 1, v.data(), static_cast<int>(v.size()),
                                      SQLITE_STATIC);
                }
            }
            if (sqlite3_step(ins) != SQLITE_DONE) Die("insert failed");
            sqlite3_reset(ins);
            ++rows;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        for (int c = 0; c < 17; ++c)
            if (key == kAccLogColumns[c].name) {
                vals[c].assign(line.substr(eq + 1));
                have[c] = true;
                break;
            }
    }
    return rows;
}

struct LoadCount {
    long files = 0;
    long rows = 0;
};

// The ideal loader. sameWork adds what the batch's guarantees need per file:
// the file held under the store's lock (through the platform layer, as the
// store takes it, also for the removal), the exactly-once record of the file
// inside the day's transaction, and the durable commit.
LoadCount IdealLoad(const Install& in, bool sameWork) {
    LoadCount count;
    ComEnv* env = comEnv();
    std::vector<std::string> units = ListNames(in.spoolRoot, true);
    units.erase(std::remove_if(units.begin(), units.end(),
                               [](const std::string& u) { return !AllDigits(u, 8); }),
                units.end());
    std::sort(units.begin(), units.end());
    std::string buf, conv[17];
    for (size_t i = 0; i < units.size();) {
        const std::string day = units[i].substr(0, 8);
        size_t j = i;
        while (j < units.size() && units[j].compare(0, 8, day) == 0) ++j;
        const std::string dbPath = in.logDir + "/" + MonthDbName(day);
        if (::access(dbPath.c_str(), F_OK) != 0) {
            std::error_code ec;
            fs::copy_file(in.logDir + "/" + kPeriodDbTemplate, dbPath, ec);
            if (ec) Die("cannot copy the template");
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Die("cannot open " + dbPath);
        sqlite3_busy_timeout(db, 20000);
        if (sameWork)
            Exec(db,
                 "CREATE TABLE IF NOT EXISTS TT_ACCLOG_IMPORTED (spool_unit BLOB NOT NULL, "
                 "spool_file BLOB NOT NULL, file_size INTEGER NOT NULL, file_hash TEXT NOT NULL, "
                 "import_time TEXT NOT NULL, "
                 "PRIMARY KEY (spool_unit, spool_file, file_size, file_hash))");
        sqlite3_stmt* ins = nullptr;
        const std::string sql = InsertRowSql();
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &ins, nullptr) != SQLITE_OK) Die("prepare");
        sqlite3_stmt* once = nullptr;
        sqlite3_stmt* find = nullptr;
        if (sameWork &&
            (sqlite3_prepare_v2(db,
                                "INSERT INTO TT_ACCLOG_IMPORTED (spool_unit, spool_file, "
                                "file_size, file_hash, import_time) VALUES (?,?,?,?,?)",
                                -1, &once, nullptr) != SQLITE_OK ||
             sqlite3_prepare_v2(db,
                                "SELECT 1 FROM TT_ACCLOG_IMPORTED WHERE spool_unit=? AND "
                                "spool_file=? AND file_size=? AND file_hash=?",
                                -1, &find, nullptr) != SQLITE_OK))
            Die("prepare");
        Exec(db, "BEGIN");
        std::vector<std::vector<std::string>> files(j - i);
        for (size_t u = i; u < j; ++u) {
            const std::string dir = in.spoolRoot + "/" + units[u];
            files[u - i] = ListNames(dir, false);
            for (const std::string& f : files[u - i]) {
                const std::string path = dir + "/" + f;
                std::unique_ptr<ComFile> held;
                if (sameWork) {
                    if (env->Open(path.c_str(), kComExclusive, kComOpenExisting, &held) != kComOk)
                        Die("cannot hold " + path);
                    const int64_t size = held->Size();
                    buf.resize(static_cast<size_t>(size));
                    if (held->Read(buf.data(), buf.size()) != size) Die("short read");
                } else {
                    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    struct stat st;
                    if (fd < 0 || ::fstat(fd, &st) != 0) Die("cannot read " + path);
                    buf.resize(static_cast<size_t>(st.st_size));
                    if (::read(fd, buf.data(), buf.size()) != st.st_size) Die("short read");
                    ::close(fd);
                }
                char hash[17] = "";
                if (sameWork) {
                    // Not imported before (same name, same content)?
                    std::snprintf(hash, sizeof hash, "%016" PRIx64,
                                  comHash64(buf.data(), buf.size()));
                    sqlite3_bind_blob(find, 1, units[u].data(), static_cast<int>(units[u].size()),
                                      SQLITE_STATIC);
                    sqlite3_bind_blob(find, 2, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
                    sqlite3_bind_int64(find, 3, static_cast<sqlite3_int64>(buf.size()));
                    sqlite3_bind_text(find, 4, hash, 16, SQLITE_STATIC);
                    if (sqlite3_step(find) != SQLITE_DONE) Die("found imported");
                    sqlite3_reset(find);
                }
                count.rows += InsertObjects(buf.data(), buf.data() + buf.size(), ins, conv);
                if (sameWork) {
                    sqlite3_bind_blob(once, 1, units[u].data(), static_cast<int>(units[u].size()),
                                      SQLITE_STATIC);
                    sqlite3_bind_blob(once, 2, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
                    sqlite3_bind_int64(once, 3, static_cast<sqlite3_int64>(buf.size()));
                    sqlite3_bind_text(once, 4, hash, 16, SQLITE_STATIC);
                    sqlite3_bind_text(once, 5, "20240401120000", 14, SQLITE_STATIC);
                    if (sqlite3_step(once) != SQLITE_DONE) Die("record failed");
                    sqlite3_reset(once);
                }
                ++count.files;
            }
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(ins);
        sqlite3_finalize(once);
        sqlite3_finalize(find);
        sqlite3_close(db);
        for (size_t u = i; u < j; ++u) {
            const std::string dir = in.spoolRoot + "/" + units[u];
            for (const std::string& f : files[u - i]) {
                const std::string path = dir + "/" + f;
                if (sameWork ? env->RemoveFile(path.c_str()) != kComOk
                             : ::unlink(path.c_str()) != 0)
                    Die("cannot remove " + path);
            }
            if (::rmdir(dir.c_str()) != 0) Die("cannot remove " + dir);
        }
        i = j;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Merge sections

struct MergeFigures {
    Timing batch, lean, same;
};

// The best (least) wall-clock and CPU times of the runs.
Timing Best(const std::vector<Timing>& v) {
    Timing b{1e300, 1e300};
    for (const Timing& t : v) {
        b.wall = std::min(b.wall, t.wall);
        b.cpu = std::min(b.cpu, t.cpu);
    }
    return b;
}

MergeFigures RunMerge(const std::string& work, const std::string& title, const SpoolPlan& plan,
                      int reps, bool withBatch) {
    std::vector<Timing> batch, lean, same;
    SpoolSize size;
    for (int rep = 0; rep < reps; ++rep) {
        // Each repetition in another order, so that none is always first on
        // a disk that other work shares.
        for (int k = 0; k < 3; ++k) {
            const int who = (k + rep) % 3;
            if (who == 0 && !withBatch) continue;
            const std::string base = work + "/" + title + "-" + std::to_string(who);
            fs::remove_all(base);
            Install in = LayOut(base);
            size = WriteSpool(in.spoolRoot, plan);
            ::sync();
            Timing t;
            if (who == 0) {
                t = TimedChild("--cycle", in.base);
            } else {
                if (comPathSetBase(base.c_str()) != 0) Die("base");
                const auto t0 = Clock::now();
                const double c0 = CpuSeconds();
                LoadCount c = IdealLoad(in, who == 2);
                t.cpu = CpuSeconds() - c0;
                t.wall = Seconds(t0, Clock::now());
                if (c.files != size.files) Die("the ideal loader missed files");
            }
            const long rows = RowsIn(in.logDir);
            const long left = FilesLeft(in.spoolRoot);
            if (rows != size.rows || left != 0)
                Die(title + ": " + std::to_string(rows) + " rows stored of " +
                    std::to_string(size.rows) + ", " + std::to_string(left) + " files left");
            (who == 0 ? batch : who == 1 ? lean : same).push_back(t);
            fs::remove_all(base);
        }
    }
    if (batch.empty()) batch.push_back(Timing{});
    MergeFigures f{Best(batch), Best(lean), Best(same)};
    std::printf("\n%s: %zu day(s), %ld files, %ld rows, %.0f bytes a file (best of %d)\n",
                title.c_str(), plan.days.size(), size.files, size.rows,
                static_cast<double>(size.bytes) / static_cast<double>(size.files), reps);
    std::printf("  %-16s %9s %9s %10s %10s %8s %8s %8s\n", "loader", "seconds", "cpu s",
                "files/s", "rows/s", "batch/x", "cpu b/x", "target");
    auto line = [&](const char* name, const Timing& t, const char* target) {
        std::printf("  %-16s %9.3f %9.3f %10.0f %10.0f %8.2f %8.2f %8s\n", name, t.wall, t.cpu,
                    size.files / t.wall, size.rows / t.wall, f.batch.wall / t.wall,
                    f.batch.cpu / t.cpu, target);
    };
    line("batch (DoWork)", f.batch, "");
    line("same-work ideal", f.same, "<= 1.25");
    line("lean ideal", f.lean, "<= 1.70");
    std::fflush(stdout);
    return f;
}

// ---------------------------------------------------------------------------
// Expiry

// A database of n rows spread evenly over the 365 days from first (YYYYMMDD).
void MakeYearDb(const std::string& path, const std::string& tmpl, long n, const std::string& first) {
    fs::copy_file(tmpl, path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        Die("cannot open " + path);
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "BEGIN");
    const std::string sql = InsertRowSql();
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &ins, nullptr) != SQLITE_OK) Die("prepare");
    struct tm tm0 = {};
    tm0.tm_year = std::atoi(first.substr(0, 4).c_str()) - 1900;
    tm0.tm_mon = std::atoi(first.substr(4, 2).c_str()) - 1;
    tm0.tm_mday = std::atoi(first.substr(6, 2).c_str());
    tm0.tm_hour = 12;
    tm0.tm_isdst = -1;
    const time_t start = mktime(&tm0);
    const double span = 365.0 * 86400;
    std::string conv;
    for (long i = 0; i < n; ++i) {
        time_t t = start - 12 * 3600 + static_cast<time_t>(span * static_cast<double>(i) / n);
        struct tm tm;
        localtime_r(&t, &tm);
        char t14[64];
        std::snprintf(t14, sizeof t14, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        Row r = MakeRow(t14, static_cast<unsigned>(i / 5), static_cast<int>(i % 5) + 1);
        for (int c = 0; c < 17; ++c) {
            if (r[c].find_first_of("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e"
                                   "\x8f\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c"
                                   "\x9d\x9e\x9f") != std::string::npos) {
                if (comSjisToUtf8(r[c].c_str(), conv) != 0) Die("conversion");
                r[c] = conv;
            }
            sqlite3_bind_text(ins, c + 1, r[c].data(), static_cast<int>(r[c].size()),
                              SQLITE_TRANSIENT);
        }
        if (sqlite3_step(ins) != SQLITE_DONE) Die("insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

void RunExpirySection(const std::string& work, double scale, int reps) {
    const long n = std::max(20000L, static_cast<long>(2000000 * scale));
    // Retention 7 months under yearly rotation: the cut-off lies in the year
    // of one database, whose rows span the 12 months from 5 months before
    // the cut-off; the first 5 months expire.
    std::string today, cut, last, first;
    comDateToday(today);
    comDateAddMonths(today.c_str(), -7, cut);
    comDateAddDays(cut.c_str(), -1, last);
    comDateAddMonths(cut.c_str(), -5, first);
    const std::string year = cut.substr(0, 4);
    const std::string name = "acclogging_" + year + "0101_" + year + "1231.db";
    const std::string dir = work + "/expiry";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string tmpl = dir + "/" + kPeriodDbTemplate;
    if (AccLogMakeTemplate(tmpl.c_str()) != 0) Die("template");
    const std::string master = dir + "/master.db";
    const auto t0 = Clock::now();
    MakeYearDb(master, tmpl, n, first);
    std::printf("\nexpiry: %s of %ld rows from %s (%.0f MB, made in %.1f s); retention 7 "
                "months, rows up to %s expire\n",
                name.c_str(), n, first.c_str(), static_cast<double>(fs::file_size(master)) / 1e6,
                Seconds(t0, Clock::now()), last.c_str());
    const char* sqlite3Cli = "/usr/bin/sqlite3";
    if (::access(sqlite3Cli, X_OK) != 0)
        Die("the sqlite3 program is missing (apt-get install sqlite3)");
    std::vector<Timing> batch, cli;
    for (int rep = 0; rep < reps; ++rep) {
        for (int k = 0; k < 2; ++k) {
            const int who = (k + rep) % 2;
            const std::string base = dir + "/" + std::to_string(who);
            fs::remove_all(base);
            std::string path;
            if (who == 0) {
                Install in = LayOut(base, "7", "y");  // yearly rotation
                path = in.logDir + "/" + name;
                fs::copy_file(master, path);
                ::sync();
                batch.push_back(TimedChild("--expire", base));
            } else {
                fs::create_directories(base);
                path = base + "/" + name;
                fs::copy_file(master, path);
                ::sync();
                const std::string sql = "DELETE FROM TT_ACCESSLOG WHERE access_time <= '" + last +
                                        "999999'; VACUUM;";
                ChildResult c = Spawn({sqlite3Cli, path, sql}, true);
                if (c.status != 0) Die("sqlite3 failed");
                cli.push_back(Timing{c.seconds, 0});
            }
            sqlite3* db = nullptr;
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT count(*), min(access_time) FROM TT_ACCESSLOG", -1, &st,
                               nullptr);
            if (!st || sqlite3_step(st) != SQLITE_ROW) Die("count");
            const std::string oldest = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            const long kept = static_cast<long>(sqlite3_column_int64(st, 0));
            sqlite3_finalize(st);
            sqlite3_close(db);
            if (oldest < cut) Die("rows before the cut-off remain");
            if (rep == 0)
                std::printf("  %s: %ld rows kept, %.0f MB after\n",
                            who == 0 ? "batch" : "sqlite3", kept,
                            static_cast<double>(fs::file_size(path)) / 1e6);
            fs::remove_all(base);
        }
    }
    const Timing b = Best(batch), c = Best(cli);
    std::printf("  %-24s %10s %10s %10s (best of %d)\n", "", "seconds", "batch/x", "target", reps);
    std::printf("  %-24s %10.3f %10s %10s\n", "batch (AfterWork)", b.wall, "", "");
    std::printf("  %-24s %10.3f %10.2f %10s\n", "sqlite3 DELETE, VACUUM", c.wall, b.wall / c.wall,
                "<= 1.10");
    fs::remove_all(dir);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Memory and idle

void RunMemorySection(const std::string& work, double scale) {
    std::printf("\nmemory: peak RSS of a child running one cycle\n");
    std::printf("  %-18s %10s %10s\n", "spool files", "seconds", "peak KB");
    for (long files : {1000L, std::max(2000L, static_cast<long>(50000 * scale))}) {
        const std::string base = work + "/memory";
        fs::remove_all(base);
        Install in = LayOut(base);
        SpoolPlan plan{{DaysAgo(3)}, static_cast<int>(files), 5};
        WriteSpool(in.spoolRoot, plan);
        ::sync();
        long kb = 0;
        const Timing t = TimedChild("--cycle", in.base, &kb);
        if (FilesLeft(in.spoolRoot) != 0) Die("memory: files left");
        std::printf("  %-18ld %10.3f %10ld\n", files, t.wall, kb);
        fs::remove_all(base);
    }
    std::fflush(stdout);
}

long long Ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

void RunIdleSection(const std::string& work, int seconds) {
    const std::string base = work + "/idle";
    fs::remove_all(base);
    Install in = LayOut(base);
    const std::string batchExe = fs::path(SelfExe()).parent_path().parent_path() / "acclog-batch";
    if (::access(batchExe.c_str(), X_OK) != 0) Die("no " + batchExe);
    // Interval 2 minutes: the first cycle runs at once, the next one after
    // the window.
    std::vector<std::string> args = {batchExe, base, "2"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        Die("cannot start acclog-batch");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long before = Ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = Ticks(pid);
    ::kill(pid, SIGTERM);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (before < 0 || after < 0) Die("the batch ended early");
    std::printf("\nidle: acclog-batch between cycles: %lld ticks of CPU time over %d s "
                "(target 0); ended with %d\n",
                after - before, seconds, WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    fs::remove_all(base);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--cycle") == 0) return RunTimed(argv[2], argv[3], false);
    if (argc == 4 && std::strcmp(argv[1], "--expire") == 0) return RunTimed(argv[2], argv[3], true);
    // For a profile of one cycle: --lay-out <new base> <files> [<days>] lays
    // out an installation with past days of that many spool files each;
    // --cycle <base> <result file> then runs one cycle on it.
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--lay-out") == 0) {
        Install in = LayOut(argv[2]);
        SpoolPlan plan{{}, std::atoi(argv[3]), 5};
        const int days = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
        for (int d = days + 1; d >= 2; --d) plan.days.push_back(DaysAgo(d));
        WriteSpool(in.spoolRoot, plan);
        return 0;
    }

    double scale = 1.0;
    if (const char* s = std::getenv("ACCLOG_BENCH_SCALE")) scale = std::atof(s);
    // The disk's waits vary from run to run by as much as a loader's whole
    // CPU time: the best of three is what a ratio is taken from.
    int reps = 3;
    bool withBatch = true;
    if (const char* s = std::getenv("ACCLOG_BENCH_REPS")) reps = std::max(1, std::atoi(s));
    std::vector<std::string> sections;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--scale=", 8) == 0)
            scale = std::atof(argv[i] + 8);
        else if (std::strcmp(argv[i], "--ideal-only") == 0)
            withBatch = false;
        else if (std::strncmp(argv[i], "--reps=", 7) == 0)
            reps = std::max(1, std::atoi(argv[i] + 7));
        else
            sections.emplace_back(argv[i]);
    }
    if (scale <= 0) scale = 1.0;
    if (sections.empty()) sections = {"day", "backlog", "expiry", "memory", "idle"};

    const char* root = std::getenv("ACCLOG_BENCH_DIR");
    std::string tmpl = std::string(root && *root ? root : fs::temp_directory_path().c_str()) +
                       "/acclog-mergebench-XXXXXX";
    if (!mkdtemp(tmpl.data())) Die("cannot make the scratch directory");
    const std::string work = tmpl;

    CheckFormat(work + "/format");
    std::printf("merge_bench: scale %.3g, scratch %s\n", scale, work.c_str());
    for (const std::string& s : sections) {
        if (s == "day") {
            SpoolPlan plan{{DaysAgo(2)}, std::max(48, static_cast<int>(20000 * scale)), 5};
            RunMerge(work, "day", plan, reps, withBatch);
        } else if (s == "backlog") {
            SpoolPlan plan;
            for (int d = 31; d >= 2; --d) plan.days.push_back(DaysAgo(d));
            plan.filesPerDay = std::max(24, static_cast<int>(2000 * scale));
            RunMerge(work, "backlog", plan, reps, withBatch);
        } else if (s == "expiry") {
            RunExpirySection(work, scale, reps);
        } else if (s == "memory") {
            RunMemorySection(work, scale);
        } else if (s == "idle") {
            RunIdleSection(work, scale < 1 ? 10 : 60);
        } else {
            Die("unknown section " + s + " (day, backlog, expiry, memory, idle)");
        }
    }
    fs::remove_all(work);
    return 0;
}
