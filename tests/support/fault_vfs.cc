/*
 * Puts a fault-injecting SQLite VFS in front of the default one, so tests can fail chosen opens,
 * deletes, reads, writes, truncations and syncs, and can model what a power cut leaves on disk.
 * Each file it opens is a File header with the default VFS's file right behind it in the block
 * SQLite allocates; the header's methods forward calls after FaultVfs::Hit has counted, logged and
 * possibly failed them. Writes, truncations, syncs, deletes and creating opens are power steps:
 * once the CutPowerAt countdown runs out they fail without touching the disk. While durability is
 * tracked, the first change to a file after a sync saves its old content in synced_, and creations
 * and deletions queue per directory in names_ until a directory sync; PowerCut undoes both.
 */
#include "fault_vfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cs3base/s3lite.h"

namespace acctest {

// SQLite allocates this (szOsFile bytes) and never constructs it: plain data
// only. The wrapped file of the default VFS follows it in the same block.
struct FaultVfs::File {
    // AsFile casts the sqlite3_file pointer straight to File, which works only because base sits
    // at offset zero.
    sqlite3_file base;  // first, as SQLite expects
    FaultVfs* vfs;
    // Taken from the open flags; it picks which rules and which counter column apply to this
    // file's calls.
    VfsFile kind;
    const char* path;    // SQLite keeps the name alive until xClose; "" for none
    bool syncs_its_dir;  // the default VFS syncs the directory on the first sync

    // The default VFS's file starts right after this header, inside the szOsFile bytes the
    // constructor asked for.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

namespace {

// Since real() starts at this + 1, this keeps the wrapped file as aligned as the block SQLite
// hands out.
static_assert(sizeof(FaultVfs::File) % alignof(sqlite3_int64) == 0,
              "the wrapped file must stay aligned");

using File = FaultVfs::File;

File* AsFile(sqlite3_file* f) {
    return reinterpret_cast<File*>(f);
}

// The constructor stores the FaultVfs in pAppData, so every VFS callback finds its owner here.
FaultVfs* Owner(sqlite3_vfs* vfs) {
    return static_cast<FaultVfs*>(vfs->pAppData);
}

// Opens that are neither main database nor main journal (WAL, temp files, super journals) are
// kOther.
VfsFile KindOfFlags(int flags) {
    if (flags & SQLITE_OPEN_MAIN_DB) return VfsFile::kMainDb;
    if (flags & SQLITE_OPEN_MAIN_JOURNAL) return VfsFile::kJournal;
    return VfsFile::kOther;
}

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// SQLite deletes by name only; the name tells the kind.
VfsFile KindOfName(const std::string& path) {
    // "/tmp/a.db-journal" gives kJournal, "/tmp/a.db-wal" kOther, "/tmp/a.db" kMainDb; a name
    // containing "-mj" anywhere is kOther.
    if (EndsWith(path, "-journal")) return VfsFile::kJournal;
    if (EndsWith(path, "-wal") || EndsWith(path, "-shm") || path.find("-mj") != std::string::npos)
        return VfsFile::kOther;
    return VfsFile::kMainDb;
}

// "a.db" gives ".", "/a.db" gives "/", "/tmp/x/a.db" gives "/tmp/x"; these strings key names_,
// both when a change is queued and when its directory is synced.
std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A file that exists but cannot be opened for reading counts as absent.
bool Exists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

// A missing file reads as empty.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file or cuts it to zero length before writing.
void WriteAll(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// --- the methods of an open file ------------------------------------------------

int FileClose(sqlite3_file* f) {
    // Close is never counted, failed or treated as a power step.
    sqlite3_file* real = AsFile(f)->real();
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int FileRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    File* file = AsFile(f);
    int rc = SQLITE_OK;
    // Reads are counted and may fail, but are no power step; a failed read returns a zeroed
    // buffer, not leftover bytes.
    if (file->vfs->Hit(VfsOp::kRead, file->kind, file->path, offset, amount, &rc)) {
        std::memset(buf, 0, static_cast<size_t>(amount));
        return rc;
    }
    rc = file->real()->pMethods->xRead(file->real(), buf, amount, offset);
    file->vfs->Answered(rc);
    return rc;
}

int FileWrite(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    File* file = AsFile(f);
    int rc = SQLITE_OK;
    // A rule's failure comes first and uses no power step and saves no image; after a cut the
    // write returns SQLITE_IOERR_WRITE without reaching the disk.
    if (file->vfs->Hit(VfsOp::kWrite, file->kind, file->path, offset, amount, &rc)) return rc;
    if (!file->vfs->BeforeChange(file))
        rc = SQLITE_IOERR_WRITE;
    else
        rc = file->real()->pMethods->xWrite(file->real(), buf, amount, offset);
    file->vfs->Answered(rc);
    return rc;
}

int FileTruncate(sqlite3_file* f, sqlite3_int64 size) {
    File* file = AsFile(f);
    int rc = SQLITE_OK;
    // Same order as FileWrite; the new size travels in the log's offset slot.
    if (file->vfs->Hit(VfsOp::kTruncate, file->kind, file->path, size, 0, &rc)) return rc;
    if (!file->vfs->BeforeChange(file))
        rc = SQLITE_IOERR_TRUNCATE;
    else
        rc = file->real()->pMethods->xTruncate(file->real(), size);
    file->vfs->Answered(rc);
    return rc;
}

int FileSync(sqlite3_file* f, int flags) {
    File* file = AsFile(f);
    int rc = SQLITE_OK;
    // The sync flags travel in the amount slot. A sync is a power step but passes no file, so no
    // image is saved.
    if (file->vfs->Hit(VfsOp::kSync, file->kind, file->path, 0, flags, &rc)) return rc;
    if (!file->vfs->BeforeChange(nullptr)) {
        rc = SQLITE_IOERR_FSYNC;
    } else {
        rc = file->real()->pMethods->xSync(file->real(), flags);
        // Only a successful sync makes the content durable: AfterSync drops the saved image and,
        // on a created journal's first sync, counts its directory as synced.
        if (rc == SQLITE_OK) file->vfs->AfterSync(file);
    }
    file->vfs->Answered(rc);
    return rc;
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    sqlite3_file* real = AsFile(f)->real();
    // Size, locks, file controls and device queries pass straight through: not counted, not
    // failed, no power step.
    return real->pMethods->xFileSize(real, size);
}

int FileLock(sqlite3_file* f, int level) {
    sqlite3_file* real = AsFile(f)->real();
    return real->pMethods->xLock(real, level);
}

int FileUnlock(sqlite3_file* f, int level) {
    sqlite3_file* real = AsFile(f)->real();
    return real->pMethods->xUnlock(real, level);
}

int FileCheckReserved(sqlite3_file* f, int* out) {
    sqlite3_file* real = AsFile(f)->real();
    return real->pMethods->xCheckReservedLock(real, out);
}

int FileControl(sqlite3_file* f, int op, void* arg) {
    sqlite3_file* real = AsFile(f)->real();
    return real->pMethods->xFileControl(real, op, arg);
}

int FileSectorSize(sqlite3_file* f) {
    sqlite3_file* real = AsFile(f)->real();
    return real->pMethods->xSectorSize(real);
}

int FileDeviceCharacteristics(sqlite3_file* f) {
    sqlite3_file* real = AsFile(f)->real();
    return real->pMethods->xDeviceCharacteristics(real);
}

int FileShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    sqlite3_file* real = AsFile(f)->real();
    // Shared memory needs version 2 of the wrapped methods; without it map and lock report errors,
    // the barrier does nothing and unmap succeeds.
    if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, page, size, extend, out);
}

int FileShmLock(sqlite3_file* f, int offset, int n, int flags) {
    sqlite3_file* real = AsFile(f)->real();
    if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void FileShmBarrier(sqlite3_file* f) {
    sqlite3_file* real = AsFile(f)->real();
    if (real->pMethods->iVersion >= 2) real->pMethods->xShmBarrier(real);
}

int FileShmUnmap(sqlite3_file* f, int drop) {
    sqlite3_file* real = AsFile(f)->real();
    if (real->pMethods->iVersion < 2) return SQLITE_OK;
    return real->pMethods->xShmUnmap(real, drop);
}

int FileFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* real = AsFile(f)->real();
    // Fetch needs version 3; a null *out makes SQLite read the page through xRead instead.
    if (real->pMethods->iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return real->pMethods->xFetch(real, offset, amount, out);
}

int FileUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    sqlite3_file* real = AsFile(f)->real();
    if (real->pMethods->iVersion < 3) return SQLITE_OK;
    return real->pMethods->xUnfetch(real, offset, p);
}

// The Shm and Fetch wrappers check the wrapped file's own version, so this table can claim version
// 3 regardless.
const sqlite3_io_methods kFileMethods = {
    3,
    FileClose,
    FileRead,
    FileWrite,
    FileTruncate,
    FileSync,
    FileSize,
    FileLock,
    FileUnlock,
    FileCheckReserved,
    FileControl,
    FileSectorSize,
    FileDeviceCharacteristics,
    FileShmMap,
    FileShmLock,
    FileShmBarrier,
    FileShmUnmap,
    FileFetch,
    FileUnfetch,
};

// --- the methods of the VFS -----------------------------------------------------

int VfsOpen(sqlite3_vfs* vfs, const char* path, sqlite3_file* f, int flags, int* out_flags) {
    // Only open and delete are routed through FaultVfs's fault logic; sleep and time get their own
    // handling, everything else reaches the default VFS unchanged.
    return Owner(vfs)->Open(path, f, flags, out_flags);
}

int VfsDelete(sqlite3_vfs* vfs, const char* path, int sync_dir) {
    return Owner(vfs)->Delete(path, sync_dir);
}

int VfsAccess(sqlite3_vfs* vfs, const char* path, int flags, int* out) {
    sqlite3_vfs* root = Owner(vfs)->root();
    return root->xAccess(root, path, flags, out);
}

int VfsFullPathname(sqlite3_vfs* vfs, const char* path, int n, char* out) {
    sqlite3_vfs* root = Owner(vfs)->root();
    return root->xFullPathname(root, path, n, out);
}

void* VfsDlOpen(sqlite3_vfs* vfs, const char* path) {
    sqlite3_vfs* root = Owner(vfs)->root();
    return root->xDlOpen(root, path);
}

void VfsDlError(sqlite3_vfs* vfs, int n, char* out) {
    sqlite3_vfs* root = Owner(vfs)->root();
    root->xDlError(root, n, out);
}

void (*VfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    sqlite3_vfs* root = Owner(vfs)->root();
    return root->xDlSym(root, handle, symbol);
}

void VfsDlClose(sqlite3_vfs* vfs, void* handle) {
    sqlite3_vfs* root = Owner(vfs)->root();
    root->xDlClose(root, handle);
}

int VfsRandomness(sqlite3_vfs* vfs, int n, char* out) {
    sqlite3_vfs* root = Owner(vfs)->root();
    return root->xRandomness(root, n, out);
}

int VfsSleep(sqlite3_vfs* vfs, int micros) {
    return Owner(vfs)->Sleep(micros);
}

int VfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* ms) {
    return Owner(vfs)->CurrentTime(ms);
}

int VfsCurrentTime(sqlite3_vfs* vfs, double* days) {
    sqlite3_int64 ms = 0;
    int rc = Owner(vfs)->CurrentTime(&ms);
    *days = static_cast<double>(ms) / 86400000.0;
    return rc;
}

int VfsGetLastError(sqlite3_vfs* vfs, int n, char* out) {
    sqlite3_vfs* root = Owner(vfs)->root();
    // A default VFS without xGetLastError reports 0.
    return root->xGetLastError ? root->xGetLastError(root, n, out) : 0;
}

// Gives each FaultVfs a distinct registered name, e.g. "acctest-fault-1" and "acctest-fault-2" for
// two alive at once.
int g_vfs_serial = 0;

}  // namespace

// kCount_ and values outside the enum give "?".
const char* VfsOpName(VfsOp op) {
    switch (op) {
        case VfsOp::kOpen:
            return "open";
        case VfsOp::kDelete:
            return "delete";
        case VfsOp::kRead:
            return "read";
        case VfsOp::kWrite:
            return "write";
        case VfsOp::kTruncate:
            return "truncate";
        case VfsOp::kSync:
            return "sync";
        case VfsOp::kCount_:
            break;
    }
    return "?";
}

const char* VfsFileName(VfsFile file) {
    switch (file) {
        case VfsFile::kAny:
            return "any";
        case VfsFile::kMainDb:
            return "db";
        case VfsFile::kJournal:
            return "journal";
        case VfsFile::kOther:
            return "other";
    }
    return "?";
}

FaultVfs::FaultVfs() : name_("acctest-fault-" + std::to_string(++g_vfs_serial)) {
    // The default VFS at construction time becomes the root every call is forwarded to.
    root_ = sqlite3_vfs_find(nullptr);
    // Version 2: xCurrentTimeInt64 is provided, the system-call hooks of version 3 are not.
    vfs_.iVersion = 2;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + root_->szOsFile;
    vfs_.mxPathname = root_->mxPathname;
    vfs_.zName = name_.c_str();
    vfs_.pAppData = this;
    vfs_.xOpen = VfsOpen;
    vfs_.xDelete = VfsDelete;
    vfs_.xAccess = VfsAccess;
    vfs_.xFullPathname = VfsFullPathname;
    vfs_.xDlOpen = VfsDlOpen;
    vfs_.xDlError = VfsDlError;
    vfs_.xDlSym = VfsDlSym;
    vfs_.xDlClose = VfsDlClose;
    vfs_.xRandomness = VfsRandomness;
    vfs_.xSleep = VfsSleep;
    vfs_.xCurrentTime = VfsCurrentTime;
    vfs_.xGetLastError = VfsGetLastError;
    vfs_.xCurrentTimeInt64 = VfsCurrentTimeInt64;
    // The 0 registers it without making it the default; tests select it by name, as
    // ScopedS3LiteVfs does.
    sqlite3_vfs_register(&vfs_, 0);
}

FaultVfs::~FaultVfs() {
    sqlite3_vfs_unregister(&vfs_);
}

void FaultVfs::FailNth(VfsOp op, int nth, int code, int times, VfsFile file,
                       const std::string& path_part) {
    // nth below 2 gives skip 0; nth 3 gives skip 2, so two matching calls pass and the third
    // fails. times follows Hit: 0 is spent, negative never runs out.
    rules_.push_back(Rule{op, file, path_part, nth > 1 ? nth - 1 : 0, times, code});
}

void FaultVfs::Clear() {
    // Only rules go; counters, log, sleeps and power state remain.
    rules_.clear();
}

int FaultVfs::Calls(VfsOp op, VfsFile file) const {
    // Hit bumps both the kAny column and the call's own kind, so Calls(op, kAny) is the total over
    // kinds.
    return calls_[static_cast<int>(op)][static_cast<int>(file)];
}

void FaultVfs::ResetCounts() {
    // slept_us_ stays, so a faked clock keeps the time already slept; rules stay too.
    std::memset(calls_, 0, sizeof calls_);
    failures_ = 0;
    log_.clear();
    sleeps_.clear();
}

int64_t FaultVfs::SleptMicros() const {
    int64_t sum = 0;
    for (int s : sleeps_) sum += s;
    return sum;
}

bool FaultVfs::Hit(VfsOp op, VfsFile file, const std::string& path, int64_t offset, int amount,
                   int* rc) {
    // Counting and logging come before the rules, so failed calls count too. Rules are tried in
    // the order added; spent ones, other ops, other kinds and paths lacking path_part are passed
    // over. A matching rule still skipping uses one skip and lets later rules look; the first
    // matching rule with none left fails the call and logs its code.
    ++calls_[static_cast<int>(op)][static_cast<int>(VfsFile::kAny)];
    ++calls_[static_cast<int>(op)][static_cast<int>(file)];
    log_.push_back(VfsCall{op, file, path, offset, amount, SQLITE_OK});
    for (Rule& r : rules_) {
        if (r.op != op || r.times == 0) continue;
        if (r.file != VfsFile::kAny && r.file != file) continue;
        if (!r.path_part.empty() && path.find(r.path_part) == std::string::npos) continue;
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.times > 0) --r.times;
        ++failures_;
        *rc = r.code;
        log_.back().rc = r.code;
        return true;
    }
    return false;
}

int FaultVfs::Open(const char* path, sqlite3_file* f, int flags, int* out_flags) {
    File* file = AsFile(f);
    file->base.pMethods = nullptr;  // SQLite closes only what opened
    const VfsFile kind = KindOfFlags(flags);
    const std::string p = path ? path : "";
    int rc = SQLITE_OK;
    if (Hit(VfsOp::kOpen, kind, p, 0, flags, &rc)) return rc;
    bool creates = false;
    // Only a named open with SQLITE_OPEN_CREATE may create; a failed access check leaves exists at
    // 0, so the open then counts as creating.
    if ((flags & SQLITE_OPEN_CREATE) && path) {
        int exists = 0;
        (void)root_->xAccess(root_, path, SQLITE_ACCESS_EXISTS, &exists);  // 0 when unsure
        creates = !exists;
    }
    // A creating open is a power step; opening an existing file is not.
    if (creates && PowerStep()) {
        Answered(SQLITE_CANTOPEN);
        return SQLITE_CANTOPEN;
    }
    file->vfs = this;
    file->kind = kind;
    file->path = path ? path : "";
    // AfterSync clears this after the first successful sync, so the directory counts as synced
    // only once.
    file->syncs_its_dir =
        (flags & SQLITE_OPEN_CREATE) &&
        (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL));
    rc = root_->xOpen(root_, path, file->real(), flags, out_flags);
    Answered(rc);
    if (rc != SQLITE_OK) return rc;
    file->base.pMethods = &kFileMethods;
    // While tracking, the new name queues under its directory; PowerCut removes it unless that
    // directory was synced first.
    if (creates && tracking_ && Exists(p)) names_[DirOf(p)].push_back(NameChange{p, true, {}});
    return SQLITE_OK;
}

int FaultVfs::Delete(const char* path, int sync_dir) {
    const std::string p = path ? path : "";
    int rc = SQLITE_OK;
    // A delete has no flags, so the kind comes from the name; every delete is a power step.
    if (Hit(VfsOp::kDelete, KindOfName(p), p, 0, sync_dir, &rc)) return rc;
    if (PowerStep()) {
        Answered(SQLITE_IOERR_DELETE);
        return SQLITE_IOERR_DELETE;
    }
    const bool track = tracking_ && Exists(p);
    std::string durable;
    if (track) {
        auto it = synced_.find(p);
        // The durable content is the image saved before the first unsynced change, or else the
        // file as it is now, which then equals its last sync.
        durable = it != synced_.end() ? it->second : ReadAll(p);
    }
    rc = root_->xDelete(root_, path, sync_dir);
    Answered(rc);
    if (rc == SQLITE_OK && track) {
        synced_.erase(p);
        names_[DirOf(p)].push_back(NameChange{p, false, durable});
        // With sync_dir the directory is synced, so all its queued name changes, this removal
        // included, become durable.
        if (sync_dir) NoteDirSynced(DirOf(p));
    }
    return rc;
}

int FaultVfs::Sleep(int micros) {
    // Every sleep is recorded and added to slept_us_, faked or not.
    sleeps_.push_back(micros);
    slept_us_ += micros;
    if (!fake_sleep_) return root_->xSleep(root_, micros);
    // A faked sleep returns at once, reporting the full time as slept.
    return micros;
}

int FaultVfs::CurrentTime(sqlite3_int64* ms) {
    int rc;
    if (root_->iVersion >= 2 && root_->xCurrentTimeInt64) {
        rc = root_->xCurrentTimeInt64(root_, ms);
    } else {
        double days = 0;
        rc = root_->xCurrentTime(root_, &days);
        *ms = static_cast<sqlite3_int64>(days * 86400000.0);
    }
    // With faked sleep the clock runs ahead by what was slept: three faked sleeps of 1000000 µs
    // move it 3000 ms.
    if (fake_sleep_) *ms += slept_us_ / 1000;
    return rc;
}

// --- power cuts --------------------------------------------------------------------

void FaultVfs::TrackDurability() {
    tracking_ = true;
}

void FaultVfs::CutPowerAt(int nth) {
    // nth of 1 or less cuts at the next step; CutPowerAt(3) lets two steps through and the third
    // takes the power out. A countdown of 0 plans no cut.
    power_countdown_ = nth > 1 ? nth : 1;
}

bool FaultVfs::PowerStep() {
    if (power_out_) return true;
    // The step that reaches zero already fails, and power_out_ stays set until PowerCut, so every
    // later step fails too.
    if (power_countdown_ > 0 && --power_countdown_ == 0) power_out_ = true;
    return power_out_;
}

bool FaultVfs::BeforeChange(File* file) {
    if (PowerStep()) return false;
    if (tracking_ && file) SaveImage(file);
    return true;
}

void FaultVfs::SaveImage(File* file) {
    const std::string path = file->path;
    // Unnamed files are not tracked, and only the first change after a sync saves, so synced_
    // holds the content of the last sync.
    if (path.empty() || synced_.count(path)) return;
    sqlite3_file* real = file->real();
    sqlite3_int64 size = 0;
    std::string image;
    // An empty file, or one whose size cannot be read, saves an empty image.
    if (real->pMethods->xFileSize(real, &size) == SQLITE_OK && size > 0) {
        image.resize(static_cast<size_t>(size));
        (void)real->pMethods->xRead(real, image.data(), static_cast<int>(size), 0);  // exact size
    }
    synced_[path] = std::move(image);
}

void FaultVfs::AfterSync(File* file) {
    if (!tracking_) return;
    synced_.erase(file->path);
    if (file->syncs_its_dir) {
        file->syncs_its_dir = false;
        NoteDirSynced(DirOf(file->path));
    }
}

void FaultVfs::NoteDirSynced(const std::string& dir) {
    // Once the power is out, no directory sync counts.
    if (power_out_) return;
    names_.erase(dir);
}

void FaultVfs::PowerCut() {
    for (auto& entry : names_) {
        auto& changes = entry.second;
        // Reverse order undoes a directory's earliest change last: a file created, then deleted,
        // is first rewritten from its durable content, then removed, ending absent.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (it->created)
                (void)std::remove(it->path.c_str());  // may be gone already
            else
                WriteAll(it->path, it->content);
        }
    }
    // Files still present get back their last synced content; a deleted file left synced_ at the
    // delete, so only its name change restores it.
    for (const auto& entry : synced_) {
        if (Exists(entry.first)) WriteAll(entry.first, entry.second);
    }
    // Power back on, no cut planned, tracking off; rules and counters are untouched.
    names_.clear();
    synced_.clear();
    power_out_ = false;
    power_countdown_ = 0;
    tracking_ = false;
}

// ---------------------------------------------------------------------------------

ScopedS3LiteVfs::ScopedS3LiteVfs(const FaultVfs& vfs) : old_(S3LiteVfs()) {
    // old_ keeps the previous VFS name for the destructor.
    if (S3LiteSetVfs(vfs.name()) != 0) std::abort();  // the tests would test the wrong VFS
}

ScopedS3LiteVfs::~ScopedS3LiteVfs() {
    (void)S3LiteSetVfs(old_.c_str());  // out of memory: nothing left to do here
}

}  // namespace acctest
