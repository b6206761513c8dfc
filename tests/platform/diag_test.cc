/*
 * Tests two facilities of platform/diag.h. The message buffer lives from comMsgOpen to
 * comMsgClose. comMsgAppend formats like printf and stores each line as lowercase hex of its bytes
 * plus CR LF, comMsgDecode turns such text back into lines, and comMsgDropLine removes whole
 * matching lines. The log functions write stamped entries to the file set by comLogSetFile or
 * registered per level with comLogLevelSet, opening it through the installed ComEnv at each print.
 * The LogFile fixture installs TestEnv, which fixes the clock and records or refuses those opens,
 * so the tests can check stamps, paths, cut lengths and that failures stay silent and keep errno.
 */
#include "platform/diag.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/testutil.h"

namespace {

using acctest::FileExists;
using acctest::HexOf;
using acctest::ReadFile;

class MsgBuffer : public ::testing::Test {
  protected:
    // SetUp opens a fresh, empty buffer for each test; TearDown closes it, including the one the
    // lifetime test reopens.
    void SetUp() override { ASSERT_EQ(0, comMsgOpen()); }
    void TearDown() override { comMsgClose(); }
};

struct EncodeCase {
    const char* name;
    std::vector<std::string> messages;  // appended in order
    std::string expected;
};

TEST_F(MsgBuffer, EncodesMessages) {
    const EncodeCase cases[] = {
        {"letters", {"ab"}, "6162\r\n"},
        {"line feed", {"a\nb"}, "61\r\n62\r\n"},
        {"CR dropped", {"a\r\nb"}, "61\r\n62\r\n"},
        {"lone CR", {"a\rb"}, "6162\r\n"},
        {"high bytes lowercase", {"\x82\xa0\xff\x80\x7f\x01 "}, "82a0ff807f0120\r\n"},
        {"empty on empty buffer", {""}, ""},
        {"only CR on empty buffer", {"\r"}, ""},
        {"only LF", {"\n"}, "\r\n\r\n"},
        {"empty after a line", {"ab", ""}, "6162\r\n\r\n"},
        {"two lines", {"a", "b"}, "61\r\n62\r\n"},
        {"empty first", {"", "a"}, "61\r\n"},
    };
    // The buffer is cleared between cases so each expectation sees only its own messages. A
    // message splits at LF, every CR is dropped, and each line becomes hex plus CR LF, so "a\nb"
    // gives "61\r\n62\r\n". An empty message adds an empty line only after an earlier line, so ""
    // on an empty buffer adds nothing while "\n" alone gives two empty lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        comMsgClear();
        for (const auto& m : c.messages) EXPECT_EQ(0, comMsgAppend("%s", m.c_str()));
        // The pointer is checked for null first, since comparing a null const char* with a
        // std::string would be undefined.
        ASSERT_NE(nullptr, comMsgGet());
        EXPECT_EQ(c.expected, comMsgGet());
    }
}

// What the buffer encodes decodes back, from the buffer and from a data file
// that kept each CR LF as a LF; text another program wrote is kept.
TEST_F(MsgBuffer, DecodesWhatItEncodes) {
    const std::vector<std::string> messages = {"[merge.cc][1]ret=[-114]", "\x93\xfa\x96\x7b",
                                               "", "x"};
    for (const auto& m : messages) ASSERT_EQ(0, comMsgAppend("%s", m.c_str()));
    // "stale" must disappear, because decoding replaces the vector's contents.
    std::vector<std::string> lines = {"stale"};
    ASSERT_EQ(0, comMsgDecode(comMsgGet(), lines));
    EXPECT_EQ(lines, messages);
    std::string stored = comMsgGet();
    for (size_t at; (at = stored.find('\r')) != std::string::npos;) stored.erase(at, 1);
    ASSERT_EQ(0, comMsgDecode(stored.c_str(), lines));
    EXPECT_EQ(lines, messages);

    const struct {
        const char* encoded;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"6162", {"ab"}},                        // the last line end lost
        {"61\n62\n", {"a", "b"}},
        {"6x62zz\r\n", {"6xbzz"}},              // no hex: kept as it stands
        {"616", {"a6"}},                         // an odd digit at the end
        {"4A4b\r\n", {"JK"}},                   // either case
    };
    // A pair that is not two hex digits is kept as its characters, so "6x62zz" becomes "6xbzz". A
    // lone last digit also stays, so "616" gives "a6".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        ASSERT_EQ(0, comMsgDecode(c.encoded, lines));
        EXPECT_EQ(lines, c.lines);
    }
    // A null text is not an error: it gives 0 and an empty vector.
    ASSERT_EQ(0, comMsgDecode(nullptr, lines));
    EXPECT_TRUE(lines.empty());
}

TEST_F(MsgBuffer, FormatsLikePrintf) {
    errno = EACCES;
    EXPECT_EQ(0, comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", "merge.cc", 120, -114, errno));
    EXPECT_EQ(EACCES, errno);  // still there for the caller's next line
    EXPECT_EQ(HexOf("[merge.cc][120]ret=[-114]errno=[13]") + "\r\n", comMsgGet());
}

// Only whole lines that are exactly the text go; the rest stays in order.
TEST_F(MsgBuffer, DropLineRemovesEveryWholeCopyOfALineAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // appended in order
        const char* drop;
        std::vector<std::string> after;  // what the buffer then holds
    };
    const Case cases[] = {
        {"every copy", {"x", "a", "x", "b", "x"}, "x", {"a", "b"}},
        {"a longer line that ends with it", {"ax", "x"}, "x", {"ax"}},
        {"a longer line that begins with it", {"xa"}, "x", {"xa"}},
        {"a line that holds its hex digits", {"78", "x"}, "x", {"78"}},
        {"nothing of it", {"a"}, "b", {"a"}},
        {"a text of two lines is never a line", {"a", "b"}, "a\nb", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        comMsgClear();
        for (const std::string& m : c.before) ASSERT_EQ(0, comMsgAppend("%s", m.c_str()));
        // errno is preset to check that comMsgDropLine leaves it unchanged.
        errno = 1234;
        // Matching is on the message text, not its hex. "x" is stored as "78", but the message
        // "78", stored as "3738", stays.
        comMsgDropLine(c.drop);
        EXPECT_EQ(errno, 1234);
        std::string expected;
        for (const std::string& m : c.after) expected += HexOf(m) + "\r\n";
        EXPECT_EQ(expected, comMsgGet());
    }
    comMsgClose();
    comMsgDropLine("x");  // without a buffer: nothing to do
}

TEST_F(MsgBuffer, ClearEmptiesAndLifetimeIsOpenToClose) {
    EXPECT_STREQ("", comMsgGet());
    ASSERT_EQ(0, comMsgAppend("x"));
    comMsgClear();
    EXPECT_STREQ("", comMsgGet());
    ASSERT_EQ(0, comMsgAppend("y"));
    comMsgClose();

    // Without a buffer: appending succeeds and does nothing, reading gives null.
    EXPECT_EQ(nullptr, comMsgGet());
    EXPECT_EQ(0, comMsgAppend("lost"));
    comMsgClear();
    EXPECT_EQ(nullptr, comMsgGet());

    // A new buffer starts empty.
    ASSERT_EQ(0, comMsgOpen());
    EXPECT_STREQ("", comMsgGet());
}

TEST_F(MsgBuffer, CutsAt8191BytesWithoutSplittingACharacter) {
    std::string big(20000, 'x');
    ASSERT_EQ(0, comMsgAppend("%s", big.c_str()));
    // 20000 bytes are cut to 8191, and the cut line still gets its CR LF.
    EXPECT_EQ(HexOf(std::string(8191, 'x')) + "\r\n", comMsgGet());

    // A two-byte character across the cut goes as a whole.
    comMsgClear();
    // The two-byte character would fill bytes 8191 and 8192, crossing the limit. So both its bytes
    // and the tail are dropped, and the line keeps 8190 bytes.
    std::string sjis = std::string(8190, 'a') + "\x82\xa0" + "tail";
    ASSERT_EQ(0, comMsgAppend("%s", sjis.c_str()));
    EXPECT_EQ(HexOf(std::string(8190, 'a')) + "\r\n", comMsgGet());

    // A one-byte katakana (0xA1..0xDF) is no lead byte.
    comMsgClear();
    sjis = std::string(8190, 'a') + "\xb1\xb2";
    ASSERT_EQ(0, comMsgAppend("%s", sjis.c_str()));
    // 0xB1 stands whole on its own, so it becomes byte 8191 and only 0xB2 is cut.
    EXPECT_EQ(HexOf(std::string(8190, 'a') + "\xb1") + "\r\n", comMsgGet());
}

// A clock fixed at 2009-04-01 09:05:07 local time, and an OpenAppend that can
// be made to fail and records the paths it was given.
class TestEnv : public ComEnvWrapper {
  public:
    // Only Now and OpenAppend are overridden; everything else goes to the default env. mktime
    // reads the fields in the zone already set, which is JST-9 because the fixture declares tz_
    // before env_. tm_mon 3 is April, and tm_isdst -1 lets mktime decide on daylight saving.
    TestEnv() : ComEnvWrapper(comEnvDefault()) {
        struct tm tm {};
        tm.tm_year = 2009 - 1900;
        tm.tm_mon = 3;
        tm.tm_mday = 1;
        tm.tm_hour = 9;
        tm.tm_min = 5;
        tm.tm_sec = 7;
        tm.tm_isdst = -1;
        now = mktime(&tm);
    }
    time_t Now() override { return now; }
    ComErr OpenAppend(const char* path, std::unique_ptr<ComFile>* out) override {
        // The path is recorded before any refusal, so refused opens are counted too.
        opened.push_back(path);
        if (failOpen) {
            // errno is set the way a failing system call would set it, so the tests can check that
            // the log keeps the caller's errno.
            errno = EACCES;
            return kComAccessDenied;
        }
        return ComEnvWrapper::OpenAppend(path, out);
    }

    time_t now;
    bool failOpen = false;
    std::vector<std::string> opened;
};

class LogFile : public ::testing::Test {
  protected:
    // comEnvInstall returns the env it replaces, which is kept for TearDown to put back.
    void SetUp() override { prev_ = comEnvInstall(&env_); }
    void TearDown() override {
        // Clearing the file and releasing the level files before the env is restored leaves no log
        // set up for the next test.
        comLogSetFile(nullptr);
        comLogLevelRelease();
        comEnvInstall(prev_);
    }

    // JST-9 is a POSIX TZ string for nine hours ahead of UTC with no daylight saving, so the fixed
    // clock always prints as kStamp.
    acctest::ScopedTZ tz_{"JST-9"};
    acctest::TempDir dir_;
    TestEnv env_;
    ComEnv* prev_ = nullptr;
};

const char kStamp[] = "2009/04/01 09:05:07 ";

TEST_F(LogFile, WritesTimestampedEntriesInTextMode) {
    std::string path = dir_.sub("trace.log");
    comLogSetFile(path.c_str());
    comLogPrint("[%s][%d]ret[%d]\n", "s3lite.cc", 42, -1000006);
    // 300 days after 2009-04-01 is 2010-01-26, and 61 s after 09:05:07 is 09:06:08.
    env_.now += 3600 * 24 * 300 + 61;  // into the next year
    comLogPrint("a\r\nb\nc");
    comLogPrint("%s", "");
    // Every LF becomes CR LF even after an existing CR, so "a\r\nb\nc" is written as
    // "a\r\r\nb\r\nc". No line end is added, and an empty message still writes its stamp.
    EXPECT_EQ(std::string(kStamp) + "[s3lite.cc][42]ret[-1000006]\r\n" +
                  "2010/01/26 09:06:08 a\r\r\nb\r\nc" + "2010/01/26 09:06:08 ",
              ReadFile(path));
}

TEST_F(LogFile, BackslashPathsReachTheFile) {
    std::string path = dir_.path() + "\\sub.log";
    comLogSetFile(path.c_str());
    comLogPrint("x\n");
    // The backslash acted as a separator, so the entry is in sub.log inside the temp directory.
    EXPECT_EQ(std::string(kStamp) + "x\r\n", ReadFile(dir_.sub("sub.log")));
}

TEST_F(LogFile, CutsMessageAt16383Bytes) {
    std::string path = dir_.sub("big.log");
    comLogSetFile(path.c_str());
    std::string big(20000, 'm');
    comLogPrint("%s", big.c_str());
    // The stamp does not count toward the 16383-byte limit.
    EXPECT_EQ(std::string(kStamp) + std::string(16383, 'm'), ReadFile(path));
}

TEST_F(LogFile, DisabledLogWritesNothing) {
    std::string path = dir_.sub("off.log");
    comLogSetFile(path.c_str());
    comLogPrint("one\n");
    for (const char* off : {"", static_cast<const char*>(nullptr)}) {
        comLogSetFile(off);
        comLogPrint("dropped\n");
    }
    comLogSetFile(path.c_str());
    comLogPrint("two\n");
    EXPECT_EQ(std::string(kStamp) + "one\r\n" + kStamp + "two\r\n", ReadFile(path));
    EXPECT_EQ(2u, env_.opened.size());  // a disabled log does not even try
}

TEST_F(LogFile, MissingDirectoryWritesNothing) {
    std::string path = dir_.sub("missing/trace.log");
    comLogSetFile(path.c_str());
    // The missing directory is not created, and errno stays as it was.
    errno = 0;
    comLogPrint("x\n");
    EXPECT_EQ(0, errno);
    EXPECT_FALSE(FileExists(dir_.sub("missing")));
}

TEST_F(LogFile, RefusedOpenLosesTheEntrySilently) {
    std::string path = dir_.sub("refused.log");
    comLogSetFile(path.c_str());
    // The level log uses the same path, so both print functions meet the refused open.
    ASSERT_EQ(0, comLogLevelSet(1, path.c_str()));
    env_.failOpen = true;
    errno = ENOENT;
    comLogPrint("x\n");
    comLogLevelPrint(1, "y\n");
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(2u, env_.opened.size());
    EXPECT_FALSE(FileExists(path));
}

TEST_F(LogFile, KeepsAtMost511BytesOfThePath) {
    env_.failOpen = true;  // only the path matters here
    std::string longPath = "/" + std::string(600, 'p');
    comLogSetFile(longPath.c_str());
    comLogPrint("x");
    // A two-byte character across the limit is dropped whole.
    std::string sjisPath = "/" + std::string(509, 'p') + "\x95\x5c" + "more";
    comLogSetFile(sjisPath.c_str());
    comLogPrint("x");
    ASSERT_EQ(2u, env_.opened.size());
    EXPECT_EQ(longPath.substr(0, 511), env_.opened[0]);
    EXPECT_EQ(sjisPath.substr(0, 510), env_.opened[1]);
}

TEST_F(LogFile, LevelLogsGoToTheirRegisteredFile) {
    std::string one = dir_.sub("level1.log"), two = dir_.sub("level2.log");
    std::string other = dir_.sub("other.log");
    ASSERT_EQ(0, comLogLevelSet(1, one.c_str()));
    ASSERT_EQ(0, comLogLevelSet(2, two.c_str()));
    comLogLevelPrint(1, "retry [%s]\n", "batchk");
    comLogLevelPrint(2, "two\n");
    // Level 3 has no file, so it opens nothing: two prints give two opens.
    comLogLevelPrint(3, "nobody\n");
    EXPECT_EQ(std::string(kStamp) + "retry [batchk]\r\n", ReadFile(one));
    EXPECT_EQ(std::string(kStamp) + "two\r\n", ReadFile(two));
    EXPECT_EQ(2u, env_.opened.size());

    // Registering a level again replaces its file; an empty path removes it.
    ASSERT_EQ(0, comLogLevelSet(1, other.c_str()));
    comLogLevelPrint(1, "moved\n");
    // An empty path unregisters level 2, so "gone" is written nowhere.
    ASSERT_EQ(0, comLogLevelSet(2, ""));
    comLogLevelPrint(2, "gone\n");
    EXPECT_EQ(std::string(kStamp) + "moved\r\n", ReadFile(other));
    EXPECT_EQ(std::string(kStamp) + "retry [batchk]\r\n", ReadFile(one));
    EXPECT_EQ(std::string(kStamp) + "two\r\n", ReadFile(two));

    // The level logs cut at 8191 bytes.
    std::string big(20000, 'z');
    comLogLevelPrint(1, "%s", big.c_str());
    // The level log keeps 8191 bytes of the message, unlike the 16383 of comLogPrint.
    EXPECT_EQ(std::string(kStamp) + "moved\r\n" + kStamp + std::string(8191, 'z'), ReadFile(other));

    comLogLevelRelease();
    size_t opens = env_.opened.size();
    // After comLogLevelRelease no level has a file, so this print makes no open.
    comLogLevelPrint(1, "released\n");
    EXPECT_EQ(opens, env_.opened.size());
}

}  // namespace
