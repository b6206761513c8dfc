// The web programs' objects that the application context owns: the current
// user of a request, the mail and user settings objects and the module index
// list. Their contents belong to the web application helpers; this library
// only makes them, loads what the batch may meet (the module index list, whose
// file may be missing) and releases them, which cannot fail.
#pragma once

#include <string>

#include "dataobj/record.h"
#include "dataobj/recordlist.h"
#include "dataobj/xstring.h"

// The user of a web request: its id (the record id) selects the per-user
// directories below the data directory (user/<id>), its group the group's
// module index.
class CXioUser : public CXioRecord {
  public:
    CXIntString group;  // a number, so that it can only name a directory of digits
};

// Mail settings of the web programs.
class CXioMailSettings : public CXioRecord {
  public:
    // Loads the settings of that user; nothing of them is kept here: 0.
    virtual int loadForUser(const CXioUser& user);
};

// User settings of the web programs.
class CXioUserSettings : public CXioRecord {
  public:
    // Loads the settings of that user; nothing of them is kept here: 0.
    virtual int loadForUser(const CXioUser& user);
};

// The modules of the groupware: data file "module/index", or the group's own
// "group/<group>/module/index". Its members are plain records of the listed
// ids.
class CXioModuleIndexList : public CXioRecordList {
  public:
    // group: the group whose index is meant; null or empty for the common one.
    explicit CXioModuleIndexList(const char* group = nullptr);
    int getPath(std::string& out) override;

  private:
    std::string group_;
};
