// Records and record lists: the base behaviour, loading through a store with
// default settings, list members from entries, preset ids, sub-lists, and
// text lists.
#include "dataobj/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/recordlist.h"
#include "dataobj/store.h"
#include "support/store_fixture.h"
#include "support/store_testrec.h"
#include "support/testutil.h"

namespace {

using acctest::ReadFile;
using acctest::TestRecord;
using acctest::WriteFile;

// Member ids in list order; member(i) is taken to be non-null for every i below memberCount.
std::vector<int> Ids(const CXioRecordList& list) {
    std::vector<int> ids;
    for (int i = 0; i < list.memberCount(); ++i) ids.push_back(list.member(i)->id());
    return ids;
}

// An image with one object holding the given fields.
void Fill(CXioDataFile& image, const std::vector<std::pair<const char*, const char*>>& fields) {
    // All fields go into a single object node; repeated keys such as "_item" become separate
    // entries, as the list tests below rely on.
    image.addObjectNode("1");
    for (auto& [k, v] : fields) image.setField(k, v, false, nullptr, false, true);
}

class RecordTest : public acctest::StoreFixture {};

TEST_F(RecordTest, BaseBehaviour) {
    CXioRecord r;
    CXioDataFile image;
    std::string path = "unchanged";
    // The base record has no fields, so any name is rejected with -70.
    EXPECT_EQ(-70, r.setField("any", "x"));
    EXPECT_TRUE(r.deepLoad());
    EXPECT_EQ(nullptr, r.displayName());
    EXPECT_TRUE(r.isAudited());
    // -58 is the base record's answer for having no data file, and load and loadAll below pass the
    // same code through.
    EXPECT_EQ(-58, r.getPath(path));
    EXPECT_EQ(0, r.prepareWrite(image));
    // Writing fails with -54, while reading succeeds and does nothing.
    EXPECT_EQ(-54, r.writeFields(image));
    EXPECT_EQ(0, r.readFields(image));
    EXPECT_FALSE(r.vetoWrite(image));
    EXPECT_EQ(0, r.prepareRead(image));
    EXPECT_FALSE(r.skipLoad());
    EXPECT_TRUE(r.readFieldsFlag());
    // Index -1 and token 0 mean the record is held by no store; since newStoreToken never gives 0,
    // 0 can mean none.
    EXPECT_EQ(-1, r.storeIndex());
    EXPECT_EQ(0, r.storeToken());
    // No data file: load and loadAll give the record's own code.
    EXPECT_EQ(-58, r.load(1));
    EXPECT_EQ(-58, r.loadAll());
    // The id takes the id value's validation.
    EXPECT_EQ(0, r.setId(42));
    EXPECT_EQ(42, r.id());
    // A rejected id leaves the previous id in place.
    EXPECT_EQ(-63, r.setId(1234567890));
    EXPECT_EQ(42, r.id());
}

TEST_F(RecordTest, StoreTokensNeverRepeatAndAreNeverZero) {
    std::set<int> seen;
    for (int i = 0; i < 1000; ++i) {
        int t = CXioRecord::newStoreToken();
        EXPECT_NE(0, t);
        // insert reports false for a value already in the set, which would reveal a repeated
        // token.
        EXPECT_TRUE(seen.insert(t).second);
    }
}

TEST_F(RecordTest, LoadAndLoadAllGoThroughAStoreThatIsGoneAfterwards) {
    // Two objects, ids 3 and 5, each written from its "object N" line to its "end" line with CRLF
    // endings; only object 5 has a note.
    WriteFile(Data("test/rec"),
              "object 3\r\nvalue=three\r\nend\r\nobject 5\r\nvalue=five\r\n"
              "note=n\r\nend\r\n");
    TestRecord rec("test/rec");
    // The note is set beforehand to check that loading replaces it.
    rec.setField("note", "stale");
    ASSERT_EQ(0, rec.load(5));
    EXPECT_EQ(5, rec.id());
    EXPECT_STREQ("five", rec.value());
    EXPECT_STREQ("n", rec.note());
    // loadAll reads the whole file and leaves the record holding the first object, id 3.
    ASSERT_EQ(0, rec.loadAll());
    EXPECT_EQ(3, rec.id());
    EXPECT_STREQ("three", rec.value());
    EXPECT_STREQ("", rec.note());  // cleared before reading
    // An id missing from the file and a file that does not exist both give -110.
    EXPECT_EQ(-110, rec.load(4));
    TestRecord missing("test/missing");
    EXPECT_EQ(-110, missing.loadAll());
    // The store released the file: it can be opened for writing at once.
    CXioStore store;
    // One attempt with no wait keeps openOrCreate from waiting out a locked file, so its success
    // shows that nothing still holds the file.
    store.setRetryCount(1);
    store.setRetryInterval(0);
    EXPECT_EQ(0, store.openOrCreate(rec));
}

TEST_F(RecordTest, LoadThroughATemporaryStoreKeepsTheRecordInItsStore) {
    WriteFile(Data("test/rec"), "object 1\r\nvalue=one\r\nend\r\n");
    CXioStore store;
    TestRecord rec("test/rec");
    // Loading through an explicit store gives the record that store's index and token.
    ASSERT_EQ(0, store.loadObject(rec, 1));
    const int index = rec.storeIndex(), token = rec.storeToken();
    ASSERT_EQ(0, rec.load(1));
    ASSERT_EQ(0, rec.loadAll());
    // Loading through a temporary store later does not move the record out of its store, which
    // still accepts fillRecord and closeRecord for it.
    EXPECT_EQ(index, rec.storeIndex());
    EXPECT_EQ(token, rec.storeToken());
    EXPECT_EQ(0, store.fillRecord(rec));
    EXPECT_EQ(0, store.closeRecord(rec));
}

// ---------------------------------------------------------------------------
// Record lists

TEST_F(RecordTest, ListMembersFromEntriesSkipLastIdAndHonourFirstIndexAndLimit) {
    CXioDataFile image;
    // "_lastid" is bookkeeping, not a member; only the "_item" entries become members.
    Fill(image, {{"_lastid", "9"}, {"_item", "3"}, {"_item", "7"}});
    CXioRecordList list;
    // A plain record list does not deep-load, so its members get only their ids.
    EXPECT_FALSE(list.deepLoad());
    ASSERT_EQ(0, list.readFields(image));
    EXPECT_EQ((std::vector<int>{3, 7}), Ids(list));

    CXioRecordList limited;
    limited.setMemberLimit(1);
    ASSERT_EQ(0, limited.readFields(image));
    EXPECT_EQ((std::vector<int>{3}), Ids(limited));

    CXioRecordList later;
    // The first index counts _item entries from zero, so 1 skips the 3.
    later.setFirstIndex(1);
    ASSERT_EQ(0, later.readFields(image));
    EXPECT_EQ((std::vector<int>{7}), Ids(later));

    // Read again, the list holds the new members only.
    ASSERT_EQ(0, list.readFields(image));
    // The count is 2, not 4, so reading again does not add to the earlier members.
    EXPECT_EQ(2, list.memberCount());

    // Entries marked deleted are no members; an empty object gives 0.
    image.removeIdItem(3, false, false);
    ASSERT_EQ(0, list.readFields(image));
    EXPECT_EQ((std::vector<int>{7}), Ids(list));
    CXioDataFile empty;
    EXPECT_EQ(0, list.readFields(empty));
}

// Drops odd ids, as a list that filters its members by access rights would.
class EvenList : public CXioRecordList {
  public:
    // Returning true discards the member; here every odd id is dropped.
    bool dropMember(CXioRecord& m) override { return m.id() % 2 != 0; }
};

TEST_F(RecordTest, DroppedMembersDoNotCountAgainstTheLimit) {
    CXioDataFile image;
    Fill(image, {{"_item", "1"}, {"_item", "2"}, {"_item", "3"}, {"_item", "4"}, {"_item", "6"}});
    EvenList list;
    list.setMemberLimit(2);
    ASSERT_EQ(0, list.readFields(image));
    // 1 and 3 are dropped without counting; the limit of 2 is reached at 4, so 6 is never taken.
    EXPECT_EQ((std::vector<int>{2, 4}), Ids(list));
}

// A list whose members load their own files ("test/m/<id>").
class DeepList : public CXioRecordList {
  public:
    // With the flag set, loadAll reads the index file and then loads each member from the file
    // named by the member's own getPath.
    DeepList() { setDeepLoadFlag(true); }
    int getPath(std::string& out) override {
        out = "test/m/index";
        return 0;
    }
    std::unique_ptr<CXioRecord> newMember() override {
        // newMember decides the class of every member, so each member gets PathRecord's file
        // naming.
        auto m = std::make_unique<PathRecord>();
        return m;
    }
    class PathRecord : public TestRecord {
      public:
        int getPath(std::string& out) override {
            // -99 is just a distinct code that loadAll is expected to pass back unchanged.
            if (id() == 13) return -99;  // a member that cannot name its file
            out = "test/m/" + std::to_string(id());
            return 0;
        }
    };
};

TEST_F(RecordTest, DeepLoadLoadsMembersKeepsMissingOnesAndStopsAtOtherFailures) {
    WriteFile(Data("test/m/index"),
              "object 1\r\n_lastid=3\r\n_item=1\r\n_item=2\r\n_item=3\r\nend\r\n");
    WriteFile(Data("test/m/1"), "object 1\r\nvalue=one\r\nend\r\n");
    WriteFile(Data("test/m/3"), "object 3\r\nvalue=three\r\nend\r\n");
    DeepList list;
    ASSERT_EQ(0, list.loadAll());
    ASSERT_EQ((std::vector<int>{1, 2, 3}), Ids(list));
    EXPECT_STREQ("one", static_cast<TestRecord*>(list.member(0))->value());
    // A member whose file is missing stays in the list with an empty value.
    EXPECT_STREQ("", static_cast<TestRecord*>(list.member(1))->value());  // file missing
    EXPECT_STREQ("three", static_cast<TestRecord*>(list.member(2))->value());

    WriteFile(Data("test/m/index"), "object 1\r\n_item=1\r\n_item=13\r\n_item=3\r\nend\r\n");
    // Loading stops at id 13 and returns its code; only the member loaded before it stays, and 13
    // and 3 are not kept.
    EXPECT_EQ(-99, list.loadAll());
    EXPECT_EQ((std::vector<int>{1}), Ids(list));
}

TEST_F(RecordTest, LoadIdsPresetsTheMembersWithoutReadingAgain) {
    WriteFile(Data("test/list"), "object 1\r\n_lastid=8\r\n_item=5\r\n_item=8\r\nend\r\n");
    class List : public CXioRecordList {
      public:
        int getPath(std::string& out) override {
            out = "test/list";
            return 0;
        }
    } list;
    // loadIds answers with the number of ids read and keeps them as preset ids without making
    // members; it also sets skipLoad.
    EXPECT_EQ(2, list.loadIds());
    EXPECT_EQ((std::vector<int>{5, 8}), list.presetIds());
    EXPECT_EQ(0, list.memberCount());
    EXPECT_TRUE(list.skipLoad());
    // The file is not read again: the members come from the preset ids.
    std::remove(Data("test/list").c_str());
    // With skipLoad set, loadAll builds the members from the preset ids, so the removed file is
    // never opened.
    ASSERT_EQ(0, list.loadAll());
    EXPECT_EQ((std::vector<int>{5, 8}), Ids(list));
    // removeId drops the id from both the members and the preset ids.
    list.removeId(5);
    EXPECT_EQ((std::vector<int>{8}), Ids(list));
    EXPECT_EQ((std::vector<int>{8}), list.presetIds());
    // Without a file there are no ids.
    EXPECT_EQ(0, list.loadIds());
    EXPECT_FALSE(list.skipLoad());
}

TEST_F(RecordTest, SubListRoundTripKeepsTheIdsInOrder) {
    CXioDataFile image;
    image.addObjectNode("1");
    // The true flag lets the repeated 4 in, so the sub-list holds four ids.
    for (int id : {9, 4, 7, 4}) image.addSubListId("members", id, true);
    image.addSubListId("other", 1);
    CXioRecordList list;
    ASSERT_EQ(0, list.readFromSubList("members", image));
    EXPECT_EQ((std::vector<int>{9, 4, 7, 4}), Ids(list));

    CXioDataFile out;
    out.addObjectNode("1");
    out.addSubListId("members", 99);  // replaced
    // true writes every member, the repeated 4 included.
    ASSERT_EQ(0, list.writeToSubList("members", out, true));
    ASSERT_EQ(0, out.findSubList("members"));
    std::vector<int> written;
    out.firstItem();
    // findSubList positions the image on the sub-list; currentItem gives null past its last entry,
    // which ends the loop.
    for (const CXioEntry* it = out.currentItem(); it; out.nextItem(), it = out.currentItem())
        written.push_back(CXioDataFile::toNumber(it->text()));
    EXPECT_EQ((std::vector<int>{9, 4, 7, 4}), written);

    // Written with the duplicate check, 4 is there once.
    ASSERT_EQ(0, list.writeToSubList("members", out, false));
    ASSERT_EQ(0, out.findSubList("members"));
    // 9, 4 and 7: the second 4 is left out.
    EXPECT_EQ(3, out.itemCount());

    // A missing sub-list is an empty list, no error.
    ASSERT_EQ(0, list.readFromSubList("absent", image));
    // Reading an absent sub-list also clears the members left from the earlier read.
    EXPECT_EQ(0, list.memberCount());
}

TEST_F(RecordTest, MemberOperations) {
    CXioRecordList a, b;
    ASSERT_EQ(0, a.insertId(1));
    ASSERT_EQ(0, a.insertId(3));
    // The third argument is the id to insert behind.
    ASSERT_EQ(0, a.insertId(2, false, 1));   // behind 1
    // Without the duplicate flag, an existing member is not added again, yet the call still
    // answers 0.
    ASSERT_EQ(0, a.insertId(3));             // already a member
    ASSERT_EQ(0, a.insertId(0, false, 77));  // afterId missing: at the end
    EXPECT_EQ((std::vector<int>{1, 2, 3, 0}), Ids(a));
    // true allows the duplicate, giving five members.
    ASSERT_EQ(0, a.insertId(3, true));
    EXPECT_EQ(5, a.memberCount());
    a.removeAt(4);
    a.removeAt(3);
    // removeAt ignores an index out of range.
    a.removeAt(9);  // out of range: nothing
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Ids(a));

    EXPECT_FALSE(a.hasNoMember(2));
    EXPECT_TRUE(a.hasNoMember(4));
    // A non-empty list shares all its members with itself.
    EXPECT_FALSE(a.isDisjoint(a));
    b.insertId(4);
    b.insertId(5);
    EXPECT_TRUE(a.isDisjoint(b));
    b.insertId(3);
    EXPECT_FALSE(a.isDisjoint(b));

    // takeAll appends b's members, the repeated 3 included, and leaves b empty.
    ASSERT_EQ(0, a.takeAll(b));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 3}), Ids(a));
    EXPECT_EQ(0, b.memberCount());

    // setIds replaces b's members: false skips the repeated 3, and the later call with true copies
    // all six rather than adding to the first five.
    ASSERT_EQ(0, b.setIds(a, false));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Ids(b));
    ASSERT_EQ(0, b.setIds(a, true));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 3}), Ids(b));

    // clearFields drops every member.
    b.clearFields();
    EXPECT_EQ(0, b.memberCount());
}

// ---------------------------------------------------------------------------
// Text lists

TEST_F(RecordTest, TextListReadsFieldsAndWritesLinesOrMembers) {
    CXioDataFile image;
    Fill(image, {{"_item", "alpha"}, {"_item", "beta"}});
    CXioTextList list;
    ASSERT_EQ(0, list.readFields(image));
    ASSERT_EQ(2, list.memberCount());
    EXPECT_STREQ("alpha", list.memberText(0));
    EXPECT_STREQ("beta", list.memberText(1));
    // An index out of range gives an empty string, not null.
    EXPECT_STREQ("", list.memberText(5));

    // "gamma" goes in behind "alpha".
    ASSERT_EQ(0, list.insertText("gamma", false, "alpha"));
    ASSERT_EQ(0, list.insertText("beta"));  // a duplicate is not added
    EXPECT_EQ(3, list.memberCount());
    EXPECT_STREQ("gamma", list.memberText(1));

    // The members, no duplicates in the image: alpha and beta are there.
    ASSERT_EQ(0, list.writeFields(image));
    // The image already held alpha and beta, so only gamma is added, giving three fields.
    EXPECT_EQ(3, image.fieldCount());

    // The bulk text's lines instead of the members.
    CXioDataFile out;
    // With bulk text set, writeFields writes its lines instead of the members. The repeated "one"
    // is written once while duplicates are refused (2 fields) and twice once they are allowed (3
    // fields).
    list.setBulkText("one\ntwo\none");
    ASSERT_EQ(0, list.writeFields(out));
    EXPECT_EQ(2, out.fieldCount());
    list.setNoDuplicates(false);
    CXioDataFile out2;
    ASSERT_EQ(0, list.writeFields(out2));
    EXPECT_EQ(3, out2.fieldCount());
}

TEST_F(RecordTest, TextListRefusesLongLinesAndARepeatedReferenceText) {
    CXioTextList list;
    CXioDataFile image;
    // A 255-character line is accepted, and a 256-character one fails with -62.
    list.setBulkText((std::string(255, 'a') + "\nshort").c_str());
    EXPECT_EQ(0, list.writeFields(image));
    CXioDataFile image2;
    list.setBulkText((std::string(256, 'a') + "\nshort").c_str());
    EXPECT_EQ(-62, list.writeFields(image2));
    EXPECT_TRUE(image2.isEmpty());  // nothing written

    CXioTextList members;
    // The reference text may appear once among the members; a second "me", added with duplicates
    // allowed, makes writeFields fail with -50 before anything is written.
    members.setReferenceText("me");
    members.insertText("me");
    members.insertText("you");
    CXioDataFile image3;
    EXPECT_EQ(0, members.writeFields(image3));
    members.insertText("me", true);
    CXioDataFile image4;
    EXPECT_EQ(-50, members.writeFields(image4));
    EXPECT_TRUE(image4.isEmpty());
}

TEST_F(RecordTest, TextListThroughTheStore) {
    class Names : public CXioTextList {
      public:
        int getPath(std::string& out) override {
            out = "test/names";
            return 0;
        }
    } names;
    names.insertText("anna");
    names.insertText("bert");
    {
        CXioStore store;
        // openOrCreate must come before updateObject; the store is destroyed at the end of the
        // block, before the file is read back.
        ASSERT_EQ(0, store.openOrCreate(names));
        ASSERT_EQ(0, store.updateObject(names, 1));
    }
    // The members are written in insertion order, one _item line each, inside object 1.
    EXPECT_EQ("object 1\r\n_item=anna\r\n_item=bert\r\nend\r\n", ReadFile(Data("test/names")));
    Names again;
    // A fresh list loads through its own getPath without an explicit store.
    ASSERT_EQ(0, again.loadAll());
    ASSERT_EQ(2, again.memberCount());
    EXPECT_STREQ("bert", again.memberText(1));
}

}  // namespace
