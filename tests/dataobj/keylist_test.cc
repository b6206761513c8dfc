/*
 * Tests a key list that keeps copies of byte blocks under optional C-string keys in insertion
 * order, and an object key list that owns and destroys the objects it holds. The helpers read a
 * list back through keyAt and dataAt as "key=data" text, fill it with values made from the keys,
 * and look up text by key. FailingList overrides allocData and grow so the tests can check that
 * every operation running out of memory leaves the list unchanged. The return codes seen here are
 * 0 for success, -1 with no array, -2 for a bad argument, -3 when memory runs out and -4 for an
 * index out of range; find answers 1 on a hit.
 */
#include "dataobj/keylist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "key=data" of every item, in order; "-" stands for a null key or data.
std::string dump(CXKeyList& list) {
    std::string out;
    // Walks indexes up to count(); a failing keyAt or dataAt is recorded as a test failure, but
    // the loop goes on and prints that slot as "-=-".
    for (int i = 0; i < list.count(); ++i) {
        const char* key = nullptr;
        void* data = nullptr;
        EXPECT_EQ(0, list.keyAt(i, &key));
        EXPECT_EQ(0, list.dataAt(i, &data));
        if (!out.empty()) out += ",";
        out += key ? key : "-";
        out += "=";
        // Data is read as a NUL-terminated string, so only items stored with their terminator can
        // be dumped; binary items such as "bin" are never passed here.
        out += data ? static_cast<const char*>(data) : "-";
    }
    return out;
}

void fill(CXKeyList& list, const std::vector<const char*>& keys) {
    // Each value is "v" plus the key, e.g. "a" gives "va". The temporary string lives only to the
    // end of the statement, so the list must copy it. ASSERT_EQ in a void helper returns from fill
    // only, not from the calling test.
    for (const char* k : keys) ASSERT_EQ(0, list.addString(k, (std::string("v") + k).c_str()));
}

const char* findText(CXKeyList& list, const char* key, bool noCase = false) {
    void* data = nullptr;
    int ret = noCase ? list.findNoCase(key, &data) : list.find(key, &data);
    // Any answer but 1 becomes nullptr, so callers cannot tell a miss from an error code.
    return ret == 1 ? static_cast<const char*>(data) : nullptr;
}

// A list whose data allocations start failing after a number of successes,
// and whose growth can be refused: the ways memory runs out in practice.
class FailingList : public CXKeyList {
  public:
    // Counts successful allocations down; once it reaches 0, every allocData call fails until it
    // is reset. For example, 1 lets one allocation through and fails the next.
    int allocsLeft = -1;  // -1: never fail
    bool failGrow = false;

    void* allocData(size_t size) override {
        // A null block is what the base allocator gives when memory runs out, and the list turns
        // it into -3.
        if (allocsLeft == 0) return nullptr;
        if (allocsLeft > 0) --allocsLeft;
        return CXKeyList::allocData(size);
    }
    // -3 matches the out-of-memory code, so a refused growth looks to callers just like a failed
    // allocation.
    int grow() override { return failGrow ? -3 : CXKeyList::grow(); }
};

TEST(KeyList, StartsAt128AndDoublesKeepingOrder) {
    CXKeyList list;
    EXPECT_EQ(128, list.capacity());
    EXPECT_EQ(0, list.count());
    // 129 items are one more than the initial 128, which forces exactly one doubling.
    for (int i = 0; i < 129; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_EQ(0, list.addString(key.c_str(), std::to_string(i).c_str()));
    }
    EXPECT_EQ(256, list.capacity());
    ASSERT_EQ(129, list.count());
    for (int i = 0; i < 129; ++i) {
        const char* key = nullptr;
        void* data = nullptr;
        ASSERT_EQ(0, list.keyAt(i, &key));
        ASSERT_EQ(0, list.dataAt(i, &data));
        EXPECT_EQ("k" + std::to_string(i), key);
        EXPECT_STREQ(std::to_string(i).c_str(), static_cast<const char*>(data));
    }
}

TEST(KeyList, InsertAtBoundsAndOrder) {
    CXKeyList list;
    fill(list, {"a", "c"});
    // The arguments are key, data, data length (3 covers two characters and the terminator), index
    // and a flag; index 1 puts "b" between "a" and "c".
    EXPECT_EQ(0, list.insertAt("b", "vb", 3, 1, false));
    EXPECT_EQ(0, list.insertAt("d", "vd", 3, list.count(), false));  // index == count appends
    EXPECT_EQ(0, list.insertAt("0", "v0", 3, 0, false));
    // Valid indexes run from 0 to count inclusive. count+1 and negative indexes give -2, as does a
    // negative length in the next call but one.
    EXPECT_EQ(-2, list.insertAt("x", "vx", 3, list.count() + 1, false));
    EXPECT_EQ(-2, list.insertAt("x", "vx", 3, -1, false));
    EXPECT_EQ(-2, list.insertAt("x", "vx", -1, 0, false));
    EXPECT_EQ("0=v0,a=va,b=vb,c=vc,d=vd", dump(list));
}

TEST(KeyList, DataIsCopiedAndKeysMayRepeat) {
    CXKeyList list;
    char buf[] = "abc";
    // buf is changed after it is added, yet the dump still shows "abc", so addString copies the
    // text.
    ASSERT_EQ(0, list.addString("k", buf));
    ASSERT_EQ(0, list.addString("k", "second"));
    // A null key and null data are both accepted, and dump shows each as "-".
    ASSERT_EQ(0, list.addString(nullptr, nullptr));
    buf[0] = 'X';
    EXPECT_EQ("k=abc,k=second,-=-", dump(list));
    // With repeated keys, find answers with the first match in list order.
    EXPECT_STREQ("abc", findText(list, "k"));

    // Binary data: exactly length bytes are copied.
    const unsigned char bytes[4] = {0, 0xff, 1, 2};
    // The leading 0 byte would cut a string copy short; memcmp over all 4 bytes checks that the
    // whole length was copied.
    ASSERT_EQ(0, list.add("bin", bytes, 4));
    void* data = nullptr;
    ASSERT_EQ(1, list.find("bin", &data));
    EXPECT_EQ(0, std::memcmp(bytes, data, 4));
}

TEST(KeyList, FindAndFindNoCase) {
    CXKeyList list;
    void* data = nullptr;
    // On an empty list, a lookup is a plain miss (0), not an error.
    EXPECT_EQ(0, list.find(nullptr, &data));  // empty list
    EXPECT_EQ(0, list.findNoCase(nullptr, &data));

    ASSERT_EQ(0, list.addString(nullptr, "keyless"));
    fill(list, {"key", "Other", "key"});
    // The keyless item was added first, so a null key matches it before any keyed item.
    EXPECT_STREQ("keyless", findText(list, nullptr));  // null key: the first item
    EXPECT_STREQ("vkey", findText(list, "key"));
    EXPECT_EQ(nullptr, findText(list, "KEY"));
    EXPECT_STREQ("vkey", findText(list, "KEY", true));
    EXPECT_STREQ("vOther", findText(list, "oTHER", true));
    // Matching covers the whole key, so a prefix such as "ke" does not find "key".
    EXPECT_EQ(nullptr, findText(list, "ke", true));
    EXPECT_EQ(nullptr, findText(list, "", true));  // keyless items never match a key
    // A null output pointer is an argument error even though the key exists.
    EXPECT_EQ(-2, list.find("key", nullptr));
}

TEST(KeyList, RemoveByKeyKeepsOrderOfTheRest) {
    CXKeyList list;
    fill(list, {"a", "b", "a", "c"});
    // remove answers with the number of items removed; both "a" items go.
    EXPECT_EQ(2, list.remove("a"));
    EXPECT_EQ("b=vb,c=vc", dump(list));
    EXPECT_EQ(0, list.remove("zz"));
    // A null key matches every item, so the two remaining items are removed.
    EXPECT_EQ(2, list.remove(nullptr));
    EXPECT_EQ(0, list.count());
    EXPECT_EQ(0, list.remove(nullptr));

    fill(list, {"x", "y", "z"});
    EXPECT_EQ(0, list.removeAt(1));
    EXPECT_EQ("x=vx,z=vz", dump(list));
    // After the removal, count is 2, so index 2 is out of range. This differs from insertAt, where
    // index == count is valid.
    EXPECT_EQ(-4, list.removeAt(2));
    EXPECT_EQ(-4, list.removeAt(-1));
    EXPECT_EQ(0, list.removeAt(1));
    EXPECT_EQ(0, list.removeAt(0));
    EXPECT_EQ(0, list.count());
    const char* key = nullptr;
    EXPECT_EQ(-4, list.keyAt(0, &key));  // freed slots hold nothing
}

TEST(KeyList, SetAtAndSetAll) {
    CXKeyList list;
    ASSERT_EQ(0, list.addString(nullptr, "n"));
    fill(list, {"a", "b", "a"});
    // The arguments are key, data and length; setAll replaces the data of every item with that key
    // and answers with the count. The keyless item is left alone.
    EXPECT_EQ(2, list.setAll("a", "new", 4));
    EXPECT_EQ("-=n,a=new,b=vb,a=new", dump(list));
    EXPECT_EQ(0, list.setAll("none", "x", 2));
    // A null key matches all four items, including the keyless one.
    EXPECT_EQ(4, list.setAll(nullptr, "all", 4));
    EXPECT_EQ("-=all,a=all,b=all,a=all", dump(list));

    // setAt takes data, length, index, in a different order from insertAt; index 2 is the "b"
    // item.
    EXPECT_EQ(0, list.setAt("one", 4, 2));
    // Null data with length 0 clears the item's data to null.
    EXPECT_EQ(0, list.setAt(nullptr, 0, 3));
    EXPECT_EQ("-=all,a=all,b=one,a=-", dump(list));
    // Index 4 equals count, so it is out of range. A negative length gives -2 even at a valid
    // index.
    EXPECT_EQ(-4, list.setAt("x", 2, 4));
    EXPECT_EQ(-2, list.setAt("x", -1, 0));
    EXPECT_EQ(-2, list.setAll("a", "x", -1));
}

TEST(KeyList, AdoptedTextBelongsToTheList) {
    CXKeyList list;
    char* text = strdup("adopted");
    // The text itself becomes the item's data, and the list frees it.
    ASSERT_EQ(0, list.addAdopted("k", text));
    void* data = nullptr;
    ASSERT_EQ(1, list.find("k", &data));
    EXPECT_EQ(text, data);  // stored itself, not a copy; freed with the list (leak check)
}

TEST(KeyList, CloneIsIndependent) {
    CXKeyList list;
    fill(list, {"a", "b"});
    ASSERT_EQ(0, list.addString("n", nullptr));
    // clone returns a new list on the heap that the caller must delete.
    CXKeyList* copy = list.clone();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(dump(list), dump(*copy));
    // Three items fit the initial capacity, so the copy reports 128.
    EXPECT_EQ(128, copy->capacity());

    EXPECT_EQ(0, copy->setAt("changed", 8, 0));
    EXPECT_EQ(1, copy->remove("b"));
    EXPECT_EQ(0, copy->addString("c", "vc"));
    // Changes to the copy leave the original as it was, so the two do not share items or data.
    EXPECT_EQ("a=va,b=vb,n=-", dump(list));
    EXPECT_EQ("a=changed,n=-,c=vc", dump(*copy));
    delete copy;
}

TEST(KeyList, ConcatAndLength) {
    CXKeyList list;
    // concat returns a new block that the caller must either release with freeData or hand to the
    // list with addAdopted.
    char* s = list.concat("ab", "cd");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("abcd", s);
    list.freeData(s);
    // A null second part gives a copy of the first; a null first part gives nullptr.
    s = list.concat("ab", nullptr);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("ab", s);
    // A concatenation can be handed to the list without a copy.
    EXPECT_EQ(0, list.addAdopted("k", s));
    EXPECT_EQ(nullptr, list.concat(nullptr, "x"));
    EXPECT_EQ(0, list.length(nullptr));
    EXPECT_EQ(3, list.length("abc"));
    // A zero-size request gets no block, which is why add with length 0 stores null data.
    EXPECT_EQ(nullptr, list.allocData(0));
}

TEST(KeyList, ArgumentAndRangeCodes) {
    CXKeyList list;
    fill(list, {"a"});
    const char* key = nullptr;
    void* data = nullptr;
    EXPECT_EQ(-2, list.keyAt(0, nullptr));
    EXPECT_EQ(-2, list.dataAt(0, nullptr));
    EXPECT_EQ(-4, list.keyAt(1, &key));
    EXPECT_EQ(-4, list.dataAt(-1, &data));
    CXKeyItem* item = nullptr;
    // A null item pointer and a negative length are both argument errors.
    EXPECT_EQ(-2, list.makeItem(nullptr, "k", "d", 2, false));
    EXPECT_EQ(-2, list.makeItem(&item, "k", "d", -1, false));
    EXPECT_EQ(-2, list.setData(nullptr, "d", 2));
    // The failed calls left the single item untouched.
    EXPECT_EQ("a=va", dump(list));
}

TEST(KeyList, WithoutArrayEveryOperationAnswersMinusOne) {
    CXKeyList list;
    fill(list, {"a", "b"});
    // Even though init(0) answers -2, it still clears the items and the array; from then on every
    // call gives -1 until a valid init.
    EXPECT_EQ(-2, list.init(0));  // drops the items and leaves no array
    EXPECT_EQ(0, list.count());
    const char* key = nullptr;
    void* data = nullptr;
    EXPECT_EQ(-1, list.addString("a", "x"));
    EXPECT_EQ(-1, list.insertAt("a", "x", 2, 0, false));
    EXPECT_EQ(-1, list.find("a", &data));
    EXPECT_EQ(-1, list.findNoCase("a", &data));
    EXPECT_EQ(-1, list.keyAt(0, &key));
    EXPECT_EQ(-1, list.dataAt(0, &data));
    EXPECT_EQ(-1, list.remove(nullptr));
    EXPECT_EQ(-1, list.removeAt(0));
    EXPECT_EQ(-1, list.setAt("x", 2, 0));
    EXPECT_EQ(-1, list.setAll(nullptr, "x", 2));
    EXPECT_EQ(-1, list.grow());
    // clone reports the missing array as nullptr rather than as a code.
    EXPECT_EQ(nullptr, list.clone());
    // A new init brings it back.
    EXPECT_EQ(0, list.init(4));
    fill(list, {"a", "b", "c", "d", "e"});
    // The capacity starts at 4, and the fifth item doubles it to 8.
    EXPECT_EQ(8, list.capacity());
}

// Running out of memory in any step leaves the list exactly as it was.
TEST(KeyList, FailedAllocationLeavesListUnchanged) {
    FailingList list;
    fill(list, {"a", "b", "a"});
    const std::string before = dump(list);

    list.allocsLeft = 0;
    // Each of these three needs one data block, and the first allocation is already refused.
    EXPECT_EQ(-3, list.addString("c", "vc"));
    EXPECT_EQ(-3, list.insertAt("c", "vc", 3, 1, false));
    EXPECT_EQ(-3, list.setAt("new", 4, 1));
    EXPECT_EQ(before, dump(list));

    // The second of two replacements fails: the first must not have happened.
    list.allocsLeft = 1;
    // The first "a" replacement gets its block and the second does not. Because the dump is
    // unchanged, setAll must get every block before it replaces any data.
    EXPECT_EQ(-3, list.setAll("a", "new", 4));
    EXPECT_EQ(before, dump(list));
    list.allocsLeft = 2;
    // A null key matches three items: two allocations succeed and the third fails.
    EXPECT_EQ(-3, list.setAll(nullptr, "new", 4));
    EXPECT_EQ(before, dump(list));

    // The previous setAll used up both allowed allocations, so allocsLeft is 0 again and concat
    // fails too.
    EXPECT_EQ(nullptr, list.concat("x", "y"));

    // Adopting needs no data block; null data and empty blocks need none either.
    list.allocsLeft = 0;
    EXPECT_EQ(0, list.addString("n", nullptr));
    // With length 0 no block is needed, so null data is stored and the "ignored" text is never
    // read.
    EXPECT_EQ(0, list.add("z", "ignored", 0));
    EXPECT_EQ(0, list.addAdopted("d", strdup("vd")));
    EXPECT_EQ(before + ",n=-,z=-,d=vd", dump(list));

    list.allocsLeft = -1;
    // With unlimited allocation the same call succeeds and changes only the keyed items.
    EXPECT_EQ(2, list.setAll("a", "new", 4));
    EXPECT_EQ("a=new,b=vb,a=new,n=-,z=-,d=vd", dump(list));
}

TEST(KeyList, FailedGrowthLeavesListUnchanged) {
    FailingList list;
    // With a capacity of 2, a third item needs the array to grow.
    ASSERT_EQ(0, list.init(2));
    fill(list, {"a", "b"});
    list.failGrow = true;
    // All three additions need growth, and growth is refused.
    EXPECT_EQ(-3, list.addString("c", "vc"));
    EXPECT_EQ(-3, list.insertAt("c", "vc", 3, 0, false));
    char* text = strdup("mine");
    EXPECT_EQ(-3, list.addAdopted("c", text));
    std::free(text);  // a refused adoption leaves the text with the caller
    EXPECT_EQ("a=va,b=vb", dump(list));
    EXPECT_EQ(2, list.capacity());

    list.failGrow = false;
    // Only the items are checked after this call, not the capacity that the successful growth may
    // have changed.
    list.allocsLeft = 0;  // grows, then fails to copy the data
    EXPECT_EQ(-3, list.insertAt("c", "vc", 3, 0, false));
    EXPECT_EQ("a=va,b=vb", dump(list));
}

// An object that reports its destruction.
class Tracked : public CXObject {
  public:
    // Only a pointer to the log is kept, so the log must outlive every Tracked; the tests declare
    // it before the list.
    Tracked(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    // Appending the name on destruction lets the tests check which objects died and in what order.
    ~Tracked() override { log_->push_back(name_); }
    const std::string& name() const { return name_; }

  private:
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(ObjectKeyList, OwnsItsObjects) {
    std::vector<std::string> destroyed;
    {
        CXObjectKeyList list;
        for (const char* n : {"a", "b", "c", "d"})
            ASSERT_EQ(0, list.addObject(n, new Tracked(&destroyed, n)));
        CXObject* obj = nullptr;
        ASSERT_EQ(0, list.objectAt(1, &obj));
        EXPECT_EQ("b", static_cast<Tracked*>(obj)->name());

        EXPECT_EQ(0, list.removeAt(1));
        // removeAt destroys the object at once, not when the list goes.
        EXPECT_EQ(std::vector<std::string>{"b"}, destroyed);
        EXPECT_EQ(1, list.remove("c"));
        EXPECT_EQ((std::vector<std::string>{"b", "c"}), destroyed);

        // Replacing a cell destroys the object it held.
        CXObject* repl = new Tracked(&destroyed, "a2");
        // The data block holds the pointer value itself, hence its address and sizeof. The list
        // destroys the old object "a" and owns "a2" from now on.
        EXPECT_EQ(0, list.setAt(&repl, sizeof repl, 0));
        EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), destroyed);
        // An object list refuses to clone and gives nullptr.
        EXPECT_EQ(nullptr, list.clone());
    }
    // The rest go with the list.
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a", "a2", "d"}), destroyed);
}

TEST(ObjectKeyList, HoldsListsAsRows) {
    CXObjectKeyList rows;
    for (int r = 0; r < 3; ++r) {
        auto* row = new CXKeyList;
        // Empty keys differ from null ones: dump prints nothing before "=" instead of "-".
        ASSERT_EQ(0, row->addString("", std::to_string(r).c_str()));
        ASSERT_EQ(0, row->addString("", "col2"));
        // The row is handed over with a null key; the object list owns it from here.
        ASSERT_EQ(0, rows.addObject(nullptr, row));
    }
    CXObject* obj = nullptr;
    ASSERT_EQ(0, rows.objectAt(2, &obj));
    // The static_cast is correct only because every object added was a CXKeyList.
    auto* row = static_cast<CXKeyList*>(obj);
    EXPECT_EQ("=2,=col2", dump(*row));
    // Index 3 equals the count, so it is out of range.
    EXPECT_EQ(-4, rows.objectAt(3, &obj));
    // Destroying the list destroys the rows and their texts (leak check).
}

}  // namespace
