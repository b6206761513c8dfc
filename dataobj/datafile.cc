/*
 * Holds one data file in memory as a list of objects, each with a text id, a list of key/value
 * field entries and named sub-lists of items. The field list also carries "_item" entries (id or
 * text items) and a "_lastid" entry. A current-object iterator and three cursors (field, sub-list,
 * item) mark where reads and writes go. Each cursor is a list pointer plus an iterator, and a null
 * pointer means no cursor, so any code that erases entries must null the cursors pointing into
 * them first. Selection conditions gathered by the add* calls are tested by passesConditions, and
 * buildSortIndex orders iterators that the Sorted walk follows. Most removals only mark entries
 * omitted; clearObjects and reset drop the object state and, for reset, the selection and paths as
 * well.
 */
#include "dataobj/datafile.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "dataobj/textbuf.h"
#include "dataobj/xstring.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// A null name gives an empty string; any other name is cut to nameLength's limit, so keys stored
// here are never longer than kMaxName bytes.
std::string cutName(const char* s) {
    if (!s) return std::string();
    return std::string(s, CXioDataFile::nameLength(s, std::strlen(s)));
}

// A null b compares as "", so a null key or name finds an entry whose key or name is empty.
bool sameText(const std::string& a, const char* b) {
    return std::strcmp(a.c_str(), b ? b : "") == 0;
}

// A decimal integer: optional '-', at least one digit, nothing else.
bool isIntegerText(const char* s) {
    // "-12" and "0" pass; "", "-", "+12", " 12" and "1.5" fail. There is no range check here,
    // because toNumber clamps later.
    if (!s || !*s) return false;
    if (*s == '-') ++s;
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Modes 8 and 18 match at the start only, 18 ignoring the case of one-byte
// letters; other modes anywhere, at the start of a character.
bool matchOk(const std::string& value, const CXioEntry& cond) {
    // An empty condition value matches every value, whatever the mode.
    if (cond.value.empty()) return true;
    switch (cond.kind) {
        case 8:
            // This is a plain prefix test. For value "abc", condition "ab" matches and "bc" does
            // not, and a value shorter than the condition never matches.
            return value.compare(0, cond.value.size(), cond.value) == 0;
        case 18:
            return comStrFindNoCase(value.c_str(), cond.value.c_str()) == 0;
        default:
            return comStrFind(value.c_str(), cond.value.c_str()) >= 0;
    }
}

// Byte-wise comparison as unsigned bytes.
int compareBytes(const std::string& a, const std::string& b) {
    // memcmp compares bytes as unsigned char, so bytes from 0x80 up sort after ASCII. On an equal
    // common part the shorter string is smaller, so "ab" < "abc".
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The omitted flag is not checked, so an omitted entry still counts as the first one with its key;
// hasKey and sorting inherit this.
const CXioEntry* firstWithKey(const CXioEntryList& list, const std::string& key) {
    for (const CXioEntry& e : list)
        if (e.key == key) return &e;
    return nullptr;
}

bool hasKey(const CXioEntryList& list, const std::string& key) {
    return firstWithKey(list, key) != nullptr;
}

// Position behind which an id item goes: the "_item" entry of numeric value
// afterId, or (non-numeric afterId) the start of the list behind a leading
// "_lastid". Returns the insertion position.
CXioEntryList::iterator idInsertPos(CXioEntryList& list, const char* afterId) {
    // A null or empty afterId appends at the end.
    if (!afterId || !*afterId) return list.end();
    if (isIntegerText(afterId)) {
        // For afterId "5", the new item goes right behind the first "_item" whose number is 5.
        // When there is none, it goes to the end.
        int after = CXioDataFile::toNumber(afterId);
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->key == CXioDataFile::kItemKey && CXioDataFile::toNumber(it->text()) == after)
                return std::next(it);
        return list.end();
    }
    // For a non-numeric afterId the item goes first, but behind "_lastid" only when that entry is
    // the very first one.
    auto it = list.begin();
    if (it != list.end() && it->key == CXioDataFile::kLastIdKey) ++it;
    return it;
}

// Adds or revives "_item" = id in list (fields of an object or items of a
// sub-list).
void addIdEntry(CXioEntryList& list, int id, bool noDupCheck, int* existed, const char* afterId) {
    // Matching is numeric, so an existing "_item" of "007" counts as id 7. A match is revived
    // rather than duplicated, and *existed becomes 1.
    if (!noDupCheck) {
        for (CXioEntry& e : list) {
            if (e.key == CXioDataFile::kItemKey && CXioDataFile::toNumber(e.text()) == id) {
                e.omitted = false;
                if (existed) *existed = 1;
                return;
            }
        }
    }
    // 16 bytes hold any int in "%d" form: 11 characters at most, plus the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", id);
    CXioEntry e;
    e.key = CXioDataFile::kItemKey;
    e.value = buf;
    list.insert(idInsertPos(list, afterId), std::move(e));
    if (existed) *existed = 0;
}

void addTextEntry(CXioEntryList& list, const char* text, bool noDupCheck, int* existed) {
    if (!noDupCheck) {
        for (CXioEntry& e : list) {
            // Text items match by exact bytes, not by number; a null text matches an item of "".
            if (e.key == CXioDataFile::kItemKey && sameText(e.value, text)) {
                e.omitted = false;
                if (existed) *existed = 1;
                return;
            }
        }
    }
    CXioEntry e;
    e.key = CXioDataFile::kItemKey;
    e.value = text ? text : "";
    // Text items are always appended at the end; they have no afterId placement.
    list.push_back(std::move(e));
    if (existed) *existed = 0;
}

// The "_item" entry at 1-based position n, or of numeric value n.
CXioEntryList::iterator findItem(CXioEntryList& list, int n, bool byIndex) {
    // Only "_item" entries are counted, omitted ones included. With fields [a, _item 9, b, _item
    // 4], index 2 and value 4 both find "_item 4".
    int pos = 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->key != CXioDataFile::kItemKey) continue;
        ++pos;
        if (byIndex ? pos == n : CXioDataFile::toNumber(it->text()) == n) return it;
    }
    return list.end();
}

// The field, sub-list and item cursors are each a list (null: no cursor) and
// a position in it. This one puts the cursor on the first element; an empty
// or missing list leaves no cursor.
template <class List>
void cursorFirst(List* list, List*& cursorList, typename List::iterator& pos) {
    // The iterator is left unset when there is no cursor; every reader checks the list pointer
    // first.
    if (!list || list->empty()) {
        cursorList = nullptr;
        return;
    }
    cursorList = list;
    pos = list->begin();
}

// Moves the cursor on; behind the last element there is no cursor. -110
// without a cursor.
template <class List>
int cursorNext(List*& cursorList, typename List::iterator& pos) {
    // Stepping off the last element still returns 0 and only clears the cursor; the call after
    // that gives kRcNotFound.
    if (!cursorList) return kRcNotFound;
    if (++pos == cursorList->end()) cursorList = nullptr;
    return 0;
}

// Sets value from a text through a CXString so that a CXTextBuf can go
// through the CXString overload of getField.
class TextBufSink : public CXString {
  public:
    // getField only calls set on the value it is given, so overriding set is enough to route the
    // text into the CXTextBuf.
    explicit TextBufSink(CXTextBuf& out) : out_(out) {}
    int set(const char* text) override { return out_.set(text); }

  private:
    CXTextBuf& out_;
};

}  // namespace

// strtoll skips leading blanks, takes a sign and stops at the first non-digit, so " 12x" gives 12
// and "abc" gives 0. Out-of-range values clamp, so "99999999999" gives INT_MAX.
int CXioDataFile::toNumber(const char* text) {
    if (!text) return 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// The iterator starts at end(), which means no current object.
CXioDataFile::CXioDataFile() : cur_(objects_.end()) {}

CXioDataFile::~CXioDataFile() = default;

// ---------------------------------------------------------------- objects

int CXioDataFile::firstObject() {
    // On an empty list this leaves no current object but still returns 0.
    cur_ = objects_.begin();
    return 0;
}

// This walks list order only, ignoring any sort index. Stepping off the last object returns 0 with
// no current object; a further call returns kRcNotFound.
int CXioDataFile::nextObject() {
    if (objects_.empty()) {
        cur_ = objects_.end();
        return 0;
    }
    if (cur_ == objects_.end()) return kRcNotFound;
    ++cur_;
    return 0;
}

int CXioDataFile::nextObjectSorted() {
    // When there is no sort index, this falls back to list order.
    if (sortIndex_.empty()) return nextObject();
    // buildSortIndex leaves sortPos_ at -1, so the first call yields index 0. Past the end,
    // sortPos_ is held at the index size, so repeated calls keep returning kRcNotFound.
    if (sortPos_ + 1 >= static_cast<long>(sortIndex_.size())) {
        sortPos_ = static_cast<long>(sortIndex_.size());
        cur_ = objects_.end();
        return kRcNotFound;
    }
    ++sortPos_;
    cur_ = sortIndex_[sortPos_];
    return 0;
}

int CXioDataFile::firstObjectSorted() {
    if (sortIndex_.empty()) return firstObject();
    sortPos_ = 0;
    cur_ = sortIndex_[0];
    return 0;
}

int CXioDataFile::objectCount() const {
    // The count is clamped to INT_MAX.
    return static_cast<int>(std::min<size_t>(objects_.size(), INT_MAX));
}

// This gives -1 without a current object. The id is read through toNumber, so a non-numeric id
// gives 0.
int CXioDataFile::currentId() const {
    if (noCurrent()) return -1;
    return toNumber(cur_->id.c_str());
}

// With atHead set or an empty list, the node goes to the front. With a current object it goes
// directly behind that object, and otherwise at the end. The new node becomes current.
int CXioDataFile::addObjectNode(const char* id, bool atHead) {
    if (!id) return kRcBadArgument;
    CXioObjectList::iterator pos;
    if (atHead || objects_.empty())
        pos = objects_.begin();
    else if (cur_ != objects_.end())
        pos = std::next(cur_);
    else
        pos = objects_.end();
    return insertObjectNode(pos, id, std::strlen(id), 0);
}

int CXioDataFile::appendObjectNode(const char* id, size_t len, int64_t startOffset) {
    return insertObjectNode(objects_.end(), id, len, startOffset);
}

// Inserting into a std::list keeps all other iterators valid, so the cursors and the sort index
// survive.
int CXioDataFile::insertObjectNode(CXioObjectList::iterator pos, const char* id, size_t len,
                                   int64_t startOffset) {
    try {
        bool wasEmpty = objects_.empty();
        auto it = objects_.emplace(pos);
        it->id.assign(id, nameLength(id, len));
        it->startOffset = startOffset;
        // A new node joins an existing sort index at its end; it is not sorted in.
        if (!sortIndex_.empty()) sortIndex_.push_back(it);
        cur_ = it;
        // The first object of an empty list sets maxId_ outright, so an old maximum from dropped
        // objects is not kept. Later objects go through raiseMaxId.
        int n = toNumber(it->id.c_str());
        if (wasEmpty)
            maxId_ = n;
        else
            raiseMaxId(n);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// Cursors into the dropped object and its sort-index entries are removed before the erase, so no
// iterator is left dangling. Afterwards there is no current object.
void CXioDataFile::dropLastObject() {
    if (objects_.empty()) return;
    auto last = std::prev(objects_.end());
    clearCursorsInto(*last);
    sortIndex_.erase(std::remove(sortIndex_.begin(), sortIndex_.end(), last), sortIndex_.end());
    objects_.erase(last);
    cur_ = objects_.end();
}

int CXioDataFile::lastObject() {
    cur_ = objects_.empty() ? objects_.end() : std::prev(objects_.end());
    return 0;
}

// The item cursor may point into any of the object's sub-lists, so each sub-list is checked.
void CXioDataFile::clearCursorsInto(CXioObject& obj) {
    if (fieldList_ == &obj.fields) fieldList_ = nullptr;
    if (subListList_ == &obj.subLists) subListList_ = nullptr;
    for (CXioSubList& s : obj.subLists)
        if (itemList_ == &s.items) itemList_ = nullptr;
}

// This finds the object by id and returns its 1-based position, then moves by delta. With A,B,C,D:
// ("B",0) gives 2 on B, ("B",1) gives 3 on C, ("C",-1) gives 2 on B, and ("B",5) walks off the end
// and returns 5 with no current object.
int CXioDataFile::position(const char* id, int delta) {
    cur_ = objects_.begin();
    // On an empty list, a null id returns 0 and any other id returns kRcNotFound.
    if (objects_.empty()) return id ? kRcNotFound : 0;
    long pos = 1;
    // A null id never matches, so the walk reaches the end. With 4 objects, (null,0) gives 5 with
    // no current object and (null,-1) gives 4 on the last object.
    while (cur_ != objects_.end() && !(id && sameText(cur_->id, id))) {
        ++cur_;
        ++pos;
    }
    if (id && cur_ == objects_.end()) return kRcNotFound;
    if (delta == 0) return static_cast<int>(std::min<long>(pos, INT_MAX));
    // A negative delta counts forward again from the first object. When the target is at or before
    // the start, the cursor is left on the first object and the call returns 0.
    long target = pos + delta;
    if (delta < 0) {
        cur_ = objects_.begin();
        pos = 1;
        if (target <= 0) return 0;
    } else {
        if (cur_ != objects_.end()) ++cur_;
        ++pos;
    }
    while (pos < target && cur_ != objects_.end()) {
        ++cur_;
        ++pos;
    }
    return static_cast<int>(std::min<long>(pos, INT_MAX));
}

// This moves the current object by delta places, and it stays current. With A,B,C,D and B current,
// move(1) makes A,C,B,D. A target at or beyond the last place moves the object to the end, and one
// at or before 0 moves it to the front.
int CXioDataFile::move(int delta) {
    if (noCurrent()) return kRcNotFound;
    if (delta == 0) return 0;
    // p is 0-based and remaining is the largest 0-based place. A target between them is counted in
    // the list without the moving object, and the object is spliced in behind that target.
    long p = std::distance(objects_.begin(), cur_);
    long remaining = static_cast<long>(objects_.size()) - 1;
    long target = p + delta;
    CXioObjectList::iterator dest;
    if (target <= 0) {
        dest = objects_.begin();
    } else if (target >= remaining) {
        dest = objects_.end();
    } else {
        // Behind the target-th object of the list without the moving one.
        dest = objects_.begin();
        long seen = 0;
        while (dest != objects_.end()) {
            if (dest != cur_) {
                ++seen;
                if (seen == target) break;
            }
            ++dest;
        }
        ++dest;
    }
    // The sort index is not reordered here.
    if (dest != cur_) objects_.splice(dest, objects_, cur_);  // iterators stay valid
    return 0;
}

// ----------------------------------------------------------------- fields

int CXioDataFile::ensureObject() {
    // A new object "1" is created only when the list is empty. When objects exist but none is
    // current, the call is refused, so items are never added to an arbitrary object.
    if (!noCurrent()) return 0;
    if (!objects_.empty()) return kRcNoCurrentObject;
    return addObjectNode("1");
}

// The cursor pointer is checked before field_ is dereferenced.
bool CXioDataFile::isLastIdField() const {
    return fieldList_ && field_->key == kLastIdKey;
}

int CXioDataFile::getField(const char* key, CXIntString& value) {
    return getField(key, static_cast<CXString&>(value));
}
int CXioDataFile::getField(const char* key, CXDateString& value) {
    return getField(key, static_cast<CXString&>(value));
}
int CXioDataFile::getField(const char* key, CXDateTimeString& value) {
    return getField(key, static_cast<CXString&>(value));
}
// getField only calls set on the value it is given, so the sink carries the text into the
// CXTextBuf.
int CXioDataFile::getField(const char* key, CXTextBuf& value) {
    TextBufSink sink(value);
    return getField(key, static_cast<CXString&>(sink));
}

// The first field whose key matches exactly, case-sensitive, is taken, and its omitted flag is not
// checked. When a field is found, the field cursor is put on it and set's result is returned.
int CXioDataFile::getField(const char* key, CXString& value) {
    if (noCurrent()) return kRcNotFound;
    const char* k = key ? key : "";
    for (auto it = cur_->fields.begin(); it != cur_->fields.end(); ++it) {
        if (sameText(it->key, k)) {
            fieldList_ = &cur_->fields;
            field_ = it;
            return value.set(it->text());
        }
    }
    // When the key is missing, the call returns 0 with the value untouched and no field cursor;
    // only a missing current object gives kRcNotFound.
    fieldList_ = nullptr;
    return 0;
}

// The field text goes through toNumber, so clamping and leading-digit parsing apply.
int CXioDataFile::currentFieldInt(int& out) {
    if (!fieldList_) return kRcNotFound;
    out = toNumber(field_->text());
    return 0;
}

// The key is copied before the value is set, so an out-of-memory result leaves the value
// unchanged.
int CXioDataFile::currentField(std::string& key, CXString& value) {
    if (!fieldList_) return kRcNotFound;
    try {
        key = field_->key;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return value.set(field_->text());
}

const CXioEntry* CXioDataFile::currentFieldEntry() const {
    return fieldList_ ? &*field_ : nullptr;
}

// An empty text omits the field. When an existing field gets an empty text, the entry is still
// returned and marked with this kind; a new empty field is not added, so no kind is set.
int CXioDataFile::setFieldFromValue(const char* key, const CXDateTimeString& value) {
    int rc = 0;
    CXioEntry* e = setFieldEntry(key, value.text(), true, nullptr, false, false, &rc);
    if (e) e->kind = 3;
    return rc;
}

int CXioDataFile::setFieldFromValue(const char* key, const CXDateString& value) {
    int rc = 0;
    CXioEntry* e = setFieldEntry(key, value.text(), true, nullptr, false, false, &rc);
    if (e) e->kind = 2;
    return rc;
}

int CXioDataFile::setInt(const char* key, int n, bool noSearch) {
    // to_chars writes at most 11 characters, so the terminator always fits. The text is never
    // empty, so the field is always set or added, with kind 1.
    char buf[16];
    *std::to_chars(buf, buf + sizeof buf - 1, n).ptr = '\0';  // "%d"; 11 bytes at most
    int rc = 0;
    CXioEntry* e = setFieldEntry(key, buf, true, nullptr, false, noSearch, &rc);
    if (e) e->kind = 1;
    return rc;
}

// Returns only the code; the entry itself goes to setFieldEntry's callers.
int CXioDataFile::setField(const char* key, const char* text, bool emptyOmits, const char* afterId,
                           bool matchKey, bool noSearch) {
    int rc = 0;
    setFieldEntry(key, text, emptyOmits, afterId, matchKey, noSearch, &rc);
    return rc;
}

// setField; returns the field that was set (null when none was set or added).
CXioEntry* CXioDataFile::setFieldEntry(const char* key, const char* text, bool emptyOmits,
                                       const char* afterId, bool matchKey, bool noSearch, int* rc) {
    *rc = 0;
    // A null key is refused with kRcBadArgument before anything changes.
    if (!key) {
        *rc = kRcBadArgument;
        return nullptr;
    }
    if (!text) text = "";
    // Unlike ensureObject, this adds an object "1" whenever none is current, even when other
    // objects, including one with id "1", already exist.
    if (noCurrent()) {
        *rc = addObjectNode("1");
        if (*rc != 0) return nullptr;
    }
    try {
        CXioEntryList& fields = cur_->fields;
        auto stop = fields.end();
        // noSearch skips looking for the key, so the new field is appended even when that key
        // already exists.
        if (!noSearch) {
            bool useAfter = afterId && *afterId;
            int after = useAfter ? toNumber(afterId) : 0;
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                // Any non-empty afterId stops the key search at the first field whose number (its
                // key if matchKey, else its text) equals afterId's number. Keys behind that field
                // are not searched. A non-numeric afterId counts as 0, so it stops at the first
                // field with a non-numeric text.
                if (useAfter && toNumber(matchKey ? it->key.c_str() : it->text()) == after) {
                    stop = it;
                    break;
                }
                if (sameText(it->key, key)) {
                    fieldList_ = &fields;
                    field_ = it;
                    // A non-empty text revives an omitted field; an empty one with emptyOmits
                    // marks it omitted but keeps the entry.
                    it->omitted = (*text == '\0' && emptyOmits);
                    it->value = text;
                    return &*it;
                }
            }
        }
        // An empty text with emptyOmits and no existing field adds nothing. The call returns null
        // with rc 0, and the field cursor stays as it was.
        if (*text == '\0' && emptyOmits) return nullptr;
        CXioEntry e;
        e.key = cutName(key);
        e.value = text;
        // The new field goes right behind the stop field. With [_item 3, _item 7] and afterId "3",
        // it lands between the two items.
        auto pos = stop == fields.end() ? fields.end() : std::next(stop);
        field_ = fields.insert(pos, std::move(e));
        fieldList_ = &fields;
        return &*field_;
    } catch (const std::bad_alloc&) {
        *rc = kRcNoMemory;
        return nullptr;
    }
}

// This appends an empty field without a duplicate check. Unlike setField, it needs a current
// object and does not create one.
int CXioDataFile::addFieldNode(const char* key) {
    if (noCurrent()) return kRcNoCurrentObject;
    try {
        CXioEntry e;
        e.key = cutName(key);
        cur_->fields.push_back(std::move(e));
        fieldList_ = &cur_->fields;
        field_ = std::prev(cur_->fields.end());
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// This writes through the field cursor, so it needs a prior getField, setField, addFieldNode or a
// walk.
int CXioDataFile::setFieldText(const char* text) {
    if (!fieldList_) return kRcNotFound;
    try {
        field_->value = text ? text : "";
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// A newline is always added first, so appending "a" to an empty value gives "\na".
int CXioDataFile::appendFieldLine(const char* text) {
    if (!fieldList_) return kRcNotFound;
    try {
        field_->value += '\n';
        field_->value += text ? text : "";
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// Without a current object the count is 0; otherwise it is clamped to INT_MAX.
int CXioDataFile::fieldCount() const {
    if (noCurrent()) return 0;
    return static_cast<int>(std::min<size_t>(cur_->fields.size(), INT_MAX));
}

int CXioDataFile::firstField() {
    // This also works without a current object: a null list leaves no field cursor.
    cursorFirst(noCurrent() ? nullptr : &cur_->fields, fieldList_, field_);
    return 0;
}

int CXioDataFile::nextField() {
    return cursorNext(fieldList_, field_);
}

// ---------------------------------------------------------------- id list

int CXioDataFile::addTextItem(const char* text, bool noDupCheck, int* existed) {
    // ensureObject refuses when objects exist but none is current, and creates object "1" on an
    // empty list.
    int rc = ensureObject();
    if (rc != 0) return rc;
    try {
        addTextEntry(cur_->fields, text, noDupCheck, existed);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// This gives 0 when there is no current object or no "_lastid" entry.
int CXioDataFile::lastId() const {
    if (noCurrent()) return 0;
    const CXioEntry* e = firstWithKey(cur_->fields, kLastIdKey);
    return e ? toNumber(e->text()) : 0;
}

// The first "_lastid" entry is updated and revived; the remaining fields are left as they are.
int CXioDataFile::setLastId(int n) {
    int rc = ensureObject();
    if (rc != 0) return rc;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    try {
        for (CXioEntry& e : cur_->fields) {
            if (e.key == kLastIdKey) {
                e.value = buf;
                e.omitted = false;
                return 0;
            }
        }
        // A new "_lastid" is appended at the end, so idInsertPos skips it only when the field list
        // was empty before.
        CXioEntry e;
        e.key = kLastIdKey;
        e.value = buf;
        cur_->fields.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// The item goes into the current object's own field list; ensureObject's rules apply.
int CXioDataFile::addIdItem(int id, bool noDupCheck, int* existed, const char* afterId) {
    int rc = ensureObject();
    if (rc != 0) return rc;
    try {
        addIdEntry(cur_->fields, id, noDupCheck, existed, afterId);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// Finding no item returns 0. The field cursor is nulled only when it sits on the erased item.
int CXioDataFile::removeIdItem(int id, bool byIndex, bool unlink) {
    if (noCurrent()) return kRcNotFound;
    auto it = findItem(cur_->fields, id, byIndex);
    if (it == cur_->fields.end()) return 0;
    // Only unlink erases the item; otherwise it stays in the list, marked omitted, and still
    // counts for positions.
    if (unlink) {
        if (fieldList_ == &cur_->fields && field_ == it) fieldList_ = nullptr;
        cur_->fields.erase(it);
    } else {
        it->omitted = true;
    }
    return 0;
}

// A null text is refused before the current object is checked.
int CXioDataFile::removeTextItem(const char* text, bool byIndex) {
    if (!text) return kRcBadArgument;
    if (noCurrent()) return kRcNotFound;
    CXioEntryList& fields = cur_->fields;
    // With byIndex, the text is read as a 1-based position among the "_item" entries.
    if (byIndex) {
        auto it = findItem(fields, toNumber(text), true);
        if (it != fields.end()) it->omitted = true;
        return 0;
    }
    // Only the first item with that exact text is marked omitted.
    for (CXioEntry& e : fields) {
        if (e.key == kItemKey && sameText(e.value, text)) {
            e.omitted = true;
            break;
        }
    }
    return 0;
}

// --------------------------------------------------------------- sub-lists

CXioSubList* CXioDataFile::findSub(const char* name) {
    if (noCurrent()) return nullptr;
    for (CXioSubList& s : cur_->subLists)
        if (sameText(s.name, name)) return &s;
    return nullptr;
}

// The new sub-list is unnamed and becomes the current sub-list; the item cursor is left as it was.
int CXioDataFile::addSubList() {
    int rc = ensureObject();
    if (rc != 0) return rc;
    try {
        cur_->subLists.emplace_back();
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    subListList_ = &cur_->subLists;
    subList_ = std::prev(cur_->subLists.end());
    return 0;
}

// Names are not checked for duplicates, and findSubList then finds the first one with the name.
int CXioDataFile::setSubListName(const char* name) {
    if (!name) return kRcBadArgument;
    if (!subListList_) return kRcNoSubList;
    try {
        subList_->name = cutName(name);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// A miss clears the sub-list cursor and returns kRcNoSuchSubList; addSubListId and addSubListText
// create the sub-list on that non-zero result.
int CXioDataFile::findSubList(const char* name) {
    if (noCurrent()) return kRcNotFound;
    for (auto it = cur_->subLists.begin(); it != cur_->subLists.end(); ++it) {
        if (sameText(it->name, name)) {
            subListList_ = &cur_->subLists;
            subList_ = it;
            return 0;
        }
    }
    // Without this, a failed search would leave the cursor on an older sub-list, and items would
    // go into it.
    subListList_ = nullptr;
    return kRcNoSuchSubList;
}

// A missing sub-list returns 0. The item cursor is nulled before the items are cleared because it
// points into them.
int CXioDataFile::clearSubList(const char* name) {
    CXioSubList* s = findSub(name);
    if (!s) return 0;
    // Otherwise the item cursor would keep an iterator into the cleared list.
    if (itemList_ == &s->items) itemList_ = nullptr;
    s->items.clear();
    return 0;
}

// This goes through ensureObject, so object "1" is created on an empty list; addSubListText
// instead needs a current object.
int CXioDataFile::addSubListId(const char* name, int id, bool noDupCheck, int* existed,
                               const char* afterId) {
    int rc = ensureObject();
    if (rc != 0) return rc;
    try {
        // The found or created sub-list also becomes the current sub-list.
        if (findSubList(name) != 0) {
            rc = addSubList();
            if (rc != 0) return rc;
            subList_->name = cutName(name);
        }
        addIdEntry(subList_->items, id, noDupCheck, existed, afterId);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioDataFile::addSubListText(const char* name, const char* text, bool noDupCheck,
                                 int* existed) {
    // No object is created here, in contrast to addSubListId.
    if (noCurrent()) return kRcNoCurrentObject;
    try {
        if (findSubList(name) != 0) {
            int rc = addSubList();
            if (rc != 0) return rc;
            subList_->name = cutName(name);
        }
        addTextEntry(subList_->items, text, noDupCheck, existed);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// Items are only marked omitted, never erased, so the item cursor stays valid.
int CXioDataFile::removeSubListId(const char* name, int id, bool byIndex) {
    CXioSubList* s = findSub(name);
    if (!s) return 0;
    auto it = findItem(s->items, id, byIndex);
    if (it != s->items.end()) it->omitted = true;
    return 0;
}

int CXioDataFile::firstSubList() {
    cursorFirst(noCurrent() ? nullptr : &cur_->subLists, subListList_, subList_);
    return 0;
}

int CXioDataFile::nextSubList() {
    return cursorNext(subListList_, subList_);
}

// Without a current sub-list this returns kRcNoSubList; an empty sub-list leaves no item cursor
// and returns 0.
int CXioDataFile::firstItem() {
    if (!subListList_) return kRcNoSubList;
    cursorFirst(&subList_->items, itemList_, item_);
    return 0;
}

int CXioDataFile::nextItem() {
    return cursorNext(itemList_, item_);
}

// This gives 0 without a current sub-list; otherwise it is clamped to INT_MAX.
int CXioDataFile::itemCount() const {
    if (!subListList_) return 0;
    return static_cast<int>(std::min<size_t>(subList_->items.size(), INT_MAX));
}

int CXioDataFile::currentItemInt(int& out) const {
    if (!itemList_) return kRcNotFound;
    out = toNumber(item_->text());
    return 0;
}

int CXioDataFile::currentItemTo(CXString& value) const {
    if (!itemList_) return kRcNotFound;
    return value.set(item_->text());
}

const CXioSubList* CXioDataFile::currentSubList() const {
    return subListList_ ? &*subList_ : nullptr;
}

const CXioEntry* CXioDataFile::currentItem() const {
    return itemList_ ? &*item_ : nullptr;
}

// --------------------------------------------------------------- selection

int CXioDataFile::addCond(CXioEntryList& list, const char* key, const char* value, int mode) {
    try {
        CXioEntry e;
        e.key = cutName(key);
        e.value = value ? value : "";
        e.kind = mode;
        list.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioDataFile::addLowerBound(const char* key, const char* value, int mode) {
    return addCond(lower_, key, value, mode);
}
int CXioDataFile::addUpperBound(const char* key, const char* value, int mode) {
    return addCond(upper_, key, value, mode);
}
int CXioDataFile::addOneOf(const char* key, const char* value, int mode) {
    return addCond(oneOf_, key, value, mode);
}
int CXioDataFile::addExcluded(const char* key, const char* value, int mode) {
    return addCond(excluded_, key, value, mode);
}
int CXioDataFile::addMatch(const char* key, const char* value, int mode) {
    return addCond(matches_, key, value, mode);
}
// The direction text is kept as the value and read by toNumber in buildSortIndex.
int CXioDataFile::addSortKey(const char* key, const char* direction) {
    return addCond(sortSpec_, key, direction, 0);
}
// Name filters carry no value; only their key and mode are used.
int CXioDataFile::addNameFilter(const char* key, int mode) {
    return addCond(nameFilter_, key, nullptr, mode);
}

int CXioDataFile::addIncludeId(int id) {
    try {
        includeIds_.push_back(id);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioDataFile::addExcludeId(int id) {
    try {
        excludeIds_.push_back(id);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXioDataFile::clearSelection() {
    lower_.clear();
    upper_.clear();
    oneOf_.clear();
    excluded_.clear();
    matches_.clear();
    sortSpec_.clear();
    includeIds_.clear();
    excludeIds_.clear();
    nameFilter_.clear();
    return 0;
}

// Id lists, name filters and sort keys are not counted as conditions.
bool CXioDataFile::hasConditions() const {
    return !lower_.empty() || !upper_.empty() || !oneOf_.empty() || !excluded_.empty() ||
           !matches_.empty();
}

// A non-empty include list admits only its ids, and the exclude list refuses anyway. With include
// {3,5} and exclude {5}, only 3 passes.
bool CXioDataFile::idRefused(int id) const {
    if (!includeIds_.empty() &&
        std::find(includeIds_.begin(), includeIds_.end(), id) == includeIds_.end())
        return true;
    return std::find(excludeIds_.begin(), excludeIds_.end(), id) != excludeIds_.end();
}

// The key is cut to the stored length first, so an over-long name still matches its stored form.
bool CXioDataFile::nameRefused(const char* key, size_t len) const {
    if (nameFilter_.empty()) return false;
    std::string_view k(key, nameLength(key, len));
    bool listed = false;
    for (const CXioEntry& e : nameFilter_) {
        if (k == e.key) {
            listed = true;
            break;
        }
    }
    // The first filter entry's mode decides for the whole filter: mode 1 refuses the listed names,
    // and any other mode lets only listed names pass.
    return nameFilter_.front().kind == 1 ? listed : !listed;
}

// Every field with a conditioned key must pass, omitted fields included, so an object with two
// "tag" fields fails when either fails. Bounds are inclusive and compare bytes.
bool CXioDataFile::passesConditions(const CXioObject& obj) const {
    // oneOf needs the field's value among the values given for its key. With oneOf tag=a and
    // tag=b, a field "c" refuses the object.
    for (const CXioEntry& f : obj.fields) {
        for (const CXioEntry& c : excluded_)
            if (c.key == f.key && c.value == f.value) return false;
        bool oneOfKey = false, oneOfHit = false;
        for (const CXioEntry& c : oneOf_) {
            if (c.key != f.key) continue;
            oneOfKey = true;
            if (c.value == f.value) oneOfHit = true;
        }
        // When a field's key appears in oneOf_, its value must equal one of those values.
        if (oneOfKey && !oneOfHit) return false;
        for (const CXioEntry& c : matches_)
            if (c.key == f.key && !matchOk(f.value, c)) return false;
        for (const CXioEntry& c : lower_)
            if (c.key == f.key && compareBytes(f.value, c.value) < 0) return false;
        for (const CXioEntry& c : upper_)
            if (c.key == f.key && compareBytes(f.value, c.value) > 0) return false;
    }
    // Conditions on keys the object lacks.
    for (const CXioEntry& c : oneOf_)
        if (!c.value.empty() && !hasKey(obj.fields, c.key)) return false;
    // Lower bounds, one-of and match conditions with a value need the key to be present. An upper
    // bound does not, so an object without the key passes it.
    for (const CXioEntry& c : matches_)
        if (!c.value.empty() && !hasKey(obj.fields, c.key)) return false;
    for (const CXioEntry& c : lower_)
        if (!c.value.empty() && !hasKey(obj.fields, c.key)) return false;
    // An excluded empty value refuses objects that lack the key, and the loop above refuses those
    // whose field is empty. So only a non-empty field of that key passes.
    for (const CXioEntry& c : excluded_)
        if (c.value.empty() && !hasKey(obj.fields, c.key)) return false;
    return true;
}

// Sort: for each (key, direction d) in order, the first field with that key
// counts, a missing field and an empty value alike having no value. Only one
// side with a value: that side is greater (times d); both: byte-wise (times
// d). All keys equal: the smaller numeric id first, then the list order (the
// sort is stable, so the result never depends on the algorithm).
int CXioDataFile::buildSortIndex() {
    // With no objects or no sort keys, nothing changes, and an earlier sort index is kept.
    if (objects_.empty() || sortSpec_.empty()) return 0;
    struct Key {
        std::string key;
        int dir;
    };
    try {
        std::vector<Key> keys;
        // The direction comes from toNumber of the stored text. For dir -1 with values "b" and
        // "a", r is 1 and the result is -1, so "a" comes first. A direction of 0 or a non-numeric
        // one leaves that key without effect.
        for (const CXioEntry& e : sortSpec_) keys.push_back({e.key, toNumber(e.text())});
        std::vector<CXioObjectList::iterator> index;
        index.reserve(objects_.size());
        for (auto it = objects_.begin(); it != objects_.end(); ++it) index.push_back(it);
        auto cmp = [&keys](CXioObjectList::iterator a, CXioObjectList::iterator b) {
            for (const Key& k : keys) {
                const CXioEntry* fa = firstWithKey(a->fields, k.key);
                const CXioEntry* fb = firstWithKey(b->fields, k.key);
                bool va = fa && !fa->value.empty();
                bool vb = fb && !fb->value.empty();
                int r = 0;
                if (va && vb)
                    r = compareBytes(fa->value, fb->value);
                else if (va)
                    r = 1;
                else if (vb)
                    r = -1;
                // Only a non-zero result decides; an equal key falls through to the next one.
                if (r != 0 && k.dir != 0) return (r > 0) == (k.dir > 0) ? 1 : -1;
            }
            // Ids compare numerically through toNumber, so non-numeric ids all count as 0 and keep
            // list order.
            int ia = toNumber(a->id.c_str()), ib = toNumber(b->id.c_str());
            return ia < ib ? -1 : (ia > ib ? 1 : 0);
        };
        // std::stable_sort needs a strict weak order, which the three-way cmp reduced to "less
        // than 0" gives.
        std::stable_sort(index.begin(), index.end(),
                         [&cmp](auto a, auto b) { return cmp(a, b) < 0; });
        // The current object is not moved; sortPos_ at -1 makes nextObjectSorted start at the
        // first index entry.
        sortIndex_ = std::move(index);
        sortPos_ = -1;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

// --------------------------------------------------------------- lifecycle

void CXioDataFile::clearObjects() {
    // The cursors point into the objects, so they are nulled before the objects go.
    fieldList_ = nullptr;
    subListList_ = nullptr;
    itemList_ = nullptr;
    sortIndex_.clear();
    sortPos_ = -1;
    objects_.clear();
    cur_ = objects_.end();
    maxId_ = 0;
    shift_ = 0;
    writtenLength_ = 0;
    readSize_ = 0;
    wroteWhole_ = false;
    endsClean_ = true;
    writeSeq_ = 0;
}

// Lengths up to kMaxName are kept; a longer text is cut at the position comSjisCutPos returns for
// that limit.
size_t CXioDataFile::nameLength(const char* text, size_t len) {
    return len > kMaxName ? comSjisCutPos(text, len, kMaxName) : len;
}

// Unlike clearObjects, this also drops the selection and the backup and data paths.
void CXioDataFile::reset() {
    clearObjects();
    clearSelection();
    backupPath_.clear();
    backupOffset_ = 0;
    dataPath_.clear();
}
