#include "fault_env.h"

namespace acctest {

namespace {

class FaultFile : public ComFile {
  public:
    FaultFile(FaultEnv* env, std::string path, std::unique_ptr<ComFile> file)
        : env_(env), path_(std::move(path)), file_(std::move(file)) {}

    int64_t Read(void* buf, size_t n) override {
        ComErr err;
        if (env_->Hit(FaultOp::kRead, path_, std::string(), &err)) return -1;
        return file_->Read(buf, n);
    }
    ComErr Write(const void* buf, size_t n) override {
        ComErr err;
        if (env_->Hit(FaultOp::kWrite, path_, std::string(), &err)) return err;
        return file_->Write(buf, n);
    }
    int64_t Seek(int64_t offset, int whence) override {
        ComErr err;
        if (env_->Hit(FaultOp::kSeek, path_, std::string(), &err)) return -1;
        return file_->Seek(offset, whence);
    }
    ComErr TruncateHere() override {
        ComErr err;
        if (env_->Hit(FaultOp::kTruncate, path_, std::string(), &err)) return err;
        return file_->TruncateHere();
    }
    int64_t Size() override {
        ComErr err;
        if (env_->Hit(FaultOp::kSize, path_, std::string(), &err)) return -1;
        return file_->Size();
    }

  private:
    FaultEnv* env_;
    std::string path_;
    std::unique_ptr<ComFile> file_;
};

std::string Str(const char* s) {
    return s ? std::string(s) : std::string();
}

}  // namespace

FaultEnv::FaultEnv(ComEnv* target) : ComEnvWrapper(target) {}

void FaultEnv::FailNth(FaultOp op, int nth, ComErr err, int errnum, int times,
                       const std::string& path_part) {
    rules_.push_back(Rule{op, path_part, nth > 1 ? nth - 1 : 0, times, err, errnum});
}

void FaultEnv::Clear() {
    rules_.clear();
}

int FaultEnv::Calls(FaultOp op) const {
    return calls_[static_cast<int>(op)];
}

bool FaultEnv::Hit(FaultOp op, const std::string& path, const std::string& path2, ComErr* err) {
    ++calls_[static_cast<int>(op)];
    for (Rule& r : rules_) {
        if (r.op != op || r.times == 0) continue;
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
    return false;
}

ComErr FaultEnv::Open(const char* path, ComShareKind kind, ComDisposition disp,
                      std::unique_ptr<ComFile>* out) {
    ComErr err;
    out->reset();
    if (Hit(FaultOp::kOpen, Str(path), std::string(), &err)) return err;
    std::unique_ptr<ComFile> file;
    err = target()->Open(path, kind, disp, &file);
    if (err == kComOk) *out = std::make_unique<FaultFile>(this, Str(path), std::move(file));
    return err;
}

ComErr FaultEnv::OpenAppend(const char* path, std::unique_ptr<ComFile>* out) {
    ComErr err;
    out->reset();
    if (Hit(FaultOp::kOpenAppend, Str(path), std::string(), &err)) return err;
    std::unique_ptr<ComFile> file;
    err = target()->OpenAppend(path, &file);
    if (err == kComOk) *out = std::make_unique<FaultFile>(this, Str(path), std::move(file));
    return err;
}

ComErr FaultEnv::RemoveFile(const char* path) {
    ComErr err;
    if (Hit(FaultOp::kRemoveFile, Str(path), std::string(), &err)) return err;
    return target()->RemoveFile(path);
}

ComErr FaultEnv::Rename(const char* from, const char* to) {
    ComErr err;
    if (Hit(FaultOp::kRename, Str(from), Str(to), &err)) return err;
    return target()->Rename(from, to);
}

ComErr FaultEnv::CopyFile(const char* from, const char* to, bool fail_if_exists) {
    ComErr err;
    if (Hit(FaultOp::kCopyFile, Str(from), Str(to), &err)) return err;
    return target()->CopyFile(from, to, fail_if_exists);
}

ComErr FaultEnv::MakeDir(const char* path) {
    ComErr err;
    if (Hit(FaultOp::kMakeDir, Str(path), std::string(), &err)) return err;
    return target()->MakeDir(path);
}

ComErr FaultEnv::RemoveDir(const char* path) {
    ComErr err;
    if (Hit(FaultOp::kRemoveDir, Str(path), std::string(), &err)) return err;
    return target()->RemoveDir(path);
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
    ComErr err;
    if (Hit(FaultOp::kSyncDir, Str(path), std::string(), &err)) return err;
    return target()->SyncDir(path);
}

time_t FaultEnv::Now() {
    return now_ != 0 ? now_ : target()->Now();
}

bool FaultEnv::SleepSeconds(int seconds) {
    if (!fake_sleep_) return target()->SleepSeconds(seconds);
    sleeps_.push_back(seconds);
    if (now_ != 0 && seconds > 0) now_ += seconds;
    return true;
}

}  // namespace acctest
