/*
 * Holds the single installed CXioSqlAccess in a function-local static pointer; install swaps it
 * and returns the previous one.
 */
#include "dataobj/sqlaccess.h"

namespace {

CXioSqlAccess*& slot() {
    static CXioSqlAccess* access = nullptr;
    return access;
}

}  // namespace

CXioSqlAccess::~CXioSqlAccess() = default;

CXioSqlAccess* CXioSqlAccess::install(CXioSqlAccess* access) {
    CXioSqlAccess* before = slot();
    slot() = access;
    return before;
}

CXioSqlAccess* CXioSqlAccess::installed() {
    return slot();
}
