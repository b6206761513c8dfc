// The batch program of acclog-batch under a failing platform, for tests that
// need a real batch process meeting a fault a test cannot make for real
// (running as root, nothing is refused for permissions).
//   faultbatch [--fake-sleep] [--fake-busy-sleep] [--fail OP:ERRNO:PATHPART]... <acclog-batch arguments>
// --fake-sleep makes every pause return at once (retries of a refused file
// among them); --fake-busy-sleep opens the databases through a VFS whose
// busy waits return at once (the locks stay real).
// Each --fail fails every call of OP (open, makedir, remove, rename, listdir,
// stat, write, sync) whose path contains PATHPART with errno ERRNO (a number)
// and the matching error class. Then it runs as acclog-batch's main does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "batch/batacclogging.h"
#include "fault_env.h"
#include "fault_vfs.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/result.h"

namespace {

bool opOf(const std::string& name, acctest::FaultOp* op) {
    static const struct {
        const char* name;
        acctest::FaultOp op;
    } kOps[] = {{"open", acctest::FaultOp::kOpen},         {"makedir", acctest::FaultOp::kMakeDir},
                {"remove", acctest::FaultOp::kRemoveFile}, {"rename", acctest::FaultOp::kRename},
                {"listdir", acctest::FaultOp::kListDir},   {"stat", acctest::FaultOp::kStat},
                {"write", acctest::FaultOp::kWrite},       {"sync", acctest::FaultOp::kSync},
                {"copy", acctest::FaultOp::kCopyFile}};
    for (const auto& o : kOps)
        if (name == o.name) {
            *op = o.op;
            return true;
        }
    return false;
}

ComErr classOf(int errnum) {
    switch (errnum) {
        case EACCES:
        case EPERM:
        case EROFS: return kComAccessDenied;  // as the system's env classes them
        case ENOSPC: return kComNoSpace;
        case ENOENT: return kComFileNotFound;
        case EAGAIN: return kComSharing;
        case EEXIST: return kComExists;
        default: return kComOther;
    }
}

}  // namespace

int main(int argc, char** argv) {
    acctest::FaultEnv env;
    std::unique_ptr<acctest::FaultVfs> vfs;
    std::unique_ptr<acctest::ScopedS3LiteVfs> useVfs;
    std::vector<char*> args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fake-sleep") == 0) {
            env.SetFakeSleep(true);
            continue;
        }
        if (std::strcmp(argv[i], "--fake-busy-sleep") == 0) {
            vfs = std::make_unique<acctest::FaultVfs>();
            useVfs = std::make_unique<acctest::ScopedS3LiteVfs>(*vfs);
            continue;
        }
        if (std::strcmp(argv[i], "--fail") == 0 && i + 1 < argc) {
            const std::string rule = argv[++i];
            const size_t a = rule.find(':');
            const size_t b = a == std::string::npos ? a : rule.find(':', a + 1);
            acctest::FaultOp op;
            if (b == std::string::npos || !opOf(rule.substr(0, a), &op)) {
                std::fprintf(stderr, "faultbatch: bad rule %s\n", rule.c_str());
                return 2;
            }
            const int errnum = std::atoi(rule.substr(a + 1, b - a - 1).c_str());
            env.FailAlways(op, classOf(errnum), errnum, rule.substr(b + 1));
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    int n = static_cast<int>(args.size()) - 1;
    acctest::ScopedEnv use(&env);
    (void)comStopSignalsInstall();  // as the program: a stop ends it between cycles
    comMsgEcho("acclog-batch: ");
    comMsgCauses(true);
    try {
        CXBatAccLogging batch;
        batch.TakeMetricsOption(n, args.data(), std::getenv("ACCLOG_METRICS"));
        return batch.Run(n, args.data());
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}
