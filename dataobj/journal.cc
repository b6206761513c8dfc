#include "dataobj/journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/srcpos.h"
#include "platform/text.h"

namespace {

constexpr char kMagic[] = "acclog journal 1";
constexpr char kDirName[] = "journal";
constexpr size_t kCopyBlock = 65536;
// How often the journal directory is made again when it went right after.
constexpr int kDirRemakes = 16;
// The header is a few short lines and the relative path.
constexpr size_t kHeaderMax = 4096;

uint64_t hashOf(const std::string& text) {
    return comHash64(text.data(), text.size());
}

// "j" and 16 hex digits of the normalised relative path's hash.
std::string nameFor(const std::string& normal) {
    char name[32];
    std::snprintf(name, sizeof name, "j%016" PRIx64, hashOf(normal));
    return name;
}

// A journal's own name (not a temporary one).
bool isJournalName(const char* name) {
    if (std::strlen(name) != 17 || name[0] != 'j') return false;
    for (const char* p = name + 1; *p; ++p)
        if (!std::strchr("0123456789abcdef", *p)) return false;
    return true;
}

std::string dirOf(const std::string& path) {
    std::string dir;
    comPathDirName(path.c_str(), dir, kComPathMax + 1);
    return dir;
}

std::string formatHeader(bool isNew, int64_t size, const std::string& rel) {
    std::string h = kMagic;
    h += isNew ? "\nkind new\nsize " : "\nkind content\nsize ";
    h += std::to_string(size);
    h += "\npath ";
    h += std::to_string(rel.size());
    h += '\n';
    h += rel;
    h += '\n';
    return h;
}

struct Header {
    bool isNew = false;
    int64_t size = 0;
    std::string rel;
    int64_t offset = 0;  // where the content starts
};

// Reads the header of a journal from its start and checks that the file holds
// exactly the content it announces: false for anything else.
bool readHeader(ComFile& f, Header* h) {
    char buf[kHeaderMax];
    if (f.Seek(0, SEEK_SET) != 0) return false;
    size_t have = 0;
    while (have < sizeof buf) {
        int64_t got = f.Read(buf + have, sizeof buf - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    std::string text(buf, have);
    size_t pos = 0;
    auto line = [&](std::string* out) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) return false;
        *out = text.substr(pos, lf - pos);
        pos = lf + 1;
        return true;
    };
    std::string magic, kind, size, path;
    if (!line(&magic) || magic != kMagic || !line(&kind) || !line(&size) || !line(&path))
        return false;
    if (kind != "kind new" && kind != "kind content") return false;
    if (size.compare(0, 5, "size ") != 0 || path.compare(0, 5, "path ") != 0) return false;
    char* end = nullptr;
    long long n = std::strtoll(size.c_str() + 5, &end, 10);
    if (*end || n < 0) return false;
    long long len = std::strtoll(path.c_str() + 5, &end, 10);
    if (*end || len <= 0 || pos + static_cast<size_t>(len) + 1 > text.size()) return false;
    h->rel = text.substr(pos, static_cast<size_t>(len));
    pos += static_cast<size_t>(len);
    if (text[pos] != '\n') return false;
    h->isNew = kind == "kind new";
    h->size = n;
    h->offset = static_cast<int64_t>(pos + 1);
    if (h->isNew && h->size != 0) return false;
    return f.Size() == h->offset + h->size;
}

// Copies from[offset, end) to the start of to, cuts to there and syncs it.
bool putBack(ComFile& from, int64_t offset, ComFile& to) {
    try {
        std::vector<char> buf(kCopyBlock);
        if (from.Seek(offset, SEEK_SET) != offset || to.Seek(0, SEEK_SET) != 0) return false;
        for (;;) {
            int64_t got = from.Read(buf.data(), buf.size());
            if (got < 0) return false;
            if (got == 0) break;
            if (to.Write(buf.data(), static_cast<size_t>(got)) != kComOk) return false;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return to.TruncateHere() == kComOk && to.Sync() == kComOk;
}

void syncDir(const std::string& path) {
    int saved = errno;
    // A directory that cannot be synced leaves the change to the system's own
    // write-back; nothing else can be done about it here.
    (void)comEnv()->SyncDir(dirOf(path).c_str());
    errno = saved;
}

}  // namespace

void CXioJournal::syncDirsUp(const std::string& path) {
    std::string data;
    comPathGetBase(nullptr, &data, nullptr, nullptr);
    std::string dir = dirOf(path);
    for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
        int saved = errno;
        (void)comEnv()->SyncDir(dir.c_str());  // as syncDir below
        errno = saved;
        if (dir.size() <= data.size() || dir.compare(0, data.size(), data) != 0) break;
        dir = dirOf(dir);
    }
}

std::string CXioJournal::normalRel(const std::string& rel) {
    std::string out, part;
    auto flush = [&] {
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        part.clear();
    };
    const char* p = rel.c_str();
    while (*p) {
        size_t len = comSjisCharLen(p);
        if (len == 1 && (*p == '/' || *p == '\\'))
            flush();
        else
            part.append(p, len);
        p += len;
    }
    flush();
    return out;
}

void CXioJournal::directory(std::string& out) {
    std::string temp;
    comPathGetBase(nullptr, nullptr, nullptr, &temp);
    comPathJoin(temp.c_str(), kDirName, out);
}

void CXioJournal::pathFor(const std::string& rel, std::string& out) {
    std::string dir;
    directory(dir);
    comPathJoin(dir.c_str(), nameFor(normalRel(rel)).c_str(), out);
}

bool CXioJournal::exists(const std::string& rel) {
    std::string path;
    pathFor(rel, path);
    int saved = errno;
    bool found = comEnv()->Exists(path.c_str());
    errno = saved;
    return found;
}

int CXioJournal::begin(const std::string& rel, ComFile& data, bool isNew) {
    int rc = prepare(rel, isNew ? nullptr : &data);
    return rc != 0 ? rc : publish();
}

int CXioJournal::prepare(const std::string& rel, ComFile* data) {
    discard();
    const std::string normal = normalRel(rel);
    pathFor(normal, path_);
    const bool isNew = data == nullptr;
    int64_t size = isNew ? 0 : data->Size();
    if (size < 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]rel=[%s]", COM_AT, kRcBackupFailed, errno,
                     normal.c_str());
        return kRcBackupFailed;
    }
    std::unique_ptr<ComFile> tmp;
    int rc = createTemp(path_, &tmp, &tmp_);
    if (rc != 0) return rc;

    // Header and content, synced before the journal gets its name.
    bool ok = true;
    int64_t copied = 0;
    try {
        std::string header = formatHeader(isNew, size, normal);
        ok = tmp->Write(header.data(), header.size()) == kComOk;
        offset_ = static_cast<int64_t>(header.size());
        if (ok && !isNew) {
            std::vector<char> buf(kCopyBlock);
            ok = data->Seek(0, SEEK_SET) == 0;
            while (ok) {
                int64_t got = data->Read(buf.data(), buf.size());
                if (got <= 0) {
                    ok = got == 0;
                    break;
                }
                ok = tmp->Write(buf.data(), static_cast<size_t>(got)) == kComOk;
                copied += got;
            }
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        ok = false;
    }
    // The file is held: it cannot have changed while it was copied.
    ok = ok && copied == size && tmp->Sync() == kComOk;
    tmp.reset();
    // Held from now on as it will be under its name: readers share it, a
    // recovery (which takes it for itself) is refused.
    if (ok) ok = comEnv()->Open(tmp_.c_str(), kComRead, kComOpenExisting, &heldTmp_) == kComOk;
    if (!ok) return giveUp(tmp_);
    isNew_ = isNew;
    return 0;
}

int CXioJournal::giveUp(std::string named) {
    int saved = errno;
    comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcBackupFailed, saved,
                 named.c_str());
    discard();
    errno = saved;
    return kRcBackupFailed;
}

int CXioJournal::publish() {
    ComEnv* env = comEnv();
    // Renamed while held, never replacing: a journal under that name is
    // another file's (same hash), in use or not yet applied.
    ComErr err = heldTmp_ ? heldTmp_->RenameName(tmp_.c_str(), path_.c_str()) : kComOther;
    if (err != kComOk) return giveUp(path_);
    tmp_.clear();
    hold_ = std::move(heldTmp_);
    // The name must be on disk before the data file is written.
    if (env->SyncDir(dirOf(path_).c_str()) != kComOk) {
        int saved = errno;
        (void)hold_->RemoveName(path_.c_str());  // nothing was written yet: it is not needed
        hold_.reset();
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]journal=[%s]", COM_AT, kRcBackupFailed, saved,
                     path_.c_str());
        errno = saved;
        return kRcBackupFailed;
    }
    return 0;
}

void CXioJournal::discard() {
    if (tmp_.empty()) return;
    int saved = errno;
    // A leftover is removed by the clean-up.
    if (heldTmp_)
        (void)heldTmp_->RemoveName(tmp_.c_str());
    else
        (void)comEnv()->RemoveFile(tmp_.c_str());
    heldTmp_.reset();
    errno = saved;
    tmp_.clear();
}

int CXioJournal::createTemp(const std::string& journalPath, std::unique_ptr<ComFile>* out,
                            std::string* tmpPath) {
    ComEnv* env = comEnv();
    static unsigned counter = 0;
    int madeDirs = 0;
    ComErr err = kComExists;
    for (int attempt = 0; attempt < 100 && err != kComOk;) {
        if (err == kComExists) {
            char tail[64];
            std::snprintf(tail, sizeof tail, "-%d-%u.%u", env->ProcessId(),
                          static_cast<unsigned>(env->TickCount()), ++counter);
            *tmpPath = journalPath + tail;
            ++attempt;
        }
        err = env->Open(tmpPath->c_str(), kComExclusive, kComCreateNew, out);
        // The clean-up of another process removes the directory whenever it is
        // empty, also between its making here and the file's; once the file
        // is in it, it stays. So it is made again, a bounded number of times.
        if (err == kComPathNotFound && madeDirs < kDirRemakes) {
            ++madeDirs;
            if (comMakeMissingParentDirs(tmpPath->c_str()) != 0 && errno != ENOENT) break;
            continue;  // the same name once more, at once: the synced directories come after
        }
        if (err != kComOk && err != kComExists) break;
    }
    if (err == kComOk) {
        // The journal's directory must outlast a power cut with it; synced
        // before the journal gets its name.
        if (madeDirs > 0) syncDirsUp(*tmpPath);
        return 0;
    }
    int rc = err == kComPathNotFound ? kRcNoDir : kRcBackupFailed;
    const int failed = errno;
    // The path as the operator finds it on the system.
    std::string shown;
    if (comOsPath(tmpPath->c_str(), shown) != 0) shown = *tmpPath;
    comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, rc, failed, shown.c_str());
    return rc;
}

int CXioJournal::restoreAt(const std::string& dataPath) {
    ComEnv* env = comEnv();
    std::unique_ptr<ComFile> tmp;
    std::string tmpPath;
    bool ok = hold_ && !isNew_ && createTemp(path_, &tmp, &tmpPath) == 0;
    if (ok) {
        ok = putBack(*hold_, offset_, *tmp);
        tmp.reset();
        ComErr err = ok ? env->Rename(tmpPath.c_str(), dataPath.c_str()) : kComOther;
        bool madeDirs = false;
        if (err == kComPathNotFound && comMakeMissingParentDirs(dataPath.c_str()) == 0) {
            madeDirs = true;
            err = env->Rename(tmpPath.c_str(), dataPath.c_str());
        }
        if (err == kComOk && madeDirs) syncDirsUp(dataPath);
        ok = err == kComOk && env->SyncDir(dirOf(dataPath).c_str()) == kComOk;
        if (!ok) {
            int saved = errno;
            (void)env->RemoveFile(tmpPath.c_str());  // a leftover is removed by the clean-up
            errno = saved;
        }
    }
    if (!ok) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]journal=[%s]", COM_AT, kRcRestoreFailed,
                     errno, dataPath.c_str(), path_.c_str());
        return kRcRestoreFailed;
    }
    return 0;
}

int CXioJournal::restoreInto(ComFile& data) {
    if (!hold_ || isNew_ || !putBack(*hold_, offset_, data)) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]journal=[%s]", COM_AT, kRcRestoreFailed, errno,
                     path_.c_str());
        return kRcRestoreFailed;
    }
    return 0;
}

int CXioJournal::drop() {
    if (!hold_) return 0;
    ComErr err = hold_->RemoveName(path_.c_str());
    if (err != kComOk && err != kComFileNotFound) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]journal=[%s]", COM_AT, kRcRemoveFailed, errno,
                     path_.c_str());
        hold_.reset();
        return kRcRemoveFailed;
    }
    hold_.reset();
    // Until the removal is on disk a power cut would bring the journal back
    // and undo the change it was taken for.
    if (comEnv()->SyncDir(dirOf(path_).c_str()) != kComOk) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]journal=[%s]", COM_AT, kRcRemoveFailed, errno,
                     path_.c_str());
        return kRcRemoveFailed;
    }
    return 0;
}

int CXioJournal::recover(const std::string& rel, const std::string& dataPath, ComFile* held,
                         bool created, Found* found) {
    *found = Found::kNone;
    ComEnv* env = comEnv();
    const std::string normal = normalRel(rel);
    std::string path;
    pathFor(normal, path);
    ComStat st;
    if (env->Stat(path.c_str(), &st) != kComOk) return 0;

    // The data file first: whoever changes it holds it while its journal is
    // made, so a journal is never touched under a live writer's hands.
    std::unique_ptr<ComFile> own, journal;
    bool made = false;
    ComFile* data = held;
    auto busy = [&] {
        *found = Found::kBusy;
        return 0;
    };
    if (!data) {
        ComErr err = env->Open(dataPath.c_str(), kComExclusive, kComOpenExisting, &own);
        if (err == kComFileNotFound || err == kComPathNotFound) {
            // Missing: its journal is the deletion of a writer that is still
            // at it, or of one that died, whose file comes back. Only then is
            // its name taken (a live writer holds its journal).
            err = env->Open(path.c_str(), kComExclusive, kComOpenExisting, &journal);
            if (err == kComSharing || err == kComAccessDenied) return busy();
            if (err != kComOk) return 0;  // gone meanwhile: committed
            err = env->Open(dataPath.c_str(), kComExclusive, kComCreateNew, &own);
            if (err == kComPathNotFound) {
                if (comMakeMissingParentDirs(dataPath.c_str()) != 0) {
                    comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcNoDir, errno,
                                 dataPath.c_str());
                    return kRcNoDir;
                }
                syncDirsUp(dirOf(dataPath));
                err = env->Open(dataPath.c_str(), kComExclusive, kComCreateNew, &own);
            }
            made = err == kComOk;
        }
        if (err == kComSharing || err == kComAccessDenied || err == kComExists) return busy();
        if (err != kComOk) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcRestoreFailed, errno,
                         dataPath.c_str());
            return kRcRestoreFailed;
        }
        data = own.get();
        created = made;
    }
    // A file made here for nothing goes again.
    auto unmake = [&] {
        if (made) {
            int saved = errno;
            (void)own->RemoveName(dataPath.c_str());  // held and empty: nobody else saw it
            errno = saved;
        }
    };

    if (!journal) {
        ComErr err = env->Open(path.c_str(), kComExclusive, kComOpenExisting, &journal);
        if (err != kComOk) {
            unmake();
            if (err == kComSharing || err == kComAccessDenied) return busy();  // its writer lives
            return 0;  // gone meanwhile: committed
        }
    }
    Header h;
    if (!readHeader(*journal, &h)) {
        // Never applied: a journal carries its name only when it is complete.
        comMsgAppend("[%s][%d]damaged journal removed=[%s]", COM_AT, path.c_str());
        (void)journal->RemoveName(path.c_str());  // what cannot be applied helps nobody
        syncDir(path);
        unmake();
        return 0;
    }
    if (h.rel != normal) {
        unmake();
        return 0;  // another file's journal under the same hash
    }

    if (h.isNew) {
        if (made) {
            unmake();
        } else if (data->RemoveName(dataPath.c_str()) != kComOk && errno != ENOENT) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcRemoveFailed, errno,
                         dataPath.c_str());
            return kRcRemoveFailed;
        }
        syncDir(dataPath);
        *found = Found::kRemoved;
    } else {
        if (!putBack(*journal, h.offset, *data)) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]journal=[%s]", COM_AT,
                         kRcRestoreFailed, errno, dataPath.c_str(), path.c_str());
            unmake();
            return kRcRestoreFailed;
        }
        if (created) syncDir(dataPath);
        *found = Found::kApplied;
    }
    if (journal->RemoveName(path.c_str()) != kComOk) {
        // Applying it once more does no harm.
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]journal=[%s]", COM_AT, kRcRemoveFailed, errno,
                     path.c_str());
        return kRcRemoveFailed;
    }
    syncDir(path);
    comMsgAppend("[%s][%d]journal applied path=[%s]%s", COM_AT, dataPath.c_str(),
                 h.isNew ? " (new file removed)" : "");
    return 0;
}

int CXioJournal::cleanOld(int days) {
    ComEnv* env = comEnv();
    std::string dir;
    directory(dir);
    std::vector<ComDirEntry> entries;
    ComErr err = env->ListDir(dir.c_str(), &entries);
    if (err == kComPathNotFound || err == kComNotDir) return 0;
    if (err != kComOk) return kRcFailed;
    // Whether a file of the directory is a complete journal of the file it
    // names; unknown (held by a recovery right now) counts as one.
    auto journalOf = [&](const char* name, Header* h) {
        if (!isJournalName(name)) return false;
        std::string full;
        comPathJoin(dir.c_str(), name, full);
        std::unique_ptr<ComFile> f;
        ComErr e = env->Open(full.c_str(), kComReadShareAll, kComOpenExisting, &f);
        if (e == kComSharing) return true;
        return e == kComOk && readHeader(*f, h) && nameFor(normalRel(h->rel)) == name;
    };
    int ret = 0;
    for (const ComDirEntry& e : entries) {
        Header h;
        if (e.is_dir || !journalOf(e.name.c_str(), &h) || h.rel.empty()) continue;
        std::string data;
        comPathData(h.rel.c_str(), data);
        Found found;
        if (recover(h.rel, data, nullptr, false, &found) != 0) ret = kRcFailed;
    }
    // Temporaries cut short and anything else that is no journal go by age;
    // the directory too when nothing is left in it.
    int rc = comCleanOldEntries(dir.c_str(), days, [&](const char* name, bool isFile) {
        Header h;
        return isFile && !journalOf(name, &h);
    });
    return rc != 0 ? rc : ret;
}
