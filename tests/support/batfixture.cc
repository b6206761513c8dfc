/*
 * Builds what the batch meets on disk: base directories, whole installations with office settings
 * and a template database, period databases filled by plain SQL, and spool and status files in the
 * formats the batch reads. It also reads and writes the batch's control records through
 * CXBatStatus, as another program would. LayOutInstallation builds on LayOutBatchBase and
 * SetRotation, and MakePeriodDb relies on the template that LayOutInstallation creates.
 */
#include "batfixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "dataobj/store.h"
#include "log/acclog_template.h"
#include "log/xioacclogging.h"
#include "log/batstatus.h"
#include "platform/diag.h"
#include "sqltest.h"
#include "sysfixture.h"

namespace acctest {

void LayOutBatchBase(const std::string& dir) {
    std::filesystem::create_directories(dir + "/data");
    WriteFile(dir + "/qzweb.exe", "stand-in for the web application\n");
}

RefusedBatchBases LayOutRefusedBatchBases(const std::string& dir) {
    // noExe gets only the data directory; emptyExe gets the full layout and then has its qzweb.exe
    // overwritten empty, so each differs from a good base in one file.
    RefusedBatchBases out{dir + "/noexe", dir + "/emptyexe"};
    std::filesystem::create_directories(out.noExe + "/data");
    LayOutBatchBase(out.emptyExe);
    WriteFile(out.emptyExe + "/qzweb.exe", "");
    return out;
}

void SetRotation(const Installation& inst, const char* rotate, const char* keep) {
    // The whole office file is rewritten, so each call replaces the earlier rotation and keep
    // values; loggingdir stays inst.logDir.
    WriteFile(inst.base + "/data/office",
              ObjectOneFile({"Name=test office", "loggingdir=" + inst.logDir,
                             std::string("loggingrotate=") + rotate,
                             std::string("loggingsave=") + keep}));
}

Installation LayOutInstallation(const std::string& dir, const char* rotate, const char* keep) {
    Installation inst{dir, dir + "/file/accesslog", dir + "/data/accesslog/acclogging/status",
                      dir + "/data/accesslog/acclogging"};
    LayOutBatchBase(dir);
    SetRotation(inst, rotate, keep);
    // EXPECT rather than ASSERT: a failed template is reported, but the installation is still
    // returned.
    EXPECT_EQ(AccLogMakeTemplate((inst.logDir + "/" + kPeriodDbTemplate).c_str()), 0);
    return inst;
}

void MakePeriodDb(const Installation& inst, const std::string& name,
                  const std::vector<AccRow>& rows) {
    std::vector<AccColumns> columns;
    for (const AccRow& r : rows)
        columns.push_back({{"access_time", r.time}, {"login_username", r.user},
                           {"proc_outline", r.outline}});
    MakePeriodDbColumns(inst, name, columns);
}

void MakePeriodDbColumns(const Installation& inst, const std::string& name,
                         const std::vector<AccColumns>& rows) {
    const std::string path = inst.logDir + "/" + name;
    // copy_file with default options throws when path already exists, so each name can be made
    // once per installation.
    std::filesystem::copy_file(inst.logDir + "/" + kPeriodDbTemplate, path);
    std::string sql = "BEGIN;";
    for (const AccColumns& r : rows) {
        std::string names, values;
        for (const auto& [k, v] : r) {
            names += (names.empty() ? "" : ",") + k;
            std::string lit = "'";
            // Single quotes are doubled as SQL requires: O'Neil becomes 'O''Neil'.
            for (char c : v) lit += c == '\'' ? std::string("''") : std::string(1, c);
            lit += "'";
            // Digits go into an integer column as a number; text columns
            // keep every value as written.
            bool integer = false;
            for (const CXioColumn& c : kAccLogColumns)
                if (k == c.name) integer = c.type == CXioTable::kColInteger;
            const bool number = integer && !v.empty() &&
                                v.find_first_not_of("-0123456789") == std::string::npos;
            values += (values.empty() ? "" : ",") + (number ? v : lit);
        }
        // The column list comes from each row's map, in key order, so rows may name different
        // columns.
        sql += "INSERT INTO TT_ACCESSLOG (" + names + ") VALUES (" + values + ");";
    }
    sql += "COMMIT;";
    // All rows go in one BEGIN..COMMIT; an empty row list leaves the copy of the template with no
    // rows.
    ASSERT_EQ(RawExec(path, sql), 0) << path;
}

void WriteStatusFile(const Installation& inst, const std::string& name,
                     const std::vector<std::string>& lines) {
    WriteFile(inst.statusDir + "/" + name, ObjectOneFile(lines));
}

void WriteSpoolFile(const Installation& inst, const std::string& unit, const std::string& file,
                    const std::vector<AccRow>& rows) {
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Object ids count from 1, and every line ends with CR LF.
        text += "object " + std::to_string(i + 1) + "\r\n";
        text += "access_time=" + rows[i].time + "\r\n";
        text += "login_username=" + rows[i].user + "\r\n";
        text += "proc_outline=" + rows[i].outline + "\r\n";
        text += "end\r\n";
    }
    WriteFile(inst.spoolRoot + "/" + unit + "/" + file, text);
}

std::string EncodeMsg(const std::vector<std::string>& lines) {
    std::string out;
    char hex[3];
    for (const std::string& l : lines) {
        for (unsigned char c : l) {
            // Each byte becomes two lowercase hex digits through unsigned char, so bytes above
            // 0x7f (Shift_JIS) give two digits as well: "A\n" becomes "410a".
            std::snprintf(hex, sizeof hex, "%02x", c);
            out += hex;
        }
        // For example, {"ab", "c"} becomes "6162\r\n\t63\r\n\t".
        out += "\r\n\t";  // a line feed in a value, as data files keep it
    }
    return out;
}

bool AnyBatBelow(const std::string& dir) {
    // Matches a file or directory named "bat" at any depth. The iterator throws when dir does not
    // exist or cannot be read.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == "bat") return true;
    return false;
}

bool BatchLockHeld() {
    // Only probes isHeld on the kCheckName record of whatever base directory is current.
    CXBatStatus probe(CXBatStatus::kCheckName);
    return probe.isHeld();
}

BatRecord ReadBat() {
    BatRecord out;
    CXBatStatus bat(CXBatStatus::kBatName);
    // The load result is kept as it is; status and msg are read whatever load returned.
    out.load = bat.load(1);
    out.status = bat.status().text();
    out.msg = DecodeMsg(bat.msg().text());
    return out;
}

void WriteStopRequest() {
    CXBatStatus stop(CXBatStatus::kStopName);
    CXioStore store;
    // The lines of a failure go with it, also where the test keeps no buffer.
    const bool ownBuffer = comMsgGet() == nullptr;
    if (ownBuffer) (void)comMsgOpen();  // without one the failure only lacks its lines
    // Cleared so that only the lines of this open and save reach the failure text.
    comMsgClear();
    const int opened = stop.openForUpdate(store);
    // save runs only after a successful open; otherwise saved repeats the open's code.
    const int saved = opened == 0 ? stop.save(store) : opened;
    std::string lines;
    for (const std::string& line : DecodeMsg(comMsgGet())) lines += line + "\n";
    // Closed before the assertions, because a failing ASSERT_EQ returns at once and would skip the
    // close.
    if (ownBuffer) comMsgClose();
    ASSERT_EQ(opened, 0) << lines;
    ASSERT_EQ(saved, 0) << lines;
}

void BatchBaseTest::SetUp() {
    BaseDirTest::SetUp();
    // Lays out the base only after BaseDirTest::SetUp has made tmp_.
    LayOutBatchBase(tmp_.path());
}

}  // namespace acctest
