// The text data-file reader and writer, and the store's writes over them.
//
// Input: one byte n, then n % 32 bytes of choices, then the bytes of a data
// file. What must hold for any file:
//  - reading gives the same image whatever sizes the reads come back in;
//  - an only-id read gives the same object, at the same offsets, as the
//    whole read; a required id is found exactly when the file holds it;
//  - a file written from an image reads back to the same objects (carriage
//    returns inside values are not written) and writes again byte for byte;
//  - through the store, on the file as given: rewrites of one object in place
//    (the rest copied from the backup copy), appends of new objects and whole
//    rewrites leave a file that reads back to what was asked for.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dataobj/dataformat.h"
#include "dataobj/store.h"
#include "fuzz_support.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "support/fault_env.h"
#include "support/store_testrec.h"

namespace {

using accfuzz::MemFile;

struct Read {
    int rc = 0;
    std::unique_ptr<CXioDataFile> image = std::make_unique<CXioDataFile>();
};

Read ReadBytes(const std::string& bytes, std::vector<size_t> sizes, const char* onlyId = nullptr,
               const char* requiredId = nullptr) {
    static char buffer[kXioBufferSize];
    Read r;
    r.image->file() = std::make_unique<MemFile>(bytes, std::move(sizes));
    r.rc = readDataFile(*r.image, onlyId, requiredId, buffer);
    return r;
}

std::string Describe(const CXioObject& o) {
    std::string s = "object [" + o.id + "]";
    for (const CXioEntry& f : o.fields) s += " [" + f.key + "]=[" + f.value + "]";
    for (const CXioSubList& l : o.subLists) {
        s += " sub[" + l.name + "]";
        for (const CXioEntry& i : l.items) s += " [" + i.value + "]";
    }
    return s;
}

bool SameEntries(const CXioEntryList& a, const CXioEntryList& b, bool dropCr) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        std::string v = i->value;
        if (dropCr) std::erase(v, '\r');
        if (i->key != j->key || v != j->value || i->omitted != j->omitted || i->kind != j->kind)
            return false;
    }
    return true;
}

// Same id, fields and sub-lists; dropCr: as a then written and read again.
bool SameObject(const CXioObject& a, const CXioObject& b, bool dropCr) {
    if (a.id != b.id || !SameEntries(a.fields, b.fields, dropCr)) return false;
    if (a.subLists.size() != b.subLists.size()) return false;
    for (auto i = a.subLists.begin(), j = b.subLists.begin(); i != a.subLists.end(); ++i, ++j)
        if (i->name != j->name || !SameEntries(i->items, j->items, dropCr)) return false;
    return true;
}

void CheckSameRead(const Read& a, const Read& b, const char* what) {
    FUZZ_CHECK(a.rc == b.rc, std::string(what) + ": result " + std::to_string(a.rc) + " vs " +
                                 std::to_string(b.rc));
    const CXioDataFile& x = *a.image;
    const CXioDataFile& y = *b.image;
    FUZZ_CHECK(x.objectCount() == y.objectCount(), std::string(what) + ": object count");
    FUZZ_CHECK(x.maxId() == y.maxId(), std::string(what) + ": max id");
    FUZZ_CHECK(x.readSize() == y.readSize(), std::string(what) + ": size read");
    FUZZ_CHECK(x.endsClean() == y.endsClean(), std::string(what) + ": clean end");
    auto j = y.objects().begin();
    for (const CXioObject& o : x.objects()) {
        FUZZ_CHECK(SameObject(o, *j, false) && o.startOffset == j->startOffset &&
                       o.endOffset == j->endOffset,
                   std::string(what) + ": " + Describe(o) + " vs " + Describe(*j));
        ++j;
    }
}

// Whole reads in pieces of different sizes give one image.
void CheckSplitReads(const std::string& bytes, const Read& whole, accfuzz::Input& in) {
    std::vector<size_t> sizes;
    for (size_t n = 1 + in.below(4); n > 0; --n) sizes.push_back(1 + in.byte());
    CheckSameRead(whole, ReadBytes(bytes, sizes), "reads of chosen sizes");
    if (bytes.size() < 4096) CheckSameRead(whole, ReadBytes(bytes, {1}), "reads of one byte");
    CheckSameRead(whole, ReadBytes(bytes, {kXioBufferSize - 1, 2, 13}), "reads across buffers");
}

// Whether an only-id or required-id read finds the object by its id: an
// object line without an id (or with one that is cut to nothing) reads as
// object "1" but is no object "1" for an id asked for.
bool Named(const std::string& bytes, const CXioObject& o) {
    size_t start = static_cast<size_t>(o.startOffset);
    if (start >= bytes.size()) return false;
    std::string line = bytes.substr(start, bytes.find('\n', start) - start);
    // As the reader takes a line: one CR before the LF dropped, then cut at a NUL.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find('\0'));
    size_t p = line.find(' ');
    if (p == std::string::npos) return false;
    p = line.find_first_not_of(' ', p);
    if (p == std::string::npos) return false;
    size_t e = line.find(' ', p);
    std::string id = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
    return CXioDataFile::nameLength(id.data(), id.size()) > 0;
}

void CheckOnlyId(const std::string& bytes, const Read& whole, accfuzz::Input& in) {
    if (whole.rc != 0) return;
    const CXioDataFile& im = *whole.image;
    auto it = im.objects().begin();
    std::advance(it, in.below(im.objects().size()));
    const std::string id = it->id;
    const CXioObject* first = nullptr;
    for (const CXioObject& o : im.objects()) {
        if (o.id == id && Named(bytes, o)) {
            first = &o;
            break;
        }
    }
    Read one = ReadBytes(bytes, {1 + static_cast<size_t>(in.byte())}, id.c_str());
    Read req = ReadBytes(bytes, {}, nullptr, id.c_str());
    if (!first) {
        FUZZ_CHECK(one.rc == kRcNotFound, "only id " + id + " found but not named");
        FUZZ_CHECK(req.rc == kRcNotFound, "required id " + id + " found but not named");
        return;
    }
    FUZZ_CHECK(one.rc == 0, "only id " + id + ": " + std::to_string(one.rc));
    FUZZ_CHECK(one.image->objectCount() == 1, "only id " + id + ": more than one object");
    const CXioObject& got = one.image->objects().front();
    FUZZ_CHECK(SameObject(*first, got, false) && first->startOffset == got.startOffset &&
                   first->endOffset == got.endOffset,
               "only id " + id + ": " + Describe(*first) + " vs " + Describe(got));
    FUZZ_CHECK(req.rc == 0, "required id " + id + " not found");
}

// Writes the image as a whole and reads it back.
void CheckRoundTrip(const Read& whole) {
    if (whole.rc != 0) return;
    static char buffer[kXioBufferSize];
    CXioDataFile& im = *whole.image;
    im.file() = std::make_unique<MemFile>("", std::vector<size_t>{});
    int rc = writeBack(im, nullptr, false, {}, buffer);
    FUZZ_CHECK(rc == 0, "write: " + std::to_string(rc));
    const std::string written = static_cast<MemFile&>(*im.file()).bytes();
    Read back = ReadBytes(written, {});
    FUZZ_CHECK(back.rc == 0, "written file reads as " + std::to_string(back.rc));
    FUZZ_CHECK(back.image->objectCount() == im.objectCount(), "written file: object count");
    FUZZ_CHECK(back.image->endsClean(), "written file does not end cleanly");
    auto j = back.image->objects().begin();
    for (const CXioObject& o : im.objects()) {
        FUZZ_CHECK(SameObject(o, *j, true), "written: " + Describe(o) + " read: " + Describe(*j));
        ++j;
    }
    back.image->file() = std::make_unique<MemFile>("", std::vector<size_t>{});
    rc = writeBack(*back.image, nullptr, false, {}, buffer);
    FUZZ_CHECK(rc == 0 && static_cast<MemFile&>(*back.image->file()).bytes() == written,
               "a written file does not write again byte for byte");
}

// ------------------------------------------------------------------ store

// What the data file should read as: objects with the values CR-free (the
// writer leaves CR out; values compare without CR), and whether an id asked
// for finds each.
struct Want {
    CXioObject object;
    bool named;
};

std::vector<Want> WantOf(const std::string& bytes, const Read& whole) {
    std::vector<Want> want;
    if (whole.rc != 0) return want;
    for (const CXioObject& o : whole.image->objects()) {
        Want w{CXioObject{}, Named(bytes, o)};
        w.object.id = o.id;
        w.object.fields = o.fields;
        w.object.subLists = o.subLists;
        for (CXioEntry& f : w.object.fields) std::erase(f.value, '\r');
        for (CXioSubList& l : w.object.subLists)
            for (CXioEntry& i : l.items) std::erase(i.value, '\r');
        want.push_back(std::move(w));
    }
    return want;
}

// What setField("value", v) does to an object.
void SetValue(CXioObject& o, std::string v) {
    std::erase(v, '\r');
    v = v.substr(0, v.find('\0'));
    for (CXioEntry& f : o.fields) {
        if (f.key == "value") {
            f.value = v;
            return;
        }
    }
    CXioEntry e;
    e.key = "value";
    e.value = v;
    o.fields.push_back(std::move(e));
}

const char kRel[] = "fz/rec";

std::string OsDataPath() {
    std::string path, os;
    comPathData(kRel, path);
    comOsPath(path.c_str(), os);
    return os;
}

// The value an operation writes: a few kinds the system meets.
std::string ValueFor(uint8_t pick, const std::string& bytes) {
    switch (pick % 8) {
        case 0: return "";
        case 1: return "plain";
        case 2: return "two\nlines";
        case 3: return "cr\r\nlf and =";
        case 4: return "\x82\xa0\x83\x41 end";  // Shift_JIS text
        case 5: return std::string(9000, 'v');  // longer than the read buffer
        case 6: return bytes.substr(0, std::min<size_t>(200, bytes.find('\0')));
        default: return "x\nobject 9\nend";
    }
}

// The first object that an id asked for finds; none for an id that a
// record cannot hold (more than 9 digits), which no record can ask for.
Want* Find(std::vector<Want>& want, int id) {
    acctest::TestRecord probe;
    if (probe.setId(id) != 0) return nullptr;
    const std::string text = std::to_string(id);
    for (Want& w : want)
        if (w.named && w.object.id == text) return &w;
    return nullptr;
}

int IdOf(const std::vector<Want>& want, uint8_t pick) {
    if (want.empty()) return pick;
    return CXioDataFile::toNumber(want[pick % want.size()].object.id.c_str());
}

void CheckFile(const std::vector<Want>& want, const std::string& what) {
    const std::string bytes = accfuzz::GetFile(OsDataPath());
    Read now = ReadBytes(bytes, {});
    if (want.empty()) {
        FUZZ_CHECK(now.rc == kRcNotFound, what + ": objects where none are wanted");
        return;
    }
    FUZZ_CHECK(now.rc == 0, what + ": file reads as " + std::to_string(now.rc));
    FUZZ_CHECK(now.image->objectCount() == static_cast<int>(want.size()),
               what + ": " + std::to_string(now.image->objectCount()) + " objects, wanted " +
                   std::to_string(want.size()));
    auto w = want.begin();
    for (const CXioObject& o : now.image->objects()) {
        FUZZ_CHECK(SameObject(o, w->object, true),
                   what + ": read " + Describe(o) + " wanted " + Describe(w->object));
        ++w;
    }
}

void StoreOps(const std::string& bytes, const Read& whole, accfuzz::Input& in) {
    static accfuzz::ChunkedEnv env;
    static bool based = [] {
        const std::string base = accfuzz::ScratchDir() + "/datafile";
        accfuzz::LayOutBase(base, false);
        return comPathSetBase(base.c_str()) == 0;
    }();
    FUZZ_CHECK(based, "base directory");
    env.setReadSizes({1 + static_cast<size_t>(in.byte()) * 37});
    acctest::ScopedEnv use(&env);
    const std::string path = OsDataPath();
    FUZZ_CHECK(accfuzz::PutFile(path, bytes), "cannot write " + path);
    std::vector<Want> want = WantOf(bytes, whole);

    for (int n = in.below(4); n >= 0 && !in.empty(); --n) {
        const uint8_t op = in.byte(), pick = in.byte();
        const std::string value = ValueFor(in.byte(), bytes);
        const int id = IdOf(want, pick);
        acctest::TestRecord r(kRel);
        std::string what;
        {
            CXioStore store;
            store.setRetryCount(1);
            store.setRetryInterval(0);
            switch (op % 4) {
                case 0: {  // one object rewritten in place
                    what = "update " + std::to_string(id);
                    Want* w = Find(want, id);
                    int rc = store.openObject(r, id);
                    if (!w) {
                        FUZZ_CHECK(rc != 0, what + ": opened an object that is not there");
                        break;
                    }
                    FUZZ_CHECK(rc == 0, what + ": open " + std::to_string(rc));
                    r.setValue(value);
                    rc = store.updateObject(r, id);
                    FUZZ_CHECK(rc == 0, what + ": " + std::to_string(rc));
                    SetValue(w->object, value);
                    break;
                }
                case 1: {  // a new object appended
                    what = "insert";
                    Read before = ReadBytes(accfuzz::GetFile(path), {});
                    int rc = store.openOrCreate(r);
                    FUZZ_CHECK(rc == 0, what + ": open " + std::to_string(rc));
                    r.setValue(value);
                    rc = store.insertNewObject(r);
                    const int max = before.image->maxId();
                    if (max >= 999999999) {
                        FUZZ_CHECK(rc != 0, what + ": id beyond the largest");
                        break;
                    }
                    FUZZ_CHECK(rc == 0, what + ": " + std::to_string(rc));
                    // Behind a file that ends inside an object or on a cut
                    // line the store writes every object anew.
                    if (!before.image->endsClean())
                        for (Want& o : want) o.named = true;
                    Want w{CXioObject{}, true};
                    w.object.id = std::to_string(max < 0 ? 1 : max + 1);
                    SetValue(w.object, value);
                    want.push_back(std::move(w));
                    break;
                }
                case 2: {  // the whole file rewritten, one id left out
                    what = "save all without " + std::to_string(id);
                    int rc = store.openOrCreate(r);
                    FUZZ_CHECK(rc == 0, what + ": open " + std::to_string(rc));
                    r.vetoIds.insert(id);
                    rc = store.saveAll(r);
                    if (want.empty()) break;  // nothing to write: either way no object
                    FUZZ_CHECK(rc == 0, what + ": " + std::to_string(rc));
                    std::erase_if(want, [id](const Want& w) {
                        return CXioDataFile::toNumber(w.object.id.c_str()) == id;
                    });
                    for (Want& w : want) w.named = true;
                    break;
                }
                default: {  // one object read through the store
                    what = "load " + std::to_string(id);
                    Want* w = Find(want, id);
                    int rc = store.load(r, id);
                    if (!w) {
                        FUZZ_CHECK(rc != 0, what + ": loaded an object that is not there");
                        break;
                    }
                    FUZZ_CHECK(rc == 0, what + ": " + std::to_string(rc));
                    std::string got = r.value(), expect;
                    std::erase(got, '\r');
                    for (const CXioEntry& f : w->object.fields) {
                        if (f.key == "value") {
                            expect = f.value;
                            break;
                        }
                    }
                    FUZZ_CHECK(got == expect, what + ": [" + got + "] wanted [" + expect + "]");
                    break;
                }
            }
        }
        comMsgClear();
        CheckFile(want, what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool opened = comMsgOpen() == 0;
    (void)opened;
    accfuzz::Input in(data, size);
    const size_t n = in.byte() % 32;
    std::string choices;
    for (size_t i = 0; i < n; ++i) choices += static_cast<char>(in.byte());
    const std::string bytes = in.rest();
    accfuzz::Input pick(reinterpret_cast<const uint8_t*>(choices.data()), choices.size());

    Read whole = ReadBytes(bytes, {});
    CheckSplitReads(bytes, whole, pick);
    CheckOnlyId(bytes, whole, pick);
    StoreOps(bytes, whole, pick);
    CheckRoundTrip(whole);  // last: it writes the image
    comMsgClear();
    return 0;
}
