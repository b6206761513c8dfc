// Out of memory in the value types: allocations of this test program can be
// made to fail, and the values must report it (-10 / -3) and keep their old
// text instead of letting std::bad_alloc escape.
#include <gtest/gtest.h>

#include "dataobj/textbuf.h"
#include "dataobj/xstring.h"
#include "support/fail_alloc.h"

namespace {

using acctest::FailAllocations;

TEST(OutOfMemory, CXStringReportsMinus10AndKeepsItsValue) {
    CXString g;
    ASSERT_EQ(g.set("old"), 0);
    CXString64 f;
    CXString64 fixed_with_buffer;
    ASSERT_EQ(fixed_with_buffer.set("kept"), 0);
    int longer, appended, first, shorter, again;
    {
        FailAllocations fail;
        longer = g.set("a longer text that needs a new buffer");
        appended = g.append(" and more text that does not fit");
        first = f.set("first");
        shorter = g.set("ol");
        again = fixed_with_buffer.set("again");
    }
    EXPECT_EQ(longer, -10);
    EXPECT_EQ(appended, -10);
    EXPECT_EQ(first, -10);  // the fixed buffer is allocated on first use
    EXPECT_EQ(shorter, 0);  // a shorter text reuses the buffer
    EXPECT_EQ(again, 0);
    EXPECT_STREQ(g.text(), "ol");
    EXPECT_TRUE(f.isEmpty());
    EXPECT_STREQ(fixed_with_buffer.text(), "again");
}

TEST(OutOfMemory, CXTextBufReportsMinus3) {
    CXTextBuf b;
    ASSERT_EQ(b.set("old"), 0);
    int longer, appended;
    {
        FailAllocations fail;
        longer = b.set("a longer text that needs a new buffer");
        appended = b.append(" and more text that does not fit");
    }
    EXPECT_EQ(longer, -3);
    EXPECT_EQ(appended, -3);
    EXPECT_STREQ(b.text(), "old");
}

}  // namespace
