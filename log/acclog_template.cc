#include "log/acclog_template.h"

#include <cerrno>
#include <string>
#include <vector>

#include "cs3base/s3lite.h"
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

}  // namespace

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
