// Whole transactions of the data-file store on a data file of 10,000 objects
// (spool-row sized): each iteration makes a store, opens the file under its
// lock with the backup copy, changes or reads it, and commits. Appending one
// object and updating one object must not cost a rewrite of the file; loading
// one object reads up to it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/sample_rows.h"
#include "dataobj/datafile.h"
#include "dataobj/store.h"
#include "platform/paths.h"

namespace {

constexpr int kObjects = 10000;

class Row : public CXioRecord {
  public:
    int getPath(std::string& out) override {
        out = "bench/rows";
        return 0;
    }
    int writeFields(CXioDataFile& image) override {
        int rc = image.setField("proc_outline", "upd");
        if (rc == 0) rc = image.setField("detail", "changed by the benchmark");
        return rc;
    }
    int readFields(CXioDataFile& image) override { return image.getField("detail", detail); }
    CXString detail;
};

struct BenchBase {
    std::string dir;

    BenchBase() {
        char tmpl[] = "/tmp/acclog-storebench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        std::filesystem::create_directories(dir + "/data/bench");
        std::ofstream(dir + "/data/bench/rows", std::ios::binary) << accbench::SampleRows(kObjects);
        comPathSetBase(dir.c_str());
    }
    ~BenchBase() { std::filesystem::remove_all(dir); }
};

const BenchBase& Base() {
    static BenchBase base;
    return base;
}

void BM_StoreUpdateOneObject(benchmark::State& state) {
    Base();
    for (auto _ : state) {
        CXioStore store;
        Row row;
        if (store.update(row, kObjects / 2) != 0) std::abort();
    }
}
BENCHMARK(BM_StoreUpdateOneObject)->Unit(benchmark::kMillisecond);

void BM_StoreAppendOneObject(benchmark::State& state) {
    Base();
    for (auto _ : state) {
        CXioStore store;
        Row row;
        if (store.create(row) != 0) std::abort();
    }
}
BENCHMARK(BM_StoreAppendOneObject)->Unit(benchmark::kMillisecond);

void BM_StoreLoadOneObject(benchmark::State& state) {
    Base();
    for (auto _ : state) {
        Row row;
        if (row.load(kObjects - 1) != 0) std::abort();
        benchmark::DoNotOptimize(row.detail.text());
    }
}
BENCHMARK(BM_StoreLoadOneObject)->Unit(benchmark::kMillisecond);

}  // namespace
