#include "platform/sjis.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Utf8(std::u32string_view text) {
    std::string out;
    for (char32_t u : text) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | u >> 18);
            out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Shift_JIS bytes of a list of codes; a code above 0xFF is two bytes.
std::string Sjis(std::initializer_list<unsigned> codes) {
    std::string out;
    for (unsigned c : codes) {
        if (c > 0xFF) out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// The text in a heap block of exactly its size (terminator included), so that
// AddressSanitizer catches a read past the terminator.
class Exact {
  public:
    explicit Exact(const std::string& text) : buf_(new char[text.size() + 1]) {
        std::memcpy(buf_.get(), text.c_str(), text.size() + 1);
    }
    const char* get() const { return buf_.get(); }

  private:
    std::unique_ptr<char[]> buf_;
};

std::string ToUtf8(const std::string& sjis) {
    Exact in(sjis);
    std::string out = "previous";
    EXPECT_EQ(0, comSjisToUtf8(in.get(), out));
    return out;
}

std::string ToSjis(const std::string& utf8) {
    Exact in(utf8);
    std::string out = "previous";
    EXPECT_EQ(0, comUtf8ToSjis(in.get(), out));
    return out;
}

// One character both ways: the Unicode value of a Shift_JIS code and the code
// that character converts back to.
struct CharCase {
    unsigned sjis;
    char32_t uni;
    unsigned back;
};

TEST(SjisTest, CharactersConvertWithTheSystemsReverseChoices) {
    const CharCase cases[] = {
        {0x889F, 0x4E9C, 0x889F},  // first kanji
        {0x82A0, 0x3042, 0x82A0},  // hiragana
        {0x8160, 0xFF5E, 0x8160},  // vendor mapping of the wave dash
        {0x8161, 0x2225, 0x8161},
        {0x817C, 0xFF0D, 0x817C},
        {0x815F, 0xFF3C, 0x815F},
        {0x8191, 0xFFE0, 0x8191},
        {0x8192, 0xFFE1, 0x8192},
        {0x81CA, 0xFFE2, 0x81CA},
        {0x8740, 0x2460, 0x8740},  // NEC special: circled digit one
        {0x8790, 0x2252, 0x81E0},  // NEC special also in JIS X 0208: the JIS code wins
        {0xEEF9, 0xFFE2, 0x81CA},  // NEC-selected IBM sign
        {0xED40, 0x7E8A, 0xED40},  // NEC-selected IBM kanji
        {0xEEEC, 0x9ED1, 0xEEEC},
        {0xFA40, 0x2170, 0xEEEF},  // IBM extensions come back as their
                                   // NEC equivalents
        {0xFA4A, 0x2160, 0x8754},
        {0xFA54, 0xFFE2, 0x81CA},
        {0xFA55, 0xFFE4, 0xEEFA},
        {0xFA58, 0x3231, 0x878A},
        {0xFA59, 0x2116, 0x8782},
        {0xFA5A, 0x2121, 0x8784},
        {0xFA5B, 0x2235, 0x81E6},
        {0xFA5C, 0x7E8A, 0xED40},
        {0xFC4B, 0x9ED1, 0xEEEC},
        {0xA1, 0xFF61, 0xA1},  // half-width katakana
        {0xB1, 0xFF71, 0xB1},
        {0xDF, 0xFF9F, 0xDF},
    };
    for (const CharCase& c : cases) {
        SCOPED_TRACE(Hex(Sjis({c.sjis})));
        std::string utf8 = ToUtf8(Sjis({c.sjis}));
        EXPECT_EQ(Hex(Utf8(std::u32string(1, c.uni))), Hex(utf8));
        EXPECT_EQ(Hex(Sjis({c.back})), Hex(ToSjis(utf8)));
    }
}

TEST(SjisTest, CharactersThatOnlyConvertFromUnicode) {
    EXPECT_EQ(Hex(Sjis({0x81CA})), Hex(ToSjis(Utf8(U"\u00AC"))));  // the second 0x224C entry
    EXPECT_EQ("\\", ToSjis(Utf8(U"\u00A5")));
    EXPECT_EQ("~", ToSjis(Utf8(U"\u203E")));
}

TEST(SjisTest, AsciiPassesUnchangedBothWays) {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);  // 0x5C, 0x7E, ESC, SO, SI too
    EXPECT_EQ(Hex(ascii), Hex(ToUtf8(ascii)));
    EXPECT_EQ(Hex(ascii), Hex(ToSjis(ascii)));
}

TEST(SjisTest, MixedTextRoundTrips) {
    const std::string utf8 = Utf8(U"INSERT 'A\\~ 亜あア ｱ①Ⅰ～' -- ﾛｸﾞ\r\n");
    const std::string sjis =
        "INSERT '" +
        Sjis({'A', '\\', '~', ' ', 0x889F, 0x82A0, 0x8341, ' ', 0xB1, 0x8740, 0x8754, 0x8160}) +
        "' -- " + Sjis({0xDB, 0xB8, 0xDE}) + "\r\n";
    EXPECT_EQ(Hex(utf8), Hex(ToUtf8(sjis)));
    EXPECT_EQ(Hex(sjis), Hex(ToSjis(utf8)));
}

TEST(SjisTest, NullAndEmptyGiveEmpty) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        std::string out = "previous";
        EXPECT_EQ(0, comSjisToUtf8(text, out));
        EXPECT_EQ("", out);
        out = "previous";
        EXPECT_EQ(0, comUtf8ToSjis(text, out));
        EXPECT_EQ("", out);
    }
}

TEST(SjisTest, InputMayLiveInTheOutput) {
    std::string s = Sjis({'a', 0x82A0, 0xB1, 0x8160});
    ASSERT_EQ(0, comSjisToUtf8(s.c_str(), s));
    EXPECT_EQ(Hex(Utf8(U"aあｱ～")), Hex(s));
    ASSERT_EQ(0, comUtf8ToSjis(s.c_str(), s));
    EXPECT_EQ(Hex(Sjis({'a', 0x82A0, 0xB1, 0x8160})), Hex(s));
}

struct BytesCase {
    const char* what;
    std::string in;
    std::string out;
};

TEST(SjisTest, ShiftJisWithoutAMappingIsDroppedAndTheRestKept) {
    const BytesCase cases[] = {
        {"user-defined", Sjis({'a', 0xF040, 'b'}), "ab"},
        {"user-defined, last", Sjis({'a', 0xF9FC}), "a"},
        {"unassigned row", Sjis({'a', 0x8540, 'b'}), "ab"},
        {"unassigned NEC-selected", Sjis({0xEEED, 'b'}), "b"},
        {"past the IBM extensions", Sjis({0xFC4C, 'b'}), "b"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(c.out), Hex(ToUtf8(c.in)));
    }
}

// Bytes that are not Shift_JIS are dropped one by one; the byte after a lead
// byte that has no valid trail byte is converted on its own.
TEST(SjisTest, InvalidShiftJisIsDroppedWithoutReadingPastTheEnd) {
    const BytesCase cases[] = {
        {"lead byte at the end", "a\x82", "a"},
        {"lead byte 0xFC at the end", "\xFC", ""},
        {"lead byte before a blank", "\x82 x", " x"},
        {"lead byte before 0x7F", "\x81\x7F", "\x7F"},
        {"lead byte before 0xFD", "\x81\xFDz", "z"},
        {"not Shift_JIS", "\x80\xA0\xFD\xFE\xFFz", "z"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(c.out), Hex(ToUtf8(c.in)));
    }
}

TEST(SjisTest, UnicodeOutsideTheTablesIsDropped) {
    const BytesCase cases[] = {
        {"e acute", Utf8(U"aéb"), "ab"},
        {"four-byte sequence", Utf8(U"a\U0001F600b"), "ab"},
        {"wave dash (only its full-width form is mapped)", Utf8(U"a\u301Cb"), "ab"},
        {"private use", Utf8(U"a\uE000b"), "ab"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(c.out), Hex(ToSjis(c.in)));
    }
}

// Malformed sequences are dropped; a byte that breaks off a sequence is
// converted on its own.
TEST(SjisTest, InvalidUtf8IsDroppedWithoutReadingPastTheEnd) {
    const std::string a = Sjis({0x82A0});  // あ
    const BytesCase cases[] = {
        {"stray continuation bytes", "y\x80\xBFz", "yz"},
        {"two-byte sequence cut by the end", "z\xC3", "z"},
        {"three-byte sequence cut by the end", "z\xE3\x81", "z"},
        {"sequence cut by ASCII", "\xE3\x81z", "z"},
        {"sequence cut by a lead byte", "\xE3\xE3\x81\x82", a},
        {"four-byte sequence cut short", "\xF0\x9F\x98z", "z"},
        {"five-byte sequence", "\xF8\x88\x80\x80\x80z", "z"},
        {"overlong slash", "\xC0\xAFz", "z"},
        {"overlong three-byte slash", "\xE0\x80\xAFz", "z"},
        {"overlong yen sign", "\xE0\x82\xA5z", "z"},
        {"overlong Greek alpha", "\xE0\x8E\xB1z", "z"},
        {"overlong katakana", "\xF0\x8F\xBD\xB1z", "z"},
        {"surrogate", "\xED\xA0\x80z", "z"},
        {"bytes 0xFE and 0xFF", "\xFE\xFFz", "z"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(c.out), Hex(ToSjis(c.in)));
    }
}

bool IsLead(unsigned c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

std::vector<unsigned> AllDoubleByteCodes() {
    std::vector<unsigned> codes;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLead(lead)) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
            if (trail != 0x7F) codes.push_back(lead << 8 | trail);
    }
    return codes;
}

// After one conversion to Unicode and back a text is stable; only codes of
// characters that have an earlier code change on the way.
TEST(SjisTest, EveryCodeComesBackAsItselfOrItsCanonicalCode) {
    std::vector<std::string> wrong;
    for (unsigned code : AllDoubleByteCodes()) {
        std::string utf8 = ToUtf8(Sjis({code}));
        if (utf8.empty()) continue;
        std::string back = ToSjis(utf8);
        bool mayChange = (code >= 0xFA40 && code <= 0xFC4B)     // IBM extensions
                         || (code >= 0x8790 && code <= 0x879C)  // NEC specials also in JIS X 0208
                         || code == 0xEEF9;                     // NEC-selected sign U+FFE2
        if (ToUtf8(back) != utf8 || (back != Sjis({code}) && !mayChange))
            wrong.push_back(Hex(Sjis({code})) + "-> " + Hex(back));
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " codes, first: " << wrong.front();
}

// glibc's own converter for the code page, as an independent check of the tables.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // False when glibc rejects the input (invalid, incomplete or unmappable).
    bool Convert(const std::string& in, std::string& out) {
        char buf[64];
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return false;
        out.assign(buf, static_cast<size_t>(op - buf));
        return true;
    }

  private:
    iconv_t cd_;
};

// Every single byte and every double-byte code, against glibc. What glibc
// rejects, this system drops. The one exception: the user-defined area
// (lead bytes 0xF0-0xF9), which glibc maps to private-use characters
// U+E000-U+E757 and this system drops, as those characters mean nothing to
// anyone but the PC they were drawn on.
TEST(SjisIconvTest, ShiftJisToUtf8MatchesGlibcCp932) {
    Iconv glibc("UTF-8", "CP932");
    ASSERT_TRUE(glibc.ok()) << "glibc has no CP932 converter";
    std::vector<std::string> codes;
    for (unsigned b = 1; b <= 0xFF; ++b) codes.push_back(Sjis({b}));  // a lead byte alone too
    for (unsigned code : AllDoubleByteCodes()) codes.push_back(Sjis({code}));

    std::vector<std::string> wrong;
    int userDefined = 0;
    for (const std::string& in : codes) {
        std::string ours = ToUtf8(in);
        std::string theirs;
        bool accepted = glibc.Convert(in, theirs);
        unsigned char lead = static_cast<unsigned char>(in[0]);
        if (in.size() == 2 && lead >= 0xF0 && lead <= 0xF9) {
            ++userDefined;
            bool privateUse = accepted && theirs.size() == 3 && theirs >= Utf8(U"\uE000") &&
                              theirs <= Utf8(U"\uE757");
            if (!ours.empty() || !privateUse) wrong.push_back(Hex(in) + "(user-defined)");
            continue;
        }
        if (!accepted) theirs.clear();
        if (ours != theirs)
            wrong.push_back(Hex(in) + ": ours " + Hex(ours) + "glibc " + Hex(theirs));
    }
    EXPECT_EQ(10 * 188, userDefined);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " differences, first: " << wrong.front();
}

// Every character of the Basic Multilingual Plane, against glibc. Exceptions:
//  - IBM extension characters: glibc takes them to their IBM codes
//    0xFA40-0xFC4B, this system to the NEC-selected codes 0xED40-0xEEFC of the
//    same characters (its tables list those first; 0xFA40 -> U+2170 -> 0xEEEF).
//  - Private-use characters U+E000-U+E757: glibc takes them to the
//    user-defined area, which this system drops both ways.
//  - Look-alikes glibc maps to a code of a similar character, which the
//    tables do not hold (only U+00AC is mapped that way), so they are dropped.
TEST(SjisIconvTest, Utf8ToShiftJisMatchesGlibcCp932) {
    Iconv glibc("CP932", "UTF-8");
    ASSERT_TRUE(glibc.ok()) << "glibc has no CP932 converter";
    const std::pair<char32_t, unsigned> lookAlikes[] = {
        {0x00A2, 0x8191},  // cent sign / full-width cent sign
        {0x00A3, 0x8192},  // pound sign / full-width pound sign
        {0x2014, 0x815C},  // em dash / horizontal bar
        {0x2016, 0x8161},  // double vertical line / parallel to
        {0x2212, 0x817C},  // minus sign / full-width hyphen-minus
        {0x301C, 0x8160},  // wave dash / full-width tilde
    };
    std::vector<std::string> wrong;
    int ibm = 0;
    for (char32_t u = 0x80; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::string in = Utf8(std::u32string(1, u));
        std::string ours = ToSjis(in);
        std::string theirs;
        if (!glibc.Convert(in, theirs)) theirs.clear();
        if (ours == theirs) continue;

        char what[16];
        std::snprintf(what, sizeof what, "U+%04X ", static_cast<unsigned>(u));
        auto code = [](const std::string& s) {
            return s.size() == 2
                       ? static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1])
                       : 0u;
        };
        bool expected = false;
        if (code(theirs) >= 0xFA40 && code(theirs) <= 0xFC4B) {
            ++ibm;
            expected = code(ours) >= 0xED40 && code(ours) <= 0xEEFC && ToUtf8(ours) == in;
        } else if (u >= 0xE000 && u <= 0xE757) {
            expected = ours.empty() && code(theirs) >= 0xF040 && code(theirs) <= 0xF9FC;
        } else {
            for (const auto& [lu, lcode] : lookAlikes)
                if (u == lu) expected = ours.empty() && code(theirs) == lcode;
        }
        if (!expected) wrong.push_back(what + ("ours " + Hex(ours)) + "glibc " + Hex(theirs));
    }
    EXPECT_GT(ibm, 0);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " differences, first: " << wrong.front();
}

}  // namespace
