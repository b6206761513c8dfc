#include "log/acclogrecord.h"

#include <strings.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "cxiocom/app.h"
#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/msgtext.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/srcpos.h"
#include "platform/text.h"

namespace {

// Names tried for one spool file before Flush gives up: each clash moves the
// tick count on, so only a directory full of files of this very user and
// second could exhaust them.
constexpr int kPublishAttempts = 64;
// Times the hour directory is made for one file.
constexpr int kDirRounds = 3;

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool startsNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The text up to the next blank (all of it when there is none).
std::string wordAt(const char* text) {
    const char* end = std::strchr(text, ' ');
    return end ? std::string(text, static_cast<size_t>(end - text)) : std::string(text);
}

// A lead byte and a byte that can follow it in a two-byte character. A lead
// byte before anything else (a quote, say) is a broken character: the SQL
// layer converts the byte after it on its own, so the scans below do too.
bool isTwoByte(const char* p) {
    const unsigned char t = static_cast<unsigned char>(p[1]);
    return comSjisIsLead(static_cast<unsigned char>(p[0])) &&
           ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC));
}

// Where a value of an INSERT's value list ends: for a quoted value the first
// ',' outside quotes (a backslash escapes the byte after it, a doubled quote
// stays inside, two-byte characters are stepped over), else the next ','; npos
// when there is none.
size_t valueEnd(const std::string& s, size_t from) {
    if (from < s.size() && s[from] == '\'') {
        bool quoted = true;
        for (size_t i = from + 1; i < s.size(); ++i) {
            const char c = s[i];
            if (isTwoByte(s.c_str() + i)) {
                ++i;
            } else if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '\'')) {
                ++i;
            } else if (c == '\'') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                return i;
            }
        }
        return std::string::npos;
    }
    return s.find(',', from);
}

// A column whose value identifies the row: its name begins with "SID_", or
// its first "ID" ends it (ASCII case ignored).
bool isKeyColumn(const std::string& name) {
    if (startsNoCase(name.c_str(), "SID_")) return true;
    const int at = comStrFindNoCase(name.c_str(), "ID");
    return at >= 0 && static_cast<size_t>(at) + 2 == name.size();
}

// Stores a record's fields through a data file of its own (the spool file
// while it is not yet named): the rows come from the writer.
class SpoolStage : public CXioRecord {
  public:
    SpoolStage(CXioAccLogRecord& rows, std::string rel) : rows_(rows), rel_(std::move(rel)) {}
    bool isAudited() override { return false; }
    int getPath(std::string& out) override {
        try {
            out = rel_;
        } catch (const std::bad_alloc&) {
            return kRcNoMemory;
        }
        return 0;
    }
    int writeFields(CXioDataFile& image) override { return rows_.writeFields(image); }

  private:
    CXioAccLogRecord& rows_;
    std::string rel_;
};

int fromTextBuf(int rc) {
    return rc == 0 ? 0 : kRcNoMemory;
}

}  // namespace

CXioAccLogRecord::CXioAccLogRecord() {
    // Without memory for the declaration every later store fails with -70.
    (void)setColumns(kAccLogColumnCount, kAccLogColumns);
    setStatementKind(kStmtNone);
    try {
        pid_ = std::to_string(comEnv()->ProcessId());
        remoteAddr_ = envValue("REMOTE_ADDR");
        localAddr_ = std::getenv("LOCAL_ADDR") ? envValue("LOCAL_ADDR") : envValue("SERVER_ADDR");
        userAgent_ = envValue("HTTP_USER_AGENT");
    } catch (const std::bad_alloc&) {
        // The values not captured stay empty; the rows still get written.
    }
    carrier_ = CarrierClass(userAgent_.c_str());
}

CXioAccLogRecord::CXioAccLogRecord(ReaderOnly) {
    (void)setColumns(kAccLogColumnCount, kAccLogColumns);  // as above
    setStatementKind(kStmtNone);
}

CXioAccLogRecord::~CXioAccLogRecord() = default;

int CXioAccLogRecord::getPath(std::string& out) {
    return SpoolName(out);
}

const char* CXioAccLogRecord::CarrierClass(const char* ua) {
    if (!ua) return "0";
    auto has = [ua](const char* word) { return comStrFindNoCase(ua, word) >= 0; };
    if (has("DoCoMo")) return "1";
    if (has("SoftBank") || has("Vodafone") || has("J-PHONE") || has("MOT-")) return "2";
    if (has("Mozilla") && (has("DDIPOCKET") || has("WILLCOM"))) return "3";
    if (has("UP.Browser")) return "4";
    return "0";
}

int CXioAccLogRecord::setEnabledKind(int index, int kind) {
    if (index < 0 || index >= kKindSlots) return kRcBadArgument;
    kinds_[static_cast<size_t>(index)] = kind;
    return 0;
}

bool CXioAccLogRecord::IsKindEnabled(int kind) {
    if (kind <= 0) return false;
    for (int k : kinds_)
        if (k == kind) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Spool name

int CXioAccLogRecord::SpoolName(std::string& out) {
    std::string now;
    comDateTimeNow(now);
    return spoolNameAt(now, comEnv()->TickCount(), out);
}

int CXioAccLogRecord::spoolNameAt(const std::string& now, uint32_t tick, std::string& out) {
    if (now.size() < 14) return kRcBadArgument;
    char name[160];
    std::snprintf(name, sizeof name, "%s/%.10s/%d_%u_%.4s", kAccLogSpoolRoot, now.c_str(),
                  userId_.toInt(), tick, now.c_str() + 10);
    try {
        out = name;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Recording

bool CXioAccLogRecord::ExtractWhere(const char* text, std::string& out) {
    out.clear();
    if (!text) return false;
    // "where " inside a quoted value is no clause. Quotes of SQL literals are
    // doubled, which toggles twice and stays inside; 0x27 is never the second
    // byte of a two-byte character, so every quote byte counts.
    bool quoted = false;
    for (const char* p = text; *p; ++p) {
        if (isTwoByte(p)) {
            ++p;
        } else if (*p == '\'') {
            quoted = !quoted;
        } else if (!quoted && startsNoCase(p, "where ")) {
            try {
                out.assign(p + 6);
            } catch (const std::bad_alloc&) {
                return false;  // the caller then logs the whole statement, or nothing
            }
            return true;
        }
    }
    return false;
}

bool CXioAccLogRecord::ExtractKeyColumns(const char* text, std::string& out) {
    out.clear();
    if (!text) return false;
    try {
        return keyColumns(text, out);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;  // the caller then logs the whole statement, or nothing
    }
}

bool CXioAccLogRecord::keyColumns(const char* text, std::string& out) {
    const std::string s(text);
    const size_t namesStart = s.find('(');
    if (namesStart == std::string::npos) return false;
    const size_t namesEnd = s.find(')', namesStart);
    if (namesEnd == std::string::npos) return false;
    const int values = comStrFindNoCase(s.c_str() + namesEnd, " VALUES ");
    if (values < 0) return false;
    const size_t valuesStart = s.find('(', namesEnd + static_cast<size_t>(values));
    if (valuesStart == std::string::npos) return false;
    // A value without an end of its own runs to the statement's closing
    // parenthesis, its last character.
    const size_t last = s.size() - 1;

    std::string result;
    size_t name = namesStart + 1;
    size_t value = valuesStart + 1;
    for (;;) {
        size_t nameEnd = s.find(',', name);
        if (nameEnd == std::string::npos || nameEnd > namesEnd) nameEnd = namesEnd;
        size_t end = value <= s.size() ? valueEnd(s, value) : std::string::npos;
        if (end == std::string::npos) end = last;
        if (nameEnd < name || end < value) return false;
        std::string n = s.substr(name, nameEnd - name);
        std::string v = s.substr(value, end - value);
        comStrTrimRight(n);
        comStrTrimRight(v);
        if (isKeyColumn(n)) {
            if (!result.empty()) result += ',';
            result += n;
            result += '=';
            result += v;
        }
        if (nameEnd >= namesEnd) break;
        name = nameEnd + 1;
        value = end + 1;
    }
    // No id column is nothing found: the statement itself tells more.
    if (result.empty()) return false;
    out.swap(result);
    return true;
}

int CXioAccLogRecord::RecordSql(const char* statement, int code, int dbErrCode,
                                const char* dbErrText) {
    const char* s = statement ? statement : "";
    try {
        target_.clear();
        std::string detail, table, target;
        const char* outline;
        bool found = false;
        char number[32];
        std::snprintf(number, sizeof number, "%d", dbErrCode);
        if (startsNoCase(s, "update ")) {
            outline = "upd";
            table = wordAt(s + 7);
            found = ExtractWhere(s + 7, target);
            detail = number;
        } else if (startsNoCase(s, "insert ")) {
            outline = "ins";
            const char* rest = startsNoCase(s, "insert into ") ? s + 12 : s + 7;
            table = wordAt(rest);
            found = ExtractKeyColumns(rest, target);
        } else if (startsNoCase(s, "delete ")) {
            outline = "del";
            const int from = comStrFindNoCase(s, " from ");
            if (from >= 0) {
                table = wordAt(s + from + 6);
                found = ExtractWhere(s + from + 6, target);
            }
            detail = number;
        } else if (std::strcmp(s, "BeginTransaction") == 0 || std::strcmp(s, "commit") == 0) {
            outline = s;
            if (code != 0) detail = number;
            found = true;  // the target stays empty
        } else if (std::strcmp(s, "rollback") == 0) {
            outline = s;
            detail = number;
            if (code == 0) {
                std::string text;
                // An unknown number has no text: the number stands alone.
                (void)comMessageTextNum(dbErrCode, comAppIsEnglish(), text);
                detail += ':';
                detail += text;
            }
            found = true;
        } else {
            return 0;  // queries and other statements are not logged
        }
        if (int rc = table_.set(table.c_str()); rc != 0) return fromTextBuf(rc);
        if (int rc = target_.set(found ? target.c_str() : s); rc != 0) return fromTextBuf(rc);
        if (dbErrText && *dbErrText) {
            if (!detail.empty()) detail += ',';
            detail += dbErrText;
        }
        return FinishRow(outline, code, detail.c_str());
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

int CXioAccLogRecord::RecordFileOp(const char* operation, const char* path, const char* target,
                                   int code, int errnum) {
    target_.clear();
    if (int rc = table_.set(path); rc != 0) return fromTextBuf(rc);
    table_.replaceByte('/', '\\');
    if (operation && std::strcmp(operation, "rollback") == 0) return 0;
    if (int rc = target_.set(target); rc != 0) return fromTextBuf(rc);
    CXTextBuf detail;
    if (code != 0 && errnum != 0) {
        if (int rc = detail.printf("errno[%d]:%s", errnum, std::strerror(errnum)); rc != 0)
            return fromTextBuf(rc);
    }
    return FinishRow(operation, code, detail.text());
}

int CXioAccLogRecord::RecordOperation(const char* outline, const char* table, const char* target,
                                      int code, const char* detail) {
    if (int rc = table_.set(table); rc != 0) return fromTextBuf(rc);
    if (int rc = target_.set(target); rc != 0) return fromTextBuf(rc);
    return FinishRow(outline, code, detail);
}

namespace {

// The message key of each operation, in the order of CXioAccLogRecord::Operation.
constexpr const char* kOperationKeys[] = {"comxloglogin",  "comxloglogout",   "comxlogexport",
                                          "comxlogdownload", "comxlogrmail", "comxlogsmail"};

}  // namespace

int CXioAccLogRecord::OperationText(Operation op, bool english, std::string& out) {
    out.clear();
    if (op < kOpLogin || op > kOpMailOut) return kRcBadArgument;
    const int rc = comMessageText(kOperationKeys[op], english, out);
    if (rc == 0 && out.empty()) return kRcNotFound;
    return rc;
}

int CXioAccLogRecord::RecordNamed(Operation op, const char* table, const char* target, int code,
                                  const char* detail) {
    std::string outline;
    try {
        if (int rc = OperationText(op, comAppIsEnglish(), outline); rc != 0) return rc;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return RecordOperation(outline.c_str(), table, target, code, detail);
}

void CXioAccLogRecord::KindOutlines(int kind, std::vector<std::string>& out) {
    static const char* const kUpdateOutlines[] = {"upd",    "ins",     "del", "BeginTransaction",
                                                  "commit", "rollback"};
    out.clear();
    std::vector<Operation> ops;
    switch (kind) {
        case kKindLogin:
            ops = {kOpLogin, kOpLogout};
            break;
        case kKindUpdate:
            out.assign(std::begin(kUpdateOutlines), std::end(kUpdateOutlines));
            return;
        case kKindExport:
            ops = {kOpExport};
            break;
        case kKindDownload:
            ops = {kOpDownload};
            break;
        case kKindMailIn:
            ops = {kOpMailIn};
            break;
        case kKindMailOut:
            ops = {kOpMailOut};
            break;
        default:
            return;
    }
    std::string text;
    for (const bool english : {false, true}) {
        for (const Operation op : ops) {
            if (OperationText(op, english, text) != 0) {
                if (op == kOpLogin) break;  // logout alone is no login kind
                continue;  // a kind without a text selects nothing of it
            }
            if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
        }
    }
}

int CXioAccLogRecord::storeOrNoMemory(const char* name, const char* text) {
    return setField(name, text) == 0 ? 0 : kRcNoMemory;
}

int CXioAccLogRecord::FinishRow(const char* outline, int code, const char* detail) {
    table_.cutBytes(kTableNameMax);
    table_.replaceByte('\n', ' ');
    target_.cutBytes(kTargetMax);
    target_.replaceByte('\n', ' ');
    int rc = storeOrNoMemory("table_name", table_.text());
    if (rc == 0) rc = storeOrNoMemory("target_col", target_.text());
    if (rc == 0) rc = storeOrNoMemory("proc_outline", outline ? outline : "");
    if (rc != 0) return rc;
    rc = FillCommon();
    if (rc != 0) return rc;
    char result[32];
    std::snprintf(result, sizeof result, "%d", code <= 0 ? code : 0);
    rc = storeOrNoMemory("proc_result", result);
    if (rc != 0) return rc;
    CXTextBuf dtl;
    if (dtl.set(detail) != 0) return kRcNoMemory;
    dtl.cutBytes(kDetailMax);
    dtl.replaceByte('\n', ' ');
    rc = storeOrNoMemory("proc_result_dtl", dtl.text());
    if (rc != 0) return rc;
    return nextRow(1);
}

int CXioAccLogRecord::FillCommon() {
    std::string now;
    try {
        comDateTimeNow(now);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    char serial[32];
    std::snprintf(serial, sizeof serial, "%d", rowCursor() + 1);
    CXTextBuf command;
    if (command.set(command_.text()) != 0) return kRcNoMemory;
    command.keepLastBytes(kCmdNameMax);
    const std::pair<const char*, const char*> fields[] = {
        {"access_time", now.c_str()},      {"serial_no", serial},
        {"proc_id", pid_.c_str()},         {"remote_ip", remoteAddr_.c_str()},
        {"local_ip", localAddr_.c_str()},  {"carrier_flg", carrier_},
        {"client", userAgent_.c_str()},    {"sid_module", moduleId_.text()},
        {"exe_name", programName_.text()}, {"cmd_name", command.text()},
        {"sid_user", userId_.text()},      {"login_username", loginName_.text()},
    };
    for (const auto& [name, text] : fields) {
        if (int rc = setField(name, text); rc != 0) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Flush

int CXioAccLogRecord::Flush() {
    const bool wasOn = on_;
    on_ = false;
    setRow(0);
    int rc = hasRow() ? writeSpool() : 0;
    dropRows();
    on_ = wasOn;
    return rc;
}

int CXioAccLogRecord::writeSpool() {
    // The content goes into the temporary directory (below the data
    // directory, so on the same filesystem as the hour directories) first.
    std::string rel, stagePath;
    try {
        std::string temp, base;
        comTempName(temp, nullptr);
        comPathBaseName(temp.c_str(), base, kComPathMax + 1);
        rel = "tmp/" + base;
        comPathData(rel.c_str(), stagePath);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    SpoolStage stage(*this, std::move(rel));
    int rc;
    {
        CXioStore store;
        rc = store.createFile(stage);
        while (rc == 0) {
            nextRow(1);
            if (!hasRow()) break;
            rc = store.insertNewObject(stage);
        }
        if (rc != 0) store.markFailed();  // takes the new file away again
        const int closed = store.closeAll();
        if (rc == 0) rc = closed;
    }
    if (rc != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, errno, stagePath.c_str());
        // Through a store, so that a journal the failed store had to keep
        // (a commit that could not sync) goes with the file; the rollback
        // may have taken the file already. What cannot be taken stays for
        // the clean-up of the temporary directory.
        CXioStore discard;
        discard.setRetryCount(1);
        discard.setRetryInterval(0);
        (void)discard.deleteDataFile(stage, 0);
        return rc;
    }
    return publish(stagePath);
}

int CXioAccLogRecord::publish(const std::string& stagePath) {
    ComEnv* env = comEnv();
    // Held from here until it has its name, so that nothing can change or
    // take it meanwhile; its content goes to the disk before its name does.
    std::unique_ptr<ComFile> file;
    ComErr err = env->Open(stagePath.c_str(), kComExclusive, kComOpenExisting, &file);
    if (err != kComOk) {
        const int rc = err == kComSharing ? kRcLocked : kRcCannotOpen;
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, errno, stagePath.c_str());
        (void)env->RemoveFile(stagePath.c_str());  // its rows are lost either way
        return rc;
    }
    std::string path, hourDir;
    bool madeDirs = false;
    int rc = 0;
    try {
        if (file->Sync() != kComOk) {
            rc = kRcWriteFailed;
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, errno,
                         stagePath.c_str());
        } else {
            rc = nameSpool(*file, stagePath, path, &madeDirs);
        }
        if (rc != 0) {
            (void)file->RemoveName(stagePath.c_str());  // its rows are lost either way
            return rc;
        }
        file.reset();  // a reader of the hour directory may open it from now on
        // The new name must outlive a power cut too: the hour directory's
        // entry, and the directories made for it.
        comPathDirName(path.c_str(), hourDir, kComPathMax + 1);
        bool synced = env->SyncDir(hourDir.c_str()) == kComOk;
        if (madeDirs) {
            std::string dir = hourDir, data, parent;
            comPathGetBase(nullptr, &data, nullptr, nullptr);
            for (int up = 0; up < 3 && dir.size() > data.size(); ++up) {
                comPathDirName(dir.c_str(), parent, kComPathMax + 1);
                synced = env->SyncDir(parent.c_str()) == kComOk && synced;
                dir.swap(parent);
            }
        }
        if (!synced) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcWriteFailed, errno,
                         path.c_str());
            return kRcWriteFailed;
        }
    } catch (const std::bad_alloc&) {
        if (file) (void)file->RemoveName(stagePath.c_str());  // its rows are lost either way
        return kRcNoMemory;
    }
    return 0;
}

int CXioAccLogRecord::nameSpool(ComFile& file, const std::string& stagePath, std::string& path,
                                bool* madeDirs) {
    ComEnv* env = comEnv();
    std::string now, rel;
    comDateTimeNow(now);
    uint32_t tick = env->TickCount();
    int dirRounds = 0;
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        int rc = spoolNameAt(now, tick, rel);
        if (rc != 0) return rc;
        comPathData(rel.c_str(), path);
        const ComErr err = file.RenameName(stagePath.c_str(), path.c_str());
        if (err == kComOk) return 0;
        if (err == kComExists) {
            // Taken (by a writer of the same user in the same millisecond):
            // a later tick count names another file. The count wraps, so
            // "later" is a positive difference.
            const uint32_t fresh = env->TickCount();
            tick = static_cast<int32_t>(fresh - tick) > 0 ? fresh : tick + 1;
            continue;
        }
        if (err == kComPathNotFound && dirRounds < kDirRounds) {
            // The hour's first file makes its directory (again, should the
            // batch have removed it meanwhile as the empty directory of a
            // past hour).
            *madeDirs = true;
            ++dirRounds;
            if (comMakeMissingParentDirs(path.c_str()) == 0) continue;
            rc = kRcNoDir;
        } else {
            rc = kRcCannotOpen;
        }
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, errno, path.c_str());
        return rc;
    }
    comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcExists, path.c_str());
    return kRcExists;
}
