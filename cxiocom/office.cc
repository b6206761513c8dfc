#include "cxiocom/office.h"

#include <strings.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dataobj/datafile.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/srcpos.h"
#include "platform/text.h"

namespace {

struct Field {
    const char* key;
    CXString* value;
};

bool sameName(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// The organisation fields, in the order they are written.
std::array<Field, 6> orgFields(CXioOfficeBase& o) {
    return {{
        {"Name", &o.name},
        {"Mail", &o.mail},
        {"Url", &o.url},
        {"Tel", &o.tel},
        {"Fax", &o.fax},
        {"Login", &o.login},
    }};
}

// The keys behind the other fields, in the order they are written;
// "loggingsave" is written as an integer field.
constexpr int kOtherCount = 25;
std::array<Field, kOtherCount> otherFields(CXioOffice& o) {
    return {{
        {"loginimg", &o.loginimg},
        {"loginlogo", &o.loginlogo},
        {"loginmime", &o.loginmime},
        {"topimg", &o.topimg},
        {"toplogo", &o.toplogo},
        {"topmime", &o.topmime},
        {"mailuse", &o.mailuse},
        {"mailfrom", &o.mailfrom},
        {"mailfromaddr", &o.mailfromaddr},
        {"savepwdkind", &o.savepwdkind},
        {"skype", &o.skype},
        {"pwdlimit", &o.pwdlimit},
        {"pwdwarning", &o.pwdwarning},
        {"pwdlimitadmin", &o.pwdlimitadmin},
        {"isloggingaccess", &o.isloggingaccess},
        {"loggingdir", &o.loggingdir},
        {"loggingrotate", &o.loggingrotate},
        {"loggingsave", &o.loggingsave},
        {"entryfromyear", &o.entryfromyear},
        {"entrytoyear", &o.entrytoyear},
        {"searchfromyear", &o.searchfromyear},
        {"searchtoyear", &o.searchtoyear},
        {"pwdrequired", &o.pwdrequired},
        {"pwdminlen", &o.pwdminlen},
        {"pwdinvchar", &o.pwdinvchar},
    }};
}

constexpr char kListKeyPrefix[] = "isloggingaccess";

}  // namespace

// ---------------------------------------------------------------------------
// CXioOfficeBase

CXioOfficeBase::CXioOfficeBase() {
    login.clear();  // its default "0"
}

int CXioOfficeBase::setField(const char* key, const char* text) {
    if (!key) return kRcNoField;
    for (const Field& f : orgFields(*this))
        if (sameName(key, f.key)) return f.value->set(text);
    return kRcNoField;
}

void CXioOfficeBase::clearFields() {
    name.clear();
    mail.clear();
    url.clear();
    tel.clear();
    fax.clear();
    login.clear();
}

int CXioOfficeBase::getPath(std::string& out) {
    out = "office";
    return 0;
}

// ---------------------------------------------------------------------------
// CXioOffice

CXioOffice::CXioOffice() {
    mailuse.clear();
    mailfrom.clear();
    skype.clear();
    pwdlimitadmin.clear();
    pwdrequired.clear();
    // Constant texts that the integer values accept; nothing to report.
    (void)entryfromyear.set("5");
    (void)entrytoyear.set("10");
    (void)searchfromyear.set("10");
    (void)searchtoyear.set("10");
}

int CXioOffice::setField(const char* key, const char* text) {
    if (!key) return kRcNoField;
    if (!text) text = "";

    static const char* const kPlain[] = {
        "loginimg",    "loginlogo",      "loginmime",     "topimg",       "toplogo",
        "topmime",     "mailuse",        "mailfrom",      "mailfromaddr", "savepwdkind",
        "skype",       "pwdlimitadmin",  "loggingrotate", "loggingsave",  "entryfromyear",
        "entrytoyear", "searchfromyear", "searchtoyear",  "pwdrequired",
    };
    const auto fields = otherFields(*this);
    auto valueOf = [&](const char* k) -> CXString* {
        for (const Field& f : fields)
            if (std::strcmp(f.key, k) == 0) return f.value;
        return nullptr;
    };
    for (const char* k : kPlain) {
        if (!sameName(key, k)) continue;
        const int ret = valueOf(k)->set(text);
        // The text the batch reads follows what the form set.
        if (ret == 0 && valueOf(k) == &loggingsave) return loggingsaveText.set(loggingsave.text());
        return ret;
    }

    if (sameName(key, "pwdlimit") || sameName(key, "pwdwarning")) {
        CXIntString& v = sameName(key, "pwdlimit") ? pwdlimit : pwdwarning;
        int ret = v.set(text);
        if (ret != 0) return ret;
        return v.toInt() < 0 ? kRcNegativePeriod : 0;
    }

    // A form may send several such fields, one per entry.
    if (strncasecmp(key, kListKeyPrefix, sizeof kListKeyPrefix - 1) == 0) {
        std::string entry = text;
        if (!comStrIsInteger(entry)) return kRcNotIntText;
        if (entry.size() > 3) return kRcValueTooLong;
        return isloggingaccess.add(entry.c_str());
    }

    if (sameName(key, "loggingdir")) return setLoggingDir(text);

    if (sameName(key, "pwdminlen")) {
        if (!*text) {
            pwdminlen.clear();
            return 0;
        }
        std::string n = text;
        if (!comStrIsInteger(n)) return kRcPwdMinLenRange;
        long v = std::strtol(n.c_str(), nullptr, 10);
        if (v < 1 || v > 63) return kRcPwdMinLenRange;
        return pwdminlen.set(n.c_str());
    }

    if (sameName(key, "pwdinvchar")) {
        for (const char* p = text; *p; ++p) {
            auto c = static_cast<unsigned char>(*p);
            if (c >= 0x80 || c == '*') return kRcPwdBadCharList;
        }
        if (std::strlen(text) > 63) return kRcValueTooLong;
        return pwdinvchar.set(text);
    }

    return CXioOfficeBase::setField(key, text);
}

// Sets the directory of the period databases and proves that a file can be
// made in it, so that a wrong directory is refused while the admin still sees
// the form rather than when the batch first merges.
int CXioOffice::setLoggingDir(const char* text) {
    int ret = loggingdir.set(text);
    if (ret != 0) return ret;

    std::string slashed = loggingdir.text();
    comStrReplaceByte(slashed, '\\', '/');
    // A trailing separator goes, but a root directory stays what it is.
    if (slashed.size() > 1 && slashed.back() == '/') {
        std::string cut(loggingdir.text(), std::strlen(loggingdir.text()) - 1);
        ret = loggingdir.set(cut.c_str());
        if (ret != 0) return ret;
    }

    std::string path;
    ret = logDirPath(path);
    if (ret != 0) {
        comMsgAppend("[%s][%d]ret=[%d]loggingdir=[%s]", COM_AT, ret, loggingdir.text());
        return ret;
    }
    path += "/test.txt";
    // A test.txt that somebody keeps in the directory is not ours to delete.
    const bool existed = comFileExists(path.c_str()) == 1;
    std::unique_ptr<ComFile> probe = comOpenExclusive(path.c_str(), 1, 1);
    if (!probe) {
        int err = errno;
        comMsgAppend("[%s][%d]errno=[%d]path=[%s]", COM_AT, err, path.c_str());
        return kRcLogDirNotWritable;
    }
    probe.reset();
    // The directory proved writable; a test file left behind harms nothing.
    if (!existed) (void)comEnv()->RemoveFile(path.c_str());
    return 0;
}

int CXioOffice::writeFields(CXioDataFile& image) {
    if (pwdlimit.toInt() != 0 && !pwdwarning.isEmpty() && pwdwarning.toInt() >= 0 &&
        pwdwarning.toInt() >= pwdlimit.toInt())
        return kRcPwdWarningNotShorter;
    if (name.isEmpty()) return kRcEmpty;

    for (const Field& f : orgFields(*this)) {
        int ret = image.setField(f.key, f.value->text());
        if (ret != 0) return ret;
    }

    for (const Field& f : otherFields(*this)) {
        int ret;
        if (f.value == &loggingsave)
            ret = image.setInt(f.key, loggingsave.toInt());
        else
            ret = image.setField(f.key, f.value->text());
        if (ret != 0 && f.value != &savepwdkind) return ret;
    }
    return 0;
}

int CXioOffice::readFields(CXioDataFile& image) {
    for (const Field& f : orgFields(*this)) {
        int ret = image.getField(f.key, *f.value);
        // An empty name is refused by its value, which then keeps the cleared
        // one; writeFields refuses to write it back.
        if (ret != 0 && f.value != &name) return ret;
    }

    // A bad value of the other keys leaves the field as its value class
    // leaves it (a refused choice takes its default); the load goes on.
    for (const Field& f : otherFields(*this)) (void)image.getField(f.key, *f.value);
    // loggingsave once more as written: the batch reads the number at its
    // start even where the value refused the text.
    (void)image.getField("loggingsave", loggingsaveText);
    (void)image.getField("cookiepath", cookiepath);
    (void)image.getField("mobtopurl", mobtopurl);

    return supplyLogDirDefault();
}

int CXioOffice::supplyLogDirDefault() {
    if (!loggingdir.isEmpty()) return 0;
    std::string dir;
    comPathFile("accesslog", dir);
    return loggingdir.set(dir.c_str());
}

// An installation without an "office" file runs with the defaults, and the
// directory of the period databases is one of them.
int CXioOffice::load(int id) {
    int ret = CXioOfficeBase::load(id);
    (void)supplyLogDirDefault();  // only out of memory can refuse it; the load's result counts
    return ret;
}

int CXioOffice::loadAll() {
    int ret = CXioOfficeBase::loadAll();
    (void)supplyLogDirDefault();  // only out of memory can refuse it; the load's result counts
    return ret;
}

int CXioOffice::reload() {
    const int ret = loadAll();
    return ret == kRcNotFound || ret == kRcNotLoaded ? kRcOk : ret;
}

int64_t CXioOffice::loggingsaveRead() const {
    // strtoll holds a number beyond its range at the limit, which is as far
    // from a usable retention as the number itself.
    return std::strtoll(loggingsaveText.text(), nullptr, 10);
}

int CXioOffice::loggingsaveMonths() const {
    const int64_t read = loggingsaveRead();
    return read > 0 && read <= INT_MAX ? static_cast<int>(read) : 0;
}

int CXioOffice::logDirPath(std::string& out) const {
    out.clear();
    try {
        std::string slashed = loggingdir.text();
        if (slashed.empty()) return kRcEmpty;
        comStrReplaceByte(slashed, '\\', '/');
        if (slashed[0] == '/') {
            // The operator's choice, wherever it lies.
            out = loggingdir.text();
            return 0;
        }
        // Each ".." takes one name off; a relative directory may move about
        // below the base but never above it.
        int depth = 0;
        size_t i = 0;
        while (i <= slashed.size()) {
            size_t end = slashed.find('/', i);
            if (end == std::string::npos) end = slashed.size();
            const std::string part = slashed.substr(i, end - i);
            if (part == "..") {
                if (--depth < 0) return kRcLogDirOutside;
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            i = end + 1;
        }
        // Without a base directory there is no installation to stay in.
        if (!*comOsBase()) return kRcLogDirOutside;
        comPathBase(loggingdir.text(), out);
        return out.empty() ? kRcNoMemory : 0;
    } catch (const std::bad_alloc&) {
        out.clear();
        return kRcNoMemory;
    }
}

void CXioOffice::officeFileDir(std::string& out) {
    comPathFile("office", out);
}

int CXioOffice::checkPassword(const char* password) {
    if (!password) password = "";
    if (pwdrequired.compare("1") == 0 && !*password) return kRcEmpty;
    const int minLen = pwdminlen.toInt();
    if (minLen >= 1 && std::strlen(password) < static_cast<size_t>(minLen)) return kRcPwdTooShort;
    if (pwdinvchar.isEmpty() || !*password) return 0;
    for (const char* p = pwdinvchar.text(); *p; ++p) {
        const char one[2] = {*p, '\0'};
        if (comStrFind(password, one) >= 0) return kRcPwdBadChar;
    }
    return 0;
}
