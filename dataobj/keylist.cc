/*
 * Keeps a malloc'ed array of pointers to heap items, each holding a strdup'ed key and a data
 * block, and finds items by a linear scan in insertion order. An insertion builds its item with
 * makeItem before the array is touched; a removal takes the item out of the array and then frees
 * it through freeItem. freeItem passes the data to the virtual freeData, so in CXObjectKeyList the
 * override deletes the object whose pointer the cell holds. The constructor runs init; when its
 * allocation failed, every operation returns kRcListNoArray.
 */
#include "dataobj/keylist.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/result.h"

namespace {

// A null key matches every item, including items without a key; an item without a key never
// matches a non-null key.
bool keyMatches(const char* itemKey, const char* key) {
    if (!key) return true;
    return itemKey && std::strcmp(itemKey, key) == 0;
}

// Byte-wise ASCII case folding only: Shift_JIS trail bytes in the letter range
// must fold the same way on every locale.
bool equalsNoCase(const char* a, const char* b) {
    // A string that ends first differs from the other at that byte and returns false, so reaching
    // 0 means both ended together. "Abc" and "aBC" compare equal, while "ab" and "abc" fail at the
    // third byte.
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

}  // namespace

CXObject::~CXObject() = default;

CXKeyList::CXKeyList() {
    // A failed allocation leaves no array; every operation then answers -1.
    (void)init(kInitialCapacity);
}

CXKeyList::~CXKeyList() {
    if (items_) {
        (void)remove(nullptr);  // cannot fail with an array
        std::free(items_);
    }
}

int CXKeyList::insertAt(const char* key, const void* data, int length, int index, bool adopt) {
    // index == count_ appends. For example, with count 3 and index 1, the memmove below shifts the
    // pointers in slots 1..2 into slots 2..3.
    if (index < 0 || index > count_) return kRcListBadArgument;
    if (!items_) return kRcListNoArray;
    // Growing first means a later makeItem failure leaves only a larger array, with every item
    // unchanged.
    if (count_ >= capacity_) {
        int ret = grow();
        if (ret != 0) return ret;
    }
    // The item is built before the array is touched, so a failure needs no undo.
    CXKeyItem* item = nullptr;
    int ret = makeItem(&item, key, data, length, adopt);
    if (ret != 0) return ret;
    std::memmove(items_ + index + 1, items_ + index,
                 static_cast<size_t>(count_ - index) * sizeof(CXKeyItem*));
    items_[index] = item;
    ++count_;
    return 0;
}

int CXKeyList::add(const char* key, const void* data, int length) {
    return insertAt(key, data, length, count_, false);
}

int CXKeyList::addAdopted(const char* key, char* text) {
    // With adopt, the text pointer itself is stored and length is only checked for sign; a null
    // text stores null data.
    return insertAt(key, text, length(text) + 1, count_, true);
}

int CXKeyList::addString(const char* key, const char* text) {
    return add(key, text, length(text) + 1);
}

int CXKeyList::setAll(const char* key, const void* data, int length) {
    if (length < 0) return kRcListBadArgument;
    if (!items_) return kRcListNoArray;
    // Every new block is obtained before any item changes, so running out of
    // memory half-way cannot leave some items replaced and others not.
    std::vector<int> hits;
    std::vector<void*> blocks;
    try {
        for (int i = 0; i < count_; ++i)
            if (keyMatches(items_[i]->key, key)) hits.push_back(i);
        blocks.reserve(hits.size());
    } catch (const std::bad_alloc&) {
        return kRcListNoMemory;
    }
    // Null data or a length of 0 yields null blocks without failure, so every matching item then
    // holds null data.
    for (size_t n = 0; n < hits.size(); ++n) {
        void* block = nullptr;
        if (copyData(data, length, &block) != 0) {
            // These blocks hold only copies of the caller's bytes; nothing in
            // them is owned, so they go back to the heap as they are.
            for (void* b : blocks) std::free(b);
            return kRcListNoMemory;
        }
        blocks.push_back(block);  // capacity reserved above: cannot throw
    }
    // Nothing in this pass can fail. The old block goes to freeData only after the item points at
    // its replacement.
    for (size_t n = 0; n < hits.size(); ++n) {
        CXKeyItem* item = items_[hits[n]];
        void* old = item->data;
        item->data = blocks[n];
        freeData(old);
    }
    return static_cast<int>(hits.size());
}

int CXKeyList::setAt(const void* data, int length, int index) {
    if (!items_) return kRcListNoArray;
    if (index < 0 || index >= count_ || !items_[index]) return kRcListBadIndex;
    return setData(items_[index], data, length);
}

int CXKeyList::remove(const char* key) {
    if (!items_) return kRcListNoArray;
    int kept = 0;
    int removed = 0;
    // Compacts in a single pass. With keys a, b, a and key "a", b moves to slot 0, count becomes 1
    // and slots 1..2 are cleared.
    for (int i = 0; i < count_; ++i) {
        CXKeyItem* item = items_[i];
        if (keyMatches(item->key, key)) {
            items_[i] = nullptr;
            freeItem(item);
            ++removed;
        } else {
            items_[kept++] = item;
        }
    }
    // Keeps every slot at or past count null, as init's calloc and grow's copy leave them.
    for (int i = kept; i < count_; ++i) items_[i] = nullptr;
    count_ = kept;
    return removed;
}

int CXKeyList::removeAt(int index) {
    if (!items_) return kRcListNoArray;
    if (index < 0 || index >= count_) return kRcListBadIndex;
    CXKeyItem* item = items_[index];
    std::memmove(items_ + index, items_ + index + 1,
                 static_cast<size_t>(count_ - index - 1) * sizeof(CXKeyItem*));
    // The last occupied slot is now a duplicate after the shift and is cleared.
    items_[--count_] = nullptr;
    // Detached first, so a freeData that looks at the list sees it consistent.
    freeItem(item);
    return 0;
}

int CXKeyList::find(const char* key, void** data) {
    if (!data) return kRcListBadArgument;
    if (!items_) return kRcListNoArray;
    for (int i = 0; i < count_; ++i) {
        if (keyMatches(items_[i]->key, key)) {
            *data = items_[i]->data;
            return 1;
        }
    }
    return 0;
}

int CXKeyList::findNoCase(const char* key, void** data) {
    if (!data) return kRcListBadArgument;
    if (!items_) return kRcListNoArray;
    for (int i = 0; i < count_; ++i) {
        const char* k = items_[i]->key;
        // A null key returns the first item, as in find.
        if (!key || (k && equalsNoCase(k, key))) {
            *data = items_[i]->data;
            return 1;
        }
    }
    return 0;
}

int CXKeyList::keyAt(int index, const char** key) {
    if (!key) return kRcListBadArgument;
    if (!items_) return kRcListNoArray;
    if (index < 0 || index >= count_ || !items_[index]) return kRcListBadIndex;
    *key = items_[index]->key;
    return 0;
}

int CXKeyList::dataAt(int index, void** data) {
    if (!data) return kRcListBadArgument;
    if (!items_) return kRcListNoArray;
    if (index < 0 || index >= count_ || !items_[index]) return kRcListBadIndex;
    *data = items_[index]->data;
    return 0;
}

int CXKeyList::grow() {
    if (!items_) return kRcListNoArray;
    // Doubling beyond INT_MAX / 2 would overflow int; a list grows 128, 256, 512 and so on.
    if (capacity_ > INT_MAX / 2) return kRcListNoMemory;
    int newCapacity = capacity_ * 2;
    auto* bigger =
        static_cast<CXKeyItem**>(std::calloc(static_cast<size_t>(newCapacity), sizeof(CXKeyItem*)));
    if (!bigger) return kRcListNoMemory;
    // Only the old capacity_ slots are copied; the upper half stays zeroed from calloc.
    std::memcpy(bigger, items_, static_cast<size_t>(capacity_) * sizeof(CXKeyItem*));
    std::free(items_);
    items_ = bigger;
    capacity_ = newCapacity;
    return 0;
}

void* CXKeyList::allocData(size_t size) {
    // A null result for 0 is not a failure here, because copyData never asks for 0 bytes.
    if (size == 0) return nullptr;
    return std::malloc(size);
}

void CXKeyList::freeData(void* data) {
    std::free(data);
}

char* CXKeyList::concat(const char* a, const char* b) {
    if (!a) return nullptr;
    size_t la = std::strlen(a);
    size_t lb = b ? std::strlen(b) : 0;
    auto* out = static_cast<char*>(allocData(la + lb + 1));
    if (!out) return nullptr;
    std::memcpy(out, a, la);
    if (lb) std::memcpy(out + la, b, lb);
    out[la + lb] = '\0';
    return out;
}

int CXKeyList::length(const char* text) {
    if (!text) return 0;
    size_t n = std::strlen(text);
    // The clamp leaves room for the + 1 that callers add for the terminator, so that sum never
    // overflows int.
    return n > static_cast<size_t>(INT_MAX - 1) ? INT_MAX - 1 : static_cast<int>(n);
}

// The copy is always a plain CXKeyList. A capacity of 0 means the copy's constructor could not get
// its array.
CXKeyList* CXKeyList::clone() {
    if (!items_) return nullptr;
    auto* copy = new (std::nothrow) CXKeyList;
    if (!copy) return nullptr;
    if (copy->capacity() == 0) {
        delete copy;
        return nullptr;
    }
    for (int i = 0; i < count_; ++i) {
        const CXKeyItem* item = items_[i];
        const char* text = static_cast<const char*>(item->data);
        // Null data gets length 0, so copyData stores null in the copy as well.
        int len = text ? length(text) + 1 : 0;
        if (copy->add(item->key, text, len) != 0) {
            delete copy;
            return nullptr;
        }
    }
    return copy;
}

int CXKeyList::init(int capacity) {
    // Old items are freed through remove, so freeData releases their data before the array goes.
    if (items_) {
        (void)remove(nullptr);  // cannot fail with an array
        std::free(items_);
        items_ = nullptr;
    }
    count_ = 0;
    capacity_ = 0;
    // The counters are already zeroed, so a bad capacity leaves a list without an array, answering
    // kRcListNoArray.
    if (capacity < 1) return kRcListBadArgument;
    items_ =
        static_cast<CXKeyItem**>(std::calloc(static_cast<size_t>(capacity), sizeof(CXKeyItem*)));
    if (!items_) return kRcListNoMemory;
    capacity_ = capacity;
    return 0;
}

void CXKeyList::freeItem(CXKeyItem* item) {
    if (!item) return;
    // Order matters: the key, then the data through the virtual freeData, then the item block.
    std::free(item->key);
    freeData(item->data);
    std::free(item);
}

int CXKeyList::makeItem(CXKeyItem** out, const char* key, const void* data, int length,
                        bool adopt) {
    if (!out || length < 0) return kRcListBadArgument;
    auto* item = static_cast<CXKeyItem*>(std::malloc(sizeof(CXKeyItem)));
    if (!item) return kRcListNoMemory;
    // Both fields are nulled before any allocation, so freeItem can release a half-built item.
    item->key = nullptr;
    item->data = nullptr;
    if (key) {
        item->key = strdup(key);
        // Adopted data has not been stored yet, so the caller keeps it on this failure.
        if (!item->key) {
            freeItem(item);
            return kRcListNoMemory;
        }
    }
    if (adopt) {
        item->data = const_cast<void*>(data);
    } else if (copyData(data, length, &item->data) != 0) {
        freeItem(item);
        return kRcListNoMemory;
    }
    *out = item;
    return 0;
}

int CXKeyList::setData(CXKeyItem* item, const void* data, int length) {
    if (!item || length < 0) return kRcListBadArgument;
    void* block = nullptr;
    if (copyData(data, length, &block) != 0) return kRcListNoMemory;
    void* old = item->data;
    item->data = block;
    freeData(old);
    return 0;
}

int CXKeyList::copyData(const void* data, int length, void** out) {
    *out = nullptr;
    // Nothing to copy is no failure, although allocData gives null for it.
    if (!data || length <= 0) return 0;
    void* block = allocData(static_cast<size_t>(length));
    if (!block) return kRcListNoMemory;
    std::memcpy(block, data, static_cast<size_t>(length));
    *out = block;
    return 0;
}

// Emptied here while the derived freeData is still in effect; an empty list or one without an
// array makes this a no-op.
CXObjectKeyList::~CXObjectKeyList() {
    (void)remove(nullptr);  // cannot fail with an array; without one it has nothing to do
}

void CXObjectKeyList::freeData(void* cell) {
    if (!cell) return;
    CXObject* obj = nullptr;
    // memcpy reads the stored pointer without assuming the cell is aligned for a pointer. Deleting
    // a null pointer does nothing.
    std::memcpy(&obj, cell, sizeof obj);
    delete obj;
    CXKeyList::freeData(cell);
}

CXKeyList* CXObjectKeyList::clone() {
    return nullptr;
}

int CXObjectKeyList::addObject(const char* key, CXObject* obj) {
    // Passes the address of the parameter, so add copies the pointer value into a new cell. The
    // cell holds obj itself, not a reference to the local.
    return add(key, &obj, static_cast<int>(sizeof obj));
}

int CXObjectKeyList::objectAt(int index, CXObject** obj) {
    if (!obj) return kRcListBadArgument;
    void* cell = nullptr;
    int ret = dataAt(index, &cell);
    if (ret != 0) return ret;
    *obj = nullptr;
    if (cell) std::memcpy(obj, cell, sizeof *obj);
    return 0;
}
