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
