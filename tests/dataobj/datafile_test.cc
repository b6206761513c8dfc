// Operations of the data-file image: objects and cursors, fields, id lists,
// sub-lists, position and move, sorting and the conditions of the selection.
#include "dataobj/datafile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataobj/textbuf.h"
#include "dataobj/xstring.h"

namespace {

std::vector<std::string> Ids(const CXioDataFile& im) {
    std::vector<std::string> ids;
    for (const CXioObject& o : im.objects()) ids.push_back(o.id);
    return ids;
}

std::vector<std::string> Keys(const CXioObject& o) {
    std::vector<std::string> keys;
    for (const CXioEntry& e : o.fields) keys.push_back(e.key + "=" + e.value);
    return keys;
}

// An image with objects 1..n, object i holding the field "n" = names[i-1]
// (no field for an empty name).
void Fill(CXioDataFile& im, const std::vector<std::string>& ids,
          const std::vector<std::string>& names = {}) {
    for (size_t i = 0; i < ids.size(); ++i) {
        im.lastObject();
        ASSERT_EQ(0, im.addObjectNode(ids[i].c_str()));
        if (i < names.size() && !names[i].empty()) {
            ASSERT_EQ(0, im.setField("n", names[i].c_str()));
        }
    }
}

std::vector<std::string> SortedIds(CXioDataFile& im) {
    std::vector<std::string> ids;
    for (im.firstObjectSorted(); !im.noCurrent(); im.nextObjectSorted())
        ids.push_back(im.currentObject()->id);
    return ids;
}

TEST(DataFile, ObjectsAndCursors) {
    CXioDataFile im;
    EXPECT_TRUE(im.isEmpty());
    EXPECT_EQ(-1, im.currentId());
    EXPECT_EQ(0, im.nextObject());  // no objects: no error
    EXPECT_EQ(-99, im.addObjectNode(nullptr));

    ASSERT_EQ(0, im.addObjectNode("-5"));
    EXPECT_EQ(-5, im.maxId());                  // set by the first object
    ASSERT_EQ(0, im.addObjectNode("3"));        // behind the current one
    ASSERT_EQ(0, im.addObjectNode("2", true));  // at the head
    im.position("-5", 0);
    ASSERT_EQ(0, im.addObjectNode("9"));
    EXPECT_EQ((std::vector<std::string>{"2", "-5", "9", "3"}), Ids(im));
    EXPECT_EQ(9, im.maxId());
    EXPECT_EQ(9, im.currentId());

    ASSERT_EQ(0, im.addObjectNode(std::string(70, '7').c_str()));
    EXPECT_EQ(63u, im.currentObject()->id.size());
    // Never half of a two-byte character: its lead byte would be the 63rd.
    const std::string sjis = std::string(62, '7') + "\x95\x5c" + "7";
    ASSERT_EQ(0, im.addObjectNode(sjis.c_str()));
    EXPECT_EQ(std::string(62, '7'), im.currentObject()->id);
    ASSERT_EQ(0, im.setField(sjis.c_str(), "v"));
    EXPECT_EQ(std::string(62, '7'), im.currentFieldEntry()->key);

    im.lastObject();
    EXPECT_EQ(3, im.currentId());
    EXPECT_EQ(0, im.nextObject());
    EXPECT_TRUE(im.noCurrent());
    EXPECT_EQ(-110, im.nextObject());  // no cursor
}

TEST(DataFile, FieldsGetAndSet) {
    CXioDataFile im;
    CXString v;
    EXPECT_EQ(-110, im.getField("a", v));

    // setField on an empty image makes object "1".
    ASSERT_EQ(0, im.setField("a", "1"));
    EXPECT_EQ((std::vector<std::string>{"1"}), Ids(im));
    ASSERT_EQ(0, im.setField("b", "x"));
    ASSERT_EQ(0, im.setField("a", "2"));  // in place
    EXPECT_EQ((std::vector<std::string>{"a=2", "b=x"}), Keys(*im.currentObject()));

    // An absent key leaves the value alone and no current field.
    ASSERT_EQ(0, v.set("keep"));
    EXPECT_EQ(0, im.getField("zz", v));
    EXPECT_STREQ("keep", v.text());
    std::string key;
    EXPECT_EQ(-110, im.currentField(key, v));
    int n = 0;
    EXPECT_EQ(-110, im.currentFieldInt(n));

    EXPECT_EQ(0, im.getField("a", v));
    EXPECT_STREQ("2", v.text());
    EXPECT_EQ(0, im.currentFieldInt(n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(0, im.currentField(key, v));
    EXPECT_EQ("a", key);

    // The value's own validation applies, through every overload.
    ASSERT_EQ(0, im.setField("bad", "12a"));
    CXIntString i;
    EXPECT_EQ(-13006, im.getField("bad", i));
    CXDateString d;
    ASSERT_EQ(0, im.setField("d", "2024/2/9"));
    EXPECT_EQ(0, im.getField("d", d));
    EXPECT_STREQ("20240209", d.text());
    CXTextBuf t;
    EXPECT_EQ(0, im.getField("b", t));
    EXPECT_STREQ("x", t.text());

    // Empty with omits: kept but omitted; nothing added for a new key.
    ASSERT_EQ(0, im.setField("b", "", true));
    ASSERT_EQ(0, im.setField("new", "", true));
    const CXioObject& o = *im.currentObject();
    EXPECT_EQ(4u, o.fields.size());
    EXPECT_TRUE(im.currentFieldEntry()->omitted);
    ASSERT_EQ(0, im.setField("b", "back", true));
    EXPECT_FALSE(im.currentFieldEntry()->omitted);

    // Kinds of the typed setters.
    ASSERT_EQ(0, im.setInt("num", -42));
    EXPECT_EQ(1, im.currentFieldEntry()->kind);
    EXPECT_EQ("-42", im.currentFieldEntry()->value);
    CXDateTimeString dt;
    ASSERT_EQ(0, dt.set("20240102030405"));
    ASSERT_EQ(0, im.setFieldFromValue("t", dt));
    EXPECT_EQ(3, im.currentFieldEntry()->kind);
    ASSERT_EQ(0, im.setFieldFromValue("d", d));
    EXPECT_EQ(2, im.currentFieldEntry()->kind);
    CXDateString none;
    const CXioEntry* before = im.currentFieldEntry();
    ASSERT_EQ(0, im.setFieldFromValue("nodate", none));  // nothing added, no kind set
    EXPECT_EQ(before, im.currentFieldEntry());
    EXPECT_EQ(2, before->kind);

    // After id: a new field goes behind the field of that numeric value.
    CXioDataFile ordered;
    ASSERT_EQ(0, ordered.setField("x", "10"));
    ASSERT_EQ(0, ordered.setField("y", "20"));
    ASSERT_EQ(0, ordered.setField("z", "15", false, "10"));
    EXPECT_EQ((std::vector<std::string>{"x=10", "z=15", "y=20"}), Keys(*ordered.currentObject()));
    ASSERT_EQ(0, ordered.setField("x", "dup", false, nullptr, false, true));  // no search
    EXPECT_EQ(4, ordered.fieldCount());

    // Walking the fields.
    std::vector<std::string> walked;
    for (ordered.firstField(); ordered.currentFieldEntry(); ordered.nextField())
        walked.push_back(ordered.currentFieldEntry()->key);
    EXPECT_EQ((std::vector<std::string>{"x", "z", "y", "x"}), walked);
    EXPECT_EQ(-110, ordered.nextField());
}

TEST(DataFile, IdList) {
    CXioDataFile im;
    int existed = -1;
    ASSERT_EQ(0, im.addIdItem(5, false, &existed));  // makes object "1"
    EXPECT_EQ(0, existed);
    ASSERT_EQ(0, im.addIdItem(5, false, &existed));
    EXPECT_EQ(1, existed);
    EXPECT_EQ(1, im.fieldCount());

    ASSERT_EQ(0, im.removeIdItem(5, false, false));
    const CXioEntry& five = im.currentObject()->fields.front();
    EXPECT_TRUE(five.omitted);
    ASSERT_EQ(0, im.addIdItem(5, false, &existed));  // revives the same entry
    EXPECT_EQ(1, existed);
    EXPECT_FALSE(five.omitted);
    EXPECT_EQ(1, im.fieldCount());

    ASSERT_EQ(0, im.setLastId(7));
    ASSERT_EQ(0, im.addIdItem(7, false, &existed));
    ASSERT_EQ(0, im.addIdItem(6, false, &existed, "5"));  // behind 5
    EXPECT_EQ(7, im.lastId());
    ASSERT_EQ(0, im.setLastId(8));
    EXPECT_EQ((std::vector<std::string>{"_item=5", "_item=6", "_lastid=8", "_item=7"}),
              Keys(*im.currentObject()));

    // Non-numeric after id: first, behind a leading "_lastid".
    CXioDataFile head;
    ASSERT_EQ(0, head.setLastId(1));
    ASSERT_EQ(0, head.addIdItem(3, false, nullptr));
    ASSERT_EQ(0, head.addIdItem(2, false, nullptr, "x"));
    EXPECT_EQ((std::vector<std::string>{"_lastid=1", "_item=2", "_item=3"}),
              Keys(*head.currentObject()));

    // By index, unlinking the entry under the field cursor.
    head.firstField();
    head.nextField();  // on _item=2
    ASSERT_EQ(0, head.removeIdItem(1, true, true));
    EXPECT_EQ(nullptr, head.currentFieldEntry());
    EXPECT_EQ((std::vector<std::string>{"_lastid=1", "_item=3"}), Keys(*head.currentObject()));
    EXPECT_EQ(0, head.removeIdItem(99, false, true));  // missing: no error

    // Texts.
    CXioDataFile texts;
    ASSERT_EQ(0, texts.addTextItem("a b", false, &existed));
    ASSERT_EQ(0, texts.addTextItem("a b", false, &existed));
    EXPECT_EQ(1, existed);
    ASSERT_EQ(0, texts.addTextItem("a b", true, &existed));
    EXPECT_EQ(0, existed);
    EXPECT_EQ(-99, texts.removeTextItem(nullptr, false));
    ASSERT_EQ(0, texts.removeTextItem("2", true));
    EXPECT_TRUE(texts.currentObject()->fields.back().omitted);

    // Objects but no current one: appends are refused.
    texts.nextObject();
    EXPECT_EQ(-120, texts.addIdItem(1, false, nullptr));
    EXPECT_EQ(-120, texts.addFieldNode("k"));
    EXPECT_EQ(-110, texts.removeIdItem(1, false, false));
}

TEST(DataFile, SubLists) {
    CXioDataFile im;
    EXPECT_EQ(-110, im.findSubList("m"));
    int existed = -1;
    ASSERT_EQ(0, im.addSubListId("m", 7, false, &existed));  // object "1" and sub-list made
    ASSERT_EQ(0, im.addSubListId("m", 9, false, &existed));
    ASSERT_EQ(0, im.addSubListId("m", 7, false, &existed));
    EXPECT_EQ(1, existed);
    ASSERT_EQ(0, im.addSubListId("m", 8, false, &existed, "7"));
    ASSERT_EQ(0, im.addSubListText("t", "x", false, &existed));
    EXPECT_EQ(-111, im.findSubList("zz"));
    EXPECT_EQ(-51, im.setSubListName("zz"));

    ASSERT_EQ(0, im.findSubList("m"));
    EXPECT_EQ(3, im.itemCount());
    std::vector<int> ids;
    for (im.firstItem(); im.currentItem(); im.nextItem()) {
        int n = 0;
        ASSERT_EQ(0, im.currentItemInt(n));
        ids.push_back(n);
    }
    EXPECT_EQ((std::vector<int>{7, 8, 9}), ids);

    ASSERT_EQ(0, im.removeSubListId("m", 8, false));
    ASSERT_EQ(0, im.removeSubListId("none", 8, false));  // missing: no error
    im.firstItem();
    im.nextItem();
    EXPECT_TRUE(im.currentItem()->omitted);
    CXString v;
    ASSERT_EQ(0, im.currentItemTo(v));
    EXPECT_STREQ("8", v.text());

    ASSERT_EQ(0, im.clearSubList("m"));
    EXPECT_EQ(nullptr, im.currentItem());  // the cursor pointed into it
    EXPECT_EQ(0, im.itemCount());

    ASSERT_EQ(0, im.addSubList());
    ASSERT_EQ(0, im.setSubListName(std::string(80, 'n').c_str()));
    std::vector<std::string> names;
    for (im.firstSubList(); im.currentSubList(); im.nextSubList())
        names.push_back(im.currentSubList()->name);
    EXPECT_EQ((std::vector<std::string>{"m", "t", std::string(63, 'n')}), names);
}

TEST(DataFile, PositionAndMove) {
    CXioDataFile im;
    EXPECT_EQ(-110, im.position("1", 0));
    EXPECT_EQ(0, im.position(nullptr, 0));
    Fill(im, {"1", "2", "3", "4"});
    struct Pos {
        const char* id;
        int delta;
        int result;
        int current;  // -1: none
    };
    const Pos positions[] =
        {
            {"1", -1, 0, 1},  // before the first: 0, cursor on the first
            {"1", 0, 1, 1},     {"3", 0, 3, 3},      {"3", -1, 2, 2},
            {"3", -2, 1, 1},    {"3", 1, 4, 4},      {"2", 5, 5, -1},
            {"9", 0, -110, -1}, {nullptr, -1, 4, 4},  // through all objects, back one: the last
        };
    for (const Pos& p : positions) {
        SCOPED_TRACE(std::string(p.id ? p.id : "null") + " " + std::to_string(p.delta));
        EXPECT_EQ(p.result, im.position(p.id, p.delta));
        EXPECT_EQ(p.current, im.currentId());
    }

    struct Move {
        const char* id;
        int delta;
        std::vector<std::string> order;
    };
    const Move moves[] = {
        {"4", 1, {"1", "2", "3", "4"}},   // the last stays last
        {"2", -5, {"2", "1", "3", "4"}},  // far up: the head
        {"2", 1, {"1", "2", "3", "4"}},   // one down
        {"3", -1, {"1", "3", "2", "4"}},  // one up
        {"1", 2, {"3", "2", "1", "4"}},  {"1", 9, {"3", "2", "4", "1"}},
        {"2", 0, {"3", "2", "4", "1"}},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::string(m.id) + " " + std::to_string(m.delta));
        ASSERT_GT(im.position(m.id, 0), 0);
        ASSERT_EQ(0, im.move(m.delta));
        EXPECT_EQ(m.order, Ids(im));
        EXPECT_EQ(m.id, im.currentObject()->id);  // stays current
    }
    im.lastObject();
    im.nextObject();
    EXPECT_EQ(-110, im.move(1));
}

TEST(DataFile, SortIndex) {
    struct Case {
        std::vector<std::string> dirs;  // sort keys "n" (and "m"), directions
        std::vector<std::string> expected;
    };
    // Objects: id 5 "b", 2 "", 9 "a", 1 "b", 3 (no field), 4 "a"
    const std::vector<std::string> ids = {"5", "2", "9", "1", "3", "4"};
    const std::vector<std::string> names = {"b", "", "a", "b", "", "a"};
    const Case cases[] = {
        // Valueless first, ties by numeric id.
        {{"1"}, {"2", "3", "4", "9", "1", "5"}},
        // Reversed, valueless last (still by id among equals).
        {{"-1"}, {"1", "5", "4", "9", "2", "3"}},
        // Direction 0 does not order: only the ids.
        {{"0"}, {"1", "2", "3", "4", "5", "9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirs[0]);
        CXioDataFile im;
        Fill(im, ids, names);
        for (const std::string& d : c.dirs) ASSERT_EQ(0, im.addSortKey("n", d.c_str()));
        ASSERT_EQ(0, im.buildSortIndex());
        EXPECT_EQ(c.expected, SortedIds(im));
        EXPECT_EQ(-110, im.nextObjectSorted());
        EXPECT_TRUE(im.noCurrent());
    }

    // Equal ids keep their list order; an object added later joins the walk.
    CXioDataFile same;
    Fill(same, {"7", "7", "7"}, {"z", "y", "x"});
    ASSERT_EQ(0, same.addSortKey("k", "1"));  // no object has k
    ASSERT_EQ(0, same.buildSortIndex());
    std::vector<std::string> values;
    for (same.firstObjectSorted(); !same.noCurrent(); same.nextObjectSorted())
        values.push_back(same.currentObject()->fields.front().value);
    EXPECT_EQ((std::vector<std::string>{"z", "y", "x"}), values);
    same.lastObject();
    ASSERT_EQ(0, same.addObjectNode("1"));
    EXPECT_EQ((std::vector<std::string>{"7", "7", "7", "1"}), SortedIds(same));

    // Without a sort index the sorted walk is the list.
    CXioDataFile plain;
    Fill(plain, {"3", "1"});
    ASSERT_EQ(0, plain.buildSortIndex());  // no specification: nothing
    EXPECT_FALSE(plain.hasSortIndex());
    EXPECT_EQ((std::vector<std::string>{"3", "1"}), SortedIds(plain));
}

TEST(DataFile, Conditions) {
    struct Case {
        const char* name;
        void (*add)(CXioDataFile&);
        bool passes;
    };
    // The object: a=5, b=Hello, c="" (and no field d).
    const Case cases[] = {
        {"lower bound met", [](CXioDataFile& im) { im.addLowerBound("a", "5"); }, true},
        {"lower bound missed", [](CXioDataFile& im) { im.addLowerBound("a", "6"); }, false},
        {"upper bound missed", [](CXioDataFile& im) { im.addUpperBound("a", "4"); }, false},
        {"upper bound on a missing key", [](CXioDataFile& im) { im.addUpperBound("d", "1"); },
         true},
        {"lower bound on a missing key", [](CXioDataFile& im) { im.addLowerBound("d", "1"); },
         false},
        {"one of, hit",
         [](CXioDataFile& im) {
             im.addOneOf("a", "4");
             im.addOneOf("a", "5");
         },
         true},
        {"one of, miss", [](CXioDataFile& im) { im.addOneOf("a", "4"); }, false},
        {"one of on a missing key", [](CXioDataFile& im) { im.addOneOf("d", "4"); }, false},
        {"empty one of on a missing key", [](CXioDataFile& im) { im.addOneOf("d", ""); }, true},
        {"excluded", [](CXioDataFile& im) { im.addExcluded("a", "5"); }, false},
        {"excluded empty, key empty", [](CXioDataFile& im) { im.addExcluded("c", ""); }, false},
        {"excluded empty, key missing", [](CXioDataFile& im) { im.addExcluded("d", ""); }, false},
        {"excluded other", [](CXioDataFile& im) { im.addExcluded("a", "6"); }, true},
        {"begins with", [](CXioDataFile& im) { im.addMatch("b", "Hel", 8); }, true},
        {"begins with, case", [](CXioDataFile& im) { im.addMatch("b", "hel", 8); }, false},
        {"begins with, no case", [](CXioDataFile& im) { im.addMatch("b", "hEL", 18); }, true},
        {"contains", [](CXioDataFile& im) { im.addMatch("b", "ll", 0); }, true},
        {"contains, miss", [](CXioDataFile& im) { im.addMatch("b", "xx", 0); }, false},
        {"empty match", [](CXioDataFile& im) { im.addMatch("b", "", 8); }, true},
        {"match on a missing key", [](CXioDataFile& im) { im.addMatch("d", "x", 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXioDataFile im;
        ASSERT_EQ(0, im.setField("a", "5"));
        ASSERT_EQ(0, im.setField("b", "Hello"));
        ASSERT_EQ(0, im.setField("c", ""));
        c.add(im);
        EXPECT_TRUE(im.hasConditions());
        EXPECT_EQ(c.passes, im.passesConditions(*im.currentObject()));
        im.clearSelection();
        EXPECT_FALSE(im.hasConditions());
    }

    // Case folding and "contains" never split a two-byte character: the
    // second byte of 0x83 0x41 is not an 'A'.
    CXioDataFile sjis;
    ASSERT_EQ(0, sjis.setField("s", "\x83\x41"));
    sjis.addMatch("s", "\x83\x61", 18);
    EXPECT_FALSE(sjis.passesConditions(*sjis.currentObject()));
    sjis.clearSelection();
    sjis.addMatch("s", "A", 0);
    EXPECT_FALSE(sjis.passesConditions(*sjis.currentObject()));
}

TEST(DataFile, ResetEmptiesEverything) {
    CXioDataFile im;
    Fill(im, {"1", "2"});
    im.addLowerBound("a", "1");
    im.setDataPath("/x/data");
    im.setBackupPath("/x/backup");
    im.reset();
    EXPECT_TRUE(im.isEmpty());
    EXPECT_TRUE(im.noCurrent());
    EXPECT_EQ(0, im.maxId());
    EXPECT_FALSE(im.hasConditions());
    EXPECT_EQ("", im.dataPath());
    EXPECT_EQ("", im.backupPath());
}

}  // namespace
