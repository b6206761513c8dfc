/*
 * Gives the web settings objects loaders that keep nothing and return 0, and builds the module
 * index list's data path from its group, either the common one or a group's own.
 */
#include "cxiocom/webobjects.h"

int CXioMailSettings::loadForUser(const CXioUser& /*user*/) {
    return 0;
}

int CXioUserSettings::loadForUser(const CXioUser& /*user*/) {
    return 0;
}

CXioModuleIndexList::CXioModuleIndexList(const char* group) : group_(group ? group : "") {}

int CXioModuleIndexList::getPath(std::string& out) {
    if (group_.empty()) {
        out = "module/index";
    } else {
        out = "group/";
        out += group_;
        out += "/module/index";
    }
    return 0;
}
