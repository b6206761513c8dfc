#include "log/acclog_template.h"

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cs3base/s3lite.h"
#include "cs3base/s3readonly.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/srcpos.h"

namespace {

// The statements of an SQL text: split at ";" outside quotes and "--"
// comments; blank ones (only comments and white space) are left out.
std::vector<std::string> Statements(const char* sql) {
    std::vector<std::string> out;
    std::string cur;
    bool hasText = false;
    char quote = 0;
    for (const char* p = sql; *p; ++p) {
        char c = *p;
        if (quote) {
            cur += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
            if (!*p) break;
            cur += '\n';
            continue;
        }
        if (c == ';') {
            if (hasText) out.push_back(cur);
            cur.clear();
            hasText = false;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') hasText = true;
        cur += c;
    }
    if (hasText) out.push_back(cur);
    return out;
}

// Removes a database file and its rollback journal; a missing one is fine.
void RemoveDb(const std::string& path) {
    (void)comEnv()->RemoveFile(path.c_str());  // may not exist
    (void)comEnv()->RemoveFile((path + "-journal").c_str());
}

// Makes the database file dir/name from the schema. The connection is closed
// afterwards whatever happened.
int BuildDb(const std::string& dir, const std::string& name) {
    int rc = S3LiteOpen(dir.c_str(), name.c_str(), false);
    if (rc != 0) return rc;
    for (const std::string& statement : Statements(kAccLogSchemaSql)) {
        rc = S3LiteExecute(statement.c_str());
        if (rc != 0) {
            comMsgAppend("[%s][%d]ret=[%d]sql=[%s]", COM_AT, rc, statement.c_str());
            break;
        }
    }
    if (rc == 0) rc = S3LiteCommit();
    if (rc != 0) (void)S3LiteRollback();  // the file is removed anyway
    S3LiteClose();
    return rc;
}

std::string FaultText(const CS3ReadOnly& db) {
    return db.faultText();
}

// Column names compare without regard to ASCII case, as SQLite's do.
bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

// The result of a check that found the file unusable: busy and out of
// memory stay what they are, every other failure is damage.
int Unusable(int rc) {
    return rc == kRcDbBusy || rc == kRcNoMemory ? rc : kRcDbOpen;
}

int CheckDb(const char* directory, const char* file, std::string& why) {
    why.clear();
    CS3ReadOnly db;
    int rc = db.open(directory, file);
    if (rc == kRcNotFound) {
        why = "missing or empty: no database";
        return rc;
    }
    if (rc != 0) {
        why = FaultText(db);
        return Unusable(rc);
    }
    std::string fault;
    rc = db.query("PRAGMA quick_check", [&](const std::vector<std::optional<std::string>>& row) {
        const std::string line = !row.empty() && row[0] ? *row[0] : std::string();
        if (line == "ok") return 0;
        fault = line;
        return 1;  // the first fault tells enough
    });
    if (rc == 1) {
        why = "damaged: " + fault;
        return kRcDbOpen;
    }
    if (rc != 0) {
        why = FaultText(db);
        return Unusable(rc);
    }
    std::vector<std::string> found;
    rc = db.query("PRAGMA table_info(TT_ACCESSLOG)",
                  [&](const std::vector<std::optional<std::string>>& row) {
                      if (row.size() >= 2 && row[1]) found.push_back(*row[1]);
                      return 0;
                  });
    if (rc != 0) {
        why = FaultText(db);
        return Unusable(rc);
    }
    if (found.empty()) {
        why = "no table TT_ACCESSLOG";
        return kRcDbOpen;
    }
    std::string missing;
    int count = 0;
    for (const CXioColumn& c : kAccLogColumns) {
        bool has = false;
        for (const std::string& f : found) has = has || SameName(f, c.name);
        if (has) continue;
        missing += std::string(missing.empty() ? "" : ", ") + c.name;
        ++count;
    }
    if (count > 0) {
        why = std::string("TT_ACCESSLOG lacks column") + (count > 1 ? "s " : " ") + missing;
        return kRcDbOpen;
    }
    return 0;
}

}  // namespace

int AccLogCheckDb(const char* directory, const char* file, std::string& why) {
    try {
        return CheckDb(directory, file, why);
    } catch (const std::bad_alloc&) {
        why.clear();
        return kRcNoMemory;
    }
}

int AccLogMakeTemplate(const char* path) {
    std::string target;
    if (path && *path)
        target = path;
    else
        comPathFile(kAccLogTemplateRel, target);
    if (S3LiteConnection()) {
        comMsgAppend("[%s][%d]a database connection is open path=[%s]", COM_AT, target.c_str());
        return kRcBadArgument;
    }
    if (comFileExists(target.c_str())) {
        comMsgAppend("[%s][%d]exists path=[%s]", COM_AT, target.c_str());
        return kRcExists;
    }

    std::string dir, name;
    comPathDirName(target.c_str(), dir, kComPathMax + 1);
    comPathBaseName(target.c_str(), name, kComPathMax + 1);
    if (!dir.empty() && !comFileExists(dir.c_str()) &&
        comMakeMissingParentDirs(target.c_str()) != 0) {
        comMsgAppend("[%s][%d]errno=[%d]dir=[%s]", COM_AT, errno, dir.c_str());
        return kRcNoDir;
    }
    // Beside the target, so that the copy stays on one filesystem.
    const std::string tmpName = name + "." + std::to_string(comEnv()->ProcessId()) + ".building";
    std::string tmpPath = dir.empty() ? tmpName : dir + "/" + tmpName;
    RemoveDb(tmpPath);  // left by a killed builder of the same process id

    int rc = BuildDb(dir, tmpName);
    if (rc != 0) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, rc, tmpPath.c_str());
        RemoveDb(tmpPath);
        return rc;
    }
    if (comFileCopy(tmpPath.c_str(), target.c_str(), true) != 1) {
        int err = errno;
        comMsgAppend("[%s][%d]errno=[%d]copy=[%s->%s]", COM_AT, err, tmpPath.c_str(),
                     target.c_str());
        RemoveDb(tmpPath);
        return err == EEXIST ? kRcExists : kRcDbOpen;
    }
    RemoveDb(tmpPath);
    return 0;
}
