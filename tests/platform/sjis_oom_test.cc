// Out of memory in the conversion: every allocation can be made to fail.
#include <gtest/gtest.h>

#include <string>

#include "platform/sjis.h"
#include "support/fail_alloc.h"

namespace {

using acctest::FailAllocations;

TEST(SjisOomTest, OutOfMemoryGivesMinus10AndAnEmptyResult) {
    // Longer than any short-string buffer, so the result must be allocated.
    const std::string sjis(100, '\xB1');
    const std::string utf8 = "abc \xEF\xBD\xB1 and more text than a short string holds";
    std::string out;
    ASSERT_EQ(0, comSjisToUtf8(sjis.c_str(), out));  // the lookup arrays exist from here

    std::string toUtf8 = "previous";
    std::string toSjis = "previous";
    int r1, r2;
    {
        FailAllocations failing;
        r1 = comSjisToUtf8(sjis.c_str(), toUtf8);
        r2 = comUtf8ToSjis(utf8.c_str(), toSjis);
    }
    EXPECT_EQ(-10, r1);
    EXPECT_EQ("", toUtf8);
    EXPECT_EQ(-10, r2);
    EXPECT_EQ("", toSjis);

    // Memory back: the same calls work.
    EXPECT_EQ(0, comSjisToUtf8(sjis.c_str(), toUtf8));
    EXPECT_EQ(300u, toUtf8.size());
    EXPECT_EQ(0, comUtf8ToSjis(utf8.c_str(), toSjis));
    EXPECT_EQ("abc \xB1 and more text than a short string holds", toSjis);
}

}  // namespace
