/*
 * Wraps a ComEnv so tests can make calls fail and simulate a power cut. Every call, whether made
 * on the env, on a file it opened (FaultFile) or on a directory it opened (FaultDir), passes
 * through Hit, which counts it, runs a hook, applies failure rules and, for calls that change the
 * disk, advances the power-cut step count. After TrackDurability the env models each file's
 * durable bytes and unsynced writes, plus an ordered list of directory changes. Sync and SyncDir
 * make these durable, CutPowerAt makes every call fail from a chosen step on, and PowerCut
 * rewrites the real files to a state a crash could have left.
 */
#include "fault_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "testutil.h"

namespace acctest {

namespace {

namespace fs = std::filesystem;

std::string Str(const char* s) {
    return s ? std::string(s) : std::string();
}

// The path as the system names it: '/' only, no "." or "..", no trailing '/'.
std::string Norm(const char* path) {
    // Backslashes become '/' first, so backslash-separated paths compare equal to native ones.
    std::string s = Str(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    // lexically_normal folds "." and ".." without touching the disk: "a/./b/../c/" gives "a/c/";
    // the loop then drops trailing slashes but keeps a lone "/".
    std::string n = fs::path(s).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
}

std::string Parent(const std::string& norm) {
    return fs::path(norm).parent_path().string();
}

bool KeyOf(const std::string& norm, FaultEnv::FileKey* key) {
    struct stat st;
    // lstat does not follow symlinks, and only regular files get a key. The key is device and
    // inode, so it stays the same across renames.
    if (::lstat(norm.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

// What a file holds, read through its handle (the position is kept).
std::string ContentOf(ComFile& f) {
    int64_t pos = f.Seek(0, SEEK_CUR);
    std::string out;
    if (f.Seek(0, SEEK_SET) != 0) return out;
    char buf[65536];
    for (;;) {
        int64_t got = f.Read(buf, sizeof buf);
        // A read error ends the loop like the end of the file does, leaving the bytes read so far.
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    // The position is restored, so a tracked Sync does not move the caller's offset.
    f.Seek(pos, SEEK_SET);
    return out;
}

class FaultFile : public ComFile {
  public:
    FaultFile(FaultEnv* env, std::string path, std::unique_ptr<ComFile> file,
              FaultEnv::FileKey key, bool tracked)
        : env_(env), path_(std::move(path)), file_(std::move(file)), key_(key), tracked_(tracked) {}

    int64_t Read(void* buf, size_t n) override {
        ComErr err;
        // A failed read returns -1; err is dropped because Read has no error result.
        if (env_->Hit(FaultOp::kRead, path_, std::string(), &err)) return -1;
        return file_->Read(buf, n);
    }
    ComErr Write(const void* buf, size_t n) override {
        ComErr err;
        if (env_->Hit(FaultOp::kWrite, path_, std::string(), &err)) return err;
        // The offset is taken before the write moves it; -1 for an untracked file keeps the model
        // out.
        int64_t at = Tracked() ? file_->Seek(0, SEEK_CUR) : -1;
        err = file_->Write(buf, n);
        // Even a failed write may have put part of its bytes down.
        if (at >= 0) env_->NoteWrite(key_, at, buf, n);
        return err;
    }
    int64_t Seek(int64_t offset, int whence) override {
        ComErr err;
        if (env_->Hit(FaultOp::kSeek, path_, std::string(), &err)) return -1;
        return file_->Seek(offset, whence);
    }
    ComErr TruncateHere() override {
        ComErr err;
        if (env_->Hit(FaultOp::kTruncate, path_, std::string(), &err)) return err;
        err = file_->TruncateHere();
        // The model learns the new size only on success; the size is the current position, where
        // TruncateHere cut.
        if (err == kComOk && Tracked()) env_->NoteTruncate(key_, file_->Seek(0, SEEK_CUR));
        return err;
    }
    int64_t Size() override {
        ComErr err;
        if (env_->Hit(FaultOp::kSize, path_, std::string(), &err)) return -1;
        return file_->Size();
    }
    ComErr Sync() override {
        ComErr err;
        if (env_->Hit(FaultOp::kSync, path_, std::string(), &err)) return err;
        // While durability is followed, the model is the disk: the real
        // sync would only cost time.
        if (Tracked()) {
            // The whole present content becomes durable, and pending writes are dropped.
            env_->NoteSync(key_, ContentOf(*file_));
            return kComOk;
        }
        return file_->Sync();
    }
    ComErr RemoveName(const char* path) override {
        ComErr err;
        if (env_->Hit(FaultOp::kRemoveName, Str(path), std::string(), &err)) return err;
        err = file_->RemoveName(path);
        // Paths are normalized so they match the names that the env's Open and Rename keep.
        if (err == kComOk && Tracked()) env_->NoteRemoveName(key_, Norm(path));
        return err;
    }

    ComErr RenameName(const char* from, const char* to) override {
        ComErr err;
        if (env_->Hit(FaultOp::kRenameName, Str(from), Str(to), &err)) return err;
        err = file_->RenameName(from, to);
        if (err == kComOk && Tracked()) env_->NoteRenameName(key_, Norm(from), Norm(to));
        return err;
    }
    // SetMode and FileId skip Hit: they are never counted, hooked or failed.
    ComErr SetMode(unsigned mode) override { return file_->SetMode(mode); }
    ComErr FileId(ComFileId* out) override { return file_->FileId(out); }
    // The file moved from to to by a directory's rename.
    void Moved(const std::string& from, const std::string& to) {
        // No Hit here, because FaultDir::RenameNew, which calls this, already counted the move.
        if (Tracked()) env_->NoteRenameName(key_, Norm(from.c_str()), Norm(to.c_str()));
    }

  private:
    // Both are needed: the file was modeled when opened, and tracking is still on, so handles
    // opened before a PowerCut stop reporting.
    bool Tracked() const { return tracked_ && env_->Tracking(); }

    FaultEnv* env_;
    std::string path_;
    std::unique_ptr<ComFile> file_;
    FaultEnv::FileKey key_;
    bool tracked_;
};

// A directory opened through the env: its calls go through the env's rules,
// hooks and power-cut model as the env's calls on the joined path do.
class FaultDir : public ComDir {
  public:
    FaultDir(FaultEnv* env, std::string path, std::unique_ptr<ComDir> dir)
        : env_(env), path_(std::move(path)), dir_(std::move(dir)) {}

    ComErr OpenDir(const char* name, std::unique_ptr<ComDir>* out) override {
        // The child directory comes back wrapped again, so its calls also go through the env.
        return env_->OpenDirBy(
            Join(name), [&](std::unique_ptr<ComDir>* real) { return dir_->OpenDir(name, real); },
            out);
    }
    ComErr RemoveFile(const char* name) override {
        return env_->RemoveFileBy(Join(name), [&] { return dir_->RemoveFile(name); });
    }
    ComErr RemoveDir(const char* name) override {
        return env_->RemoveDirBy(Join(name), [&] { return dir_->RemoveDir(name); });
    }
    ComErr Sync() override {
        return env_->SyncDirBy(path_, [&] { return dir_->Sync(); });
    }
    ComErr FileId(const char* name, ComFileId* out) override {
        ComErr err;
        // A null name stats the directory itself, so rules match on the directory's path.
        if (env_->Hit(FaultOp::kStat, name ? Join(name) : path_, std::string(), &err)) return err;
        return dir_->FileId(name, out);
    }
    // A held file's move counts as its ComFile::RenameName, another as the
    // env's RenameNew.
    ComErr RenameNew(const char* name, ComDir& to, const char* toName, ComFile* held) override {
        auto* toDir = dynamic_cast<FaultDir*>(&to);
        const std::string from = Join(name);
        // When to is not a FaultDir, the destination is toName as given, not joined to a
        // directory.
        const std::string dest = toDir ? toDir->Join(toName) : Str(toName);
        ComErr err;
        // Moving a held file counts as kRenameName, so rules on kRenameName catch this path as
        // well.
        if (env_->Hit(held ? FaultOp::kRenameName : FaultOp::kRename, from, dest, &err)) return err;
        // The target gets the other side's real directory through Native.
        err = dir_->RenameNew(name, *to.Native(), toName, held);
        if (err == kComOk)
            if (auto* f = dynamic_cast<FaultFile*>(held)) f->Moved(from, dest);
        return err;
    }
    ComDir* Native() override { return dir_->Native(); }

  private:
    std::string Join(const char* name) const { return path_ + "/" + Str(name); }

    FaultEnv* env_;
    std::string path_;
    std::unique_ptr<ComDir> dir_;
};

// Calls that change what is on disk: the steps of the power-cut model (an
// open counts only when it may create, see Open).
bool IsStep(FaultOp op) {
    // Reads, stats, listings, hooks-only calls and opens of existing files are not steps, so
    // CutPowerAt never counts them.
    switch (op) {
        case FaultOp::kRemoveFile:
        case FaultOp::kRename:
        case FaultOp::kCopyFile:
        case FaultOp::kMakeDir:
        case FaultOp::kRemoveDir:
        case FaultOp::kSyncDir:
        case FaultOp::kWrite:
        case FaultOp::kTruncate:
        case FaultOp::kSync:
        case FaultOp::kRemoveName:
        case FaultOp::kRenameName:
            return true;
        default:
            return false;
    }
}

}  // namespace

FaultEnv::FaultEnv(ComEnv* target) : ComEnvWrapper(target) {}

void FaultEnv::FailNth(FaultOp op, int nth, ComErr err, int errnum, int times,
                       const std::string& path_part) {
    // nth counts from 1: nth 3 lets two matching calls pass and fails the third, while nth 0 or 1
    // fails the first. times counts failures left; 0 turns the rule off, and a negative value is
    // never decremented.
    rules_.push_back(Rule{op, path_part, nth > 1 ? nth - 1 : 0, times, err, errnum});
}

void FaultEnv::OnCall(FaultOp op, std::function<void(const std::string& path)> fn) {
    // One hook per operation: a later OnCall replaces the earlier one.
    hooks_[op] = std::move(fn);
}

void FaultEnv::Clear() {
    // Call counts, the failure count and the power-cut state are kept.
    rules_.clear();
    hooks_.clear();
}

int FaultEnv::Calls(FaultOp op) const {
    return calls_[static_cast<int>(op)];
}

bool FaultEnv::Out(ComErr* err) const {
    // After the cut, every call fails with kComOther and errno EIO, before any hook or rule.
    if (!power_out_) return false;
    *err = kComOther;
    errno = EIO;
    return true;
}

bool FaultEnv::Step(ComErr* err) {
    if (!tracking_) return false;
    ++steps_;
    // A cut_at_ of 0 means no cut is planned. With steps_ at 5, CutPowerAt(2) sets 7, so the 7th
    // step itself fails and power stays out.
    if (cut_at_ > 0 && steps_ >= cut_at_) power_out_ = true;
    return Out(err);
}

bool FaultEnv::Hit(FaultOp op, const std::string& path, const std::string& path2, ComErr* err) {
    // Counted even when the call then fails or the power is out.
    ++calls_[static_cast<int>(op)];
    if (Out(err)) return true;
    auto hook = hooks_.find(op);
    // The hook gets only the first path, and it runs before the rules decide, also for calls that
    // then fail.
    if (hook != hooks_.end() && hook->second) hook->second(path);
    // Rules are tried in the order they were added. A matching rule that is still skipping uses up
    // one skip and lets later rules try; the first one that fails the call ends the search.
    for (Rule& r : rules_) {
        if (r.op != op || r.times == 0) continue;
        // path_part may appear in either path; an empty one matches every call.
        if (!r.path_part.empty() && path.find(r.path_part) == std::string::npos &&
            path2.find(r.path_part) == std::string::npos)
            continue;
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.times > 0) --r.times;
        ++failures_;
        *err = r.err;
        errno = r.errnum;
        return true;
    }
    // A call failed by a rule is not a step, since it changed nothing on disk.
    return IsStep(op) && Step(err);
}

// ---------------------------------------------------------------------------
// Power-cut model

void FaultEnv::TrackDurability() {
    // Restarts the model: each file met from here on takes its present bytes as durable.
    tracking_ = true;
    power_out_ = false;
    steps_ = 0;
    cut_at_ = 0;
    files_.clear();
    where_.clear();
    changes_.clear();
}

void FaultEnv::CutPowerAt(int nth) {
    // Counts from the next step: nth 1 or less cuts at the very next one.
    cut_at_ = steps_ + (nth > 0 ? nth : 1);
}

bool FaultEnv::Know(const std::string& norm, FileKey* key) {
    if (!KeyOf(norm, key)) return false;
    // Only the first sighting records the content as durable; later ones keep the model and
    // refresh only the name.
    if (!files_.count(*key)) files_[*key].durable = ReadFile(norm);  // durable until now
    where_[norm] = *key;
    return true;
}

void FaultEnv::Forget(const std::string& norm) {
    // Only the name mapping goes; the file's model stays, for changes that still refer to it.
    where_.erase(norm);
}

void FaultEnv::Changed(DirChange change) {
    changes_.push_back(std::move(change));
}

void FaultEnv::NoteWrite(const FileKey& key, int64_t offset, const void* data, size_t n) {
    auto it = files_.find(key);
    if (it == files_.end()) return;
    // Writes to files without a model are ignored.
    it->second.pending.push_back({false, offset, std::string(static_cast<const char*>(data), n)});
}

void FaultEnv::NoteTruncate(const FileKey& key, int64_t size) {
    auto it = files_.find(key);
    if (it == files_.end() || size < 0) return;
    it->second.pending.push_back({true, size, std::string()});
}

void FaultEnv::NoteSync(const FileKey& key, std::string content) {
    auto it = files_.find(key);
    if (it == files_.end()) return;
    it->second.durable = std::move(content);
    it->second.pending.clear();
}

void FaultEnv::NoteRemoveName(const FileKey& key, const std::string& path) {
    DirChange c{DirChange::kRemove, path, std::string(), key};
    Changed(c);
    // The change is recorded before the name leaves the map, so PowerCut can write the file back
    // under it.
    Forget(path);
}

void FaultEnv::NoteRenameName(const FileKey& key, const std::string& from, const std::string& to) {
    DirChange c{DirChange::kRename, from, to, key};
    Changed(c);
    Forget(from);
    // The old name leaves the map and the new one points at the same key.
    where_[to] = key;
}

void FaultEnv::PowerCut(unsigned seed) {
    std::mt19937 rng(seed);
    // What each file holds: its synced content and, with a seed, some of the rest.
    std::map<FileKey, std::string> content;
    for (auto& [key, model] : files_) {
        std::string c = model.durable;
        for (const Pending& p : model.pending) {
            // Seed 0 drops every pending piece, so only synced bytes survive; otherwise each write
            // or truncate is kept on a coin flip, in order. A write "XY" at offset 5 over durable
            // "abc" gives "abc", two NUL bytes, then "XY".
            if (seed == 0 || (rng() & 1) == 0) continue;
            if (p.truncate) {
                c.resize(static_cast<size_t>(p.offset));
            } else {
                size_t end = static_cast<size_t>(p.offset) + p.bytes.size();
                if (c.size() < end) c.resize(end);
                c.replace(static_cast<size_t>(p.offset), p.bytes.size(), p.bytes);
            }
        }
        content[key] = std::move(c);
    }
    // Directory changes reach the disk in the order they were made.
    size_t keep = seed == 0 ? 0 : rng() % (changes_.size() + 1);
    std::error_code ec;
    // Changes are undone newest first, so each undo meets the disk as that change left it.
    for (size_t i = changes_.size(); i-- > keep;) {
        const DirChange& c = changes_[i];
        FileKey now{};
        switch (c.kind) {
            case DirChange::kCreate:
                // Undoing a create removes the file; a file it replaced comes back with its crash
                // content.
                if (KeyOf(c.path, &now)) ::unlink(c.path.c_str());
                where_.erase(c.path);
                if (c.replaced) {
                    WriteFile(c.path, content[c.old]);
                    where_[c.path] = c.old;
                }
                break;
            case DirChange::kRemove:
                // A removed file comes back with its crash content.
                WriteFile(c.path, content[c.file]);
                where_[c.path] = c.file;
                break;
            case DirChange::kRename:
                // A rename is undone by moving the file back; a file its target replaced is
                // written back under the target name.
                if (KeyOf(c.to, &now)) fs::rename(c.to, c.path, ec);
                where_.erase(c.to);
                where_[c.path] = c.file;
                if (c.replaced) {
                    WriteFile(c.to, content[c.old]);
                    where_[c.to] = c.old;
                }
                break;
            case DirChange::kMakeDir:
                // A made directory goes with everything beneath it, and names below it leave the
                // map.
                fs::remove_all(c.path, ec);
                for (auto it = where_.begin(); it != where_.end();) {
                    if (it->first.compare(0, c.path.size() + 1, c.path + "/") == 0)
                        it = where_.erase(it);
                    else
                        ++it;
                }
                break;
            case DirChange::kRemoveDir:
                // A removed directory is made again, empty; files that were in it return only
                // through their own remove changes.
                fs::create_directory(c.path, ec);
                break;
        }
    }
    for (const auto& [path, key] : where_) {
        FileKey now{};
        // Each name still mapped to a modeled file gets its crash content; a name missing on disk
        // is not recreated here.
        if (KeyOf(path, &now) && content.count(key)) WriteFile(path, content[key]);
    }
    // Tracking ends: later calls pass through unmodeled until TrackDurability runs again.
    tracking_ = false;
    power_out_ = false;
    cut_at_ = 0;
    files_.clear();
    where_.clear();
    changes_.clear();
}

// ---------------------------------------------------------------------------
// Calls

ComErr FaultEnv::Open(const char* path, ComShareKind kind, ComDisposition disp,
                      std::unique_ptr<ComFile>* out) {
    ComErr err;
    // out is cleared first, so a failed call never leaves an old handle in it.
    out->reset();
    if (Hit(FaultOp::kOpen, Str(path), std::string(), &err)) return err;
    const std::string norm = tracking_ ? Norm(path) : std::string();
    FileKey before{};
    // Looked up before the real open, so the old bytes are recorded as durable and the old inode
    // is known.
    bool existed = tracking_ && Know(norm, &before);
    // Only an open that may create counts as a step.
    if (disp != kComOpenExisting && Step(&err)) return err;
    std::unique_ptr<ComFile> file;
    err = target()->Open(path, kind, disp, &file);
    if (err != kComOk) return err;
    FileKey key{};
    bool tracked = tracking_ && KeyOf(norm, &key);
    // A file that did not exist, or a new inode at the name, means this open made it; the change
    // is recorded without a replaced file.
    if (tracked && (!existed || key != before)) {
        // Made by this open: empty, and its name not yet durable.
        files_[key] = FileModel{};
        where_[norm] = key;
        Changed({DirChange::kCreate, norm, std::string(), key});
    }
    *out = std::make_unique<FaultFile>(this, Str(path), std::move(file), key, tracked);
    return err;
}

ComErr FaultEnv::OpenAppend(const char* path, std::unique_ptr<ComFile>* out) {
    ComErr err;
    out->reset();
    if (Hit(FaultOp::kOpenAppend, Str(path), std::string(), &err)) return err;
    std::unique_ptr<ComFile> file;
    err = target()->OpenAppend(path, &file);
    if (err == kComOk)
        *out = std::make_unique<FaultFile>(this, Str(path), std::move(file), FileKey{}, false);
    return err;
}

ComErr FaultEnv::RemoveFile(const char* path) {
    return RemoveFileBy(Str(path), [&] { return target()->RemoveFile(path); });
}

ComErr FaultEnv::RemoveFileBy(const std::string& path, const std::function<ComErr()>& op) {
    ComErr err;
    const std::string norm = tracking_ ? Norm(path.c_str()) : std::string();
    FileKey key{};
    // The file must be known before removal, since lstat finds nothing afterwards; this is skipped
    // while the power is out.
    bool known = tracking_ && !power_out_ && Know(norm, &key);
    if (Hit(FaultOp::kRemoveFile, path, std::string(), &err)) return err;
    err = op();
    if (err == kComOk && known) {
        Changed({DirChange::kRemove, norm, std::string(), key});
        Forget(norm);
    }
    return err;
}

ComErr FaultEnv::Rename(const char* from, const char* to) {
    ComErr err;
    const std::string nf = tracking_ ? Norm(from) : std::string();
    const std::string nt = tracking_ ? Norm(to) : std::string();
    FileKey kf{}, kt{};
    // Both ends are looked up before the rename: the target's old key is what PowerCut restores if
    // the rename is undone.
    bool hf = tracking_ && !power_out_ && Know(nf, &kf);
    bool ht = tracking_ && !power_out_ && Know(nt, &kt);
    if (Hit(FaultOp::kRename, Str(from), Str(to), &err)) return err;
    err = target()->Rename(from, to);
    // Only the rename of a known regular file is modeled.
    if (err == kComOk && hf) {
        DirChange c{DirChange::kRename, nf, nt, kf, ht, kt};
        Changed(c);
        Forget(nf);
        where_[nt] = kf;
    }
    return err;
}

ComErr FaultEnv::RenameNew(const char* from, const char* to) {
    // Only links, fifos, sockets and devices take this way (no file the
    // power-cut model keeps).
    ComErr err;
    if (Hit(FaultOp::kRename, Str(from), Str(to), &err)) return err;
    return target()->RenameNew(from, to);
}

ComErr FaultEnv::LinkStat(const char* path, ComStat* out) {
    ComErr err;
    if (Hit(FaultOp::kStat, Str(path), std::string(), &err)) {
        *out = ComStat();
        return err;
    }
    return target()->LinkStat(path, out);
}

ComErr FaultEnv::CopyFile(const char* from, const char* to, bool fail_if_exists) {
    ComErr err;
    const std::string nt = tracking_ ? Norm(to) : std::string();
    FileKey old{};
    // An existing target is remembered, so that undoing the copy restores it.
    bool had = tracking_ && !power_out_ && Know(nt, &old);
    if (Hit(FaultOp::kCopyFile, Str(from), Str(to), &err)) return err;
    err = target()->CopyFile(from, to, fail_if_exists);
    FileKey key{};
    if (err == kComOk && tracking_ && KeyOf(nt, &key)) {
        // A new file whose content was never synced.
        FileModel m;
        // The whole copy is one pending write over empty durable content: a cut with seed 0 leaves
        // the file empty, and a coin flip keeps all of it or none.
        m.pending.push_back({false, 0, ReadFile(nt)});
        files_[key] = std::move(m);
        where_[nt] = key;
        Changed({DirChange::kCreate, nt, std::string(), key, had, old});
    }
    return err;
}

ComErr FaultEnv::MakeDir(const char* path) {
    ComErr err;
    if (Hit(FaultOp::kMakeDir, Str(path), std::string(), &err)) return err;
    err = target()->MakeDir(path);
    // The made directory is recorded under its normalized path, so an undo can remove it and the
    // names below it.
    if (err == kComOk && tracking_) Changed({DirChange::kMakeDir, Norm(path), std::string()});
    return err;
}

ComErr FaultEnv::RemoveDir(const char* path) {
    return RemoveDirBy(Str(path), [&] { return target()->RemoveDir(path); });
}

ComErr FaultEnv::RemoveDirBy(const std::string& path, const std::function<ComErr()>& op) {
    ComErr err;
    if (Hit(FaultOp::kRemoveDir, path, std::string(), &err)) return err;
    err = op();
    if (err == kComOk && tracking_)
        Changed({DirChange::kRemoveDir, Norm(path.c_str()), std::string()});
    return err;
}

ComErr FaultEnv::OpenDir(const char* path, std::unique_ptr<ComDir>* out) {
    return OpenDirBy(
        Str(path), [&](std::unique_ptr<ComDir>* real) { return target()->OpenDir(path, real); },
        out);
}

ComErr FaultEnv::OpenDirBy(const std::string& path,
                           const std::function<ComErr(std::unique_ptr<ComDir>*)>& op,
                           std::unique_ptr<ComDir>* out) {
    ComErr err;
    out->reset();
    if (Hit(FaultOp::kOpenDir, path, std::string(), &err)) return err;
    std::unique_ptr<ComDir> dir;
    err = op(&dir);
    if (err == kComOk) *out = std::make_unique<FaultDir>(this, path, std::move(dir));
    return err;
}

ComErr FaultEnv::ListDir(const char* path, std::vector<ComDirEntry>* out) {
    ComErr err;
    if (Hit(FaultOp::kListDir, Str(path), std::string(), &err)) {
        out->clear();
        return err;
    }
    return target()->ListDir(path, out);
}

ComErr FaultEnv::Stat(const char* path, ComStat* out) {
    ComErr err;
    if (Hit(FaultOp::kStat, Str(path), std::string(), &err)) {
        *out = ComStat();
        return err;
    }
    return target()->Stat(path, out);
}

ComErr FaultEnv::SyncDir(const char* path) {
    return SyncDirBy(Str(path), [&] { return target()->SyncDir(path); });
}

ComErr FaultEnv::SyncDirBy(const std::string& path, const std::function<ComErr()>& op) {
    ComErr err;
    if (Hit(FaultOp::kSyncDir, path, std::string(), &err)) return err;
    // Without tracking the real sync runs; with tracking it never does, and the path is only
    // checked to be a directory.
    if (!tracking_) return op();
    ComStat st;
    err = target()->Stat(path.c_str(), &st);  // the model stands in for the disk, as for files
    if (err == kComOk && !st.is_dir) err = kComPathNotFound;
    if (err == kComOk) {
        // What changed in this directory so far is on disk now; a rename
        // counts with its target's directory.
        const std::string dir = Norm(path.c_str());
        std::vector<DirChange> left;
        std::vector<std::string> gone;  // directories whose removal is on disk now
        for (DirChange& c : changes_) {
            const std::string& named = c.kind == DirChange::kRename ? c.to : c.path;
            // A change belongs to this directory by its parent, "d" for "d/x"; a rename belongs to
            // its target's parent.
            if (Parent(named) != dir)
                left.push_back(std::move(c));
            else if (c.kind == DirChange::kRemoveDir)
                gone.push_back(c.path + "/");
        }
        // What changed inside a removed directory went with it.
        std::vector<DirChange> kept;
        for (DirChange& c : left) {
            bool inside = false;
            // Changes below a directory whose removal is now durable are dropped as well.
            for (const std::string& g : gone) inside |= c.path.compare(0, g.size(), g) == 0;
            if (!inside) kept.push_back(std::move(c));
        }
        changes_ = std::move(kept);
    }
    return err;
}

time_t FaultEnv::Now() {
    // A now_ of 0 means the real clock.
    return now_ != 0 ? now_ : target()->Now();
}

bool FaultEnv::SleepSeconds(int seconds) {
    // When sleeping is faked or the power is out, the sleep is only recorded, so retry loops after
    // a cut end quickly; a fake clock moves on by the seconds.
    if (!fake_sleep_ && !power_out_) return target()->SleepSeconds(seconds);
    sleeps_.push_back(seconds);
    if (now_ != 0 && seconds > 0) now_ += seconds;
    return true;
}

}  // namespace acctest
