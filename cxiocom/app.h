// The application context: one object per process, created at start and
// destroyed at the end, reached through comApp(). It is the record of the
// application settings (data file "app" below the data directory) and the
// owner of the run-wide objects: the message buffer, the office settings, the
// module index list, the mail and user settings objects of the web programs,
// an optional access-log writer and the current user of a web request.
//
// For the batch it supplies the diagnostic log file (logfname), the age limit
// of temporary files (tempdelday), the message buffer and the office settings
// loaded at start. The batch never has an access-log writer or a current
// user.
//
// Result codes: -10 out of memory, -70 setField of any name, -2000001 no
// application context; the store's and the values' codes pass through the
// loads (-110, a missing file, is tolerated for "app", the module index list
// and "office"; -113 for the latter two).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "dataobj/record.h"
#include "dataobj/xstring.h"

class CXAccLogWriter;
class CXioOffice;
class CXioUser;
class CXioMailSettings;
class CXioUserSettings;
class CXioModuleIndexList;

class CXioApp : public CXioRecord {
  public:
    // Sets every default; reads nothing.
    CXioApp();
    ~CXioApp() override;

    // The application settings cannot be set by name: -70 for every name.
    int setField(const char* key, const char* text) override;
    bool isAudited() override;
    // Every setting and member to its default (see the .cc). Objects the
    // context owns are left alone: the context is loaded once, before any of
    // them exists.
    void clearFields() override;
    // "app".
    int getPath(std::string& out) override;
    // "cid", "maxuser", "maxdir", "logfname", "deluser", "pdxserver", "Url",
    // "copyright", "locklogfname"; the first failure. logfname and pdxserver
    // are written as they were read (logfnameSetting, pdxserver), so that a
    // write never drops the log setting of another day nor doubles the
    // script name.
    int writeFields(CXioDataFile& image) override;
    // Every setting in table order; the first failure stops the read. A
    // logfname that does not hold today's date (YYYYMMDD) is cleared; the
    // script URL is the "pdxserver" text followed by the CGI script name.
    int readFields(CXioDataFile& image) override;

    // ----- Settings, in the order they are read -----
    CXIntString cid;  // installation id; default the cid cookie of a web request, else "1"
    CXIntString maxuser;
    CXIntString maxdir;
    // The diagnostic log file for today; empty when the setting names another
    // day (or nothing). logfnameSetting is the text as read.
    CXString256 logfname;
    CXString256 logfnameSetting;
    CXIntString deluser;
    // The server part as read, and the script URL made of it and the CGI
    // script name (SCRIPT_NAME; empty in the batch).
    CXString256 pdxserver;
    CXString256 scriptUrl;
    CXString url;  // "Url": base address of the help pages
    CXString256 copyright;
    CXString64 fldlang;      // "us" and "en" select English
    CXIntString tempdelday;  // age in days of removable temporary files; 0 means 3
    CXIntString fldmdecimal;
    CXString256 locklogfname;  // registered as the level-1 log (lock reports)

    // ----- Page layout of the web programs -----
    static constexpr int kPageTextCount = 6;
    static constexpr int kPageFlagCount = 13;
    std::array<CXString, kPageTextCount> pageTexts;
    std::array<bool, kPageFlagCount> pageFlags{};
    // The mail link that pages show; none in the batch.
    CXString mailLink;

    // ----- Run-wide objects (null until comAppPrepare makes them) -----
    CXioOffice* office() const { return office_.get(); }
    CXioModuleIndexList* moduleIndex() const { return moduleIndex_.get(); }
    CXioMailSettings* mailSettings() const { return mailSettings_.get(); }
    CXioUserSettings* userSettings() const { return userSettings_.get(); }

    // The user of the web request, owned by the context; null in the batch.
    CXioUser* currentUser() const { return currentUser_.get(); }
    void setCurrentUser(std::unique_ptr<CXioUser> user);

    // Hands an access-log writer to the writer slot; the context releases it
    // with itself.
    void setAccLogWriter(std::unique_ptr<CXAccLogWriter> writer);

  private:
    friend int comAppPrepare();
    std::unique_ptr<CXioOffice> office_;
    std::unique_ptr<CXioModuleIndexList> moduleIndex_;
    std::unique_ptr<CXioMailSettings> mailSettings_;
    std::unique_ptr<CXioUserSettings> userSettings_;
    std::unique_ptr<CXioUser> currentUser_;
};

// The context of the process, or null.
CXioApp* comApp();

// Creates the context with its message buffer and loads object 1 of "app" if
// there is no context yet (a second call reads nothing and returns 0). A
// missing file leaves the defaults. Then the log file is set to logfname and,
// when locklogfname is set, that file becomes the level-1 log. 0, -10, or the
// load's failure (the context then stays, with what was read).
int comAppInit();
// (Re)creates the mail and user settings objects and the module index list,
// loads the list, then replaces the office settings and loads them. Missing
// files (-110, -113) leave defaults. -2000001 without a context, -10, or a
// load's failure.
int comAppPrepare();
// Destroys the context with everything it owns (the writer slot empties, the
// message buffer closes; comMsgAppend then does nothing), then drops the
// level-log registrations. Cannot fail; harmless without a context.
void comAppRelease();

// The current user, or null without a context or user.
CXioUser* comAppCurrentUser();
// True when a context exists and fldlang is "us" or "en".
bool comAppIsEnglish();

// Removes the entries of a temporary directory last accessed tempdelday or
// more days ago (3 when the setting is 0, negative or there is no context):
// data\user/<n>/tmp for a non-empty user text (n its number), else data\tmp.
// The journals of data files in data\tmp are not removed by age: those whose
// writer died are applied (see dataobj/journal.h), the others stay.
// 0, or -1 at the first entry that could not be removed.
int comTempClean(const char* user);
