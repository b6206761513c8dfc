// One spool file of the merge cycle: read under lock, looked for in the record
// of imported files, its rows stored under a savepoint, or the file moved to
// the quarantine when its own content cannot be stored.
#include <cerrno>
#include <cstdio>
#include <new>

#include "batch/batmetrics.h"
#include "batch/loggingspool.h"
#include "batch/mergecycle.h"
#include "cs3base/s3lite.h"
#include "dataobj/journal.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

constexpr char kSource[] = "CXBatAccLogging";
// A name in the quarantine is never replaced: up to this many others are
// tried (<name>.1, <name>.2, ...).
constexpr int kQuarantineNames = 1000;

// The size and hash of the content of a held file, as the store's read of
// the whole file found them.
int contentOf(const CXioDataFile* image, CXSpoolLedger::Entry* entry) {
    uint64_t hash = 0;
    if (!image || !image->readHash(&hash)) return kRcReadFailed;
    entry->size = image->readSize();
    entry->hash = hash;
    return 0;
}

// Makes a directory of the quarantine when it is missing: null when path is
// a directory of its own, else why the quarantine refuses it. A name there
// that is a link or no directory is never written through.
const char* quarantineDirRefused(const std::string& path) {
    ComEnv* env = comEnv();
    for (int round = 0; round < 2; ++round) {
        ComStat st;
        const ComErr err = env->LinkStat(path.c_str(), &st);
        if (err == kComOk) {
            if (st.is_link) return "a symbolic link, never written through";
            if (!st.is_dir) return "not a directory";
            return nullptr;
        }
        if (err != kComFileNotFound) return "cannot be looked at";
        const ComErr made = env->MakeDir(path.c_str());
        if (made != kComOk && made != kComExists) return "cannot be made";
        // Made, by this call or by another program meanwhile: looked at again.
    }
    return "cannot be made";
}

// Refusals that the content of the rows explains: a value the statement
// builder cannot take (too long). Anything else is the database's or the
// machine's doing.
bool refusedForContent(int rc) {
    return rc == kRcTooLong;
}

}  // namespace

const char* CXAccLogMerge::awayWhy(const Unit& unit) const {
    if (unit.dirWhy) return unit.dirWhy;
    ComStat st;
    if (comEnv()->LinkStat((root_ + "/" + unit.name).c_str(), &st) == kComOk && st.is_link)
        return "the hour directory became a symbolic link";
    return "the file is no longer in the hour directory listed";
}

bool CXAccLogMerge::dirMoved(const Unit& unit) const {
    if (!unit.dir) return true;
    std::unique_ptr<ComDir> rootDir, now;
    ComFileId listed, found;
    return comEnv()->OpenDir(root_.c_str(), &rootDir) != kComOk ||
           rootDir->OpenDir(unit.name.c_str(), &now) != kComOk ||
           unit.dir->FileId(nullptr, &listed) != kComOk || now->FileId(nullptr, &found) != kComOk ||
           !(listed == found);
}

int CXAccLogMerge::importFile(Unit& unit, SpoolFile& file) {
    const std::string spoolPath = unit.name + "/" + file.name;
    // Nothing is read but from the hour directory that was listed: a name
    // there is reached by path, so an hour directory swapped for a link
    // meanwhile would lead elsewhere. The file stays for a later cycle.
    auto away = [&]() {
        comMsgAppend("[%s][%d]ret=[%d]stays in the spool path=[%s] why=[%s]", kSource, __LINE__,
                     kRcCannotOpen, spoolPath.c_str(), awayWhy(unit));
        file.state = FileState::kLeft;
        return 0;
    };
    if (!unit.dir) return away();
    CXioStore store;
    CXioLoggingSpool reader(spoolPath.c_str());
    int r = store.openExisting(reader, 0, true);
    // A file not found, refused or empty by its path may be another
    // directory's: it is neither taken as gone nor quarantined then.
    if ((r == kRcCannotOpen || r == kRcLocked || r == kRcNotFound) && dirMoved(unit))
        return away();
    if (r == kRcCannotOpen || r == kRcLocked) {
        // A name that became a link since the listing: no writer goes
        // through it (the open refused it), and it is quarantined as one.
        // One that became a fifo, a socket or a device was refused too
        // (taken for a held file): it would be refused every cycle.
        std::string path;
        comPathData((std::string(kAccLogSpoolRoot) + "/" + spoolPath).c_str(), path);
        ComStat st;
        if (comEnv()->LinkStat(path.c_str(), &st) == kComOk && (st.is_link || st.is_other)) {
            file.link = st.is_link;
            file.other = st.is_other;
            return quarantine(unit, file, nullptr, r, st.is_link ? kLinkReason : kOtherReason);
        }
    }
    if (r == kRcNotFound) {
        // Gone, empty, or bytes without a single object: only the last is
        // something to keep.
        std::string path;
        comPathData((std::string(kAccLogSpoolRoot) + "/" + spoolPath).c_str(), path);
        if (comFileStatSize(path.c_str()) > 0)
            return quarantine(unit, file, nullptr, r, "not a data file: no object in it");
    }
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", kSource, __LINE__, r, errno,
                     spoolPath.c_str());
        return r;
    }
    CXioDataFile* image = store.imageOf(reader);
    {
        ComFileId opened, listed;
        if (!image || !image->file() || image->file()->FileId(&opened) != kComOk ||
            unit.dir->FileId(file.name.c_str(), &listed) != kComOk || !(opened == listed)) {
            (void)store.closeRecord(reader);  // only read; its content is never used
            return away();
        }
    }
    CXSpoolLedger::Entry entry;
    try {
        entry.unit = unit.name;
        entry.file = file.name;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    r = contentOf(image, &entry);
    bool recorded = false;
    if (r == 0) r = CXSpoolLedger::find(entry, &recorded);
    if (r == 0 && !recorded) recorded = rotation_.imported(entry);
    if (r == 0 && recorded) {
        // Its rows were committed by an earlier cycle that could not delete it.
        comMsgAppend("[%s][%d]imported before path=[%s]", kSource, __LINE__, spoolPath.c_str());
        (void)store.closeRecord(reader);  // only read
        file.state = FileState::kRecorded;
        ++counters_.filesDuplicate;
        return 0;
    }
    if (r == 0) r = store.fillRecord(reader);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", kSource, __LINE__, r, errno,
                     spoolPath.c_str());
        return r;
    }
    int refused = 0;
    r = storeRows(reader, spoolPath, entry, &refused);
    if (r != 0) return r;
    if (refused != 0) {
        r = quarantine(unit, file, image->file().get(), refused,
                       "a value is too long to be stored");
        if (r != 0) return r;
    } else {
        file.state = FileState::kImported;
    }
    (void)store.closeRecord(reader);  // only read: nothing to commit or roll back
    return 0;
}

int CXAccLogMerge::storeRows(CXioLoggingSpool& reader, const std::string& spoolPath,
                             const CXSpoolLedger::Entry& entry, int* contentRc) {
    *contentRc = 0;
    // The file's rows go in whole or not at all, while the day goes on. The
    // savepoint's statements, like the rows', keep their prepared forms.
    const std::vector<SqlValue> none;
    int r = S3LiteExecuteBound("SAVEPOINT TT_SPOOLFILE", none);
    if (r != 0) return r;
    // Every way out that does not release the savepoint undoes the file's
    // rows and ends it first: a caller that goes on with the day (a file
    // gone or held is no reason to stop) must find no part of the file in
    // it, and no savepoint left open for the next file to nest in. When the
    // undo itself fails, its code goes up instead, so that the day rolls back.
    auto undo = [&](int why) {
        int u = S3LiteExecute("ROLLBACK TO TT_SPOOLFILE");
        if (u == 0) u = S3LiteExecute("RELEASE TT_SPOOLFILE");
        if (u != 0)
            comMsgAppend("[%s][%d]ret=[%d]path=[%s]", kSource, __LINE__, u, spoolPath.c_str());
        return u != 0 ? u : why;
    };
    int64_t rows = 0;
    for (reader.setRow(0); reader.hasRow(); reader.nextRow(1)) {
        if (reader.isSkipped()) continue;  // no access time: not a row to keep
        r = reader.insertRowBound();
        if (r == 0) {
            ++rows;
            continue;
        }
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", kSource, __LINE__, r, errno,
                     spoolPath.c_str());
        r = undo(r);
        if (refusedForContent(r)) {
            *contentRc = r;
            return 0;
        }
        return r;
    }
    r = CXSpoolLedger::record(entry);
    if (r == 0) r = S3LiteExecuteBound("RELEASE TT_SPOOLFILE", none);
    if (r != 0) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", kSource, __LINE__, r, spoolPath.c_str());
        return undo(r);
    }
    dayRows_ += rows;  // counted once the day commits
    return 0;
}

int CXAccLogMerge::quarantine(const Unit& unit, SpoolFile& file, ComFile* held, int why,
                              const char* reason) {
    const std::string spoolPath = unit.name + "/" + file.name;
    const std::string from = root_ + "/" + spoolPath;
    const std::string top = root_ + "/" + kAccLogQuarantineDir;
    const std::string dir = top + "/" + unit.name;
    ComEnv* env = comEnv();
    // The file stays where it is, and the day goes on: nothing of it was
    // stored, and the next cycle tries again.
    auto leave = [&](const char* quarantineDir, const char* refused) {
        comMsgAppend(
            "[%s][%d]ret=[%d]errno=[%d]stays in the spool path=[%s] why=[%s] "
            "quarantine=[%s] refused=[%s]",
            kSource, __LINE__, why, errno, spoolPath.c_str(), reason, quarantineDir, refused);
        file.state = FileState::kLeft;
        return 0;
    };
    std::unique_ptr<ComFile> own;
    const bool asItIs = file.link || file.other;
    if (asItIs) {
        // Only the entry itself moves; a name that is no longer of its kind
        // (put back meanwhile) waits for the next cycle's look at it.
        ComStat st;
        const ComErr err = env->LinkStat(from.c_str(), &st);
        if (err == kComFileNotFound || err == kComPathNotFound) return kRcNotFound;
        if (err != kComOk || st.is_link != file.link || st.is_other != file.other)
            return leave(kAccLogQuarantineDir,
                         file.link ? "no longer a link" : "no longer a fifo, socket or device");
    } else if (!held) {
        // Held while it moves, so that nobody changes it on the way.
        const ComErr err = env->Open(from.c_str(), kComExclusive, kComOpenExisting, &own);
        if (err == kComFileNotFound || err == kComPathNotFound) return kRcNotFound;
        if (err == kComSharing) return kRcLocked;
        if (err != kComOk) return leave(kAccLogQuarantineDir, "the file cannot be opened");
        held = own.get();
    }
    // The move goes from the hour directory that was listed, through its
    // handle: nothing from outside the installation is ever moved in.
    if (!unit.dir) return leave(kAccLogQuarantineDir, awayWhy(unit));
    if (held) {
        ComFileId opened, listed;
        if (held->FileId(&opened) != kComOk ||
            unit.dir->FileId(file.name.c_str(), &listed) != kComOk || !(opened == listed))
            return leave(kAccLogQuarantineDir, awayWhy(unit));
    }
    const std::string shownDir = std::string(kAccLogQuarantineDir) + "/" + unit.name;
    if (const char* refused = quarantineDirRefused(top))
        return leave(kAccLogQuarantineDir, refused);
    if (const char* refused = quarantineDirRefused(dir)) return leave(shownDir.c_str(), refused);
    // And into the quarantine's directories as they were checked: a link
    // put there meanwhile is not entered.
    std::unique_ptr<ComDir> rootDir, topDir, toDir;
    if (env->OpenDir(root_.c_str(), &rootDir) != kComOk ||
        rootDir->OpenDir(kAccLogQuarantineDir, &topDir) != kComOk ||
        topDir->OpenDir(unit.name.c_str(), &toDir) != kComOk)
        return leave(shownDir.c_str(), "cannot be opened");
    // The message buffer reaches the disk only with the status record at the
    // end of the day: a batch killed after the move would leave the file
    // unexplained. The log file is written at once, and before the move, so
    // that every quarantined file is named there (a file whose move did not
    // happen is only named again when it moves next time).
    comLogPrint("[%s][%d]ret=[%d]quarantine path=[%s] to=[%s/%s] why=[%s]\n", kSource, __LINE__,
                why, spoolPath.c_str(), kAccLogQuarantineDir, unit.name.c_str(), reason);
    std::string name = file.name;
    std::string to = dir + "/" + name;
    for (int n = 1;; ++n) {
        const ComErr err =
            unit.dir->RenameNew(file.name.c_str(), *toDir, name.c_str(), asItIs ? nullptr : held);
        if (err == kComOk) break;
        if (err != kComExists || n > kQuarantineNames)
            return leave(shownDir.c_str(),
                         err == kComExists ? "every name taken" : "the move failed");
        name = file.name + "." + std::to_string(n);
        to = dir + "/" + name;
    }
    // Its new name (and the directories made for it) on the disk, then its
    // old name gone from the hour directory. Should a power cut undo the
    // move, the file is only found and moved again.
    CXioJournal::syncDirsUp(to);
    (void)unit.dir->Sync();  // a move undone by a power cut is only made again
    comMsgAppend("[%s][%d]ret=[%d]quarantined path=[%s] to=[%s/%s/%s] why=[%s]", kSource,
                 __LINE__, why, spoolPath.c_str(), kAccLogQuarantineDir, unit.name.c_str(),
                 name.c_str(), reason);
    file.state = FileState::kQuarantined;
    ++counters_.filesQuarantined;
    return 0;
}
