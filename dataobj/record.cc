#include "dataobj/record.h"

#include <climits>

#include "platform/result.h"

int CXioRecord::setField(const char*, const char*) {
    return kRcNoField;
}

// load and loadAll are the store's (storeload.cc): the record does not depend on it.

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
    return kRcNoDataFile;
}

int CXioRecord::prepareWrite(CXioDataFile&) {
    return 0;
}

int CXioRecord::writeFields(CXioDataFile&) {
    return kRcCannotWrite;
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
