// expirykill <base directory>
//
// The access-log batch for one cycle on the base directory, killed with
// SIGKILL by itself at the moment the expiry's row deletion has committed and
// nothing after it has happened yet: between the commit and the compaction.
// The statements reach it through the access-log hooks, which report each one
// after it ran. Exit status 1 when that moment never came.
#include <signal.h>

#include <cstring>
#include <memory>

#include "batch/batacclogging.h"
#include "platform/acclog_hooks.h"
#include "support/batfixture.h"

namespace {

class KillAfterDeleteCommit : public CXAccLogWriter {
  public:
    bool isOn() const override { return true; }
    bool IsKindEnabled(int kind) override { return kind == kAccLogKindDbAccess; }
    int RecordSql(const char* statement, int code, int, const char*) override {
        if (code != 0) return 0;
        if (std::strncmp(statement, "DELETE", 6) == 0)
            deleted_ = true;
        else if (deleted_ && std::strcmp(statement, "commit") == 0)
            raise(SIGKILL);
        return 0;
    }
    int RecordFileOp(const char*, const char*, const char*, int, int) override { return 0; }
    int Flush() override { return 0; }

  private:
    bool deleted_ = false;
};

class OneCycle : public CXBatAccLogging {
  public:
    int DoWork() override {
        const int r = CXBatAccLogging::DoWork();
        acctest::WriteStopRequest();
        comAccLogAttach(std::make_unique<KillAfterDeleteCommit>());
        return r;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    OneCycle batch;
    char prog[] = "acclog-batch", interval[] = "-1";
    char* args[] = {prog, argv[1], interval, nullptr};
    (void)batch.Run(3, args);  // only a kill is the expected end
    return 1;
}
