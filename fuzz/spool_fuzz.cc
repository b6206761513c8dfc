// A spool file as the merge takes it: read under lock into a table of spool
// rows, each row inserted into TT_ACCESSLOG of a period database (made from
// the shipped definition, open as the process's connection).
//
// Input: the bytes of one spool file (Shift_JIS or not, values of any
// length). The outcome is always one of: the file cannot be read as a spool
// file (it would be quarantined), it holds no row (skipped, -110), or each
// row is stored or refused with a code the builder gives (-62: a value over
// the statement limit). A stored row reads back with every text column as
// its value after the trip through UTF-8 and back (without the trailing
// blanks and line ends that reading drops); the database never
// reports a failed statement.
#include <string>
#include <vector>

#include "cs3base/s3lite.h"
#include "cs3base/sqlbuild.h"
#include "cs3base/sqlstore.h"
#include "dataobj/store.h"
#include "fuzz_support.h"
#include "log/acclog_template.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "support/acctable.h"

namespace {

constexpr char kSpoolRel[] = "accesslog/acclogging/2024050110/fuzz";

bool Setup() {
    const std::string base = accfuzz::ScratchDir() + "/spool";
    accfuzz::LayOutBase(base, false);
    if (comPathSetBase(base.c_str()) != 0) return false;
    const std::string logDir = base + "/file/accesslog";
    if (AccLogMakeTemplate((logDir + "/acclogging_20240501_20240531.db").c_str()) != 0)
        return false;
    if (S3LiteOpen(logDir.c_str(), "acclogging_20240501_20240531.db", true) != 0) return false;
    S3LiteInstallSqlStore();
    return true;
}

std::string AsStored(const std::string& v) {
    std::string u, s;
    comSjisToUtf8(v.c_str(), u);
    comUtf8ToSjis(u.c_str(), s);
    comStrTrimRight(s);  // a text column is read without trailing blanks and line ends
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    FUZZ_CHECK(ready, "period database");
    std::string path, os;
    comPathData(kSpoolRel, path);
    comOsPath(path.c_str(), os);
    FUZZ_CHECK(accfuzz::PutFile(os, std::string(reinterpret_cast<const char*>(data), size)),
               "cannot write the spool file");

    acctest::SpoolTable spool(kSpoolRel);
    int rc;
    {
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        rc = store.loadAllAndFill(spool);
    }
    comMsgClear();
    if (rc == kRcNotFound) return 0;  // no row: skipped
    if (rc != 0) {
        // Quarantined: only a file that cannot be read as a data file.
        FUZZ_CHECK(rc == kRcNoMemory || rc == kRcReadFailed, "spool read: " + std::to_string(rc));
        return 0;
    }

    std::vector<CXioTable::Row> stored;
    for (int i = 0; i < spool.rowCount(); ++i) {
        FUZZ_CHECK(spool.setRow(i) == 0, "row cursor");
        CXioTable::Row* row = nullptr;
        FUZZ_CHECK(spool.currentRow(&row) == 0 && row, "no row");
        acctest::AccSqlTable table;
        bool tooLong = false;
        for (int c = 0; c < kAccLogColumnCount; ++c) {
            const std::string& v = (*row)[c];
            if (v.size() > kSqlMaxValue) tooLong = true;
            const int src = table.setField(kAccLogColumns[c].name, v.c_str());
            FUZZ_CHECK(src == 0, std::string("column ") + kAccLogColumns[c].name + " refused " +
                                     std::to_string(src) + " a value the spool read took");
        }
        const int irc = table.insertRow();
        if (irc == 0) {
            stored.push_back(*row);
        } else {
            FUZZ_CHECK(irc == kRcCannotBuild && tooLong,
                       "row " + std::to_string(i) + " not stored: " + std::to_string(irc));
        }
        comMsgClear();
    }

    // What was stored reads back (the rows of this input only: each input's
    // rows are rolled back).
    acctest::AccSqlTable back;
    FUZZ_CHECK(back.selectRows() == 0, "select");
    FUZZ_CHECK(back.rowCount() == static_cast<int>(stored.size()),
               std::to_string(back.rowCount()) + " rows read back, " +
                   std::to_string(stored.size()) + " stored");
    for (int i = 0; i < back.rowCount(); ++i) {
        back.setRow(i);
        for (int c = 0; c < kAccLogColumnCount; ++c) {
            if (kAccLogColumns[c].type != CXioTable::kColText) continue;
            std::string got;
            back.columnText(c, got);
            const std::string want = AsStored(stored[i][c]);
            FUZZ_CHECK(got == want, std::string("column ") + kAccLogColumns[c].name +
                                        " reads back as [" + got.substr(0, 80) + "], not [" +
                                        want.substr(0, 80) + "]");
        }
    }
    S3LiteRollback();
    comMsgClear();
    return 0;
}
