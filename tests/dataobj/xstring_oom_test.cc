// Out of memory in the value types: array allocations of this test program
// can be made to fail, and the values must report it (-10 / -3) and keep
// their old text instead of letting std::bad_alloc escape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "dataobj/textbuf.h"
#include "dataobj/xstring.h"

namespace {
bool g_fail_array_new = false;
}  // namespace

// The value types allocate their buffers with new char[]; nothing else in
// these tests uses array new while the switch is on.
void* operator new[](std::size_t n) {
    if (g_fail_array_new) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class FailArrayNew {
  public:
    FailArrayNew() { g_fail_array_new = true; }
    ~FailArrayNew() { g_fail_array_new = false; }
};

TEST(OutOfMemory, CXStringReportsMinus10AndKeepsItsValue) {
    CXString g;
    ASSERT_EQ(g.set("old"), 0);
    CXString64 f;
    CXString64 fixed_with_buffer;
    ASSERT_EQ(fixed_with_buffer.set("kept"), 0);
    {
        FailArrayNew fail;
        EXPECT_EQ(g.set("a longer text that needs a new buffer"), -10);
        EXPECT_EQ(g.append(" and more text that does not fit"), -10);
        EXPECT_EQ(f.set("first"), -10);  // the fixed buffer is allocated on first use
        EXPECT_EQ(g.set("ol"), 0);       // a shorter text reuses the buffer
        EXPECT_EQ(fixed_with_buffer.set("again"), 0);
    }
    EXPECT_STREQ(g.text(), "ol");
    EXPECT_TRUE(f.isEmpty());
    EXPECT_STREQ(fixed_with_buffer.text(), "again");
}

TEST(OutOfMemory, CXTextBufReportsMinus3) {
    CXTextBuf b;
    ASSERT_EQ(b.set("old"), 0);
    {
        FailArrayNew fail;
        EXPECT_EQ(b.set("a longer text that needs a new buffer"), -3);
        EXPECT_EQ(b.append(" and more text that does not fit"), -3);
    }
    EXPECT_STREQ(b.text(), "old");
}

}  // namespace
