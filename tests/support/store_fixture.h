// What the tests of the data-file store share: the base-directory fixture
// with the message buffer open, paths below the data directory, and an
// access-log writer that records the file operations the store reports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/acclog_hooks.h"
#include "platform/diag.h"
#include "support/sysfixture.h"

namespace acctest {

struct FileOp {
    std::string op, path, target;
    int code, err;
};

class RecordingWriter : public CXAccLogWriter {
  public:
    explicit RecordingWriter(std::vector<FileOp>* ops) : ops_(ops) {}
    bool isOn() const override { return true; }
    bool IsKindEnabled(int kind) override { return kind == kAccLogKindDbAccess; }
    int RecordSql(const char*, int, int, const char*) override { return 0; }
    int RecordFileOp(const char* op, const char* path, const char* target, int code,
                     int err) override {
        ops_->push_back({op, path, target ? target : "", code, err});
        return 0;
    }
    int Flush() override { return 0; }

  private:
    std::vector<FileOp>* ops_;
};

// The access-log writer, the level-1 log and the message buffer are let go
// after each test.
// The bytes of the data file a journal holds (behind its header); "" for a
// file that is no journal.
std::string JournalContent(const std::string& journalPath);

class StoreFixture : public BaseDirTest {
  protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        comMsgOpen();
    }
    void TearDown() override {
        comAccLogDetach();
        comLogLevelRelease();
        comMsgClose();
    }
    std::string Data(const std::string& rel) const { return tmp_.sub("data/" + rel); }
    // From now on the file operations reported go to ops.
    void Record(std::vector<FileOp>* ops) {
        comAccLogAttach(std::make_unique<RecordingWriter>(ops));
    }
};

}  // namespace acctest
