// A small concrete record for the tests of records and stores (and their
// helper program): its data file is the relative path it is given, its fields
// are "value" and "note", and it can be told to refuse writing, to veto
// objects and not to be audited.
#pragma once

#include <strings.h>

#include <set>
#include <string>

#include "dataobj/datafile.h"
#include "dataobj/record.h"
#include "dataobj/xstring.h"

namespace acctest {

class TestRecord : public CXioRecord {
  public:
    explicit TestRecord(std::string rel = "test/rec", std::string value = "")
        : rel_(std::move(rel)) {
        value_.set(value.c_str());
    }

    int setField(const char* key, const char* text) override {
        if (key && strcasecmp(key, "value") == 0) return value_.set(text);
        if (key && strcasecmp(key, "note") == 0) return note_.set(text);
        return -70;
    }
    bool isAudited() override { return audited; }
    void clearFields() override {
        value_.clear();
        note_.clear();
    }
    int getPath(std::string& out) override {
        if (rel_.empty()) return -99;
        out = rel_;
        return 0;
    }
    int writeFields(CXioDataFile& image) override {
        if (writeFails != 0) return writeFails;
        int rc = image.setField("value", value_.text());
        if (rc == 0 && !note_.isEmpty()) rc = image.setField("note", note_.text());
        return rc;
    }
    int readFields(CXioDataFile& image) override {
        int rc = image.getField("value", value_);
        if (rc == 0) rc = image.getField("note", note_);
        return rc;
    }
    bool vetoWrite(CXioDataFile& image) override { return vetoIds.count(image.currentId()) != 0; }

    const char* value() const { return value_.text(); }
    const char* note() const { return note_.text(); }
    void setValue(const std::string& v) { value_.set(v.c_str()); }
    void setRel(const std::string& rel) { rel_ = rel; }

    bool audited = true;
    int writeFails = 0;     // non-zero: writeFields returns it
    std::set<int> vetoIds;  // objects left out of a full rewrite

  private:
    std::string rel_;
    CXString value_;
    CXString note_;
};

}  // namespace acctest
