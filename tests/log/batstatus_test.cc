// The batch's control records in one process: fields and their file bytes,
// quick reads, the hold for update, the batch status write, the stop request
// and the stale status clean-up. Holds between real processes are in
// batstatus_xproc_test.cc.
#include "log/batstatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dataobj/journal.h"
#include "dataobj/store.h"
#include "log/xioacclogging.h"
#include "platform/diag.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "support/fault_env.h"
#include "support/sysfixture.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

using acctest::EntriesOf;
using acctest::FilesBelow;

// A base directory with an open message buffer; records live in
// base/data/accesslog/acclogging/status.
class BatStatusTest : public acctest::BaseDirMsgTest {
  protected:
    std::string statusPath(const std::string& name) const { return statusDir() + "/" + name; }
    std::string statusDir() const { return tmp_.sub("data/accesslog/acclogging/status"); }
    // Backup copies of the store go here; a finished store leaves none.
    std::string tempDir() const { return tmp_.sub("data/tmp"); }
};

// ---------------------------------------------------------------------------
// Fields, path, flags

TEST_F(BatStatusTest, SetFieldMapsKeysIgnoringCaseAndValidatesIntegers) {
    const struct {
        const char* key;
        const char* text;
        int rc;
    } cases[] = {
        {"status", "-114", 0},        {"STATUS", "7", 0},     {"Pid", "1234", 0},
        {"MSG", "6162\r\n63", 0},     {"msg", "", 0},         {"name", "x", -70},
        {"deldate", "20240101", -70}, {"", "1", -70},         {nullptr, "1", -70},
        {"status", "abc", -13006},    {"pid", "1.5", -13009}, {"status", "1234567890", -63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key ? c.key : "(null)") + "=" + c.text);
        CXBatStatus r("bat");
        ASSERT_EQ(r.setField("status", "5"), 0);
        ASSERT_EQ(r.setField("pid", "6"), 0);
        ASSERT_EQ(r.setField("msg", "old"), 0);
        EXPECT_EQ(r.setField(c.key, c.text), c.rc);
        const std::string key = c.key ? c.key : "";
        const bool isStatus = strcasecmp(key.c_str(), "status") == 0;
        const bool isPid = strcasecmp(key.c_str(), "pid") == 0;
        const bool isMsg = strcasecmp(key.c_str(), "msg") == 0;
        // A refused text keeps the old value; an unknown key changes nothing.
        EXPECT_STREQ(r.status().text(), isStatus && c.rc == 0 ? c.text : "5");
        EXPECT_STREQ(r.pid().text(), isPid && c.rc == 0 ? c.text : "6");
        EXPECT_STREQ(r.msg().text(), isMsg ? c.text : "old");
        EXPECT_STREQ(r.name(), "bat");
    }
}

TEST_F(BatStatusTest, PathFlagsAndClearFields) {
    CXBatStatus r("batstop");
    std::string path;
    EXPECT_EQ(r.getPath(path), 0);
    EXPECT_EQ(path, "accesslog/acclogging/status/batstop");
    EXPECT_FALSE(r.isAudited());

    CXBatStatus unnamed;
    EXPECT_EQ(unnamed.getPath(path), -99);
    CXioStore store;
    EXPECT_EQ(unnamed.openForUpdate(store), -99);
    EXPECT_EQ(unnamed.load(1), -99);
    EXPECT_FALSE(fs::exists(statusDir()));

    ASSERT_EQ(r.setField("status", "-1"), 0);
    ASSERT_EQ(r.setField("pid", "42"), 0);
    ASSERT_EQ(r.setField("msg", "6162"), 0);
    r.clearFields();
    EXPECT_STREQ(r.status().text(), "");
    EXPECT_STREQ(r.pid().text(), "");
    EXPECT_STREQ(r.msg().text(), "6162");
    EXPECT_STREQ(r.name(), "batstop");
}

// ---------------------------------------------------------------------------
// openForUpdate and save

TEST_F(BatStatusTest, SaveWritesObjectOneWithStatusPidAsZeroAndMsg) {
    {
        CXBatStatus r("bat");
        CXioStore store;
        ASSERT_EQ(r.openForUpdate(store), 0);
        EXPECT_TRUE(store.sharedMode());
        // Created empty, directories included.
        ASSERT_TRUE(acctest::FileExists(statusPath("bat")));
        EXPECT_EQ(acctest::ReadFile(statusPath("bat")), "");
        ASSERT_EQ(r.setField("status", "-114"), 0);
        ASSERT_EQ(r.setField("msg", "6162\r\n63"), 0);
        EXPECT_EQ(r.save(store), 0);
    }
    // pid is never set: it is written as the number 0. The CR of the message
    // is not written; its LF continues on a TAB line.
    EXPECT_EQ(acctest::ReadFile(statusPath("bat")),
              "object 1\r\nstatus=-114\r\npid=0\r\nmsg=6162\r\n\t63\r\nend\r\n");
    EXPECT_EQ(FilesBelow(tempDir()), std::set<std::string>{});

    CXBatStatus back("bat");
    ASSERT_EQ(back.load(1), 0);
    EXPECT_EQ(back.id(), 1);
    EXPECT_STREQ(back.status().text(), "-114");
    EXPECT_STREQ(back.pid().text(), "0");
    EXPECT_STREQ(back.msg().text(), "6162\n63");
}

TEST_F(BatStatusTest, SaveReplacesObjectOneAndKeepsTheRestOfTheFile) {
    acctest::WriteFile(statusPath("status_acclogging.db"),
                       "object 1\r\nstatus=5\r\nmsg=a long old message\r\ndeldate=20240101\r\n"
                       "end\r\nobject 2\r\nkeep=me\r\nend\r\n");
    {
        CXBatStatus r("status_acclogging.db");
        CXioStore store;
        ASSERT_EQ(r.openForUpdate(store), 0);
        ASSERT_EQ(store.fillRecord(r), 0);
        EXPECT_STREQ(r.status().text(), "5");
        EXPECT_STREQ(r.msg().text(), "a long old message");
        ASSERT_EQ(r.setField("status", "0"), 0);
        ASSERT_EQ(r.setField("msg", ""), 0);
        EXPECT_EQ(r.save(store), 0);
    }
    // Fields are updated in place, a missing pid is added behind the others,
    // fields the record does not know stay, and so does object 2.
    EXPECT_EQ(acctest::ReadFile(statusPath("status_acclogging.db")),
              "object 1\r\nstatus=0\r\nmsg=\r\ndeldate=20240101\r\npid=0\r\nend\r\n"
              "object 2\r\nkeep=me\r\nend\r\n");
}

TEST_F(BatStatusTest, OpenForUpdateTakesExistingFilesAsTheyAre) {
    const struct {
        const char* what;
        const char* content;
    } cases[] = {
        {"empty", ""},
        {"object 2 only", "object 2\r\nstatus=1\r\nend\r\n"},
        {"object 1", "object 1\r\nstatus=3\r\nend\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        acctest::WriteFile(statusPath("batchk"), c.content);
        {
            CXBatStatus r("batchk");
            CXioStore store;
            EXPECT_EQ(r.openForUpdate(store), 0);
            EXPECT_EQ(store.failure(), 0);
        }
        EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), c.content);
    }
    EXPECT_EQ(FilesBelow(tempDir()), std::set<std::string>{});
}

// A store that already changed a file must not roll it back because the
// status record it opens next had no file yet (or an empty one).
TEST_F(BatStatusTest, OpenForUpdateOfANewRecordLeavesTheStoreUnmarked) {
    for (bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "empty file" : "no file");
        fs::remove_all(statusDir());
        if (emptyFile) acctest::WriteFile(statusPath("status_acclogging_x.db"), "");
        {
            CXioStore store;
            CXBatStatus first("bat");
            ASSERT_EQ(first.openForUpdate(store), 0);
            ASSERT_EQ(first.setField("status", "9"), 0);
            ASSERT_EQ(first.save(store), 0);
            CXBatStatus second("status_acclogging_x.db");
            EXPECT_EQ(second.openForUpdate(store), 0);
            EXPECT_EQ(store.failure(), 0);
        }
        EXPECT_EQ(acctest::ReadFile(statusPath("bat")),
                  "object 1\r\nstatus=9\r\npid=0\r\nmsg=\r\nend\r\n");
        EXPECT_TRUE(acctest::FileExists(statusPath("status_acclogging_x.db")));
    }
}

// ---------------------------------------------------------------------------
// Quick reads

TEST_F(BatStatusTest, LoadReadsObjectOneOnly) {
    const struct {
        const char* what;
        const char* content;  // null: no file
        int rc;
        const char* status;
        const char* pid;
        const char* msg;
    } cases[] = {
        {"no file", nullptr, -110, "", "", "keep"},
        {"empty file", "", -110, "", "", "keep"},
        {"other ids only", "object 2\r\nstatus=1\r\nend\r\n", -110, "", "", "keep"},
        {"object 1", "object 1\r\nstatus=3\r\npid=77\r\nmsg=6162\r\nend\r\n", 0, "3", "77", "6162"},
        {"object 1 behind 2", "object 2\r\nstatus=1\r\nend\r\nobject 1\r\nstatus=4\r\nend\r\n", 0,
         "4", "", "keep"},
        {"object 1 without fields", "object 1\r\nend\r\n", 0, "", "", "keep"},
        {"status not a number", "object 1\r\nstatus=x\r\nend\r\n", -13006, "", "", "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(statusDir());
        if (c.content) acctest::WriteFile(statusPath("batstop"), c.content);
        CXBatStatus r("batstop");
        ASSERT_EQ(r.setField("status", "8"), 0);
        ASSERT_EQ(r.setField("pid", "9"), 0);
        ASSERT_EQ(r.setField("msg", "keep"), 0);
        EXPECT_EQ(r.load(1), c.rc);
        // load clears status and pid first; msg is left when the file has none.
        EXPECT_STREQ(r.status().text(), c.status);
        EXPECT_STREQ(r.pid().text(), c.pid);
        EXPECT_STREQ(r.msg().text(), c.msg);
        // Only read: nothing made, nothing changed.
        EXPECT_EQ(acctest::FileExists(statusPath("batstop")), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(acctest::ReadFile(statusPath("batstop")), c.content);
        }
        EXPECT_EQ(r.storeIndex(), -1);
    }
}

TEST_F(BatStatusTest, IsHeldOnlyWhileSomeoneHoldsTheFileForWriting) {
    // Nobody holds it: false, and the file stays as it was (or absent).
    CXBatStatus probe("batchk");
    EXPECT_FALSE(probe.isHeld());
    EXPECT_FALSE(acctest::FileExists(statusPath("batchk")));
    acctest::WriteFile(statusPath("batchk"), "object 1\r\nstatus=0\r\nend\r\n");
    EXPECT_FALSE(probe.isHeld());
    EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), "object 1\r\nstatus=0\r\nend\r\n");

    {
        CXBatStatus lock("batchk");
        CXioStore store;
        ASSERT_EQ(lock.openForUpdate(store), 0);
        EXPECT_TRUE(probe.isHeld());
        EXPECT_EQ(probe.load(1), -114);
        // The holder itself: held as well, and probing it does not cost it the
        // file it holds.
        EXPECT_TRUE(lock.isHeld());
        EXPECT_EQ(lock.load(1), -114);
        ASSERT_EQ(lock.setField("status", "1"), 0);
        EXPECT_EQ(lock.save(store), 0);
        EXPECT_EQ(store.failure(), 0);
    }
    EXPECT_FALSE(probe.isHeld());
    EXPECT_EQ(acctest::ReadFile(statusPath("batchk")),
              "object 1\r\nstatus=1\r\npid=0\r\nmsg=\r\nend\r\n");
}

// Probes make one attempt and never sleep; a store with default settings tries
// ten times, a second apart.
TEST_F(BatStatusTest, QuickReadsMakeOneAttemptWithoutWaiting) {
    acctest::WriteFile(statusPath("batstop"), "object 1\r\nend\r\n");
    acctest::FaultEnv env;
    env.SetFakeSleep(true);
    env.FailAlways(acctest::FaultOp::kOpen, kComSharing, EAGAIN, "status/batstop");
    acctest::ScopedEnv use(&env);

    CXBatStatus r("batstop");
    EXPECT_EQ(r.load(1), -114);
    EXPECT_TRUE(r.isHeld());
    EXPECT_FALSE(CXBatStatus::stopRequested());
    EXPECT_EQ(env.Calls(acctest::FaultOp::kOpen), 3);
    EXPECT_EQ(env.Sleeps(), std::vector<int>{});

    CXioStore store;
    EXPECT_EQ(r.openForUpdate(store), -114);
    EXPECT_EQ(env.Sleeps(), std::vector<int>(9, 1));  // shared mode: no pause after the last
}

// ---------------------------------------------------------------------------
// Stop request

TEST_F(BatStatusTest, StopRequestNeedsObjectOne) {
    const struct {
        const char* what;
        const char* content;  // null: no file
        bool stop;
    } cases[] = {
        {"no file", nullptr, false},
        {"empty", "", false},
        {"other ids only", "object 2\r\nstatus=0\r\nend\r\nobject 3\r\nend\r\n", false},
        {"object 1", "object 1\r\nstatus=0\r\nend\r\n", true},
        {"object 1 without fields", "object 1\r\nend\r\n", true},
        {"object 1 among others", "object 5\r\nend\r\nobject 1\r\npid=3\r\nend\r\n", true},
        {"object 1 with fields we cannot read", "object 1\r\nstatus=stop\r\npid=x\r\nend\r\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(statusDir());
        if (c.content) acctest::WriteFile(statusPath("batstop"), c.content);
        EXPECT_EQ(CXBatStatus::stopRequested(), c.stop);
        EXPECT_EQ(acctest::FileExists(statusPath("batstop")), c.content != nullptr);
    }
}

TEST_F(BatStatusTest, RemoveStopRequest) {
    acctest::WriteFile(statusPath("batstop"), "object 1\r\nend\r\n");
    acctest::WriteFile(statusPath("bat"), "object 1\r\nstatus=0\r\nend\r\n");
    EXPECT_EQ(CXBatStatus::removeStopRequest(), 0);
    EXPECT_FALSE(acctest::FileExists(statusPath("batstop")));
    EXPECT_TRUE(acctest::FileExists(statusPath("bat")));
    EXPECT_FALSE(CXBatStatus::stopRequested());
    // A request that does not exist is no error.
    EXPECT_EQ(CXBatStatus::removeStopRequest(), 0);
    fs::remove_all(tmp_.sub("data"));
    EXPECT_EQ(CXBatStatus::removeStopRequest(), 0);
    EXPECT_EQ(FilesBelow(tempDir()), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// Batch status "bat"

TEST_F(BatStatusTest, BatchStatusStoresTheMessageBufferAndEmptiesIt) {
    ASSERT_EQ(comMsgAppend("ab"), 0);
    ASSERT_EQ(comMsgAppend("c"), 0);
    // Two messages, hex-encoded, CR LF between them.
    const std::string buffer = comMsgGet();
    ASSERT_EQ(buffer.substr(0, 4), "6162");
    ASSERT_NE(buffer.find("\r\n63"), std::string::npos);

    CXBatStatus::writeBatchStatus(-114);
    // The file holds the buffer with its CRs dropped and every LF continued
    // on a TAB line.
    std::string msg;
    for (char ch : buffer) {
        if (ch == '\r') continue;
        msg += ch == '\n' ? std::string("\r\n\t") : std::string(1, ch);
    }
    EXPECT_EQ(acctest::ReadFile(statusPath("bat")),
              "object 1\r\nstatus=-114\r\npid=0\r\nmsg=" + msg + "\r\nend\r\n");
    EXPECT_STREQ(comMsgGet(), "");

    // The next write starts a fresh text, and the shorter record leaves
    // nothing of the longer one behind.
    ASSERT_EQ(comMsgAppend("x"), 0);
    const std::string second = comMsgGet();
    ASSERT_EQ(second.substr(0, 2), "78");
    CXBatStatus::writeBatchStatus(0);
    CXBatStatus bat("bat");
    ASSERT_EQ(bat.load(1), 0);
    EXPECT_STREQ(bat.status().text(), "0");
    EXPECT_STREQ(bat.pid().text(), "0");
    std::string expected;
    for (char ch : second)
        if (ch != '\r') expected += ch;
    EXPECT_EQ(bat.msg().text(), expected);
    EXPECT_EQ(acctest::ReadFile(statusPath("bat")).find("6162"), std::string::npos);
    EXPECT_STREQ(comMsgGet(), "");
    EXPECT_EQ(FilesBelow(tempDir()), std::set<std::string>{});
}

TEST_F(BatStatusTest, BatchStatusKeepsOtherFieldsAndObjects) {
    acctest::WriteFile(statusPath("bat"),
                       "object 1\r\nstatus=5\r\nmsg=6f6c64\r\nextra=1\r\nend\r\n"
                       "object 2\r\nkeep=me\r\nend\r\n");
    CXBatStatus::writeBatchStatus(10);
    EXPECT_EQ(acctest::ReadFile(statusPath("bat")),
              "object 1\r\nstatus=10\r\nmsg=\r\nextra=1\r\npid=0\r\nend\r\n"
              "object 2\r\nkeep=me\r\nend\r\n");
}

TEST_F(BatStatusTest, BatchStatusWriteNeverFailsTheCaller) {
    const std::string before =
        "object 1\r\nstatus=0\r\npid=0\r\nmsg=6f6c64206d657373616765\r\nend\r\n";
    const struct {
        const char* what;
        acctest::FaultOp op;
        ComErr err;
        int errnum;
    } cases[] = {
        // Another program holds "bat" through all ten attempts.
        {"held", acctest::FaultOp::kOpen, kComSharing, EAGAIN},
        // The disk fills up while the record is written.
        {"write fails", acctest::FaultOp::kWrite, kComNoSpace, ENOSPC},
        // The shorter record is written, but the old tail cannot be cut off.
        {"truncate fails", acctest::FaultOp::kTruncate, kComOther, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        acctest::WriteFile(statusPath("bat"), before);
        ASSERT_EQ(comMsgAppend("x"), 0);
        {
            acctest::FaultEnv env;
            env.SetFakeSleep(true);
            env.FailAlways(c.op, c.err, c.errnum, "status/bat");
            acctest::ScopedEnv use(&env);
            CXBatStatus::writeBatchStatus(-1000001);
            EXPECT_GT(env.Failures(), 0);
        }
        // The previous record is kept whole, not half-written, and the buffer
        // is emptied all the same.
        EXPECT_EQ(acctest::ReadFile(statusPath("bat")), before);
        EXPECT_STREQ(comMsgGet(), "");
        EXPECT_EQ(FilesBelow(tempDir()), std::set<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Damaged records

// Records as a damaged disk, a program killed while writing or a hand edit
// leave them, each with the reason the move names.
struct DamageCase {
    const char* what;
    std::string content;
    const char* why;
};
const std::vector<DamageCase>& DamageCases() {
    static const std::vector<DamageCase> cases = {
        {"garbage bytes", std::string("\x8f\xff\x00\x13 zz\r\n\xfe\xfe", 11),
         "it holds bytes but no object: not a record"},
        {"no object 1", "object 2\r\nstatus=0\r\nend\r\n", "it holds no object 1"},
        {"cut short", "object 1\r\nstatus=0\r\npid=0\r\nmsg=6162",
         "it is cut short: it ends inside an object or a line"},
        {"cut short behind its last field",
         "object 1\r\nstatus=0\r\nadddate=20240101000000\r\n\x93",
         "it is cut short: it ends inside an object or a line"},
        {"status not a number", "object 1\r\nstatus=abc\r\nend\r\n",
         "its field status does not parse (-13006)"},
        {"adddate not a date-time", "object 1\r\nstatus=0\r\nadddate=2024xx\r\nend\r\n",
         "its field adddate does not parse"},
    };
    return cases;
}

class DamagedRecordTest : public BatStatusTest {
  protected:
    void SetUp() override {
        BatStatusTest::SetUp();
        env_.SetNow(acctest::StampTime(kNow));
        env_.SetFakeSleep(true);
    }
    std::string damagedDir() const { return statusDir() + "/damaged"; }

    static constexpr char kNow[] = "20240116120000";
    static constexpr char kDb[] = "acclogging_20240115.db";
    static constexpr char kFile[] = "status_acclogging_20240115.db";
    acctest::ScopedTZ tz_{"UTC"};
    acctest::FaultEnv env_;
    acctest::ScopedEnv use_{&env_};
};

TEST_F(DamagedRecordTest, OpenForUpdateMovesADamagedRecordAsideAndStartsAFreshOne) {
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.what);
        fs::remove_all(statusDir());
        comMsgClear();
        acctest::WriteFile(statusPath(kFile), c.content);
        {
            CXioAccLogging rec(kDb);
            CXioStore store;
            ASSERT_EQ(rec.openForUpdate(store), 0);
            EXPECT_EQ(store.fillRecord(rec), kRcNotFound);  // a new record
            EXPECT_STREQ(rec.status().text(), "");
            EXPECT_STREQ(rec.adddate().text(), "");
            ASSERT_EQ(rec.setField("status", "0"), 0);
            ASSERT_EQ(rec.setField("msg", comMsgGet()), 0);
            ASSERT_EQ(rec.save(store), 0);
            store.clearFailure();  // the fill of a new record marked it
        }
        // Moved whole under a name that says what and when.
        const std::string aside = std::string(kFile) + "." + kNow;
        EXPECT_EQ(EntriesOf(damagedDir()), std::set<std::string>{aside});
        EXPECT_EQ(acctest::ReadFile(damagedDir() + "/" + aside), c.content);
        // The message names both places and why, in plain words.
        const std::string line = "damaged record moved path=[accesslog/acclogging/status/" +
                                 std::string(kFile) + "] to=[accesslog/acclogging/status/damaged/" +
                                 aside + "] why=[" + c.why;
        bool named = false;
        for (const std::string& l : acctest::MsgLines())
            named = named || l.find(line) != std::string::npos;
        EXPECT_TRUE(named) << ::testing::PrintToString(acctest::MsgLines());
        // The fresh record reads, and says the same.
        CXioAccLogging back(kDb);
        ASSERT_EQ(back.load(1), 0);
        EXPECT_STREQ(back.status().text(), "0");
        bool kept = false;
        for (const std::string& l : acctest::DecodeMsg(back.msg().text()))
            kept = kept || l.find(line) != std::string::npos;
        EXPECT_TRUE(kept);
        EXPECT_EQ(FilesBelow(tempDir()), std::set<std::string>{});
    }
}

TEST_F(DamagedRecordTest, EachControlRecordIsJudgedByWhatItsContentIsFor) {
    const std::string garbage = DamageCases()[0].content;
    // "bat" is written afresh, the batch starting all the same.
    acctest::WriteFile(statusPath("bat"), "object 2\r\nstatus=1\r\nend\r\n");
    CXBatStatus::writeBatchStatus(0);
    CXBatStatus bat(CXBatStatus::kBatName);
    ASSERT_EQ(bat.load(1), 0);
    EXPECT_STREQ(bat.status().text(), "0");
    const std::vector<std::string> lines = acctest::DecodeMsg(bat.msg().text());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("damaged record moved path=[accesslog/acclogging/status/bat]"),
              std::string::npos);
    EXPECT_EQ(EntriesOf(damagedDir()), std::set<std::string>{std::string("bat.") + kNow});

    // The lock's content never counts: it stays as it is and is held.
    acctest::WriteFile(statusPath("batchk"), garbage);
    {
        CXBatStatus lock(CXBatStatus::kCheckName);
        CXioStore store;
        EXPECT_EQ(lock.openForUpdate(store), 0);
    }
    EXPECT_EQ(acctest::ReadFile(statusPath("batchk")), garbage);

    // A stop request without object 1 is none; one cut short still asks
    // the batch to stop; the operator's request moves a damaged one aside.
    acctest::WriteFile(statusPath("batstop"), garbage);
    EXPECT_FALSE(CXBatStatus::stopRequested());
    acctest::WriteFile(statusPath("batstop"), "object 1\r\nstatus=");
    EXPECT_TRUE(CXBatStatus::stopRequested());
    acctest::WriteFile(statusPath("batstop"), garbage);
    {
        CXBatStatus stop(CXBatStatus::kStopName);
        CXioStore store;
        ASSERT_EQ(stop.openForUpdate(store), 0);
        ASSERT_EQ(stop.save(store), 0);
    }
    EXPECT_TRUE(CXBatStatus::stopRequested());
    EXPECT_EQ(EntriesOf(damagedDir()),
              (std::set<std::string>{std::string("bat.") + kNow, std::string("batstop.") + kNow}));
    std::vector<std::string> names;
    EXPECT_EQ(CXBatStatus::listDamaged(names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{std::string("bat.") + kNow,
                                               std::string("batstop.") + kNow}));
}

TEST_F(DamagedRecordTest, ANameAlreadyTakenAmongTheDamagedIsNeverReplaced) {
    const std::string aside = std::string(kFile) + "." + kNow;
    acctest::WriteFile(damagedDir() + "/" + aside, "earlier");
    acctest::WriteFile(statusPath(kFile), "object 2\r\nend\r\n");
    {
        CXioAccLogging rec(kDb);
        CXioStore store;
        ASSERT_EQ(rec.openForUpdate(store), 0);
    }
    EXPECT_EQ(acctest::ReadFile(damagedDir() + "/" + aside), "earlier");
    EXPECT_EQ(acctest::ReadFile(damagedDir() + "/" + aside + ".1"), "object 2\r\nend\r\n");
}

TEST_F(DamagedRecordTest, ADamagedRecordThatAnotherHolderHasIsLeftAlone) {
    const std::string content = "object 1\r\nstatus=abc\r\nend\r\n";
    acctest::WriteFile(statusPath(kFile), content);
    CXioAccLogging holder(kDb);
    CXioStore held;
    ASSERT_EQ(held.openExisting(holder, 0, false), 0);
    {
        CXioAccLogging rec(kDb);
        CXioStore store;
        store.setRetryCount(2);
        EXPECT_EQ(rec.openForUpdate(store), kRcLocked);
    }
    EXPECT_EQ(acctest::ReadFile(statusPath(kFile)), content);
    EXPECT_FALSE(acctest::FileExists(damagedDir()));
    // Once let go it moves (the faked waits moved the clock on).
    (void)held.closeAll();
    CXioAccLogging rec(kDb);
    CXioStore store;
    EXPECT_EQ(rec.openForUpdate(store), 0);
    const std::set<std::string> aside = EntriesOf(damagedDir());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside.begin()->rfind(std::string(kFile) + ".2024011612", 0), 0u) << *aside.begin();
    EXPECT_EQ(acctest::ReadFile(damagedDir() + "/" + *aside.begin()), content);
}

TEST_F(DamagedRecordTest, AChangeWhoseWriterDiedIsPutBackNotTakenForDamage) {
    const std::string good = "object 1\r\nstatus=0\r\nadddate=20240115093000\r\nend\r\n";
    acctest::WriteFile(statusPath(kFile), good);
    {
        // A writer took its backup copy, began to rewrite the record and died.
        std::unique_ptr<ComFile> file;
        ASSERT_EQ(comEnv()->Open(statusPath(kFile).c_str(), kComExclusive, kComOpenExisting, &file),
                  kComOk);
        CXioJournal journal;
        ASSERT_EQ(journal.begin(std::string("accesslog/acclogging/status/") + kFile, *file, false),
                  0);
        journal.keep();
    }
    acctest::WriteFile(statusPath(kFile), "object 1\r\nstatus=-1");
    CXioAccLogging rec(kDb);
    CXioStore store;
    ASSERT_EQ(rec.openForUpdate(store), 0);
    EXPECT_EQ(store.fillRecord(rec), 0);
    EXPECT_STREQ(rec.adddate().text(), "20240115093000");
    EXPECT_EQ(acctest::ReadFile(statusPath(kFile)), good);
    EXPECT_FALSE(acctest::FileExists(damagedDir()));
}

TEST_F(DamagedRecordTest, ALinkInPlaceOfTheDirectoryOfDamagedRecordsIsNotFollowed) {
    const std::string outside = tmp_.sub("outside");
    fs::create_directories(outside);
    fs::create_directories(statusDir());
    fs::create_directory_symlink(outside, damagedDir());
    const std::string content = "object 2\r\nend\r\n";
    acctest::WriteFile(statusPath(kFile), content);
    {
        CXioAccLogging rec(kDb);
        CXioStore store;
        EXPECT_NE(rec.openForUpdate(store), 0);
    }
    EXPECT_EQ(acctest::ReadFile(statusPath(kFile)), content);
    EXPECT_EQ(EntriesOf(outside), std::set<std::string>{});
}

TEST_F(DamagedRecordTest, APowerCutDuringTheMoveLeavesTheRecordInOnePlaceOrTheOther) {
    const std::string content = "object 1\r\nstatus=abc\r\nend\r\n";
    const std::string aside = std::string(kFile) + "." + kNow;
    for (int cut = 1;; ++cut) {
        SCOPED_TRACE(cut);
        fs::remove_all(statusDir());
        fs::remove_all(tempDir());
        acctest::WriteFile(statusPath(kFile), content);
        acctest::FaultEnv env;
        env.SetNow(acctest::StampTime(kNow));
        env.TrackDurability();
        env.CutPowerAt(cut);
        {
            acctest::ScopedEnv use(&env);
            CXioAccLogging rec(kDb);
            CXioStore store;
            (void)rec.openForUpdate(store);  // fails once the power is out
        }
        const bool out = env.PowerIsOut();
        env.PowerCut(static_cast<unsigned>(cut));
        const bool there = acctest::FileExists(statusPath(kFile)) &&
                           acctest::ReadFile(statusPath(kFile)) == content;
        const bool moved = acctest::FileExists(damagedDir() + "/" + aside) &&
                           acctest::ReadFile(damagedDir() + "/" + aside) == content;
        EXPECT_TRUE(there || moved);
        if (!out) break;
    }
}

TEST_F(DamagedRecordTest, ExamineTellsADamagedRecordFromANewOneAndASoundOne) {
    struct Case {
        std::string what, content;  // content "-": no file
        int rc;
        std::string why;
    };
    std::vector<Case> cases = {
        {"no file", "-", kRcNotFound, ""},
        {"empty", "", kRcNotFound, ""},
        {"sound", "object 1\r\nstatus=-114\r\nadddate=20240115093000\r\nend\r\n", 0, ""},
    };
    for (const DamageCase& d : DamageCases())
        cases.push_back({d.what, d.content, kRcDamaged, d.why});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(statusDir());
        if (c.content != "-") acctest::WriteFile(statusPath(kFile), c.content);
        CXioAccLogging rec(kDb);
        std::string why;
        {
            CXioStore store;
            store.setRetryCount(1);
            EXPECT_EQ(rec.examine(store, why), c.rc);
        }
        EXPECT_EQ(why.compare(0, c.why.size(), c.why), 0) << why;
        if (c.rc == 0) {
            EXPECT_STREQ(rec.status().text(), "-114");
            EXPECT_STREQ(rec.adddate().text(), "20240115093000");
        }
        // Only looked at.
        if (c.content != "-") {
            EXPECT_EQ(acctest::ReadFile(statusPath(kFile)), c.content);
        }
        EXPECT_FALSE(acctest::FileExists(damagedDir()));
    }
    // The lock's bytes are nobody's record.
    acctest::WriteFile(statusPath("batchk"), DamageCases()[0].content);
    CXBatStatus lock(CXBatStatus::kCheckName);
    std::string why;
    CXioStore store;
    EXPECT_EQ(lock.examine(store, why), kRcNotFound);
}

// ---------------------------------------------------------------------------
// Stale status clean-up

class StaleCleanTest : public BatStatusTest {
  protected:
    void SetUp() override {
        BatStatusTest::SetUp();
        env_.SetNow(acctest::LocalNoon(kToday));
        fs::create_directories(logDir_);
        fs::create_directories(statusDir());
    }

    // A status record (a directory holding a file, with dir) last accessed on a date.
    void addStatus(const std::string& name, int accessDate, bool dir = false) {
        const std::string path = statusPath(name);
        if (dir) {
            fs::create_directories(path);
            acctest::WriteFile(path + "/inner", "x");
        } else {
            acctest::WriteFile(path, "object 1\r\nstatus=0\r\nend\r\n");
        }
        dates_.push_back({path, accessDate});
    }
    void addDb(const std::string& name) { acctest::WriteFile(logDir_ + "/" + name, "db"); }

    // Access times last of all: writing and listing may move them.
    int clean(const char* logDir) {
        for (const auto& [path, date] : dates_) acctest::SetAccessDate(path, date);
        acctest::ScopedEnv use(&env_);
        return CXBatStatus::cleanStale(logDir);
    }
    int clean() { return clean(logDir_.c_str()); }

    static constexpr int kToday = 20240315;  // cut-off 20240312
    acctest::FaultEnv env_;
    std::string logDir_ = tmp_.sub("file/accesslog");
    std::vector<std::pair<std::string, int>> dates_;
};

TEST_F(StaleCleanTest, RemovesOnlyOldRecordsOfGoneDatabases) {
    // Database gone, last access on or before the cut-off: removed.
    addStatus("status_acclogging_20230101_20230107.db", 20240312);
    addStatus("status_acclogging_20230108_20230114.db", 20230301);
    addStatus("status_acclogging.db", 20240101);
    addStatus("status_acclogging_20230115.db", 20240311, true);  // with its contents
    // Database present: kept, however old.
    addStatus("status_acclogging_20240101_20240107.db", 20230101);
    addDb("acclogging_20240101_20240107.db");
    // Accessed within the last 2 days: kept.
    addStatus("status_acclogging_20240110.db", 20240313);
    addStatus("status_acclogging_20240111.db", 20240315);
    // Not a period database's record: kept.
    addStatus("bat", 20200101);
    addStatus("batchk", 20200101);
    addStatus("batstop", 20200101);
    addStatus("status_other.db", 20200101);
    addStatus("acclogging_20230101.db", 20200101);
    addStatus("Status_acclogging_20230101.db", 20200101);

    EXPECT_EQ(clean(), 0);
    EXPECT_EQ(EntriesOf(statusDir()),
              (std::set<std::string>{
                  "status_acclogging_20240101_20240107.db", "status_acclogging_20240110.db",
                  "status_acclogging_20240111.db", "bat", "batchk", "batstop", "status_other.db",
                  "acclogging_20230101.db", "Status_acclogging_20230101.db"}));
    // The logging directory is only looked at.
    EXPECT_EQ(EntriesOf(logDir_), std::set<std::string>{"acclogging_20240101_20240107.db"});
}

TEST_F(StaleCleanTest, OnlyAMissingDatabaseCounts) {
    addStatus("status_acclogging_a.db", 20230101);  // the test is refused: kept
    addStatus("status_acclogging_b.db", 20230101);  // no such file: removed
    env_.FailAlways(acctest::FaultOp::kStat, kComAccessDenied, EACCES, "accesslog/acclogging_a.db");
    EXPECT_EQ(clean(), 0);
    EXPECT_EQ(EntriesOf(statusDir()), std::set<std::string>{"status_acclogging_a.db"});

    // A logging directory that is a file: the test fails with ENOTDIR, not
    // ENOENT, so nothing can be said about the database.
    env_.Clear();
    dates_.clear();
    addStatus("status_acclogging_c.db", 20230101);
    const std::string notDir = tmp_.sub("notdir");
    acctest::WriteFile(notDir, "x");
    EXPECT_EQ(clean(notDir.c_str()), 0);
    EXPECT_EQ(EntriesOf(statusDir()),
              (std::set<std::string>{"status_acclogging_a.db", "status_acclogging_c.db"}));

    // A logging directory that is gone altogether: no database exists.
    addStatus("status_acclogging_a.db", 20230101);
    EXPECT_EQ(clean(tmp_.sub("gone").c_str()), 0);
    EXPECT_FALSE(fs::exists(statusDir()));
}

TEST_F(StaleCleanTest, EmptiedDirectoryGoesButAHeldRecordKeepsIt) {
    addStatus("status_acclogging_1.db", 20230101);
    addStatus("status_acclogging_2.db", 20230101);
    EXPECT_EQ(clean(), 0);
    EXPECT_FALSE(fs::exists(statusDir()));

    // While a batch runs, its instance lock keeps the directory in place.
    fs::create_directories(statusDir());
    dates_.clear();
    addStatus("status_acclogging_1.db", 20230101);
    CXBatStatus lock("batchk");
    CXioStore store;
    ASSERT_EQ(lock.openForUpdate(store), 0);
    EXPECT_EQ(clean(), 0);
    EXPECT_EQ(EntriesOf(statusDir()), std::set<std::string>{"batchk"});
}

TEST_F(StaleCleanTest, StopsAtTheFirstFailedRemoval) {
    addStatus("status_acclogging_1.db", 20230101);
    addStatus("status_acclogging_2.db", 20230101);
    addStatus("status_acclogging_3.db", 20230101);
    env_.FailAlways(acctest::FaultOp::kRemoveFile, kComSharing, EAGAIN);
    EXPECT_EQ(clean(), -1);
    // One removal was tried; nothing else after it, the directory stays.
    EXPECT_EQ(env_.Calls(acctest::FaultOp::kRemoveFile), 1);
    EXPECT_EQ(env_.Calls(acctest::FaultOp::kRemoveDir), 0);
    EXPECT_EQ(EntriesOf(statusDir()).size(), 3u);
}

TEST_F(StaleCleanTest, MissingArgumentsAndNamesThatAreNoStatusRecords) {
    addStatus("status_acclogging_1.db", 20230101);
    // Without a logging directory every database would look gone.
    EXPECT_EQ(clean(nullptr), -99);
    EXPECT_EQ(clean(""), -99);
    EXPECT_EQ(EntriesOf(statusDir()), std::set<std::string>{"status_acclogging_1.db"});

    // A name with a backslash would be taken for a path below the status
    // directory; it cannot be a status record and stays.
    fs::create_directories(statusPath("status_acclogging_x"));
    addStatus("status_acclogging_x\\..\\victim", 20230101);
    addStatus("victim", 20230101);
    EXPECT_EQ(clean(), 0);
    EXPECT_EQ(EntriesOf(statusDir()),
              (std::set<std::string>{"status_acclogging_x", "status_acclogging_x\\..\\victim",
                                     "victim"}));

    // No status directory: nothing to do.
    fs::remove_all(statusDir());
    dates_.clear();
    EXPECT_EQ(clean(), 0);
}

}  // namespace
