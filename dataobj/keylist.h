// Keyed lists: a growable array of (key, data) items.
//
// CXKeyList serves as a string dictionary, as a list of owned objects and as
// the row list of a query. Keys may repeat; the list keeps insertion order and
// never sorts. The list owns its items, their keys (heap copies) and their
// data blocks (raw heap blocks from allocData, released through freeData).
//
// Every item operation is virtual so that a derived list can change how data
// is allocated, freed or copied without touching the array logic; a list that
// owns objects overrides only its destructor and freeData (CXObjectKeyList).
//
// Results: 0 (or a count, or 1/0 for the finds) on success, and
//   -1  the list has no array (its allocation failed)
//   -2  bad argument (null out parameter, negative length, insertion index
//       out of range)
//   -3  out of memory
//   -4  index out of range
// A failed operation leaves the list as it was.
#pragma once

#include <cstddef>

// Base of everything a CXObjectKeyList can own: deleting through it runs the
// destructor of the real class.
class CXObject {
  public:
    CXObject() = default;
    CXObject(const CXObject&) = delete;
    CXObject& operator=(const CXObject&) = delete;
    virtual ~CXObject();
};

// One item: two words, both owned by the list.
struct CXKeyItem {
    char* key;   // heap copy of the key text, or null
    void* data;  // heap block from allocData (or an adopted malloc block), or null
};

class CXKeyList : public CXObject {
  public:
    static constexpr int kInitialCapacity = 128;

    // Calls init(kInitialCapacity).
    CXKeyList();
    // Removes all items (remove with no key), then frees the array. A derived
    // list whose freeData does more must empty itself in its own destructor,
    // while its override is still in effect.
    ~CXKeyList() override;

    // Builds the item with makeItem into slot index (0..count), moving the
    // later items up; grows the array when it is full. With adopt, data is
    // stored without copying and the list takes ownership of it (a malloc
    // block); on failure the caller keeps it.
    virtual int insertAt(const char* key, const void* data, int length, int index, bool adopt);
    // Appends a copy of length bytes of data.
    virtual int add(const char* key, const void* data, int length);
    // Appends the malloc'ed text itself; the list frees it.
    virtual int addAdopted(const char* key, char* text);
    // Appends a copy of the text with its terminator.
    virtual int addString(const char* key, const char* text);
    // Replaces the data of every item whose key equals key byte for byte (every
    // item when key is null; items without a key never match a key). Returns
    // the number of items changed. All or nothing.
    virtual int setAll(const char* key, const void* data, int length);
    // Replaces the data of the item at index.
    virtual int setAt(const void* data, int length, int index);
    // Frees every item whose key equals key (every item when key is null),
    // keeping the order of the rest; returns the number removed.
    virtual int remove(const char* key);
    // Frees the item at index and moves the later items down by one.
    virtual int removeAt(int index);
    // Data of the first item whose key equals key (null key: the first item);
    // 1 when found, 0 when not.
    virtual int find(const char* key, void** data);
    // As find, keys compared ignoring ASCII letter case.
    virtual int findNoCase(const char* key, void** data);
    // Key or data pointer of the item at index; valid until the item is
    // removed or its data replaced.
    virtual int keyAt(int index, const char** key);
    virtual int dataAt(int index, void** data);
    // Doubles the capacity.
    virtual int grow();
    // A heap block of size bytes; null for size 0 (and when memory runs out).
    // Overrides must hand out blocks that std::free releases.
    virtual void* allocData(size_t size);
    // Frees a data block (nothing for null). Lists that own objects override it.
    virtual void freeData(void* data);
    // New block from allocData holding a followed by b; null when a is null
    // (or memory runs out). A null b counts as the empty text.
    virtual char* concat(const char* a, const char* b);
    // String length, 0 for null.
    virtual int length(const char* text);
    // A new plain list holding copies of all items, each data copied as a
    // text (so every data block must be a terminated text, or null); null
    // when a copy fails. The caller owns the result.
    virtual CXKeyList* clone();
    // Drops any items and array, then sets up an empty zeroed array of
    // capacity slots. A capacity below 1 gives -2 and leaves no array.
    virtual int init(int capacity);
    // Frees the key, hands the data to freeData, frees the item.
    virtual void freeItem(CXKeyItem* item);
    // Builds a new item (key copied; data copied, or stored itself with adopt).
    virtual int makeItem(CXKeyItem** out, const char* key, const void* data, int length,
                         bool adopt);
    // Replaces the item's data with a copy of length bytes of data (null data
    // stores null); the old data goes to freeData. On failure the item keeps
    // its old data.
    virtual int setData(CXKeyItem* item, const void* data, int length);

    int count() const { return count_; }
    int capacity() const { return capacity_; }

  protected:
    // Copy of length bytes of data into a new block (null for null data or
    // length 0); -3 when the block cannot be had.
    int copyData(const void* data, int length, void** out);

  private:
    int capacity_ = 0;
    int count_ = 0;
    CXKeyItem** items_ = nullptr;
};

// A list whose data cells each hold a pointer to an owned object; removing an
// item deletes its object.
class CXObjectKeyList : public CXKeyList {
  public:
    CXObjectKeyList() = default;
    // Empties the list while freeData below is still the one called.
    ~CXObjectKeyList() override;

    // cell: a block holding one CXObject*; deletes the object, frees the cell.
    void freeData(void* cell) override;
    // Owned objects cannot be copied as texts: always null.
    CXKeyList* clone() override;

    // Appends obj (add of the address of the pointer, sizeof(CXObject*) bytes).
    // On success the list owns obj; on failure the caller still does.
    int addObject(const char* key, CXObject* obj);
    // The object of the item at index (null for an empty cell).
    int objectAt(int index, CXObject** obj);
};
