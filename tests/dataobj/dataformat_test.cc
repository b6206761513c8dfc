// Reader and writer of the text data-file format: byte-exact round trips,
// offsets, bad input, selection while reading, and the three kinds of write
// (whole file, one object in place with the tail from the backup copy,
// append), alone and in sequences on one image.
#include "dataobj/dataformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "support/fault_env.h"
#include "support/testutil.h"

namespace {

using acctest::ReadFile;
using acctest::WriteFile;

const std::string kExample =
    "object 1\r\n"
    "status=0\r\n"
    "msg=first line\r\n"
    "\tsecond line\r\n"
    "end\r\n"
    "object 2\r\n"
    "pid=1234\r\n"
    "object members\r\n"
    "_item=7\r\n"
    "_item=9\r\n"
    "end\r\n"
    "end\r\n";

// Canonical text of an object with plain fields (test data).
std::string Obj(const std::string& id, std::vector<std::pair<std::string, std::string>> fields) {
    std::string s = "object " + id + "\r\n";
    for (auto& [k, v] : fields) s += k + "=" + v + "\r\n";
    return s + "end\r\n";
}

const CXioEntry* Field(const CXioObject& o, const std::string& key) {
    for (const CXioEntry& e : o.fields)
        if (e.key == key) return &e;
    return nullptr;
}

const CXioObject* Find(const CXioDataFile& im, const std::string& id) {
    for (const CXioObject& o : im.objects())
        if (o.id == id) return &o;
    return nullptr;
}

std::vector<std::string> Ids(const CXioDataFile& im) {
    std::vector<std::string> ids;
    for (const CXioObject& o : im.objects()) ids.push_back(o.id);
    return ids;
}

// Counts what is written through a file, to show how much a write touches.
class CountingFile : public ComFileWrapper {
  public:
    explicit CountingFile(std::unique_ptr<ComFile> f) : ComFileWrapper(std::move(f)) {}
    ComErr Write(const void* buf, size_t n) override {
        written += static_cast<int64_t>(n);
        return ComFileWrapper::Write(buf, n);
    }
    int64_t Seek(int64_t off, int whence) override {
        int64_t p = ComFileWrapper::Seek(off, whence);
        seeks.push_back(p);
        return p;
    }

    int64_t written = 0;
    std::vector<int64_t> seeks;
};

// A file that keeps only what is written to it, at any offset.
class SparseFile : public ComFile {
  public:
    int64_t Read(void*, size_t) override { return 0; }
    ComErr Write(const void* b, size_t n) override {
        writes.emplace_back(pos, std::string(static_cast<const char*>(b), n));
        pos += static_cast<int64_t>(n);
        size = std::max(size, pos);
        return kComOk;
    }
    int64_t Seek(int64_t off, int whence) override {
        int64_t p = whence == SEEK_SET ? off : whence == SEEK_END ? size + off : pos + off;
        if (p < 0) return -1;
        return pos = p;
    }
    ComErr TruncateHere() override {
        size = pos;
        return kComOk;
    }
    int64_t Size() override { return size; }
    ComErr Sync() override { return kComOk; }
    ComErr RemoveName(const char*) override { return kComFileNotFound; }
    ComErr RenameName(const char*, const char*) override { return kComFileNotFound; }

    int64_t size = 0, pos = 0;
    std::vector<std::pair<int64_t, std::string>> writes;
};

class DataFormat : public ::testing::Test {
  protected:
    // Puts bytes into the data file (and, as the store does when it opens a
    // file for writing, into the backup copy) and opens it for the image.
    void Open(CXioDataFile& im, const std::string& bytes, bool backup = true) {
        // A fresh file each time: an earlier image of the test may still hold
        // its file.
        ++files_;
        path_ = dir_.sub("data" + std::to_string(files_));
        backup_ = dir_.sub("backup" + std::to_string(files_));
        WriteFile(path_, bytes);
        if (backup) WriteFile(backup_, bytes);
        im.file().reset();
        ASSERT_EQ(kComOk,
                  comEnv()->Open(path_.c_str(), kComExclusive, kComOpenExisting, &im.file()));
        im.setDataPath(path_.c_str());
        im.setBackupPath(backup ? backup_.c_str() : "");
    }
    int Read(CXioDataFile& im, const std::string& bytes, const char* onlyId = nullptr,
             const char* requiredId = nullptr) {
        Open(im, bytes);
        return readDataFile(im, onlyId, requiredId, buf_);
    }
    int WriteAll(CXioDataFile& im, const CXioVeto& veto = {}) {
        return writeBack(im, nullptr, false, veto, buf_);
    }
    int WriteOne(CXioDataFile& im, const char* id) {
        EXPECT_EQ(0, im.position(id, 0) > 0 ? 0 : -1) << "no object " << id;
        return writeBack(im, id, false, {}, buf_);
    }
    int Append(CXioDataFile& im, const char* id) { return writeBack(im, id, true, {}, buf_); }
    std::string Contents() const { return ReadFile(path_); }
    // Reads what the data file holds now into a fresh image.
    int Reread(CXioDataFile& im) { return Read(im, Contents()); }

    acctest::TempDir dir_;
    int files_ = 0;
    std::string path_, backup_;
    char buf_[kXioBufferSize];
};

// ---------------------------------------------------------------- reading

TEST_F(DataFormat, ExampleFileReadsAndWritesBackByteForByte) {
    CXioDataFile im;
    ASSERT_EQ(0, Read(im, kExample));
    ASSERT_EQ(2, im.objectCount());
    EXPECT_EQ(2, im.maxId());
    EXPECT_EQ(1, im.currentId());  // cursor on the first object

    const CXioObject& o1 = im.objects().front();
    EXPECT_EQ("1", o1.id);
    ASSERT_NE(nullptr, Field(o1, "status"));
    EXPECT_EQ("0", Field(o1, "status")->value);
    EXPECT_EQ("first line\nsecond line", Field(o1, "msg")->value);
    EXPECT_EQ(0, o1.startOffset);
    EXPECT_EQ(static_cast<int64_t>(kExample.find("object 2")), o1.endOffset);

    const CXioObject& o2 = im.objects().back();
    EXPECT_EQ("2", o2.id);
    EXPECT_EQ("1234", Field(o2, "pid")->value);
    ASSERT_EQ(1u, o2.subLists.size());
    EXPECT_EQ("members", o2.subLists.front().name);
    std::vector<std::string> items;
    for (const CXioEntry& e : o2.subLists.front().items) items.push_back(e.value);
    EXPECT_EQ((std::vector<std::string>{"7", "9"}), items);
    EXPECT_EQ(static_cast<int64_t>(kExample.find("object 2")), o2.startOffset);
    EXPECT_EQ(static_cast<int64_t>(kExample.size()), o2.endOffset);

    ASSERT_EQ(0, WriteAll(im));
    EXPECT_EQ(kExample, Contents());
}

TEST_F(DataFormat, CanonicalFilesRoundTripByteForByte) {
    const std::string cases[] = {
        kExample,
        // empty values, repeated keys, a value holding '='
        "object 5\r\na=\r\na=x\r\nb=c=d\r\nempty=\r\nend\r\n",
        // a continuation of empty lines, a continuation holding spaces and TABs
        "object 1\r\nmsg=\r\n\t\r\n\t  x\t\r\nend\r\n",
        // unnamed and empty sub-lists, several sub-lists, no fields
        "object 1\r\nobject \r\n_item=1\r\nend\r\nobject grp\r\nend\r\nobject "
        "b\r\n_item=\r\nend\r\n"
        "end\r\n",
        // an object without anything, negative and large ids
        "object -3\r\nend\r\nobject 99999\r\nk=v\r\nend\r\n",
        // Shift_JIS text (bytes 0x82 0xA0, a katakana byte, a trail byte '=')
        "object 1\r\nname=\x82\xa0\xb1\x83\x3d\r\nend\r\n",
        // an item broken over two lines, as the writer breaks one holding LF
        "object 1\r\nobject s\r\n_item=a\r\n\tb\r\nend\r\nend\r\n",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, bytes));
        ASSERT_EQ(0, WriteAll(im));
        EXPECT_EQ(bytes, Contents());
    }
}

TEST_F(DataFormat, OffsetsFollowTheBytesOfTheFile) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<int64_t, int64_t>> offsets;  // start, end per object
    };
    const std::string lf = "object 1\nk=v\nend\nobject 2\nend\n";
    const std::string spaces = "   object 1\r\n  k=v\r\n end\r\n\r\n  object 2\r\n  end  x\r\n";
    const std::string noEnd = "object 1\r\nend\r\nobject 2\r\nk=v\r\n";
    const std::string noEndNoLf = "object 1\r\nend\r\nobject 2\r\nk=v\r\nend";
    const std::string gaps = "junk\r\nobject 7\r\nend\r\nmore junk\r\nobject 8\r\nend\r\n";
    const Case cases[] = {
        {"LF only", lf, {{0, 17}, {17, 30}}},
        {"leading spaces", spaces, {{3, 26}, {30, 50}}},
        {"last end line missing", noEnd, {{0, 15}, {15, 30}}},
        {"last line cut", noEndNoLf, {{0, 15}, {15, 33}}},
        {"lines between objects", gaps, {{6, 21}, {32, 47}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, c.bytes));
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const CXioObject& o : im.objects()) got.emplace_back(o.startOffset, o.endOffset);
        EXPECT_EQ(c.offsets, got);
        // Each object starts with its object line in the file.
        for (const CXioObject& o : im.objects())
            EXPECT_EQ(0, c.bytes.compare(o.startOffset, 7, "object "));
    }
    // Spaces before a field line are not part of the key.
    CXioDataFile im;
    ASSERT_EQ(0, Read(im, spaces));
    ASSERT_EQ(1u, im.objects().front().fields.size());
    EXPECT_EQ("k", im.objects().front().fields.front().key);
}

TEST_F(DataFormat, FileEndsCleanOnlyOnALineEndBetweenObjects) {
    // A value that brings the file to exactly one read buffer, so that its
    // last byte is the last byte of a full read.
    auto filled = [](const std::string& tail) {
        std::string head = "object 1\r\nk=";
        return head + std::string(kXioBufferSize - head.size() - tail.size(), 'v') + tail;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool clean;
    };
    const Case cases[] = {
        {"empty file", "", true},
        {"clean file", kExample, true},
        {"lone LF", "object 1\nk=v\nend\n", true},
        {"end line with more behind", "object 1\r\nend  x\r\n", true},
        {"empty lines and junk after the last end",
         kExample + "\r\n\r\ngarbage\r\nobjects 3\r\nend\r\n  \r\n", true},
        {"full buffer ending at a line end", filled("\r\nend\r\n"), true},
        {"cut last line", "object 1\r\na=1\r\nb=part", false},
        {"end without line end", "object 1\r\na=1\r\nend", false},
        {"junk without line end after the last end", kExample + "gar", false},
        {"spaces without line end after the last end", kExample + "   ", false},
        {"missing end line", kExample + "object 3\r\nk=v\r\n", false},
        {"open sub-list", "object 1\r\nobject s\r\n_item=4\r\n", false},
        {"sub-list closed, object open", "object 1\r\nobject s\r\nend\r\n", false},
        {"full buffer cut", filled("\r\nend\r"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXioDataFile im;
        int rc = Read(im, c.bytes);
        EXPECT_TRUE(rc == 0 || rc == -110) << rc;
        EXPECT_EQ(c.clean, im.endsClean());
    }

    // An object the selection leaves out still has to be closed.
    CXioDataFile skipped;
    skipped.addExcludeId(3);
    ASSERT_EQ(0, Read(skipped, kExample + "object 3\r\nobject s\r\nend\r\n"));
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), Ids(skipped));
    EXPECT_FALSE(skipped.endsClean());
    // A read that stops behind one object does not know how the file ends.
    CXioDataFile only;
    ASSERT_EQ(0, Read(only, kExample, "1"));
    EXPECT_FALSE(only.endsClean());
    // An image that was not read stands for an empty file.
    EXPECT_TRUE(CXioDataFile().endsClean());
}

TEST_F(DataFormat, AReadToTheEndKnowsTheHashOfEveryByte) {
    // Across buffer boundaries, with an unterminated last line and bytes
    // that are no object: the hash is comHash64 of all the file's bytes, as
    // a second read of the file would find it. A read that stopped at the
    // object it wanted does not know it.
    std::string big;
    for (int i = 1; big.size() < 3 * kXioBufferSize; ++i)
        big += "object " + std::to_string(i) + "\r\nname=" + std::string(100, 'a' + i % 26) +
               "\r\nend\r\n";
    for (const std::string& bytes : {std::string(), std::string(kExample), big, big + "name=no end",
                                     std::string("\x00\xff garbage\n")}) {
        CXioDataFile im;
        Read(im, bytes);
        uint64_t hash = 0;
        ASSERT_TRUE(im.readHash(&hash)) << bytes.size();
        EXPECT_EQ(comHash64(bytes.data(), bytes.size()), hash) << bytes.size();
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), im.readSize());
    }
    CXioDataFile im;
    ASSERT_EQ(0, Read(im, big, "2"));
    uint64_t hash = 0;
    EXPECT_FALSE(im.readHash(&hash));
}

TEST_F(DataFormat, BadInputReadsWithADefinedResult) {
    std::string binary;
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        binary += static_cast<char>(x >> 24);
    }
    std::string bigValue(5 * 1024 * 1024, 'v');
    struct Case {
        const char* name;
        std::string bytes;
        int rc;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"empty file", "", -110, {}},
        {"no object line", "hello\r\nk=v\r\nend\r\n", -110, {}},
        {"end without an object", "end\r\nend\r\nobject 1\r\na=1\r\nend\r\nend\r\n", 0, {"1"}},
        {"object line without an id", "object\r\na=1\r\nend\r\n", 0, {"1"}},
        {"objects token must stand alone", "objects 1\r\nobject\t1\r\n", -110, {}},
        {"three megabytes without a line end", std::string(3 << 20, 'x'), -110, {}},
        {"NUL bytes", std::string("object 1\r\na=x\0y\r\n\0b=2\r\nc=3\r\nend\r\n", 33), 0, {"1"}},
        {"cut in the middle of a line", "object 1\r\na=1\r\nb=part", 0, {"1"}},
        {"binary bytes", binary, 0, {}},  // rc and ids not checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXioDataFile im;
        int rc = Read(im, c.bytes);
        if (std::string(c.name) == "binary bytes") {
            EXPECT_TRUE(rc == 0 || rc == -110) << rc;
            continue;
        }
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.ids, Ids(im));
    }

    // What the lines of the NUL case and the cut case gave.
    CXioDataFile nul;
    ASSERT_EQ(0, Read(nul, std::string("object 1\r\na=x\0y\r\n\0b=2\r\nc=3\r\nend\r\n", 33)));
    const CXioObject& o = nul.objects().front();
    ASSERT_EQ(2u, o.fields.size());
    EXPECT_EQ("x", Field(o, "a")->value);
    EXPECT_EQ("3", Field(o, "c")->value);

    CXioDataFile cut;
    const std::string cutBytes = "object 1\r\na=1\r\nb=part";
    ASSERT_EQ(0, Read(cut, cutBytes));
    EXPECT_EQ(1u, cut.objects().front().fields.size());
    EXPECT_EQ(static_cast<int64_t>(cutBytes.size()), cut.objects().front().endOffset);

    // Lines without "=" and with an empty key are left out; a key of more
    // than 63 bytes is cut.
    CXioDataFile keys;
    ASSERT_EQ(0, Read(keys, "object 1\r\nnoequals\r\n=novalue\r\n" + std::string(70, 'k') +
                                "=1\r\na=1\r\nend\r\n"));
    const CXioObject& k = keys.objects().front();
    ASSERT_EQ(2u, k.fields.size());
    EXPECT_EQ(std::string(63, 'k'), k.fields.front().key);

    // Cut at 63 bytes, an id, a key or a sub-list name whose 63rd byte starts
    // a two-byte character loses that character whole.
    const std::string sjis = std::string(62, '1') + "\x82\xa0" + "9";
    CXioDataFile names;
    ASSERT_EQ(0, Read(names, "object " + sjis + "\r\n" + sjis + "=v\r\nobject " + sjis +
                                 "\r\n_item=1\r\nend\r\nend\r\n"));
    const CXioObject& n = names.objects().front();
    EXPECT_EQ(std::string(62, '1'), n.id);
    ASSERT_EQ(1u, n.fields.size());
    EXPECT_EQ(std::string(62, '1'), n.fields.front().key);
    ASSERT_EQ(1u, n.subLists.size());
    EXPECT_EQ(std::string(62, '1'), n.subLists.front().name);

    // A value of several megabytes is read whole and written back.
    CXioDataFile big;
    const std::string bigFile = "object 1\r\nbig=" + bigValue + "\r\nend\r\n";
    ASSERT_EQ(0, Read(big, bigFile));
    EXPECT_EQ(bigValue.size(), big.objects().front().fields.front().value.size());
    ASSERT_EQ(0, WriteAll(big));
    EXPECT_EQ(bigFile, Contents());
}

TEST_F(DataFormat, OnlyIdAndRequiredId) {
    const std::string three = kExample + Obj("3", {{"k", "v"}});
    CXioDataFile only;
    ASSERT_EQ(0, Read(only, three, "2"));
    ASSERT_EQ((std::vector<std::string>{"2"}), Ids(only));
    EXPECT_EQ(2, only.currentId());
    const CXioObject& o = only.objects().front();
    EXPECT_EQ(1u, o.subLists.size());  // the sub-list of the object is read
    EXPECT_EQ(static_cast<int64_t>(three.find("object 2")), o.startOffset);
    EXPECT_EQ(static_cast<int64_t>(kExample.size()), o.endOffset);

    CXioDataFile missing;
    EXPECT_EQ(-110, Read(missing, three, "4"));

    CXioDataFile required;
    EXPECT_EQ(0, Read(required, three, nullptr, "3"));
    EXPECT_EQ(3, required.objectCount());
    CXioDataFile requiredMissing;
    EXPECT_EQ(-110, Read(requiredMissing, three, nullptr, "4"));

    // Max id is the highest id read, in any order.
    CXioDataFile ids;
    ASSERT_EQ(0, Read(ids, "object 7\r\nend\r\nobject 3\r\nend\r\n"));
    EXPECT_EQ(7, ids.maxId());
}

TEST_F(DataFormat, SelectionIsAppliedWhileReading) {
    // Object 1 has two sub-lists: skipping it must not turn its second
    // sub-list into an object.
    const std::string bytes =
        "object 1\r\na=1\r\nobject s1\r\n_item=1\r\nend\r\nobject names\r\n_item=2\r\nend\r\n"
        "end\r\n" +
        Obj("2", {{"a", "2"}, {"b", "x"}}) + Obj("3", {{"a", "3"}});

    CXioDataFile excluded;
    ASSERT_EQ(0, excluded.addExcludeId(1));
    ASSERT_EQ(0, Read(excluded, bytes));
    EXPECT_EQ((std::vector<std::string>{"2", "3"}), Ids(excluded));
    EXPECT_EQ(3, excluded.maxId());

    CXioDataFile included;
    ASSERT_EQ(0, included.addIncludeId(2));
    ASSERT_EQ(0, Read(included, bytes));
    EXPECT_EQ((std::vector<std::string>{"2"}), Ids(included));
    EXPECT_EQ(3, included.maxId());  // every id read counts

    CXioDataFile names;
    ASSERT_EQ(0, names.addNameFilter("b", 0));
    ASSERT_EQ(0, names.addNameFilter("s1", 0));
    ASSERT_EQ(0, Read(names, bytes));
    ASSERT_EQ(3, names.objectCount());
    const CXioObject& n1 = names.objects().front();
    EXPECT_TRUE(n1.fields.empty());
    ASSERT_EQ(1u, n1.subLists.size());
    EXPECT_EQ("s1", n1.subLists.front().name);
    EXPECT_EQ("x", Field(*Find(names, "2"), "b")->value);

    // A continuation of a skipped field is skipped with it.
    CXioDataFile skipMsg;
    ASSERT_EQ(0, skipMsg.addNameFilter("msg", 1));
    ASSERT_EQ(0, Read(skipMsg, kExample));
    const CXioObject& e1 = skipMsg.objects().front();
    ASSERT_EQ(1u, e1.fields.size());
    EXPECT_EQ("0", Field(e1, "status")->value);

    CXioDataFile cond;
    ASSERT_EQ(0, cond.addLowerBound("a", "2"));
    ASSERT_EQ(0, Read(cond, bytes));
    EXPECT_EQ((std::vector<std::string>{"2", "3"}), Ids(cond));

    // The last object without an end line is tested too.
    CXioDataFile condOpen;
    ASSERT_EQ(0, condOpen.addUpperBound("a", "2"));
    ASSERT_EQ(0, Read(condOpen, bytes + "object 4\r\na=9\r\n"));
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), Ids(condOpen));

    CXioDataFile none;
    ASSERT_EQ(0, none.addOneOf("a", "7"));
    EXPECT_EQ(-110, Read(none, bytes));
}

// ---------------------------------------------------------------- writing

TEST_F(DataFormat, WriterLeavesOutOmittedEntriesAndCarriageReturns) {
    CXioDataFile im;
    ASSERT_EQ(0, Read(im, kExample));
    im.firstObject();
    ASSERT_EQ(0, im.setField("status", "", true));   // omitted, kept in memory
    ASSERT_EQ(0, im.setField("note", "a\rb\r\nc"));  // CR not written
    im.nextObject();
    ASSERT_EQ(0, im.removeSubListId("members", 7, false));
    ASSERT_EQ(0, WriteAll(im));
    EXPECT_EQ(
        "object 1\r\nmsg=first line\r\n\tsecond line\r\nnote=ab\r\n\tc\r\nend\r\n"
        "object 2\r\npid=1234\r\nobject members\r\n_item=9\r\nend\r\nend\r\n",
        Contents());

    im.firstObject();
    ASSERT_EQ(0, im.setField("status", "5", true));  // reappears in its place
    ASSERT_EQ(0, WriteAll(im));
    EXPECT_EQ(0u, Contents().find("object 1\r\nstatus=5\r\nmsg="));
}

TEST_F(DataFormat, WholeRewriteFollowsSortIndexAndVeto) {
    CXioDataFile im;
    ASSERT_EQ(0,
              Read(im, Obj("1", {{"n", "b"}}) + Obj("2", {{"n", "a"}}) + Obj("3", {{"n", "c"}})));
    ASSERT_EQ(0, im.addSortKey("n", "1"));
    ASSERT_EQ(0, im.buildSortIndex());
    ASSERT_EQ(0, WriteAll(im, [](CXioDataFile& image) { return image.currentId() == 3; }));
    EXPECT_EQ(Obj("2", {{"n", "a"}}) + Obj("1", {{"n", "b"}}), Contents());

    CXioDataFile empty;
    EXPECT_EQ(-110, Read(empty, ""));
    EXPECT_EQ(-110, WriteAll(empty));
}

TEST_F(DataFormat, RewriteOfOneObjectGrowsAndShrinksTheFile) {
    const std::string tail = kExample.substr(kExample.find("object 2"));
    for (const std::string& msg : {std::string(20000, 'L'), std::string("s")}) {
        SCOPED_TRACE(msg.size());
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, kExample));
        im.firstObject();
        ASSERT_EQ(0, im.setField("msg", msg.c_str()));
        ASSERT_EQ(0, WriteOne(im, "1"));
        const std::string obj1 = Obj("1", {{"status", "0"}, {"msg", msg}});
        EXPECT_EQ(obj1 + tail, Contents());
        EXPECT_EQ(static_cast<int64_t>(obj1.size()) - im.objects().front().endOffset, im.shift());
    }
}

TEST_F(DataFormat, AppendAndInPlaceTouchOnlyWhatChanged) {
    std::string big;
    for (int i = 1; i <= 200; ++i) big += Obj(std::to_string(i), {{"k", std::string(100, 'x')}});

    CXioDataFile im;
    ASSERT_EQ(0, Read(im, big));
    auto* counting = new CountingFile(std::move(im.file()));
    im.file().reset(counting);

    ASSERT_EQ(0, im.lastObject());
    ASSERT_EQ(0, im.addObjectNode("201"));
    ASSERT_EQ(0, im.setField("k", "new"));
    ASSERT_EQ(0, Append(im, "201"));
    const std::string added = Obj("201", {{"k", "new"}});
    EXPECT_EQ(big + added, Contents());
    EXPECT_EQ(static_cast<int64_t>(added.size()), counting->written);
    EXPECT_EQ(static_cast<int64_t>(big.size()), counting->seeks.back());

    // The last object read: its text, then the appended object again.
    counting->written = 0;
    im.position("200", 0);
    ASSERT_EQ(0, im.setField("k", "y"));
    ASSERT_EQ(0, WriteOne(im, "200"));
    const std::string obj200 = Obj("200", {{"k", "y"}});
    EXPECT_EQ(static_cast<int64_t>(obj200.size() + added.size()), counting->written);
    EXPECT_EQ(big.substr(0, big.find("object 200\r\n")) + obj200 + added, Contents());
}

TEST_F(DataFormat, AppendKeepsTheEarlierBytes) {
    CXioDataFile im;
    ASSERT_EQ(0, Read(im, kExample));
    im.lastObject();
    ASSERT_EQ(0, im.addObjectNode("3"));
    ASSERT_EQ(0, im.setField("a", "1"));
    ASSERT_EQ(0, Append(im, "3"));
    EXPECT_EQ(kExample + Obj("3", {{"a", "1"}}), Contents());
}

TEST_F(DataFormat, RewriteAfterAnOnlyIdReadKeepsTheOtherObjects) {
    const std::string before = "junk line\r\n" + Obj("1", {{"a", "1"}});
    const std::string after = "\r\n" + Obj("3", {{"c", "3"}});
    CXioDataFile im;
    ASSERT_EQ(0, Read(im, before + Obj("2", {{"b", "2"}}) + after, "2"));
    ASSERT_EQ(0, im.setField("b", "changed"));
    ASSERT_EQ(0, writeBack(im, "2", false, {}, buf_));
    EXPECT_EQ(before + Obj("2", {{"b", "changed"}}) + after, Contents());
    // The id must be the current object's.
    EXPECT_EQ(-54, writeBack(im, "1", false, {}, buf_));
}

// Several writes through one image: each must find the file as the earlier
// ones left it.
TEST_F(DataFormat, SequencesOfWritesOnOneImage) {
    const std::string o1 = Obj("1", {{"a", "1"}}), o2 = Obj("2", {{"b", "2"}}),
                      o3 = Obj("3", {{"c", "3"}});
    const std::string base = o1 + o2 + o3;

    {
        SCOPED_TRACE("the same object twice, the file new and empty (a status record saved twice)");
        CXioDataFile im;
        EXPECT_EQ(-110, Read(im, ""));
        ASSERT_EQ(0, im.setField("status", "0"));  // makes object 1
        ASSERT_EQ(0, WriteOne(im, "1"));
        ASSERT_EQ(0, im.setField("status", "-114"));
        ASSERT_EQ(0, im.setField("msg", "x"));
        ASSERT_EQ(0, WriteOne(im, "1"));
        ASSERT_EQ(0, im.setField("msg", ""));
        ASSERT_EQ(0, WriteOne(im, "1"));
        EXPECT_EQ(Obj("1", {{"status", "-114"}, {"msg", ""}}), Contents());
    }
    {
        SCOPED_TRACE("a later object, then an earlier one, then the later one again");
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, base));
        im.position("3", 0);
        ASSERT_EQ(0, im.setField("c", std::string(500, 'c').c_str()));
        ASSERT_EQ(0, WriteOne(im, "3"));
        im.position("1", 0);
        ASSERT_EQ(0, im.setField("a", ""));
        ASSERT_EQ(0, WriteOne(im, "1"));
        im.position("3", 0);
        ASSERT_EQ(0, im.setField("c", "short"));
        ASSERT_EQ(0, WriteOne(im, "3"));
        EXPECT_EQ(Obj("1", {{"a", ""}}) + o2 + Obj("3", {{"c", "short"}}), Contents());
    }
    {
        SCOPED_TRACE("append, then rewrite an object before it, then the appended one");
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, base));
        im.lastObject();
        ASSERT_EQ(0, im.addObjectNode("4"));
        ASSERT_EQ(0, im.setField("d", "4"));
        ASSERT_EQ(0, Append(im, "4"));
        im.lastObject();
        ASSERT_EQ(0, im.addObjectNode("5"));
        ASSERT_EQ(0, im.setField("e", "5"));
        ASSERT_EQ(0, Append(im, "5"));
        im.position("2", 0);
        ASSERT_EQ(0, im.setField("b", "22"));
        ASSERT_EQ(0, WriteOne(im, "2"));
        im.position("4", 0);
        ASSERT_EQ(0, im.setField("d", "44444"));
        ASSERT_EQ(0, WriteOne(im, "4"));
        EXPECT_EQ(
            o1 + Obj("2", {{"b", "22"}}) + o3 + Obj("4", {{"d", "44444"}}) + Obj("5", {{"e", "5"}}),
            Contents());
    }
    {
        SCOPED_TRACE("a vetoed object leaves the file; a later rewrite keeps it out");
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, base));
        im.position("2", 0);
        ASSERT_EQ(0, writeBack(
                         im, "2", false, [](CXioDataFile&) { return true; }, buf_));
        EXPECT_EQ(o1 + o3, Contents());
        im.position("1", 0);
        ASSERT_EQ(0, im.setField("a", "x"));
        ASSERT_EQ(0, WriteOne(im, "1"));
        EXPECT_EQ(Obj("1", {{"a", "x"}}) + o3, Contents());
    }
    {
        SCOPED_TRACE("the whole file, then one object");
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, base));
        im.position("1", 0);
        ASSERT_EQ(0, im.move(5));  // now last
        ASSERT_EQ(0, WriteAll(im));
        im.position("3", 0);
        ASSERT_EQ(0, im.setField("c", "33"));
        ASSERT_EQ(0, WriteOne(im, "3"));
        EXPECT_EQ(o2 + Obj("3", {{"c", "33"}}) + o1, Contents());
    }
    {
        SCOPED_TRACE("read again after a write: the backup copy no longer is the file");
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, base));
        ASSERT_EQ(0, im.setField("a", std::string(300, 'a').c_str()));
        ASSERT_EQ(0, WriteOne(im, "1"));
        ASSERT_EQ(0, readDataFile(im, nullptr, nullptr, buf_));
        im.position("2", 0);
        ASSERT_EQ(0, im.setField("b", "x"));
        ASSERT_EQ(0, WriteOne(im, "2"));
        EXPECT_EQ(Obj("1", {{"a", std::string(300, 'a')}}) + Obj("2", {{"b", "x"}}) + o3,
                  Contents());
    }
    {
        SCOPED_TRACE("a new object written in place goes before the file's objects");
        CXioDataFile im;
        ASSERT_EQ(0, Read(im, base));
        ASSERT_EQ(0, im.addObjectNode("9", true));
        ASSERT_EQ(0, im.setField("z", "9"));
        ASSERT_EQ(0, WriteOne(im, "9"));
        ASSERT_EQ(0, im.setField("z", "99"));
        ASSERT_EQ(0, WriteOne(im, "9"));
        EXPECT_EQ(Obj("9", {{"z", "99"}}) + base, Contents());
        CXioDataFile back;
        ASSERT_EQ(0, Reread(back));
        EXPECT_EQ((std::vector<std::string>{"9", "1", "2", "3"}), Ids(back));
    }
}

TEST_F(DataFormat, BackupCopyProblemsLeaveTheFileUnchanged) {
    CXioDataFile im;
    ASSERT_EQ(0, Read(im, kExample));
    im.firstObject();
    ASSERT_EQ(0, im.setField("status", "1"));

    // Locked by another handle.
    std::unique_ptr<ComFile> holder;
    ASSERT_EQ(kComOk, comEnv()->Open(backup_.c_str(), kComExclusive, kComOpenExisting, &holder));
    EXPECT_EQ(-56, WriteOne(im, "1"));
    EXPECT_EQ(kExample, Contents());
    holder.reset();

    // Missing while object 2 would have to come from it.
    std::remove(backup_.c_str());
    EXPECT_EQ(-57, WriteOne(im, "1"));
    EXPECT_EQ(kExample, Contents());

    // Missing and nothing behind the object: the object is written.
    im.lastObject();
    ASSERT_EQ(0, im.setField("pid", "1"));
    ASSERT_EQ(0, WriteOne(im, "2"));
    EXPECT_EQ(kExample.substr(0, kExample.find("object 2")) + "object 2\r\npid=1\r\n" +
                  "object members\r\n_item=7\r\n_item=9\r\nend\r\nend\r\n",
              Contents());
}

TEST_F(DataFormat, FailingCallsGiveTheirCodes) {
    struct Case {
        acctest::FaultOp op;
        int nth;
        const char* where;  // part of the path
        int readRc, writeRc;
    };
    // Calls on the data file: Seek(0) and Reads while reading; Seek, Write,
    // Truncate while rewriting object 1; Seek and Read of the backup copy.
    const Case cases[] = {
        {acctest::FaultOp::kRead, 1, "data", -103, 0},
        {acctest::FaultOp::kSeek, 1, "data", -103, 0},
        {acctest::FaultOp::kSeek, 2, "data", 0, -103},
        {acctest::FaultOp::kWrite, 1, "data", 0, -104},
        {acctest::FaultOp::kWrite, 2, "data", 0, -104},
        {acctest::FaultOp::kTruncate, 1, "data", 0, -109},
        {acctest::FaultOp::kSeek, 1, "backup", 0, -103},
        {acctest::FaultOp::kRead, 1, "backup", 0, -104},
        {acctest::FaultOp::kOpen, 1, "backup", 0, -57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.nth) + " " +
                     c.where);
        acctest::FaultEnv env;
        acctest::ScopedEnv use(&env);
        ComErr err = c.op == acctest::FaultOp::kOpen ? kComOther : kComNoSpace;
        env.FailNth(c.op, c.nth, err, EIO, 1, dir_.sub(c.where));
        CXioDataFile im;
        int rc = Read(im, kExample);
        EXPECT_EQ(c.readRc, rc);
        if (rc != 0) continue;
        im.firstObject();
        ASSERT_EQ(0, im.setField("status", "1"));
        EXPECT_EQ(c.writeRc, WriteOne(im, "1"));
        // After a failed rewrite the image writes the whole file next time.
        env.Clear();
        ASSERT_EQ(0, WriteOne(im, "1"));
        std::string expected = kExample;
        expected.replace(expected.find("status=0"), 8, "status=1");
        EXPECT_EQ(expected, Contents());
    }
    // No read buffer.
    CXioDataFile im;
    Open(im, kExample);
    EXPECT_EQ(-52, readDataFile(im, nullptr, nullptr, nullptr));
}

TEST_F(DataFormat, OffsetsBeyondTwoGigabytes) {
    // The image knows an object far into a large file; its rewrite must land
    // there, not at a wrapped 32-bit offset.
    CXioDataFile im;
    auto* sparse = new SparseFile;
    im.file().reset(sparse);
    const int64_t start = 3'000'000'000LL;
    ASSERT_EQ(0, im.addObjectNode("1"));
    im.objects().front().startOffset = start;
    im.objects().front().endOffset = start + 15;
    im.setReadSize(start + 15);
    sparse->size = start + 15;
    ASSERT_EQ(0, im.setField("k", "v"));
    ASSERT_EQ(0, writeBack(im, "1", false, {}, buf_));
    ASSERT_EQ(1u, sparse->writes.size());
    EXPECT_EQ(start, sparse->writes[0].first);
    EXPECT_EQ(Obj("1", {{"k", "v"}}), sparse->writes[0].second);
    EXPECT_EQ(start + static_cast<int64_t>(sparse->writes[0].second.size()), sparse->size);

    // Appended behind 5 GB, then rewritten in place.
    sparse->size = 5'000'000'000LL;
    sparse->writes.clear();
    im.lastObject();
    ASSERT_EQ(0, im.addObjectNode("2"));
    ASSERT_EQ(0, Append(im, "2"));
    ASSERT_EQ(0, im.setField("x", "y"));
    ASSERT_EQ(0, writeBack(im, "2", false, {}, buf_));
    ASSERT_EQ(2u, sparse->writes.size());
    EXPECT_EQ(5'000'000'000LL, sparse->writes[0].first);
    EXPECT_EQ(5'000'000'000LL, sparse->writes[1].first);
}

}  // namespace
