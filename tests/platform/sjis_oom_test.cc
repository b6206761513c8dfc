// Out of memory in the conversion: this program replaces the global operator
// new so that a test can make every allocation fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/sjis.h"

namespace {
bool g_failAllocations = false;
}

void* operator new(std::size_t size) {
    if (g_failAllocations) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class FailAllocations {
  public:
    FailAllocations() { g_failAllocations = true; }
    ~FailAllocations() { g_failAllocations = false; }
};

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
