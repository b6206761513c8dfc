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
        std::string text;
        for (int i = 1; i <= kObjects; ++i) {
            text += "object " + std::to_string(i) + "\r\n";
            text += "access_time=20240401093015\r\nproc_id=" + std::to_string(1000 + i) + "\r\n";
            text += "serial_no=" + std::to_string(i) + "\r\nsid_user=42\r\nsid_module=7\r\n";
            text += "login_username=yamada\r\nproc_outline=ins\r\ncarrier_flg=0\r\n";
            text += "remote_addr=192.168.10.21\r\nlocal_addr=10.0.0.1\r\n";
            text += "script_name=/cgi-bin/qzweb.exe\r\nuser_agent=Mozilla/5.0 (X11; Linux)\r\n";
            text += "detail=schedule changed\r\n\tsecond line of the detail\r\n";
            text += "data_path=data/schedule/2024/04\r\nitem_id=12345\r\nsize=0\r\nnote=\r\n";
            text += "end\r\n";
        }
        std::ofstream(dir + "/data/bench/rows", std::ios::binary) << text;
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
