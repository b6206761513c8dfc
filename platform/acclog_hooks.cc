#include "platform/acclog_hooks.h"

#include <memory>
#include <string>
#include <utility>

namespace {

std::unique_ptr<CXAccLogWriter>& slot() {
    static std::unique_ptr<CXAccLogWriter> writer;
    return writer;
}

// The writer to report to, or null when there is none or it is switched off.
CXAccLogWriter* activeWriter() {
    CXAccLogWriter* w = slot().get();
    return (w && w->isOn()) ? w : nullptr;
}

}  // namespace

void comAccLogAttach(std::unique_ptr<CXAccLogWriter> writer) {
    // Move the old writer out first so that the slot never points at a writer
    // that is being destroyed.
    std::unique_ptr<CXAccLogWriter> old = std::exchange(slot(), std::move(writer));
}

void comAccLogDetach() {
    std::unique_ptr<CXAccLogWriter> old = std::move(slot());
}

CXAccLogWriter* comAccLogWriter() {
    return slot().get();
}

void comAccLogSql(const char* statement, int code, int dbErrCode, const char* dbErrText) {
    CXAccLogWriter* w = activeWriter();
    if (!w || !w->IsKindEnabled(kAccLogKindDbAccess)) return;
    (void)w->RecordSql(statement, code, dbErrCode,
                       dbErrText);  // a report never changes the outcome
}

void comAccLogFile(const char* operation, const char* path, const char* target, int code,
                   int errnum) {
    CXAccLogWriter* w = activeWriter();
    if (!w || !w->IsKindEnabled(kAccLogKindDbAccess)) return;
    (void)w->RecordFileOp(operation, path, target, code,
                          errnum);  // a report never changes the outcome
}

void comAccLogFile(const char* operation, const char* path, int target, int code, int errnum) {
    if (!activeWriter()) return;  // no text to build when nobody listens
    const std::string text = std::to_string(target);
    comAccLogFile(operation, path, text.c_str(), code, errnum);
}

void comAccLogFlush() {
    CXAccLogWriter* w = activeWriter();
    if (!w) return;
    (void)w->Flush();  // rows that cannot be written are the writer's loss, not the caller's
}
