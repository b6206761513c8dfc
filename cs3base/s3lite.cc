#include "cs3base/s3lite.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/acclog_hooks.h"
#include "platform/causes.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "platform/srcpos.h"
#include "platform/text.h"

// One open database file: its handle and whether a BEGIN of ours is open on it.
class CS3Database : public CXObject {
  public:
    ~CS3Database() override { (void)close(); }  // the list has closed it already

    // sqlite3_close; the handle is forgotten either way.
    int close() {
        if (!handle) return SQLITE_OK;
        int rc = sqlite3_close(handle);
        handle = nullptr;
        return rc;
    }

    sqlite3* handle = nullptr;
    S3BusyWait wait;
    bool inTransaction = false;
    std::string directory;  // where SQLite keeps the file and its journal
};

// File name -> owned CS3Database. Releasing an item closes its file; a failed
// close is remembered for good in closeResult.
class CS3DatabaseList : public CXObjectKeyList {
  public:
    ~CS3DatabaseList() override { (void)remove(nullptr); }  // while freeData below still applies

    void freeData(void* cell) override {
        if (cell) {
            CXObject* obj = nullptr;
            std::memcpy(&obj, cell, sizeof obj);
            if (auto* db = dynamic_cast<CS3Database*>(obj)) {
                if (db->close() != SQLITE_OK) closeResult = kRcS3Close;
            }
        }
        CXObjectKeyList::freeData(cell);
    }

    // The file name of the item at index, "" when there is none.
    const char* nameAt(int index) {
        const char* name = nullptr;
        (void)keyAt(index, &name);  // out of range leaves it null
        return name ? name : "";
    }

    CS3Database* entryAt(int index) {
        CXObject* obj = nullptr;
        if (objectAt(index, &obj) != 0) return nullptr;
        return dynamic_cast<CS3Database*>(obj);
    }

    CS3Database* entryOf(const char* name) {
        void* cell = nullptr;
        if (find(name, &cell) != 1 || !cell) return nullptr;
        CXObject* obj = nullptr;
        std::memcpy(&obj, cell, sizeof obj);
        return dynamic_cast<CS3Database*>(obj);
    }

    int closeResult = 0;
};

namespace {

constexpr size_t kErrorTextMax = 255;
constexpr size_t kMessageMax = 8191;
// Prepared statements kept at once by ExecuteKept (a day's merge uses five).
constexpr size_t kKeptMax = 8;

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isQuery(const char* statement) {
    return startsWith(statement, "select ") || startsWith(statement, "SELECT ") ||
           startsWith(statement, "VACUUM ");
}

// Statements after which a kept prepared statement still runs as prepared:
// row reads and writes, and opening or releasing a savepoint.
bool keepsKept(const char* statement) {
    for (const char* word : {"select ", "insert ", "update ", "delete ", "savepoint ", "release "})
        if (strncasecmp(statement, word, std::strlen(word)) == 0) return true;
    return false;
}

// "VACUUM" followed by exactly one word (and nothing but blanks or a ';').
bool isVacuumOfOneWord(const char* statement) {
    if (!startsWith(statement, "VACUUM ")) return false;
    const char* p = statement + 7;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (blank(*p)) ++p;
    if (*p == '\0' || *p == ';') return false;
    while (*p && !blank(*p) && *p != ';') ++p;
    while (blank(*p) || *p == ';') ++p;
    return *p == '\0';
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Whether the last Execute was a compaction that a stop signal interrupted.
bool& stopInterrupted() {
    static bool interrupted = false;
    return interrupted;
}

// Virtual machine steps between two looks at the stop signal in a compaction.
constexpr int kStopCheckSteps = 10000;

int stopProgress(void*) {
    if (!comStopSignalled()) return 0;
    stopInterrupted() = true;
    return 1;
}

// The VFS of S3LiteSetVfs; empty: SQLite's default.
std::string& vfsName() {
    static std::string name;
    return name;
}

// Whether SQLite ended a transaction of ours by itself (it rolls back the
// whole transaction when a statement fails on a full disk, an I/O error or
// lack of memory).
bool transactionLost(const CS3Database* entry) {
    return entry->inTransaction && entry->handle && sqlite3_get_autocommit(entry->handle);
}

// The directory of the file SQLite opened on the handle (SQLite's full path).
bool directoryOf(sqlite3* handle, std::string& out) {
    try {
        const char* path = sqlite3_db_filename(handle, "main");
        std::string p = path ? path : "";
        size_t slash = p.rfind('/');
        if (slash == std::string::npos)
            out = ".";
        else
            out = slash == 0 ? "/" : p.substr(0, slash);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// SQLite's codes for a file another connection holds (extended codes included).
bool isBusyCode(int rc) {
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// True when the last character of the Shift_JIS text is a one-byte '/' or '\'.
bool endsWithSeparator(const char* text) {
    const char* last = nullptr;
    for (const char* p = text; *p; p += comSjisCharLen(p)) last = p;
    if (!last || comSjisCharLen(last) != 1) return false;
    return *last == '/' || *last == '\\';
}

// At most max bytes of the UTF-8 text, not ending inside a character.
std::string utf8Prefix(const char* text, size_t max) {
    size_t len = std::strlen(text);
    if (len <= max) return std::string(text, len);
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text, cut);
}

// SQLite's last error on handle. Its text may quote names from the statement
// (UTF-8); the system's texts are Shift_JIS. A text that cannot be converted
// leaves the previous one.
// The system's error number behind the last error taken (SQLite keeps it
// for the errors of its file calls).
int g_lastSysErrno = 0;

void takeError(sqlite3* handle, int& code, std::string& text) {
    code = sqlite3_errcode(handle);
    g_lastSysErrno = sqlite3_system_errno(handle);
    std::string sjis;
    if (comUtf8ToSjis(utf8Prefix(sqlite3_errmsg(handle), kErrorTextMax).c_str(), sjis) == 0)
        text = sjis;
}

}  // namespace

// ---------------------------------------------------------------------------
// CS3Connection

CS3Connection::~CS3Connection() = default;

int CS3Connection::ErrorCode() {
    return lastErrorCode_;
}

const char* CS3Connection::ErrorMessage() {
    return lastErrorText_.c_str();
}

void CS3Connection::setTracePath(const char* path) {
    tracePath_ = path ? path : "";
}

void CS3Connection::trace(const char* format, ...) {
    if (tracePath_.empty()) return;
    va_list args;
    va_start(args, format);
    std::string line = vformat(format, args);
    va_end(args);
    // The process's log file may be another one: select ours for each line.
    comLogSetFile(tracePath_.c_str());
    comLogPrint("%s", line.c_str());
}

// ---------------------------------------------------------------------------
// CS3Lite

CS3Lite::CS3Lite() : databases_(new (std::nothrow) CS3DatabaseList()) {}

CS3Lite::~CS3Lite() {
    (void)Close();  // nobody is left to be told
}

int CS3Lite::Open(const char* directory, CXKeyList* prefixMap, int busyTimeoutSeconds,
                  bool mustExist) {
    if (!prefixMap) return kRcS3NoArgument;
    if (directory_.set(directory) != 0) return kRcS3NoMemory;
    if (!directory_.isEmpty() && !endsWithSeparator(directory_.text())) {
        if (directory_.append("/") != 0) return kRcS3NoMemory;
    }
    busyTimeoutSeconds_ = busyTimeoutSeconds;
    lastStep_ = -1;
    return OpenDatabases(prefixMap, mustExist);
}

int CS3Lite::OpenDatabases(CXKeyList* prefixMap, bool mustExist) {
    if (!prefixMap) return kRcS3NoArgument;
    if (!databases_ || databases_->count() < 0) return kRcS3NoMemory;
    for (int i = 0;; ++i) {
        const char* prefix = nullptr;
        void* data = nullptr;
        if (prefixMap->keyAt(i, &prefix) != 0 || prefixMap->dataAt(i, &data) != 0) break;
        if (!prefix || !data) break;
        const char* file = static_cast<const char*>(data);

        if (!prefixes_) {
            prefixes_.reset(new (std::nothrow) CXKeyList());
            if (!prefixes_) return kRcS3NoMemory;
        }
        if (prefixes_->addString(prefix, file) != 0) return kRcS3NoMemory;
        if (databases_->entryOf(file)) continue;  // a file is opened once

        std::string path = std::string(directory_.text()) + file;
        // A database that is a symbolic link is refused: SQLite would write
        // (and put its journal) wherever the link points. The directories
        // on the way may be links: they are the operator's choice.
        ComStat own;
        if (comEnv()->LinkStat(path.c_str(), &own) == kComOk && own.is_link) {
            lastErrorCode_ = SQLITE_CANTOPEN;
            lastErrorText_ = "the database file is a symbolic link: not opened";
            return kRcS3Open;
        }
        // A stat, not an open: closing a descriptor of a database file would
        // drop the locks of the connections already on it.
        if (mustExist && comFileStatSize(path.c_str()) <= 0) return kRcS3MustExist;
        auto* entry = new (std::nothrow) CS3Database();
        if (!entry) return kRcS3NoMemory;
        trace("open db=[%s]\n", path.c_str());
        // The system joins its directories with '\'; the OS layer also keeps
        // the base directory's own bytes.
        std::string os_path;
        if (comOsPath(path.c_str(), os_path) != 0) {
            delete entry;
            return kRcS3NoMemory;
        }
        sqlite3* handle = nullptr;
        // sqlite3_open's own flags, through the chosen VFS.
        const std::string& vfs = vfsName();
        if (sqlite3_open_v2(os_path.c_str(), &handle,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            vfs.empty() ? nullptr : vfs.c_str()) != SQLITE_OK) {
            // Keep SQLite's reason for the caller's diagnostic line.
            takeError(handle, lastErrorCode_, lastErrorText_);
            (void)sqlite3_close(handle);  // a failed open still hands out a handle
            delete entry;
            return kRcS3Open;
        }
        S3LiteSetBusyWait(handle, entry->wait, busyTimeoutSeconds_ * 1000);
        entry->handle = handle;
        if (!directoryOf(handle, entry->directory)) {
            delete entry;
            return kRcS3NoMemory;
        }
        if (databases_->addObject(file, entry) != 0) {
            delete entry;
            return kRcS3NoMemory;
        }
        current_ = entry;
    }
    return 0;
}

int CS3Lite::Close() {
    Finalize();
    FinalizeKept();
    (void)Rollback();  // what is not committed is given up either way
    prefixes_.reset();
    current_ = nullptr;
    if (!databases_) return 0;
    (void)databases_->remove(nullptr);  // closes every file
    return databases_->closeResult;
}

int CS3Lite::Execute(const char* statement, int* affectedRows) {
    if (affectedRows) *affectedRows = 0;
    stopInterrupted() = false;
    if (!statement) return kRcS3NoArgument;
    uint32_t start = 0;
    if (tracing()) {
        start = comEnv()->TickCount();
        trace("%s\n", statement);
    }
    Finalize();
    // ROLLBACK TO, schema changes and the like expire prepared statements,
    // which the legacy prepare does not prepare again: the kept one goes.
    if (!keepsKept(statement)) FinalizeKept();
    int ret = RouteStatement(statement);
    if (ret != 0) return ret;
    const bool query = isQuery(statement);
    if (!query) {
        ret = BeginIfNeeded();
        if (ret != 0) return ret;
    }
    if (PrepareCurrent(statement, query) != 0) return PrepareFailure(statement);
    // A compaction rewrites the whole file and may take long: a stop signal
    // interrupts it, which leaves the file as it was.
    const bool compaction = startsWith(statement, "VACUUM ");
    if (compaction)
        sqlite3_progress_handler(current_->handle, kStopCheckSteps, &stopProgress, nullptr);
    ret = Step();
    if (compaction) sqlite3_progress_handler(current_->handle, 0, nullptr, nullptr);
    if (ret == kRcS3Busy) return ret;
    if (ret != 0 && ret != kRcS3Done) return FailureOf(statement);
    if (!query) {
        if (startsWith(statement, "update ") || startsWith(statement, "UPDATE ")) {
            int n = sqlite3_changes(current_->handle);
            if (affectedRows) *affectedRows = n;
            if (n == 0) {
                Finalize();
                return kRcS3Done;
            }
        } else if (startsWith(statement, "delete ") || startsWith(statement, "DELETE ")) {
            int n = sqlite3_changes(current_->handle);
            if (affectedRows) *affectedRows = n;
        }
        Finalize();
    }
    if (tracing()) trace("%d msec\n", static_cast<int>(comEnv()->TickCount() - start));
    lastErrorCode_ = 0;
    return 0;
}

int CS3Lite::ExecuteKept(const char* statement, const std::vector<SqlValue>& values,
                         long long* firstValue) {
    stopInterrupted() = false;
    if (!statement) return kRcS3NoArgument;
    const bool query = isQuery(statement);
    // A query needs somewhere to put its value; a compaction is never kept.
    if (query != (firstValue != nullptr) || startsWith(statement, "VACUUM "))
        return kRcS3NoArgument;
    const uint32_t start = tracing() ? comEnv()->TickCount() : 0;
    Finalize();
    int ret = RouteStatement(statement);
    if (ret != 0) return ret;
    if (!query) {
        ret = BeginIfNeeded();
        if (ret != 0) return ret;
    }
    // Prepared inside the transaction, as Execute prepares: no other
    // connection can change the schema under it until the transaction ends,
    // when it is finalized. A query outside one is used once.
    bool keep = !query || current_->inTransaction;
    sqlite3_stmt* stmt = nullptr;
    size_t at = kept_.size();
    for (size_t i = 0; i < kept_.size(); ++i)
        if (kept_[i].db == current_ && kept_[i].text == statement) {
            at = i;
            break;
        }
    if (at < kept_.size()) {
        // The most recently used goes last: the first is the one to drop.
        std::rotate(kept_.begin() + static_cast<std::ptrdiff_t>(at),
                    kept_.begin() + static_cast<std::ptrdiff_t>(at) + 1, kept_.end());
        stmt = kept_.back().stmt;
        keep = true;
    } else {
        Kept fresh;
        try {
            if (keep) {
                fresh.text = statement;
                kept_.reserve(kKeptMax);
            }
        } catch (const std::bad_alloc&) {
            return kRcS3NoMemory;
        }
        if (PrepareCurrent(statement, query) != 0) return PrepareFailure(statement);
        stmt = stmt_;
        stmt_ = nullptr;
        if (keep) {
            if (kept_.size() >= kKeptMax) {
                (void)sqlite3_finalize(kept_.front().stmt);  // its errors were taken at its steps
                kept_.erase(kept_.begin());
            }
            fresh.stmt = stmt;
            fresh.db = current_;
            kept_.push_back(std::move(fresh));  // reserved: cannot throw
        }
    }
    // One statement used once, or the kept one reset for the next call.
    auto done = [&] {
        if (keep) {
            (void)sqlite3_reset(stmt);           // a step error was taken by Step
            (void)sqlite3_clear_bindings(stmt);  // always SQLITE_OK
        } else {
            (void)sqlite3_finalize(stmt);  // as above
        }
    };
    for (size_t i = 0; i < values.size(); ++i) {
        const SqlValue& v = values[i];
        const int n = static_cast<int>(i) + 1;
        const int size = static_cast<int>(v.text.size());
        // The values outlive the step; the bindings are cleared after it.
        int rc = v.isInteger ? sqlite3_bind_int64(stmt, n, v.number)
                 : v.isBlob  ? sqlite3_bind_blob(stmt, n, v.text.data(), size, SQLITE_STATIC)
                             : sqlite3_bind_text(stmt, n, v.text.data(), size, SQLITE_STATIC);
        if (rc != SQLITE_OK) {
            RecordDbError();
            done();
            return FailureOf(statement);
        }
    }
    if (tracing()) {
        // With its values in place, as a statement of literals reads: the
        // trace is only worth having when it shows what was stored. The
        // values are the statement's UTF-8, as the literal ones are.
        char* expanded = sqlite3_expanded_sql(stmt);
        trace("%s\n", expanded ? expanded : statement);  // out of memory: the text with its "?"
        sqlite3_free(expanded);
    }
    stmt_ = stmt;
    ret = Step();
    if (ret == 0 && query) *firstValue = sqlite3_column_int64(stmt, 0);
    stmt_ = nullptr;
    lastStep_ = -1;
    done();
    if (ret != 0 && ret != kRcS3Done) {
        // Prepared afresh next time: a statement that SQLite expired fails
        // its step, possibly with nothing recorded as the error, and a
        // failed step is never a stored row.
        FinalizeKept();
        if (ret == kRcS3Busy) return ret;
        return FailureOf(statement);
    }
    if (tracing()) trace("%d msec\n", static_cast<int>(comEnv()->TickCount() - start));
    lastErrorCode_ = 0;
    return query ? ret : 0;
}

void CS3Lite::FinalizeKept() {
    for (Kept& k : kept_) (void)sqlite3_finalize(k.stmt);  // their errors were taken at the steps
    kept_.clear();
}

// Prepares the first statement of the text on the current database.
int CS3Lite::PrepareCurrent(const char* statement, bool query) {
    sqlite3* handle = current_->handle;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare(handle, statement, -1, &stmt, nullptr);
    if (rc != SQLITE_OK && query && isVacuumOfOneWord(statement) &&
        startsWith(sqlite3_errmsg(handle), "unknown database ")) {
        // Callers name the table after VACUUM ("VACUUM TT_ACCESSLOG"), which
        // older SQLite ignored and today's takes for a schema. The statement
        // was routed to this file: compact the whole of it, as it used to.
        rc = sqlite3_prepare(handle, "VACUUM", -1, &stmt, nullptr);
    }
    if (rc != SQLITE_OK || !stmt) {
        if (stmt) (void)sqlite3_finalize(stmt);  // never prepared for use
        return -1;
    }
    stmt_ = stmt;
    return 0;
}

int CS3Lite::Classify(const char* statement) {
    switch (lastErrorCode_) {
        case SQLITE_OK:
            return 0;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kRcS3Busy;
        case SQLITE_CONSTRAINT:
            return kRcS3Constraint;
        default:
            break;
    }
    if (lastErrorText_.find("violates foreign key") != std::string::npos) return kRcS3ForeignKey;
    if (lastErrorText_.find(" not unique") != std::string::npos) return kRcS3Constraint;
    std::string shown(statement);
    if (shown.size() > 7000) shown.resize(6999);
    comLogPrint("DB access:sql[%s]sts[%d]err[%s]\n", shown.c_str(), lastErrorCode_,
                lastErrorText_.c_str());
    return kRcS3Statement;
}

int CS3Lite::PrepareFailure(const char* statement) {
    RecordDbError();
    comLogPrint("DB access:sql[%s]sts[%d]err[%s]\n", statement, lastErrorCode_,
                lastErrorText_.c_str());
    return FailureOf(statement);
}

int CS3Lite::FailureOf(const char* statement) {
    // A statement that failed never counts as done, even when SQLite left no
    // error code behind (the legacy prepare can do so).
    const int ret = Classify(statement);
    return ret != 0 ? ret : kRcS3Statement;
}

int CS3Lite::RouteStatement(const char* statement) {
    if (!prefixes_) return kRcS3NoCurrent;
    current_ = nullptr;
    bool multiTable = false;
    if (startsWith(statement, "select ") || startsWith(statement, "SELECT ")) {
        const char* from = std::strstr(statement, " from ");
        if (!from) from = std::strstr(statement, " FROM ");
        if (!from) return kRcS3NoFrom;
        const char* where = std::strstr(statement, " where ");
        if (!where) where = std::strstr(statement, " WHERE ");
        const char* comma = std::strchr(from, ',');
        multiTable = comma && where && comma < where;
    }
    for (int i = 0; i < prefixes_->count(); ++i) {
        const char* prefix = nullptr;
        void* data = nullptr;
        if (prefixes_->keyAt(i, &prefix) != 0 || !prefix) continue;
        if (!std::strstr(statement, prefix)) continue;
        if (prefixes_->dataAt(i, &data) != 0 || !data) continue;
        const char* file = static_cast<const char*>(data);
        CS3Database* entry = databases_->entryOf(file);
        if (!entry) return kRcS3NoDatabase;
        trace("db=[%s]\n", file);
        if (current_ && current_ != entry && !std::strstr(statement, "TMPR_VIEWCOLMN"))
            return kRcS3TwoDatabases;
        current_ = entry;
        if (!multiTable) break;
    }
    return current_ ? 0 : kRcS3NoDatabase;
}

int CS3Lite::BeginIfNeeded() {
    if (!current_) return kRcS3NoCurrent;
    if (current_->inTransaction) {
        if (!transactionLost(current_)) return 0;
        // SQLite rolled the whole transaction back when a statement failed on
        // a full disk or an I/O error. The writes before it are gone: a write
        // now would run on its own and commit by itself. Refuse until the
        // caller rolls back.
        RecordLostTransaction();
        return kRcS3Begin;
    }
    int ret = ExecuteSimple("BEGIN");
    if (ret == kRcS3Busy) return ret;
    if (ret != 0) return kRcS3Begin;
    current_->inTransaction = true;
    return 0;
}

int CS3Lite::ExecuteSimple(const char* statement) {
    if (!current_ || !current_->handle) return kRcS3NoCurrent;
    int rc = sqlite3_exec(current_->handle, statement, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    RecordDbError();  // a busy one too: the caller's diagnostic line shows why
    return isBusyCode(rc) ? kRcS3Busy : kRcS3Failed;
}

int CS3Lite::Step() {
    if (!stmt_) return kRcS3NoCurrent;
    lastStep_ = kRcS3Step;
    int rc = sqlite3_step(stmt_);
    lastStep_ = rc;
    if (rc == SQLITE_ROW) return 0;
    if (rc == SQLITE_DONE) return kRcS3Done;
    if (isBusyCode(rc)) {
        RecordDbError();
        return kRcS3Busy;
    }
    // The legacy prepare reports every error found while stepping as the
    // generic SQLITE_ERROR, also a lock that a statement takes by itself (a
    // VACUUM refused because another process holds the file). Only a reset
    // shows the real code; a lock is busy, everything else keeps SQLite's
    // generic report.
    int code = 0;
    std::string text;
    if (current_ && current_->handle) takeError(current_->handle, code, text);
    const int real = sqlite3_reset(stmt_);
    if (isBusyCode(real)) {
        RecordDbError();
        return kRcS3Busy;
    }
    if (current_ && current_->handle) {
        lastErrorCode_ = code;
        lastErrorText_ = text;
        LogDbError();
        lastFault_ = real != SQLITE_OK ? real : code;
    }
    return kRcS3Step;
}

bool CS3Lite::IsNoRow() {
    return lastStep_ != SQLITE_ROW;
}

int CS3Lite::Finalize() {
    lastStep_ = -1;
    if (stmt_) {
        (void)sqlite3_finalize(stmt_);  // its error, if any, was taken at the step
        stmt_ = nullptr;
    }
    return 0;
}

int CS3Lite::ColumnCount() {
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

int CS3Lite::ColumnName(std::string& name, int index) {
    if (!stmt_) return kRcS3NoCurrent;
    if (index < 0 || index >= ColumnCount()) return kRcS3NoColumnName;
    const char* text = sqlite3_column_name(stmt_, index);
    if (!text) return kRcS3NoColumnName;
    name = text;
    return 0;
}

int CS3Lite::ColumnValue(std::optional<std::string>& value, int index) {
    if (!stmt_) return kRcS3NoCurrent;
    if (index < 0 || index >= ColumnCount()) return kRcS3Step;
    if (IsNoRow()) {
        // No current row: SQLite has no values to give (and would record a
        // range error for asking).
        value.reset();
        return 0;
    }
    int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_BLOB) return kRcS3Step;
    if (type == SQLITE_NULL) {
        value.reset();
        return 0;
    }
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (!text) return kRcS3Step;
    std::string copy(reinterpret_cast<const char*>(text));
    if (type == SQLITE_TEXT) comStrTrimRight(copy);
    value = std::move(copy);
    return 0;
}

int CS3Lite::Commit() {
    stopInterrupted() = false;
    if (!prefixes_) return kRcS3Commit;
    FinalizeKept();
    trace("%s Start\n", "COMMIT");
    for (int i = 0; i < databases_->count(); ++i) {
        CS3Database* entry = databases_->entryAt(i);
        if (!entry) continue;
        current_ = entry;
        if (!entry->inTransaction) continue;
        trace("db=[%s]\n", databases_->nameAt(i));
        Finalize();
        if (ExecuteSimple("COMMIT") != 0) {
            // A COMMIT that failed (busy, say) may leave the transaction open
            // in SQLite; keep the flag as SQLite has it, so that a later
            // Commit retries it and Rollback really rolls it back.
            entry->inTransaction = entry->handle && !sqlite3_get_autocommit(entry->handle);
            return kRcS3Commit;
        }
        entry->inTransaction = false;
        // SQLite commits by removing the journal but leaves the removal
        // unsynced: a power cut soon after would bring the journal back and
        // roll the commit back. It counts as stored once the name is gone
        // for good.
        if (comEnv()->SyncDir(entry->directory.c_str()) != kComOk) {
            RecordDirSyncError(errno);
            return kRcS3Commit;
        }
    }
    trace("%s End\n", "COMMIT");
    return 0;
}

int CS3Lite::Rollback() {
    if (!prefixes_) return kRcS3Rollback;
    FinalizeKept();
    trace("%s Start\n", "ROLLBACK");
    for (int i = 0; i < databases_->count(); ++i) {
        CS3Database* entry = databases_->entryAt(i);
        if (!entry) continue;
        current_ = entry;
        trace("db=[%s]\n", databases_->nameAt(i));
        if (RollbackCurrent() != 0) return kRcS3Rollback;
    }
    trace("%s End\n", "ROLLBACK");
    return 0;
}

int CS3Lite::RollbackCurrent() {
    if (!current_) return kRcS3NoCurrent;
    if (!current_->inTransaction) return 0;
    if (transactionLost(current_)) {
        current_->inTransaction = false;  // SQLite rolled it back already
        return 0;
    }
    if (ExecuteSimple("ROLLBACK") != 0) return kRcS3Rollback;
    current_->inTransaction = false;
    return 0;
}

void CS3Lite::RecordDirSyncError(int errnum) {
    char text[96];
    std::snprintf(text, sizeof text, "cannot sync the directory of the database, errno %d", errnum);
    // A full disk is told as SQLite tells it for a write.
    RecordOwnError(errnum == ENOSPC || errnum == EDQUOT ? SQLITE_FULL : SQLITE_IOERR, text);
}

void CS3Lite::RecordLostTransaction() {
    RecordOwnError(SQLITE_ERROR, "transaction rolled back by an earlier error");
}

// An error that SQLite does not report, in SQLite's terms.
void CS3Lite::RecordOwnError(int code, const char* text) {
    lastErrorCode_ = code;
    lastFault_ = code;
    try {
        lastErrorText_ = text;
    } catch (const std::bad_alloc&) {
        lastErrorText_.clear();  // the code still tells
    }
    LogDbError();
}

void CS3Lite::RecordDbError() {
    if (!current_ || !current_->handle) return;
    takeError(current_->handle, lastErrorCode_, lastErrorText_);
    lastFault_ = lastErrorCode_;
    LogDbError();
}

void CS3Lite::LogDbError() {
    comLogPrint("******************************\n");
    comLogPrint("Error      [%d]\n", lastErrorCode_);
    comLogPrint("ErrorMsg   [%s]\n", lastErrorText_.c_str());
    comLogPrint("******************************\n");
}

// ---------------------------------------------------------------------------
// The process-wide connection

namespace {

std::unique_ptr<CS3Lite>& connection() {
    static std::unique_ptr<CS3Lite> conn;
    return conn;
}

S3LiteTracePathSource& traceSource() {
    static S3LiteTracePathSource source = nullptr;
    return source;
}

constexpr int kBusyTimeoutSeconds = 20;

int publicCode(int internal) {
    switch (internal) {
        case kRcS3Done:
            return kRcNotFound;
        case kRcS3Busy:
            return kRcDbBusy;
        case kRcS3Constraint:
            return kRcExists;
        case kRcS3ForeignKey:
            return kRcDbForeignKey;
        default:
            return kRcDbStatement;
    }
}

}  // namespace

int S3LiteSetVfs(const char* name) {
    try {
        vfsName() = name ? name : "";
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

const char* S3LiteVfs() {
    return vfsName().c_str();
}

void S3LiteSetTracePathSource(S3LiteTracePathSource source) {
    traceSource() = source;
}

CS3Lite* S3LiteConnection() {
    return connection().get();
}

int S3LiteOpen(const char* directory, const char* dbFile, bool mustExist) {
    auto& conn = connection();
    if (conn) return 0;
    const char* dir = directory ? directory : "";
    const char* file = dbFile ? dbFile : "";
    conn.reset(new (std::nothrow) CS3Lite());
    if (!conn) {
        comMsgAppend("[%s][%d]ret[%d]dir[%s]dbs[%s]", COM_AT, kRcS3NoMemory, dir, file);
        return kRcDbOpen;
    }
    if (S3LiteTracePathSource source = traceSource()) conn->setTracePath(source());
    int ret = kRcS3NoMemory;
    {
        CXKeyList map;
        if (map.addString("TT_", file) == 0)
            ret = conn->Open(dir, &map, kBusyTimeoutSeconds, mustExist);
    }
    if (ret == 0) return 0;
    comMsgAppendDb("[%s][%d]ret[%d]dir[%s]dbs[%s]", COM_AT, ret, dir, file);
    conn.reset();
    return ret == kRcS3MustExist ? kRcNotFound : kRcDbOpen;
}

void S3LiteClose() {
    auto& conn = connection();
    if (!conn) return;
    (void)conn->Close();  // a file that did not close has nobody to tell
    conn.reset();
}

int S3LiteCommit() {
    auto& conn = connection();
    if (!conn) return kRcNoContext;
    int ret = conn->Commit();
    if (ret == 0) {
        comAccLogSql("commit", 0, 0, "");
        return 0;
    }
    comMsgAppendDb("[%s][%d]iret[%d]", COM_AT, ret);
    std::string text;
    int code = S3LiteGetLastError(text, kMessageMax + 1);
    comAccLogSql("commit", kRcDbCommit, code, text.c_str());
    return kRcDbCommit;
}

int S3LiteRollback() {
    auto& conn = connection();
    if (!conn) return 0;
    return conn->Rollback();
}

namespace {

// The public result of a statement the connection ran, reported to the
// access-log hooks and, on failure, in the message buffer.
int executeResult(const char* shown, int ret) {
    if (ret == 0) {
        comAccLogSql(shown, 0, 0, "");
        return 0;
    }
    comMsgAppendDb("[%s][%d]ret[%d]sql[%s]", COM_AT, ret, shown);
    std::string text;
    int code = S3LiteGetLastError(text, kMessageMax + 1);
    int mapped = publicCode(ret);
    comAccLogSql(shown, ret == kRcS3Done ? kRcS3Done : mapped, code, text.c_str());
    return mapped;
}

}  // namespace

int S3LiteExecute(const char* statement, int* affectedRows) {
    auto& conn = connection();
    if (!conn) return kRcNoContext;
    std::string utf8;
    if (statement && comSjisToUtf8(statement, utf8) != 0) {
        comMsgAppend("[%s][%d]errno[%d]", COM_AT, errno);
        return kRcNoMemory;
    }
    const int ret = conn->Execute(statement ? utf8.c_str() : nullptr, affectedRows);
    return executeResult(statement ? statement : "", ret);
}

namespace {

// Bytes that read the same in Shift_JIS and UTF-8: ASCII without a NUL (the
// conversion ends a text at a NUL).
bool sameInUtf8(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
}

// The statement and the values in UTF-8 for the connection: texts that need
// it converted, blobs and integers as they are. Most statements and values
// of the merge need no conversion and are passed on without a copy.
struct BoundUtf8 {
    const char* statement = nullptr;
    const std::vector<SqlValue>* values = nullptr;
    std::string utf8;
    std::vector<std::string> texts;
    std::vector<SqlValue> converted;

    // False when memory runs out.
    bool make(const char* text, const std::vector<SqlValue>& given) {
        try {
            statement = text;
            if (text && !sameInUtf8(text)) {
                if (comSjisToUtf8(text, utf8) != 0) return false;
                statement = utf8.c_str();
            }
            values = &given;
            auto needs = [](const SqlValue& v) {
                return !v.isInteger && !v.isBlob && !sameInUtf8(v.text);
            };
            if (std::none_of(given.begin(), given.end(), needs)) return true;
            texts.reserve(given.size());
            converted.reserve(given.size());
            for (const SqlValue& v : given) {
                SqlValue c = v;
                if (needs(v)) {
                    // The converter needs a terminated text; a value holds no NUL.
                    texts.emplace_back(v.text);
                    std::string& t = texts.back();
                    if (comSjisToUtf8(t.c_str(), t) != 0) return false;
                    c.text = t;
                }
                converted.push_back(c);
            }
            values = &converted;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

// ExecuteKept of a statement with parameters (value: a query's first
// value), its public result. Only a query can end without a row.
int executeKeptBound(const char* statement, const std::vector<SqlValue>& values,
                     long long* value) {
    auto& conn = connection();
    if (!conn) return kRcNoContext;
    BoundUtf8 bound;
    if (!bound.make(statement, values)) {
        comMsgAppend("[%s][%d]errno[%d]", COM_AT, errno);
        return kRcNoMemory;
    }
    const char* shown = statement ? statement : "";
    const int ret = conn->ExecuteKept(bound.statement, *bound.values, value);
    if (ret == kRcS3Done) {
        // No row is an answer, not a failure.
        comAccLogSql(shown, 0, 0, "");
        return kRcNotFound;
    }
    return executeResult(shown, ret);
}

}  // namespace

int S3LiteExecuteBound(const char* statement, const std::vector<SqlValue>& values) {
    return executeKeptBound(statement, values, nullptr);
}

int S3LiteQueryBound(const char* statement, const std::vector<SqlValue>& values, long long* first) {
    long long value = 0;
    const int rc = executeKeptBound(statement, values, &value);
    if (rc == 0 && first) *first = value;
    return rc;
}

void S3LiteFinalize() {
    auto& conn = connection();
    if (conn) (void)conn->Finalize();  // always 0
}

int S3LiteGetColumn(const char* name, CXString& value) {
    auto& conn = connection();
    if (!conn) return kRcNoContext;
    int n = conn->ColumnCount();
    int taken = -1;
    std::string colName;
    for (int i = 0; i < n; ++i) {
        if (conn->ColumnName(colName, i) != 0) return kRcNoColumn;
        if (!name || strcasecmp(colName.c_str(), name) == 0) {
            taken = i;
            break;
        }
    }
    if (taken < 0) return kRcNoColumn;
    std::optional<std::string> text;
    if (conn->ColumnValue(text, taken) != 0) return kRcNoColumn;
    std::string sjis;
    if (comUtf8ToSjis(text ? text->c_str() : "", sjis) != 0) {
        comMsgAppendDb("[%s][%d]errno[%d]", COM_AT, errno);
        return kRcNoMemory;
    }
    return value.set(sjis.c_str());
}

int S3LiteGetColumnInt(const char* name, int* out) {
    CXString text;
    int ret = S3LiteGetColumn(name, text);
    if (ret != 0) return ret;
    long v = std::strtol(text.text(), nullptr, 10);  // 0 when no digits lead
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    if (out) *out = static_cast<int>(v);
    return 0;
}

int S3LiteNextRow() {
    auto& conn = connection();
    if (!conn) return kRcNoContext;
    if (conn->IsNoRow()) return kRcNotFound;
    int ret = conn->Step();
    if (ret == 0) return 0;
    if (ret == kRcS3Done) return kRcNotFound;
    comMsgAppendDb("[%s][%d]ret[%d]", COM_AT, ret);
    return kRcDbStatement;
}

namespace {

// SQLite's own busy pauses (its default handler's), in milliseconds.
constexpr int kBusyDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int kBusyTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
constexpr int kBusySteps = static_cast<int>(sizeof kBusyDelays / sizeof kBusyDelays[0]);

int busyWait(void* arg, int count) {
    const S3BusyWait* wait = static_cast<const S3BusyWait*>(arg);
    // Looked for before each pause: a stop ends the wait within one pause.
    if (comStopSignalled()) return 0;
    int delay, prior;
    if (count < kBusySteps) {
        delay = kBusyDelays[count];
        prior = kBusyTotals[count];
    } else {
        delay = kBusyDelays[kBusySteps - 1];
        prior = kBusyTotals[kBusySteps - 1] + delay * (count - (kBusySteps - 1));
    }
    if (prior + delay > wait->timeoutMs) {
        delay = wait->timeoutMs - prior;
        if (delay <= 0) return 0;
    }
    if (wait->vfs) (void)wait->vfs->xSleep(wait->vfs, delay * 1000);  // the time slept is not used
    return 1;
}

}  // namespace

void S3LiteSetBusyWait(sqlite3* handle, S3BusyWait& wait, int timeoutMs) {
    wait.timeoutMs = timeoutMs;
    wait.vfs = nullptr;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_VFS_POINTER, &wait.vfs) != SQLITE_OK ||
        !wait.vfs)
        wait.vfs = sqlite3_vfs_find(nullptr);
    (void)sqlite3_busy_handler(handle, timeoutMs > 0 ? &busyWait : nullptr,
                               &wait);  // cannot fail on a handle
}

bool S3LiteCutShortByStop() {
    if (!comStopSignalled()) return false;
    auto& conn = connection();
    return conn && (isBusyCode(conn->ErrorCode()) || stopInterrupted());
}

int S3LiteGetLastError(std::string& text, size_t size) {
    auto& conn = connection();
    if (!conn) return kRcNoContext;
    comStrCopyN(text, conn->ErrorMessage(), size > 0 ? size - 1 : 0);
    return conn->ErrorCode();
}

int comMsgAppendDb(const char* format, ...) {
    const int savedErrno = errno;  // callers may still show it afterwards
    va_list args;
    va_start(args, format);
    std::string msg = vformat(format ? format : "", args);
    va_end(args);
    msg.resize(comSjisCutPos(msg.data(), msg.size(), kMessageMax));
    std::string text;
    int code = S3LiteGetLastError(text, kMessageMax + 1);
    if (code == kRcNoContext) text.clear();
    // The cause in plain words: the system's when a file call failed (a
    // read-only directory, a refused access), else SQLite's code.
    const char* why = nullptr;
    if (comMsgCausesOn()) switch (code & 0xff) {
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_FULL:
        case SQLITE_PERM: why = comErrnoCause(g_lastSysErrno); break;
        default: break;
    }
    if (!why && code != kRcNoContext && comMsgCausesOn()) why = comDbCause(code);
    int ret = why ? comMsgAppend("%s dberr=[%d] dbmsg=[%s] why=[%s]", msg.c_str(), code,
                                 text.c_str(), why)
                  : comMsgAppend("%s dberr=[%d] dbmsg=[%s]", msg.c_str(), code, text.c_str());
    errno = savedErrno;
    return ret;
}

bool S3LiteIsDbResult(int code) {
    return comIsDbResult(code);
}

int S3LiteLastFault() {
    auto& conn = connection();
    return conn ? conn->lastFault() : kRcNoContext;
}

bool S3LiteIsResourceError(int sqliteCode) {
    return sqliteCode == SQLITE_FULL || sqliteCode == SQLITE_NOMEM;
}
