// What the fuzz targets share: a reader of typed values off the fuzzer's
// bytes, the check that stops a run with a message, a scratch directory, base
// directories laid out for the batch, and files whose reads return the bytes
// in pieces of chosen sizes.
//
// The targets compile with clang++ and libFuzzer (the ACCLOG_FUZZ build) and
// with g++ into the replay tests of the normal build, which feed every input
// of fuzz/corpus/<target> and fuzz/regress/<target> to the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace accfuzz {

// Typed values read off the front of the input; past its end every value is
// 0 or empty, so a short input is still a valid one.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t byte();
    // 0 .. n-1 (0 when n is 0).
    size_t below(size_t n);
    bool flag() { return byte() & 1; }
    // The bytes up to the next `stop` byte (which is consumed) or the end.
    std::string until(char stop);
    // Everything that is left.
    std::string rest();

  private:
    const uint8_t* p_;
    size_t n_;
};

// Splits text at every `sep` byte (a trailing separator gives no empty last
// part; an empty text no parts).
std::vector<std::string> Split(const std::string& text, char sep);

// Prints what failed, with the input being replayed when there is one, and
// aborts: libFuzzer keeps the input as a crash, the replay test fails.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(cond, what)                                         \
    do {                                                               \
        if (!(cond)) ::accfuzz::Fail(__FILE__, __LINE__, (what));      \
    } while (0)

// The replay test names the input here, so that a failure names it.
void SetReplayName(const std::string& name);

// A directory of this process for the targets' files, below /dev/shm when the
// machine has it (no disk writes, cheap syncs), removed when the process ends.
const std::string& ScratchDir();
// Writes (replaces) a file; false when it cannot.
bool PutFile(const std::string& path, const std::string& bytes);
// The file's bytes, "" when it cannot be read.
std::string GetFile(const std::string& path);
// Removes everything in dir (not dir itself).
void EmptyDir(const std::string& dir);

// A base directory as the batch takes it below dir: a non-empty "qzweb.exe"
// and the data directory. With office, also the office settings with their
// logging directory dir/file/accesslog holding the template database, a status
// directory and a spool hour directory with one spool file.
void LayOutBase(const std::string& dir, bool office);

// A file held in memory whose reads return at most the next of a cycle of
// sizes (every size at least 1), as a pipe or a network filesystem may.
class MemFile : public ComFile {
  public:
    MemFile(std::string bytes, std::vector<size_t> readSizes)
        : bytes_(std::move(bytes)), sizes_(std::move(readSizes)) {}
    int64_t Read(void* buf, size_t n) override;
    ComErr Write(const void* buf, size_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    ComErr TruncateHere() override;
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
    ComErr Sync() override { return kComOk; }
    ComErr RemoveName(const char*) override { return kComFileNotFound; }
    ComErr RenameName(const char*, const char*) override { return kComFileNotFound; }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
    std::vector<size_t> sizes_;
    size_t next_ = 0;
    size_t pos_ = 0;
};

// The default env, except that every file it opens reads in pieces of the
// sizes given (cycled), each at least 1 byte.
class ChunkedEnv : public ComEnvWrapper {
  public:
    ChunkedEnv() : ComEnvWrapper(comEnvDefault()) {}
    void setReadSizes(std::vector<size_t> sizes) { sizes_ = std::move(sizes); }
    ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                std::unique_ptr<ComFile>* out) override;

  private:
    std::vector<size_t> sizes_;
};

}  // namespace accfuzz
