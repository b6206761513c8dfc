/*
 * Tests CXioOffice, the organisation and logging settings kept in the data file "office": its
 * defaults, how loadAll, load and reload treat missing, empty, refused and failing content, the
 * order and content writeFields produces, the per-key checks of setField including the log
 * directory's write test, and checkPassword. Each test writes the file into the fixture's
 * temporary base directory and loads a fresh object, so cases do not share values. A fault
 * environment replaces file opens and sleeps where a test needs a refused open without waiting.
 * Two helpers serve several tests: one lists the written fields in order, one checks the defaults.
 */
#include "cxiocom/office.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dataobj/datafile.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "support/fault_env.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

using acctest::FileExists;
using acctest::ReadFile;
using acctest::WriteFile;

// Keys and values of the image's current object, in order.
std::vector<std::pair<std::string, std::string>> fieldsOf(CXioDataFile& img) {
    // Omitted entries are skipped, so the list shows what the written file would hold, in order.
    std::vector<std::pair<std::string, std::string>> out;
    for (const CXioEntry& e : img.currentObject()->fields)
        if (!e.omitted) out.emplace_back(e.key, e.value);
    return out;
}

class OfficeTest : public acctest::BaseDirTest {
  protected:
    void writeOffice(const std::vector<std::string>& lines) { writeDataFile("office", lines); }
    static std::string fileDir() {
        std::string file;
        comPathGetBase(nullptr, nullptr, &file, nullptr);
        return file;
    }
};

// ---------------------------------------------------------------------------
// Defaults and loading

void expectDefaults(CXioOffice& o) {
    EXPECT_STREQ(o.mailuse.text(), "1");
    EXPECT_STREQ(o.skype.text(), "0");
    EXPECT_STREQ(o.pwdlimitadmin.text(), "0");
    EXPECT_STREQ(o.pwdrequired.text(), "0");
    EXPECT_STREQ(o.login.text(), "0");
    EXPECT_STREQ(o.mailfrom.text(), "0");
    EXPECT_STREQ(o.entryfromyear.text(), "5");
    EXPECT_STREQ(o.entrytoyear.text(), "10");
    EXPECT_STREQ(o.searchfromyear.text(), "10");
    EXPECT_STREQ(o.searchtoyear.text(), "10");
    EXPECT_STREQ(o.savepwdkind.text(), "");
    EXPECT_STREQ(o.loggingsave.text(), "");
    EXPECT_STREQ(o.loggingrotate.text(), "");
    EXPECT_STREQ(o.pwdlimit.text(), "");
    EXPECT_STREQ(o.pwdminlen.text(), "");
}

TEST_F(OfficeTest, DefaultsAfterConstructionAndAfterLoadingOnlyAName) {
    CXioOffice fresh;
    expectDefaults(fresh);
    EXPECT_STREQ(fresh.loggingdir.text(), "");  // supplied by a load

    writeOffice({"Name=Example Org"});
    CXioOffice o;
    ASSERT_EQ(o.loadAll(), 0);
    EXPECT_STREQ(o.name.text(), "Example Org");
    expectDefaults(o);
    // The default log directory is the file directory joined with a backslash.
    EXPECT_EQ(o.loggingdir.text(), fileDir() + "\\accesslog");
}

TEST_F(OfficeTest, EmptyLogDirInTheFileGetsTheDefault) {
    // An empty loggingdir is treated like a missing one and gets the default; a later loadAll on
    // the same object takes the new file's values.
    writeOffice({"Name=Org", "loggingdir="});
    CXioOffice o;
    ASSERT_EQ(o.loadAll(), 0);
    EXPECT_EQ(o.loggingdir.text(), fileDir() + "\\accesslog");

    writeOffice({"Name=Org", "loggingdir=/srv/logs", "loggingrotate=2", "loggingsave=24"});
    ASSERT_EQ(o.loadAll(), 0);
    EXPECT_STREQ(o.loggingdir.text(), "/srv/logs");
    EXPECT_STREQ(o.loggingrotate.text(), "2");
    EXPECT_EQ(o.loggingsave.toInt(), 24);
}

// The batch reads loggingsave as the number at the start of its text as
// written, also where the value refuses the text and keeps what it had.
TEST_F(OfficeTest, LoggingsaveIsReadAsTheNumberAtTheStartOfItsText) {
    // loggingsaveRead skips leading spaces and a plus sign, stops at the first non-digit ("3.5"
    // gives 3), gives 0 when no digits come first and saturates at INT64_MAX. The checked value
    // accepts only a plain optionally negative integer, with a trailing space allowed, small
    // enough ("99999999999" is too long), and stays empty otherwise.
    const struct {
        const char* text;
        int64_t read;
        const char* value;  // the checked value: a refused text leaves it empty
    } cases[] = {
        {"12", 12, "12"},       {" 12", 12, ""},        {"12abc", 12, ""},
        {"+7", 7, ""},          {"12 ", 12, "12"},      {"abc", 0, ""},
        {"", 0, ""},            {"0", 0, "0"},          {"-3", -3, "-3"},
        {"99999999999", 99999999999, ""},               {"3.5", 3, ""},
        {"99999999999999999999999", INT64_MAX, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeOffice({"Name=Org", std::string("loggingsave=") + c.text});
        CXioOffice o;
        ASSERT_EQ(o.loadAll(), 0);
        EXPECT_EQ(o.loggingsaveRead(), c.read);
        EXPECT_STREQ(o.loggingsave.text(), c.value);
    }
    // A form's text that the value takes is what the batch reads; one it
    // refuses changes neither.
    CXioOffice o;
    ASSERT_EQ(o.setField("loggingsave", "36"), 0);
    EXPECT_EQ(o.loggingsaveRead(), 36);
    // A refused "36abc" leaves both the read number and the stored text at 36.
    EXPECT_NE(o.setField("loggingsave", "36abc"), 0);
    EXPECT_EQ(o.loggingsaveRead(), 36);
    EXPECT_STREQ(o.loggingsaveText.text(), "36");
}

// Where the programs look for the period databases: an absolute loggingdir
// as set; a relative one below the base directory whatever the working
// directory, never above it.
TEST_F(OfficeTest, ARelativeLogDirLiesBelowTheBaseAndNeverLeavesIt) {
    // comOsPath turns the stored path into the system path, so backslashes become slashes. "." and
    // ".." are kept as written but counted: "logs/.." stays at the base and is allowed, while any
    // path that climbs above it returns kRcLogDirOutside with an empty path.
    const std::string base = tmp_.path();
    const struct {
        const char* dir;
        int ret;
        const char* osPath;  // below the base ("" for an absolute one: as set)
    } cases[] = {
        {"/srv/logs", 0, nullptr},
        {"logs", 0, "/logs"},
        {"file/logs", 0, "/file/logs"},
        {"file\\logs", 0, "/file/logs"},
        {"./logs/../db", 0, "/./logs/../db"},
        {"logs/..", 0, "/logs/.."},
        {"..", kRcLogDirOutside, ""},
        {"../gw2/logs", kRcLogDirOutside, ""},
        {"logs/../../x", kRcLogDirOutside, ""},
        {"logs\\..\\..\\x", kRcLogDirOutside, ""},
        {"a/b/../../../x", kRcLogDirOutside, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        writeOffice({"Name=Org", std::string("loggingdir=") + c.dir});
        CXioOffice o;
        ASSERT_EQ(o.loadAll(), 0);
        std::string path;
        EXPECT_EQ(o.logDirPath(path), c.ret);
        if (c.ret != 0) {
            EXPECT_EQ(path, "");
            continue;
        }
        if (!c.osPath) {
            EXPECT_EQ(path, c.dir);
            continue;
        }
        std::string os;
        ASSERT_EQ(comOsPath(path.c_str(), os), 0);
        EXPECT_EQ(os, base + c.osPath);
    }
    // The form's write test makes its file where the batch will look.
    CXioOffice o;
    // The write test resolves a relative directory against the base, not the working directory,
    // and a directory outside the base is refused before anything is created.
    ASSERT_EQ(o.setField("loggingdir", "made/here"), 0);
    EXPECT_TRUE(FileExists(base + "/made/here"));
    EXPECT_FALSE(FileExists("made"));
    EXPECT_EQ(o.setField("loggingdir", "../out"), kRcLogDirOutside);
    EXPECT_FALSE(FileExists(fs::path(base).parent_path().string() + "/out"));
}

TEST_F(OfficeTest, FirstOrganisationFailureIsReturnedAndStopsTheRead) {
    // Tel is limited below 64 characters, so this value makes the read fail.
    const std::string longTel(64, '1');
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int ret;
        const char* login;
        const char* fax;
    } cases[] = {
        {"Tel too long",
         {"Name=Org", "Mail=a@b", "Tel=" + longTel, "Fax=99", "Login=1"},
         -62,
         "0",
         ""},
        {"Login outside 0..2 stays stored", {"Name=Org", "Fax=99", "Login=7"}, -10007, "7", "99"},
        {"empty Name is no failure", {"Name=", "Fax=99", "Login=2"}, 0, "2", "99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOffice(c.lines);
        CXioOffice o;
        EXPECT_EQ(o.loadAll(), c.ret);
        EXPECT_STREQ(o.login.text(), c.login);
        EXPECT_STREQ(o.fax.text(), c.fax);
        // Reading stops at the failing Tel: Mail, before it, is read; Fax and Login, after it,
        // keep their defaults. A Login outside the choices fails with -10007 but keeps 7, and an
        // empty Name passes on load.
        if (c.ret == -62) {
            EXPECT_STREQ(o.mail.text(), "a@b");  // read before the failure
            EXPECT_STREQ(o.tel.text(), "");
        }
    }
}

TEST_F(OfficeTest, BadValuesOfOtherKeysAreIgnored) {
    CXioOffice o;
    ASSERT_EQ(o.setField("mailuse", "0"), 0);
    ASSERT_EQ(o.setField("loggingsave", "12"), 0);
    writeOffice({"Name=Org", "mailuse=x", "mailfrom=9", "savepwdkind=3", "entryfromyear=abc",
                 "loggingsave=1.5", "pwdlimit=30"});
    // A refused choice falls back to its default (mailuse goes back to "1" though it was set to
    // "0"), a refused integer keeps what it had (loggingsave stays 12), and keys after bad ones
    // are still read.
    EXPECT_EQ(o.loadAll(), 0);
    EXPECT_STREQ(o.mailuse.text(), "1");  // refused choice: its default
    EXPECT_STREQ(o.mailfrom.text(), "0");
    EXPECT_STREQ(o.savepwdkind.text(), "");
    EXPECT_STREQ(o.entryfromyear.text(), "5");  // refused integer: unchanged
    EXPECT_STREQ(o.loggingsave.text(), "12");
    EXPECT_STREQ(o.pwdlimit.text(), "30");  // read behind the bad ones
}

TEST_F(OfficeTest, ReloadResetsOnlyTheOrganisationFields) {
    writeOffice({"Name=Org", "Mail=a@b", "Login=1", "loggingsave=24", "loggingrotate=1"});
    CXioOffice o;
    ASSERT_EQ(o.loadAll(), 0);
    writeOffice({"Name=Other"});
    // Reloading resets the organisation fields Name, Mail and Login; logging fields absent from
    // the new file keep the earlier values.
    ASSERT_EQ(o.loadAll(), 0);
    EXPECT_STREQ(o.name.text(), "Other");
    EXPECT_STREQ(o.mail.text(), "");
    EXPECT_STREQ(o.login.text(), "0");
    EXPECT_EQ(o.loggingsave.toInt(), 24);  // kept from the earlier load
    EXPECT_STREQ(o.loggingrotate.text(), "1");
}

TEST_F(OfficeTest, MissingFileLeavesTheDefaultsAndCreatesNothing) {
    CXioOffice o;
    // A missing file gives -110 from both loadAll and load(1), leaves the defaults, still supplies
    // the default log directory and creates no file.
    EXPECT_EQ(o.loadAll(), -110);
    expectDefaults(o);
    EXPECT_EQ(o.loggingdir.text(), fileDir() + "\\accesslog");
    CXioOffice byId;
    EXPECT_EQ(byId.load(1), -110);
    EXPECT_EQ(byId.loggingdir.text(), fileDir() + "\\accesslog");
    EXPECT_FALSE(FileExists(tmp_.sub("data/office")));
}

// A running program reads the file again (the batch at every cycle): an
// installation without one, or with an empty one, keeps the defaults instead of
// failing.
TEST_F(OfficeTest, ReloadOfAMissingOrEmptyFileKeepsTheValues) {
    CXioOffice o;
    // reload, unlike loadAll, returns 0 for a missing file.
    EXPECT_EQ(o.reload(), 0);
    expectDefaults(o);
    EXPECT_EQ(o.loggingdir.text(), fileDir() + "\\accesslog");
    EXPECT_FALSE(FileExists(tmp_.sub("data/office")));

    writeOffice({"Name=Org", "loggingsave=24", "loggingrotate=1"});
    ASSERT_EQ(o.reload(), 0);
    EXPECT_STREQ(o.name.text(), "Org");
    // Both an empty file and an object without fields reload with 0 and reset only the
    // organisation fields.
    for (const char* bytes : {"", "object 1\r\nend\r\n"}) {
        SCOPED_TRACE(bytes);
        WriteFile(tmp_.sub("data/office"), bytes);
        EXPECT_EQ(o.reload(), 0);
        EXPECT_STREQ(o.name.text(), "");               // organisation fields reset
        EXPECT_EQ(o.loggingsave.toInt(), 24);          // the rest as read before
        EXPECT_STREQ(o.loggingrotate.text(), "1");
    }
    std::filesystem::remove(tmp_.sub("data/office"));
    EXPECT_EQ(o.reload(), 0);
    EXPECT_EQ(o.loggingsave.toInt(), 24);
}

TEST_F(OfficeTest, ReloadReturnsOtherFailures) {
    writeOffice({"Name=Org", "Login=7"});
    CXioOffice o;
    // reload passes other failures on: a Login outside the choices gives kRcNotChoice, and an open
    // refused with access denied gives kRcLocked. Fake sleeps keep the retry pauses from slowing
    // the test.
    EXPECT_EQ(o.reload(), kRcNotChoice);
    writeOffice({"Name=Org"});
    acctest::FaultEnv env;
    env.SetFakeSleep(true);
    env.FailAlways(acctest::FaultOp::kOpen, kComAccessDenied, EACCES, "office");
    acctest::ScopedEnv use(&env);
    EXPECT_EQ(o.reload(), kRcLocked);  // a refused open counts as held
}

TEST_F(OfficeTest, PathAndOfficeFileDir) {
    CXioOffice o;
    std::string out;
    EXPECT_EQ(o.getPath(out), 0);
    EXPECT_EQ(out, "office");
    // officeFileDir gives the file directory joined with a backslash and "office".
    o.officeFileDir(out);
    EXPECT_EQ(out, fileDir() + "\\office");
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(OfficeTest, WritesEveryKeyInOrderButNeverTheReadOnlyOnes) {
    // cookiepath and mobtopurl are read from the file but are never written back.
    writeOffice({"Name=Org", "cookiepath=/qz", "mobtopurl=http://m", "loggingdir=/srv/logs"});
    CXioOffice o;
    ASSERT_EQ(o.loadAll(), 0);
    ASSERT_STREQ(o.cookiepath.text(), "/qz");
    ASSERT_EQ(o.setField("isloggingaccess", "3"), 0);
    // Each isloggingaccess value is appended, so two calls give "3,12".
    ASSERT_EQ(o.setField("isloggingaccess", "12"), 0);

    CXioDataFile img;
    ASSERT_EQ(img.addObjectNode("1"), 0);
    ASSERT_EQ(o.writeFields(img), 0);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Name", "Org"},
        {"Mail", ""},
        {"Url", ""},
        {"Tel", ""},
        {"Fax", ""},
        {"Login", "0"},
        {"loginimg", ""},
        {"loginlogo", ""},
        {"loginmime", ""},
        {"topimg", ""},
        {"toplogo", ""},
        {"topmime", ""},
        {"mailuse", "1"},
        {"mailfrom", "0"},
        {"mailfromaddr", ""},
        {"savepwdkind", ""},
        {"skype", "0"},
        {"pwdlimit", ""},
        {"pwdwarning", ""},
        {"pwdlimitadmin", "0"},
        {"isloggingaccess", "3,12"},
        {"loggingdir", "/srv/logs"},
        {"loggingrotate", ""},
        {"loggingsave", "0"},  // the number of the empty value
        {"entryfromyear", "5"},
        {"entrytoyear", "10"},
        {"searchfromyear", "10"},
        {"searchtoyear", "10"},
        {"pwdrequired", "0"},
        {"pwdminlen", ""},
        {"pwdinvchar", ""},
    };
    EXPECT_EQ(fieldsOf(img), expected);
    // Only loggingsave is written with kind 1; an empty loggingsave is written as its number, "0".
    for (const CXioEntry& e : img.currentObject()->fields)
        EXPECT_EQ(e.kind, e.key == "loggingsave" ? 1 : 0) << e.key;
}

TEST_F(OfficeTest, WrittenFileReadsBackTheSameValues) {
    CXioOffice o;
    ASSERT_EQ(o.setField("Name", "Org \x83\x65\x83\x58\x83\x67"), 0);
    ASSERT_EQ(o.setField("Tel", "03-1234"), 0);
    ASSERT_EQ(o.setField("Login", "2"), 0);
    ASSERT_EQ(o.setField("mailuse", "0"), 0);
    ASSERT_EQ(o.setField("pwdlimit", "90"), 0);
    ASSERT_EQ(o.setField("pwdwarning", "7"), 0);
    ASSERT_EQ(o.setField("loggingrotate", "3"), 0);
    ASSERT_EQ(o.setField("loggingsave", "36"), 0);
    ASSERT_EQ(o.setField("pwdinvchar", "&<"), 0);
    {
        CXioStore store;
        // The store is closed at the end of this block, before the file is read back.
        ASSERT_EQ(store.create(o), 0);
    }
    CXioOffice back;
    ASSERT_EQ(back.loadAll(), 0);
    // The name holds non-ASCII bytes and has to come back byte for byte.
    EXPECT_STREQ(back.name.text(), o.name.text());
    EXPECT_STREQ(back.tel.text(), "03-1234");
    EXPECT_STREQ(back.login.text(), "2");
    EXPECT_STREQ(back.mailuse.text(), "0");
    EXPECT_STREQ(back.pwdlimit.text(), "90");
    EXPECT_STREQ(back.pwdwarning.text(), "7");
    EXPECT_STREQ(back.loggingrotate.text(), "3");
    EXPECT_EQ(back.loggingsave.toInt(), 36);
    EXPECT_STREQ(back.pwdinvchar.text(), "&<");
}

// A warning period has to be shorter than a positive validity: 90/90 and 90/100 fail with -1052.
// An empty or 0 limit turns the check off, and a warning that is empty, 0 or negative passes.
TEST_F(OfficeTest, WarningPeriodMustBeShorterThanValidity) {
    struct Case {
        const char* limit;
        const char* warning;
        int ret;
    } cases[] = {
        {"90", "90", -1052}, {"90", "100", -1052}, {"90", "89", 0}, {"90", "", 0},
        {"0", "5", 0},       {"", "5", 0},         {"90", "0", 0},  {"90", "-1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + "/" + c.warning);
        CXioOffice o;
        ASSERT_EQ(o.setField("Name", "Org"), 0);
        (void)o.setField("pwdlimit", c.limit);
        (void)o.setField("pwdwarning", c.warning);  // -1 is set, then refused with -64
        CXioDataFile img;
        ASSERT_EQ(img.addObjectNode("1"), 0);
        EXPECT_EQ(o.writeFields(img), c.ret);
    }
}

TEST_F(OfficeTest, EmptyNameIsNotWritten) {
    CXioOffice o;
    CXioDataFile img;
    ASSERT_EQ(img.addObjectNode("1"), 0);
    // An empty Name is refused before any field is added, so the image stays empty.
    EXPECT_EQ(o.writeFields(img), -10006);
    EXPECT_EQ(img.fieldCount(), 0);
}

// ---------------------------------------------------------------------------
// setField

using Getter = const CXString& (*)(CXioOffice&);

// Key matching ignores case ("MAILFROM", "name", "LoginImg"). Some refused values are kept anyway
// (Login 5, pwdlimit -5) while others leave the field unchanged. mailuse takes "checked" as "1",
// pwdminlen takes 1 to 63 only, and pwdinvchar refuses some characters with -1056 and a 64-byte
// text with -212.
TEST_F(OfficeTest, SetFieldChecks) {
    struct Case {
        const char* key;
        std::string text;
        int ret;
        Getter get;
        const char* after;
    } cases[] = {
        {"LoginImg", "a.png", 0, [](CXioOffice& o) -> const CXString& { return o.loginimg; },
         "a.png"},
        {"mailuse", "checked", 0, [](CXioOffice& o) -> const CXString& { return o.mailuse; }, "1"},
        {"mailuse", "x", -10007, [](CXioOffice& o) -> const CXString& { return o.mailuse; }, "1"},
        {"MAILFROM", "3", -10007, [](CXioOffice& o) -> const CXString& { return o.mailfrom; }, "0"},
        {"savepwdkind", "2", 0, [](CXioOffice& o) -> const CXString& { return o.savepwdkind; },
         "2"},
        {"savepwdkind", "3", -10007, [](CXioOffice& o) -> const CXString& { return o.savepwdkind; },
         ""},
        {"skype", "1", 0, [](CXioOffice& o) -> const CXString& { return o.skype; }, "1"},
        {"pwdrequired", "2", -10007, [](CXioOffice& o) -> const CXString& { return o.pwdrequired; },
         "0"},
        {"Login", "5", -10007, [](CXioOffice& o) -> const CXString& { return o.login; }, "5"},
        {"name", "", -10006, [](CXioOffice& o) -> const CXString& { return o.name; }, ""},
        {"Tel", std::string(64, '1'), -62, [](CXioOffice& o) -> const CXString& { return o.tel; },
         ""},
        {"loggingsave", "12", 0, [](CXioOffice& o) -> const CXString& { return o.loggingsave; },
         "12"},
        {"loggingrotate", "123456789", -62,
         [](CXioOffice& o) -> const CXString& { return o.loggingrotate; }, ""},
        {"pwdlimit", "-5", -64, [](CXioOffice& o) -> const CXString& { return o.pwdlimit; }, "-5"},
        {"pwdwarning", "x", -13006, [](CXioOffice& o) -> const CXString& { return o.pwdwarning; },
         ""},
        {"pwdminlen", "0", -1055, [](CXioOffice& o) -> const CXString& { return o.pwdminlen; }, ""},
        {"pwdminlen", "64", -1055, [](CXioOffice& o) -> const CXString& { return o.pwdminlen; },
         ""},
        {"pwdminlen", "x", -1055, [](CXioOffice& o) -> const CXString& { return o.pwdminlen; }, ""},
        {"pwdminlen", "63", 0, [](CXioOffice& o) -> const CXString& { return o.pwdminlen; }, "63"},
        {"pwdinvchar", "&<", 0, [](CXioOffice& o) -> const CXString& { return o.pwdinvchar; },
         "&<"},
        {"pwdinvchar", "a*", -1056, [](CXioOffice& o) -> const CXString& { return o.pwdinvchar; },
         ""},
        {"pwdinvchar", "\x82\xa0", -1056,
         [](CXioOffice& o) -> const CXString& { return o.pwdinvchar; }, ""},
        {"pwdinvchar", std::string(64, 'a'), -212,
         [](CXioOffice& o) -> const CXString& { return o.pwdinvchar; }, ""},
        {"cookiepath", "/x", -70, [](CXioOffice& o) -> const CXString& { return o.cookiepath; },
         ""},
        {"mobtopurl", "http://m", -70, [](CXioOffice& o) -> const CXString& { return o.mobtopurl; },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        CXioOffice o;
        EXPECT_EQ(o.setField(c.key, c.text.c_str()), c.ret);
        EXPECT_STREQ(c.get(o).text(), c.after);
    }
    CXioOffice o;
    // Unknown and null keys get the same -70 as the keys that are only read.
    EXPECT_EQ(o.setField("nosuchkey", "x"), -70);
    EXPECT_EQ(o.setField(nullptr, "x"), -70);
}

TEST_F(OfficeTest, EmptyMinimumLengthClearsIt) {
    CXioOffice o;
    ASSERT_EQ(o.setField("pwdminlen", "8"), 0);
    // An empty minimum length is allowed and clears an earlier one.
    EXPECT_EQ(o.setField("pwdminlen", ""), 0);
    EXPECT_TRUE(o.pwdminlen.isEmpty());
}

TEST_F(OfficeTest, AccessLoggingEntriesAreAppended) {
    CXioOffice o;
    // Any key beginning with isloggingaccess, in any case, appends its value to one
    // comma-separated list. A negative value is allowed; a four-digit one fails with -212, and
    // non-numbers and empty values fail with -13006, none of them being appended.
    EXPECT_EQ(o.setField("isloggingaccess3", "12"), 0);
    EXPECT_EQ(o.setField("ISLOGGINGACCESS", "5"), 0);
    EXPECT_EQ(o.setField("isloggingaccess9", "-1"), 0);
    EXPECT_EQ(o.setField("isloggingaccess3", "1234"), -212);
    EXPECT_EQ(o.setField("isloggingaccess3", "a"), -13006);
    EXPECT_EQ(o.setField("isloggingaccess3", ""), -13006);
    EXPECT_STREQ(o.isloggingaccess.text(), "12,5,-1");
}

// ---------------------------------------------------------------------------
// The log directory's write test

TEST_F(OfficeTest, LogDirectoryIsTestedAndItsTrailingSeparatorDropped) {
    // The write test drops one trailing slash or backslash, makes missing directories, and removes
    // its test.txt afterwards.
    const std::string base = tmp_.sub("logs");
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {base + "\\", base},
        {base + "/", base},
        {base + "/deeper/still", base + "/deeper/still"},  // missing directories are made
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXioOffice o;
        EXPECT_EQ(o.setField("LoggingDir", c.text.c_str()), 0);
        EXPECT_EQ(o.loggingdir.text(), c.stored);
        EXPECT_TRUE(fs::is_directory(c.stored));
        EXPECT_FALSE(FileExists(c.stored + "/test.txt"));
    }
}

TEST_F(OfficeTest, LogDirectoryTestKeepsATestFileThatWasThere) {
    const std::string dir = tmp_.sub("logs");
    fs::create_directories(dir);
    WriteFile(dir + "/test.txt", "keep me");
    CXioOffice o;
    // A test.txt that was already there is left with its content.
    EXPECT_EQ(o.setField("loggingdir", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "/test.txt"), "keep me");
}

TEST_F(OfficeTest, EmptyLogDirectoryIsRefused) {
    CXioOffice o;
    const std::string dir = tmp_.sub("logs");
    ASSERT_EQ(o.setField("loggingdir", dir.c_str()), 0);
    // An empty directory is refused with -10006 and the earlier directory stays.
    EXPECT_EQ(o.setField("loggingdir", ""), -10006);
    EXPECT_EQ(o.loggingdir.text(), dir);
}

TEST_F(OfficeTest, UnwritableLogDirectoryIsReportedAndStaysSet) {
    ASSERT_EQ(comMsgOpen(), 0);
    const std::string dir = tmp_.sub("logs");
    acctest::FaultEnv env;
    env.SetFakeSleep(true);
    // Every open of test.txt fails with access denied, while the directory itself can still be
    // made.
    env.FailAlways(acctest::FaultOp::kOpen, kComAccessDenied, EACCES, "test.txt");
    {
        acctest::ScopedEnv use(&env);
        CXioOffice o;
        EXPECT_EQ(o.setField("loggingdir", dir.c_str()), -1047);
        EXPECT_EQ(o.loggingdir.text(), dir);
    }
    // One pause of 1 second is recorded, and one message line, beginning with the source file's
    // tag and ending with errno 13 and the test file's path, reports the failure.
    EXPECT_EQ(env.Sleeps(), std::vector<int>{1});  // one attempt, then the 1-second pause
    const std::vector<std::string> lines = acctest::MsgLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.rfind("[office.cc][", 0), 0u) << line;
    const std::string tail = "]errno=[13]path=[" + dir + "/test.txt]";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    EXPECT_FALSE(FileExists(dir + "/test.txt"));
    comMsgClose();
}

// ---------------------------------------------------------------------------
// Passwords

TEST_F(OfficeTest, CheckPassword) {
    // A required password may not be empty; a minimum length applies even to an empty, optional
    // one. Any listed character is refused, but the second byte of a two-byte character is not
    // matched against the list.
    struct Case {
        const char* required;
        const char* minlen;
        const char* invchar;
        const char* password;
        int ret;
    } cases[] = {
        {"1", "", "", "", -10006},
        {"0", "", "", "", 0},
        {"0", "8", "", "", -1057},  // empty and not required, but too short
        {"0", "8", "", "short", -1057},
        {"0", "8", "", "longenough", 0},
        {"0", "", "&<", "a<b", -1058},
        {"0", "", "&<", "a&b", -1058},
        {"0", "", "&<", "ab>", 0},
        // The second byte of a two-byte character is no character of its own.
        {"0", "", "`", "\x82\x60", 0},
        {"0", "", "`", "\x82\x60`", -1058},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        CXioOffice o;
        ASSERT_EQ(o.setField("pwdrequired", c.required), 0);
        ASSERT_EQ(o.setField("pwdminlen", c.minlen), 0);
        ASSERT_EQ(o.setField("pwdinvchar", c.invchar), 0);
        EXPECT_EQ(o.checkPassword(c.password), c.ret);
    }
    CXioOffice o;
    // A null password passes with the default settings.
    EXPECT_EQ(o.checkPassword(nullptr), 0);
}

}  // namespace
