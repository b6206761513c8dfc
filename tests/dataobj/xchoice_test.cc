/*
 * Tests the choice string types, each a CXString subclass whose set() accepts only certain texts
 * and handles a refused text in its own way. Members() gives each type a factory, the text clear()
 * should leave, and a table of set() cases. Each case starts a fresh object at "1", stored through
 * the base CXString::set so the type's rule is skipped. The text left after a refusal then shows
 * whether the type kept the old value, fell back to its default, or kept the refused text. The
 * tests run every table, check clear() against each default, and check width() and setInt.
 */
#include "dataobj/xchoice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct SetCase {
    const char* input;
    int ret;
    const char* after;  // the value after set(), starting from "1" (or "" where noted)
};

// One choice type under test: a name for failure messages, a factory for a fresh object behind a
// CXString pointer, and its expected texts.
struct Member {
    const char* name;
    std::function<std::unique_ptr<CXString>()> make;
    const char* cleared;  // text() after clear()
    std::vector<SetCase> cases;
};

// Each case gets a new object from the factory, so no state carries from one case to the next.
template <class T>
std::function<std::unique_ptr<CXString>()> Make() {
    return [] { return std::make_unique<T>(); };
}

// Every member starts from "1" (stored unvalidated) so that a refusal shows
// whether it kept the old value, cleared to the default, or kept the refused
// text.
std::vector<Member> Members() {
    // Across the tables, a refusal by a member without Keep in its name leaves the same text as
    // its clear() default. The Keep members store the refused text. CXChoice123 never refuses and
    // stores "1" for anything but "2" or "3", null included. A text too long for the width returns
    // -62 and leaves "1", except for CXChoice123.
    return {
        {"CXChoice01",
         Make<CXChoice01>(),
         "0",
         {{"0", 0, "0"},
          {"1", 0, "1"},
          {"2", -10007, "0"},
          {"-1", -10007, "0"},
          {"abc", 0, "abc"},  // no number counts as 0
          {"", 0, ""},
          {"123456789", -62, "1"}}},
        {"CXChoice01NoDefault",
         Make<CXChoice01NoDefault>(),
         "",
         {{"0", 0, "0"}, {"1", 0, "1"}, {"2", -10007, ""}, {"", 0, ""}}},
        {"CXChoice0To6",
         Make<CXChoice0To6>(),
         "1",
         {{"0", 0, "0"}, {"6", 0, "6"}, {"7", -10007, "1"}, {"-1", -10007, "1"}}},
        {"CXChoice0To3",
         Make<CXChoice0To3>(),
         "1",
         {{"3", 0, "3"}, {"4", -10007, "1"}, {"0", 0, "0"}}},
        {"CXChoice0To2",
         Make<CXChoice0To2>(),
         "1",
         {{"2", 0, "2"}, {"3", -10007, "1"}, {"0", 0, "0"}}},
        {"CXChoice123",
         Make<CXChoice123>(),
         "1",
         {{"2", 0, "2"},
          {"3", 0, "3"},
          {"4", 0, "1"},
          {"0", 0, "1"},
          {"", 0, "1"},
          {nullptr, 0, "1"},
          {"x", 0, "1"},
          {"123456789", 0, "1"}}},
        {"CXChoiceExact012",
         Make<CXChoiceExact012>(),
         "0",
         {{"0", 0, "0"},
          {"2", 0, "2"},
          {"3", -10007, "0"},
          {"", -10007, "0"},
          {"02", -10007, "0"},
          {" 1", -10007, "0"}}},
        {"CXChoiceExact012Keep",
         Make<CXChoiceExact012Keep>(),
         "0",
         {{"0", 0, "0"},
          {"2", 0, "2"},
          {"3", -10007, "3"},
          {"", -10007, ""},
          {"01", -10007, "01"},
          {"123456789", -62, "1"}}},
        {"CXChoiceExact12OrEmpty",
         Make<CXChoiceExact12OrEmpty>(),
         "",
         {{"2", 0, "2"}, {"", 0, ""}, {"0", -10007, ""}, {"3", -10007, ""}}},
        {"CXChoiceExact10OrEmpty",
         Make<CXChoiceExact10OrEmpty>(),
         "0",
         {{"0", 0, "0"}, {"", 0, ""}, {"2", -10007, "0"}, {"checked", -10007, "0"}}},
        {"CXChoiceChecked",
         Make<CXChoiceChecked>(),
         "1",
         {{"0", 0, "0"},
          {"checked", 0, "1"},
          {"", 0, ""},
          {"2", -10007, "1"},
          {"CHECKED", -10007, "1"}}},
        {"CXChoiceNarrow02Keep",
         Make<CXChoiceNarrow02Keep>(),
         "",
         {{"0", 0, "0"},
          {"2", 0, "2"},
          {"", 0, ""},
          {"3", -10007, "3"},
          {"x", 0, "x"},  // no number counts as 0
          {"12", -62, "1"}}},
    };
}

TEST(ChoiceStrings, SetFollowsEachMembersRule) {
    for (const Member& m : Members()) {
        for (const SetCase& c : m.cases) {
            auto s = m.make();
            ASSERT_EQ(s->CXString::set("1"), 0);
            std::string where = std::string(m.name) + " set(" + (c.input ? c.input : "null") + ")";
            // Called through the CXString pointer, set() reaches the member's own rule.
            EXPECT_EQ(s->set(c.input), c.ret) << where;
            EXPECT_STREQ(s->text(), c.after) << where;
        }
    }
}

// The seed "2" equals no member's default, so clear() visibly changes every text.
TEST(ChoiceStrings, ClearSetsTheDefault) {
    for (const Member& m : Members()) {
        auto s = m.make();
        ASSERT_EQ(s->CXString::set("2"), 0);
        s->clear();
        EXPECT_STREQ(s->text(), m.cleared) << m.name;
        // isEmpty() agrees with text(): it is true exactly when the default is the empty text.
        EXPECT_EQ(s->isEmpty(), m.cleared[0] == '\0') << m.name;
    }
}

TEST(ChoiceStrings, WidthsAndSetInt) {
    CXChoice01 a;
    EXPECT_EQ(a.width(), 8);
    CXChoiceNarrow02Keep n;
    // A width of 2 leaves room for one byte, which is why "12" gets -62 in this member's table.
    EXPECT_EQ(n.width(), 2);
    // setInt goes through the member's rule.
    EXPECT_EQ(a.setInt(5), -10007);
    EXPECT_STREQ(a.text(), "0");
    EXPECT_EQ(a.setInt(1), 0);
    EXPECT_STREQ(a.text(), "1");
    CXChoice0To6 w;
    CXString* base = &w;
    // A refusal through a base pointer still falls back to the default "1".
    EXPECT_EQ(base->set("9"), -10007);
    EXPECT_STREQ(base->text(), "1");
}

}  // namespace
