// Out of memory in the platform layer: the OS layer and the date checks
// report it (or need no memory at all) instead of letting std::bad_alloc
// escape, and a listing cut short by it leaks no descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/date.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/fail_alloc.h"
#include "support/testutil.h"

namespace {

using acctest::FailAllocations;

TEST(PlatformOutOfMemory, ListDirFailsWholeAndLeaksNoDescriptor) {
    acctest::TempDir dir;
    // Names longer than a short string: each entry needs memory of its own.
    for (int i = 0; i < 20; ++i)
        acctest::WriteFile(dir.sub("a-name-longer-than-a-short-string-" + std::to_string(i)), "x");
    ComEnv* env = comEnv();
    const int before = acctest::OpenFdCount();
    std::vector<ComDirEntry> entries;
    // Fail the first allocation, then the second, ... until the listing gets
    // through: every allocation on the way fails once.
    int failed = 0;
    ComErr err = kComOther;
    for (long allowed = 0; allowed < 1000; ++allowed) {
        int e;
        {
            FailAllocations fail(allowed);
            err = env->ListDir(dir.path().c_str(), &entries);
            e = errno;
        }
        if (err == kComOk) break;
        ++failed;
        EXPECT_EQ(err, kComOther) << allowed;
        EXPECT_EQ(e, ENOMEM) << allowed;
        EXPECT_TRUE(entries.empty()) << allowed;  // never a shortened listing
        EXPECT_EQ(acctest::OpenFdCount(), before) << "after " << allowed << " allocations";
    }
    ASSERT_EQ(err, kComOk);
    EXPECT_EQ(entries.size(), 20u);
    EXPECT_GT(failed, 20);  // every entry's name failed once, the directory open
}

TEST(PlatformOutOfMemory, FileCallsReportIt) {
    acctest::TempDir dir;
    acctest::WriteFile(dir.sub("src"), "data");
    // Paths longer than a short string: turning them into the system's form
    // needs memory.
    const std::string src = dir.sub("src"), dst = dir.sub("a-long-name-for-the-copy.dat");
    ComErr copy, stat, remove;
    int tree;
    {
        FailAllocations fail;
        copy = comEnv()->CopyFile(src.c_str(), dst.c_str(), false);
        ComStat st;
        stat = comEnv()->Stat(src.c_str(), &st);
        remove = comEnv()->RemoveFile(src.c_str());
        tree = comRemoveTree(src.c_str());
    }
    EXPECT_EQ(copy, kComOther);
    EXPECT_EQ(stat, kComOther);
    EXPECT_EQ(remove, kComOther);
    EXPECT_EQ(tree, -1);
    EXPECT_EQ(acctest::ReadFile(src), "data");
    EXPECT_FALSE(acctest::FileExists(dst));
}

TEST(PlatformOutOfMemory, DateChecksOfLongTextsNeedNoMemory) {
    // 16 bytes and more: a copy of the text would need the heap.
    const std::string time_text = "1230" + std::string(20, ' ');
    const std::string bad_time = "12a0" + std::string(20, '0');
    const std::string date_text = "20240229\r\n" + std::string(20, ' ');
    const std::string long_number = "20240229" + std::string(20, '0');
    int t1, t2, d1, d2, weekday = -1;
    {
        FailAllocations fail;
        t1 = comCheckTime(time_text.c_str());
        t2 = comCheckTime(bad_time.c_str());
        d1 = comDateAddDaysWeekday(date_text.c_str(), 1, nullptr, &weekday);
        d2 = comDateAddDaysWeekday(long_number.c_str(), 1, nullptr, nullptr);
    }
    EXPECT_EQ(t1, 0);
    EXPECT_EQ(t2, -1);
    EXPECT_EQ(d1, 0);
    EXPECT_EQ(weekday, 5);  // 2024-03-01 was a Friday
    EXPECT_EQ(d2, 0);       // the first 8 characters are the date
}

}  // namespace
