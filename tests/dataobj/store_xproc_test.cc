// The data-file store against a real second process (the helper program
// "storehold"): refused opens with their attempts and pauses, the lock
// report, the sharing of shared mode, and many processes inserting into one
// file at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/dataformat.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/holder.h"
#include "support/store_fixture.h"
#include "support/store_testrec.h"
#include "support/testutil.h"

namespace {

using acctest::ReadFile;
using acctest::TestRecord;
using acctest::WriteFile;

class StoreXprocTest : public acctest::StoreFixture {
  protected:
    std::unique_ptr<acctest::HoldingHelper> Hold(const std::string& rel, const std::string& mode) {
        auto h = std::make_unique<acctest::HoldingHelper>(
            "storehold", std::vector<std::string>{"hold", tmp_.path(), rel, mode});
        EXPECT_EQ("ready", h->reply()) << mode;
        return h;
    }
};

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(StoreXprocTest, FileHeldForWritingIsRefusedAfterTheAttempts) {
    const std::string before = "object 1\r\nvalue=held\r\nend\r\n";
    WriteFile(Data("test/rec"), before);
    const std::string log = tmp_.sub("level1.log");
    ASSERT_EQ(0, comLogLevelSet(1, log.c_str()));
    std::vector<acctest::FileOp> ops;
    Record(&ops);
    auto holder = Hold("test/rec", "write");

    // A quick probe: one attempt, no pause.
    {
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        TestRecord rec("test/rec", "mine");
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(-114, store.loadAll(rec));
        EXPECT_EQ(-114, store.update(rec, 1));
        EXPECT_LT(SecondsSince(t), 0.9);
    }
    // Two attempts one second apart: a writer pauses after each attempt.
    {
        CXioStore store;
        store.setRetryCount(2);
        store.setRetryInterval(1);
        TestRecord rec("test/rec", "mine");
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(-114, store.openOrCreate(rec));
        double took = SecondsSince(t);
        EXPECT_GE(took, 1.8);
        EXPECT_LT(took, 6.0);
        EXPECT_EQ(0, store.failure());  // nothing was changed
    }
    EXPECT_EQ(before, ReadFile(Data("test/rec")));

    // Each exhausted open left its lock report; the writers' refusals were
    // reported as failed changes.
    const std::string report = ReadFile(log);
    EXPECT_NE(std::string::npos, report.find("RETRY[2] SLEEPTIME[1] LOCKMODE[0] ERRNO[13]"))
        << report;
    EXPECT_NE(std::string::npos, report.find("RETRY[1] SLEEPTIME[0] LOCKMODE[1] ERRNO[13]"))
        << report;
    EXPECT_NE(std::string::npos, report.find("test/rec]")) << report;
    ASSERT_EQ(2u, ops.size());
    EXPECT_EQ("upd", ops[0].op);
    EXPECT_EQ(-114, ops[0].code);
    EXPECT_EQ("ins", ops[1].op);
    EXPECT_EQ(-114, ops[1].code);

    // Once the holder lets go, the file is free.
    holder->Release();
    CXioStore store;
    store.setRetryCount(1);
    store.setRetryInterval(0);
    TestRecord rec("test/rec", "mine");
    EXPECT_EQ(0, store.update(rec, 1));
}

TEST_F(StoreXprocTest, SharingBetweenWritersAndReadersInBothModes) {
    WriteFile(Data("test/rec"), "object 1\r\nvalue=v\r\nend\r\n");
    struct Case {
        const char* held;  // mode of the helper
        const char* mine;  // what this process tries
        int expect;
    };
    const Case cases[] = {
        {"write", "read", -114},        {"write", "sharedread", -114},
        {"write", "write", -114},       {"sharedwrite", "sharedread", 0},
        {"sharedwrite", "read", -114},  {"sharedwrite", "sharedwrite", -114},
        {"sharedwrite", "write", -114}, {"read", "read", 0},
        {"read", "sharedread", 0},      {"read", "write", -114},
        {"read", "sharedwrite", -114},  {"sharedread", "sharedwrite", 0},
        {"sharedread", "write", -114},  {"sharedread", "read", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " / " + c.mine);
        auto holder = Hold("test/rec", c.held);
        std::string mine = c.mine;
        CXioStore store;
        store.setRetryCount(1);
        store.setRetryInterval(0);
        store.setSharedMode(mine == "sharedread" || mine == "sharedwrite");
        TestRecord rec("test/rec");
        bool write = mine == "write" || mine == "sharedwrite";
        int rc = write ? store.openOrCreate(rec) : store.loadAllAndFill(rec);
        EXPECT_EQ(c.expect, rc);
        if (rc == 0 && !write) {
            EXPECT_STREQ("v", rec.value());
        }
    }
}

TEST_F(StoreXprocTest, ProcessesInsertingAtOnceLoseNothing) {
    constexpr int kProcs = 4, kEach = 25;
    std::vector<std::unique_ptr<acctest::HelperProcess>> helpers;
    for (int i = 0; i < kProcs; ++i)
        helpers.push_back(std::make_unique<acctest::HelperProcess>(
            "storehold",
            std::vector<std::string>{"insert", tmp_.path(), "test/shared", std::to_string(kEach)}));
    for (auto& h : helpers) EXPECT_EQ("ok", h->Line());
    helpers.clear();

    CXioDataFile image;
    ASSERT_EQ(kComOk, comEnv()->Open(Data("test/shared").c_str(), kComRead, kComOpenExisting,
                                     &image.file()));
    std::unique_ptr<char[]> buf(new char[kXioBufferSize]);
    ASSERT_EQ(0, readDataFile(image, nullptr, nullptr, buf.get()));
    std::set<std::string> ids, values;
    for (const CXioObject& o : image.objects()) {
        ids.insert(o.id);
        ASSERT_FALSE(o.fields.empty());
        values.insert(o.fields.front().value);
    }
    EXPECT_EQ(static_cast<size_t>(kProcs * kEach), image.objects().size());
    EXPECT_EQ(static_cast<size_t>(kProcs * kEach), ids.size());
    EXPECT_EQ(static_cast<size_t>(kProcs * kEach), values.size());
    EXPECT_EQ(kProcs * kEach, image.maxId());
}

}  // namespace
