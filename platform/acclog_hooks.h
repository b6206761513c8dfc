// Hooks through which the database layer, the data-file store and the batch
// report what they do to an access-log writer, if the process has one.
//
// The layers depend only on this abstract writer, never on the access-log
// record that implements it (which itself builds on the store and the
// database layer); it sits in the lowest layer and includes nothing but the
// standard library, so reporting can never close a circle between modules.
// Without a writer attached (always so in the batch) every hook returns at
// once without effect.
#pragma once

#include <memory>

// What the hooks need of an access-log writer.
class CXAccLogWriter {
  public:
    virtual ~CXAccLogWriter() = default;
    // Rows are recorded only while the writer is switched on.
    virtual bool isOn() const = 0;
    virtual bool IsKindEnabled(int kind) = 0;
    virtual int RecordSql(const char* statement, int code, int dbErrCode,
                          const char* dbErrText) = 0;
    virtual int RecordFileOp(const char* operation, const char* path, const char* target, int code,
                             int errnum) = 0;
    // Writes the recorded rows out and empties the writer.
    virtual int Flush() = 0;
};

// Kind of report that database statements and data-file operations belong to.
inline constexpr int kAccLogKindDbAccess = 2;

// The writer slot: one per process, empty at start. Attaching hands ownership
// to the slot (the application context attaches and detaches it) and releases
// a writer attached before; detaching releases the writer and empties the
// slot. comAccLogWriter is the attached writer, or null.
void comAccLogAttach(std::unique_ptr<CXAccLogWriter> writer);
void comAccLogDetach();
CXAccLogWriter* comAccLogWriter();

// Each hook returns at once when the slot is empty or the writer is switched
// off; comAccLogSql and comAccLogFile report only while the writer enables
// kAccLogKindDbAccess. Texts are handed on as given (null is the empty text);
// the integer form of comAccLogFile passes the target as its decimal text.
// Results of the writer operations are ignored by design: a report never
// changes the outcome of the operation it describes.
void comAccLogSql(const char* statement, int code, int dbErrCode, const char* dbErrText);
void comAccLogFile(const char* operation, const char* path, const char* target, int code,
                   int errnum);
void comAccLogFile(const char* operation, const char* path, int target, int code, int errnum);
void comAccLogFlush();
