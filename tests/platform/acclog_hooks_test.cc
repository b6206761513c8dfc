/*
 * Tests the process-wide access-log slot and the hooks that forward to it. comAccLogAttach hands a
 * writer to the slot, which then owns it, and comAccLogDetach destroys it. comAccLogSql,
 * comAccLogFile and comAccLogFlush pass their arguments to whatever writer is attached. FakeWriter
 * turns each call into a line in a Seen that the fixture owns, so counts stay readable after the
 * slot has destroyed the writer. The cases show four things: nothing reaches an empty slot or a
 * switched-off writer, record calls also need kind 2 enabled while a flush does not, and an
 * integer target arrives as decimal text.
 */
#include "platform/acclog_hooks.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// What a fake writer saw; lives in the test because the slot owns the writer.
struct Seen {
    // Each entry starts with "sql" or "file" and joins the arguments with '|', so one vector
    // comparison checks both call order and values.
    std::vector<std::string> calls;  // one line per Record call
    int flushes = 0;
    // Counts destructor runs, so the detach and re-attach tests can check that the writer is freed
    // exactly once.
    int destroyed = 0;
};

// A null pointer becomes "(null)" so it is told apart from an empty string; building a std::string
// from a null pointer would be undefined.
std::string show(const char* s) {
    return s ? s : "(null)";
}

class FakeWriter : public CXAccLogWriter {
  public:
    // seen is only borrowed. The fixture's TearDown detaches before seen_ goes away, so the writer
    // never outlives it.
    FakeWriter(Seen* seen, bool on, std::set<int> kinds)
        : seen_(seen), on_(on), kinds_(std::move(kinds)) {}
    ~FakeWriter() override { ++seen_->destroyed; }

    bool isOn() const override { return on_; }
    bool IsKindEnabled(int kind) override { return kinds_.count(kind) != 0; }
    int RecordSql(const char* statement, int code, int dbErrCode, const char* dbErrText) override {
        seen_->calls.push_back("sql|" + show(statement) + "|" + std::to_string(code) + "|" +
                               std::to_string(dbErrCode) + "|" + show(dbErrText));
        return -1;  // a failing writer must not disturb the caller
    }
    int RecordFileOp(const char* operation, const char* path, const char* target, int code,
                     int errnum) override {
        seen_->calls.push_back("file|" + show(operation) + "|" + show(path) + "|" + show(target) +
                               "|" + std::to_string(code) + "|" + std::to_string(errnum));
        return -1;
    }
    int Flush() override {
        ++seen_->flushes;
        return -1;
    }

  private:
    Seen* seen_;
    bool on_;
    std::set<int> kinds_;
};

// Calls every hook once, with ordinary arguments and with nulls.
void callAllHooks() {
    comAccLogSql("update T set a=1 where id=2", 0, 0, nullptr);
    comAccLogSql(nullptr, -1000006, 1, nullptr);
    comAccLogFile("ins", "accesslog/acclogging/status/bat", "1", 0, 0);
    comAccLogFile(nullptr, nullptr, nullptr, -114, 13);
    comAccLogFile("del", "x.db", 7, 0, 0);
    // A literal 0 selects the integer-target overload, so the writer sees "0" here, not "(null)".
    comAccLogFile(nullptr, nullptr, 0, 0, 0);
    comAccLogFlush();
}

class AccLogHooks : public ::testing::Test {
  protected:
    void TearDown() override { comAccLogDetach(); }

    void attach(bool on, std::set<int> kinds) {
        comAccLogAttach(std::make_unique<FakeWriter>(&seen_, on, std::move(kinds)));
    }

    Seen seen_;
};

TEST_F(AccLogHooks, WithoutWriterEveryHookDoesNothing) {
    ASSERT_EQ(comAccLogWriter(), nullptr);
    callAllHooks();
    EXPECT_EQ(comAccLogWriter(), nullptr);
}

TEST_F(AccLogHooks, SwitchedOffWriterRecordsNothingAndIsNotFlushed) {
    attach(false, {1, 2, 3});
    callAllHooks();
    EXPECT_TRUE(seen_.calls.empty());
    EXPECT_EQ(seen_.flushes, 0);
}

TEST_F(AccLogHooks, WithoutDbKindOnlyFlushReachesTheWriter) {
    attach(true, {1, 3, 4, 5, 6});
    callAllHooks();
    EXPECT_TRUE(seen_.calls.empty());
    // Flush reached the writer although kind 2 is off, because only record calls are gated by
    // kind.
    EXPECT_EQ(seen_.flushes, 1);
}

TEST_F(AccLogHooks, EnabledWriterReceivesArgumentsUnchanged) {
    attach(true, {2});
    callAllHooks();
    const std::vector<std::string> want = {
        "sql|update T set a=1 where id=2|0|0|(null)",
        "sql|(null)|-1000006|1|(null)",
        "file|ins|accesslog/acclogging/status/bat|1|0|0",
        "file|(null)|(null)|(null)|-114|13",
        "file|del|x.db|7|0|0",
        "file|(null)|(null)|0|0|0",
    };
    // Every writer call returned -1, yet all six records arrived in call order, so a failing
    // writer does not stop later hooks.
    EXPECT_EQ(seen_.calls, want);
    EXPECT_EQ(seen_.flushes, 1);
}

TEST_F(AccLogHooks, IntegerTargetIsPassedAsDecimalText) {
    attach(true, {2});
    const struct {
        int target;
        const char* text;
    } cases[] = {
        {0, "0"}, {12, "12"}, {-7, "-7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (const auto& c : cases) {
        seen_.calls.clear();
        // INT_MIN and INT_MAX test the decimal conversion at both ends of int; -101 and 2 must
        // pass through unchanged.
        comAccLogFile("upd", "p", c.target, -101, 2);
        ASSERT_EQ(seen_.calls.size(), 1u);
        EXPECT_EQ(seen_.calls[0], std::string("file|upd|p|") + c.text + "|-101|2");
    }
}

TEST_F(AccLogHooks, DetachReleasesTheWriterAndSilencesTheHooks) {
    attach(true, {2});
    ASSERT_NE(comAccLogWriter(), nullptr);
    comAccLogDetach();
    EXPECT_EQ(seen_.destroyed, 1);
    EXPECT_EQ(comAccLogWriter(), nullptr);
    callAllHooks();  // would touch freed memory if the slot kept the writer
    EXPECT_TRUE(seen_.calls.empty());
    EXPECT_EQ(seen_.flushes, 0);
    comAccLogDetach();  // detaching an empty slot is harmless
    EXPECT_EQ(seen_.destroyed, 1);
}

TEST_F(AccLogHooks, AttachingAgainReleasesTheEarlierWriter) {
    Seen first;
    comAccLogAttach(std::make_unique<FakeWriter>(&first, true, std::set<int>{2}));
    attach(true, {2});
    EXPECT_EQ(first.destroyed, 1);
    comAccLogFlush();
    // Only the writer now in the slot receives the flush.
    EXPECT_EQ(first.flushes, 0);
    EXPECT_EQ(seen_.flushes, 1);
    comAccLogDetach();
    EXPECT_EQ(seen_.destroyed, 1);
}

}  // namespace
