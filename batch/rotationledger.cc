#include "batch/rotationledger.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "cs3base/s3lite.h"
#include "cxiocom/office.h"
#include "dataobj/datafile.h"
#include "dataobj/store.h"
#include "log/batstatus.h"
#include "log/xioacclogging.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/result.h"

namespace {

constexpr char kSource[] = "CXBatAccLogging";
constexpr char kRecordName[] = "batrot";
constexpr size_t kHourLen = 10;  // YYYYMMDDhh

// The control record of the rotations: the CXBatStatus fields, then "rotate"
// and "old".
class CXBatRotation : public CXBatStatus {
  public:
    CXBatRotation() : CXBatStatus(kRecordName) {}

    int setField(const char* key, const char* text) override {
        if (key && strcasecmp(key, "rotate") == 0) return rotate_.set(text);
        if (key && strcasecmp(key, "old") == 0) return old_.set(text);
        return CXBatStatus::setField(key, text);
    }
    void clearFields() override {
        CXBatStatus::clearFields();
        rotate_.clear();
        old_.clear();
    }
    int writeFields(CXioDataFile& image) override {
        int rc = CXBatStatus::writeFields(image);
        if (rc == 0) rc = image.setField("rotate", rotate_.text());
        if (rc == 0) rc = image.setField("old", old_.text());
        return rc;
    }
    int readFields(CXioDataFile& image) override {
        // The batch's own fields only: status and msg are never written here
        // with anything it reads back.
        return readValues(image, {{"rotate", &rotate_}, {"old", &old_}});
    }

    CXString rotate_;
    CXString old_;
};

bool isHour(const std::string& text) {
    if (text.size() != kHourLen) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string CXRotationLedger::modeOf(const char* text) {
    static const char* const kModes[] = {"d", "w", "m", "2m", "3m", "6m", "y"};
    for (const char* mode : kModes)
        if (text && std::strcmp(text, mode) == 0) return mode;
    return "";
}

std::string CXRotationLedger::oldText() const {
    std::string out;
    for (const Old& o : old_) {
        if (!out.empty()) out += ';';
        out += o.mode + "@" + o.hour;
    }
    return out;
}

int CXRotationLedger::begin(const CXioOffice& office, const std::vector<std::string>& units) {
    try {
        old_.clear();
        day_.clear();
        // The cycle does not start with a directory that is refused.
        const int where = office.logDirPath(dir_);
        if (where != 0) return where;
        const std::string current = modeOf(office.loggingrotate.text());

        CXBatRotation rec;
        CXioStore store;
        bool fresh = false;
        int r = rec.openForUpdate(store);
        if (r == 0) {
            r = store.fillRecord(rec);
            if (r == kRcNotFound) {
                // Never written: the rotation of now is the first.
                r = 0;
                fresh = true;
                store.clearFailure();  // reading a new record changed nothing
                (void)rec.rotate_.set(current.c_str());  // a growable value
            }
        }
        if (r != 0) {
            // Without the record no change can be told: the files are looked
            // for in the day's database only, as before any change.
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]record=[%s]", kSource, __LINE__, r, errno,
                         kRecordName);
            return 0;
        }
        // old=<mode>@<hour>;... ; a piece that does not read is dropped.
        const std::string text = rec.old_.text();
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find(';', at);
            if (end == std::string::npos) end = text.size();
            const std::string piece = text.substr(at, end - at);
            const size_t sep = piece.find('@');
            if (sep != std::string::npos) {
                Old o{modeOf(piece.substr(0, sep).c_str()), piece.substr(sep + 1)};
                if (o.mode == piece.substr(0, sep) && isHour(o.hour)) old_.push_back(o);
            }
            at = end + 1;
        }
        const std::string before = oldText();
        const std::string last = modeOf(rec.rotate_.text());
        if (last != current) {
            // The rotation changed since the last merge: files of the hours
            // up to now may sit in the databases of the last one.
            std::string now;
            comDateTimeNow(now);
            const std::string hour = now.substr(0, kHourLen);
            bool known = false;
            for (Old& o : old_)
                if (o.mode == last) {
                    o.hour = std::max(o.hour, hour);
                    known = true;
                }
            if (!known) old_.push_back(Old{last, hour});
            comMsgAppend("[%s][%d]rotation changed from=[%s] to=[%s]", kSource, __LINE__,
                         last.c_str(), current.c_str());
        }
        // Done with: the current mode, and modes whose hours the spool no
        // longer holds (units are sorted: the first is the oldest).
        std::vector<Old> keep;
        for (const Old& o : old_)
            if (o.mode != current && !units.empty() && units.front().compare(0, kHourLen, o.hour) <= 0)
                keep.push_back(o);
        old_.swap(keep);
        const std::string after = oldText();
        // A new record is written once something is merged under the rotation.
        if ((fresh && !units.empty()) || last != current || after != before) {
            (void)rec.rotate_.set(current.c_str());  // growable values
            (void)rec.old_.set(after.c_str());
            r = rec.save(store);
            if (r == 0) {
                store.clearFailure();
                r = store.closeAll();  // the record on the disk before any merge under the new mode
            }
            if (r != 0)
                comMsgAppend("[%s][%d]ret=[%d]errno=[%d]record=[%s]", kSource, __LINE__, r, errno,
                             kRecordName);
        }
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXRotationLedger::loadDay(const std::string& unit, const std::string& currentDb) {
    day_.clear();
    if (old_.empty()) return 0;
    try {
        const std::string date = unit.substr(0, 8);
        for (const Old& o : old_) {
            if (o.hour.compare(0, 8, date) < 0) continue;  // the day came after that change
            CXioOffice office;
            if (office.loggingrotate.set(o.mode.c_str()) != 0) continue;  // short known modes
            std::string name;
            if (PeriodDbName(date.c_str(), name, &office) != 0 || name == currentDb) continue;
            const std::string path = dir_ + "/" + name;
            if (comFileStatSize(path.c_str()) <= 0) continue;  // none, or nothing in it
            const int r = readFromDb(name, date, o.hour);
            if (r != 0) return r;
        }
    } catch (const std::bad_alloc&) {
        S3LiteClose();
        return kRcNoMemory;
    }
    return 0;
}

int CXRotationLedger::readFromDb(const std::string& name, const std::string& date,
                                 const std::string& hour) {
    int r = S3LiteOpen(dir_.c_str(), name.c_str(), true);
    if (r == kRcNotFound) return 0;  // gone since the look
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s/%s]", kSource, __LINE__, r, errno,
                     dir_.c_str(), name.c_str());
        return r;
    }
    int tables = 0;
    r = S3LiteExecute(
        "select count(*) AS n from sqlite_master where type='table' and name='TT_ACCLOG_IMPORTED'");
    if (r == 0) r = S3LiteGetColumnInt("n", &tables);
    S3LiteFinalize();
    if (r == 0 && tables > 0) {
        // The date is the digits of a spool unit's name: a literal of its bytes.
        const std::string sql =
            "select hex(spool_unit) AS unit_hex, hex(spool_file) AS file_hex, file_size AS size, "
            "file_hash AS hash from TT_ACCLOG_IMPORTED where substr(spool_unit,1,8)=X'" +
            CXSpoolLedger::hexOfBytes(date) + "'";
        r = S3LiteExecute(sql.c_str());
        CS3Lite* db = S3LiteConnection();
        for (bool row = r == 0 && db && !db->IsNoRow(); row;) {
            CXString unitHex, fileHex, size, hash;
            r = S3LiteGetColumn("unit_hex", unitHex);
            if (r == 0) r = S3LiteGetColumn("file_hex", fileHex);
            if (r == 0) r = S3LiteGetColumn("size", size);
            if (r == 0) r = S3LiteGetColumn("hash", hash);
            if (r != 0) break;
            std::string u, f;
            if (CXSpoolLedger::bytesOfHex(unitHex.text(), u) &&
                CXSpoolLedger::bytesOfHex(fileHex.text(), f) && u.compare(0, kHourLen, hour) <= 0)
                day_.emplace(u, f, std::strtoll(size.text(), nullptr, 10),
                             std::strtoull(hash.text(), nullptr, 16));
            r = S3LiteNextRow();
            if (r == kRcNotFound) {
                r = 0;
                break;
            }
            if (r != 0) break;
        }
        S3LiteFinalize();
    }
    if (r != 0)
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]db=[%s/%s]", kSource, __LINE__, r, errno,
                     dir_.c_str(), name.c_str());
    S3LiteClose();
    return r;
}

bool CXRotationLedger::imported(const CXSpoolLedger::Entry& entry) const {
    if (day_.empty()) return false;
    return day_.count(std::make_tuple(entry.unit, entry.file, entry.size, entry.hash)) > 0;
}
