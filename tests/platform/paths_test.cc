#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "support/fault_env.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Base directories and paths

TEST(PathBase, DirectoriesFromBaseWithSlashes) {
    EXPECT_EQ(comPathSetBase("D:/grp/x"), 0);
    std::string page, data, file, temp;
    comPathGetBase(&page, &data, &file, &temp);
    EXPECT_EQ(page, "D:\\grp\\x\\page");
    EXPECT_EQ(data, "D:\\grp\\x\\data");
    EXPECT_EQ(file, "D:\\grp\\x\\file");
    EXPECT_EQ(temp, "D:\\grp\\x\\data/tmp");
}

TEST(PathBase, PathsBelowTheDirectories) {
    comPathSetBase("D:/grp/x");
    std::string out;
    comPathData("accesslog/acclogging", out);
    EXPECT_EQ(out, "D:\\grp\\x\\data\\accesslog/acclogging");
    comPathFile("accesslog/acclogging_base.db", out);
    EXPECT_EQ(out, "D:\\grp\\x\\file\\accesslog/acclogging_base.db");
    comPathBase("qzweb.exe", out);
    EXPECT_EQ(out, "D:\\grp\\x\\qzweb.exe");
    comPathJoin("a\\b", "c/d", out);
    EXPECT_EQ(out, "a\\b\\c/d");
    comPathJoin(nullptr, nullptr, out);
    EXPECT_EQ(out, "\\");
    out = "dir";
    comPathJoin(out.c_str(), "name", out);  // the output may be an input
    EXPECT_EQ(out, "dir\\name");
    EXPECT_EQ(comPathNumbered("user", 12, out), 0);
    EXPECT_EQ(out, "user/12");
    comPathNumbered(nullptr, -3, out);
    EXPECT_EQ(out, "/-3");
}

TEST(PathBase, GetBaseSkipsNullOutputs) {
    comPathSetBase("/srv/grp");
    std::string data = "old", temp = "old";
    comPathGetBase(nullptr, &data, nullptr, &temp);
    EXPECT_EQ(data, "\\srv\\grp\\data");
    EXPECT_EQ(temp, "\\srv\\grp\\data/tmp");
    comPathGetBase(nullptr, nullptr, nullptr, nullptr);
}

TEST(PathBase, TwoByteCharactersOfTheBaseStayWhole) {
    // 0x95 0x5C is one character whose second byte looks like a backslash.
    const std::string base = "D:/\x95\x5C/x";
    EXPECT_EQ(comPathSetBase(base.c_str()), 0);
    std::string data;
    comPathGetBase(nullptr, &data, nullptr, nullptr);
    EXPECT_EQ(data, "D:\\\x95\x5C\\x\\data");
    std::string out;
    comPathBase("qzweb.exe", out);
    EXPECT_EQ(out, "D:\\\x95\x5C\\x\\qzweb.exe");
}

TEST(PathBase, OverlongDirectoriesAreCutWithoutSplittingACharacter) {
    // A two-byte character at bytes 254-255: a cut at 255 would split it.
    const std::string root = std::string(254, 'a') + "\x95\x5C";
    EXPECT_EQ(comPathSetBase(root.c_str()), -62);
    std::string page, data, file, temp;
    comPathGetBase(&page, &data, &file, &temp);
    for (const std::string* dir : {&page, &data, &file}) EXPECT_EQ(*dir, std::string(254, 'a'));
    EXPECT_EQ(temp, std::string(254, 'a') + "/");  // formed from the cut data directory

    // Only the temporary directory overflows: still reported, the others whole.
    const std::string near = std::string(247, 'b');
    EXPECT_EQ(comPathSetBase(near.c_str()), -62);
    comPathGetBase(nullptr, &data, nullptr, &temp);
    EXPECT_EQ(data, near + "\\data");
    EXPECT_EQ(temp.size(), kComBaseDirMax);
    EXPECT_EQ(temp, near + "\\data/tm");

    EXPECT_EQ(comPathSetBase(std::string(246, 'c').c_str()), 0);
}

TEST(PathBase, AnyBytesOfTheBaseDirectoryReachTheRightDirectories) {
    // The base comes from the operating system: its bytes need not be
    // Shift_JIS, and must reach the same directory whatever they are. Only
    // the system's own text below it is Shift_JIS.
    acctest::TempDir dir;
    const std::string names[] = {
        "x\xE3\x81\x82",              // ends in a UTF-8 character whose last byte is a lead byte
        "\xE3\x81\x82\xE3\x81\x84",  // two UTF-8 characters
        "caf\xC3\xA9",                // UTF-8 with a two-byte character
        "\xEF\xBD\xB1",               // a half-width katakana in UTF-8
        "a\\b",                       // a backslash inside a name
        "\x95\x5C",                   // a Shift_JIS character whose second byte is a backslash
        "odd\x81",                    // a lone lead byte at the end
        "\xE3\x81",                   // a UTF-8 character cut short
    };
    std::set<std::string> made;
    for (const std::string& name : names) {
        std::string hex;
        for (unsigned char c : name) {
            hex += "0123456789abcdef"[c >> 4];
            hex += "0123456789abcdef"[c & 15];
        }
        SCOPED_TRACE(hex);
        const std::string base = dir.sub(name);
        ASSERT_TRUE(fs::create_directory(base));
        made.insert(name);
        ASSERT_EQ(comPathSetBase(base.c_str()), 0);
        std::string internal = base;
        comPathToBackslash(internal);

        std::string data, temp, path;
        comPathGetBase(nullptr, &data, nullptr, &temp);
        EXPECT_EQ(data, internal + "\\data");
        comPathData("sub/f.dat", path);
        std::unique_ptr<ComFile> f = comOpenExclusive(path.c_str(), 1, 0);  // makes data\sub
        ASSERT_NE(f, nullptr) << "errno " << errno;
        f.reset();
        EXPECT_TRUE(fs::is_regular_file(base + "/data/sub/f.dat"));
        EXPECT_EQ(comFileExists(path.c_str()), 1);
        f = comOpenExclusive((temp + "\\t").c_str(), 1, 0);
        ASSERT_NE(f, nullptr) << "errno " << errno;
        f.reset();
        EXPECT_TRUE(fs::is_regular_file(base + "/data/tmp/t"));
        // Directly below the base.
        std::string top;
        comPathBase("qzweb.exe", top);
        EXPECT_EQ(top, internal + "\\qzweb.exe");
        EXPECT_EQ(comFileCreateNew(top.c_str()), 0);
        EXPECT_TRUE(fs::is_regular_file(base + "/qzweb.exe"));
        std::string up;
        comPathDirName(data.c_str(), up, 1024);
        EXPECT_EQ(up, internal);
        // Nothing anywhere else: no directory whose name swallowed a separator.
        EXPECT_EQ(acctest::EntriesOf(base), (std::set<std::string>{"data", "qzweb.exe"}));
        EXPECT_EQ(acctest::EntriesOf(dir.path()), made);
    }
    // The Shift_JIS text below the base is still read as Shift_JIS.
    const std::string base = dir.sub("x\xE3\x81\x82");
    comPathSetBase(base.c_str());
    std::string path;
    comPathData("\x95\x5C/g.dat", path);
    std::unique_ptr<ComFile> f = comOpenExclusive(path.c_str(), 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fs::is_regular_file(base + "/data/\x95\x5C/g.dat"));
    comPathSetBase("D:/grp/x");
}

// ---------------------------------------------------------------------------
// Temporary names

// An env with a fixed process id and a clock that does not move.
class FrozenTickEnv : public ComEnvWrapper {
  public:
    explicit FrozenTickEnv(int pid) : ComEnvWrapper(comEnvDefault()), pid_(pid) {}
    uint32_t TickCount() override { return 123456u; }
    int ProcessId() override { return pid_; }

  private:
    int pid_;
};

// The counter at the end of a temporary name.
int counterOf(const std::string& name) {
    return std::stoi(name.substr(name.rfind('.') + 1));
}

TEST(TempName, FormAndCounterWithinOneMillisecond) {
    comPathSetBase("D:/grp/x");
    FrozenTickEnv env(31205);
    acctest::ScopedEnv use(&env);
    std::string first, second;
    comTempName(first, nullptr);
    comTempName(second, "D:/some/source");
    const int n = counterOf(first);
    EXPECT_GE(n, 1);
    EXPECT_EQ(first, "D:\\grp\\x\\data/tmp\\temp31205123456." + std::to_string(n));
    EXPECT_EQ(second, "D:\\grp\\x\\data/tmp\\temp31205123456." + std::to_string(n + 1));
}

TEST(TempName, ProcessesDifferInTheProcessId) {
    comPathSetBase("/b");
    std::string a, b;
    {
        FrozenTickEnv env(4000);
        acctest::ScopedEnv use(&env);
        comTempName(a, nullptr);
    }
    {
        FrozenTickEnv env(4001);
        acctest::ScopedEnv use(&env);
        comTempName(b, nullptr);
    }
    EXPECT_NE(a.find("temp4000123456."), std::string::npos) << a;
    EXPECT_NE(b.find("temp4001123456."), std::string::npos) << b;
}

TEST(TempName, NamesOfOneProcessNeverRepeat) {
    comPathSetBase("/b");
    std::set<std::string> names;
    std::string name;
    for (int i = 0; i < 2000; ++i) {
        comTempName(name, nullptr);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    const std::string pid = std::to_string(comEnv()->ProcessId());
    EXPECT_EQ(name.rfind("\\b\\data/tmp\\temp" + pid, 0), 0u) << name;
}

// What the user hook saw.
std::vector<std::string> g_hook_sources;
std::vector<int> g_hook_counters;

bool userHook(std::string& out, const char* source, int counter) {
    g_hook_sources.push_back(source ? source : "(null)");
    g_hook_counters.push_back(counter);
    if (!source) return false;  // "no current user": the plain name is made
    out = std::string("user/7/tmp/temp") + source + "." + std::to_string(counter);
    return true;
}

TEST(TempName, UserHookMakesNamesAndSharesTheCounter) {
    comPathSetBase("/b");
    g_hook_sources.clear();
    g_hook_counters.clear();
    EXPECT_EQ(comTempNameSetUserHook(userHook), nullptr);

    std::string a, b, c;
    comTempName(a, "src");
    comTempName(b, nullptr);
    comTempName(c, "src");
    EXPECT_EQ(comTempNameSetUserHook(nullptr), userHook);

    ASSERT_EQ(g_hook_counters.size(), 3u);
    const int n = g_hook_counters[0];
    EXPECT_EQ(a, "user/7/tmp/tempsrc." + std::to_string(n));
    EXPECT_EQ(b.rfind("\\b\\data/tmp\\temp", 0), 0u) << b;
    EXPECT_EQ(counterOf(b), n + 1);
    EXPECT_EQ(c, "user/7/tmp/tempsrc." + std::to_string(n + 2));
    EXPECT_EQ(g_hook_counters, (std::vector<int>{n, n + 1, n + 2}));

    std::string d;
    comTempName(d, "src");  // hook removed: the plain form again
    EXPECT_EQ(d.rfind("\\b\\data/tmp\\temp", 0), 0u) << d;
    EXPECT_EQ(g_hook_sources.size(), 3u);
}

// ---------------------------------------------------------------------------
// Age-based clean-up

using acctest::EntriesOf;

// A directory to clean, with a clock fixed at noon of a chosen day.
class CleanOldEntries : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir_); }

    void setToday(int yyyymmdd) { env_.SetNow(acctest::LocalNoon(yyyymmdd)); }

    // A file (or a directory holding a fresh file) last accessed on a date;
    // date 0 leaves the access time unknown (zero).
    void addEntry(const std::string& name, int date, bool is_dir = false) {
        const std::string path = dir_ + "/" + name;
        if (is_dir) {
            fs::create_directories(path);
            acctest::WriteFile(path + "/inner", "x");
        } else {
            acctest::WriteFile(path, "x");
        }
        entries_.push_back({path, date});
    }

    // Access times last of all: creating and listing may move them.
    int clean(int days, const ComCleanFilter& filter = nullptr) {
        for (const auto& [path, date] : entries_) {
            if (date == 0)
                acctest::SetAccessTime(path, 0);
            else
                acctest::SetAccessDate(path, date);
        }
        acctest::ScopedEnv use(&env_);
        return comCleanOldEntries(dir_.c_str(), days, filter);
    }

    acctest::TempDir tmp_;
    std::string dir_ = tmp_.sub("data/tmp");
    acctest::FaultEnv env_;
    std::vector<std::pair<std::string, int>> entries_;
};

TEST_F(CleanOldEntries, LastAccessDateAgainstTheCutOff) {
    const struct {
        int today;
        int days;
        std::set<std::string> kept;
    } cases[] = {
        // Cut-off 20240312: on or before it goes.
        {20240315, -3, {"d0", "d2", "zero"}},
        {20240315, -7, {"d0", "d2", "d3", "zero"}},
        {20240315, 0, {"zero"}},
        // A cut-off in the future takes every entry with a known access time.
        {20240315, 5, {"zero"}},
        // Calendar arithmetic: 2024-03-02 minus 3 days is 2024-02-28 (leap year).
        {20240302, -3, {"d0", "d2", "d3", "feb29", "zero"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.today) + " " + std::to_string(c.days));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        entries_.clear();
        setToday(c.today);
        addEntry("d0", c.today == 20240315 ? 20240315 : 20240302);
        addEntry("d2", c.today == 20240315 ? 20240313 : 20240301);
        addEntry("d3", c.today == 20240315 ? 20240312 : 20240301);
        addEntry("feb29", 20240229);
        addEntry("feb28", 20240228);
        addEntry("old", 20230101);
        addEntry("olddir", 20230101, true);
        addEntry("zero", 0);
        EXPECT_EQ(clean(c.days), 0);
        EXPECT_EQ(EntriesOf(dir_), c.kept);
    }
}

TEST_F(CleanOldEntries, LocalDateDecides) {
    acctest::ScopedTZ tz("JST-9");
    setToday(20240315);
    const std::string path = dir_ + "/late";
    acctest::WriteFile(path, "x");
    // 2024-03-12 20:00 UTC is already 2024-03-13 in local time.
    struct tm utc = {};
    utc.tm_year = 2024 - 1900;
    utc.tm_mon = 2;
    utc.tm_mday = 12;
    utc.tm_hour = 20;
    acctest::SetAccessTime(path, timegm(&utc));
    EXPECT_EQ(clean(-3), 0);
    EXPECT_EQ(EntriesOf(dir_), std::set<std::string>{"late"});
    EXPECT_EQ(clean(-2), 0);
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(CleanOldEntries, ExtraFilterDecidesFirst) {
    setToday(20240315);
    addEntry("status_acclogging_20230101_20230107.db", 20240101);
    addEntry("status_acclogging_recent.db", 20240314);
    addEntry("status_acclogging_dir", 20240101, true);
    addEntry("bat", 20240101);
    addEntry("batchk", 20240101);
    std::vector<std::pair<std::string, bool>> asked;
    const int r = clean(-3, [&](const char* name, bool is_file) {
        asked.emplace_back(name, is_file);
        return is_file && std::string(name).rfind("status_acclogging", 0) == 0;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(EntriesOf(dir_), (std::set<std::string>{"status_acclogging_recent.db",
                                                      "status_acclogging_dir", "bat", "batchk"}));
    ASSERT_EQ(asked.size(), 5u);
    for (const auto& [name, is_file] : asked) EXPECT_EQ(is_file, name != "status_acclogging_dir");
}

TEST_F(CleanOldEntries, DirectoryLeftEmptyIsRemovedAndRecreatedByTheOpener) {
    setToday(20240315);
    addEntry("temp1.1", 20240301);
    addEntry("sub", 20240301, true);
    comPathSetBase(tmp_.path().c_str());
    std::string temp;
    comPathGetBase(nullptr, nullptr, nullptr, &temp);
    EXPECT_EQ(clean(-3), 0);
    EXPECT_FALSE(fs::exists(dir_));

    // The next backup copy brings the temporary directory back.
    std::string name;
    comTempName(name, nullptr);
    std::unique_ptr<ComFile> f = comOpenExclusive(name.c_str(), 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(EntriesOf(dir_).size(), 1u);
}

TEST_F(CleanOldEntries, FailedRemovalStopsAndTheNextRunFinishes) {
    setToday(20240315);
    addEntry("a_old", 20240101);
    addEntry("held_old", 20240101);
    addEntry("z_old", 20240101);
    addEntry("fresh", 20240315);
    env_.FailAlways(acctest::FaultOp::kRemoveFile, kComSharing, EAGAIN, "held_old");
    EXPECT_EQ(clean(-3), -1);
    std::set<std::string> left = EntriesOf(dir_);
    EXPECT_TRUE(left.count("held_old"));
    EXPECT_TRUE(left.count("fresh"));

    env_.Clear();
    EXPECT_EQ(clean(-3), 0);
    EXPECT_EQ(EntriesOf(dir_), std::set<std::string>{"fresh"});
}

TEST_F(CleanOldEntries, NothingToDo) {
    setToday(20240315);
    addEntry("old", 20230101);
    // A cut-off beyond the calendar cannot be formed: nothing is removed.
    EXPECT_EQ(clean(INT_MAX), 0);
    EXPECT_EQ(clean(INT_MIN), 0);
    EXPECT_EQ(EntriesOf(dir_), std::set<std::string>{"old"});

    acctest::ScopedEnv use(&env_);
    EXPECT_EQ(comCleanOldEntries(tmp_.sub("missing").c_str(), -3), 0);
    EXPECT_EQ(comCleanOldEntries("", -3), -9);
    EXPECT_EQ(comCleanOldEntries(nullptr, -3), -9);
    // A file where the directory should be is not cleaned away.
    const std::string file = tmp_.sub("file");
    acctest::WriteFile(file, "keep");
    acctest::SetAccessDate(file, 20230101);
    EXPECT_EQ(comCleanOldEntries(file.c_str(), -3), 0);
    EXPECT_TRUE(acctest::FileExists(file));
}

}  // namespace
