// The plain words of a message line's cause, and the message buffer lines
// that carry them.
#include "platform/causes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/diag.h"

namespace {

// comLineCause reads the ret, errno and database-error fields of a line. With ret -114 it gives
// "held by another process" whether errno is 11 or 13, but ret -102 with errno 13 gives
// "permission denied", so ret can outweigh errno. Both "ret=[" and "ret[" count. A field counts
// only under its own name, so "secret" is not "ret".
TEST(CausesTest, ALineGivesTheWordsOfItsMostTellingCode) {
    const struct {
        const char* line;
        const char* why;
    } cases[] = {
        {"[journal.cc][318]ret=[-11]errno=[13]path=[/srv/gw/data/tmp/journal/j1]", "permission denied"},
        {"[x][1]ret[-114]errno[11]", "held by another process"},
        {"[x][1]ret[-114]errno[13]", "held by another process"},  // a lock call's EACCES
        {"[x][1]ret[-102]errno[13]", "permission denied"},
        {"[x][1]errno[11]", "locked by another process"},
        {"[x][1]errno[30]", "read-only file system"},
        {"[s3lite.cc][827]ret[-1001]dir[d]dbs[f] dberr=[26] dbmsg=[file is not a database]",
         "not an SQLite database"},
        {"[s3lite.cc][827]ret[-1006]sql[s] dberr=[517] dbmsg=[database is locked]",
         "locked by another process"},
        {"[x][1]ret=[-114]errno=[0]", "held by another process"},
        {"[x][1]iret[-1004]", nullptr},  // no words of its own
        {"[x][1]ret[-110]", "not found"},
        {"[x][1]secret[-110]", nullptr},  // no "ret" of its own
        {"[x][1]ret[0]errno[0]", nullptr},
        {"merged", nullptr},
        {"[x][1]ret=[-114]quarantined why=[cut short]", nullptr},  // says why itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string why;
        // errno is preset to EINTR to check that comLineCause leaves it as it was.
        errno = EINTR;
        comLineCause(c.line, why);
        EXPECT_EQ(errno, EINTR);
        EXPECT_EQ(why, c.why ? c.why : "");
    }
}

TEST(CausesTest, TheBufferKeepsTheCauseAtTheEndOfTheLine) {
    // Causes are switched on only around this test and off again before the checks, so other tests
    // see lines without them.
    comMsgCauses(true);
    ASSERT_EQ(comMsgOpen(), 0);
    ASSERT_EQ(comMsgAppend("[x][%d]ret=[%d]errno=[%d]path=[%s]", 7, -102, EACCES, "/srv/gw/data"), 0);
    ASSERT_EQ(comMsgAppend("plain"), 0);
    std::vector<std::string> lines;
    ASSERT_EQ(comMsgDecode(comMsgGet(), lines), 0);
    comMsgClose();
    comMsgCauses(false);
    ASSERT_EQ(lines.size(), 2u);
    // The cause is added at the end as " why=[...]", while "plain", having no cause, is left as it
    // is.
    EXPECT_EQ(lines[0], "[x][7]ret=[-102]errno=[13]path=[/srv/gw/data] why=[permission denied]");
    EXPECT_EQ(lines[1], "plain");
}

}  // namespace
