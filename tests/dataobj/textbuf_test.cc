/*
 * Tests a text buffer that holds a growable or fixed-width byte string and can cut, trim and
 * format it without splitting a two-byte character. Each test builds a fresh CXTextBuf, drives one
 * group of methods through direct calls or a table of cases, and compares text() with the expected
 * bytes. The fixed-width form refuses a set or append that would fill its width with -30 and keeps
 * its text, while assign cuts quietly. kHyo, a two-byte character with a backslash as its trailing
 * byte, and kKana, a one-byte character, place character boundaries where the cut tests can see
 * them.
 */
#include "dataobj/textbuf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHyo = "\x95\x5C";  // a two-byte character whose second byte is '\'
const std::string kKana = "\xB1";     // a one-byte katakana

TEST(CXTextBuf, EmptyAssignAndWidth) {
    CXTextBuf b;
    ASSERT_NE(b.text(), nullptr);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.assign("abcdef", 3), 0);
    EXPECT_STREQ(b.text(), "abc");
    EXPECT_EQ(b.assign("ab", 10), 0);  // the text ends first
    EXPECT_STREQ(b.text(), "ab");
    EXPECT_EQ(b.set(nullptr), 0);
    EXPECT_TRUE(b.isEmpty());

    // Width 8 leaves room for seven bytes and the terminator: set of eight bytes is refused, while
    // assign of the same text stores seven.
    CXTextBuf f(8);
    EXPECT_EQ(f.set("old"), 0);
    EXPECT_EQ(f.set("12345678"), -30);
    EXPECT_STREQ(f.text(), "old");
    EXPECT_EQ(f.assign("12345678", 7), 0);  // count below the width
    EXPECT_STREQ(f.text(), "1234567");
    EXPECT_EQ(f.assign("1234", 100), 0);  // text below the width
    EXPECT_STREQ(f.text(), "1234");
    EXPECT_EQ(f.append("567"), 0);
    EXPECT_EQ(f.append("8"), -30);
    EXPECT_STREQ(f.text(), "1234567");
    // clear() keeps the storage, so text() returns the same pointer afterwards.
    const char* buf = f.text();
    f.clear();
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.text(), buf);
}

// A text that fits is kept whole; otherwise at most limit minus the suffix length bytes are kept,
// a character that would be split is dropped, and the suffix is added. For example, "0123456789"
// with limit 8 and ".." keeps 6 bytes and gives "012345..".
TEST(CXTextBuf, SetCutBytesNeverSplitsACharacter) {
    struct Case {
        std::string text;
        size_t limit;
        const char* suffix;
        std::string want;
    } cases[] = {
        {"0123456789", 8, "..", "012345.."},
        {"0123456789", 10, "..", "0123456789"},        // fits: whole, no suffix
        {"01234" + kHyo + "789", 8, "..", "01234.."},  // byte 6 is a lead byte: 5 remain
        {"0123" + kHyo + "6789", 8, "..", "0123" + kHyo + ".."},
        // 0x95 0x95 is one character although its second byte is in the lead range.
        {"0123\x95\x95"
         "6789",
         7, "..", "0123.."},
        {"012\x95\x95"
         "56789",
         7, "..", "012\x95\x95.."},
        {"0123" + kKana + kKana + "6789", 8, "..", "0123" + kKana + kKana + ".."},
        {"0123456789", 4, "", "0123"},
        {"0123456789", 1, "...", "..."},  // suffix longer than the limit: only the suffix
        {"abc", 2, nullptr, "ab"},
    };
    for (const Case& c : cases) {
        CXTextBuf b;
        EXPECT_EQ(b.setCutBytes(c.text.c_str(), c.limit, c.suffix), 0);
        EXPECT_EQ(b.text(), c.want) << c.text << " limit " << c.limit;
    }
}

// From the cases, the text is kept whole only when it has at most limit minus suffix-length
// characters. Otherwise that many characters are kept and the suffix is added: "abcdef" with limit
// 4 and ".." keeps 2 characters and gives "ab..". A two-byte character counts as one.
TEST(CXTextBuf, SetCutCharsCountsTwoByteCharactersOnce) {
    struct Case {
        std::string text;
        size_t limit;
        const char* suffix;
        std::string want;
    } cases[] = {
        {kHyo + kHyo + kHyo + kHyo, 3, "", kHyo + kHyo + kHyo},
        {kHyo + kHyo + kHyo, 3, "", kHyo + kHyo + kHyo},
        {kHyo + "a" + kKana + kHyo + "b", 4, ".", kHyo + "a" + kKana + "."},
        {"abcdef", 4, "..", "ab.."},
        {"abcd", 4, "..", "ab.."},  // more than limit - suffix characters
        {"ab", 4, "..", "ab"},
        {"", 4, "..", ""},
    };
    for (const Case& c : cases) {
        CXTextBuf b;
        EXPECT_EQ(b.setCutChars(c.text.c_str(), c.limit, c.suffix), 0);
        EXPECT_EQ(b.text(), c.want) << c.text << " limit " << c.limit;
    }
}

// cutBytes(n) keeps at most n leading bytes and keepLastBytes(n) keeps at most n trailing bytes;
// neither starts or ends inside a two-byte character.
TEST(CXTextBuf, CutBytesAndKeepLastBytes) {
    const std::string t = "ab" + kHyo + kKana + "c" + kHyo;  // a b [95 5C] B1 c [95 5C]
    struct Case {
        size_t n;
        std::string cut, last;
    } cases[] = {
        {0, "", ""},
        {2, "ab", kHyo},
        {3, "ab", "c" + kHyo},
        {4, "ab" + kHyo, kKana + "c" + kHyo},
        {5, "ab" + kHyo + kKana, kKana + "c" + kHyo},
        {6, "ab" + kHyo + kKana + "c", kHyo + kKana + "c" + kHyo},
        {7, "ab" + kHyo + kKana + "c", "b" + kHyo + kKana + "c" + kHyo},
        {8, t, t},
        {50, t, t},
    };
    // Traced on t, which is 8 bytes: keepLastBytes(5) would start on the backslash that trails the
    // first kHyo, so it starts one byte later and keeps 4. cutBytes(7) would end on the lead byte
    // of the last kHyo, so it keeps 6.
    for (const Case& c : cases) {
        CXTextBuf b;
        b.set(t.c_str());
        b.cutBytes(c.n);
        EXPECT_EQ(b.text(), c.cut) << "cut " << c.n;
        b.set(t.c_str());
        b.keepLastBytes(c.n);
        EXPECT_EQ(b.text(), c.last) << "last " << c.n;
    }
    // Both cuts on a buffer that never held text leave it empty.
    CXTextBuf empty;
    empty.cutBytes(3);
    empty.keepLastBytes(3);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(CXTextBuf, ReplaceByteAndTrimRight) {
    CXTextBuf b;
    b.set(("C:\\dir" + kHyo + "\\x" + kKana + "\\ \r\n").c_str());
    // Only standalone backslashes are replaced; the backslash that is kHyo's trailing byte stays,
    // as the expected text shows. trimRight then drops the trailing blank, CR and LF.
    b.replaceByte('\\', '/');
    b.trimRight();
    EXPECT_EQ(b.text(), "C:/dir" + kHyo + "/x" + kKana + "/");
    CXTextBuf empty;
    empty.replaceByte('a', 'b');
    empty.trimRight();
    EXPECT_TRUE(empty.isEmpty());
}

TEST(CXTextBuf, PrintfKeepsTheWholeResult) {
    CXTextBuf b;
    EXPECT_EQ(b.printf("%s=%d", "n", 42), 0);
    EXPECT_STREQ(b.text(), "n=42");
    // printf sizes the result to its output, so a 20000-byte argument comes back whole inside the
    // brackets.
    std::string big(20000, 'x');
    EXPECT_EQ(b.printf("[%s]", big.c_str()), 0);
    EXPECT_EQ(b.text(), "[" + big + "]");
    // An argument may be the buffer's own text.
    b.set("abc");
    EXPECT_EQ(b.printf("%s-%s", b.text(), b.text()), 0);
    EXPECT_STREQ(b.text(), "abc-abc");
    // An empty result leaves the buffer empty.
    EXPECT_EQ(b.printf("%s", ""), 0);
    EXPECT_TRUE(b.isEmpty());
}

TEST(CXTextBuf, AppendBuildsAndMayRepeatItself) {
    CXTextBuf b;
    std::string want;
    // A thousand appends make the buffer grow repeatedly; text() and length() must still match the
    // same text built with std::string.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(b.append("INSERT "), 0);
        want += "INSERT ";
    }
    EXPECT_EQ(b.text(), want);
    EXPECT_EQ(b.length(), want.size());
    b.set("ab");
    // Appending the buffer's own text doubles it, as if the source had been copied first.
    EXPECT_EQ(b.append(b.text()), 0);
    EXPECT_STREQ(b.text(), "abab");
    EXPECT_EQ(b.append(nullptr), 0);
    EXPECT_EQ(b.append(""), 0);
    EXPECT_STREQ(b.text(), "abab");
    // The copy gets its own text: appending to it leaves b unchanged.
    CXTextBuf copy(b);
    copy.append("x");
    EXPECT_STREQ(b.text(), "abab");
    EXPECT_STREQ(copy.text(), "ababx");
}

}  // namespace
