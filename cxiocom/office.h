// Office settings: the groupware-wide options of one installation, one record
// stored as the data file "office" below the data directory.
//
// The batch only reads them (loggingdir, loggingrotate, loggingsave); the web
// side sets keys from form texts with setField, which checks them, and writes
// the record back with writeFields.
//
// Loading: clearFields resets only the six organisation fields, so a reload
// keeps the current value of any other key that the file does not (or no
// longer) contain. After any load, also of a missing file, loggingdir is never
// empty: the file directory followed by "\accesslog" is its default.
//
// Result codes: -64 a password period is negative, -70 unknown field name,
// -212 list entry or character list too long, -1047 the log directory is not
// writable, -1052 the warning period is not shorter than the validity period,
// -1055 minimum password length outside 1..63, -1056 a forbidden character in
// the list of characters not allowed in passwords, -1057 password too short,
// -1058 password holds a character that is not allowed, -10006 required value
// empty, -13006 an access-logging entry is not an integer; the value classes
// add their own (-62, -63, -10007, -13006, -13009).
#pragma once

#include <cstdint>
#include <string>

#include "dataobj/record.h"
#include "dataobj/xchoice.h"
#include "dataobj/xstring.h"

// The organisation fields: name, contact data and the login page mode.
class CXioOfficeBase : public CXioRecord {
  public:
    CXioOfficeBase();

    // "Name", "Mail", "Url", "Tel", "Fax", "Login" (letter case ignored): the
    // value's set. Any other name: -70.
    int setField(const char* key, const char* text) override;
    // Resets the six organisation fields only.
    void clearFields() override;
    // "office".
    int getPath(std::string& out) override;

    CXRequiredString name{256};  // "Name"; writeFields refuses it empty
    CXString256 mail;            // "Mail"
    CXString256 url;             // "Url"
    CXString64 tel;              // "Tel"
    CXString64 fax;              // "Fax"
    CXChoiceExact012Keep login;  // "Login": "1", "2" or "0"
};

class CXioOffice : public CXioOfficeBase {
  public:
    CXioOffice();

    // Sets one key from a form text with its checks (see the .cc); the
    // organisation keys fall back to CXioOfficeBase. Letter case of the name
    // is ignored. "cookiepath" and "mobtopurl" cannot be set: -70.
    int setField(const char* key, const char* text) override;
    // Every key in table order ("loggingsave" as an integer field); never
    // "cookiepath" and "mobtopurl". -1052 for a warning period not shorter
    // than the validity period, -10006 for an empty name.
    int writeFields(CXioDataFile& image) override;
    // The organisation keys (the first failure among Mail, Url, Tel, Fax,
    // Login is returned; Name's result is not), then the other keys, whose
    // refusals leave the field as the value class leaves it.
    int readFields(CXioDataFile& image) override;
    // The base load; whatever its result (a missing file included), loggingdir
    // is not left empty, so that the batch never works in an unnamed
    // directory.
    int load(int id) override;
    int loadAll() override;
    // Reads the file again for a program that keeps running (the application
    // context at start, the batch at every cycle): loadAll, where a missing or
    // empty file is no error and leaves the values as clearFields and earlier
    // loads left them. 0, or loadAll's other failures.
    int reload();

    // loggingsave as the batch reads it: the number at the start of the text
    // as written (blanks, an optional sign, then digits: " 12" and "12abc"
    // are 12; no digits 0); beyond int64 held at its limit.
    int64_t loggingsaveRead() const;
    // The retention that number gives in months: 0 (no expiry) for 0, a
    // negative number (its cut-off would lie in the future) and one beyond
    // int.
    int loggingsaveMonths() const;

    // The directory of the period databases as every program uses it:
    // loggingdir as set when it is absolute, a relative one below the base
    // directory (never the working directory, which for a service is "/").
    // A relative one whose ".." lead out of the base directory is refused:
    // -1048, out empty. Nothing is looked at on the disk. 0, -1048, -10006
    // for an empty loggingdir, -10 out of memory.
    int logDirPath(std::string& out) const;

    // Slot 14: the file directory "\" "office".
    virtual void officeFileDir(std::string& out);

    // Checks a proposed user password against the policy keys: -10006 empty
    // though required, -1057 shorter than pwdminlen, -1058 holds a character
    // of pwdinvchar; 0.
    int checkPassword(const char* password);

    // One value per key, named as the key.
    CXString loginimg;
    CXString loginlogo;
    CXString127 loginmime;
    CXString topimg;
    CXString toplogo;
    CXString127 topmime;
    CXChoiceChecked mailuse;    // "1", "0", "" ("checked" is "1"); default "1"
    CXChoiceExact012 mailfrom;  // "0", "1", "2"; default "0"
    CXString256 mailfromaddr;
    CXChoiceExact12OrEmpty savepwdkind;  // "1", "2", ""
    CXChoiceExact10OrEmpty skype;        // "1", "0", ""; default "0"
    CXIntString pwdlimit;                // password validity period
    CXIntString pwdwarning;              // warning period before pwdlimit
    CXChoiceExact10OrEmpty pwdlimitadmin;
    CXListString isloggingaccess;    // comma-separated small integers
    CXRequiredString loggingdir{0};  // directory of the period databases
    CXString8 loggingrotate;         // rotation mode of the period databases
    CXIntString loggingsave;         // retention in months
    // loggingsave as written in the file, also where the value refused it
    // (" 12", "12abc"); setField keeps it equal to loggingsave.
    CXString loggingsaveText;
    CXIntString entryfromyear;
    CXIntString entrytoyear;
    CXIntString searchfromyear;
    CXIntString searchtoyear;
    CXChoiceExact10OrEmpty pwdrequired;  // "1": a password must not be empty
    CXIntString pwdminlen;               // minimum password length
    CXString pwdinvchar;                 // characters not allowed in passwords
    // Read, never written, and not settable.
    CXString256 cookiepath;
    CXString256 mobtopurl;

  private:
    int setLoggingDir(const char* text);
    // Sets the default loggingdir when it is empty; 0 or the value's code.
    int supplyLogDirDefault();
};
