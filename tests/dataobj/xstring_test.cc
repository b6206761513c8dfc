/*
 * Tests the CXString value family: the growable CXString (width 0), fixed-width subclasses that
 * hold at most width minus one bytes, validating subclasses whose set() checks or rewrites the
 * text, and CXListString, which walks comma-separated elements. Most tests make one object, call
 * set, assign or append, and compare the return code and text(). Depending on the type, a refused
 * set keeps the old text or clears it. RunSetCases seeds each object through the base
 * CXString::set, skipping the subclass check, so the state after a refusal is visible. kHyo, a
 * two-byte character whose trailing byte is a backslash, shows that cuts and element splits
 * respect character boundaries.
 */
#include "dataobj/xstring.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kHyo[] = "\x95\x5C";  // a two-byte character whose second byte is '\'

TEST(CXString, NeverAssignedAndNullAreTheEmptyText) {
    CXString g;
    CXString64 f;
    // Before any set, and after a null set or assign, both the growable and the fixed-width value
    // give a non-null empty text and toInt() 0.
    for (CXString* s : {static_cast<CXString*>(&g), static_cast<CXString*>(&f)}) {
        ASSERT_NE(s->text(), nullptr);
        EXPECT_STREQ(s->text(), "");
        EXPECT_TRUE(s->isEmpty());
        EXPECT_EQ(s->set(nullptr), 0);
        ASSERT_NE(s->text(), nullptr);
        EXPECT_STREQ(s->text(), "");
        EXPECT_TRUE(s->isEmpty());
        EXPECT_EQ(s->assign(nullptr, 5), 0);
        EXPECT_TRUE(s->isEmpty());
        EXPECT_EQ(s->toInt(), 0);
    }
}

TEST(CXString, FixedWidthHoldsAtMostWidthMinusOneBytes) {
    struct Case {
        std::function<std::unique_ptr<CXString>()> make;
        int width;
    } cases[] = {
        {[] { return std::make_unique<CXString256>(); }, 256},
        {[] { return std::make_unique<CXString127>(); }, 127},
        {[] { return std::make_unique<CXString64>(); }, 64},
        {[] { return std::make_unique<CXString8>(); }, 8},
        {[] { return std::make_unique<CXRequiredString>(); }, 256},
        {[] { return std::make_unique<CXRequiredString>(20); }, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto s = c.make();
        // A text of width bytes gets -62 and leaves "old"; width minus one bytes fit.
        // CXRequiredString(20) shows that the width can be given to the constructor.
        EXPECT_EQ(s->width(), c.width);
        EXPECT_EQ(s->set("old"), 0);
        std::string fits(c.width - 1, 'x');
        std::string too_long(c.width, 'y');
        EXPECT_EQ(s->set(too_long.c_str()), -62);
        EXPECT_STREQ(s->text(), "old");  // refused: the old value stays
        EXPECT_EQ(s->set(fits.c_str()), 0);
        EXPECT_EQ(s->text(), fits);
        // assign with a length below the width stores the first width-1 bytes.
        EXPECT_EQ(s->assign(too_long.c_str(), 3), 0);
        EXPECT_EQ(s->text(), std::string(c.width - 1, 'y'));
    }
}

TEST(CXString, FixedWidthCutNeverSplitsATwoByteCharacter) {
    CXString8 s;
    // Bytes 6 and 7 are one character; only 7 bytes fit.
    std::string t = std::string("abcdef") + kHyo + "xyz";
    EXPECT_EQ(s.assign(t.c_str(), 3), 0);
    EXPECT_STREQ(s.text(), "abcdef");
    std::string k = "abcdef\xB1\xB2";  // katakana are single bytes
    EXPECT_EQ(s.assign(k.c_str(), 3), 0);
    // With single-byte characters the cut falls at exactly seven bytes, leaving out only the last
    // byte.
    EXPECT_STREQ(s.text(), "abcdef\xB1");
}

TEST(CXString, FixedWidthAllocatesOnceAndClearZeroFills) {
    CXString64 s;
    EXPECT_EQ(s.set("first"), 0);
    const char* buf = s.text();
    // The fixed buffer is taken on the first set and kept. Later sets reuse it, including one of
    // the full 63 bytes. clear() zeroes all 64 bytes instead of releasing them.
    EXPECT_EQ(s.set(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(s.text(), buf);
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.text(), buf);  // kept
    for (int i = 0; i < 64; ++i) EXPECT_EQ(buf[i], '\0') << i;
    EXPECT_EQ(s.set("again"), 0);
    EXPECT_EQ(s.text(), buf);
}

TEST(CXString, GrowableReusesItsBufferForShorterTexts) {
    CXString s;
    EXPECT_EQ(s.width(), 0);
    std::string big(5000, 'b');
    EXPECT_EQ(s.set(big.c_str()), 0);
    EXPECT_EQ(s.text(), big);
    const char* buf = s.text();
    // The growable value keeps its largest buffer: a shorter text and a text of the old length
    // reuse the pointer. For the longer text the test checks only the content, since the buffer
    // may move.
    EXPECT_EQ(s.set("short"), 0);
    EXPECT_EQ(s.text(), buf);
    EXPECT_STREQ(s.text(), "short");
    EXPECT_EQ(s.set(big.c_str()), 0);
    EXPECT_EQ(s.text(), buf);
    EXPECT_EQ(s.set((big + "more").c_str()), 0);
    EXPECT_EQ(s.text(), big + "more");
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_STREQ(s.text(), "");
}

TEST(CXString, GrowableStoresTheWholeTextWhateverTheLength) {
    CXString s;
    // A length below the text's own does not overflow the buffer it sizes.
    EXPECT_EQ(s.assign("abcdef", 2), 0);
    EXPECT_STREQ(s.text(), "abcdef");
    // A length above the text's own stops at the terminator.
    EXPECT_EQ(s.assign("xy", 100), 0);
    EXPECT_STREQ(s.text(), "xy");
}

TEST(CXString, SetFromItsOwnText) {
    CXString g;
    ASSERT_EQ(g.set("abcdef"), 0);
    // set() and append() accept a pointer into the value's own text, for both the growable and the
    // fixed kind. The result is as if the source had been copied first.
    EXPECT_EQ(g.set(g.text() + 2), 0);
    EXPECT_STREQ(g.text(), "cdef");
    CXString8 f;
    ASSERT_EQ(f.set("abcdef"), 0);
    EXPECT_EQ(f.set(f.text() + 1), 0);
    EXPECT_STREQ(f.text(), "bcdef");
    ASSERT_EQ(g.set("ab"), 0);
    EXPECT_EQ(g.append(g.text()), 0);
    EXPECT_STREQ(g.text(), "abab");
}

TEST(CXString, Compare) {
    CXString empty;
    // compare() returns -1, 0 or 1, treats null as the empty text, and orders a proper prefix
    // first: "b" against "bb" gives -1.
    EXPECT_EQ(empty.compare(nullptr), 0);
    EXPECT_EQ(empty.compare(""), 0);
    EXPECT_EQ(empty.compare("a"), -1);
    CXString s;
    s.set("b");
    EXPECT_EQ(s.compare("a"), 1);
    EXPECT_EQ(s.compare("b"), 0);
    EXPECT_EQ(s.compare("bb"), -1);
    EXPECT_EQ(s.compare(nullptr), 1);
    s.set("\x95");  // bytes compare unsigned: 0x95 sorts after 'z'
    EXPECT_EQ(s.compare("z"), 1);
}

TEST(CXString, AppendToIntSetInt) {
    CXString s;
    EXPECT_EQ(s.append(""), 0);
    EXPECT_EQ(s.append(nullptr), 0);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.append("12"), 0);
    EXPECT_EQ(s.append("34"), 0);
    EXPECT_EQ(s.toInt(), 1234);
    CXString8 f;
    f.set("1234");
    EXPECT_EQ(f.append("567"), 0);
    EXPECT_EQ(f.append("8"), -62);  // would pass the width: unchanged
    EXPECT_STREQ(f.text(), "1234567");
    EXPECT_EQ(s.setInt(-42), 0);
    EXPECT_STREQ(s.text(), "-42");
    s.set("99999999999999");
    EXPECT_EQ(s.toInt(), 2147483647);  // saturates instead of overflowing
    s.set("12abc");
    // toInt() reads the leading digits and stops at the first other character.
    EXPECT_EQ(s.toInt(), 12);
}

TEST(CXString, CopiesAreIndependent) {
    CXString64 a;
    a.set("alpha");
    CXString64 b(a);
    b.set("beta");
    EXPECT_STREQ(a.text(), "alpha");
    EXPECT_STREQ(b.text(), "beta");
    CXString g;
    g = a;
    EXPECT_STREQ(g.text(), "alpha");
    EXPECT_EQ(g.width(), 0);
    // Move construction takes the source's width along with its text, so moved reports 64.
    CXString moved(std::move(b));
    EXPECT_STREQ(moved.text(), "beta");
    EXPECT_EQ(moved.width(), 64);
    // Assignment keeps the target's width: a longer text is cut to it.
    CXString long_text;
    long_text.set("0123456789");
    CXString8 narrow;
    CXString& as_base = narrow;
    as_base = long_text;
    // The ten-byte "0123456789" is cut to the seven bytes a width of 8 holds, although the
    // assignment goes through a base reference.
    EXPECT_STREQ(narrow.text(), "0123456");
    as_base = std::move(long_text);
    // A move-assignment from a longer text is cut the same way and leaves the width at 8.
    EXPECT_STREQ(narrow.text(), "0123456");
    EXPECT_EQ(narrow.width(), 8);
}

// One refusal case: the value starts at `before`, set(input) returns ret and
// leaves `after`.
struct SetCase {
    const char* input;
    int ret;
    const char* after;
};

void RunSetCases(const char* name, const std::function<std::unique_ptr<CXString>()>& make,
                 const char* before, const std::vector<SetCase>& cases) {
    for (const SetCase& c : cases) {
        auto s = make();
        // A null before skips the seeding and leaves the type's initial text.
        if (before) {
            ASSERT_EQ(s->CXString::set(before), 0);
        }
        EXPECT_EQ(s->set(c.input), c.ret) << name << " set(" << (c.input ? c.input : "null") << ")";
        EXPECT_STREQ(s->text(), c.after) << name << " set(" << (c.input ? c.input : "null") << ")";
    }
}

TEST(ValidatingStrings, RefusalsKeepOrClearAsEachRuleSays) {
    const std::string n63(63, 'n'), n64(64, 'n');
    RunSetCases("CXRequiredString", [] { return std::make_unique<CXRequiredString>(); }, "old",
                {{"", -10006, "old"}, {nullptr, -10006, "old"}, {"new", 0, "new"}});
    // CXNameString lowercases an accepted text. A character outside its set (slash, blank, brace,
    // colon, backslash, a two-byte character) gives -10007 and clears. Only the -62 length refusal
    // keeps "old": 63 bytes fit, 64 do not.
    RunSetCases("CXNameString", [] { return std::make_unique<CXNameString>(); }, "old",
                {{"User_01.Example", 0, "user_01.example"},
                 {"a/b", -10007, ""},
                 {"a b", -10007, ""},
                 {"a{", -10007, ""},
                 {"a:b", -10007, ""},
                 {"a\\b", -10007, ""},
                 {kHyo, -10007, ""},
                 {"", 0, ""},
                 {"-=@[]^_`", 0, "-=@[]^_`"},
                 {n63.c_str(), 0, n63.c_str()},
                 {n64.c_str(), -62, "old"}});
    // CXIntString accepts up to nine digits with an optional minus and drops a trailing blank, CR
    // and LF. Ten digits give -63, digits after a point give -13009, and other text gives -13006,
    // including "1."; every refusal keeps "7". Empty and null store the empty text.
    RunSetCases("CXIntString", [] { return std::make_unique<CXIntString>(); }, "7",
                {{"123456789", 0, "123456789"},
                 {"-123456789", 0, "-123456789"},
                 {"1234567890", -63, "7"},
                 {"-1234567890", -63, "7"},
                 {"1.5", -13009, "7"},
                 {".5", -13009, "7"},
                 {"12a", -13006, "7"},
                 {"-", -13006, "7"},
                 {"1.", -13006, "7"},
                 {"42 \r\n", 0, "42"},
                 {"", 0, ""},
                 {nullptr, 0, ""}});
    // CXDateString turns year/month/day with slash or dash separators into eight digits. An
    // impossible date or wrong length gives -13002 and clears, and non-digits give -13004 and
    // clear. The nine-byte "20240209x" gets -62 and keeps the old date.
    RunSetCases("CXDateString", [] { return std::make_unique<CXDateString>(); }, "20000101",
                {{"2024/2/9", 0, "20240209"},
                 {"2024-02-09", 0, "20240209"},
                 {"20240209", 0, "20240209"},
                 {"2023-02-29", -13002, ""},
                 {"20230229", -13002, ""},
                 {"2024021", -13002, ""},
                 {"abc", -13004, ""},
                 {"2024020a", -13004, ""},
                 {"abcd0101", -13004, ""},  // a date check passes, the digit check not
                 {"20240209x", -62, "20000101"},
                 {"2024/13/1", -13002, ""},
                 {"", 0, ""}});
    // CXDateTimeString answers any bad date, time, length or digit with -10007 and clears.
    // "20240101240000" is accepted, while minute 60 and second 60 are not. A slash or dash date
    // alone is padded with six zeros for the time.
    RunSetCases("CXDateTimeString", [] { return std::make_unique<CXDateTimeString>(); },
                "20000101000000",
                {{"20240229235959", 0, "20240229235959"},
                 {"20240101240000", 0, "20240101240000"},
                 {"20230229120000", -10007, ""},
                 {"20240101236000", -10007, ""},
                 {"20240101120060", -10007, ""},
                 {"2024010112000", -10007, ""},
                 {"2024010112000a", -10007, ""},
                 {"2024/2/9", 0, "20240209000000"},
                 {"2024-02-09", 0, "20240209000000"},
                 {"2024/2/30", -10007, ""},
                 {"", 0, ""}});
}

TEST(ValidatingStrings, IntStringDoesNotChangeTheCallersText) {
    CXIntString s;
    char text[] = "42 \r\n";
    // Trimming works on a copy: the caller's array keeps its blank, CR and LF.
    EXPECT_EQ(s.set(text), 0);
    EXPECT_STREQ(s.text(), "42");
    EXPECT_STREQ(text, "42 \r\n");
    EXPECT_EQ(s.setInt(-5), 0);
    EXPECT_EQ(s.toInt(), -5);
}

TEST(ValidatingStrings, SetPartsBuildsDates) {
    // Both date classes start from a valid value; "keep" means it is unchanged.
    struct Case {
        const char *y, *m, *d;
        int date_ret;
        const char* date;
        int datetime_ret;
        const char* datetime;
    } cases[] = {
        {"2024", "2", "9", 0, "20240209", 0, "20240209000000"},
        {"", "", "", 0, "keep", 0, "keep"},
        {nullptr, nullptr, nullptr, 0, "keep", 0, "keep"},
        {"2024", "", "9", -13002, "keep", -13002, "keep"},
        {"20245", "1", "1", -62, "keep", -62, "keep"},
        {"2024", "123", "1", -62, "keep", -62, "keep"},
        {"2024", "1a", "1", -13006, "keep", -13006, "keep"},
        {"2024", "1.5", "1", -62, "keep", -62, "keep"},
        {"2024", "1.", "1", -13006, "keep", -13006, "keep"},
        {"24", "1", "1", 0, "00240101", 0, "00240101000000"},
        // The date made is refused by set(), which clears.
        {"2024", "2", "30", -13002, "", -10007, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.y ? c.y : "null") + "/" + (c.m ? c.m : "null") + "/" +
                     (c.d ? c.d : "null"));
        CXDateString d;
        ASSERT_EQ(d.set("19991231"), 0);
        // setParts pads each part with zeros (year "24" becomes 0024, month "1" becomes 01) and
        // checks each part's length and digits, keeping the old value on those refusals. It then
        // passes the joined text to set(), whose rule decides the code and whether the value
        // clears. All parts empty or null returns 0 and changes nothing.
        EXPECT_EQ(d.setParts(c.y, c.m, c.d), c.date_ret);
        EXPECT_STREQ(d.text(), std::string(c.date) == "keep" ? "19991231" : c.date);
        CXDateTimeString t;
        ASSERT_EQ(t.set("19991231235959"), 0);
        EXPECT_EQ(t.setParts(c.y, c.m, c.d), c.datetime_ret);
        EXPECT_STREQ(t.text(), std::string(c.datetime) == "keep" ? "19991231235959" : c.datetime);
    }
}

TEST(ValidatingStrings, SetGoesThroughTheVirtualSlot) {
    CXIntString i;
    CXString* base = &i;
    EXPECT_EQ(base->set("abc"), -13006);
    // setInt also reaches the subclass's set: CXIntString stores "12", and CXNameString accepts
    // "-3" because the dash and digits are in its allowed set.
    EXPECT_EQ(base->setInt(12), 0);
    EXPECT_STREQ(base->text(), "12");
    CXNameString n;
    base = &n;
    EXPECT_EQ(base->setInt(-3), 0);
    EXPECT_STREQ(base->text(), "-3");
}

// Calls next() a given number of times and records "(null)" where it returns null, so a restart
// after the end shows up in the result.
std::vector<std::string> Walk(CXListString& l, int calls) {
    std::vector<std::string> out;
    for (int i = 0; i < calls; ++i) {
        const char* t = l.next();
        out.push_back(t ? t : "(null)");
    }
    return out;
}

TEST(CXListString, WalksNonEmptyElementsAndStartsAgain) {
    CXListString l;
    ASSERT_EQ(l.set(",a,,b,"), 0);
    // Empty elements between commas are skipped. After the last element next() returns null once,
    // and the following call starts again at the first element.
    EXPECT_EQ(Walk(l, 5), (std::vector<std::string>{"a", "b", "(null)", "a", "b"}));
    ASSERT_EQ(l.set("x,y"), 0);
    EXPECT_EQ(Walk(l, 4), (std::vector<std::string>{"x", "y", "(null)", "x"}));
    EXPECT_FALSE(l.isEmpty());
    EXPECT_EQ(Walk(l, 1), (std::vector<std::string>{"x"}));  // isEmpty rewinds
    ASSERT_EQ(l.set(",,,"), 0);
    EXPECT_TRUE(l.isEmpty());
    // A list of only commas has no element, so every call returns null.
    EXPECT_EQ(Walk(l, 2), (std::vector<std::string>{"(null)", "(null)"}));
}

TEST(CXListString, FreshAndClearedLists) {
    CXListString l;
    EXPECT_TRUE(l.isEmpty());
    // A fresh list returns null on repeated calls.
    EXPECT_EQ(l.next(), nullptr);
    EXPECT_EQ(l.next(), nullptr);
    l.set("a");
    l.next();
    l.clear();
    EXPECT_TRUE(l.isEmpty());
    EXPECT_EQ(l.next(), nullptr);
    CXString* base = &l;  // the isEmpty slot is the list's own
    base->set(",,");
    EXPECT_TRUE(base->isEmpty());
}

TEST(CXListString, AddAndTwoByteElements) {
    CXListString l;
    EXPECT_EQ(l.add("a"), 0);
    EXPECT_STREQ(l.text(), "a");
    EXPECT_EQ(l.add(kHyo), 0);
    EXPECT_EQ(std::string(l.text()), std::string("a,") + kHyo);
    l.set(",,");
    // add() puts a comma before the new element, except when the list has no non-empty element:
    // ",," plus "z" gives "z".
    EXPECT_EQ(l.add("z"), 0);
    EXPECT_STREQ(l.text(), "z");
    l.set((std::string("a,") + kHyo + "\\,b").c_str());
    // Neither kHyo's trailing byte nor the backslash after it keeps the following comma from
    // ending the element, so "b" comes out separately.
    EXPECT_EQ(Walk(l, 3), (std::vector<std::string>{"a", std::string(kHyo) + "\\", "b"}));
}

TEST(CXListString, LongElementsAreCutBetweenCharacters) {
    CXListString l;
    std::string el = std::string(1022, 'a') + kHyo;  // 1024 bytes, the last character straddles
    l.set((el + ",b").c_str());
    // An element is cut to at most 1023 bytes, and the cut would end inside kHyo, so the whole
    // character is dropped and 1022 bytes remain.
    EXPECT_EQ(Walk(l, 2), (std::vector<std::string>{std::string(1022, 'a'), "b"}));
    std::string ok = std::string(1021, 'a') + kHyo;  // 1023 bytes fit
    l.set(ok.c_str());
    EXPECT_EQ(Walk(l, 1), (std::vector<std::string>{ok}));
}

}  // namespace
