// acclog-sample layout <directory> [requests per hour]
// acclog-sample hold|report <directory>
// acclog-sample --help | --version
//
// A sample installation for the access-log batch, and what a cycle of the
// batch made of it. scripts/sample runs the three steps around one cycle of
// acclog-batch; each step can be run alone as well.
//
//   layout <dir> [n]
//                 makes dir (missing or empty) an installation: a qzweb.exe
//                 stand-in, the settings "app" and "office" (a database per
//                 day, kept 12 months), the template database, and a spool
//                 of the last days written as the web programs write it,
//                 through the access-log writer: many users with Japanese
//                 names (Shift_JIS), long user agents, logins, updates,
//                 downloads and mail, in several hours of three past days and
//                 of today, the current hour included (3 to 8 web requests,
//                 one spool file each, per hour, or n). One file is chosen to
//                 be held by its writer (see hold), and one cannot be stored:
//                 its writer's user agent is 8 KB, more than a value may hold.
//                 Besides, the database of a day 13 months ago, which the
//                 expiry removes. The files go into "sample-spool.txt" in
//                 dir, one line each: "<role> <hour>/<file> <rows>", role
//                 "merge", "held" or "poison", and "expire <database> <rows>".
//   hold <dir>    holds the file chosen to be held open for writing, as a
//                 writer holds its spool file while it writes it: prints
//                 "ready", lets go when a line arrives on stdin or stdin
//                 closes.
//   report <dir>  compares the databases with the spool that was written: per
//                 period database the rows of the files that left the spool
//                 and the rows stored (every row exactly once), the old
//                 database expired, the status records with their messages,
//                 what stayed in the spool and why, the quarantine, and the
//                 rows by user and by kind.
//
// Texts are printed in UTF-8. Exit status: 0 done (for report: every row that
// left the spool is stored exactly once, nothing was lost), 1 failed or rows
// missing or doubled, 2 bad command line.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "batch/acclogstatus.h"
#include "batch/batchapp.h"
#include "batch/cmdline.h"
#include "cs3base/s3lite.h"
#include "cs3base/sqlbuild.h"
#include "cxiocom/app.h"
#include "cxiocom/office.h"
#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "log/acclogrecord.h"
#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kManifest[] = "sample-spool.txt";
constexpr char kRoleMerge[] = "merge";
constexpr char kRoleHeld[] = "held";
constexpr char kRolePoison[] = "poison";
constexpr char kRoleExpire[] = "expire";  // a period database, not a spool file

// Months the databases are kept (loggingsave), and the age of the old one.
constexpr int kKeepMonths = 12;
constexpr int kOldDbMonths = 13;
constexpr int kOldDbRows = 40;

// The user agent of the poison file: twice what a statement value may hold.
constexpr size_t kPoisonAgentBytes = 8192;

// ---------------------------------------------------------------------------
// Small helpers

std::string Sjis(const char* utf8) {
    std::string out;
    if (comUtf8ToSjis(utf8, out) != 0) throw std::bad_alloc();
    return out;
}

// "1 row", "3 rows".
std::string Rows(int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

std::string Utf8(const std::string& sjis) {
    std::string out;
    if (comSjisToUtf8(sjis.c_str(), out) != 0) throw std::bad_alloc();
    return out;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::unique_ptr<ComFile> f = comOpenExclusive(path.c_str(), 1, 0);
    if (!f) return false;
    return f->TruncateHere() == kComOk && comFileWrite(f.get(), bytes.data(), bytes.size()) == 0 &&
           f->Sync() == kComOk;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::unique_ptr<ComFile> f = comOpenRead(path.c_str(), 1, 0, false);
    if (!f) return false;
    out.clear();
    char buf[4096];
    for (int64_t n; (n = comFileRead(f.get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return true;
}

// Local time of a date (YYYYMMDD) and a time of day.
time_t LocalTime(const std::string& date, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = comDateYear(date.c_str()) - 1900;
    tm.tm_mon = comDateMonth(date.c_str()) - 1;
    tm.tm_mday = comDateDay(date.c_str());
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The spool root and paths below it (the system's form).
std::string SpoolPath(const std::string& rel) {
    std::string out;
    comPathData((std::string(kAccLogSpoolRoot) + (rel.empty() ? "" : "/" + rel)).c_str(), out);
    return out;
}

std::string QuarantinePath(const std::string& rel) {
    return SpoolPath(std::string(kAccLogQuarantineDir) + (rel.empty() ? "" : "/" + rel));
}

std::vector<ComDirEntry> List(const std::string& dir) {
    std::vector<ComDirEntry> out;
    if (comEnv()->ListDir(dir.c_str(), &out) != kComOk) out.clear();
    std::sort(out.begin(), out.end(),
              [](const ComDirEntry& a, const ComDirEntry& b) { return a.name < b.name; });
    return out;
}

// The directory as the installation's base: it must pass the batch's checks.
bool TakeBase(const char* dir) {
    if (CXBatchApp::SetBaseDir(dir) == CXBaseDirFault::kNone) return true;
    std::fprintf(stderr, "acclog-sample: %s is no installation (no non-empty %s)\n", dir,
                 CXBatchApp::kMainExe);
    return false;
}

// ---------------------------------------------------------------------------
// The manifest of the spool files

struct SampleFile {
    std::string role;
    std::string rel;  // "<hour>/<file>"
    int rows = 0;
    std::string unit() const { return rel.substr(0, rel.find('/')); }
    std::string day() const { return rel.substr(0, 8); }
};

std::string ManifestPath(const char* dir) { return std::string(dir) + "/" + kManifest; }

bool ReadManifest(const char* dir, std::vector<SampleFile>& out) {
    std::string text;
    if (!ReadWholeFile(ManifestPath(dir), text)) {
        std::fprintf(stderr, "acclog-sample: %s cannot be read (no sample laid out there)\n",
                     ManifestPath(dir).c_str());
        return false;
    }
    out.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        char role[16], rel[256];
        int rows = 0;
        if (std::sscanf(line.c_str(), "%15s %255s %d", role, rel, &rows) != 3) continue;
        out.push_back({role, rel, rows});
    }
    return true;
}

// ---------------------------------------------------------------------------
// layout: the installation

// What the web programs whose spool is written see of the system: their
// clock, a moment of a past day moved on by every row (0: the real clock),
// and, while a writer is made, a process id of its own, since every web
// request runs in a process of its own.
class SampleClock : public ComEnvWrapper {
  public:
    explicit SampleClock(ComEnv* target) : ComEnvWrapper(target) {}
    time_t Now() override { return now_ != 0 ? now_ : target()->Now(); }
    int ProcessId() override { return pid_ != 0 ? pid_ : target()->ProcessId(); }
    void set(time_t when) { now_ = when; }
    void advance(int seconds) {
        if (now_ != 0) now_ += seconds;
    }
    // Only the writer takes it: the stores and temporary names keep the
    // real one, which tells whether their owner still lives.
    void setProcessId(int pid) { pid_ = pid; }

  private:
    time_t now_ = 0;
    int pid_ = 0;
};

struct SampleUser {
    int id;
    const char* name;  // UTF-8 here; the system keeps Shift_JIS
    int agent;         // index into kAgents
};

// The users of the sample office. The names hold the characters that trouble
// Shift_JIS readers: a second byte 0x5C ('\') in ソ, 表 and 能, one-byte
// katakana.
constexpr SampleUser kUsers[] = {
    {1, "管理者", 0},        {2, "山田 太郎", 1},    {3, "鈴木 花子", 2},   {4, "佐藤 健一", 0},
    {5, "田中 美咲", 3},     {6, "高橋 翔", 4},      {7, "伊藤 さくら", 5}, {8, "渡辺 大輔", 6},
    {9, "中村 愛", 7},       {10, "小林 誠", 8},     {11, "加藤 由美", 1},  {12, "吉田 拓也", 0},
    {13, "山本 ｹﾝｼﾞ", 9},    {14, "能登 表子", 2},   {15, "松本 ソラ", 3},  {16, "井上 陽介", 8},
};

constexpr const char* kAgents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36 Edg/124.0.2478.80",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4_1) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4.1 Safari/605.1.15",
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; WOW64; Trident/4.0; SLCC2; .NET CLR "
    "2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; "
    ".NET4.0E; InfoPath.3; MS-RTC LM 8; Tablet PC 2.0)",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
    "like Gecko) Version/17.4.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; SO-51D Build/64.2.B.0.136) AppleWebKit/537.36 (KHTML, "
    "like Gecko) Chrome/124.0.6367.113 Mobile Safari/537.36",
    "DoCoMo/2.0 P903i(c100;TB;W24H12)",
    "SoftBank/1.0/940SH/SHJ001/SN123456789012345 Browser/NetFront/3.5 Profile/MIDP-2.0 "
    "Configuration/CLDC-1.1",
    "KDDI-SH3H UP.Browser/6.2_7.2.7.1.K.3.350 (GUI) MMP/2.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:125.0) Gecko/20100101 Firefox/125.0",
    "Mozilla/5.0 (compatible; WILLCOM; Mozilla/3.0; DDIPOCKET;JRC/AH-J3001V,AH-J3002V/1.0/0100/"
    "c50) Opera 8.60 [ja]",
};

constexpr const char* kTitles[] = {"定例会議", "顧客訪問 (大阪支店)", "ソフト開発 進捗確認",
                                   "表示テストの打合せ", "出張精算", "新製品 企画会議"};
constexpr const char* kFiles[] = {"見積書_第2版.xlsx", "議事録_営業部.docx", "製品カタログ.pdf",
                                  "社内規程\\就業規則.pdf", "ｿﾌﾄ仕様書.pdf"};
constexpr int kHours[] = {8, 9, 10, 11, 13, 14, 16, 17};

// What one web request does, as rows of its writer.
enum class Request { kLogin, kLogout, kSchedule, kBoard, kDownload, kExport, kMailSend, kMailRead };

class SpoolWriter {
  public:
    SpoolWriter(SampleClock& clock, std::mt19937& rng) : clock_(clock), rng_(rng) {}

    // One web request of user, at when (0: now) with the agent given (null:
    // the user's), flushed as one spool file; its "<hour>/<file>" and rows
    // are added to files.
    bool Write(const SampleUser& user, Request request, time_t when, const std::string& agent,
               const char* role, std::vector<SampleFile>& files);

  private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    void step() { clock_.advance(1 + pick(25)); }
    bool rows(CXioAccLogRecord& w, const SampleUser& user, Request request);

    SampleClock& clock_;
    std::mt19937& rng_;
    int serial_ = 1200;   // ids of the rows the requests make
    int nextPid_ = 4100;  // process ids of the web programs
};

bool SpoolWriter::rows(CXioAccLogRecord& w, const SampleUser& user, Request request) {
    char sql[512];
    const std::string title = Sjis(kTitles[pick(static_cast<int>(std::size(kTitles)))]);
    const int id = ++serial_;
    auto req = [&](const char* module, const char* command, const char* program) {
        return w.setModuleId(module) == 0 && w.setCommand(command) == 0 &&
               w.setUserId(std::to_string(user.id).c_str()) == 0 &&
               w.setLoginName(Sjis(user.name).c_str()) == 0 && w.setProgramName(program) == 0;
    };
    // Logins, downloads, mail and the like under the writer's own texts of
    // them, which the query conditions of their kinds select.
    auto op = [&](CXioAccLogRecord::Operation what, const std::string& table,
                  const std::string& target, int code, const char* detail) {
        step();
        return w.RecordNamed(what, table.c_str(), target.c_str(), code, detail) == 0;
    };
    const char* const loginModule = CXioAccLogRecord::kLoginModuleIds[1];
    auto stmt = [&](const std::string& text, int code) {
        step();
        return w.RecordSql(text.c_str(), code, 0, "") == 0;
    };
    switch (request) {
        case Request::kLogin:
            if (!req(loginModule, "login", "login.cgi")) return false;
            if (pick(6) == 0 && !op(CXioAccLogRecord::kOpLogin, "", "", -1, "password mismatch"))
                return false;
            return op(CXioAccLogRecord::kOpLogin, "", "", 0, "");
        case Request::kLogout:
            return req(loginModule, "logout", "login.cgi") &&
                   op(CXioAccLogRecord::kOpLogout, "", "", 0, "");
        case Request::kSchedule:
            if (!req("3", "schedule.edit", "schedule.cgi") || !stmt("BeginTransaction", 0))
                return false;
            if (pick(3) == 0) {
                std::snprintf(sql, sizeof sql,
                              "UPDATE TT_SCHEDULE SET title='%s' WHERE sid_schedule=%d",
                              title.c_str(), id - 40);
                // Now and then someone else deleted it first: no row changed.
                if (!stmt(sql, pick(5) == 0 ? -1110 : 0)) return false;
            } else if (pick(4) == 0) {
                std::snprintf(sql, sizeof sql, "DELETE FROM TT_SCHEDULE WHERE sid_schedule=%d",
                              id - 90);
                if (!stmt(sql, 0)) return false;
            } else {
                std::snprintf(sql, sizeof sql,
                              "INSERT INTO TT_SCHEDULE (sid_schedule,sid_user,title,place) "
                              "VALUES (%d,%d,'%s','%s')",
                              id, user.id, title.c_str(), Sjis("第2会議室").c_str());
                if (!stmt(sql, 0)) return false;
                std::snprintf(sql, sizeof sql,
                              "INSERT INTO TT_SCHEDULE_MEMBER (sid_schedule,sid_user) VALUES (%d,%d)",
                              id, 1 + pick(16));
                if (!stmt(sql, 0)) return false;
            }
            return stmt("commit", 0);
        case Request::kBoard: {
            if (!req("5", "board.post", "board.cgi")) return false;
            const std::string topic = "board\\" + std::to_string(10 + pick(6));
            step();
            if (w.RecordFileOp("ins", topic.c_str(), std::to_string(id).c_str(), 0, 0) != 0)
                return false;
            step();
            return w.RecordFileOp("upd", "board\\index", std::to_string(id % 97).c_str(), 0, 0) ==
                   0;
        }
        case Request::kDownload: {
            if (!req("7", "cabinet.download", "cabinet.cgi")) return false;
            const int n = 1 + pick(4);
            for (int i = 0; i < n; ++i) {
                const std::string file =
                    "cabinet\\" + Sjis(kFiles[pick(static_cast<int>(std::size(kFiles)))]);
                if (!op(CXioAccLogRecord::kOpDownload, file, "sid_file=" + std::to_string(300 + pick(80)), 0, ""))
                    return false;
            }
            return true;
        }
        case Request::kExport:
            return req("2", "address.export", "address.cgi") &&
                   op(CXioAccLogRecord::kOpExport, "TT_ADDRESS", "sid_group=" + std::to_string(1 + pick(5)), 0, "");
        case Request::kMailSend:
            if (!req("8", "mail.send", "mail.cgi")) return false;
            std::snprintf(sql, sizeof sql,
                          "INSERT INTO TT_MAIL (sid_mail,sid_user,subject) VALUES (%d,%d,'%s')", id,
                          user.id, (Sjis("Re: ") + title).c_str());
            return stmt(sql, 0) && op(CXioAccLogRecord::kOpMailOut, "TT_MAIL", "sid_mail=" + std::to_string(id), 0, "");
        case Request::kMailRead: {
            if (!req("8", "mail.receive", "mail.cgi")) return false;
            const int n = 1 + pick(6);
            for (int i = 0; i < n; ++i)
                if (!op(CXioAccLogRecord::kOpMailIn, "TT_MAIL", "sid_mail=" + std::to_string(id * 10 + i), 0, ""))
                    return false;
            return true;
        }
    }
    return false;
}

bool SpoolWriter::Write(const SampleUser& user, Request request, time_t when,
                        const std::string& agent, const char* role,
                        std::vector<SampleFile>& files) {
    // The writer takes the request's addresses and user agent from its
    // environment, as a web program's does.
    const std::string remote = "192.168.10." + std::to_string(20 + user.id);
    setenv("REMOTE_ADDR", remote.c_str(), 1);
    setenv("LOCAL_ADDR", "192.168.10.5", 1);
    setenv("HTTP_USER_AGENT", agent.empty() ? kAgents[user.agent] : agent.c_str(), 1);
    clock_.set(when);
    clock_.setProcessId(nextPid_++);
    CXioAccLogRecord w;
    clock_.setProcessId(0);
    w.setOn(true);
    if (!rows(w, user, request)) {
        std::fprintf(stderr, "acclog-sample: a row of user %d cannot be made\n", user.id);
        return false;
    }
    const int count = w.rowCount();
    // The writer names its file at the flush; the new name in its hour
    // directory tells which it is.
    std::string now;
    comDateTimeNow(now);
    const std::string unit = now.substr(0, 10);
    std::set<std::string> before;
    for (const ComDirEntry& e : List(SpoolPath(unit))) before.insert(e.name);
    if (w.Flush() != 0) {
        std::fprintf(stderr, "acclog-sample: a spool file of hour %s cannot be written\n",
                     unit.c_str());
        return false;
    }
    for (const ComDirEntry& e : List(SpoolPath(unit)))
        if (!e.is_dir && !before.count(e.name)) {
            files.push_back({role, unit + "/" + e.name, count});
            return true;
        }
    std::fprintf(stderr, "acclog-sample: the spool file of hour %s is not there\n", unit.c_str());
    return false;
}

bool LayOutSettings(const char* dir) {
    // The web application's main executable marks the base directory.
    if (!WriteWholeFile(std::string(dir) + "/" + CXBatchApp::kMainExe,
                        "MZ stand-in for the web application of the sample installation\n") ||
        !TakeBase(dir)) {
        std::fprintf(stderr, "acclog-sample: %s/%s cannot be written\n", dir,
                     CXBatchApp::kMainExe);
        return false;
    }
    CXioApp app;
    (void)app.tempdelday.set("3");  // a valid constant
    CXioOffice office;
    std::string logDir;
    comPathFile("accesslog", logDir);
    int rc = office.setField("Name", Sjis("サンプル商事株式会社").c_str());
    if (rc == 0) rc = office.setField("loggingdir", (std::string(dir) + "/file/accesslog").c_str());
    if (rc == 0) rc = office.setField("loggingrotate", "d");
    if (rc == 0) rc = office.setField("loggingsave", std::to_string(kKeepMonths).c_str());
    if (rc != 0) {
        std::fprintf(stderr, "acclog-sample: the office settings are refused (%d)\n", rc);
        return false;
    }
    {
        CXioStore store;
        rc = store.createFile(app);
        if (rc == 0) rc = store.createFile(office);
        if (rc == 0) rc = store.closeAll();
    }
    if (rc != 0) {
        std::fprintf(stderr, "acclog-sample: the settings cannot be written (%d)\n", rc);
        return false;
    }
    rc = AccLogMakeTemplate(nullptr);
    if (rc != 0) {
        std::fprintf(stderr, "acclog-sample: the template database cannot be made (%d)\n", rc);
        return false;
    }
    return true;
}

// requestsPerHour 0: 3 to 8.
bool LayOutSpool(int requestsPerHour, std::vector<SampleFile>& files) {
    SampleClock clock(comEnv());
    // The same spool every time, apart from the dates.
    std::mt19937 rng(20240613);
    SpoolWriter writer(clock, rng);
    constexpr int kUserCount = static_cast<int>(std::size(kUsers));
    // Every user in turn (7 is prime to their number), so that a small
    // spool has them all.
    int turn = 0;
    auto nextUser = [&]() -> const SampleUser& { return kUsers[(7 * turn++) % kUserCount]; };
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Every kind of request once first, so that a small spool has them all
    // (and a query of each kind finds rows), then a mix.
    int kinds = 0;
    auto request = [&]() {
        if (kinds <= static_cast<int>(Request::kMailRead)) return static_cast<Request>(kinds++);
        constexpr Request kMix[] = {Request::kLogin,    Request::kSchedule, Request::kSchedule,
                                    Request::kBoard,    Request::kDownload, Request::kMailRead,
                                    Request::kMailRead, Request::kMailSend, Request::kExport,
                                    Request::kLogout};
        return kMix[pick(static_cast<int>(std::size(kMix)))];
    };
    struct Guard {
        SampleClock* clock;
        ComEnv* previous;
        ~Guard() { comEnvInstall(previous); }
    } guard{&clock, comEnvInstall(&clock)};

    std::string today, now;
    comDateToday(today);
    comDateTimeNow(now);
    const int currentHour = comTimeHour(now.c_str() + 8);
    for (int back = 3; back >= 0; --back) {
        std::string day;
        comDateAddDays(today.c_str(), -back, day);
        for (int hour : kHours) {
            if (back == 0 && hour >= currentHour) break;
            const int requests = requestsPerHour > 0 ? requestsPerHour : 3 + pick(6);
            for (int r = 0; r < requests; ++r) {
                const time_t when = LocalTime(day, hour, pick(50), pick(60));
                const char* role = kRoleMerge;
                std::string agent;
                if (back == 1 && hour == 17 && r == 0) role = kRoleHeld;
                if (back == 1 && hour == 13 && r == 0) {
                    // A browser plug-in appended to the user agent until it
                    // grew to 8 KB: the file cannot be stored as it is.
                    role = kRolePoison;
                    agent = kAgents[0];
                    while (agent.size() < kPoisonAgentBytes) agent += " Plugin/" + std::to_string(agent.size());
                    agent.resize(kPoisonAgentBytes);
                }
                if (!writer.Write(nextUser(),
                                  role == kRoleHeld ? Request::kSchedule : request(), when, agent,
                                  role, files))
                    return false;
            }
        }
    }
    // And the current hour, on the real clock.
    for (int r = 0; r < 3; ++r)
        if (!writer.Write(nextUser(), request(), 0, "", kRoleMerge, files))
            return false;
    return true;
}

// A period database of a day kOldDbMonths ago, left from the year before:
// the template with rows of that day, inserted with plain SQL (the batch
// never writes days that old; the expiry removes it). Its name and rows go
// into files.
bool LayOutOldDb(const CXioOffice& office, std::vector<SampleFile>& files) {
    std::string today, day, name, tmpl;
    comDateToday(today);
    comDateAddMonths(today.c_str(), -kOldDbMonths, day);
    if (PeriodDbName(day.c_str(), name, &office) != 0) return false;
    const std::string logDir = office.loggingdir.text();
    comPathFile(kAccLogTemplateRel, tmpl);
    if (!comFileCopy(tmpl.c_str(), (logDir + "/" + name).c_str(), true) ||
        S3LiteOpen(logDir.c_str(), name.c_str(), true) != 0) {
        std::fprintf(stderr, "acclog-sample: the old database %s cannot be made\n", name.c_str());
        return false;
    }
    // The texts the writer gives these operations (Shift_JIS, as the
    // statement is).
    std::string loginText, mailInText, login, mailIn;
    int rc = CXioAccLogRecord::OperationText(CXioAccLogRecord::kOpLogin, comAppIsEnglish(), loginText);
    if (rc == 0)
        rc = CXioAccLogRecord::OperationText(CXioAccLogRecord::kOpMailIn, comAppIsEnglish(), mailInText);
    if (rc == 0) rc = SqlQuote(loginText.c_str(), login);
    if (rc == 0) rc = SqlQuote(mailInText.c_str(), mailIn);
    for (int i = 0; i < kOldDbRows && rc == 0; ++i) {
        const SampleUser& user = kUsers[i % std::size(kUsers)];
        char sql[512];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO TT_ACCESSLOG (access_time, proc_id, serial_no, sid_user, "
                      "login_username, proc_outline) VALUES ('%s%02d%02d00', %d, 1, %d, '%s', '%s')",
                      day.c_str(), 9 + i / 6, (i % 6) * 10, 3000 + i, user.id,
                      Sjis(user.name).c_str(), (i % 2 ? mailIn : login).c_str());
        rc = S3LiteExecute(sql);
    }
    if (rc == 0) rc = S3LiteCommit();
    S3LiteClose();
    if (rc != 0) {
        std::fprintf(stderr, "acclog-sample: rows of the old database cannot be stored (%d)\n", rc);
        return false;
    }
    files.push_back({kRoleExpire, name, kOldDbRows});
    return true;
}

int LayOut(const char* dir, int requestsPerHour) {
    if (comFileExists(dir)) {
        std::vector<ComDirEntry> entries;
        if (comEnv()->ListDir(dir, &entries) != kComOk || !entries.empty()) {
            std::fprintf(stderr, "acclog-sample layout: %s is not an empty directory\n", dir);
            return kExitFailed;
        }
    } else if (comMakeDir(dir) != 0) {
        std::fprintf(stderr, "acclog-sample layout: %s cannot be made\n", dir);
        return kExitFailed;
    }
    if (!LayOutSettings(dir)) return kExitFailed;
    if (comAppInit() != 0) {
        std::fprintf(stderr, "acclog-sample layout: the application context cannot be made\n");
        comAppRelease();
        return kExitFailed;
    }
    std::vector<SampleFile> files;
    const bool spooled = LayOutSpool(requestsPerHour, files);
    comAppRelease();
    if (!spooled) return kExitFailed;
    CXioOffice office;
    if (office.reload() != 0 || !LayOutOldDb(office, files)) return kExitFailed;

    std::string manifest = "# role hour/file rows (acclog-sample layout)\n";
    for (const SampleFile& f : files)
        manifest += f.role + " " + f.rel + " " + std::to_string(f.rows) + "\n";
    if (!WriteWholeFile(ManifestPath(dir), manifest)) {
        std::fprintf(stderr, "acclog-sample layout: %s cannot be written\n",
                     ManifestPath(dir).c_str());
        return kExitFailed;
    }

    // What was laid out.
    std::map<std::string, std::pair<int, int>> byDay;  // files, rows
    std::set<std::string> units;
    int rows = 0;
    for (const SampleFile& f : files) {
        if (f.role == kRoleExpire) continue;
        byDay[f.day()].first += 1;
        byDay[f.day()].second += f.rows;
        units.insert(f.unit());
        rows += f.rows;
    }
    std::string logDir;
    comPathFile("accesslog", logDir);
    std::printf("Installation:      %s\n", dir);
    std::printf("  %s          a stand-in of the web application\n", CXBatchApp::kMainExe);
    std::printf("  data/app           application settings\n");
    std::printf("  data/office        office settings: loggingdir %s/file/accesslog,\n", dir);
    std::printf("                     loggingrotate d (a database per day), loggingsave %d (months)\n",
                kKeepMonths);
    std::printf("  file/accesslog/%s   the template database\n", kPeriodDbTemplate);
    std::printf("Spool:             %zu files, %d rows in %zu hour directories of data/%s,\n",
                files.size(), rows, units.size(), kAccLogSpoolRoot);
    std::printf("                   written through the access-log writer by %zu users\n",
                std::size(kUsers));
    for (const auto& [day, fr] : byDay)
        std::printf("  %s          %3d files, %4d rows\n", day.c_str(), fr.first, fr.second);
    for (const SampleFile& f : files) {
        if (f.role == kRoleHeld)
            std::printf("  held:   %s (%s): its writer holds it while the batch runs\n",
                        f.rel.c_str(), Rows(f.rows).c_str());
        if (f.role == kRolePoison)
            std::printf("  poison: %s (%s): a user agent of %zu bytes\n", f.rel.c_str(),
                        Rows(f.rows).c_str(), kPoisonAgentBytes);
        if (f.role == kRoleExpire)
            std::printf("Old database:      file/accesslog/%s (%s), %d months old: older than "
                        "loggingsave\n",
                        f.rel.c_str(), Rows(f.rows).c_str(), kOldDbMonths);
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// hold

int Hold(const char* dir) {
    std::vector<SampleFile> files;
    if (!TakeBase(dir) || !ReadManifest(dir, files)) return kExitFailed;
    for (const SampleFile& f : files) {
        if (f.role != kRoleHeld) continue;
        // Open for writing and shared with nobody, as the data-file store of
        // a writer holds the file it writes.
        std::unique_ptr<ComFile> file = comOpenWriteExisting(SpoolPath(f.rel).c_str(), 1, 0, false);
        if (!file) {
            std::printf("error %s cannot be held\n", f.rel.c_str());
            std::fflush(stdout);
            return kExitFailed;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        char line[64];
        (void)std::fgets(line, sizeof line, stdin);  // a line or the end of stdin lets go
        return kExitOk;
    }
    std::printf("error no file to hold\n");
    return kExitFailed;
}

// ---------------------------------------------------------------------------
// report

struct Counter {
    std::map<std::string, int64_t> counts;
    void add(const std::string& key, int64_t n) { counts[key] += n; }
};

// Adds "GROUP BY column" counts of a database to counter.
void CountBy(const std::string& logDir, const std::string& db, const char* column,
             Counter& counter) {
    if (S3LiteOpen(logDir.c_str(), db.c_str(), true) != 0) return;
    const std::string sql = std::string("SELECT ") + column + ", COUNT(*) AS n FROM TT_ACCESSLOG GROUP BY " + column;
    for (int rc = S3LiteExecute(sql.c_str()); rc == 0; rc = S3LiteNextRow()) {
        CXString key;
        int n = 0;
        if (S3LiteGetColumn(column, key) != 0 || S3LiteGetColumnInt("n", &n) != 0) break;
        counter.add(key.text(), n);
    }
    S3LiteFinalize();
    S3LiteClose();
}

void PrintMessages(const std::vector<std::string>& msg, const char* indent) {
    if (msg.empty()) std::printf("%s(no messages)\n", indent);
    for (const std::string& m : msg) std::printf("%s%s\n", indent, Utf8(m).c_str());
}

int Report(const char* dir) {
    std::vector<SampleFile> files;
    if (!TakeBase(dir) || !ReadManifest(dir, files)) return kExitFailed;
    CXAccLogStatus st;
    if (AccLogGatherStatus(st, nullptr) != 0) {
        std::fprintf(stderr, "acclog-sample report: the installation cannot be read\n");
        return kExitFailed;
    }
    CXioOffice office;
    if (office.reload() != 0) {
        std::fprintf(stderr, "acclog-sample report: the office settings cannot be read\n");
        return kExitFailed;
    }
    bool good = true;

    // Where each spooled file is now.
    std::map<std::string, int64_t> expected;  // database -> rows of files that left the spool
    std::vector<const SampleFile*> stayed, quarantined, lost, expired;
    for (const SampleFile& f : files) {
        if (f.role == kRoleExpire) {
            expired.push_back(&f);
        } else if (comFileExists(SpoolPath(f.rel).c_str())) {
            stayed.push_back(&f);
        } else if (comFileExists(QuarantinePath(f.rel).c_str())) {
            quarantined.push_back(&f);
        } else if (f.role == kRolePoison) {
            lost.push_back(&f);  // gone, and its rows cannot have been stored
        } else {
            std::string db;
            if (PeriodDbName(f.day().c_str(), db, &office) == 0) expected[db] += f.rows;
        }
    }

    std::printf("Rows by period database (spooled: rows of the files that left the spool):\n");
    std::map<std::string, int64_t> stored;
    for (const CXPeriodDbInfo& db : st.dbs) stored[db.name] = db.rows;
    for (const auto& [name, rows] : expected) stored.emplace(name, 0);
    int64_t allExpected = 0, allStored = 0;
    for (const auto& [name, rows] : stored) {
        const int64_t want = expected.count(name) ? expected[name] : 0;
        const char* verdict = rows == want ? "ok" : rows < want ? "ROWS MISSING" : "ROWS DOUBLED";
        if (rows != want) good = false;
        std::printf("  %-32s spooled %5lld  stored %5lld  %s\n", name.c_str(),
                    static_cast<long long>(want), static_cast<long long>(rows), verdict);
        allExpected += want;
        allStored += rows;
    }
    std::printf("  %-32s spooled %5lld  stored %5lld  %s\n", "all",
                static_cast<long long>(allExpected), static_cast<long long>(allStored),
                allExpected == allStored ? "every row exactly once" : "NOT EXACTLY ONCE");

    std::printf("\nStatus records of the period databases:\n");
    for (const CXPeriodDbInfo& db : st.dbs) {
        const CXStatusRecordInfo& r = db.record;
        if (r.load != 0) {
            std::printf("  %s: %s\n", db.name.c_str(),
                        r.load == kRcNotFound ? "none" : AccLogResultText(r.load));
            continue;
        }
        std::printf("  %s: status %s, adddate %s, deldate %s\n", db.name.c_str(),
                    r.status.c_str(), r.adddate.empty() ? "-" : AccLogShowTime(r.adddate).c_str(),
                    r.deldate.empty() ? "-" : r.deldate.c_str());
        PrintMessages(r.msg, "      ");
    }
    for (const SampleFile* f : expired) {
        std::string path = office.loggingdir.text();
        path += "/" + f->rel;
        const bool gone = !comFileExists(path.c_str());
        if (!gone) good = false;
        std::printf("  %s (%s, %d months old): %s\n", f->rel.c_str(), Rows(f->rows).c_str(),
                    kOldDbMonths,
                    gone ? "removed by the expiry" : "NOT EXPIRED, though older than loggingsave");
        CXioAccLogging record(f->rel.c_str());
        if (gone && record.load(1) == 0) {
            std::vector<std::string> msg;
            (void)comMsgDecode(record.msg().text(), msg);  // undecodable lines are left out
            std::printf("      its status record: status %s\n", record.status().text());
            PrintMessages(msg, "      ");
        }
    }
    std::printf("Batch status \"bat\": %s\n",
                st.bat.load == 0 ? st.bat.status.c_str() : AccLogResultText(st.bat.load));
    PrintMessages(st.bat.msg, "      ");

    std::printf("\nLeft in the spool (data/%s):\n", kAccLogSpoolRoot);
    std::string now;
    comDateTimeNow(now);
    std::set<std::string> explained;
    std::map<std::string, std::pair<int, int>> notMerged;  // hour: files, rows
    for (const SampleFile* f : stayed) {
        explained.insert(f->rel);
        if (f->role == kRoleHeld) {
            std::printf("  %s (%s): its writer held it while the cycle ran; skipped after "
                        "the store's attempts, a later cycle merges it\n",
                        f->rel.c_str(), Rows(f->rows).c_str());
            continue;
        }
        notMerged[f->unit()].first += 1;
        notMerged[f->unit()].second += f->rows;
        good = false;
    }
    for (const auto& [unit, fr] : notMerged)
        std::printf("  %s/: %d files (%s) NOT MERGED\n", unit.c_str(), fr.first,
                    Rows(fr.second).c_str());
    for (const ComDirEntry& unit : List(SpoolPath(""))) {
        if (!AccLogIsSpoolUnit(unit.name.c_str(), unit.is_dir)) continue;
        const std::vector<ComDirEntry> inside = List(SpoolPath(unit.name));
        for (const ComDirEntry& e : inside)
            if (!explained.count(unit.name + "/" + e.name))
                std::printf("  %s/%s: not written by the sample\n", unit.name.c_str(),
                            e.name.c_str());
        if (now.compare(0, unit.name.size(), unit.name) == 0)
            std::printf("  %s/: the current hour (%s); the directory stays while web "
                        "programs may still write into it\n",
                        unit.name.c_str(),
                        inside.empty() ? "its files merged"
                                       : (std::to_string(inside.size()) + " files").c_str());
        else if (inside.empty())
            std::printf("  %s/: empty\n", unit.name.c_str());
    }

    std::printf("\nQuarantined (data/%s/%s):\n", kAccLogSpoolRoot, kAccLogQuarantineDir);
    if (quarantined.empty()) std::printf("  none\n");
    for (const SampleFile* f : quarantined) {
        std::printf("  %s (%s): %s\n", f->rel.c_str(), Rows(f->rows).c_str(),
                    f->role == kRolePoison
                        ? "its content cannot be stored (a user agent of 8 KB); moved whole, "
                          "none of its rows stored"
                        : "QUARANTINED THOUGH IT CAN BE STORED");
        if (f->role != kRolePoison) good = false;
    }
    for (const SampleFile* f : lost) {
        std::printf("  %s: LOST: neither in the spool nor in the quarantine\n", f->rel.c_str());
        good = false;
    }

    // Who did what, read back from the databases.
    Counter users, kinds;
    std::string logDir = office.loggingdir.text();
    for (const CXPeriodDbInfo& db : st.dbs) {
        CountBy(logDir, db.name, "login_username", users);
        CountBy(logDir, db.name, "proc_outline", kinds);
    }
    std::printf("\nRows by user (login_username, stored as UTF-8, spooled as Shift_JIS):\n");
    std::vector<std::pair<int64_t, std::string>> byUser;
    for (const auto& [name, n] : users.counts) byUser.push_back({-n, name});
    std::sort(byUser.begin(), byUser.end());
    std::string line;
    for (size_t i = 0; i < byUser.size(); ++i) {
        line += "  " + Utf8(byUser[i].second) + " " + std::to_string(-byUser[i].first);
        if (i % 4 == 3 || i + 1 == byUser.size()) {
            std::printf("%s\n", line.c_str());
            line.clear();
        }
    }
    std::printf("Rows by kind (proc_outline):\n");
    size_t i = 0;
    for (const auto& [kind, n] : kinds.counts) {
        line += "  " + Utf8(kind) + " " + std::to_string(n);
        if (++i % 6 == 0 || i == kinds.counts.size()) {
            std::printf("%s\n", line.c_str());
            line.clear();
        }
    }
    return good ? kExitOk : kExitFailed;
}

constexpr char kUsageText[] =
    "usage: acclog-sample layout <directory> [requests per hour (1-20)]\n"
    "       acclog-sample hold|report <directory>\n"
    "       acclog-sample --help | --version\n";

int Usage(const char* why = nullptr) {
    if (why) std::fprintf(stderr, "acclog-sample: %s\n", why);
    std::fputs(kUsageText, stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Options come first; anything else that starts with '-' is none.
    if (argc >= 2 && argv[1][0] == '-') {
        const std::string option = argv[1];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsageText, stdout);
            std::fputs(
                "\nA sample installation for the access-log batch, and what a cycle of the\n"
                "batch made of it (scripts/sample runs the three around one cycle).\n"
                "Exit status: 0 done (report: every row stored exactly once), 1 failed\n"
                "or rows missing or doubled, 2 bad command line.\n",
                stdout);
            return kExitOk;
        }
        if (option == "--version") {
            std::fputs(CmdVersionText("acclog-sample").c_str(), stdout);
            return kExitOk;
        }
        return Usage(("unknown option " + CmdQuote(argv[1])).c_str());
    }
    if (argc < 3 || !argv[2][0]) return Usage();
    const std::string verb = argv[1];
    int requestsPerHour = 0;
    if (verb == "layout" && argc == 4) {
        char* end = nullptr;
        const long n = std::strtol(argv[3], &end, 10);
        if (*end || n < 1 || n > 20) return Usage();
        requestsPerHour = static_cast<int>(n);
    } else if (argc != 3) {
        return Usage();
    }
    try {
        if (verb == "layout") return LayOut(argv[2], requestsPerHour);
        if (verb == "hold") return Hold(argv[2]);
        if (verb == "report") return Report(argv[2]);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "acclog-sample: out of memory\n");
        return kExitFailed;
    }
    return Usage();
}
