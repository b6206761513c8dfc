// Records: the data objects of the application (status records, settings,
// access-log rows, lists of members).
//
// A record knows where its data lives (getPath, a path relative to the data
// directory, parts joined with '/', no extension), how to move its fields into
// and out of the current object of a data-file image (writeFields,
// readFields), and how to load itself through a data-file store (CXioStore).
// Concrete records override a handful of the virtual operations below and
// hold their fields as value objects (CXString family).
//
// A record is attached to at most one store at a time: the store that opened
// its file keeps the record's slot index and the store's token in it, and
// clears them when it closes the record. A store never touches a record after
// the operation that was given it, so a record may be destroyed before the
// store that opened its file.
//
// Result codes of the base: -54 the record cannot write fields, -58 the record
// has no data file, -70 no field of that name; the store's codes pass through
// load and loadAll.
#pragma once

#include <string>

#include "dataobj/xstring.h"

class CXioDataFile;

class CXioRecord {
  public:
    CXioRecord() = default;
    CXioRecord(const CXioRecord&) = delete;
    CXioRecord& operator=(const CXioRecord&) = delete;

    // Virtual operations, in this order (concrete records override them one
    // at a time and add their own behind the destructor).

    // Sets the field named key from text. Base: -70 (no such field).
    virtual int setField(const char* key, const char* text);
    // Loads object id of the record's data file through a store with the
    // default settings (clearFields, then readFields of that object); the
    // store commits when it goes. The base load and loadAll are defined with
    // the store (storeload.cc), so this header and record.cc need no store.
    virtual int load(int id);
    // Reads the whole data file through a store with the default settings;
    // readFields sees the first object as the current one.
    virtual int loadAll();
    // Whether members of a list load their own data (the deep-load flag).
    virtual bool deepLoad();
    // A name to show; null when the record has none.
    virtual const char* displayName();
    // Whether the store reports changes of this record's file to the
    // access-log writer. Base: true.
    virtual bool isAudited();
    // Resets the fields that a load fills. Base: nothing.
    virtual void clearFields();
    // The data file's relative path. Base: -58 (no data file).
    virtual int getPath(std::string& out);
    // Called before writeFields when the record is written as itself. Base: 0.
    virtual int prepareWrite(CXioDataFile& image);
    // Writes the fields into the image's current object. Base: -54.
    virtual int writeFields(CXioDataFile& image);
    // Reads the fields from the image's current object. Base: 0.
    virtual int readFields(CXioDataFile& image);
    // Asked for each object of a full rewrite (the object is current); true
    // leaves it out of the file. Base: false.
    virtual bool vetoWrite(CXioDataFile& image);
    // Called with the empty image before a single object is read, so that the
    // record can set a selection. Base: 0.
    virtual int prepareRead(CXioDataFile& image);
    // True lets the store skip reading the file in loadAll. Base: false.
    virtual bool skipLoad();
    virtual ~CXioRecord();

    // The id: its decimal text is the object id in the data file.
    int id() const { return id_.toInt(); }
    // setInt on the id, so the id's own validation applies (-63 for more
    // than 9 digits).
    int setId(int n) { return id_.setInt(n); }
    CXIntString& idValue() { return id_; }
    const CXIntString& idValue() const { return id_; }

    // The store only calls readFields in fillRecord while this flag is set.
    bool readFieldsFlag() const { return readFieldsFlag_; }
    void setReadFieldsFlag(bool on) { readFieldsFlag_ = on; }
    // What the base deepLoad returns.
    bool deepLoadFlag() const { return deepLoadFlag_; }
    void setDeepLoadFlag(bool on) { deepLoadFlag_ = on; }

    // Attachment to a store: the slot index (-1 when not attached) and the
    // store's token (0 when not attached). Used by the stores only.
    int storeIndex() const { return storeIndex_; }
    int storeToken() const { return storeToken_; }
    void attachStore(int index, int token) {
        storeIndex_ = index;
        storeToken_ = token;
    }
    void detachStore() {
        storeIndex_ = -1;
        storeToken_ = 0;
    }
    // A new store token: never 0 and never the same twice in a process (until
    // the counter wraps after 2^31 stores), so a record attached to one store
    // cannot be taken for attached to another. Every kind of store draws its
    // token here.
    static int newStoreToken();

  private:
    CXIntString id_;
    int storeIndex_ = -1;
    int storeToken_ = 0;
    bool readFieldsFlag_ = true;
    bool deepLoadFlag_ = true;
};
// Puts a record's store attachment back when it goes out of scope: a quick read
// through a temporary store must not detach a record from the store that holds
// its file open.
class CXioKeepAttachment {
  public:
    explicit CXioKeepAttachment(CXioRecord& record)
        : record_(record), index_(record.storeIndex()), token_(record.storeToken()) {}
    ~CXioKeepAttachment() { record_.attachStore(index_, token_); }
    CXioKeepAttachment(const CXioKeepAttachment&) = delete;
    CXioKeepAttachment& operator=(const CXioKeepAttachment&) = delete;

  private:
    CXioRecord& record_;
    int index_, token_;
};
