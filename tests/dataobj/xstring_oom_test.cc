// Out of memory in the value types: allocations of this test program can be
// made to fail, and the values must report it (-10 / -3) and keep their old
// text instead of letting std::bad_alloc escape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

TEST(OutOfMemory, ValidatingSetsOfLongTextsNeedNoMemory) {
    // Texts of 16 bytes and more, which a copy would have to put on the heap.
    // Every value already has its buffer, so nothing here needs memory: the
    // results must be those without the switch, and no exception.
    const std::string padded = "42" + std::string(20, ' ') + "\r\n";
    const std::string too_long = "12345678901234567890";
    const std::string not_number = "1234567890123456a";
    const std::string date_tail = "20240229" + std::string(20, '9');
    const std::string date_junk = "abcdefghijklmnopqrstu";
    const std::string dt_long = "20240229123000" + std::string(20, '0');
    const std::string element(40, 'e');
    const std::string list_text = ",," + element + ",b";
    CXIntString n;
    CXDateString d;
    CXDateTimeString t, t2;
    CXListString list;
    ASSERT_EQ(n.set("7"), 0);
    ASSERT_EQ(d.set("20240101"), 0);
    ASSERT_EQ(t.set("20240101000000"), 0);
    ASSERT_EQ(t2.set("20240101000000"), 0);
    ASSERT_EQ(list.set(list_text.c_str()), 0);
    int n1, n2, n3, d1, d2, d3, t1, t3;
    bool e1_ok, e2_ok, e3_null;
    {
        FailAllocations fail;
        n1 = n.set(padded.c_str());
        n2 = n.set(too_long.c_str());
        n3 = n.set(not_number.c_str());
        d1 = d.set(date_tail.c_str());
        d2 = d.set(date_junk.c_str());
        d3 = d.set("2024/2/9");
        t1 = t.set(dt_long.c_str());
        t3 = t2.set("2024/2/9");
        // Each element is valid until the next call.
        const char* e = list.next();
        e1_ok = e && std::strcmp(e, element.c_str()) == 0;
        e = list.next();
        e2_ok = e && std::strcmp(e, "b") == 0;
        e3_null = list.next() == nullptr;
    }
    EXPECT_EQ(n1, 0);
    EXPECT_EQ(n2, -63);
    EXPECT_EQ(n3, -13006);
    EXPECT_STREQ(n.text(), "42");  // the refusals kept the value
    EXPECT_EQ(d1, -62);
    EXPECT_EQ(d2, -13004);
    EXPECT_EQ(d3, 0);
    EXPECT_STREQ(d.text(), "20240209");
    EXPECT_EQ(t1, -10007);
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t3, 0);
    EXPECT_STREQ(t2.text(), "20240209000000");
    EXPECT_TRUE(e1_ok);
    EXPECT_TRUE(e2_ok);
    EXPECT_TRUE(e3_null);  // after the last element the walk starts again
    EXPECT_EQ(std::string(list.next()), element);
}

}  // namespace
