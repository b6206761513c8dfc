// A spool file through the merge: one batch started on an installation made
// from the shipped table definition runs one merge cycle per input, with the
// input as the only spool file of a past hour.
//
// Input: the bytes of the spool file (Shift_JIS or not, values of any
// length). Whatever they are, the cycle ends with 0 and the file has one of
// three outcomes:
//  - stored: the file is gone and its rows (the objects with an access time)
//    are in TT_ACCESSLOG, every text column exactly its value in UTF-8;
//  - skipped: an empty file is gone, with nothing stored;
//  - quarantined: the file is in the quarantine byte for byte, nothing of it
//    stored, because it holds no object at all or a row that is stored holds
//    a value over the statement limit.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batacclogging.h"
#include "cs3base/sqlbuild.h"
#include "dataobj/dataformat.h"
#include "fuzz_support.h"
#include "log/acclog_template.h"
#include "platform/diag.h"
#include "platform/result.h"
#include "platform/sjis.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUnit[] = "2024050110";
constexpr char kFile[] = "fuzz";
constexpr char kDbName[] = "acclogging_20240501_20240531.db";

// The batch, started once; the fuzzer runs its merge.
class Batch : public CXBatAccLogging {
  public:
    using CXBatAccLogging::DoWork;
};

struct Site {
    std::string base, spoolDir, quarantineDir, db;
    Batch batch;
    bool started = false;
};

Site& TheSite() {
    static Site* site = [] {
        auto* s = new Site;
        s->base = accfuzz::ScratchDir() + "/spool";
        accfuzz::LayOutBase(s->base, true);
        const std::string root = s->base + "/data/accesslog/acclogging";
        fs::remove_all(root + "/2024050110");  // the layout's own spool file
        s->spoolDir = root + "/" + kUnit;
        s->quarantineDir = root + "/quarantine";
        s->db = s->base + "/file/accesslog/" + kDbName;
        static std::string args[] = {"acclog-batch", s->base};
        static char* argv[] = {args[0].data(), args[1].data(), nullptr};
        s->started = s->batch.Init(2, argv) == 0;
        comMsgClear();
        return s;
    }();
    return *site;
}

// Rows of the database as UTF-8 texts by column, in insertion order.
std::vector<std::vector<std::string>> StoredRows(const std::string& db) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT * FROM TT_ACCESSLOG ORDER BY rowid", -1, &st, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

// What the merge should store of the bytes: the objects with an access
// time, read as a spool row is read (the first field of a column's name).
struct Expect {
    bool objects = false;
    bool tooLong = false;
    std::vector<std::vector<std::string>> rows;  // text columns only, Shift_JIS
};

Expect ExpectOf(const std::string& bytes) {
    Expect e;
    CXioDataFile image;
    image.file() = std::make_unique<accfuzz::MemFile>(bytes, std::vector<size_t>{});
    static char buffer[kXioBufferSize];
    if (readDataFile(image, nullptr, nullptr, buffer) != 0) return e;
    e.objects = true;
    for (const CXioObject& o : image.objects()) {
        std::vector<std::string> row;
        for (const CXioColumn& col : kAccLogColumns) {
            std::string v;
            for (const CXioEntry& f : o.fields) {
                if (f.key == col.name) {
                    v = f.value;
                    break;
                }
            }
            if (col.type == CXioTable::kColInteger) v.clear();  // not compared
            row.push_back(v);
        }
        if (row[0].empty()) continue;  // no access time: not a row to keep
        for (const std::string& v : row)
            if (v.size() > kSqlMaxValue) e.tooLong = true;
        e.rows.push_back(std::move(row));
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Site& site = TheSite();
    FUZZ_CHECK(site.started, "the batch did not start");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::error_code ec;
    fs::remove(site.db, ec);  // a new period database for every input
    fs::remove_all(site.quarantineDir, ec);
    FUZZ_CHECK(accfuzz::PutFile(site.spoolDir + "/" + kFile, bytes), "cannot write the spool file");

    const int r = site.batch.DoWork();
    const std::string msg = comMsgGet() ? comMsgGet() : "";
    comMsgClear();
    FUZZ_CHECK(r == 0, "merge ended with " + std::to_string(r) + ", messages " + msg.substr(0, 400));
    FUZZ_CHECK(!fs::exists(site.spoolDir + "/" + kFile), "the spool file stayed");

    const Expect want = ExpectOf(bytes);
    const std::string kept = site.quarantineDir + "/" + kUnit + "/" + kFile;
    const std::vector<std::vector<std::string>> stored = StoredRows(site.db);
    const bool quarantined = fs::exists(kept);
    const bool shouldQuarantine = (!bytes.empty() && !want.objects) || want.tooLong;
    FUZZ_CHECK(quarantined == shouldQuarantine,
               std::string(quarantined ? "quarantined" : "not quarantined") +
                   (want.tooLong ? " (a value over the limit)" : "") +
                   (want.objects ? "" : " (no object)"));
    if (quarantined) {
        FUZZ_CHECK(accfuzz::GetFile(kept) == bytes, "the quarantined file is not the spool file");
        FUZZ_CHECK(stored.empty(), "rows of a quarantined file were stored");
        return 0;
    }
    FUZZ_CHECK(stored.size() == want.rows.size(),
               std::to_string(stored.size()) + " rows stored, " + std::to_string(want.rows.size()) +
                   " expected");
    for (size_t i = 0; i < stored.size(); ++i) {
        FUZZ_CHECK(stored[i].size() == static_cast<size_t>(kAccLogColumnCount), "columns");
        for (int c = 0; c < kAccLogColumnCount; ++c) {
            if (kAccLogColumns[c].type == CXioTable::kColInteger) continue;
            std::string utf8;
            comSjisToUtf8(want.rows[i][c].c_str(), utf8);
            FUZZ_CHECK(stored[i][c] == utf8, std::string("column ") + kAccLogColumns[c].name +
                                                 " stored as [" + stored[i][c].substr(0, 80) +
                                                 "], not [" + utf8.substr(0, 80) + "]");
        }
    }
    return 0;
}
