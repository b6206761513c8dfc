#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 0x95 0x5C is one two-byte character whose second byte is '\'.
const char kHyo[] = "\x95\x5C";
// One-byte katakana: they are whole characters, never lead bytes.
const char kKanaA[] = "\xB1";
const char kKanaLast[] = "\xDF";

TEST(SjisLeadByte, RangesFollowTheRule) {
    struct Case {
        unsigned char c;
        bool lead;
    } cases[] = {{0x00, false}, {0x5C, false}, {0x7F, false}, {0x80, true},  {0x81, true},
                 {0x9F, true},  {0xA0, true},  {0xA1, false}, {0xB1, false}, {0xDF, false},
                 {0xE0, true},  {0xFC, true},  {0xFF, true}};
    for (const Case& c : cases) EXPECT_EQ(comSjisIsLead(c.c), c.lead) << int(c.c);
}

TEST(SjisCutPos, NeverSplitsATwoByteCharacter) {
    std::string t = std::string("ab") + kHyo + kKanaA + "c";  // a b [95 5C] B1 c
    struct Case {
        size_t limit, pos;
    } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {6, 6}, {100, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(comSjisCutPos(t.c_str(), t.size(), c.limit), c.pos) << c.limit;
    // A lead byte that looks like one in trail position: 0x95 0x95 is one character.
    std::string u =
        "AAAA\x95\x95"
        "B";
    EXPECT_EQ(comSjisCutPos(u.c_str(), u.size(), 5), 4u);
    EXPECT_EQ(comSjisCutPos(u.c_str(), u.size(), 6), 6u);
}

struct FindCase {
    std::string text;
    std::string pattern;
    int pos;
};

std::vector<FindCase> SjisFindCases() {
    return {
        {"abc\\def", "\\", 3},
        {kHyo, "\\", -1},                              // the trail byte is no '\'
        {std::string(kHyo) + "a\\", "\\", 3},          // found after it
        {std::string("x") + kHyo + "y", "\\y", -1},    // nor the start of a pattern
        {std::string("a") + kHyo, kHyo, 1},            // the whole character is found
        {std::string(kKanaA) + "\\", "\\", 1},         // katakana is one byte
        {std::string(kKanaA) + kHyo + "\\", "\\", 3},  // katakana then a two-byte character
        {std::string(kKanaLast) + kKanaA + "\\", "\\", 2},
        {"a\x95", "\\", -1},  // broken lead byte at the end
        {"abcabc", "ca", 2},
        {"ab", "", 0},
        {"", "", -1},
        {"abc", "abcd", -1},
    };
}

TEST(StrFind, StepsOverTwoByteCharacters) {
    for (const FindCase& c : SjisFindCases())
        EXPECT_EQ(comStrFind(c.text.c_str(), c.pattern.c_str()), c.pos)
            << "text=" << c.text << " pattern=" << c.pattern;
    EXPECT_EQ(comStrFind(nullptr, "a"), -1);
    EXPECT_EQ(comStrFind("a", nullptr), -1);
}

TEST(StrFindNoCase, SameStepsAndIgnoresAsciiCase) {
    for (const FindCase& c : SjisFindCases())
        EXPECT_EQ(comStrFindNoCase(c.text.c_str(), c.pattern.c_str()), c.pos)
            << "text=" << c.text << " pattern=" << c.pattern;
    struct Case {
        std::string text, pattern;
        int pos;
    } cases[] = {
        {"Hello World", "WORLD", 6},
        {"SELECT x", "select", 0},
        // A match right after a one-byte katakana is not stepped over.
        {std::string(kKanaA) + "abc", "ABC", 1},
        // Trail bytes are not letters: 0x82 0x41 is not 0x82 0x61.
        {"\x82\x41", "\x82\x61", -1},
        {"\x82\x61", "A", -1},
        {std::string(kHyo) + "\\A", "\\a", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(comStrFindNoCase(c.text.c_str(), c.pattern.c_str()), c.pos) << c.text;
    EXPECT_EQ(comStrFindNoCase(nullptr, "a"), -1);
    EXPECT_EQ(comStrFindNoCase("a", nullptr), -1);
}

TEST(StrTrimRight, RemovesBlanksCrLfOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"12 \r\n", "12"},    {"  \r\n ", ""},   {"", ""},
                 {"a\tb\t", "a\tb\t"}, {" a b ", " a b"}, {"\x95\x5C\n", "\x95\x5C"}};
    for (const Case& c : cases) {
        std::string s = c.in;
        comStrTrimRight(s.data());
        EXPECT_STREQ(s.c_str(), c.out);
        std::string t = c.in;
        comStrTrimRight(t);
        EXPECT_EQ(t, c.out);
    }
    comStrTrimRight(static_cast<char*>(nullptr));  // left alone, no crash
}

TEST(StrIsInteger, DigitsWithOptionalMinusAfterTrimming) {
    struct Case {
        const char* in;
        bool ok;
        const char* after;
    } cases[] = {{"12", true, "12"},    {"-12", true, "-12"},  {"-", false, "-"},
                 {"", false, ""},       {"12a", false, "12a"}, {"12\r\n", true, "12"},
                 {"1 2", false, "1 2"}, {"--1", false, "--1"}, {"+1", false, "+1"},
                 {" \r\n", false, ""},  {"1-", false, "1-"}};
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(comStrIsInteger(s.data()), c.ok) << c.in;
        EXPECT_STREQ(s.c_str(), c.after) << c.in;
        std::string t = c.in;
        EXPECT_EQ(comStrIsInteger(t), c.ok) << c.in;
        EXPECT_EQ(t, c.after);
    }
    EXPECT_FALSE(comStrIsInteger(static_cast<char*>(nullptr)));
}

TEST(StrIsNumber, DecimalForms) {
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {{"-1.5", true},
                 {".5", true},
                 {"1.", false},
                 {"1.-5", false},
                 {"1.2.3", false},
                 {"12", true},
                 {"-12", true},
                 {"abc", false},
                 {"", false},
                 {"-.5", false},
                 {"1.5\r\n", true},
                 {"1a.5", false},
                 {".", false},
                 {"-", false},
                 // The integer part is limited to 511 bytes.
                 {std::string(511, '1') + ".5", true},
                 {std::string(512, '1') + ".5", false}};
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(comStrIsNumber(s.data()), c.ok) << c.in;
        std::string t = c.in;
        EXPECT_EQ(comStrIsNumber(t), c.ok) << c.in;
    }
    EXPECT_FALSE(comStrIsNumber(static_cast<char*>(nullptr)));
}

TEST(StrReplaceByte, LeavesTrailBytesAlone) {
    const std::string in = std::string("dir") + kHyo + "\\a" + kKanaA + "\\" + kHyo;
    const std::string want = std::string("dir") + kHyo + "/a" + kKanaA + "/" + kHyo;
    std::string s = in;
    comStrReplaceByte(s.data(), '\\', '/');
    EXPECT_EQ(s, want);
    std::string t = in;
    comStrReplaceByte(t, '\\', '/');
    EXPECT_EQ(t, want);
    // Lead bytes themselves are never replaced either.
    std::string u = kHyo;
    comStrReplaceByte(u, '\x95', 'x');
    EXPECT_EQ(u, kHyo);
    comStrReplaceByte(static_cast<char*>(nullptr), 'a', 'b');
}

TEST(StrCopyN, CopiesAtMostNBytesBetweenCharacters) {
    struct Case {
        const char* in;
        size_t n;
        std::string out;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab", 5, "ab"},
        {"abc", 0, ""},
        {"ab\x95\x5C", 3, "ab"},  // the two-byte character would be cut: left out
        {"ab\x95\x5C", 4, "ab\x95\x5C"},
        {"ab\xB1\xB2", 3, "ab\xB1"},  // katakana are single bytes
    };
    for (const Case& c : cases) {
        std::string out = "old";
        comStrCopyN(out, c.in, c.n);
        EXPECT_EQ(out, c.out) << c.in << " " << c.n;
    }
    std::string out = "old";
    comStrCopyN(out, nullptr, 3);
    EXPECT_EQ(out, "");
    // The output may be the string the input points into.
    std::string self = "abcdef";
    comStrCopyN(self, self.c_str(), 4);
    EXPECT_EQ(self, "abcd");
}

TEST(StrMarkerToBlank, DefaultStarAndOwnMarker) {
    std::string s = "C:\\Program*Files\\my*app";
    comStrMarkerToBlank(s.data());
    EXPECT_EQ(s, "C:\\Program Files\\my app");
    std::string t = "a#b#c*";
    comStrMarkerToBlank(t, '#');
    EXPECT_EQ(t, "a b c*");
    comStrMarkerToBlank(static_cast<char*>(nullptr));
}

}  // namespace
