// Text data files of 10,000 objects (spool-row sized, 17 fields each): reading
// the whole file, rewriting it whole, appending one object, and rewriting one
// object in place (in the middle: the tail comes from the backup copy; at the
// end: nothing behind it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/sample_rows.h"
#include "dataobj/dataformat.h"

namespace {

constexpr int kObjects = 10000;

// One scratch directory holding a data file and an identical backup copy of kObjects sample
// objects; size is the file's byte count, used for throughput.
struct BenchFiles {
    std::string dir, data, backup;
    int64_t size = 0;

    BenchFiles() {
        char tmpl[] = "/tmp/acclog-bench-XXXXXX";
        // mkdtemp fills in the X's in place; without a directory no benchmark can run.
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        data = dir + "/data";
        backup = dir + "/backup";
        const std::string text = accbench::SampleRows(kObjects);
        size = static_cast<int64_t>(text.size());
        std::ofstream(data, std::ios::binary) << text;
        std::ofstream(backup, std::ios::binary) << text;
    }
    ~BenchFiles() { std::filesystem::remove_all(dir); }

    // A fresh image holding the open data file, read whole.
    void Open(CXioDataFile& im, char* buf) const {
        // Empties the image and its file handle so that each open starts from nothing.
        im.reset();
        im.file().reset();
        if (comEnv()->Open(data.c_str(), kComExclusive, kComOpenExisting, &im.file()) != kComOk)
            std::abort();
        im.setDataPath(data.c_str());
        im.setBackupPath(backup.c_str());
        if (readDataFile(im, nullptr, nullptr, buf) != 0) std::abort();
    }
};

// Built on first use by whichever benchmark runs first, shared by all of them, and removed when
// the program exits.
const BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

void BM_Read(benchmark::State& state) {
    const BenchFiles& f = Files();
    // Static: the buffer lives outside the stack frame and is reused by every iteration.
    static char buf[kXioBufferSize];
    CXioDataFile im;
    for (auto _ : state) {
        f.Open(im, buf);
        benchmark::DoNotOptimize(im.objectCount());
    }
    // Iterations times the file size, so the report shows bytes read per second.
    state.SetBytesProcessed(state.iterations() * f.size);
    state.counters["objects"] = im.objectCount();
    state.counters["file_bytes"] = static_cast<double>(f.size);
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_RewriteAll(benchmark::State& state) {
    const BenchFiles& f = Files();
    static char buf[kXioBufferSize];
    CXioDataFile im;
    f.Open(im, buf);
    for (auto _ : state) {
        if (writeBack(im, nullptr, false, {}, buf) != 0) std::abort();
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_RewriteAll)->Unit(benchmark::kMillisecond);

void BM_AppendOne(benchmark::State& state) {
    const BenchFiles& f = Files();
    static char buf[kXioBufferSize];
    CXioDataFile im;
    f.Open(im, buf);
    for (auto _ : state) {
        // The new object takes the id after maxId(), goes after the last object, and is then
        // written back by that id.
        im.lastObject();
        if (im.addObjectNode(std::to_string(im.maxId() + 1).c_str()) != 0) std::abort();
        im.setField("access_time", "20240401100000");
        im.setField("proc_outline", "ins");
        im.setField("detail", "appended");
        if (writeBack(im, im.currentObject()->id.c_str(), true, {}, buf) != 0) std::abort();
        // Untimed: dropping the object and truncating to the original size restore the
        // 10,000-object file, so every iteration appends to the same file.
        state.PauseTiming();
        im.dropLastObject();
        im.file()->Seek(f.size, SEEK_SET);
        im.file()->TruncateHere();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendOne)->Unit(benchmark::kMicrosecond);

void BM_UpdateInPlace(benchmark::State& state) {
    const BenchFiles& f = Files();
    static char buf[kXioBufferSize];
    CXioDataFile im;
    f.Open(im, buf);
    // range(0) is the object id: kObjects/2 for the middle object, whose tail comes from the
    // backup, and kObjects for the last.
    const std::string id = std::to_string(state.range(0));
    bool longer = false;
    for (auto _ : state) {
        im.position(id.c_str(), 0);
        // Alternating a long and a short detail changes the object's length on every rewrite.
        longer = !longer;
        im.setField("detail", longer ? "a longer detail text than before" : "short");
        if (writeBack(im, id.c_str(), false, {}, buf) != 0) std::abort();
    }
    state.counters["object"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_UpdateInPlace)->Arg(kObjects / 2)->Arg(kObjects)->Unit(benchmark::kMicrosecond);

}  // namespace
