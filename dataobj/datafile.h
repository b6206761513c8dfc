// In-memory image of one text data file: its objects, their fields, id lists
// and sub-lists, with cursors over them, plus the selection (conditions, sort
// specification, id lists, name filter) that the reader applies and the SQL
// item store renders into statements.
//
// Objects are kept in file order. An object's fields are an ordered list in
// which keys may repeat. Two reserved keys turn the fields into an id list:
// "_item" entries hold member ids (decimal text) or texts, one "_lastid" entry
// holds the last id handed out. Sub-lists hold "_item" entries as well. An
// entry marked omitted (a field set empty, a removed item) stays in memory, is
// left out when the file is written, and an add of the same value revives it.
//
// The image owns the open file of the store that read it (the file is the
// store's lock; the store closes it) and remembers the data path and the path
// of the backup copy taken when the file was opened for writing.
//
// Offsets are 64-bit: a data file may be larger than 2 GiB.
//
// Result codes: -10 out of memory, -51 no current sub-list, -99 null
// argument, -110 no current object or field / id not found, -111 sub-list not
// found, -120 no current object for an append.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

class CXString;
class CXIntString;
class CXDateString;
class CXDateTimeString;
class CXTextBuf;

// One entry of a list: a field of an object, an item of a sub-list, a
// condition of the selection, a sort key or a name-filter key. The SQL
// statement builder takes lists of these.
struct CXioEntry {
    std::string key;       // at most 63 bytes ("_item" for items)
    std::string value;     // no value and the empty value are the same
    bool omitted = false;  // not written to the file
    int kind = 0;          // fields: 0 text, 1 integer, 2 date, 3 date-time;
                           // conditions: the mode; name filter: mode of the first
    const char* text() const { return value.c_str(); }
};
using CXioEntryList = std::list<CXioEntry>;

struct CXioSubList {
    std::string name;  // at most 63 bytes; may be empty
    CXioEntryList items;
};

struct CXioObject {
    std::string id;  // at most 63 bytes
    CXioEntryList fields;
    std::list<CXioSubList> subLists;
    // Where the object was in the file when it was read: the first byte of its
    // object line, and just behind the LF of its end line (the file size when
    // the end line is missing). 0 and 0 for an object that was not read.
    int64_t startOffset = 0;
    int64_t endOffset = 0;

    // Kept by the writer: what this image last wrote of the object outside a
    // full rewrite, so that a later partial rewrite can put those bytes back.
    struct Written {
        bool inFile = false;    // text is in the file in place of [start, end)
        bool appended = false;  // text was appended behind the file as read
        uint64_t seq = 0;       // order of first write (appended objects, new objects)
        std::string text;
    } written;
};
using CXioObjectList = std::list<CXioObject>;

class CXioDataFile {
  public:
    static constexpr size_t kMaxName = 63;  // keys, ids and sub-list names
    // The reserved keys of an id list.
    static constexpr const char* kItemKey = "_item";
    static constexpr const char* kLastIdKey = "_lastid";

    CXioDataFile();
    CXioDataFile(const CXioDataFile&) = delete;
    CXioDataFile& operator=(const CXioDataFile&) = delete;

    // Virtual operations, in this order. The SQL item store derives from the
    // image and answers them from a database table; a derived class that
    // overrides one getField overload must bring the others in with a
    // using-declaration. The typed getField overloads (CXTextBuf included) go
    // through the CXString overload, so overriding that one changes them all.

    // Object cursor to the first object (null when there is none).
    virtual int firstObject();
    // No objects: cursor null, 0. No cursor: -110. Otherwise cursor to the next
    // object (null after the last), 0.
    virtual int nextObject();
    // Without sort index: nextObject. Otherwise the next entry of the index;
    // -110 and cursor null after the last.
    virtual int nextObjectSorted();
    // Without sort index: firstObject. Otherwise the first entry of the index.
    virtual int firstObjectSorted();
    virtual int objectCount() const;
    // Numeric value of the current object's id; -1 without a current object.
    virtual int currentId() const;
    // The current field's key is "_lastid".
    virtual bool isLastIdField() const;
    virtual int getField(const char* key, CXIntString& value);
    virtual int getField(const char* key, CXDateString& value);
    virtual int getField(const char* key, CXDateTimeString& value);
    virtual int getField(const char* key, CXTextBuf& value);
    // Without a current object -110. The first field of the current object
    // whose key equals key byte for byte becomes the current field and
    // value.set() of its text is returned (the value's own validation applies).
    // No such field: the current field becomes null, value is untouched, 0.
    virtual int getField(const char* key, CXString& value);
    // Numeric value of the current field; -110 without one.
    virtual int currentFieldInt(int& out);
    // The current field's key and value.set() of its text; -110 without one.
    virtual int currentField(std::string& key, CXString& value);
    // setField(key, value.text(), empty omits), then kind 3 (date-time) or 2
    // (date) on the field.
    virtual int setFieldFromValue(const char* key, const CXDateTimeString& value);
    virtual int setFieldFromValue(const char* key, const CXDateString& value);
    // Adds a text entry "_item" to the id list of the current object; unless
    // noDupCheck, an entry with the same text (byte for byte) is revived
    // instead and existed is 1. Always appended. Creates object "1" in an
    // empty image; -120 when objects exist but none is current.
    virtual int addTextItem(const char* text, bool noDupCheck, int* existed);
    // Without a current object, object "1" is added first. Unless noSearch,
    // the fields are scanned in order: with afterId, the scan stops at the
    // first field whose numeric value (with matchKey: whose numeric key)
    // equals that of afterId, and a new field goes behind it; a field whose
    // key equals key is updated in place (it becomes the current field, is
    // omitted when text is empty and emptyOmits is set, and takes a copy of
    // text). Without a match: nothing is added when text is empty and
    // emptyOmits is set; otherwise a new field goes behind the stop field (or
    // last) and becomes the current field.
    virtual int setField(const char* key, const char* text, bool emptyOmits = false,
                         const char* afterId = nullptr, bool matchKey = false,
                         bool noSearch = false);
    // Number of fields of the current object (omitted ones included).
    virtual int fieldCount() const;
    // Field cursor to the first field of the current object (null without).
    virtual int firstField();
    // No field cursor: -110; otherwise cursor to the next field (null after
    // the last), 0.
    virtual int nextField();
    // Frees the condition lists, the sort specification, the id lists and the
    // name filter (not a built sort index).
    virtual int clearSelection();
    // Sorts the objects by the sort specification (see the .cc); nothing
    // without objects or sort specification.
    virtual int buildSortIndex();
    // From the first object, counting from 1, walks to the object with this
    // id (through all objects when id is null); then by delta (see the .cc).
    // Returns the position reached, 0 when it falls before the first object
    // (the cursor then stays on the first), -110 when id is not found.
    virtual int position(const char* id, int delta);
    // Moves the current object delta places (to the head or the end at the
    // most); it stays current. -110 without a current object.
    virtual int move(int delta);
    // Frees everything; the file, if still open, is closed.
    virtual ~CXioDataFile();

    // ----- Objects -----
    // New object (id cut to 63 bytes, never inside a two-byte character): at the head when atHead or the list is
    // empty, else behind the current object, else behind the last. It becomes
    // current; max id is set to its numeric value in an empty image, raised to
    // it otherwise. -99 for a null id, -10 out of memory.
    int addObjectNode(const char* id, bool atHead = false);
    // Cursor to the last object (null when there is none).
    int lastObject();
    int maxId() const { return maxId_; }
    void raiseMaxId(int n) {
        if (n > maxId_) maxId_ = n;
    }
    bool isEmpty() const { return objects_.empty(); }
    bool noCurrent() const { return cur_ == objects_.end(); }
    CXioObject* currentObject() { return noCurrent() ? nullptr : &*cur_; }
    const CXioObject* currentObject() const { return noCurrent() ? nullptr : &*cur_; }
    const CXioObjectList& objects() const { return objects_; }
    CXioObjectList& objects() { return objects_; }

    // ----- Fields of the current object -----
    // setField(key, "%d" of n, true, nullptr, false, noSearch) and kind 1.
    int setInt(const char* key, int n, bool noSearch = false);
    // Appends an empty field (key cut to 63 bytes) and makes it current; -120
    // without a current object.
    int addFieldNode(const char* key);
    // Sets the current field's text; -110 without a current field.
    int setFieldText(const char* text);
    // Appends LF and text to the current field's value; -110 without one.
    int appendFieldLine(const char* text);
    const CXioEntry* currentFieldEntry() const;

    // ----- Id list of the current object -----
    // Value of "_lastid", 0 when absent.
    int lastId() const;
    // Replaces the value of "_lastid" or appends the entry. Object "1" is made
    // in an empty image; -120 when objects exist but none is current.
    int setLastId(int n);
    // Adds "_item" = id. Unless noDupCheck, an "_item" entry of the same
    // numeric value is revived instead (existed 1). Appended, or with afterId
    // behind the "_item" entry of that numeric value (at the end when there is
    // none); a non-numeric afterId puts it first, behind a leading "_lastid".
    // Object "1" is made in an empty image; -120 when objects exist but none
    // is current.
    int addIdItem(int id, bool noDupCheck, int* existed, const char* afterId = nullptr);
    // The "_item" entry at 1-based position id (byIndex) or of numeric value
    // id is unlinked or marked omitted; a missing entry is no error. -110
    // without a current object.
    int removeIdItem(int id, bool byIndex, bool unlink);
    // Marks omitted the "_item" entry whose text equals text (byIndex: the
    // entry at position atoi(text)); -99 for null, -110 without current object.
    int removeTextItem(const char* text, bool byIndex);

    // ----- Sub-lists of the current object -----
    // Appends an unnamed sub-list and makes it current; object "1" is made in
    // an empty image; -120 when objects exist but none is current.
    int addSubList();
    // Names the current sub-list (cut to 63 bytes); -51 without one, -99 null.
    int setSubListName(const char* name);
    // Sub-list cursor to the first sub-list of that name; -111 when missing,
    // -110 without a current object.
    int findSubList(const char* name);
    // Frees the items of that sub-list; a missing sub-list is no error.
    int clearSubList(const char* name);
    // Adds "_item" = id to the sub-list, made when missing (and object "1"
    // in an empty image); duplicates and afterId as addIdItem (a non-numeric
    // afterId puts it first). The sub-list becomes current.
    int addSubListId(const char* name, int id, bool noDupCheck = false, int* existed = nullptr,
                     const char* afterId = nullptr);
    // The same for a text (byte-wise duplicate check, always appended); -120
    // without a current object.
    int addSubListText(const char* name, const char* text, bool noDupCheck, int* existed);
    // Marks omitted the item at position id (byIndex) or of numeric value id;
    // a missing sub-list or item is no error.
    int removeSubListId(const char* name, int id, bool byIndex);
    // Cursors: first/next as firstField/nextField. Items are walked with
    // omitted ones included (see currentItem()->omitted).
    int firstSubList();
    int nextSubList();
    int firstItem();
    int nextItem();
    int itemCount() const;
    int currentItemInt(int& out) const;
    int currentItemTo(CXString& value) const;
    const CXioSubList* currentSubList() const;
    const CXioEntry* currentItem() const;

    // ----- Selection -----
    // Each appends an entry (key cut to 63 bytes, value copied, mode); 0 or -10.
    int addLowerBound(const char* key, const char* value, int mode = 0);
    int addUpperBound(const char* key, const char* value, int mode = 0);
    int addOneOf(const char* key, const char* value, int mode = 0);
    int addExcluded(const char* key, const char* value, int mode = 0);
    // Modes: 8 begins with, 18 begins with ignoring letter case, other:
    // contains. For SQL: 7/17 also begin-with patterns, joined by OR.
    int addMatch(const char* key, const char* value, int mode);
    // direction: numeric text, "1" ascending, "-1" descending.
    int addSortKey(const char* key, const char* direction);
    // Objects whose numeric id is not among the included (when any) or is
    // among the excluded are not read.
    int addIncludeId(int id);
    int addExcludeId(int id);
    // Mode 0: only listed field keys and sub-list names are read; 1: listed
    // ones are skipped. The mode of the first entry counts.
    int addNameFilter(const char* key, int mode);

    const CXioEntryList& lowerBounds() const { return lower_; }
    const CXioEntryList& upperBounds() const { return upper_; }
    const CXioEntryList& oneOfValues() const { return oneOf_; }
    const CXioEntryList& excludedValues() const { return excluded_; }
    const CXioEntryList& matches() const { return matches_; }
    const CXioEntryList& sortSpec() const { return sortSpec_; }
    const CXioEntryList& nameFilter() const { return nameFilter_; }
    bool hasConditions() const;
    // What the reader asks of the selection.
    bool idRefused(int id) const;
    bool nameRefused(const char* key, size_t len) const;
    // True when the object passes every condition.
    bool passesConditions(const CXioObject& obj) const;
    bool hasSortIndex() const { return !sortIndex_.empty(); }

    // ----- File, paths, writer bookkeeping -----
    std::unique_ptr<ComFile>& file() { return file_; }
    const std::string& dataPath() const { return dataPath_; }
    void setDataPath(const char* path) { dataPath_ = path ? path : ""; }
    const std::string& backupPath() const { return backupPath_; }
    void setBackupPath(const char* path) { backupPath_ = path ? path : ""; }
    // Where the file's bytes start in the backup copy (behind its header).
    int64_t backupOffset() const { return backupOffset_; }
    void setBackupOffset(int64_t n) { backupOffset_ = n; }
    // Bytes by which the file content behind the last written object moved
    // (sum over the writes since reading).
    int64_t shift() const { return shift_; }
    void addShift(int64_t n) { shift_ += n; }
    // Bytes written for the object written last.
    int64_t writtenLength() const { return writtenLength_; }
    void setWrittenLength(int64_t n) { writtenLength_ = n; }
    // Size of the file as read (the backup copy's size).
    int64_t readSize() const { return readSize_; }
    void setReadSize(int64_t n) { readSize_ = n; }
    // The 64-bit FNV-1a hash (comHash64) of all bytes of the file, known
    // after a read to its end (its size then is readSize()); false when the
    // last read stopped early or failed.
    bool readHash(uint64_t* hash) const {
        if (!hashedWhole_) return false;
        *hash = readHash_;
        return true;
    }
    void setReadHash(bool whole, uint64_t hash) {
        hashedWhole_ = whole;
        readHash_ = hash;
    }
    // Whether the file as read ends cleanly: on a line end, between objects.
    // Not so when its last line has no LF or an object (or a sub-list) has no
    // end line: lines appended there would be read as part of what stands
    // before them. Set by a read to the end of the file (false after a read
    // that stopped early or failed); an image that was not read describes an
    // empty file, which ends cleanly.
    bool endsClean() const { return endsClean_; }
    void setEndsClean(bool v) { endsClean_ = v; }
    // Set once the whole file was written from the image: later one-object
    // rewrites then rewrite the whole file, since the backup copy no longer
    // describes what lies behind an object.
    bool wroteWhole() const { return wroteWhole_; }
    void setWroteWhole(bool v) { wroteWhole_ = v; }
    // Counts the writes since reading; a number per write, in order.
    uint64_t nextWriteSeq() { return ++writeSeq_; }
    uint64_t writeCount() const { return writeSeq_; }

    // ----- Lifecycle and reader helpers -----
    // Frees objects, sort index and selection, clears paths, counts, cursors
    // and bookkeeping. The file is left to the store, which closes it.
    void reset();
    // Frees the objects only (the selection stays): the reader starts with it.
    void clearObjects();
    // Appends an object behind the last one without moving max id beyond
    // what addObjectNode does; the reader's append.
    int appendObjectNode(const char* id, size_t len, int64_t startOffset);
    // Removes the last object (the reader drops one that fails the
    // conditions); cursors are cleared, max id is kept.
    void dropLastObject();
    void setCurrent(CXioObjectList::iterator it) { cur_ = it; }
    CXioObjectList::iterator currentIterator() { return cur_; }
    // The sorted order (for the writer): iterators of the objects.
    const std::vector<CXioObjectList::iterator>& sortIndex() const { return sortIndex_; }

    // atoi as this format reads numbers (leading blanks, sign, digits; a null
    // text is 0), clamped to the int range instead of wrapping.
    static int toNumber(const char* text);
    // How many of the len bytes of a key, id or name are kept: at most
    // kMaxName, never half of a two-byte character.
    static size_t nameLength(const char* text, size_t len);

  private:
    // Makes sure there is a current object: object "1" in an empty image, -120
    // when objects exist but none is current.
    int ensureObject();
    // New current object before pos, id cut to 63 bytes; max id set (empty
    // image) or raised to its numeric value. 0 or -10.
    int insertObjectNode(CXioObjectList::iterator pos, const char* id, size_t len,
                         int64_t startOffset);
    CXioEntry* setFieldEntry(const char* key, const char* text, bool emptyOmits,
                             const char* afterId, bool matchKey, bool noSearch, int* rc);
    CXioSubList* findSub(const char* name);
    void clearCursorsInto(CXioObject& obj);
    static int addCond(CXioEntryList& list, const char* key, const char* value, int mode);

    std::unique_ptr<ComFile> file_;
    std::string backupPath_;
    int64_t backupOffset_ = 0;
    std::string dataPath_;
    int maxId_ = 0;
    CXioObjectList objects_;
    CXioObjectList::iterator cur_;
    // Field, sub-list and item cursors: the list they point into (null: no
    // cursor) and the position in it.
    CXioEntryList* fieldList_ = nullptr;
    CXioEntryList::iterator field_;
    std::list<CXioSubList>* subListList_ = nullptr;
    std::list<CXioSubList>::iterator subList_;
    CXioEntryList* itemList_ = nullptr;
    CXioEntryList::iterator item_;

    std::vector<CXioObjectList::iterator> sortIndex_;
    long sortPos_ = -1;

    CXioEntryList lower_, upper_, oneOf_, excluded_, matches_;
    CXioEntryList sortSpec_;
    std::vector<int> includeIds_, excludeIds_;
    CXioEntryList nameFilter_;

    int64_t shift_ = 0;
    int64_t writtenLength_ = 0;
    int64_t readSize_ = 0;
    bool hashedWhole_ = false;
    uint64_t readHash_ = 0;
    bool wroteWhole_ = false;
    bool endsClean_ = true;
    uint64_t writeSeq_ = 0;
};
