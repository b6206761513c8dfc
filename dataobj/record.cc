#include "dataobj/record.h"

#include <climits>

#include "dataobj/store.h"

int CXioRecord::setField(const char*, const char*) {
    return -70;
}

namespace {

// A temporary store attaches the record; a store that holds the record's file
// must still find it afterwards.
class KeepAttachment {
  public:
    explicit KeepAttachment(CXioRecord& record)
        : record_(record), index_(record.storeIndex()), token_(record.storeToken()) {}
    ~KeepAttachment() { record_.attachStore(index_, token_); }

  private:
    CXioRecord& record_;
    int index_, token_;
};

}  // namespace

int CXioRecord::load(int id) {
    KeepAttachment keep(*this);
    CXioStore store;
    return store.load(*this, id);
}

int CXioRecord::loadAll() {
    KeepAttachment keep(*this);
    CXioStore store;
    return store.loadAllAndFill(*this);
}

bool CXioRecord::deepLoad() {
    return deepLoadFlag_;
}

const char* CXioRecord::displayName() {
    return nullptr;
}

bool CXioRecord::isAudited() {
    return true;
}

void CXioRecord::clearFields() {}

int CXioRecord::getPath(std::string&) {
    return -58;
}

int CXioRecord::prepareWrite(CXioDataFile&) {
    return 0;
}

int CXioRecord::writeFields(CXioDataFile&) {
    return -54;
}

int CXioRecord::readFields(CXioDataFile&) {
    return 0;
}

bool CXioRecord::vetoWrite(CXioDataFile&) {
    return false;
}

int CXioRecord::prepareRead(CXioDataFile&) {
    return 0;
}

bool CXioRecord::skipLoad() {
    return false;
}

CXioRecord::~CXioRecord() = default;

int CXioRecord::newStoreToken() {
    // One thread per process: a plain counter is enough.
    static int next = 0;
    next = next == INT_MAX ? 1 : next + 1;
    return next;
}
