// The base loading slots of CXioRecord. A record only declares that it can be
// loaded; the loading itself belongs to the store, so these bodies live on the
// store's side and the record module never includes the store, which builds
// on records.
#include "dataobj/record.h"
#include "dataobj/store.h"

int CXioRecord::load(int id) {
    CXioKeepAttachment keep(*this);
    CXioStore store;
    return store.load(*this, id);
}

int CXioRecord::loadAll() {
    CXioKeepAttachment keep(*this);
    CXioStore store;
    return store.loadAllAndFill(*this);
}
