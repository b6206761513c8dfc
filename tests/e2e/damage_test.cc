// A bad template and damaged period databases meet the real acclog-batch:
// over several cycles the batch keeps running, the other days are merged and
// the bad day stays in the spool, its status record naming the file and the
// cause; once the operator mends the file the next cycle merges the day, and
// the audit of the spool (spoolaudit.h) finds every row stored exactly once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log/xioacclogging.h"
#include "support/batchproc.h"
#include "support/batfixture.h"
#include "support/spoolaudit.h"
#include "support/sqltest.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;
using acctest::FileExists;

class DamageE2eTest : public acctest::BaseDirTest {
  protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        inst_ = acctest::LayOutInstallation(tmp_.path(), "d", "999");
        metrics_ = side_.sub("acclog.prom");
        ledgerPath_ = side_.sub("ledger");
        ledger_ = std::make_unique<acctest::LedgerWriter>(ledgerPath_);
        ASSERT_TRUE(ledger_->ok());
    }
    std::string Db(const std::string& name) const { return inst_.logDir + "/" + name; }
    std::string Template() const { return Db(kPeriodDbTemplate); }

    // A spool file of rows rows in the hour directory unit, each with a
    // token of the audit, logged in the ledger.
    void Spool(const std::string& unit, const std::string& file, int rows) {
        std::string text;
        for (int i = 0; i < rows; ++i) {
            const std::string token = "K1x" + std::to_string(++tokens_);
            const std::string time = unit + "00" + (i < 10 ? "0" : "") + std::to_string(i);
            text += "object " + std::to_string(i + 1) + "\r\naccess_time=" + time +
                    "\r\nlogin_username=user" + std::to_string(i) + "\r\ntarget_col=" + token +
                    "\r\nend\r\n";
            ledger_->Row(token, time, "user" + std::to_string(i));
        }
        acctest::WriteFile(inst_.spoolRoot + "/" + unit + "/" + file, text);
        ledger_->Sync();
    }
    // A value of the metrics file; -1 when it is not there (yet).
    double Metric(const std::string& name) const {
        std::istringstream in(acctest::ReadFile(metrics_));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("acclog_" + name + " ", 0) == 0) return std::stod(line.substr(name.size() + 8));
        return -1;
    }
    // Waits for count more cycles than the metrics file shows now.
    bool MoreCycles(int count) const {
        const double from = Metric("cycles_total");
        return acctest::WaitUntil([&] { return Metric("cycles_total") >= from + count; });
    }
    struct Status {
        std::string status;
        std::vector<std::string> msg;
    };
    // The status record of a database, read between the batch's cycles
    // (while it works on the day it holds the record).
    Status ReadStatus(const std::string& db) const {
        Status s;
        EXPECT_TRUE(acctest::WaitUntil([&] {
            CXioAccLogging h(db.c_str());
            if (h.load(1) != 0) return false;
            s.status = h.status().text();
            s.msg = acctest::DecodeMsg(h.msg().text());
            return true;
        })) << db;
        return s;
    }
    static bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Puts the bytes at path in one step, as an operator's copy and rename does.
    void Replace(const std::string& path, const std::string& bytes) {
        acctest::WriteFile(path + ".part", bytes);
        fs::rename(path + ".part", path);
    }
    // The batch ended by a stop request, then every ledger row is found
    // stored exactly once and the spool is empty.
    void StopAndAudit(acctest::BatchProcess& batch) {
        acctest::WriteStopRequest();
        EXPECT_EQ(batch.ExitStatus(), 0);
        for (const std::string& name : acctest::EntriesOf(inst_.logDir))
            EXPECT_EQ(name.rfind("acclogging_", 0), 0u) << name;  // no copy or probe left
        for (const std::string& name : acctest::EntriesOf(inst_.logDir))
            EXPECT_EQ(name.find(".db"), name.size() - 3) << name;
        ledger_.reset();
        acctest::Ledger ledger;
        ASSERT_TRUE(acctest::ReadLedger(ledgerPath_, &ledger));
        std::set<std::string> lines;
        acctest::GatherStatusMessages(inst_, &lines);
        const acctest::CheckResult r = acctest::CheckInstallation(inst_, ledger, {}, lines);
        EXPECT_TRUE(r.ok()) << r.Figures();
        for (const std::string& p : r.problems) ADD_FAILURE() << p;
        EXPECT_EQ(r.written, tokens_);
        EXPECT_EQ(r.stored, tokens_);
    }

    acctest::TempDir side_;  // beside the installation: the ledger, metrics, moved files
    acctest::Installation inst_;
    std::string metrics_, ledgerPath_;
    std::unique_ptr<acctest::LedgerWriter> ledger_;
    int tokens_ = 0;
};

TEST_F(DamageE2eTest, ABadTemplateHoldsBackOnlyItsDayUntilItIsMended) {
    const std::string good = acctest::ReadFile(Template());
    // The days before and after have their databases; the one between needs
    // the template.
    acctest::MakePeriodDb(inst_, "acclogging_20240114.db", {});
    acctest::MakePeriodDb(inst_, "acclogging_20240116.db", {});
    Spool("2024011409", "1_10_0000", 3);
    Spool("2024011509", "1_11_0000", 4);
    Spool("2024011510", "1_12_0000", 2);
    Spool("2024011609", "1_13_0000", 5);
    Replace(Template(), std::string(4096, 'G'));  // no database at all

    acctest::BatchProcess batch({inst_.base, "-1", "--metrics", metrics_});
    ASSERT_TRUE(acctest::WaitUntil([&] { return Metric("cycles_total") >= 3; }));
    ASSERT_TRUE(acctest::BatchLockHeld());  // still running
    EXPECT_EQ(Metric("last_cycle_failures"), 1);
    EXPECT_GE(Metric("days_failed_total"), 3);
    EXPECT_EQ(Metric("last_cycle_result"), 0);
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240114.db"), "SELECT count(*) FROM TT_ACCESSLOG"), "3");
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240116.db"), "SELECT count(*) FROM TT_ACCESSLOG"), "5");
    EXPECT_EQ(acctest::SpoolWaiting(inst_),
              (std::vector<std::string>{"2024011509/1_11_0000", "2024011510/1_12_0000"}));
    // No database for the day (the checked copy comes and goes under a name
    // of its own).
    EXPECT_FALSE(FileExists(Db("acclogging_20240115.db")));
    const Status s = ReadStatus("acclogging_20240115.db");
    EXPECT_EQ(s.status, "-1000001");
    EXPECT_TRUE(AnyLineHas(s.msg, "template=[" + Template() + "] is no good: not an SQLite database"))
        << ::testing::PrintToString(s.msg);
    EXPECT_TRUE(AnyLineHas(s.msg, "stays in the spool")) << ::testing::PrintToString(s.msg);
    // The batch's own record tells that the cycles leave something behind.
    EXPECT_TRUE(acctest::WaitUntil([&] {
        const acctest::BatRecord bat = acctest::ReadBat();
        return bat.status == "0" && AnyLineHas(bat.msg, "failures=[1] ");
    }));

    // The operator puts the template back.
    Replace(Template(), good);
    ASSERT_TRUE(acctest::WaitUntil([&] { return acctest::SpoolWaiting(inst_).empty(); }));
    ASSERT_TRUE(MoreCycles(2));
    EXPECT_EQ(Metric("last_cycle_failures"), 0);
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240115.db"), "SELECT count(*) FROM TT_ACCESSLOG"), "6");
    EXPECT_EQ(ReadStatus("acclogging_20240115.db").status, "0");
    StopAndAudit(batch);
}

TEST_F(DamageE2eTest, DamagedDatabasesHoldBackOnlyTheirDaysUntilTheyAreMovedAway) {
    // Day 14: its table lacks a column; day 15: no database at all; day 16:
    // a new database from the template.
    acctest::MakePeriodDb(inst_, "acclogging_20240114.db", {});
    ASSERT_EQ(acctest::RawExec(Db("acclogging_20240114.db"),
                               "ALTER TABLE TT_ACCESSLOG DROP COLUMN remote_ip"), 0);
    acctest::WriteFile(Db("acclogging_20240115.db"), std::string(8192, 'D'));
    Spool("2024011409", "1_10_0000", 3);
    Spool("2024011509", "1_11_0000", 4);
    Spool("2024011609", "1_13_0000", 5);
    Spool("2024011610", "1_14_0000", 1);

    acctest::BatchProcess batch({inst_.base, "-1", "--metrics", metrics_});
    ASSERT_TRUE(acctest::WaitUntil([&] { return Metric("cycles_total") >= 3; }));
    ASSERT_TRUE(acctest::BatchLockHeld());  // still running
    EXPECT_EQ(Metric("last_cycle_failures"), 2);
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240116.db"), "SELECT count(*) FROM TT_ACCESSLOG"), "6");
    EXPECT_EQ(acctest::SpoolWaiting(inst_),
              (std::vector<std::string>{"2024011409/1_10_0000", "2024011509/1_11_0000"}));
    const Status s14 = ReadStatus("acclogging_20240114.db");
    EXPECT_EQ(s14.status, "-1000006");
    EXPECT_TRUE(AnyLineHas(s14.msg, "db=[" + Db("acclogging_20240114.db") +
                                        "] is damaged: TT_ACCESSLOG lacks column remote_ip"))
        << ::testing::PrintToString(s14.msg);
    const Status s15 = ReadStatus("acclogging_20240115.db");
    EXPECT_NE(s15.status, "0");
    EXPECT_TRUE(AnyLineHas(s15.msg, "db=[" + Db("acclogging_20240115.db") +
                                        "] is damaged: not an SQLite database"))
        << ::testing::PrintToString(s15.msg);

    // The operator moves the damaged files away.
    fs::rename(Db("acclogging_20240114.db"), side_.sub("damaged-14"));
    fs::rename(Db("acclogging_20240115.db"), side_.sub("damaged-15"));
    ASSERT_TRUE(acctest::WaitUntil([&] { return acctest::SpoolWaiting(inst_).empty(); }));
    ASSERT_TRUE(MoreCycles(2));
    EXPECT_EQ(Metric("last_cycle_failures"), 0);
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240114.db"), "SELECT count(*) FROM TT_ACCESSLOG"), "3");
    EXPECT_EQ(acctest::RawOne(Db("acclogging_20240115.db"), "SELECT count(*) FROM TT_ACCESSLOG"), "4");
    StopAndAudit(batch);
}

}  // namespace
