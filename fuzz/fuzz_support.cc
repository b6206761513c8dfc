/*
 * Holds the helpers that the fuzz targets share. Input consumes the fuzzer's bytes from the front
 * and gives 0 or empty once they run out. Fail reports a broken check and aborts. ScratchDir makes
 * one temporary directory per process, and the file helpers and LayOutBase fill it. MemFile and
 * the ChunkedFile that ChunkedEnv wraps around each opened file cap every read at the next size of
 * a cycle, so readers meet short reads.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "log/acclog_template.h"

namespace accfuzz {

namespace fs = std::filesystem;

uint8_t Input::byte() {
    // At the end it returns 0 without moving, so an input of any length yields defined values.
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
}

size_t Input::below(size_t n) {
    if (n <= 1) return 0;
    size_t v = byte();
    // Above 256 two bytes make a 16-bit value: with bytes 1 and 2 and n = 300 this gives 258 % 300
    // = 258. For n of 1 or less nothing is consumed.
    if (n > 256) v = v << 8 | byte();
    return v % n;
}

std::string Input::until(char stop) {
    // memchr is only called while bytes remain; with no stop byte found, everything left is taken.
    const void* hit = n_ ? std::memchr(p_, static_cast<unsigned char>(stop), n_) : nullptr;
    size_t len = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - p_) : n_;
    std::string out(reinterpret_cast<const char*>(p_), len);
    // The stop byte itself is consumed but not returned.
    size_t used = hit ? len + 1 : len;
    p_ += used;
    n_ -= used;
    return out;
}

std::string Input::rest() {
    std::string out(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        // This steps past the separator. The loop stops once start reaches the size, so "a," gives
        // {"a"} while ",a" gives {"", "a"}.
        start = end + 1;
    }
    return parts;
}

namespace {

std::string& replayName() {
    static std::string name;
    return name;
}

}  // namespace

void SetReplayName(const std::string& name) {
    replayName() = name;
}

void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what.c_str());
    if (!replayName().empty()) std::fprintf(stderr, "input: %s\n", replayName().c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::error_code ec;
        // The error_code form of is_directory does not throw, so a missing /dev/shm falls back to
        // the temp directory.
        fs::path root = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (root / "acclog-fuzz-XXXXXX").string();
        // mkdtemp fills the X's into tmpl's own buffer, so tmpl then names the created directory.
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        // This runs when the static in ScratchDir is destroyed at process exit, and errors are
        // ignored.
        fs::remove_all(path, ec);
    }
};

}  // namespace

const std::string& ScratchDir() {
    static Scratch scratch;
    return scratch.path;
}

bool PutFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    // Errors are ignored here; a parent that cannot be made shows up as a failed stream.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void EmptyDir(const std::string& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

void LayOutBase(const std::string& dir, bool office) {
    std::error_code ec;
    fs::create_directories(dir + "/data", ec);
    PutFile(dir + "/qzweb.exe", "stand-in for the web application\n");
    if (!office) return;
    const std::string logDir = dir + "/file/accesslog";
    PutFile(dir + "/data/office", "object 1\r\nName=fuzz office\r\nloggingdir=" + logDir +
                                      "\r\nloggingrotate=m\r\nloggingsave=24\r\nend\r\n");
    fs::create_directories(logDir, ec);
    const std::string tmpl = logDir + "/acclogging_base.db";
    // The template is only built when absent, so later layouts reuse it, and its result is
    // ignored.
    if (!fs::exists(tmpl, ec)) (void)AccLogMakeTemplate(tmpl.c_str());  // status copes without
    fs::copy_file(tmpl, logDir + "/acclogging_20240501_20240531.db",
                  fs::copy_options::overwrite_existing, ec);
    PutFile(dir + "/data/accesslog/acclogging/status/status_acclogging_20240501_20240531.db",
            "object 1\r\nstatus=0\r\nend\r\n");
    PutFile(dir + "/data/accesslog/acclogging/2024050110/s1",
            "object 1\r\naccess_time=20240501100000\r\nlogin_username=taro\r\n"
            "proc_outline=login\r\nend\r\n");
}

// ----------------------------------------------------------------- MemFile

int64_t MemFile::Read(void* buf, size_t n) {
    // It returns 0 at the end or for a request of 0 bytes.
    if (pos_ >= bytes_.size() || n == 0) return 0;
    size_t want = std::min(n, bytes_.size() - pos_);
    if (!sizes_.empty()) {
        // A size of 0 counts as 1, so reads always progress. With sizes {0,5} and 12 bytes, reads
        // return 1, 5, 1, 5.
        want = std::min(want, std::max<size_t>(1, sizes_[next_]));
        next_ = (next_ + 1) % sizes_.size();
    }
    std::memcpy(buf, bytes_.data() + pos_, want);
    pos_ += want;
    return static_cast<int64_t>(want);
}

ComErr MemFile::Write(const void* buf, size_t n) {
    // A write after a Seek past the end grows the buffer, and resize fills the gap with zero
    // bytes.
    if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
    std::memcpy(bytes_.data() + pos_, buf, n);
    pos_ += n;
    return kComOk;
}

int64_t MemFile::Seek(int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_END ? static_cast<int64_t>(bytes_.size())
                                        : static_cast<int64_t>(pos_);
    // A negative target is refused and leaves the position as it was; a target past the end is
    // allowed.
    if (base + offset < 0) return -1;
    pos_ = static_cast<size_t>(base + offset);
    return base + offset;
}

ComErr MemFile::TruncateHere() {
    bytes_.resize(pos_);
    return kComOk;
}

// -------------------------------------------------------------- ChunkedEnv

namespace {

class ChunkedFile : public ComFileWrapper {
  public:
    ChunkedFile(std::unique_ptr<ComFile> f, const std::vector<size_t>& sizes)
        : ComFileWrapper(std::move(f)), sizes_(sizes) {}
    int64_t Read(void* buf, size_t n) override {
        if (!sizes_.empty() && n > 0) {
            // This caps the request before forwarding it, and the wrapped file may still return
            // fewer bytes.
            n = std::min(n, std::max<size_t>(1, sizes_[next_]));
            next_ = (next_ + 1) % sizes_.size();
        }
        return ComFileWrapper::Read(buf, n);
    }

  private:
    std::vector<size_t> sizes_;
    size_t next_ = 0;
};

}  // namespace

ComErr ChunkedEnv::Open(const char* path, ComShareKind kind, ComDisposition disp,
                        std::unique_ptr<ComFile>* out) {
    std::unique_ptr<ComFile> f;
    ComErr err = ComEnvWrapper::Open(path, kind, disp, &f);
    // The sizes are copied at open, so setReadSizes only affects files opened afterwards; on
    // failure out is left untouched.
    if (err == kComOk) *out = std::make_unique<ChunkedFile>(std::move(f), sizes_);
    return err;
}

}  // namespace accfuzz
