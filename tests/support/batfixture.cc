#include "batfixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dataobj/store.h"
#include "log/batstatus.h"

namespace acctest {

void LayOutBatchBase(const std::string& dir) {
    std::filesystem::create_directories(dir + "/data");
    WriteFile(dir + "/qzweb.exe", "stand-in for the web application\n");
}

RefusedBatchBases LayOutRefusedBatchBases(const std::string& dir) {
    RefusedBatchBases out{dir + "/noexe", dir + "/emptyexe"};
    std::filesystem::create_directories(out.noExe + "/data");
    LayOutBatchBase(out.emptyExe);
    WriteFile(out.emptyExe + "/qzweb.exe", "");
    return out;
}

bool AnyBatBelow(const std::string& dir) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == "bat") return true;
    return false;
}

bool BatchLockHeld() {
    CXBatStatus probe(CXBatStatus::kCheckName);
    return probe.isHeld();
}

BatRecord ReadBat() {
    BatRecord out;
    CXBatStatus bat(CXBatStatus::kBatName);
    out.load = bat.load(1);
    out.status = bat.status().text();
    out.msg = DecodeMsg(bat.msg().text());
    return out;
}

void WriteStopRequest() {
    CXBatStatus stop(CXBatStatus::kStopName);
    CXioStore store;
    ASSERT_EQ(stop.openForUpdate(store), 0);
    ASSERT_EQ(stop.save(store), 0);
}

void BatchBaseTest::SetUp() {
    BaseDirTest::SetUp();
    LayOutBatchBase(tmp_.path());
}

}  // namespace acctest
