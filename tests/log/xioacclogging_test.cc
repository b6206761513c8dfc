// Period databases: the name of the database that holds a day in every
// rotation mode (against a calendar computed here with std::chrono, not with
// the system's own date functions), the listing of the logging directory, the
// parsing of names, and the handle with its status record, also against a
// real second process.
#include "log/xioacclogging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cxiocom/office.h"
#include "dataobj/recordlist.h"
#include "dataobj/store.h"
#include "platform/diag.h"
#include "platform/result.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

const char* const kModes[] = {"d", "w", "m", "2m", "3m", "6m", "y"};

class PeriodDbTest : public acctest::BaseDirMsgTest {
  protected:
    std::string nameFor(const char* date, const char* mode, int* rc = nullptr) {
        CXioOffice office;
        EXPECT_EQ(office.loggingrotate.set(mode), 0);
        std::string out = "left over";
        const int r = PeriodDbName(date, out, &office);
        if (rc) *rc = r;
        return r == 0 ? out : "rc " + std::to_string(r) + " out [" + out + "]";
    }

    std::string statusPath(const std::string& name) const {
        return tmp_.sub("data/accesslog/acclogging/status/" + name);
    }
};

// The message lines, each checked against a pattern.
::testing::AssertionResult LinesMatch(const std::vector<std::string>& patterns) {
    return acctest::LinesMatch(acctest::MsgLines(), patterns);
}

// ---------------------------------------------------------------------------
// PeriodDbName

TEST_F(PeriodDbTest, NamesForTheListedDays) {
    const struct {
        const char* date;
        const char* names[7];  // d, w, m, 2m, 3m, 6m, y; null: not listed
    } cases[] = {
        {"20240115",  // a Monday
         {"acclogging_20240115.db", "acclogging_20240114_20240120.db",
          "acclogging_20240101_20240131.db", "acclogging_20240101_20240229.db",
          "acclogging_20240101_20240331.db", "acclogging_20240101_20240630.db",
          "acclogging_20240101_20241231.db"}},
        {"20240302",  // a Saturday
         {"acclogging_20240302.db", "acclogging_20240225_20240302.db",
          "acclogging_20240301_20240331.db", "acclogging_20240301_20240430.db",
          "acclogging_20240101_20240331.db", "acclogging_20240101_20240630.db",
          "acclogging_20240101_20241231.db"}},
        {"20231231",  // a Sunday
         {"acclogging_20231231.db", "acclogging_20231231_20240106.db",
          "acclogging_20231201_20231231.db", "acclogging_20231101_20231231.db",
          "acclogging_20231001_20231231.db", "acclogging_20230701_20231231.db",
          "acclogging_20230101_20231231.db"}},
        {"20240229",  // a Thursday, leap day
         {nullptr, "acclogging_20240225_20240302.db", "acclogging_20240201_20240229.db", nullptr,
          nullptr, nullptr, nullptr}},
        {"20230228",
         {nullptr, nullptr, "acclogging_20230201_20230228.db", "acclogging_20230101_20230228.db",
          nullptr, nullptr, nullptr}},
        {"20241231",  // a Tuesday
         {nullptr, "acclogging_20241229_20250104.db", nullptr, nullptr, nullptr,
          "acclogging_20240701_20241231.db", nullptr}},
        {"20240520",
         {"acclogging_20240520.db", "acclogging_20240519_20240525.db",
          "acclogging_20240501_20240531.db", "acclogging_20240501_20240630.db",
          "acclogging_20240401_20240630.db", "acclogging_20240101_20240630.db",
          "acclogging_20240101_20241231.db"}},
        // Only the first 8 characters count: a spool hour, a date-time.
        {"2024052013",
         {"acclogging_20240520.db", "acclogging_20240519_20240525.db", nullptr, nullptr, nullptr,
          nullptr, nullptr}},
        {"20240520235959",
         {"acclogging_20240520.db", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
        // Texts the date check reads as numbers give names of digits only,
        // never a separator inside a file name.
        {"20241/01",
         {"acclogging_20240101.db", nullptr, "acclogging_20240101_20240131.db", nullptr, nullptr,
          nullptr, nullptr}},
        {"2024013x5",
         {"acclogging_20240103.db", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
        {"2024+5+2",
         {"acclogging_20240502.db", "acclogging_20240428_20240504.db", nullptr, nullptr, nullptr,
          nullptr, nullptr}},
        // The ends of the calendar where a name can still hold the period.
        {"00010101",
         {"acclogging_00010101.db", nullptr, nullptr, nullptr, nullptr, nullptr,
          "acclogging_00010101_00011231.db"}},
        {"99991231",
         {"acclogging_99991231.db", nullptr, "acclogging_99991201_99991231.db", nullptr, nullptr,
          nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        for (int m = 0; m < 7; ++m) {
            if (!c.names[m]) continue;
            SCOPED_TRACE(std::string(c.date) + " mode " + kModes[m]);
            EXPECT_EQ(nameFor(c.date, kModes[m]), c.names[m]);
        }
    }
    EXPECT_TRUE(LinesMatch({}));
}

TEST_F(PeriodDbTest, ModesWithoutRotation) {
    for (const char* mode : {"", "M", "D", "W", "week", "1m", "12m", "d ", " y", "mm"}) {
        SCOPED_TRACE(std::string("[") + mode + "]");
        EXPECT_EQ(nameFor("20240115", mode), "acclogging.db");
    }
}

// The day and the period of one name, read by the test itself.
struct Period {
    sys_days first, last;
};

sys_days DayOf(const std::string& yyyymmdd) {
    const int v = std::stoi(yyyymmdd);
    return year_month_day{year{v / 10000}, month{unsigned(v / 100 % 100)}, day{unsigned(v % 100)}};
}

std::string Text(sys_days d) {
    const year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

// The period of a mode that holds day d, on the civil calendar of <chrono>.
Period OracleOf(const std::string& mode, sys_days d) {
    const year_month_day ymd{d};
    if (mode == "d") return {d, d};
    if (mode == "w") {
        const sys_days first = d - days{weekday{d}.c_encoding()};  // back to Sunday
        return {first, first + days{6}};
    }
    if (mode == "y") return {ymd.year() / January / 1, ymd.year() / December / 31};
    const unsigned k = mode == "m" ? 1 : unsigned(mode[0] - '0');
    const unsigned firstMonth = (unsigned(ymd.month()) - 1) / k * k + 1;
    const unsigned lastMonth = firstMonth + k - 1;
    return {ymd.year() / month{firstMonth} / 1, sys_days{ymd.year() / month{lastMonth} / last}};
}

std::string OracleName(const std::string& mode, sys_days d) {
    const Period p = OracleOf(mode, d);
    if (mode == "d") return "acclogging_" + Text(p.first) + ".db";
    return "acclogging_" + Text(p.first) + "_" + Text(p.last) + ".db";
}

// "acclogging_F.db" or "acclogging_F_L.db" read back into days.
Period PeriodOfName(const std::string& name) {
    const std::string first = name.substr(11, 8);
    const std::string last = name.size() == 31 ? name.substr(20, 8) : first;
    return {DayOf(first), DayOf(last)};
}

TEST_F(PeriodDbTest, EveryDayOfThreeYearsInEveryMode) {
    const sys_days from = 2023y / January / 1;
    const sys_days to = 2025y / December / 31;
    CXioOffice office;
    std::string name;
    for (const char* mode : kModes) {
        SCOPED_TRACE(std::string("mode ") + mode);
        ASSERT_EQ(office.loggingrotate.set(mode), 0);
        std::string prevName;
        Period prev{};
        int periods = 0;
        for (sys_days d = from; d <= to; d += days{1}) {
            const std::string date = Text(d);
            ASSERT_EQ(PeriodDbName(date.c_str(), name, &office), 0) << date;
            ASSERT_EQ(name, OracleName(mode, d)) << date;
            // The name's period holds the day ...
            const Period p = PeriodOfName(name);
            ASSERT_LE(p.first, d) << name;
            ASSERT_GE(p.last, d) << name;
            if (name == prevName) continue;
            // ... and a new name starts right behind the previous period:
            // no gap, no overlap, so every day of a period gave one name.
            if (!prevName.empty()) {
                ASSERT_EQ(p.first, d) << name;
                ASSERT_EQ(prev.last + days{1}, d) << prevName << " then " << name;
            }
            prevName = name;
            prev = p;
            ++periods;
        }
        // Whole periods of three years (the first and last week run over).
        const int expected = std::string(mode) == "d"    ? 1096
                             : std::string(mode) == "w"  ? 157
                             : std::string(mode) == "m"  ? 36
                             : std::string(mode) == "2m" ? 18
                             : std::string(mode) == "3m" ? 12
                             : std::string(mode) == "6m" ? 6
                                                         : 3;
        EXPECT_EQ(periods, expected);
    }
}

TEST_F(PeriodDbTest, InvalidDatesAndMissingArguments) {
    const struct {
        const char* date;
        const char* mode;
        const char* line;  // the diagnostic line after "[xioacclogging][<n>]"
    } cases[] = {
        {"20240230", "m", "date\\[20240230\\]"},
        {"20230229", "d", "date\\[20230229\\]"},
        {"2024013", "d", "date\\[2024013\\]"},
        {"2024", "", "date\\[2024\\]"},
        {"", "w", "date\\[\\]"},
        {"20241301", "y", "date\\[20241301\\]"},
        {"abcdefgh", "d", "date\\[abcdefgh\\]"},
        // A week that runs out of the years 1..9999 cannot be named.
        {"00000101", "w", "date\\[00000101\\]"},
        {"99991231", "w", "date\\[99991231\\]"},
        {nullptr, "d", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date ? c.date : "(null)");
        comMsgClear();
        int rc = 0;
        EXPECT_EQ(nameFor(c.date, c.mode, &rc), "rc -99 out []");
        EXPECT_EQ(rc, kRcBadArgument);
        EXPECT_TRUE(LinesMatch({"\\[xioacclogging\\]\\[[0-9]+\\]" + std::string(c.line)}));
    }
    comMsgClear();
    std::string out = "x";
    EXPECT_EQ(PeriodDbName("20240115", out, nullptr), kRcBadArgument);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(LinesMatch({"\\[xioacclogging\\]\\[[0-9]+\\]"}));
}

// ---------------------------------------------------------------------------
// ListPeriodDbs and ParsePeriodDbName

class ListPeriodDbsTest : public PeriodDbTest {
  protected:
    void SetUp() override {
        PeriodDbTest::SetUp();
        ASSERT_EQ(office_.loggingdir.set(logDir_.c_str()), 0);
    }

    std::vector<std::string> names(const CXioTextList& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.memberCount(); ++i) out.push_back(list.memberText(i));
        return out;
    }
    std::set<std::string> nameSet(const CXioTextList& list) {
        const std::vector<std::string> v = names(list);
        return {v.begin(), v.end()};
    }

    CXioOffice office_;
    std::string logDir_ = tmp_.sub("file/accesslog");
};

TEST_F(ListPeriodDbsTest, ListsPeriodDatabasesOnly) {
    fs::create_directories(logDir_ + "/acclogging_20240102.db");  // a directory
    for (const char* f :
         {"acclogging.db", "acclogging_base.db", "acclogging_20240115.db",
          "acclogging_20240101_20240131.db", "acclogging_x.db",
          // The listing looks at the prefix and the length only.
          "acclogging_abcdefgh.db",
          // Not the prefix, or not the length.
          "Acclogging.db", "acclogging.db.bak", "acclogging_2024011.db",
          "acclogging_20240101_202401311.db", "xacclogging_20240115.db", "acclogging-20240115.db",
          // A '\' would be a separator once the name is joined to the directory.
          "acclogging_202\\..\\x.db"})
        acctest::WriteFile(logDir_ + "/" + f, "");
    ASSERT_EQ(std::string("acclogging_202\\..\\x.db").size(), 22u);

    CXioTextList list;
    ASSERT_EQ(list.insertText("acclogging.db"), 0);  // already there: not added again
    EXPECT_EQ(ListPeriodDbs(&list, &office_), 0);
    EXPECT_EQ(list.memberCount(), 4);
    EXPECT_EQ(nameSet(list),
              (std::set<std::string>{"acclogging.db", "acclogging_20240115.db",
                                     "acclogging_20240101_20240131.db", "acclogging_abcdefgh.db"}));
    EXPECT_TRUE(LinesMatch({}));

    // What a listed name holds.
    const struct {
        const char* name;
        const char* start;
        const char* end;
    } parses[] = {
        {"acclogging_20240101_20240131.db", "20240101", "20240131"},
        {"acclogging_20240115.db", "20240115", ""},
        {"acclogging.db", "", ""},
        // Names the listing never gives: nothing.
        {"acclogging_base.db", "", ""},
        {"", "", ""},
        {nullptr, "", ""},
    };
    for (const auto& p : parses) {
        SCOPED_TRACE(p.name ? p.name : "(null)");
        std::string start = "x", end = "y";
        ParsePeriodDbName(p.name, start, end);
        EXPECT_EQ(start, p.start);
        EXPECT_EQ(end, p.end);
    }
}

TEST_F(ListPeriodDbsTest, MissingDirectoryListsNothing) {
    CXioTextList list;
    EXPECT_EQ(ListPeriodDbs(&list, &office_), 0);
    EXPECT_EQ(list.memberCount(), 0);
    // A file where the directory should be holds no databases either.
    acctest::WriteFile(logDir_, "x");
    EXPECT_EQ(ListPeriodDbs(&list, &office_), 0);
    EXPECT_EQ(list.memberCount(), 0);
    EXPECT_TRUE(LinesMatch({}));
}

TEST_F(ListPeriodDbsTest, ListingFailureAndMissingArguments) {
    acctest::WriteFile(logDir_ + "/acclogging.db", "");
    {
        acctest::FaultEnv env;
        env.FailAlways(acctest::FaultOp::kListDir, kComAccessDenied, EACCES, "file/accesslog");
        acctest::ScopedEnv use(&env);
        CXioTextList list;
        EXPECT_EQ(ListPeriodDbs(&list, &office_), kRcListLogDir);
        EXPECT_EQ(list.memberCount(), 0);
        EXPECT_EQ(env.Failures(), 1);
    }
    EXPECT_TRUE(LinesMatch({"\\[xioacclogging\\]\\[[0-9]+\\]ret=\\[-1\\]errno=\\[13\\]"}));

    comMsgClear();
    CXioTextList list;
    CXioOffice unloaded;  // its loggingdir is empty until a load supplies one
    EXPECT_EQ(ListPeriodDbs(nullptr, &office_), kRcBadArgument);
    EXPECT_EQ(ListPeriodDbs(&list, nullptr), kRcBadArgument);
    EXPECT_EQ(ListPeriodDbs(&list, &unloaded), kRcBadArgument);
    EXPECT_EQ(list.memberCount(), 0);
    const std::string bare = "\\[xioacclogging\\]\\[[0-9]+\\]";
    EXPECT_TRUE(LinesMatch({bare, bare, bare}));
}

// ---------------------------------------------------------------------------
// CXioAccLogging

TEST_F(PeriodDbTest, HandlePathsAndRecordsWithoutAName) {
    const struct {
        const char* name;
        int rc;
        const char* path;
    } cases[] = {
        {"acclogging_20240101_20240131.db", 0,
         "accesslog/acclogging/status/status_acclogging_20240101_20240131.db"},
        {"acclogging.db", 0, "accesslog/acclogging/status/status_acclogging.db"},
        {"", -99, ""},
        {nullptr, -99, ""},
        {"../acclogging.db", -99, ""},
        {"a\\..\\..\\x", -99, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        CXioAccLogging h(c.name);
        std::string path;
        EXPECT_EQ(h.getPath(path), c.rc);
        EXPECT_EQ(path, c.path);
        EXPECT_FALSE(h.isAudited());
        if (c.rc == 0) continue;
        // Every operation that needs the file fails before touching the disk.
        CXioStore store;
        EXPECT_EQ(h.openForUpdate(store), -99);
        EXPECT_EQ(h.load(1), -99);
        EXPECT_FALSE(h.isHeld());
        EXPECT_EQ(store.openOrCreate(h), -99);
        EXPECT_EQ(store.openExisting(h, 0, true), -99);
        EXPECT_EQ(store.loadAll(h), -99);
        EXPECT_EQ(store.create(h), -99);
        EXPECT_EQ(store.createFile(h), -99);
        EXPECT_EQ(store.deleteDataFile(h, 1), -99);
        // Never attached, so there is nothing to save into.
        EXPECT_EQ(h.save(store), kRcNotAttached);
        EXPECT_EQ(h.storeIndex(), -1);
    }
    EXPECT_EQ(acctest::EntriesOf(tmp_.sub("data")), std::set<std::string>{});
}

TEST_F(PeriodDbTest, HandleFields) {
    const struct {
        const char* key;
        const char* text;
        int rc;
        const char* deldate;  // afterwards
        const char* adddate;
    } cases[] = {
        {"deldate", "20240105", 0, "20240105", "20231231235959"},
        {"DelDate", "2024/1/5", 0, "20240105", "20231231235959"},
        {"deldate", "", 0, "", "20231231235959"},
        {"deldate", nullptr, 0, "", "20231231235959"},
        {"deldate", "20240230", -13002, "", "20231231235959"},
        {"deldate", "abc", -13004, "", "20231231235959"},
        {"ADDDATE", "20240105123456", 0, "20240101", "20240105123456"},
        {"adddate", "", 0, "20240101", ""},
        {"adddate", "2024010512345", -10007, "20240101", ""},
        {"adddate", "202401051234567", -10007, "20240101", ""},
        {"adddate", "20240105126000", -10007, "20240101", ""},
        {"adddate", "20240105123460", -10007, "20240101", ""},
        {"adddate", "20240230123456", -10007, "20240101", ""},
        {"adddate", "2024010512345x", -10007, "20240101", ""},
        {"status", "-114", 0, "20240101", "20231231235959"},
        {"pid", "x", -13006, "20240101", "20231231235959"},
        {"name", "x", -70, "20240101", "20231231235959"},
        {nullptr, "x", -70, "20240101", "20231231235959"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key ? c.key : "(null)") + "=" + (c.text ? c.text : "(null)"));
        CXioAccLogging h("acclogging.db");
        ASSERT_EQ(h.setField("deldate", "20240101"), 0);
        ASSERT_EQ(h.setField("adddate", "20231231235959"), 0);
        EXPECT_EQ(h.setField(c.key, c.text), c.rc);
        EXPECT_STREQ(h.deldate().text(), c.deldate);
        EXPECT_STREQ(h.adddate().text(), c.adddate);
    }

    CXioAccLogging h("acclogging.db");
    for (const char* key : {"status", "pid", "msg", "deldate", "adddate"})
        ASSERT_EQ(h.setField(key, std::string(key) == "adddate"   ? "20240105123456"
                                  : std::string(key) == "deldate" ? "20240105"
                                                                  : "7"),
                  0);
    h.clearFields();
    EXPECT_STREQ(h.status().text(), "");
    EXPECT_STREQ(h.pid().text(), "");
    EXPECT_STREQ(h.deldate().text(), "");
    EXPECT_STREQ(h.adddate().text(), "");
    EXPECT_STREQ(h.msg().text(), "7");  // kept, as in every status record
    EXPECT_STREQ(h.name(), "acclogging.db");
}

// The batch's use: hold the record, read it (a new file has no record 1),
// change it, save it, let go; then the next hold finds what was saved.
TEST_F(PeriodDbTest, HandleRoundTrip) {
    const char* db = "acclogging_20240101_20240131.db";
    const std::string file = statusPath(std::string("status_") + db);
    {
        CXioAccLogging h(db);
        CXioStore store;
        ASSERT_EQ(h.openForUpdate(store), 0);
        EXPECT_EQ(acctest::ReadFile(file), "");
        EXPECT_EQ(store.fillRecord(h), kRcNotFound);
        store.clearFailure();  // -110 for a new file is no error
        ASSERT_EQ(h.setField("status", "0"), 0);
        ASSERT_EQ(h.setField("msg", "6162"), 0);
        ASSERT_EQ(h.setField("deldate", "20240105"), 0);
        ASSERT_EQ(h.setField("adddate", "20240105123456"), 0);
        ASSERT_EQ(h.save(store), 0);
        EXPECT_EQ(store.closeRecord(h), 0);
    }
    EXPECT_EQ(acctest::ReadFile(file),
              "object 1\r\nstatus=0\r\npid=0\r\nmsg=6162\r\ndeldate=20240105\r\n"
              "adddate=20240105123456\r\nend\r\n");
    {
        CXioAccLogging h(db);
        ASSERT_EQ(h.load(1), 0);
        EXPECT_STREQ(h.status().text(), "0");
        EXPECT_STREQ(h.pid().text(), "0");
        EXPECT_STREQ(h.msg().text(), "6162");
        EXPECT_STREQ(h.deldate().text(), "20240105");
        EXPECT_STREQ(h.adddate().text(), "20240105123456");
    }
    {
        // The next merge: compacted, so deldate is emptied; adddate stays.
        CXioAccLogging h(db);
        CXioStore store;
        ASSERT_EQ(h.openForUpdate(store), 0);
        ASSERT_EQ(store.fillRecord(h), 0);
        EXPECT_STREQ(h.deldate().text(), "20240105");
        ASSERT_EQ(h.setField("status", "-1000006"), 0);
        ASSERT_EQ(h.setField("deldate", ""), 0);
        ASSERT_EQ(h.setField("msg", ""), 0);
        ASSERT_EQ(h.save(store), 0);
    }
    EXPECT_EQ(acctest::ReadFile(file),
              "object 1\r\nstatus=-1000006\r\npid=0\r\nmsg=\r\ndeldate=\r\n"
              "adddate=20240105123456\r\nend\r\n");
    EXPECT_EQ(acctest::FilesBelow(tmp_.sub("data/tmp")), std::set<std::string>{});
}

// Status records written by other programs.
TEST_F(PeriodDbTest, HandleReadsWhatOthersWrote) {
    const struct {
        const char* what;
        std::vector<std::string> lines;
        int rc;
        const char* deldate;
        const char* adddate;
    } cases[] = {
        {"all fields",
         {"status=3", "pid=12", "msg=", "deldate=20240201", "adddate=20240202010203"},
         0,
         "20240201",
         "20240202010203"},
        {"older record without the dates", {"status=0", "pid=0", "msg=6162"}, 0, "", ""},
        {"a slash date", {"deldate=2024/2/1"}, 0, "20240201", ""},
        {"a bad deldate", {"deldate=yesterday"}, -13004, "", ""},
        {"a bad adddate", {"deldate=20240201", "adddate=20240202"}, -10007, "20240201", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        comMsgClear();
        writeDataFile("accesslog/acclogging/status/status_acclogging.db", c.lines);
        // A reader gets the value's refusal.
        CXioAccLogging r("acclogging.db");
        EXPECT_EQ(r.load(1), c.rc);
        EXPECT_STREQ(r.deldate().text(), c.deldate);
        EXPECT_STREQ(r.adddate().text(), c.adddate);
        if (c.rc != 0) {
            EXPECT_TRUE(LinesMatch({"\\[batstatus\\.cc\\]\\[[0-9]+\\]ret=\\[" +
                                    std::to_string(c.rc) + "\\]key=\\[(deldate|adddate)\\]"}));
        }
        // The handle takes a damaged record for none: it is moved aside (see
        // the tests of the status records) and a fresh one begins.
        comMsgClear();
        CXioAccLogging h("acclogging.db");
        CXioStore store;
        ASSERT_EQ(h.openForUpdate(store), 0);
        EXPECT_EQ(store.fillRecord(h), c.rc == 0 ? 0 : kRcNotFound);
        EXPECT_STREQ(h.deldate().text(), c.rc == 0 ? c.deldate : "");
        EXPECT_STREQ(h.adddate().text(), c.rc == 0 ? c.adddate : "");
        if (c.rc != 0) {
            EXPECT_TRUE(LinesMatch({"\\[batstatus\\.cc\\]\\[[0-9]+\\]ret=\\[" +
                                        std::to_string(c.rc) + "\\]key=\\[(deldate|adddate)\\]",
                                    ".*damaged record moved path=\\[accesslog/acclogging/status/"
                                    "status_acclogging\\.db\\] .*"}));
        }
        store.clearFailure();
    }
}

// A handle held by another process: "batctl" (tests/support) holds the same
// file as a status record of the status directory, and probes ours.
TEST_F(PeriodDbTest, HandleHeldByAnotherProcess) {
    const char* db = "acclogging_20240520.db";
    const std::string statusName = std::string("status_") + db;
    const std::string base = tmp_.path();
    {
        acctest::HoldingHelper other("batctl", {"hold", base, statusName});
        ASSERT_EQ(other.reply(), "ready");
        CXioAccLogging h(db);
        EXPECT_TRUE(h.isHeld());
        EXPECT_EQ(h.load(1), kRcLocked);
        // The store's ten attempts, its pauses faked.
        acctest::FaultEnv env;
        env.SetFakeSleep(true);
        acctest::ScopedEnv use(&env);
        CXioStore store;
        EXPECT_EQ(h.openForUpdate(store), kRcLocked);
        EXPECT_EQ(env.Sleeps(), std::vector<int>(9, 1));
        EXPECT_EQ(store.failure(), 0);
        EXPECT_EQ(h.storeIndex(), -1);
    }
    CXioAccLogging h(db);
    EXPECT_FALSE(h.isHeld());
    CXioStore store;
    ASSERT_EQ(h.openForUpdate(store), 0);
    EXPECT_EQ(acctest::RunHelper("batctl", {"isheld", base, statusName}), "held");
    EXPECT_EQ(acctest::RunHelper("batctl", {"open", base, statusName}), "-114");
    EXPECT_EQ(acctest::RunHelper("batctl", {"load", base, statusName}), "-114");
}

}  // namespace
